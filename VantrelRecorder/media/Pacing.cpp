#include "Pacing.h"

namespace vantrel {

Pacing::Pacing(std::chrono::nanoseconds interval, int64_t maxCatchUp)
    : interval_(interval.count() > 0 ? interval.count() : 1),
      maxCatchUp_(maxCatchUp > 0 ? maxCatchUp : 1) {}

void Pacing::arrived(MediaTime at) {
    // A newer picture before its slot came: the source sent faster than the slots.
    if (waiting_) ++counts_.superseded;
    waiting_ = true;
    waitingAt = at;
}

std::vector<Pacing::Slot> Pacing::tick(MediaTime now) {
    std::vector<Slot> out;
    // The first tick is the middle of slot 0's window.
    if (!origin_.valid) origin_ = now - MediaTime::nanos(interval_ / 2);
    // Slots whose windows have closed: slot k's closes at origin + (k + 1/2) interval.
    const int64_t sinceOrigin = (now - origin_).ns - interval_ / 2;
    if (sinceOrigin < 0) return out;
    const int64_t due = sinceOrigin / interval_;
    if (due < next_) return out;
    if (due - next_ >= maxCatchUp_) {
        // Stalled for long: a gap, rather than a flood the writer would refuse anyway.
        counts_.skipped += static_cast<uint64_t>(due + 1 - maxCatchUp_ - next_);
        next_ = due + 1 - maxCatchUp_;
    }
    for (; next_ <= due; ++next_) {
        const MediaTime at = origin_ + MediaTime::nanos(next_ * interval_);
        const MediaTime closes = at + MediaTime::nanos(interval_ / 2);
        Slot slot{next_, at, Fill::repeat, next_ < due};
        if (waiting_ && waitingAt < closes) {
            waiting_ = false;
            slot.fill = Fill::fresh;
            ++counts_.fresh;
        } else if (any_) {
            ++counts_.repeated;
        } else {
            continue;
        }
        any_ = true;
        if (slot.late) ++counts_.caughtUp;
        out.push_back(slot);
    }
    return out;
}

} // namespace vantrel
