#include "sharpness.h"

#include "load.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace see {
namespace {

using test::pictureOf;

std::vector<std::uint8_t> checkerboard(int width, int height, std::uint8_t dark,
                                       std::uint8_t light) {
    std::vector<std::uint8_t> grey(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[std::size_t(y) * std::size_t(width) + std::size_t(x)] = (x + y) % 2 ? dark : light;
    return grey;
}

// Deterministic noise, the same on every machine.
std::vector<std::uint8_t> noise(int width, int height) {
    std::vector<std::uint8_t> grey(std::size_t(width) * std::size_t(height));
    std::uint32_t state = 12345;
    for (auto& v : grey) {
        state = state * 1664525u + 1013904223u;
        v = std::uint8_t(state >> 24);
    }
    return grey;
}

TEST(CanvasSize, BringsTheLongerSideTo256AndNeverBelow8) {
    struct Case {
        int w, h, tw, th;
    };
    for (const Case& c : std::vector<Case>{{9, 9, 9, 9},
                                           {40, 30, 40, 30},
                                           {256, 256, 256, 256},
                                           {1000, 600, 256, 153},
                                           {300, 9, 256, 8},
                                           {9, 300, 8, 256},
                                           {257, 10, 256, 9},
                                           {512, 512, 256, 256},
                                           {5000, 20, 256, 8}}) {
        const CanvasSize size = canvasSize(c.w, c.h);
        EXPECT_EQ(size.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.th) << c.w << "x" << c.h;
    }
}

TEST(Grey, UsesRoundedBt601Weights) {
    EXPECT_EQ(Picture::greyOf(0, 0, 0), 0);
    EXPECT_EQ(Picture::greyOf(255, 255, 255), 255);
    EXPECT_EQ(Picture::greyOf(255, 0, 0), 76);
    EXPECT_EQ(Picture::greyOf(0, 255, 0), 150);
    EXPECT_EQ(Picture::greyOf(0, 0, 255), 29);
}

TEST(GreyCanvas, AveragesTheAreaEachTargetPixelCovers) {
    // 2 x 2 blocks of one level each come down to exactly that level.
    const Picture picture = pictureOf(4, 2, {0, 100, 200, 51, 0, 100, 200, 51});
    const auto half = greyCanvas(picture, 0, 0, 4, 2, {2, 1});
    EXPECT_EQ(half, (std::vector<std::uint8_t>{50, 126})); // 125.5 rounds up
    // Three columns onto two: each target takes one and a half source columns.
    const auto uneven = greyCanvas(picture, 0, 0, 3, 1, {2, 1});
    EXPECT_EQ(uneven, (std::vector<std::uint8_t>{33, 167})); // (0+50)/1.5, (50+200)/1.5
    // The same size copies the crop.
    EXPECT_EQ(greyCanvas(picture, 1, 0, 3, 2, {3, 2}),
              (std::vector<std::uint8_t>{100, 200, 51, 100, 200, 51}));
}

TEST(LaplacianVariance, IsThePopulationVarianceOverTheInterior) {
    // 9 x 9 checkerboard, light where x + y is even: the 49 interior pixels give 25 values
    // of -1020 and 24 of +1020.
    const auto board = checkerboard(9, 9, 0, 255);
    const double mean = -1020.0 / 49;
    const double expected = std::round((1020.0 * 1020.0 - mean * mean) * 10) / 10;
    EXPECT_DOUBLE_EQ(laplacianVariance(board.data(), 9, 9), expected);
    EXPECT_DOUBLE_EQ(laplacianVariance(board.data(), 9, 9), 1039966.7);
    const std::vector<std::uint8_t> level(64, 77);
    EXPECT_DOUBLE_EQ(laplacianVariance(level.data(), 8, 8), 0.0);
}

TEST(Sharpness, MeasuresFromNineByNine) {
    const Picture board = pictureOf(9, 9, checkerboard(9, 9, 0, 255));
    EXPECT_DOUBLE_EQ(sharpness(board, {0, 0, 9, 9}), 1039966.7);
    EXPECT_DOUBLE_EQ(sharpness(board, {0, 0, 9, 8}), 0.0); // 8 pixels high
    EXPECT_DOUBLE_EQ(sharpness(board, {0, 0, 8, 9}), 0.0); // 8 pixels wide
    EXPECT_DOUBLE_EQ(sharpness(board, {1, 0, 8, 9}), 0.0);
}

TEST(Sharpness, MakesTheRectangleIntegralThenCutsItToThePicture) {
    const Picture board = pictureOf(9, 9, checkerboard(9, 9, 0, 255));
    EXPECT_DOUBLE_EQ(sharpness(board, {0.5, 0.5, 8.0, 8.0}), 1039966.7); // 0..9 once integral
    EXPECT_DOUBLE_EQ(sharpness(board, {0.5, 0.5, 7.4, 8.0}), 0.0);       // 0..8 wide
    EXPECT_DOUBLE_EQ(sharpness(board, {-10, -10, 19, 19}), 1039966.7);   // part outside
    EXPECT_DOUBLE_EQ(sharpness(board, {9, 9, 9, 9}), 0.0);               // touches a corner
    EXPECT_DOUBLE_EQ(sharpness(board, {100, 100, 20, 20}), 0.0);         // wholly outside
    EXPECT_DOUBLE_EQ(sharpness(board, {9, 9, -9, -9}), 1039966.7);       // negative size
    EXPECT_DOUBLE_EQ(sharpness(board, {0, 0, 0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(sharpness(board, {std::nan(""), 0, 9, 9}), 0.0);
}

TEST(Sharpness, IsZeroForAFlatRegion) {
    const Picture grey = pictureOf(300, 200, std::vector<std::uint8_t>(60000, 128));
    EXPECT_DOUBLE_EQ(sharpness(grey, {0, 0, 300, 200}), 0.0);
    EXPECT_DOUBLE_EQ(sharpness(grey, {10.3, 20.7, 50, 50}), 0.0);
}

TEST(Sharpness, DownscalesLargeCropsByAreaAveraging) {
    // 2 x 2 blocks of a 0/200 checkerboard: 512 x 512 comes down to exactly the 256 x 256
    // checkerboard, whose interior Laplacian is +-800 with mean 0.
    std::vector<std::uint8_t> blocks(512 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            blocks[std::size_t(y) * 512 + std::size_t(x)] = ((x / 2 + y / 2) % 2) ? 0 : 200;
    EXPECT_DOUBLE_EQ(sharpness(pictureOf(512, 512, blocks), {0, 0, 512, 512}), 640000.0);
}

TEST(Sharpness, GoldenFigures) {
    // Pinned figures of this build's grey conversion and area resampling: a change here
    // changes every "sharp" the tool reports.
    EXPECT_DOUBLE_EQ(sharpness(pictureOf(9, 9, noise(9, 9)), {0, 0, 9, 9}), 106422.6);
    EXPECT_DOUBLE_EQ(sharpness(pictureOf(300, 9, noise(300, 9)), {0, 0, 300, 9}), 24849.0);
    EXPECT_DOUBLE_EQ(sharpness(pictureOf(1000, 600, noise(1000, 600)), {0, 0, 1000, 600}), 5565.9);
    const auto astronaut = load(test::fixture("astronaut.png"));
    ASSERT_TRUE(astronaut);
    EXPECT_DOUBLE_EQ(sharpness(*astronaut, {176, 77, 90, 90}), 840.9);
    EXPECT_DOUBLE_EQ(sharpness(*astronaut, {0, 0, 512, 512}), 1662.3);
    EXPECT_DOUBLE_EQ(sharpness(*astronaut, {100.4, 50.6, 300.2, 9.3}), 363.9);
}

} // namespace
} // namespace see
