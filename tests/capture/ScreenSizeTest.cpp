#include "media/FramePool.h"
#include "media/ScreenSize.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace vantrel;

TEST(StreamSize, Table) {
    struct Case {
        double w, h, scale;
        VideoDims want;
    } cases[] = {
        {1512, 982, 2, {3024, 1964}},  // under the limit
        {3008, 1692, 2, {3840, 2160}}, // 6016 × 3384 scaled down to a longer side of 3840
        {2560, 1440, 1, {2560, 1440}}, // kept
        {2731, 1536, 1, {2730, 1536}}, // odd width rounded down to even
        {1080, 1920, 1, {1080, 1920}}, // portrait keeps its sides
        {2160, 4096, 1, {2024, 3840}}, // portrait: the height is the longer side
        {3840, 2160, 1, {3840, 2160}}, // exactly at the limit
        {0, 1080, 1, {0, 0}},          // nothing to record
        {NAN, 1080, 1, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " @" << c.scale);
        EXPECT_EQ(streamSize(c.w, c.h, c.scale), c.want);
    }
}

// The writer's 4:2:0 picture straight from BGRA rows: the colours of each quarter through
// BT.601 at limited range, the stride honoured, an odd column or row left out, and no
// picture for sizes it cannot make by cropping.
TEST(ToI420, ColoursSizesAndCrops) {
    struct Rgb {
        int r, g, b;
    };
    const Rgb quarters[4] = {{208, 32, 64}, {30, 60, 120}, {250, 250, 250}, {0, 0, 0}};
    const auto luma = [](Rgb c) { return 16 + (65.738 * c.r + 129.057 * c.g + 25.064 * c.b) / 256; };
    const auto cb = [](Rgb c) { return 128 + (-37.945 * c.r - 74.494 * c.g + 112.439 * c.b) / 256; };
    const auto cr = [](Rgb c) { return 128 + (112.439 * c.r - 94.154 * c.g - 18.285 * c.b) / 256; };
    struct Case {
        const char* what;
        VideoDims src, out;
        int stride; // bytes a row, at least 4 × width
        bool made;
    } cases[] = {
        {"even", {64, 32}, {64, 32}, 64 * 4, true},
        {"padded rows", {64, 32}, {64, 32}, 64 * 4 + 40, true},
        {"odd column and row left out", {65, 33}, {64, 32}, 65 * 4, true},
        {"two smaller is a scale, not a crop", {66, 32}, {64, 32}, 66 * 4, false},
        {"larger", {64, 32}, {66, 32}, 64 * 4, false},
        {"nothing", {0, 0}, {0, 0}, 0, false},
    };
    std::unique_ptr<FramePool> pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Quarters by the output's size, so a crop keeps them whole; the odd pixels grey.
        std::vector<uint8_t> pixels(static_cast<size_t>(c.stride) * std::max(c.src.height, 1), 99);
        for (int y = 0; y < c.src.height; ++y)
            for (int x = 0; x < c.src.width; ++x) {
                if (x >= c.out.width || y >= c.out.height) continue;
                const Rgb q = quarters[(y * 2 / c.out.height) * 2 + x * 2 / c.out.width];
                uint8_t* p = pixels.data() + y * c.stride + x * 4;
                p[0] = static_cast<uint8_t>(q.b);
                p[1] = static_cast<uint8_t>(q.g);
                p[2] = static_cast<uint8_t>(q.r);
                p[3] = 0; // BGRx: nothing in the fourth byte
            }
        FramePtr f = toI420(pixels.data(), c.stride, c.src, c.out, pool);
        ASSERT_EQ(f != nullptr, c.made);
        if (!f) continue;
        EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(f->width, c.out.width);
        EXPECT_EQ(f->height, c.out.height);
        for (int qy = 0; qy < 2; ++qy)
            for (int qx = 0; qx < 2; ++qx) {
                const Rgb q = quarters[qy * 2 + qx];
                // The middle of the quarter and its far corner (next to the odd pixels).
                for (const auto& [x, y] : {std::pair{c.out.width / 4 + qx * c.out.width / 2,
                                                    c.out.height / 4 + qy * c.out.height / 2},
                                          std::pair{(qx + 1) * c.out.width / 2 - 1,
                                                    (qy + 1) * c.out.height / 2 - 1}}) {
                    SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
                    EXPECT_NEAR(f->data[0][y * f->linesize[0] + x], luma(q), 2);
                    EXPECT_NEAR(f->data[1][y / 2 * f->linesize[1] + x / 2], cb(q), 2);
                    EXPECT_NEAR(f->data[2][y / 2 * f->linesize[2] + x / 2], cr(q), 2);
                }
            }
    }
}

TEST(DisplayId, IsFnv1a32OfTheOutputName) {
    EXPECT_EQ(displayId(""), 0x811c9dc5u);
    EXPECT_EQ(displayId("a"), 0xe40c292cu);
    EXPECT_EQ(displayId("foobar"), 0xbf9cf968u);
    EXPECT_NE(displayId("DP-1"), displayId("DP-2"));
}
