#pragma once

#include "media/Sample.h"
#include "media/SerialQueue.h"
#include "take/Take.h"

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

// Timers on `samples` feeding `router` as the live sources do: `cycle` in turn, 30 a
// second, restamped now; the tone in 1024-frame buffers stamped by their count from now.
SerialQueue::TimerId feedPictures(SerialQueue& samples, Router& router,
                                  const std::vector<SampleRef>& cycle, Track track);
SerialQueue::TimerId feedTone(SerialQueue& samples, Router& router);

// A take as the recorder makes one: prepared (the countdown's last second), started, run for
// `seconds`, halted; the CPU and wall seconds between start and halt.
struct Recorded {
    Take::Halted halted;
    double cpu = 0, wall = 0;
};
Recorded recordFor(SerialQueue& samples, Take& take, int seconds);

// CPU seconds used so far by this process, and by its waited-for children.
double cpuSelf();
double cpuChildren();
double wallNow();

// Runs a program to its end; false when it could not be run or failed.
bool runProgram(const std::vector<std::string>& args);

} // namespace vantrel::bench
