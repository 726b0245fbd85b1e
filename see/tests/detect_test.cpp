#include "detect.h"

#include <gtest/gtest.h>

#include <vector>

namespace see {
namespace {

TEST(Detect, TilesCoverThePictureAtTheirScale) {
    struct Case {
        int w, h;
        bool drawn;
        double scale;
        std::size_t tiles;
    } cases[] = {
        {109, 32, false, 320.0 / 109, 1},  // a cropped word, enlarged
        {60, 20, true, 3.0, 1},            // enlarged at most three times
        {764, 863, true, 1.0, 1},          // a screenshot, seen whole
        {1024, 1024, true, 1.0, 1},
        {1280, 960, false, 0.5, 1},        // a photograph, seen at 640 wide
        {1600, 1200, true, 1.0, 6},        // 3 x 2 tiles of 640
        {4000, 300, true, 1.0, 7},
    };
    for (const Case& c : cases) {
        const DetectPlan plan = detectPlan(c.w, c.h, c.drawn);
        EXPECT_NEAR(plan.scale, c.scale, 1e-9) << c.w << "x" << c.h;
        EXPECT_EQ(plan.tiles.size(), c.tiles) << c.w << "x" << c.h;
        const int side = plan.tiles.size() == 1 ? kDetectWhole : kDetectTile;
        std::vector<char> seen(std::size_t(plan.width) * std::size_t(plan.height), 0);
        for (const DetectTile& t : plan.tiles) {
            EXPECT_LE(t.width, side);
            EXPECT_LE(t.height, side);
            ASSERT_GE(t.left, 0);
            ASSERT_GE(t.top, 0);
            ASSERT_LE(t.left + t.width, plan.width);
            ASSERT_LE(t.top + t.height, plan.height);
            for (int y = t.top; y < t.top + t.height; ++y)
                for (int x = t.left; x < t.left + t.width; ++x)
                    seen[std::size_t(y) * std::size_t(plan.width) + std::size_t(x)] = 1;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << c.w << "x" << c.h;
    }
    EXPECT_TRUE(detectPlan(0, 10, true).tiles.empty());
}

// A likelihood map with a line's core, a faint blob and a thin streak.
TEST(Detect, RegionsAreSureCoresGrownBack) {
    const int w = 200, h = 60;
    std::vector<float> map(std::size_t(w * h), 0.0f);
    const auto paint = [&](int x0, int y0, int x1, int y1, float v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                map[std::size_t(y * w + x)] = v;
    };
    paint(20, 20, 120, 28, 0.9f);  // a line's core, 100 x 8
    paint(140, 20, 180, 28, 0.4f); // above the core's threshold, not sure enough
    paint(20, 45, 120, 47, 0.95f); // two rows high: a rule, not text
    const DetectTile tile{300, 100, w, h};
    const auto regions = regionsOf(map.data(), w, h, tile);
    ASSERT_EQ(regions.size(), 1u);
    // Grown by area * 1.5 / perimeter = 800 * 1.5 / 216, about 6 pixels a side.
    EXPECT_EQ(regions[0].left, 300 + 14);
    EXPECT_EQ(regions[0].right, 300 + 126);
    EXPECT_EQ(regions[0].top, 100 + 14);
    EXPECT_EQ(regions[0].bottom, 100 + 34);
    EXPECT_NEAR(regions[0].score, 0.9, 1e-6);
}

TEST(Detect, PiecesOfALineFromNeighbouringTilesAreJoined) {
    std::vector<std::vector<TextRegion>> tiles = {
        {{100, 50, 640, 70, 0.8}, {100, 200, 300, 220, 0.9}},
        {{576, 51, 900, 71, 0.7}, {700, 400, 800, 420, 0.9}},
    };
    const auto joined = joinedRegions(tiles, 0.5, 5000, 5000);
    ASSERT_EQ(joined.size(), 3u);
    // Back in picture pixels, at half the scale.
    EXPECT_EQ(joined[0].left, 200);
    EXPECT_EQ(joined[0].top, 100);
    EXPECT_EQ(joined[0].right, 1800);
    EXPECT_EQ(joined[0].bottom, 142);
    EXPECT_EQ(joined[1].top, 400);
    EXPECT_EQ(joined[2].left, 1400);
    // Clipped to the picture.
    const auto clipped = joinedRegions({{{0, 0, 100, 10, 0.9}}}, 1.0, 50, 5);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped[0].right, 50);
    EXPECT_EQ(clipped[0].bottom, 5);
}

} // namespace
} // namespace see
