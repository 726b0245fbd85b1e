// The arithmetic of one tick: meter, silence warning, wave and clock.

#include "Fakes.h"

#include "base/Messages.h"
#include "Recorder/MeterScale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::test {
namespace {

using Phase = Recorder::Phase;

TEST(RecorderTick, MeterTargets) {
    const std::pair<float, float> table[] = {
        {1.0f, 1.0f},
        {2.0f, 1.0f}, // louder than full scale still reads full
        {0.001f, 0.0f},
        {1e-9f, 0.0f},
        {0.0f, 0.0f},
        {0.1f, 34.0f / 54.0f}, // 0.6296...
        {0.5f, (20 * std::log10(0.5f) + 54) / 54},
        {0.002f, (20 * std::log10(0.002f) + 54) / 54},
    };
    for (auto [level, target] : table)
        EXPECT_NEAR(meterTarget(level), target, 1e-6) << level;
    EXPECT_NEAR(meterTarget(0.1f), 0.6296, 1e-4);
}

// The tick comes every 1/30 s, not every 33 ms (30.3 a second): counted from open(), the
// n-th tick never comes before n/30 s. (A busy machine only makes ticks later.)
TEST(RecorderTick, ComesThirtyTimesASecondFromOpen) {
    Rig rig;
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"m1", "Desk microphone"}};
    auto r = rig.make({}, std::move(d));
    const auto opened = std::chrono::steady_clock::now();
    r->open();
    ASSERT_TRUE(until([&] { return rig.capture->taken.size() >= 95; }, 30));
    for (size_t n = 1; n <= rig.capture->taken.size(); ++n) {
        const std::chrono::duration<double> since = rig.capture->taken[n - 1] - opened;
        ASSERT_GE(since.count(), n / 30.0) << "tick " << n;
    }
}

TEST(RecorderTick, MeterJumpsUpAndFallsByAFiftiethPerTick) {
    Rig rig;
    auto r = rig.make({});
    r->pose({.mic = true});
    r->chooseMic(r->mics().empty() ? QString("m") : r->mics().front().id);
    rig.capture->level = 1;
    r->tick();
    EXPECT_FLOAT_EQ(r->meter(), 1);
    rig.capture->level = 0.1f; // target 0.6296
    const float expected[] = {0.95f, 0.90f, 0.85f,      0.80f,     0.75f,
                              0.70f, 0.65f, 0.6296296f, 0.6296296f};
    for (float e : expected) {
        r->tick();
        EXPECT_NEAR(r->meter(), e, 1e-5);
    }
    rig.capture->level = 1;
    r->tick();
    EXPECT_FLOAT_EQ(r->meter(), 1);

    // Without a microphone the level is 0 and the meter falls off.
    r->chooseMic("");
    r->tick();
    EXPECT_EQ(r->level(), 0);
    EXPECT_NEAR(r->meter(), 0.95f, 1e-6);
}

TEST(RecorderTick, SilenceWarningAfterNinetyOneSilentTicks) {
    Rig rig;
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"mic-a", "Headset"}};
    auto r = rig.make({}, std::move(d));
    r->refresh();
    r->chooseMic("mic-a");
    rig.capture->level = 0.00004f; // below 0.00005 counts as silent
    const QString headset = text::silence("Headset");
    EXPECT_EQ(headset, "No sound at all is coming from Headset. Check it is switched on and not "
                       "muted, or choose another.");

    int changes = 0;
    QObject::connect(r.get(), &Recorder::changed, [&] { changes += 1; });
    for (int i = 1; i <= 90; ++i)
        r->tick();
    EXPECT_EQ(r->warning(), "");
    EXPECT_EQ(changes, 0);
    r->tick(); // the 91st
    EXPECT_EQ(r->warning(), headset);
    EXPECT_EQ(changes, 1);
    r->tick();
    EXPECT_EQ(changes, 1); // only a change is announced

    // Gone outside setup and recording; the count goes on, so it is back at once.
    r->pose({.mic = true, .phase = Phase::countdown});
    r->tick();
    EXPECT_EQ(r->warning(), "");
    r->pose({.mic = true, .phase = Phase::recording});
    r->tick();
    EXPECT_EQ(r->warning(), headset);

    // One tick of sound clears it and starts the count over.
    rig.capture->level = 0.00005f;
    r->tick();
    EXPECT_EQ(r->warning(), "");
    EXPECT_EQ(r->quiet(), 0);
    rig.capture->level = 0;
    for (int i = 0; i < 90; ++i)
        r->tick();
    EXPECT_EQ(r->warning(), "");
}

// A device that goes away mid-take: the warning says what happened and what the take does,
// by the device's name even once it has left the device list, and goes when it is back.
TEST(RecorderTick, ADeviceThatWentAwayMidTakeIsNamed) {
    const QString deskGone = "Desk microphone went away, so the take goes on in silence. "
                             "Connect it again and its sound is recorded from then on.";
    const QString frontGone = "Front went away, so the take holds its last picture. Connect it "
                              "again and its picture is recorded from then on.";
    struct Case {
        bool cam, mic;
        Phase phase;
        CaptureSource::Gone gone;
        bool listed; // still in the device lists
        QString warning;
    } cases[] = {
        {true, true, Phase::recording, {false, true}, true, deskGone},
        {true, true, Phase::paused, {false, true}, false, deskGone},
        {true, true, Phase::recording, {true, false}, false, frontGone},
        {true, true, Phase::recording, {true, true}, true, frontGone + " " + deskGone},
        {true, false, Phase::recording, {false, true}, true, ""}, // not recorded: not said
        {true, true, Phase::setup, {false, true}, true, ""}, // the device list covers setup
        {true, true, Phase::saving, {true, true}, true, ""},
        {true, true, Phase::recording, {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning.toStdString());
        Rig rig;
        auto d = std::make_unique<FakeDevices>();
        d->cams = {{"c1", "Front"}};
        d->mics = {{"m1", "Desk microphone"}};
        FakeDevices* devices = d.get();
        auto r = rig.make({}, std::move(d));
        r->refresh();
        r->pose({.cam = c.cam, .mic = c.mic, .phase = c.phase});
        if (!c.listed) {
            devices->cams.clear();
            devices->mics.clear();
            r->refresh();
        }
        rig.capture->level = 0.3f;
        rig.capture->gone = c.gone;
        r->tick();
        EXPECT_EQ(r->warning(), c.warning);
        rig.capture->gone = {};
        r->tick();
        EXPECT_EQ(r->warning(), "");
    }
}

TEST(RecorderTick, SilenceWarningNamesTheMicrophoneOrFallsBack) {
    Rig rig;
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"mic-a", "Headset"}};
    auto r = rig.make({}, std::move(d));
    r->refresh();
    r->chooseMic("mic-gone"); // not in the list
    for (int i = 0; i < 91; ++i)
        r->tick();
    EXPECT_EQ(r->warning(), "No sound at all is coming from the microphone. Check it is "
                            "switched on and not muted, or choose another.");

    // The test mode never warns; no microphone never warns.
    Rig quiet;
    Config test;
    test.test = true;
    auto t = quiet.make(test);
    t->refresh();
    t->chooseMic("test");
    for (int i = 0; i < 200; ++i)
        t->tick();
    EXPECT_EQ(t->warning(), "");
    EXPECT_GE(t->level(), 0.14f);
    EXPECT_LE(t->level(), 0.24f);
    t->chooseMic("");
    t->tick();
    EXPECT_EQ(t->level(), 0);
}

TEST(RecorderTick, WaveTakesTheLoudestOfTwoTicksAndKeeps160) {
    Rig rig;
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"m", "Microphone"}};
    auto r = rig.make({}, std::move(d));
    r->refresh();
    r->chooseMic("m");
    const float levels[] = {0.2f, 0.5f, 0.4f, 0.1f, 0.3f, 0.3f};
    for (float l : levels) {
        rig.capture->level = l;
        r->tick();
    }
    // Every second tick, starting with the first, adds the loudest since the last entry.
    EXPECT_EQ(r->history(), (std::vector<float>{0.2f, 0.5f, 0.3f}));

    for (int i = 0; i < 400; ++i) {
        rig.capture->level = static_cast<float>(i) / 1000;
        r->tick();
    }
    ASSERT_EQ(r->history().size(), 160u);
    EXPECT_FLOAT_EQ(r->history().back(), 0.398f); // newest last
    EXPECT_FLOAT_EQ(r->history().front(), 0.080f);

    // Frozen in paused, saving and failed; loudest still starts over.
    for (Phase p : {Phase::paused, Phase::saving, Phase::failed}) {
        r->pose({.mic = true, .phase = p});
        const auto before = r->history();
        rig.capture->level = 0.9f;
        for (int i = 0; i < 10; ++i)
            r->tick();
        EXPECT_EQ(r->history(), before) << static_cast<int>(p);
    }
    rig.capture->level = 0; // two quiet ticks: a wave step passes, loudest starts over
    r->tick();
    r->tick();
    r->pose({.mic = true, .phase = Phase::countdown});
    const auto before = r->history();
    rig.capture->level = 0.7f;
    r->tick();
    r->tick();
    EXPECT_NE(r->history(), before);
    EXPECT_FLOAT_EQ(r->history().back(), 0.7f);
}

TEST(RecorderTick, ElapsedChangesOncePerRecordedSecond) {
    Rig rig;
    auto r = rig.make({});
    r->pose({.phase = Phase::recording}); // the stretch started when the rig was made
    std::vector<double> seen;
    QObject::connect(r.get(), &Recorder::changed, [&] { seen.push_back(r->elapsed()); });
    // 1/30 s a tick for 3.5 s.
    for (int i = 0; i < 105; ++i) {
        rig.time.t += 1.0 / 30;
        r->tick();
    }
    ASSERT_EQ(seen.size(), 3u);
    for (int s = 0; s < 3; ++s) {
        EXPECT_GE(seen[s], s + 1);
        EXPECT_LT(seen[s], s + 1 + 2.0 / 30 + 1e-9); // within two ticks of the second
    }
    // Not in other phases.
    r->pose({.phase = Phase::paused, .elapsed = 3.2});
    seen.clear();
    rig.time.t += 10;
    for (int i = 0; i < 4; ++i)
        r->tick();
    EXPECT_TRUE(seen.empty());
}

// The automatic stop's wait for any double: never an out-of-range conversion.
TEST(RecorderTick, AutoStopWaitsForAnyNumber) {
    using std::chrono::milliseconds;
    const milliseconds century(100LL * 365 * 86400 * 1000);
    const std::pair<double, milliseconds> table[] = {
        {5, milliseconds(5000)},    {2.5, milliseconds(2500)}, {0.0004, milliseconds(0)},
        {0, milliseconds(0)},       {-3, milliseconds(0)},     {-HUGE_VAL, milliseconds(0)},
        {std::nan(""), milliseconds(0)}, {1e300, century},     {HUGE_VAL, century},
    };
    for (auto [seconds, want] : table)
        EXPECT_EQ(autoStopSpan(seconds).count(), want.count()) << seconds;
}

} // namespace
} // namespace vantrel::test
