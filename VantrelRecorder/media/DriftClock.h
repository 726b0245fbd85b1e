#pragma once

#include "Clock.h"

#include <cstdint>

namespace vantrel {

// Places a run of media counted on a device's own clock (sound frames, picture stamps) on
// the host clock: time = anchor + position. The anchor follows what the host measured
// (arrival minus latency) without taking on its jitter: arrivals are only ever late, so the
// earliest error over a window tells the drift, and the anchor moves only when that drifts
// by more than `tolerance`. A long take thus keeps sync while steady sound keeps exact
// spacing.
class DriftClock {
public:
    explicit DriftClock(MediaTime tolerance = MediaTime::nanos(5'000'000),
                        MediaTime window = MediaTime::nanos(1'000'000'000));

    // position: where this piece starts on the device's count, as a span since the count
    // began; measured: when the host believes it was captured.
    MediaTime place(MediaTime position, MediaTime measured);

    int reanchors() const { return reanchors_; }

private:
    MediaTime tolerance_, window_;
    bool anchored_ = false;
    MediaTime anchor_ = MediaTime::zero();
    MediaTime windowStart_ = MediaTime::zero();
    int64_t earliest_ = 0; // smallest measured - predicted in this window
    bool seen_ = false;
    int reanchors_ = 0;
};

// Puts a device's picture stamps (microseconds on an unknown clock) on the host clock. The
// first stamp tells which clock the device uses: the host clock itself (kernel stamps), the
// wall clock (some capture libraries), or a clock of its own that starts anywhere (test
// sources), which is then anchored to the arrival times.
class StampClock {
public:
    enum class Domain { unknown, host, wall, own };

    // stampUs: the picture's stamp, or a negative value when it has none; arrival: host time
    // it was read; wallAhead: wall clock minus host clock right now.
    MediaTime place(int64_t stampUs, MediaTime arrival, MediaTime wallAhead);

    Domain domain() const { return domain_; }

private:
    Domain domain_ = Domain::unknown;
    int64_t firstUs_ = 0;
    DriftClock own_{MediaTime::nanos(15'000'000), MediaTime::nanos(2'000'000'000)};
};

// Wall clock minus host clock now.
MediaTime wallAhead();

} // namespace vantrel
