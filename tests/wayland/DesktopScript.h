#pragma once
// A desktop session started by one of our scripts (scripts/desktop.sh, scripts/kde-wayland.sh)
// in a process group of its own: the script prints the session's variables as NAME=value and
// then `ready`, or `cannot start:` and why, and ends the session when it is told to end.

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <unistd.h>

struct DesktopScript {
    QProcess process;
    QString said;
    QMap<QString, QString> vars;

    // Waits for `ready` at most `limit`: a busy machine starts a desktop slowly.
    bool start(const QString& script, const QStringList& args, std::chrono::milliseconds limit,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(script, args);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limit.count()) {
            process.waitForReadyRead(500);
            said += QString::fromUtf8(process.readAll());
            if (said.contains("\nready")) break;
            if (process.state() == QProcess::NotRunning) return false;
        }
        if (!said.contains("\nready")) return false;
        for (const QString& line : said.split('\n')) {
            const qsizetype at = line.indexOf('=');
            if (at > 0) vars.insert(line.left(at), line.mid(at + 1));
        }
        return true;
    }

    // Why it did not come up, as the script said it.
    QString reason(qsizetype tail = 600) const {
        const qsizetype at = said.indexOf("cannot start:");
        return at >= 0 ? said.mid(at).trimmed() : "it did not come up: " + said.right(tail);
    }

    pid_t group() const { return static_cast<pid_t>(process.processId()); }

    // The script is asked to end its session first; what is left of the group goes by force.
    ~DesktopScript() {
        const pid_t pid = group();
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        if (!process.waitForFinished(10000)) ::kill(-pid, SIGKILL);
        ::kill(-pid, SIGKILL); // what the bus started
        process.waitForFinished(2000);
    }
};
