#include "Child.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QImage>
#include <QThread>

#include <csignal>

namespace vantrel::test {

QProcessEnvironment Sandbox::env(bool display) const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    const QString home = dir.path();
    e.insert("HOME", home);
    QDir(home).mkpath("tmp");
    QDir(home).mkpath("run");
    // The XDG base directory rules want the runtime folder readable by its owner only.
    QFile::setPermissions(dir.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    e.insert("TMPDIR", dir.filePath("tmp"));
    e.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    e.insert("XDG_STATE_HOME", dir.filePath("state"));
    e.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    e.remove("XDG_DATA_HOME");
    // No sound server: the recorders that are not test runs must not reach a real one.
    e.insert("PULSE_SERVER", "unix:" + dir.filePath("no-pulse"));
    // With a display, QT_QPA_PLATFORM is removed so Qt picks its own platform; DISPLAY is replaced
    // only when xdisplay is set, otherwise the tests' own value is kept.
    if (display) {
        e.remove("QT_QPA_PLATFORM");
        if (!xdisplay.isEmpty()) e.insert("DISPLAY", xdisplay);
    } else {
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.remove("DISPLAY");
    }
    return e;
}

QList<qint64> Sandbox::listening() const {
    QList<qint64> out;
    // QDir::System is needed so sockets in the folder are listed too; names that are not whole
    // numbers are skipped.
    for (const QString& name : QDir(meeting()).entryList(QDir::System | QDir::Files)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number) out << pid;
    }
    return out;
}

Child::Child(const Sandbox& box, QStringList arguments, bool display, const QString& program) {
    process_.setProcessEnvironment(box.env(display));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    process_.waitForStarted(10000);
}

Child::Child(const Sandbox& box, QStringList arguments, const QMap<QString, QString>& env,
             bool display) {
    QProcessEnvironment e = box.env(display);
    // A value of "-" removes the variable; any other value overrides what the sandbox set.
    for (auto it = env.begin(); it != env.end(); ++it) {
        if (it.value() == "-")
            e.remove(it.key());
        else
            e.insert(it.key(), it.value());
    }
    process_.setProcessEnvironment(e);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(RECORDER, arguments);
    process_.waitForStarted(10000);
}

void Child::signal(int number) {
    // The running() check matters: with no process, processId() is 0, and kill(0, ...) would
    // signal the test's own process group.
    if (running()) ::kill(static_cast<pid_t>(process_.processId()), number);
}

Child::~Child() {
    if (running()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void Child::drain() {
    // Whatever is buffered is appended, so out_ keeps all output since the start.
    out_ += QString::fromUtf8(process_.readAll());
}

const QString& Child::output() {
    drain();
    return out_;
}

bool Child::waitFor(const QString& text, int ms) {
    const QDeadlineTimer deadline(ms);
    while (true) {
        // Draining before checking means text that has already arrived counts even if the deadline
        // has passed or the process has ended.
        drain();
        if (out_.contains(text)) return true;
        if (deadline.hasExpired() || !running()) return false;
        process_.waitForReadyRead(50);
    }
}

std::optional<int> Child::finish(int ms) {
    if (running()) process_.waitForFinished(ms);
    drain();
    // The drain comes after the wait so the last output is kept; a crash gives nullopt, like a
    // timeout.
    if (running() || process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return process_.exitCode();
}

std::optional<QSize> Child::panelSize() {
    // Every match is read and the last one wins: "panel 800 × 600" followed by "panel 1024 × 768"
    // gives 1024×768.
    static const QRegularExpression line(QString::fromUtf8("panel (\\d+) \u00D7 (\\d+)"));
    std::optional<QSize> last;
    auto it = line.globalMatch(output());
    while (it.hasNext()) {
        const auto m = it.next();
        last = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    return last;
}

Editor::Editor(const Sandbox& box) : store(box.dir.filePath("editor")) {
    process = std::make_unique<Child>(box, QStringList{"--port", "0", "--store", store}, false,
                                      STANDIN);
    static const QRegularExpression address("http://127\\.0\\.0\\.1:\\d+");
    if (process->waitFor("listening on", 10000))
        server = address.match(process->output()).captured();
}

QStringList Editor::movies() const {
    QStringList out;
    QDirIterator it(store, {"*.mov", "*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Files of 10000 bytes or less are left out.
        if (QFileInfo(file).size() > 10000) out << file;
    }
    return out;
}

QStringList Editor::reports(const QString& session) const {
    QFile f(store + "/sessions/" + session + ".json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QJsonValue& report : QJsonDocument::fromJson(f.readAll()).array())
        out << report.toObject().value("state").toString();
    return out;
}

void end(qint64 pid) {
    // Ids of 0 or below are refused, because kill would treat them as process groups; after
    // SIGKILL it waits up to 100 × 20 ms = 2 s for /proc to drop the entry.
    if (pid <= 0) return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (int i = 0; i < 100 && QFile::exists(QString("/proc/%1").arg(pid)); ++i)
        QThread::msleep(20);
}

QStringList commandLine(qint64 pid) {
    QFile f(QString("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    // The arguments are NUL-separated, and the trailing NUL yields an empty part, which is
    // dropped.
    for (const QByteArray& part : f.readAll().split('\0'))
        if (!part.isEmpty()) out << QString::fromUtf8(part);
    return out;
}

double duration(const QString& movie) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                        "default=noprint_wrappers=1:nokey=1", movie});
    // A timeout, a nonzero exit or unreadable output all give -1.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1;
    bool ok = false;
    const double d = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? d : -1;
}

QImage frameAt(const QString& movie, double seconds, const QString& png) {
    QProcess p;
    // -ss before -i seeks in the input, and -y overwrites a PNG left from an earlier call; if
    // ffmpeg writes nothing, the image is null.
    p.start("ffmpeg", {"-v", "error", "-y", "-ss", QString::number(seconds), "-i", movie,
                       "-frames:v", "1", png});
    p.waitForFinished(30000);
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

} // namespace vantrel::test
