// The model without a take: the new controller, derived values, posing, the device lists,
// the first choice at opening, the choice operations and access.

#include "Fakes.h"

#include "base/Messages.h"
#include "Recorder/SettingsPane.h"
#include "Recorder/TakeFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::test {
namespace {

using Phase = Recorder::Phase;

// Three cameras and two microphones, with the defaults set to the second of each (cam-b, mic-b),
// so a test can tell a choice made by default from one that just took the first entry (cam-a,
// mic-a).
std::unique_ptr<FakeDevices> someDevices() {
    auto d = std::make_unique<FakeDevices>();
    d->cams = {{"cam-a", "Front"}, {"cam-b", "Desk"}, {"cam-c", "Room"}};
    d->mics = {{"mic-a", "Built-in"}, {"mic-b", "Headset"}};
    d->defaultCam = "cam-b";
    d->defaultMic = "mic-b";
    return d;
}

// Five screens for the display list. The second has no id, and the test at 183 expects it to be
// left out: five screens give four displays. Three share the name "Studio" (ids 1, 7 and 11), so
// the numbering by name is exercised. Ids 7 and 9 carry scale 2.
std::vector<ScreenInfo> twoSameScreens() {
    return {{1, "Studio", {0, 0, 1920, 1080}, 1},
            {std::nullopt, "Virtual", {0, 0, 800, 600}, 1},
            {7, "Studio", {1920, 0, 1920, 1080}, 2},
            {9, "Laptop", {0, 1080, 1440, 900}, 2},
            {11, "Studio", {3840, 0, 1280, 720}, 1}};
}

// Both layer values are checked: a fresh recorder holds no choice, message or settings anchor, and
// reports back the layer flag from its config.
TEST(RecorderModel, NewControllerStartsEmptyAndInSetup) {
    for (bool layer : {false, true}) {
        Rig rig;
        Config config;
        config.layer = layer;
        auto r = rig.make(config);
        EXPECT_EQ(r->phase(), Phase::setup);
        EXPECT_EQ(r->cam(), "");
        EXPECT_EQ(r->mic(), "");
        EXPECT_FALSE(r->screen());
        EXPECT_EQ(r->error(), "");
        EXPECT_EQ(r->warning(), "");
        EXPECT_FALSE(r->settings());
        EXPECT_EQ(r->layer(), layer);
        // isinf alone would also pass for plus infinity; the sign check pins it to minus infinity
        // on a new recorder.
        EXPECT_TRUE(std::isinf(r->closeArmed()) && r->closeArmed() < 0);
        // Making one starts nothing.
        EXPECT_TRUE(rig.capture->sets.empty());
        EXPECT_TRUE(rig.awake.empty());
    }
}

// Expected per phase: quitting is allowed in setup, starting, countdown and failed. live() is true
// only in recording, and busy() in every phase but setup.
TEST(RecorderModel, MayQuitByPhase) {
    const std::pair<Phase, bool> table[] = {{Phase::setup, true},     {Phase::starting, true},
                                            {Phase::countdown, true}, {Phase::recording, false},
                                            {Phase::paused, false},   {Phase::saving, false},
                                            {Phase::failed, true}};
    Rig rig;
    auto r = rig.make({});
    // One recorder is posed into each row in turn, so each row is checked after the previous pose.
    // The phase's number is printed when a row fails.
    for (auto [phase, may] : table) {
        r->pose({.phase = phase});
        EXPECT_EQ(r->mayQuit(), may) << static_cast<int>(phase);
        EXPECT_EQ(r->live(), phase == Phase::recording);
        EXPECT_EQ(r->busy(), phase != Phase::setup);
    }
}

// The display with no id is dropped. A repeated name gets " (n)" from its second use on, counted
// in list order: id 1 stays "Studio", id 7 becomes "Studio (2)", id 9 is "Laptop", id 11 is
// "Studio (3)".
TEST(RecorderModel, DisplaysAreNumberedByNameAndLookedUpById) {
    Rig rig;
    rig.screens = twoSameScreens();
    auto r = rig.make({});
    r->refresh();
    ASSERT_EQ(r->displays().size(), 4u);
    EXPECT_EQ(r->displays()[0], (Recorder::Display{1, "Studio", {0, 0, 1920, 1080}, 1}));
    EXPECT_EQ(r->displays()[1].name, "Studio (2)");
    EXPECT_EQ(r->displays()[1].scale, 2);
    EXPECT_EQ(r->displays()[2].name, "Laptop");
    EXPECT_EQ(r->displays()[3].name, "Studio (3)");

    EXPECT_FALSE(r->display());
    r->chooseScreen(7);
    ASSERT_TRUE(r->display());
    EXPECT_EQ(r->display()->name, "Studio (2)");
    // After a pose without a screen, choosing an unknown id 42 still sets screen(), but display()
    // finds no display for it. The choice and the lookup are separate.
    r->pose({.screen = false});
    r->chooseScreen(42); // not a display we know
    EXPECT_TRUE(r->screen());
    EXPECT_FALSE(r->display());
}

// The monitor a desktop says it shares, found among the displays: by corner and size, by
// size alone where the place told is no monitor's (xdg-desktop-portal-wlr always says 0,0),
// by corner, by overlap, by the point alone when no size is told.
TEST(RecorderModel, SharedMonitorIsFoundAmongTheDisplays) {
    using How = SharedMatch::How;
    // Mirror sits on Left's corner with Right's size, so a corner alone cannot decide between
    // them. Below has scale 1.5, so its 1440x900 is 2160x1350 in pixels.
    const std::vector<Recorder::Display> four{
        {1, "Left", {0, 0, 1920, 1080}, 1},
        {2, "Right", {1920, 0, 1280, 720}, 1},
        {3, "Mirror", {0, 0, 1280, 720}, 1}, // Left's corner, Right's size
        {4, "Below", {0, 1080, 1440, 900}, 1.5},
    };
    const std::vector<Recorder::Display> two{four[0], four[1]};
    const std::vector<Recorder::Display> none;
    // Two displays of one size side by side: only the place can tell them apart.
    const std::vector<Recorder::Display> twins{{1, "A", {0, 0, 1920, 1080}, 1},
                                               {2, "B", {1920, 0, 1920, 1080}, 1}};
    // displays refers to one of the vectors above. at and size are what the desktop reports; want
    // is empty where no display should match.
    struct Case {
        const char* what;
        const std::vector<Recorder::Display>& displays;
        QPoint at;
        std::optional<QSize> size;
        std::optional<SharedMatch> want;
    };
    // Worked cases. For {1800,10} at 1000x700, the overlap with Left is 120x700 = 84000 and with
    // Right 880x700 = 616000, so Right wins. For {0,1080} at 2160x1350, Below's 1440x900 times 1.5
    // matches it by corner. For {100,1500} with no size, only Below (y 1080 to 1980, x 0 to 1440)
    // holds the point.
    const Case cases[] = {
        {"corner and size", four, {1920, 0}, QSize(1280, 720), SharedMatch{2, How::corner}},
        {"corner without size", four, {1920, 0}, std::nullopt, SharedMatch{2, How::corner}},
        {"a corner shared by two: the one of that size", four, {0, 0}, QSize(1280, 720),
         SharedMatch{3, How::corner}},
        {"a corner shared by two: the other size", four, {0, 0}, QSize(1920, 1080),
         SharedMatch{1, How::corner}},
        {"a corner and a side a point off (fractional scale)", four, {1, 1079}, QSize(1441, 900),
         SharedMatch{4, How::corner}},
        {"the size in pixels", four, {0, 1080}, QSize(2160, 1350), SharedMatch{4, How::corner}},
        {"told 0,0 for the second monitor: its size alone", two, {0, 0}, QSize(1280, 720),
         SharedMatch{2, How::size}},
        {"told 0,0, the size in pixels", four, {0, 0}, QSize(2160, 1350),
         SharedMatch{4, How::size}},
        {"twins told 0,0: the one there (cannot be told apart)", twins, {0, 0}, QSize(1920, 1080),
         SharedMatch{1, How::corner}},
        {"a corner of another size: the corner", two, {1920, 0}, QSize(1600, 900),
         SharedMatch{2, How::corner}},
        {"corners disagree, no size alike: the most overlap", two, {1800, 10}, QSize(1000, 700),
         SharedMatch{2, How::overlap}},
        {"no size: the display holding the point", four, {100, 1500}, std::nullopt,
         SharedMatch{4, How::point}},
        {"outside every display", four, {9000, 9000}, QSize(800, 600), std::nullopt},
        {"outside, no size", four, {-50, -50}, std::nullopt, std::nullopt},
        {"no displays", none, {0, 0}, QSize(1280, 720), std::nullopt},
    };
    // Presence is compared first. The fields are read only when both sides have a value, so a
    // mismatch never dereferences an empty optional.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = sharedDisplay(c.displays, c.at, c.size);
        EXPECT_EQ(got.has_value(), c.want.has_value());
        if (got && c.want) {
            EXPECT_EQ(got->id, c.want->id);
            EXPECT_EQ(got->how, c.want->how);
        }
    }
}

// A pose sets display states directly. With the lists still empty, asking for a camera and a
// microphone picks nothing.
TEST(RecorderModel, PoseDrawsFixedStates) {
    Rig rig;
    auto r = rig.make({}, someDevices());
    r->pose({.cam = true, .mic = true}); // lists still empty
    EXPECT_EQ(r->cam(), "");
    EXPECT_EQ(r->mic(), "");

    rig.screens = twoSameScreens();
    // After refresh the pose takes the first entries (cam-a, mic-a), not the defaults, and the
    // first display (id 1).
    r->refresh();
    r->pose({.cam = true,
             .mic = true,
             .screen = true,
             .phase = Phase::recording,
             .elapsed = 75,
             .mini = true,
             .error = "shown",
             .settings = "Privacy_Camera"});
    EXPECT_EQ(r->cam(), "cam-a");
    EXPECT_EQ(r->mic(), "mic-a");
    EXPECT_EQ(r->screen(), 1u);
    EXPECT_EQ(r->phase(), Phase::recording);
    EXPECT_EQ(r->elapsed(), 75);
    EXPECT_TRUE(r->mini());
    EXPECT_EQ(r->error(), "shown");
    EXPECT_EQ(r->settings(), "Privacy_Camera");
    // The recording pose is expected to give fixed meter values: level 0.3, meter 0.86, and a
    // history of 120 samples that starts at 0.08 and stays within 0.08 to 0.58.
    EXPECT_FLOAT_EQ(r->level(), 0.3f);
    EXPECT_FLOAT_EQ(r->meter(), 0.86f);
    ASSERT_EQ(r->history().size(), 120u);
    EXPECT_FLOAT_EQ(r->history()[0], 0.08f);
    for (float h : r->history())
        EXPECT_TRUE(h >= 0.08f && h <= 0.58f);
    EXPECT_TRUE(rig.capture->sets.empty()); // posing touches no device

    // An empty pose resets the history to 120 zeros, the meter to 0 and the screen to none.
    r->pose({});
    EXPECT_EQ(r->history(), std::vector<float>(120, 0.f));
    EXPECT_EQ(r->meter(), 0);
    EXPECT_FALSE(r->screen());
}

// changed is expected once for every setter call, even when the value does not change. tick()
// updates level, meter and wave without emitting it.
TEST(RecorderModel, EveryPublishedAssignmentIsAnnounced) {
    Rig rig;
    auto r = rig.make({});
    int changes = 0;
    QObject::connect(r.get(), &Recorder::changed, [&] { changes += 1; });
    r->setMini(false); // equal value still counts
    EXPECT_EQ(changes, 1);
    r->setMini(true);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(r->mini());
    r->tick(); // level, meter and wave notify nobody; the warning stays ""
    r->tick();
    EXPECT_EQ(changes, 2);
}

// What open() chooses, by preset and remembered choice.
TEST(RecorderModel, OpeningChoosesByPresetAndMemory) {
    // stored is written into the settings store before the recorder exists. cam, mic and screen
    // are what open() is expected to choose.
    struct Case {
        const char* name;
        QString preset;
        bool layer;
        std::map<QString, QVariant> stored;
        QString cam, mic;
        std::optional<uint32_t> screen;
    };
    // Worked cases: a remembered cam-x that is not listed falls back to the default cam-b. noMic
    // empties the microphone despite a remembered mic-a. The name "Studio (2)" maps back to id 7.
    // An unknown name falls back to display 1. noCamWithScreen only counts with the screen preset.
    const Case cases[] = {
        {"audio: microphone only", "audio", false, {}, "", "mic-b", std::nullopt},
        {"camera: system defaults", "camera", false, {}, "cam-b", "mic-b", std::nullopt},
        {"camera: remembered",
         "camera",
         false,
         {{"cam", "cam-c"}, {"mic", "mic-a"}},
         "cam-c",
         "mic-a",
         std::nullopt},
        {"camera: remembered one gone, default",
         "camera",
         false,
         {{"cam", "cam-x"}},
         "cam-b",
         "mic-b",
         std::nullopt},
        {"noMic", "camera", false, {{"noMic", true}, {"mic", "mic-a"}}, "cam-b", "", std::nullopt},
        {"screen: display, camera, microphone", "screen", false, {}, "cam-b", "mic-b", 1},
        {"screen: layer has no camera", "screen", true, {}, "", "mic-b", 1},
        {"screen: camera removed last time",
         "screen",
         false,
         {{"noCamWithScreen", true}},
         "",
         "mic-b",
         1},
        {"screen: remembered second of two names",
         "screen",
         false,
         {{"screen", "Studio (2)"}},
         "cam-b",
         "mic-b",
         7},
        {"screen: remembered name gone",
         "screen",
         false,
         {{"screen", "Projector"}},
         "cam-b",
         "mic-b",
         1},
        {"camera: noCamWithScreen only counts with the screen",
         "camera",
         false,
         {{"noCamWithScreen", true}},
         "cam-b",
         "mic-b",
         std::nullopt},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.screens = twoSameScreens();
        {
            auto s = rig.store();
            for (const auto& [k, v] : c.stored)
                s->setValue(k, v);
        }
        Config config;
        config.preset = c.preset;
        config.layer = c.layer;
        auto r = rig.make(config, someDevices());
        r->open();
        EXPECT_EQ(r->cam(), c.cam) << c.name;
        EXPECT_EQ(r->mic(), c.mic) << c.name;
        EXPECT_EQ(r->screen(), c.screen) << c.name;
        // The choice reaches the capture once access is known.
        ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); })) << c.name;
        EXPECT_EQ(rig.capture->sets.back(), std::make_pair(c.cam, c.mic)) << c.name;
    }
}

// A default that is not in the list and a missing default both fall back to the first entry. With
// no devices at all, both stay empty, and the capture is still handed an empty pair.
TEST(RecorderModel, PreferredDeviceFallsBackToFirstThenNothing) {
    {
        Rig rig;
        auto d = someDevices();
        d->defaultCam = "cam-gone";
        d->defaultMic.reset();
        auto r = rig.make({}, std::move(d));
        r->open();
        EXPECT_EQ(r->cam(), "cam-a");
        EXPECT_EQ(r->mic(), "mic-a");
    }
    {
        Rig rig;
        auto r = rig.make({});
        r->open();
        EXPECT_EQ(r->cam(), "");
        EXPECT_EQ(r->mic(), "");
        ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
        EXPECT_EQ(rig.capture->sets.back(), std::make_pair(QString(), QString()));
    }
}

// Test mode swaps in one fixed "test" source each and chooses them. The displays are still listed,
// but nothing is asked: no capture set, no access request and no screen prompt, even though screen
// access is refused.
TEST(RecorderModel, TestModeUsesFixedSourcesAndNeverAsks) {
    Rig rig;
    rig.screens = twoSameScreens();
    rig.screenAllowed = false;
    Config config;
    config.test = true;
    config.preset = "screen";
    auto r = rig.make(config, someDevices());
    r->open();
    EXPECT_EQ(r->cams(), (std::vector<Recorder::Device>{{"test", "Test picture"}}));
    EXPECT_EQ(r->mics(), (std::vector<Recorder::Device>{{"test", "Test tone"}}));
    EXPECT_EQ(r->cam(), "test");
    EXPECT_EQ(r->mic(), "test");
    EXPECT_EQ(r->displays().size(), 4u);
    // Gives the event loop time, so a capture set that was going to arrive late would show up
    // before the check.
    spin(0.05);
    EXPECT_TRUE(rig.capture->sets.empty());
    EXPECT_TRUE(rig.devices->asked.empty());
    EXPECT_EQ(r->error(), "");
    EXPECT_EQ(rig.screenAsks, 0);
}

// With screen access refused, the message is built from the DISPLAY variable and the
// screen-capture anchor is offered. The display choice stays. Each choice of a display asks once
// more; clearing the screen clears the message without asking.
TEST(RecorderModel, ScreenAccessMissingAtOpeningAndOnChoosing) {
    Rig rig;
    rig.screens = twoSameScreens();
    rig.screenAllowed = false;
    Config config;
    config.preset = "screen";
    auto r = rig.make(config, someDevices());
    r->open();
    EXPECT_EQ(r->error(), text::screenAccess(qEnvironmentVariable("DISPLAY")));
    EXPECT_EQ(r->settings(), "Privacy_ScreenCapture");
    EXPECT_EQ(r->screen(), 1u); // the choice stays
    EXPECT_EQ(rig.screenAsks, 1);

    r->openSettings();
    EXPECT_EQ(rig.panes, std::vector<QString>{"Privacy_ScreenCapture"});

    r->chooseScreen(std::nullopt); // clears the message, asks nothing
    EXPECT_EQ(r->error(), "");
    EXPECT_EQ(rig.screenAsks, 1);
    r->chooseScreen(9);
    EXPECT_EQ(r->error(), text::screenAccess(qEnvironmentVariable("DISPLAY")));
    EXPECT_EQ(rig.screenAsks, 2);
}

// On X11 nothing asks the user: the texts say what the X server did, and ask for nothing.
TEST(RecorderModel, ScreenTextsAreTrueOnX11) {
    // The text names the display string it was given. An empty string gives a separate text, since
    // there is no display to name.
    EXPECT_EQ(text::screenAccess(":7"), "The screen cannot be recorded: the X server of display "
                                        ":7 does not let Vantrel Recorder read its picture.");
    EXPECT_EQ(text::screenAccess(""), "The screen cannot be recorded: no X display answers.");
    // Neither text may ask the user for anything or mention an Allow button.
    for (const QString& t : {text::screenAccess(":7"), text::screenAccess("")}) {
        EXPECT_FALSE(t.contains("asks")) << t.toStdString();
        EXPECT_FALSE(t.contains("Allow")) << t.toStdString();
    }
}

// A refused kind empties that device and sets its own message and settings anchor. When both are
// refused, the camera message and anchor are the ones expected.
TEST(RecorderModel, RefusedAccessClearsTheDeviceWithItsMessage) {
    struct Case {
        bool camOk, micOk;
        QString cam, mic, error, pane;
    };
    const Case cases[] = {
        {false, true, "", "mic-b", text::cameraRefused(), "Privacy_Camera"},
        {true, false, "cam-b", "", text::micRefused(), "Privacy_Microphone"},
        // Both refused: the camera message is the one left standing.
        {false, false, "", "", text::cameraRefused(), "Privacy_Camera"},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto d = someDevices();
        // grant maps each kind to the access answer the fake devices give.
        d->grant = {{Kind::video, c.camOk}, {Kind::audio, c.micOk}};
        auto r = rig.make({}, std::move(d));
        r->open();
        ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
        EXPECT_EQ(r->cam(), c.cam);
        EXPECT_EQ(r->mic(), c.mic);
        EXPECT_EQ(r->error(), c.error);
        EXPECT_EQ(r->settings(), c.pane);
        EXPECT_EQ(rig.capture->sets.back(), std::make_pair(c.cam, c.mic));
    }
}

// The settings button is offered only for a page that opens on this desktop; the message
// is the same either way, and the button never calls up a page that is not there.
TEST(RecorderModel, TheSettingsButtonOnlyForAPageThatOpensHere) {
    // noPage lists the anchors the rig reports as not opening on this desktop. settings is the
    // anchor the recorder is expected to offer.
    struct Case {
        std::vector<QString> noPage;
        std::optional<QString> settings;
    };
    // Only the camera is refused, so only a missing camera page withdraws the button. Missing
    // microphone or screen pages leave it offered.
    const Case cases[] = {
        {{}, QString("Privacy_Camera")},
        {{"Privacy_Camera"}, std::nullopt},
        {{"Privacy_Microphone", "Privacy_ScreenCapture"}, QString("Privacy_Camera")},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.noPage = c.noPage;
        auto d = someDevices();
        d->grant = {{Kind::video, false}, {Kind::audio, true}};
        auto r = rig.make({}, std::move(d));
        r->open();
        ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
        EXPECT_EQ(r->error(), text::cameraRefused());
        EXPECT_EQ(r->settings(), c.settings);
        r->openSettings();
        // openSettings is expected to open a pane only when an anchor is offered.
        EXPECT_EQ(rig.panes.size(), c.settings ? 1u : 0u);
    }
}

// Several capture problems are expected joined with one space, with no settings anchor, since no
// page can fix them.
TEST(RecorderModel, CaptureProblemsAreShownJoined) {
    Rig rig;
    rig.capture->problems = {"The camera is busy.", "The microphone is gone."};
    auto r = rig.make({}, someDevices());
    r->open();
    ASSERT_TRUE(until([&] { return !r->error().isEmpty(); }));
    EXPECT_EQ(r->error(), "The camera is busy. The microphone is gone.");
    EXPECT_FALSE(r->settings());
}

// The video answer about cam-b is held behind a closed gate and will be a refusal. cam-c is chosen
// meanwhile and granted at once. When the stale answer arrives, it must not change the camera or
// the message, or add a second capture set.
TEST(RecorderModel, LateAccessAnswerChangesNothing) {
    Rig rig;
    auto d = someDevices();
    Gate slow;
    slow.open = false;
    d->gates[Kind::video] = &slow;
    d->grant[Kind::video] = false; // the late answer is a refusal
    auto r = rig.make({}, std::move(d));
    r->open(); // asks about cam-b, waits
    // Clearing the gates and granting video before chooseCam lets the newer request pass at once,
    // while slow still holds the first one.
    rig.devices->gates.clear();
    rig.devices->grant[Kind::video] = true;
    r->chooseCam("cam-c"); // newer choice, answered at once
    ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
    slow.release();
    spin(0.05);
    EXPECT_EQ(r->cam(), "cam-c");
    EXPECT_EQ(r->error(), "");
    ASSERT_EQ(rig.capture->sets.size(), 1u);
    EXPECT_EQ(rig.capture->sets.back().first, "cam-c");
}

// Expected store keys: noMic and mic for the microphone, cam, and noCamWithScreen, which is
// written only while a display is chosen. The display is kept by name. Clearing the display keeps
// the stored name.
TEST(RecorderModel, ChoicesAreRemembered) {
    Rig rig;
    rig.screens = twoSameScreens();
    auto r = rig.make({}, someDevices());
    r->open();
    auto stored = [&](const char* key) { return rig.store()->value(key); };

    r->chooseMic("");
    EXPECT_EQ(stored("noMic"), true);
    r->chooseMic("mic-a");
    EXPECT_EQ(stored("noMic"), false);
    EXPECT_EQ(stored("mic"), "mic-a");

    r->chooseCam(""); // no display chosen: nothing stored
    EXPECT_FALSE(stored("noCamWithScreen").isValid());
    r->chooseCam("cam-c");
    EXPECT_EQ(stored("cam"), "cam-c");
    EXPECT_FALSE(stored("noCamWithScreen").isValid());

    r->chooseScreen(7);
    EXPECT_EQ(stored("screen"), "Studio (2)");
    r->chooseCam("");
    EXPECT_EQ(stored("noCamWithScreen"), true);
    EXPECT_EQ(stored("cam"), "cam-c");
    r->chooseCam("cam-a");
    EXPECT_EQ(stored("noCamWithScreen"), false);
    r->chooseScreen(std::nullopt);
    EXPECT_EQ(stored("screen"), "Studio (2)");

    // Outside setup nothing changes.
    r->pose({.cam = true, .mic = true, .phase = Phase::countdown}); // cam-a and mic-a
    r->chooseMic("mic-b");
    r->chooseCam("");
    EXPECT_EQ(r->mic(), "mic-a");
    EXPECT_EQ(r->cam(), "cam-a");
}

// into is set so the layer switch is allowed. Switching the layer keeps the message, while a
// device choice clears it.
TEST(RecorderModel, ChoosingClearsTheMessageButTheLayerSwitchDoesNot) {
    Rig rig;
    rig.screens = twoSameScreens();
    Config config;
    config.into = "p1";
    auto r = rig.make(config, someDevices());
    r->open();
    r->pose({.cam = true, .mic = true, .error = "old"});
    r->chooseLayer(true);
    EXPECT_EQ(r->error(), "old");
    r->chooseMic("mic-b");
    EXPECT_EQ(r->error(), "");
}

// With layer on, the camera and the screen exclude each other: choosing display 9 empties the
// camera, and choosing cam-a empties the screen. Turning the layer on while both are chosen drops
// the camera.
TEST(RecorderModel, LayerIsEitherCameraOrScreen) {
    Rig rig;
    rig.screens = twoSameScreens();
    Config config;
    config.into = "p1";
    config.layer = true;
    auto r = rig.make(config, someDevices());
    r->open();
    EXPECT_EQ(r->cam(), "cam-b");
    r->chooseScreen(9);
    EXPECT_EQ(r->cam(), "");
    r->chooseCam("cam-a");
    EXPECT_FALSE(r->screen());

    r->chooseLayer(false);
    r->chooseScreen(9);
    EXPECT_EQ(r->cam(), "cam-a");
    r->chooseLayer(true); // with a display and a camera, the camera goes
    EXPECT_TRUE(r->layer());
    EXPECT_EQ(r->cam(), "");

    // Without into, chooseLayer(true) is expected to leave the layer off.
    Rig other;
    auto plain = other.make({}, someDevices()); // not started with a project to layer into
    plain->chooseLayer(true);
    EXPECT_FALSE(plain->layer());
}

TEST(RecorderModel, LostDevicesInSetupAreRepaired) {
    Rig rig;
    rig.screens = twoSameScreens();
    Config config;
    config.preset = "screen";
    auto r = rig.make(config, someDevices());
    r->open();
    r->chooseScreen(7);
    ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
    const auto sets = rig.capture->sets.size();

    // Index 2 is id 7, because index 1 is the screen without an id.
    rig.devices->cams = {{"cam-a", "Front"}};   // cam-b gone
    rig.screens.erase(rig.screens.begin() + 2); // display 7 gone
    ASSERT_TRUE(rig.devices->onChange);         // what open() watches
    rig.devices->onChange();
    // The refresh is queued, so the lists still hold three cameras right after onChange and one
    // after the event loop runs.
    EXPECT_EQ(r->cams().size(), 3u); // the refresh comes from the event loop
    spin(0.02);
    EXPECT_EQ(r->cams().size(), 1u);
    // The lost cam-b is expected to leave the camera empty, not to fall back to cam-a. The lost
    // display 7 falls back to display 1, and the capture gets the new pair.
    EXPECT_EQ(r->cam(), "");
    EXPECT_EQ(r->mic(), "mic-b");
    EXPECT_EQ(r->screen(), 1u);
    ASSERT_TRUE(until([&] { return rig.capture->sets.size() > sets; }));
    EXPECT_EQ(rig.capture->sets.back(), std::make_pair(QString(), QString("mic-b")));

    // Outside setup the lists change but the choice stays.
    r->pose({.mic = true, .phase = Phase::recording});
    rig.devices->mics = {};
    rig.screens.clear();
    r->refresh();
    EXPECT_TRUE(r->mics().empty());
    EXPECT_EQ(r->mic(), "mic-a");
    EXPECT_TRUE(r->displays().empty());
}

// Pressing with nothing chosen stays in setup, replaces the stale message with the nothing-chosen
// text, drops the settings anchor and makes no take.
TEST(RecorderModel, NothingChosenShowsItsMessage) {
    Rig rig;
    auto r = rig.make({});
    r->open();
    r->pose({.error = "stale", .settings = "Privacy_Camera"});
    r->press();
    EXPECT_EQ(r->phase(), Phase::setup);
    EXPECT_EQ(r->error(), text::nothingChosen());
    EXPECT_FALSE(r->settings());
    EXPECT_FALSE(r->hasTake());
}

// Expected commands: the desktop string "ubuntu:GNOME" counts as GNOME. GNOME has no
// screen-capture page, and KDE only has the microphone page. Unknown anchors and other desktops
// give none.
TEST(RecorderModel, SettingsPanesOfTheDesktop) {
    struct Case {
        QString anchor, desktop;
        std::optional<QStringList> command;
    };
    const Case cases[] = {
        {"Privacy_Camera", "GNOME", QStringList{"gnome-control-center", "camera"}},
        {"Privacy_Microphone", "ubuntu:GNOME", QStringList{"gnome-control-center", "microphone"}},
        {"Privacy_ScreenCapture", "GNOME", std::nullopt},
        {"Privacy_Microphone", "KDE", QStringList{"systemsettings", "kcm_pulseaudio"}},
        {"Privacy_Camera", "KDE", std::nullopt},
        {"Privacy_Camera", "", std::nullopt},
        {"Privacy_Camera", "XFCE", std::nullopt},
        {"nonsense", "GNOME", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settingsCommand(c.anchor, c.desktop), c.command) << c.anchor.toStdString();

    Rig rig;
    auto r = rig.make({});
    // With no anchor set, openSettings opens nothing.
    r->openSettings(); // no anchor: nothing
    EXPECT_TRUE(rig.panes.empty());
}

// The messages name the folder the take is really in: the test mode's is under the
// temporary folder, not in Videos.
TEST(RecorderModel, TheKeptTakesPlaceIsWhereItIs) {
    // In test mode the named place is the take folder itself under the temporary path. Otherwise
    // it is a phrase ending ", Vantrel Recordings", while the folder path ends "/Vantrel
    // Recordings".
    EXPECT_EQ(recordingsPlace(true), takeBaseFolder(true));
    EXPECT_TRUE(recordingsPlace(true).startsWith(QDir::tempPath()));
    EXPECT_TRUE(recordingsPlace(false).endsWith(", Vantrel Recordings"));
    EXPECT_EQ(text::notTaken("Busy.", recordingsPlace(true)),
              "Vantrel could not take the recording: Busy. It is safe in " + takeBaseFolder(true) +
                  ". Press the red button to try again.");
    EXPECT_EQ(text::notFinished("Full.", recordingsPlace(false)),
              "The recording could not be finished properly: Full. What was written is in " +
                  recordingsPlace(false) + ".");
    EXPECT_EQ(text::closeKeeps(recordingsPlace(true)),
              "Close. The recording stays in " + takeBaseFolder(true) + ".");
}

// The expected suffix is the time's last five digits without leading zeros: 1700000123 gives 123,
// 1700099999 gives 99999, and 1700000000 gives 0.
TEST(RecorderModel, TakeFolderNames) {
    EXPECT_EQ(takeFolderName("Recording 2023-11-14 22.13", 1700000123),
              "Recording 2023-11-14 22.13 123");
    EXPECT_EQ(takeFolderName("Recording x", 1700099999), "Recording x 99999");
    EXPECT_EQ(takeFolderName("Recording x", 1700000000), "Recording x 0");
    EXPECT_TRUE(takeBaseFolder(true).endsWith("/vantrel-recorder-test"));
    EXPECT_TRUE(takeBaseFolder(false).endsWith("/Vantrel Recordings"));
}

} // namespace
} // namespace vantrel::test
