#pragma once

#include "Recorder/Recorder.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <ostream>

namespace vantrel::test {

// Lets the countdown's one-second waits end when the test says so. Each step lets the
// waiter resume before returning: the wait resumes through a queued call, and a second
// signal before that would reach a waiter that is gone.
class Gate : public QObject {
    Q_OBJECT
public:
    // Ends the waits still at the gate (their recorder is gone by then).
    ~Gate() override;
    void step();
signals:
    void stepped();
};

// A recorder on fakes: one camera "Desk Camera" (id "cam1"), one microphone "Desk Mic"
// ("mic1") whose level the test sets, one display "Studio Display" (id 7), its remembered
// choices in a scratch file, and waits that end only through the gate.
struct Rig {
    struct Options {
        bool test = true;            // the test devices instead of the fakes
        std::optional<QString> into; // a project to record into
    };

    Rig();
    explicit Rig(Options options);
    ~Rig();

    Recorder& r() { return *recorder; }
    // Chooses the devices the way a pose does, in any phase.
    void pose(bool cam, bool mic, bool screen, Recorder::Phase phase = Recorder::Phase::setup,
              double elapsed = 0, bool mini = false, QString error = {},
              std::optional<QString> settings = std::nullopt);

    QTemporaryDir scratch;
    Gate gate;
    std::shared_ptr<std::atomic<float>> level = std::make_shared<std::atomic<float>>(0.f);
    std::shared_ptr<QStringList> panes = std::make_shared<QStringList>();
    std::unique_ptr<Recorder> recorder;
};

// The colour of a pixel, without alpha.
QColor at(const QImage& image, int x, int y);
// Whether two colours differ by at most `slack` in every channel.
bool near(const QColor& a, const QColor& b, int slack = 3);

} // namespace vantrel::test

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
