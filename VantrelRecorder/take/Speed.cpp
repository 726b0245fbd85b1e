#include "Speed.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace vantrel {

namespace {

// "ultrafast" alone writes Constrained Baseline; these two tools make it High profile at a
// small cost and keep it fast enough for camera plus screen on two cores.
constexpr const char* highOnUltrafast = "8x8dct=1:cabac=1";
// x264 talks at info level through the FFmpeg log; keep only its errors.
constexpr const char* quiet = "log=0";
// The presets from veryfast on look ahead ten pictures, with their quarter-size copies
// (about 65 MB at 1080p). Four are enough for the macroblock tree, which keeps what stays
// still sharp; a finer motion search and trellis quantisation, paid for in CPU time that
// these presets' core counts have, make up for the rest.
constexpr const char* shortLookahead = "rc-lookahead=4:subme=6:trellis=1";
// Without B-pictures a 720p picture holds about 20 MB less, and camera pictures lose nothing
// by it (a movie trailer at 10 Mbit/s: 54.7 dB at 9.99 Mbit/s with neither B-pictures nor
// the macroblock tree's long look-ahead, against 54.2 dB at 9.95 with both). Screens keep
// them: their still areas cost next to nothing in B-pictures (a desktop recording at
// 1080p: 3.65 Mbit/s with them, 4.7 without).
constexpr const char* noBPictures = "bframes=0";
// Without B-pictures the macroblock tree needs little look-ahead: two pictures hold about
// 7 MB less than four at 720p, and a movie trailer at 10 Mbit/s keeps its quality (54.68 dB
// at 10.01 Mbit/s against 54.74 at 9.99 with four).
constexpr const char* twoPictureLookahead = "rc-lookahead=2";
// Weighted prediction keeps a weighted copy of the reference picture (about 7 MB at 1080p)
// for fades, which screens do not have: a desktop recording at 1080p gives 67.70 dB at
// 3.50 Mbit/s without it, 67.69 dB at 3.50 with it.
constexpr const char* noWeightedPrediction = "weightp=0";
// Threads split each picture into slices instead of encoding several pictures at once:
// the memory does not grow with the threads and no picture waits in the encoder.
constexpr const char* slices = "sliced-threads=1";

} // namespace

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

Speed speedFor(const std::string& preset, int cores) {
    Speed speed;
    speed.preset = preset;
    // Each writer gets about half the machine: two may encode at once.
    speed.threads = std::clamp(std::max(1, cores) / 2, 1, 4);
    speed.params = quiet;
    if (preset == "ultrafast") speed.params += std::string(":") + highOnUltrafast;
    if (preset != "ultrafast" && preset != "superfast") // the others look ahead by default
        speed.params += std::string(":") + shortLookahead;
    if (speed.threads > 1) speed.params += std::string(":") + slices;
    return speed;
}

Speed chooseSpeed(VideoDims dims, int cores) {
    const int64_t pixels = static_cast<int64_t>(dims.width) * dims.height;
    constexpr int64_t hd720 = 1280 * 720;
    constexpr int64_t hd1080 = 1920 * 1088;
    // Anything slower than ultrafast falls behind with a moving 1080p screen beside a camera
    // on two cores; with more cores the extra search pays off in picture quality.
    Speed speed;
    if ((cores >= 8 && pixels <= hd1080) || (cores >= 6 && pixels <= hd720))
        speed = speedFor("veryfast", cores);
    else if ((cores >= 6 && pixels <= hd1080) || (cores >= 4 && pixels <= hd720) || cores >= 12)
        speed = speedFor("superfast", cores);
    else
        speed = speedFor("ultrafast", cores); // has none
    // A picture larger than 1080p is most of the work beside a camera: its slices get every
    // core, which costs no memory and keeps each picture's encoding time within its 1/30 s.
    if (pixels > hd1080) {
        speed.threads = std::clamp(cores, 1, 8);
        if (speed.threads > 1 && speed.params.find(slices) == std::string::npos)
            speed.params += std::string(":") + slices;
    }
    // Two slices a writer at veryfast keep a 1080p picture within its 1/30 s; each more holds
    // memory.
    if (speed.preset == "veryfast") speed.threads = std::min(speed.threads, 2);
    if (speed.preset == "veryfast" && pixels > hd720)
        speed.params += std::string(":") + noWeightedPrediction;
    if (speed.preset == "veryfast" && pixels <= hd720) // a later setting replaces an earlier one
        speed.params += std::string(":") + noBPictures + ":" + twoPictureLookahead;
    return speed;
}

} // namespace vantrel
