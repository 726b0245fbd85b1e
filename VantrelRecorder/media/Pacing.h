#pragma once

#include "Clock.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace vantrel {

// A steady stream of pictures from a source that sends one only when the screen changes:
// slots one interval apart on a fixed schedule counted from the clock, not from the ticks.
// Slot k is filled once the window of half an interval round its time has passed, with the
// newest picture that arrived before the window closed, or else the last one again. A tick
// that comes late fills every slot it missed; after a stall longer than `maxCatchUp` slots
// the oldest are left empty rather than flooding the writer. Pure: the times are passed in,
// nothing is locked; the owner keeps the pictures themselves.
class Pacing {
public:
    explicit Pacing(std::chrono::nanoseconds interval = std::chrono::nanoseconds(1'000'000'000 / 30),
                    int64_t maxCatchUp = 15);

    // A picture arrived at this time; one still waiting for its slot is superseded.
    void arrived(MediaTime at);

    enum class Fill { fresh, repeat };
    struct Slot {
        int64_t index = 0;
        MediaTime at;      // the picture's time
        Fill fill = Fill::repeat;
        bool late = false; // filled by a tick after its own
        friend bool operator==(const Slot&, const Slot&) = default;
    };
    // The slots due at `now`, in order. A fresh slot takes the waiting picture; a repeat
    // hands on the picture of the slot before. Slots before the first picture stay empty.
    std::vector<Slot> tick(MediaTime now);

    struct Counts {
        uint64_t fresh = 0;      // pictures from the source handed on
        uint64_t repeated = 0;   // earlier pictures handed on again
        uint64_t superseded = 0; // pictures replaced by a newer one before their slot
        uint64_t caughtUp = 0;   // slots filled by a tick that came late
        uint64_t skipped = 0;    // slots left empty after a long stall
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    const Counts& counts() const { return counts_; }
    bool waiting() const { return waiting_; }

private:
    int64_t interval_;
    int64_t maxCatchUp_;
    bool waiting_ = false; // a picture not yet handed on
    MediaTime waitingAt = MediaTime::invalid();
    bool any_ = false; // a slot has been filled, so there is a picture to repeat
    MediaTime origin_ = MediaTime::invalid();
    int64_t next_ = 0;
    Counts counts_;
};

} // namespace vantrel
