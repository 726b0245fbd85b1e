#pragma once

#include "Clock.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace vantrel {

// A steady stream of pictures from a source that sends one only when the screen changes:
// slots one interval apart on a fixed schedule counted from the clock, not from the ticks.
// Slot k is filled once the window of half an interval round its time has passed, with the
// newest picture that arrived before the window closed, or else the last one again. A picture
// that came after the window closed but before the tick waits for the next slot, even when a
// newer one comes before that slot's tick: a source as fast as the slots whose pictures fall
// just after the windows close would otherwise lose nearly all of them to the next. A tick
// that comes late fills every slot it missed; after a stall longer than `maxCatchUp` slots
// the oldest are left empty rather than flooding the writer. Pure: the times are passed in,
// nothing is locked; the owner keeps the pictures themselves.
class Pacing {
public:
    explicit Pacing(std::chrono::nanoseconds interval = std::chrono::nanoseconds(1'000'000'000 / 30),
                    int64_t maxCatchUp = 15);

    // Pictures kept waiting at most: one for the next slot and one for the slot after.
    static constexpr size_t maxWaiting = 2;

    // A picture arrived at this time; returns its number (1, 2, …), by which a fresh slot
    // names it. One waiting for the same slot is superseded, and the oldest beyond
    // maxWaiting.
    uint64_t arrived(MediaTime at);
    // Whether the picture of this number still waits for a slot.
    bool keeps(uint64_t number) const;

    enum class Fill { fresh, repeat };
    struct Slot {
        int64_t index = 0;
        MediaTime at;      // the picture's time
        Fill fill = Fill::repeat;
        bool late = false; // filled by a tick after its own
        uint64_t picture = 0; // a fresh slot's picture, by its number from arrived()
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
    bool waiting() const { return !waiting_.empty(); }

private:
    // The first slot not yet filled whose window closes after `at`.
    int64_t slotFor(MediaTime at) const;

    struct Waiting {
        uint64_t number;
        MediaTime at;
    };
    int64_t interval_;
    int64_t maxCatchUp_;
    std::vector<Waiting> waiting_; // pictures not yet handed on, oldest first
    uint64_t arrivals_ = 0;
    bool any_ = false; // a slot has been filled, so there is a picture to repeat
    MediaTime origin_ = MediaTime::invalid();
    int64_t next_ = 0;
    Counts counts_;
};

} // namespace vantrel
