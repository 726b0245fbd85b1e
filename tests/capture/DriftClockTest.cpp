#include "media/DriftClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace vantrel;

namespace {

constexpr int64_t ms = 1'000'000;
const MediaTime start = MediaTime::nanos(1'000'000 * ms); // somewhere on the host clock

// Pieces of 1024 frames from a device whose real rate is `realRate` while it claims 48000;
// each arrives late by a random 0 to 8 ms (never early) and, from piece `lostAt` on, after
// `lost` of sound was dropped without a word.
struct Run {
    double realRate = 48000;
    int pieces = 47 * 120;
    int lostAt = -1;
    MediaTime lost = MediaTime::zero();
    int firstLate = 0;
};

struct Outcome {
    int64_t worst = 0;        // largest |placed - captured| after the first seconds
    bool evenlySpaced = true; // every step 1024/48000 s
    int reanchors = 0;
};

Outcome play(const Run& run) {
    DriftClock clock;
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> late(0, 8 * ms);
    Outcome out;
    MediaTime previous = MediaTime::invalid();
    for (int i = 0; i < run.pieces; ++i) {
        MediaTime captured = start + MediaTime::fromSeconds(i * 1024.0 / run.realRate);
        if (run.lostAt >= 0 && i >= run.lostAt) captured = captured + run.lost;
        const int64_t delay = i == 0 ? run.firstLate : late(random);
        const MediaTime placed = clock.place(MediaTime::ratio(int64_t(i) * 1024, 48000),
                                             captured + MediaTime::nanos(delay));
        // 1024/48000 s is 21333333⅓ ns: steps of …333 and …334 are exact.
        if (previous.valid && std::abs((placed - previous).ns - 21'333'333) > 1)
            out.evenlySpaced = false;
        previous = placed;
        if (i > 47 * 3) out.worst = std::max(out.worst, std::abs((placed - captured).ns));
    }
    out.reanchors = clock.reanchors();
    return out;
}

} // namespace

TEST(DriftClock, SteadySoundKeepsExactSpacingDespiteJitter) {
    const Outcome o = play({});
    EXPECT_TRUE(o.evenlySpaced);
    EXPECT_EQ(o.reanchors, 0);
    EXPECT_LT(o.worst, 1 * ms);
}

TEST(DriftClock, FollowsADeviceClockThatRunsFastOrSlow) {
    for (const double rate : {48096.0, 47904.0}) { // ±0.2 %: 240 ms off after two minutes
        SCOPED_TRACE(rate);
        const Outcome o = play({.realRate = rate});
        EXPECT_GT(o.reanchors, 10);
        // At most the tolerance (5 ms) plus the drift of the windows until it is noticed.
        EXPECT_LT(o.worst, 10 * ms);
    }
}

TEST(DriftClock, CatchesUpAfterLostSound) {
    const Outcome o =
        play({.pieces = 47 * 10, .lostAt = 47 * 5, .lost = MediaTime::nanos(200 * ms)});
    EXPECT_EQ(o.reanchors, 1);
    // Within a second the pieces are placed where they were captured again.
    EXPECT_GE(o.worst, 150 * ms);
    DriftClock clock;
    MediaTime placed;
    for (int i = 0; i < 47 * 10; ++i) {
        const MediaTime captured = start + MediaTime::ratio(int64_t(i) * 1024, 48000) +
                                   (i >= 47 * 5 ? MediaTime::nanos(200 * ms) : MediaTime::zero());
        placed = clock.place(MediaTime::ratio(int64_t(i) * 1024, 48000), captured);
        if (i > 47 * 7) {
            EXPECT_LT(std::abs((placed - captured).ns), 1 * ms) << i;
        }
    }
}

TEST(DriftClock, ALateFirstPieceIsCorrected) {
    const Outcome o = play({.firstLate = 30 * ms});
    EXPECT_EQ(o.reanchors, 1);
    EXPECT_LT(o.worst, 1 * ms);
}

TEST(StampClock, Table) {
    const MediaTime arrival = MediaTime::nanos(5'000'000 * ms);
    const MediaTime ahead = MediaTime::nanos(1'700'000'000'000 * ms); // wall minus host
    auto us = [](MediaTime t) { return t.ns / 1000; };
    struct Case {
        const char* what;
        int64_t stampUs;
        MediaTime want;
        StampClock::Domain domain;
    } cases[] = {
        {"host clock stamp kept", us(arrival) - 12'000, arrival - MediaTime::nanos(12 * ms),
         StampClock::Domain::host},
        {"wall clock stamp moved to the host clock", us(arrival + ahead) - 20'000,
         arrival - MediaTime::nanos(20 * ms), StampClock::Domain::wall},
        {"a stamp after arrival is held at arrival", us(arrival) + 50'000, arrival,
         StampClock::Domain::host},
        {"no stamp: the arrival", -1, arrival, StampClock::Domain::unknown},
        {"own clock: anchored at arrival", 0, arrival, StampClock::Domain::own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StampClock clock;
        EXPECT_EQ(clock.place(c.stampUs, arrival, ahead), c.want);
        EXPECT_EQ(clock.domain(), c.domain);
    }
}

TEST(StampClock, OwnClockKeepsItsSpacing) {
    StampClock clock;
    const MediaTime ahead = MediaTime::zero();
    MediaTime first = clock.place(1'000, start, ahead);
    // 30 pictures a second arriving 0..4 ms late each.
    for (int i = 1; i < 90; ++i) {
        const MediaTime captured = start + MediaTime::ratio(i, 30);
        const MediaTime t =
            clock.place(1'000 + i * 33'333, captured + MediaTime::nanos((i % 5) * ms), ahead);
        EXPECT_LT(std::abs((t - first - MediaTime::nanos(int64_t(i) * 33'333'000)).ns), 1 * ms);
    }
}
