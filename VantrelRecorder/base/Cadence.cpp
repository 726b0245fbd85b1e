#include "Cadence.h"

#include <algorithm>

namespace vantrel {

Cadence::Cadence(std::chrono::nanoseconds period, std::function<void()> fire, QObject* parent)
    : QObject(parent), period_(std::max(period, std::chrono::nanoseconds(1000000))),
      fire_(std::move(fire)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        ++fired_;
        arm();
        if (fire_) fire_();
    });
}

void Cadence::start() {
    origin_ = std::chrono::steady_clock::now();
    fired_ = 0;
    arm();
}

void Cadence::stop() {
    timer_.stop();
}

void Cadence::arm() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    auto due = origin_ + period_ * (fired_ + 1);
    // After a long stall (a suspended machine) skip the missed beats instead of firing
    // them all at once.
    if (due < now - period_) {
        fired_ = (now - origin_) / period_;
        due = origin_ + period_ * (fired_ + 1);
    }
    timer_.start(std::max(milliseconds(0), ceil<milliseconds>(due - now)));
}

} // namespace vantrel
