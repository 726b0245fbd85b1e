/*
 * Tests the choice of a camera mode and of a frame rate. bestMode takes 1920×1080 when it is
 * offered, the compressed variant only when raw cannot keep 30 a second, and 29.97 counts as 30.
 * Without 1080p it takes the largest mode that reaches 30, else simply the largest. Entries with
 * zero size or rate are ignored, and an empty list gives nothing.
 */
#include "media/CameraModes.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {
// Uncompressed test mode, with the flag false; jpeg() below sets it true.
CameraMode raw(int w, int h, double fps) {
    return {"yuyv422", false, w, h, fps};
}
CameraMode jpeg(int w, int h, double fps) {
    return {"mjpeg", true, w, h, fps};
}
} // namespace

TEST(BestMode, Table) {
    struct Case {
        const char* what;
        std::vector<CameraMode> modes;
        std::optional<CameraMode> want;
    } cases[] = {
        {"1080p compressed where raw is slow",
         {raw(1920, 1080, 5), jpeg(1920, 1080, 30), raw(1280, 720, 30)},
         jpeg(1920, 1080, 30)},
        {"1080p raw when it keeps the rate",
         {jpeg(1920, 1080, 30), raw(1920, 1080, 30)},
         raw(1920, 1080, 30)},
        {"1080p even when slow: it is what the camera offers",
         {raw(1920, 1080, 5), raw(1280, 720, 30)},
         raw(1920, 1080, 5)},
        {"no 1080p: the largest that reaches 30",
         {raw(1280, 720, 10), jpeg(1280, 720, 30), raw(640, 480, 30), jpeg(2592, 1944, 15)},
         jpeg(1280, 720, 30)},
        {"none reaches 30: the largest",
         {raw(1280, 720, 15), raw(2592, 1944, 15)},
         raw(2592, 1944, 15)},
        {"29.97 counts as 30", {raw(1280, 720, 29.97), jpeg(640, 480, 30)}, raw(1280, 720, 29.97)},
        {"broken entries are ignored",
         {raw(0, 0, 30), raw(640, 480, 0), raw(320, 240, 30)},
         raw(320, 240, 30)},
        {"nothing offered", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bestMode(c.modes), c.want);
    }
}

// chooseRate takes the fastest rate at or below 30, else the slowest above 30, and 0 when none is
// offered. For example, {60, 30, 15} gives 30 and {120, 60} gives 60.
TEST(ChooseRate, FastestUpToThirtyElseSlowestAbove) {
    EXPECT_EQ(chooseRate({60, 30, 15}), 30);
    EXPECT_EQ(chooseRate({15, 29.97, 5}), 29.97);
    EXPECT_EQ(chooseRate({120, 60}), 60);
    EXPECT_EQ(chooseRate({}), 0);
}
