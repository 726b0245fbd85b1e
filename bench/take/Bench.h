#pragma once

#include "media/Sample.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>
#include <vector>

namespace vantrel::bench {

// `count` different pictures of w × h: a red background, a white bar moving 8 pixels a
// picture and a 256-pixel square of changing noise (a video playing in a window), so the
// encoder has real work on every picture.
std::vector<SampleRef> pictures(int w, int h, AVPixelFormat format, int count);

// 16-bit mono 440 Hz tone, 1024 frames starting at sound frame `from`.
SampleRef tone(int64_t from, MediaTime pts);

// CPU seconds used so far by this process, and by its waited-for children.
double cpuSelf();
double cpuChildren();
double wallNow();

// Runs a program to its end; false when it could not be run or failed.
bool runProgram(const std::vector<std::string>& args);

} // namespace vantrel::bench
