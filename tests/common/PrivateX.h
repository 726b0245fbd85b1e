#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

// An X server of the test's own: Xvfb picks a free display and writes its number when it
// is ready. A window manager and a terminal started on it go in `wm` and `term`; nobody
// reads what they say, and they end with the server.
struct PrivateX {
    explicit PrivateX(QSize size = {640, 480}, const QStringList& more = {}) {
        const QString screen = QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height());
        x.start("Xvfb",
                QStringList{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                            "-noreset"} +
                    more);
        QElapsedTimer t;
        t.start();
        QByteArray got;
        // A loaded machine may take more than a second to start it: waited for as long as
        // it runs, not as long as one read takes.
        while (!got.contains('\n') && t.elapsed() < 20000 && x.state() != QProcess::NotRunning) {
            x.waitForReadyRead(1000);
            got += x.readAllStandardOutput();
        }
        if (got.contains('\n')) name = ":" + QString::fromLatin1(got).trimmed();
        for (QProcess* p : {&wm, &term}) {
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
        }
    }
    ~PrivateX() {
        for (QProcess* p : {&wm, &term}) {
            p->kill();
            p->waitForFinished();
        }
        if (x.state() != QProcess::NotRunning) kill();
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    // Takes the server away at once, as a crash would.
    void kill() {
        ::kill(static_cast<pid_t>(x.processId()), SIGKILL);
        x.waitForFinished(10000);
    }
    // A shell command on this display: its exit status, and its output when asked.
    int sh(const QString& command, QString* out = nullptr) {
        QProcess p;
        p.start("sh", {"-c", "export DISPLAY=" + name + "; " + command});
        p.waitForFinished(60000);
        if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The outside of a window as `xdotool ARGUMENTS` says it in getwindowgeometry's shell
    // form (the first window when a search finds several).
    QRect geometry(const QString& arguments) {
        QString out;
        sh("xdotool " + arguments + " | head -6", &out);
        QRect r;
        for (const QString& line : out.split('\n')) {
            const auto kv = line.split('=');
            if (kv.size() != 2) continue;
            if (kv[0] == "X") r.moveLeft(kv[1].toInt());
            if (kv[0] == "Y") r.moveTop(kv[1].toInt());
            if (kv[0] == "WIDTH") r.setWidth(kv[1].toInt());
            if (kv[0] == "HEIGHT") r.setHeight(kv[1].toInt());
        }
        return r;
    }

    QProcess x, wm, term;
    QString name;
};
