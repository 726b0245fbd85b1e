// The device and destination menus as the user sees them, and what their items do.

#include "shell/Menus.h"
#include "Print.h"

#include "../recorder/Fakes.h"

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

// An item as the user sees it, its title and its tick; the defaulted equality lets whole vectors
// of them be compared at once.
struct Line {
    QString title;
    bool on;
    bool operator==(const Line&) const = default;
};

// Prints a Line in gtest failure messages, with ticked items marked [on].
void PrintTo(const Line& l, std::ostream* os) {
    *os << l.title.toStdString() << (l.on ? " [on]" : "");
}

// Drops each entry's action and keeps its title and tick, in menu order.
std::vector<Line> lines(const std::vector<MenuEntry>& entries) {
    std::vector<Line> out;
    for (const auto& e : entries)
        out.push_back({e.title, e.on});
    return out;
}

// Two cameras and two microphones, or no devices at all when any is false; one camera title
// carries an ampersand.
std::unique_ptr<FakeDevices> devices(bool any) {
    auto d = std::make_unique<FakeDevices>();
    if (any) {
        d->cams = {{"cam-a", "Front"}, {"cam-b", "Desk & Co"}};
        d->mics = {{"mic-a", "Built-in"}, {"mic-b", "Headset"}};
    }
    return d;
}

// The none item comes first and stays ticked until a device is chosen. Then the tick moves to that
// device, and the camera and microphone choices are kept apart.
TEST(Menus, DeviceMenusListEveryDeviceAndTickTheChoice) {
    Rig rig;
    auto r = rig.make({}, devices(true));
    r->refresh();
    EXPECT_EQ(lines(menuEntries(*r, "cam")),
              (std::vector<Line>{{"No camera", true}, {"Front", false}, {"Desk & Co", false}}));
    r->chooseCam("cam-b");
    r->chooseMic("mic-a");
    EXPECT_EQ(lines(menuEntries(*r, "cam")),
              (std::vector<Line>{{"No camera", false}, {"Front", false}, {"Desk & Co", true}}));
    EXPECT_EQ(
        lines(menuEntries(*r, "mic")),
        (std::vector<Line>{{"No microphone", false}, {"Built-in", true}, {"Headset", false}}));
}

// With nothing to choose, each menu holds only its none item, ticked.
TEST(Menus, NoDevicesLeavesOnlyTheNoneItem) {
    Rig rig;
    auto r = rig.make({}, devices(false));
    r->refresh();
    EXPECT_EQ(lines(menuEntries(*r, "cam")), (std::vector<Line>{{"No camera", true}}));
    EXPECT_EQ(lines(menuEntries(*r, "mic")), (std::vector<Line>{{"No microphone", true}}));
    EXPECT_EQ(lines(menuEntries(*r, "screen")), (std::vector<Line>{{"No screen", true}}));
}

TEST(Menus, ScreenItemsGiveNameAndWholePoints) {
    Rig rig;
    // Titles read name, middle dot, width × height in whole points: 1512.9 by 982.4 shows as 1512
    // × 982, so the fraction is dropped, not rounded.
    rig.screens = {{1, "Left", {0, 0, 1512.9, 982.4}, 2}, {2, "Right", {1512, 0, 1920, 1080}, 1}};
    auto r = rig.make({}, devices(false));
    r->refresh();
    r->chooseScreen(2);
    EXPECT_EQ(lines(menuEntries(*r, "screen")),
              (std::vector<Line>{{"No screen", false},
                                 {QString::fromUtf8("Left  \u00B7  1512 \u00D7 982"), false},
                                 {QString::fromUtf8("Right  \u00B7  1920 \u00D7 1080"), true}}));

    // The chosen display unplugged while recording (in setup another would be chosen):
    // nothing is ticked.
    rig.screens = {{2, "Right", {1512, 0, 1920, 1080}, 1}, {1, "Left", {0, 0, 1512, 982}, 2}};
    r->refresh();
    r->pose({.screen = true, .phase = Recorder::Phase::recording});
    // Screen 2 goes away while recording. The recorder still holds 2, no item matches it, and No
    // screen is not ticked either.
    rig.screens = {{1, "Left", {0, 0, 1512, 982}, 2}};
    r->refresh();
    ASSERT_EQ(r->screen(), std::optional<uint32_t>(2));
    for (const Line& l : lines(menuEntries(*r, "screen")))
        EXPECT_FALSE(l.on) << l.title.toStdString();
}

TEST(Menus, DestinationMenuHasTwoItemsOneTicked) {
    Config config;
    config.into = "proj1";
    config.layer = true;
    // Both dest and the unknown kind give the two destination items, ticked by config.layer; each
    // round builds a fresh Rig.
    for (const QString kind : {"dest", "anything else"}) {
        for (bool layer : {false, true}) {
            config.layer = layer;
            Rig rig;
            auto r = rig.make(config, devices(false));
            EXPECT_EQ(lines(menuEntries(*r, kind)),
                      (std::vector<Line>{{"Script: transcribed, as a new composition", !layer},
                                         {"Layer: on top of the scene at the playhead", layer}}));
        }
    }
}

TEST(Menus, ItemsCallTheRecordersChoice) {
    Config config;
    config.into = "proj1";
    Rig rig;
    rig.screens = {{7, "Left", {0, 0, 800, 600}, 1}};
    auto r = rig.make(config, devices(true));
    r->refresh();

    // The none item is index 0, so index 2 is cam-b. Running the none item clears the choice to an
    // empty id or to no screen.
    menuEntries(*r, "cam")[2].run();
    EXPECT_EQ(r->cam(), "cam-b");
    menuEntries(*r, "cam")[0].run();
    EXPECT_EQ(r->cam(), "");
    menuEntries(*r, "mic")[2].run();
    EXPECT_EQ(r->mic(), "mic-b");
    menuEntries(*r, "screen")[1].run();
    EXPECT_EQ(r->screen(), std::optional<uint32_t>(7));
    menuEntries(*r, "screen")[0].run();
    EXPECT_FALSE(r->screen());
    menuEntries(*r, "dest")[1].run();
    EXPECT_TRUE(r->layer());
    menuEntries(*r, "dest")[0].run();
    EXPECT_FALSE(r->layer());

    // An item kept past its recorder does nothing.
    auto late = menuEntries(*r, "cam");
    // An item that outlives its recorder must run without crashing and without any effect.
    r.reset();
    late[1].run();
}

TEST(Menus, ClosureItemShowsTheTitleAsItIsAndRunsItsAction) {
    int runs = 0;
    // The tab turns into a space and the ampersand is doubled, so Qt shows it literally. The item
    // is checkable, ticked as given, and trigger runs the action once.
    ClosureItem ticked("Desk & Co\tcam", true, [&] { runs += 1; });
    EXPECT_EQ(ticked.text(), "Desk && Co cam"); // shown as "Desk & Co cam", no mnemonic
    EXPECT_TRUE(ticked.isCheckable());
    EXPECT_TRUE(ticked.isChecked());
    ticked.trigger();
    EXPECT_EQ(runs, 1);

    ClosureItem plain("Front", false, {});
    EXPECT_FALSE(plain.isChecked());
    plain.trigger(); // no action: nothing happens
}

} // namespace
} // namespace vantrel::test
