/*
 * Checks the box helpers: r3's rounding to three decimals, and the round trip from a top-left
 * pixel rectangle to a fractional box measured up from the bottom, then to top-left fractions and
 * back to pixels, with values outside the picture kept as they are.
 */
#include "box.h"

#include <gtest/gtest.h>

namespace see {
namespace {

TEST(R3, RoundsToThreeDecimalsWithHalvesAwayFromZero) {
    // 0.0625 is exact in binary, so it is a true half and shows rounding away from zero for both
    // signs.
    const std::vector<std::pair<double, double>> cases = {
        {0.1234, 0.123}, {0.1236, 0.124}, {-0.1234, -0.123}, {-0.1236, -0.124}, {2, 2},
        {0, 0},          {0.0625, 0.063}, {-0.0625, -0.063}, {-7, -7}};
    for (const auto& [in, out] : cases)
        EXPECT_DOUBLE_EQ(r3(in), out) << in;
}

TEST(Boxes, ConvertFromBottomLeftToTopLeft) {
    // A 40 x 20 box at (10, 30) in a 200 x 100 picture.
    const Box box = boxOf({10, 30, 40, 20}, 200, 100);
    EXPECT_DOUBLE_EQ(box.minX, 0.05);
    EXPECT_DOUBLE_EQ(box.minY, 0.5); // bottom edge at 50 of 100, measured up
    const TopLeftBox placed = topLeft(box);
    EXPECT_DOUBLE_EQ(placed.x, 0.05);
    // The top edge comes from the bottom-up box: 1 - (0.5 + 0.2) = 0.3, which is 30 / 100.
    EXPECT_DOUBLE_EQ(placed.y, 0.3);
    EXPECT_DOUBLE_EQ(placed.w, 0.2);
    EXPECT_DOUBLE_EQ(placed.h, 0.2);
    const PixelRect back = pixelsOf(box, 200, 100);
    EXPECT_DOUBLE_EQ(back.x, 10);
    EXPECT_DOUBLE_EQ(back.y, 30);
    EXPECT_DOUBLE_EQ(back.width, 40);
    EXPECT_DOUBLE_EQ(back.height, 20);
}

TEST(Boxes, AreNotClamped) {
    const TopLeftBox placed = topLeft(boxOf({-15, 90, 120, 30}, 100, 100));
    EXPECT_DOUBLE_EQ(placed.x, -0.15);
    EXPECT_DOUBLE_EQ(placed.y, 0.9);
    // 120 / 100 gives a width of 1.2, so the right edge lands at 1.05, past the picture.
    EXPECT_GT(placed.x + placed.w, 1.0 - 0.2);
    EXPECT_GT(placed.y + placed.h, 1.0);
}

} // namespace
} // namespace see
