#include "media/ScreenSize.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(DisplayId, IsFnv1a32OfTheOutputName) {
    EXPECT_EQ(displayId(""), 0x811c9dc5u);
    EXPECT_EQ(displayId("a"), 0xe40c292cu);
    EXPECT_EQ(displayId("foobar"), 0xbf9cf968u);
    EXPECT_NE(displayId("DP-1"), displayId("DP-2"));
}
