/*
 * Checks Meter's readings: take returns the loudest level noted since the previous take and starts
 * over from zero. When the newest buffer could not be measured, take asks an optional fallback
 * instead, which is limited to 1 and gives 0 for a missing, empty or not-a-number answer.
 */
#include "media/Meter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel;

TEST(Meter, TakesTheLoudestSinceTheLastReading) {
    Meter m;
    m.note(0.3f);
    m.note(0.6f);
    m.note(0.2f);
    EXPECT_FLOAT_EQ(m.take(), 0.6f);
    EXPECT_FLOAT_EQ(m.take(), 0.0f);
    m.note(0.1f);
    EXPECT_FLOAT_EQ(m.take(), 0.1f);
}

TEST(Meter, UnmeasurableSoundFallsBackOnTheServersMeter) {
    struct Case {
        const char* what;
        std::function<std::optional<float>()> fallback;
        float want;
    } cases[] = {
        {"-6 dB", [] { return std::optional<float>(0.5012f); }, 0.5012f},
        {"too loud is limited", [] { return std::optional<float>(1.7f); }, 1.0f},
        {"not a number", [] { return std::optional<float>(NAN); }, 0.0f},
        {"no reading", [] { return std::optional<float>(); }, 0.0f},
        {"no meter", nullptr, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Meter m;
        m.note(0.9f);
        m.note(std::nullopt); // the latest buffer could not be measured
        // The 0.9 noted before is dropped here: because the latest note was unmeasurable, the
        // result comes from the fallback alone.
        EXPECT_FLOAT_EQ(m.take(c.fallback), c.want);
    }
    // Once a buffer can be measured again, the fallback is not asked.
    Meter m;
    m.note(std::nullopt);
    m.note(0.25f);
    EXPECT_FLOAT_EQ(m.take([] { return std::optional<float>(0.9f); }), 0.25f);
}
