#include "DriftClock.h"

#include <algorithm>
#include <cstdlib>
#include <time.h>

namespace vantrel {

DriftClock::DriftClock(MediaTime tolerance, MediaTime window)
    : tolerance_(tolerance), window_(window) {}

MediaTime DriftClock::place(MediaTime position, MediaTime measured) {
    if (!anchored_) {
        anchored_ = true;
        anchor_ = measured - position;
        windowStart_ = measured;
        seen_ = false;
        return measured;
    }
    int64_t error = (measured - (anchor_ + position)).ns;
    // Well ahead of what was measured cannot be jitter (arrivals are never early): move at once.
    if (error < -2 * tolerance_.ns) {
        anchor_ = anchor_ + MediaTime::nanos(error);
        ++reanchors_;
        error = 0;
    }
    earliest_ = seen_ ? std::min(earliest_, error) : error;
    seen_ = true;
    if (measured - windowStart_ >= window_) {
        if (std::llabs(earliest_) > tolerance_.ns) {
            anchor_ = anchor_ + MediaTime::nanos(earliest_);
            ++reanchors_;
        }
        windowStart_ = measured;
        seen_ = false;
    }
    return anchor_ + position;
}

MediaTime StampClock::place(int64_t stampUs, MediaTime arrival, MediaTime ahead) {
    if (stampUs < 0) return arrival;
    const MediaTime stamp = MediaTime::nanos(stampUs * 1000);
    constexpr int64_t near = 10'000'000'000; // a device stamp is at most this old
    if (domain_ == Domain::unknown) {
        if (std::llabs((arrival - stamp).ns) < near)
            domain_ = Domain::host;
        else if (std::llabs((arrival + ahead - stamp).ns) < near)
            domain_ = Domain::wall;
        else
            domain_ = Domain::own;
        firstUs_ = stampUs;
    }
    MediaTime t;
    switch (domain_) {
    case Domain::host:
        t = stamp;
        break;
    case Domain::wall:
        t = stamp - ahead;
        break;
    default:
        // Anchored to arrivals, the own clock may run ahead of one by a little: never past it.
        return std::min(own_.place(MediaTime::nanos((stampUs - firstUs_) * 1000), arrival),
                        arrival);
    }
    // A picture cannot have been taken after it arrived, nor long before.
    const MediaTime oldest = arrival - MediaTime::nanos(1'000'000'000);
    return std::clamp(t, oldest, arrival);
}

MediaTime wallAhead() {
    timespec mono{}, wall{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t m = static_cast<int64_t>(mono.tv_sec) * 1'000'000'000 + mono.tv_nsec;
    const int64_t w = static_cast<int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
    return MediaTime::nanos(w - m);
}

} // namespace vantrel
