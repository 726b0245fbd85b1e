// Where the panel goes: first frame, keeping it on a screen, size reports, and the
// conversion between Qt's coordinates and the bottom-left-origin coordinates of the rules.

#include "shell/Placement.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel {

// Prints a Box as (x, y, w, h) in failure messages; it is defined in vantrel so gtest finds it
// next to Box.
void PrintTo(const Box& b, std::ostream* os) {
    *os << "(" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ")";
}

namespace {

// One screen of 1440 by 900 points whose visible frame leaves out a 25-point menu bar.
Desktop laptop() {
    // Boxes put the origin at the bottom left, so the visible frame from y 0 to 875 leaves out the
    // top 25 points; main is screen 0.
    return {{{{0, 0, 1440, 900}, {0, 0, 1440, 875}}}, 0};
}

// The laptop as main screen, and a bigger screen to its right, standing 100 points lower.
Desktop laptopAndMonitor() {
    Desktop d = laptop();
    // Its frame spans x 1440 to 3360 and y -100 to 980, and all of it is visible.
    d.screens.push_back({{1440, -100, 1920, 1080}, {1440, -100, 1920, 1080}});
    return d;
}

TEST(Placement, FirstFrame) {
    struct Case {
        const char* name;
        Desktop desktop;
        QSizeF size;
        std::optional<Place> remembered;
        Box expected;
    };
    // main is optional: monitorMain makes the monitor the main screen, and noMain has none.
    Desktop monitorMain = laptopAndMonitor();
    monitorMain.main = 1;
    Desktop noMain = laptopAndMonitor();
    noMain.main.reset();
    // A remembered Place is the panel's bottom-right corner, so Place{1000, 300} gives x 628.
    // Without one, the panel sits 24 points in from the visible frame's bottom right: x 1440 - 24
    // - 372 = 1044. Remembered places are clamped 8 points inside, so y 800 becomes 875 - 454 - 8
    // = 413. A panel that only touches a screen's edge is on no screen.
    const Case cases[] = {
        {"fresh account, camera", laptop(), {372, 454}, std::nullopt, {1044, 24, 372, 454}},
        {"fresh account, no camera", laptop(), {372, 188}, std::nullopt, {1044, 24, 372, 188}},
        {"remembered corner", laptop(), {372, 454}, Place{1000, 300}, {628, 300, 372, 454}},
        {"remembered too high: pulled down",
         laptop(),
         {372, 454},
         Place{1000, 800},
         {628, 875 - 454 - 8, 372, 454}},
        {"placeX without placeY: bottom 0, kept 8 in",
         laptop(),
         {372, 454},
         Place{1000, 0},
         {628, 8, 372, 454}},
        {"remembered on a screen that is gone",
         laptop(),
         {372, 454},
         Place{3000, 300},
         {1044, 24, 372, 454}},
        {"touching a screen's edge is not on it",
         laptop(),
         {372, 454},
         Place{1440 + 372, 300},
         {1044, 24, 372, 454}},
        {"remembered on the second screen",
         laptopAndMonitor(),
         {372, 454},
         Place{3000, 0},
         {2628, 0, 372, 454}},
        {"default place on the main screen",
         monitorMain,
         {372, 454},
         std::nullopt,
         {3360 - 372 - 24, -100 + 24, 372, 454}},
        {"no main screen: the first", noMain, {372, 454}, std::nullopt, {1044, 24, 372, 454}},
        {"no screens at all", Desktop{}, {372, 454}, std::nullopt, {0, 0, 372, 454}},
    };
    // With the monitor as main, the default is x 3360 - 372 - 24 and y -100 + 24; with no screens,
    // the box starts at the origin.
    for (const Case& c : cases)
        EXPECT_EQ(firstFrame(c.size, c.desktop, c.remembered), c.expected) << c.name;
}

TEST(Placement, OnScreen) {
    struct Case {
        const char* name;
        Desktop desktop;
        Box rect;
        Box expected;
    };
    // Boxes are kept 8 points inside the visible frame of the screen they overlap, so x 1300
    // becomes 1440 - 372 - 8 = 1060. A box larger than the room sits at 8, 8, and one on no screen
    // goes into the main screen.
    const Case cases[] = {
        {"inside stays", laptop(), {100, 100, 372, 454}, {100, 100, 372, 454}},
        {"past the right edge", laptop(), {1300, 100, 372, 454}, {1440 - 372 - 8, 100, 372, 454}},
        {"below the bottom", laptop(), {100, -50, 372, 454}, {100, 8, 372, 454}},
        {"past the top", laptop(), {100, 700, 372, 454}, {100, 875 - 454 - 8, 372, 454}},
        {"wider and taller than the room", laptop(), {500, 500, 2000, 1000}, {8, 8, 2000, 1000}},
        {"belongs to the screen it overlaps first",
         laptopAndMonitor(),
         {3200, 900, 372, 454},
         {3360 - 372 - 8, 980 - 454 - 8, 372, 454}},
        {"on no screen: the main one",
         laptopAndMonitor(),
         {9000, 9000, 372, 454},
         {1440 - 372 - 8, 875 - 454 - 8, 372, 454}},
        {"no screens: unchanged", Desktop{}, {-5, -5, 10, 10}, {-5, -5, 10, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onScreen(c.rect, c.desktop), c.expected) << c.name;
}

TEST(Placement, SizeReports) {
    const Desktop d = laptop();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool placed;
        Box current;
        QSizeF size;
        std::optional<Box> expected;
        bool placedAfter;
    };
    // resized gives the new frame, or nothing when the frame stays, and updates placed. Heights up
    // to 10 and NaN are ignored. The first usable report places afresh at 1044, 24, whatever the
    // current frame; after that, a change of 0.4 is dropped and 0.6 is taken.
    const Case cases[] = {
        {"10 points high is still being laid out",
         false,
         {0, 0, 372, 240},
         {372, 10},
         std::nullopt,
         false},
        {"11 points is taken", false, {0, 0, 372, 240}, {372, 11}, Box{1044, 24, 372, 11}, true},
        {"not a number", false, {0, 0, 372, 240}, {nan, 454}, std::nullopt, false},
        {"first report places afresh",
         false,
         {500, 500, 372, 240},
         {372, 454},
         Box{1044, 24, 372, 454},
         true},
        {"0.4 points changes nothing",
         true,
         {1044, 24, 372, 454},
         {372.4, 453.6},
         std::nullopt,
         true},
        {"0.6 points resizes",
         true,
         {1044, 24, 372, 454},
         {372, 454.6},
         Box{1044, 24, 372, 454.6},
         true},
        {"growing keeps the bottom-right corner",
         true,
         {1044, 24, 372, 188},
         {372, 454},
         Box{1044, 24, 372, 454},
         true},
        {"growing past the top margin moves down",
         true,
         {1044, 500, 372, 188},
         {372, 454},
         Box{1044, 875 - 454 - 8, 372, 454},
         true},
        {"folding keeps the right edge",
         true,
         {1044, 24, 372, 454},
         {312, 54},
         Box{1104, 24, 312, 54},
         true},
    };
    // Once placed, the bottom-right corner holds (1044 + 372 = 1104 + 312 = 1416, with y 24),
    // unless the top would pass the margin: 500 + 454 > 867 moves y to 413.
    for (const Case& c : cases) {
        bool placed = c.placed;
        EXPECT_EQ(resized(placed, c.current, c.size, d, std::nullopt), c.expected) << c.name;
        EXPECT_EQ(placed, c.placedAfter) << c.name;
    }
}

// While the cross is armed the panel keeps its top edge, so the cross stays under the
// pointer, even where the bottom then passes the screen's margin; it still keeps its
// right edge inside the screen.
TEST(Placement, KeepingTheTopEdge) {
    // Anchor::top holds y + h, so 300 + 454 = 254 + 500. Near the bottom, y drops to -22 without
    // clamping, yet x is still clamped to 1060.
    const Desktop d = laptop();
    struct Case {
        const char* name;
        Box current;
        QSizeF size;
        Box expected;
    };
    const Case cases[] = {
        {"the warning grows the panel downwards", {1044, 300, 372, 454}, {372, 500},
         Box{1044, 254, 372, 500}},
        {"near the bottom the top still stays", {1044, 24, 372, 454}, {372, 500},
         Box{1044, -22, 372, 500}},
        {"the warning going shrinks it back", {1044, -22, 372, 500}, {372, 454},
         Box{1044, 24, 372, 454}},
        {"the right edge is still kept on screen", {1200, 300, 372, 454}, {372, 500},
         Box{1440 - 372 - 8, 254, 372, 500}},
    };
    for (const Case& c : cases) {
        bool placed = true;
        EXPECT_EQ(resized(placed, c.current, c.size, d, std::nullopt, Anchor::top), c.expected)
            << c.name;
    }
}

TEST(Placement, FlipMirrorsAboutThePrimaryScreensBottom) {
    // Qt: primary at the top left, its menu bar at the top; a second screen above it.
    const Flip flip{900};
    // Flip turns a Qt rect, with its origin at the top left, into a Box with y = 900 - (y + h).
    // The visible frame at 25 starts at 0, and a screen above at -1080 starts at 900.
    EXPECT_EQ(flip.toBox({0, 0, 1440, 900}), (Box{0, 0, 1440, 900}));
    EXPECT_EQ(flip.toBox({0, 25, 1440, 875}), (Box{0, 0, 1440, 875}));
    EXPECT_EQ(flip.toBox({0, -1080, 1920, 1080}), (Box{0, 900, 1920, 1080}));

    // The default place, 24 points in from the visible frame's bottom-right corner, is
    // 24 points above the screen's bottom in Qt too.
    const Desktop d{{{flip.toBox({0, 0, 1440, 900}), flip.toBox({0, 25, 1440, 875})}}, 0};
    // Back in Qt, the default frame's top is 900 - 24 - 454 = 422.
    const QRectF qt = flip.toQt(firstFrame({372, 454}, d, std::nullopt));
    EXPECT_EQ(qt, QRectF(1044, 900 - 24 - 454, 372, 454));

    const QRectF any(13.5, -7, 300, 41);
    // toQt undoes toBox exactly, fractions and negative y included.
    EXPECT_EQ(flip.toQt(flip.toBox(any)), any);
}

TEST(Placement, RememberedPlaceInSettings) {
    QTemporaryDir dir;
    QSettings store(dir.filePath("place.ini"), QSettings::IniFormat);
    EXPECT_FALSE(rememberedPlace(store));

    store.setValue("placeX", 1000.5);
    ASSERT_TRUE(rememberedPlace(store));
    EXPECT_EQ(rememberedPlace(store)->x, 1000.5);
    EXPECT_EQ(rememberedPlace(store)->y, 0); // placeY missing

    // remember stores the box's bottom-right corner: 628 + 372 = 1000, and the bottom 300.
    remember(store, {628, 300, 372, 454});
    EXPECT_EQ(store.value("placeX").toDouble(), 1000);
    EXPECT_EQ(store.value("placeY").toDouble(), 300);

    // Values that are no place at all are not used.
    store.setValue("placeX", "nan");
    // A placeX of nan gives no place, while a placeY of inf is read as 0, like a missing placeY.
    EXPECT_FALSE(rememberedPlace(store));
    store.setValue("placeX", 10);
    store.setValue("placeY", "inf");
    ASSERT_TRUE(rememberedPlace(store));
    EXPECT_EQ(rememberedPlace(store)->y, 0);
}

} // namespace
} // namespace vantrel
