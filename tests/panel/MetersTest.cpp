// The wave and the level meter, painted into pictures at two pixels per point.

#include "Rig.h"

#include "panel/Colors.h"
#include "panel/LevelBar.h"
#include "panel/WaveView.h"

#include <QPainter>

#include <cmath>
#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

using Phase = Recorder::Phase;

// Paints the wave at device pixel ratio 2, so every checked pixel is twice its point coordinate.
QImage wave(double w, double h, const std::vector<float>& history, Phase phase) {
    QImage image(int(w * 2), int(h * 2), QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setDevicePixelRatio(2);
    QPainter p(&image);
    WaveView::paint(p, QSizeF(w, h), history, phase);
    return image;
}

// A colour laid over black at an opacity.
QColor overBlack(const QColor& c, double alpha) {
    // Each channel scaled by the opacity and rounded: white at 0.16 gives 255 × 0.16 = 40.8, so
    // 41.
    return QColor(int(std::lround(c.red() * alpha)), int(std::lround(c.green() * alpha)),
                  int(std::lround(c.blue() * alpha)));
}

TEST(Wave, EmptyHistoryDrawsOnlyTheCentreLine) {
    // On 34 points (68 pixels) the centre line fills pixel rows 33 and 34, one point about the
    // middle; the rows beside it stay black.
    const QImage image = wave(100, 34, {}, Phase::recording);
    const QColor line = overBlack(Qt::white, 0.16);
    for (int x = 0; x < image.width(); x += 7) {
        EXPECT_TRUE(near(at(image, x, 33), line)) << x;
        EXPECT_TRUE(near(at(image, x, 34), line)) << x;
        EXPECT_TRUE(near(at(image, x, 32), Qt::black)) << x;
        EXPECT_TRUE(near(at(image, x, 35), Qt::black)) << x;
    }
}

TEST(Wave, BarsStandFourPointsApartFromTheRightEdgeAndGrowWithTheValue) {
    // Newest last: 0, 0.5 and 1 in a 100 × 34 wave (200 × 68 pixels).
    const QImage image = wave(100, 34, {0.f, 0.5f, 1.f}, Phase::recording);
    const QColor red = Color(0xFF5252);
    // Value 1: x 96 to 98.5, from 1 below the top to 1 above the bottom.
    EXPECT_TRUE(near(at(image, 193, 2), red));
    EXPECT_TRUE(near(at(image, 193, 65), red));
    EXPECT_TRUE(near(at(image, 193, 1), Qt::black));
    EXPECT_TRUE(near(at(image, 193, 66), Qt::black));
    EXPECT_TRUE(near(at(image, 198, 20), Qt::black));
    EXPECT_TRUE(near(at(image, 191, 20), Qt::black));
    // Value 0.5: half height 16 × 0.5^0.6 = 10.56 points.
    EXPECT_TRUE(near(at(image, 185, 14), red));
    EXPECT_TRUE(near(at(image, 185, 11), Qt::black));
    // Value 0: the smallest bar, 2 points high.
    EXPECT_TRUE(near(at(image, 177, 32), red));
    EXPECT_TRUE(near(at(image, 177, 35), red));
    EXPECT_TRUE(near(at(image, 177, 31), Qt::black));
    EXPECT_TRUE(near(at(image, 177, 36), Qt::black));
    // Nothing left of the oldest bar but the centre line.
    EXPECT_TRUE(near(at(image, 170, 32), Qt::black));
}

TEST(Wave, ColourFollowsThePhase) {
    struct Row {
        Phase phase;
        QColor colour;
    };
    const Row rows[] = {
        {Phase::recording, Color(0xFF5252)},
        {Phase::paused, overBlack(Qt::white, 0.4)},
        {Phase::setup, overBlack(Qt::white, 0.85)},
        {Phase::starting, overBlack(Qt::white, 0.85)},
        {Phase::countdown, overBlack(Qt::white, 0.85)},
        {Phase::saving, overBlack(Qt::white, 0.85)},
        {Phase::failed, overBlack(Qt::white, 0.85)},
    };
    for (const Row& row : rows) {
        // On a 40-point wave the only bar spans 36 to 38.5 points; pixel 73, 10 is 36.5, 5 points,
        // inside a full bar.
        const QImage image = wave(40, 34, {1.f}, row.phase);
        EXPECT_TRUE(near(at(image, 73, 10), row.colour)) << static_cast<int>(row.phase);
    }
}

TEST(Wave, OnlyTheNewestEntriesThatFitAreDrawn) {
    // 40 points hold 10 bars: of 30 loud and then 10 silent entries only the silent show.
    std::vector<float> history(30, 1.f);
    history.resize(40, 0.f);
    // Every silent bar lights rows 32 to 35 but never row 20, so a lit row 20 means a loud entry
    // was drawn.
    const QImage image = wave(40, 34, history, Phase::setup);
    int runs = 0;
    bool lit = false;
    for (int x = 0; x < image.width(); ++x) {
        EXPECT_TRUE(near(at(image, x, 20), Qt::black)) << x;
        // Setup colour is 85 % white, well over 100 in red, while black is 0.
        const bool now = at(image, x, 32).red() > 100;
        if (now && !lit) ++runs;
        lit = now;
    }
    EXPECT_EQ(runs, 10);
}

TEST(Wave, OutOfRangeValuesStayInBounds) {
    // 5 is drawn like 1: from pixel 2 down, in the single bar at 16 to 18.5 points (pixel 33).
    const QImage big = wave(20, 34, {5.f}, Phase::setup);
    EXPECT_TRUE(near(at(big, 33, 1), Qt::black));
    EXPECT_FALSE(near(at(big, 33, 2), Qt::black));
    // NaN and −1 are both drawn as the smallest bar, lit from pixel 32, in bars at 12 and 16
    // points (pixels 25 and 33).
    const QImage odd = wave(20, 34, {std::nanf(""), -1.f}, Phase::setup);
    for (int x : {25, 33}) {
        EXPECT_TRUE(near(at(odd, x, 31), Qt::black));
        EXPECT_FALSE(near(at(odd, x, 32), Qt::black));
    }
    // Zero width or zero height: painting only has to finish.
    wave(0, 34, {1.f}, Phase::setup);
    wave(3, 0, {1.f}, Phase::setup);
}

QImage meter(float value) {
    // 300 × 10 pixels at ratio 2 is the meter's own 150 × 5 points.
    QImage image(300, 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setDevicePixelRatio(2);
    QPainter p(&image);
    LevelBar::paint(p, value);
    return image;
}

TEST(Meter, ThresholdsWidthsAndColours) {
    const QColor green = Color(0x3DDC84), yellow = Color(0xFFD60A), red = Color(0xFF453A);
    const QColor track = overBlack(Qt::white, 0.2);
    struct Row {
        float value;
        double width; // points; 0 for no fill
        QColor colour;
    };
    // Fill width is the value times 150 points with at least 5: 0.02 gives 3, so 5; 0.78 gives 117
    // and stays green, 0.9 gives 135 in yellow.
    const Row rows[] = {
        {0.f, 0, {}},        {0.01f, 0, {}}, // a little below 0.01 in single precision
        {0.011f, 5, green},  {0.02f, 5, green},   {0.5f, 75, green}, {0.78f, 117, green},
        {0.9f, 135, yellow}, {0.97f, 145.5, red}, // a little above 0.97 in single precision
        {0.99f, 148.5, red}, {1.f, 150, red},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const QImage image = meter(row.value);
        if (row.width == 0) {
            EXPECT_TRUE(near(at(image, 5, 5), track));
            EXPECT_TRUE(near(at(image, 150, 5), track));
            continue;
        }
        // Each fill is checked in its middle, just inside its end and 3 pixels past it, where the
        // track must show.
        const int px = int(row.width * 2);
        EXPECT_TRUE(near(at(image, px / 2, 5), row.colour));
        EXPECT_TRUE(near(at(image, std::max(px - 4, 2), 5), row.colour));
        if (px + 3 < 300) {
            EXPECT_TRUE(near(at(image, px + 3, 5), track));
        }
    }
}

TEST(Meter, HasItsSizeAndTooltip) {
    Rig rig;
    LevelBar bar(rig.r());
    EXPECT_EQ(bar.size(), QSize(150, 5));
    EXPECT_EQ(bar.toolTip(), "Microphone level");
}

} // namespace
} // namespace vantrel::test
