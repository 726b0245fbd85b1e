#include "Pacing.h"

#include <algorithm>

namespace vantrel {

Pacing::Pacing(std::chrono::nanoseconds interval, int64_t maxCatchUp)
    : interval_(interval.count() > 0 ? interval.count() : 1),
      maxCatchUp_(maxCatchUp > 0 ? maxCatchUp : 1) {}

int64_t Pacing::slotFor(MediaTime at) const {
    if (!origin_.valid) return next_;
    // Slot k's window closes at origin + (k + 1/2) interval.
    const int64_t sinceFirstClose = (at - origin_).ns - interval_ / 2;
    const int64_t slot = sinceFirstClose < 0 ? 0 : sinceFirstClose / interval_ + 1;
    return std::max(slot, next_);
}

uint64_t Pacing::arrived(MediaTime at) {
    // A newer picture for the same slot: the source sent faster than the slots.
    const int64_t slot = slotFor(at);
    while (!waiting_.empty() && slotFor(waiting_.back().at) >= slot) {
        waiting_.pop_back();
        ++counts_.superseded;
    }
    if (waiting_.size() >= maxWaiting) {
        waiting_.erase(waiting_.begin());
        ++counts_.superseded;
    }
    waiting_.push_back({++arrivals_, at});
    return arrivals_;
}

bool Pacing::keeps(uint64_t number) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [number](const Waiting& w) { return w.number == number; });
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
        // The newest picture that came before the window closed; any older one is superseded.
        size_t taken = 0;
        while (taken < waiting_.size() && waiting_[taken].at < closes) ++taken;
        if (taken > 0) {
            counts_.superseded += taken - 1;
            slot.picture = waiting_[taken - 1].number;
            waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<ptrdiff_t>(taken));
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
