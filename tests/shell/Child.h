#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace vantrel::test {

// A home of its own for the recorders of one test: settings, log, takes and the folder
// where running recorders meet. Off screen unless an X display is asked for.
struct Sandbox {
    QTemporaryDir dir;
    QString xdisplay; // the X display the recorders use; "" is the one of the tests
    QProcessEnvironment env(bool display = false) const;
    QString meeting() const { return dir.filePath("run/vantrel-recorder"); }
    // The process ids of the recorders listening in the meeting folder now.
    QList<qint64> listening() const;
};

// The recorder program (or another) as a child process, its output merged and kept.
class Child {
public:
    Child(const Sandbox& box, QStringList arguments, bool display = false,
          const QString& program = RECORDER);
    ~Child();

    // Waits until the output contains the text; false when the time runs out or the
    // process ends without it.
    bool waitFor(const QString& text, int ms);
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

// Ends a process that this test started indirectly, by its id.
void end(qint64 pid);
// The command line of a running process.
QStringList commandLine(qint64 pid);

} // namespace vantrel::test
