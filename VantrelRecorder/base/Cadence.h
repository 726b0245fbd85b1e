#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vantrel {

// Calls a function on a fixed period measured from start(), without drift: a period that
// is not a whole number of milliseconds (1/30 s) is kept on average. Main thread.
class Cadence : public QObject {
public:
    Cadence(std::chrono::nanoseconds period, std::function<void()> fire, QObject* parent = nullptr);

    void start();
    void stop();
    bool running() const { return timer_.isActive(); }

private:
    void arm();

    std::chrono::nanoseconds period_;
    std::function<void()> fire_;
    QTimer timer_;
    std::chrono::steady_clock::time_point origin_;
    long long fired_ = 0;
};

} // namespace vantrel
