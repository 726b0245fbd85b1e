#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QMap>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace vantrel::test {

// A home of its own for the recorders of one test: settings, log, takes and the folder
// where running recorders meet. Off screen unless an X display is asked for.
struct Sandbox {
    QTemporaryDir dir;
    QString xdisplay; // the X display the recorders use; "" is the one of the tests
    QProcessEnvironment env(bool display = false) const;
    // Where the recorders of one graphical session meet ("none": off screen, no display).
    QString meeting(const QString& session = "none") const {
        return dir.filePath("run/vantrel-recorder/" + session);
    }
    // The process ids of the recorders listening in the meeting folder now.
    QList<qint64> listening() const;
};

// The recorder program (or another) as a child process, its output merged and kept.
class Child {
public:
    Child(const Sandbox& box, QStringList arguments, bool display = false,
          const QString& program = RECORDER);
    // With changes to the sandbox's environment: a value of "-" removes the variable.
    Child(const Sandbox& box, QStringList arguments, const QMap<QString, QString>& env,
          bool display = false);
    ~Child();

    // Waits until the output contains the text; false when the time runs out or the
    // process ends without it.
    bool waitFor(const QString& text, int ms);
    // Sends a signal to the process.
    void signal(int number);
    // Waits for the process to end; its exit status, or absent when it is still running
    // (or crashed).
    std::optional<int> finish(int ms);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    const QString& output();

    // The last "panel W × H" line.
    std::optional<QSize> panelSize();

private:
    void drain();

    QProcess process_;
    QString out_;
};

// The stand-in editor on a free port, keeping what it gets in the sandbox.
struct Editor {
    std::unique_ptr<Child> process;
    QString server;
    QString store;

    explicit Editor(const Sandbox& box);
    // Movie files the editor has taken in.
    QStringList movies() const;
    // The states a session reported, in order.
    QStringList reports(const QString& session) const;
};

// The movie's length in seconds as ffprobe reads it; negative when it cannot.
double duration(const QString& movie);
// The picture of the movie at this time as ffmpeg decodes it, by way of a PNG file.
QImage frameAt(const QString& movie, double seconds, const QString& png);

// Ends a process that this test started indirectly, by its id.
void end(qint64 pid);
// The command line of a running process.
QStringList commandLine(qint64 pid);

} // namespace vantrel::test
