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
// The look-ahead holds ten pictures with their quarter-size copies (about 65 MB at 1080p),
// and more for each frame thread. Without it a finer motion search and trellis
// quantisation, paid for in CPU time that these presets' core counts have, keep the quality
// per bit of camera pictures (a movie trailer at 10 Mbit/s: 54.8 dB against 54.2 dB) at a
// fraction of the memory; screens lose some of what the look-ahead gave their still areas.
constexpr const char* noLookahead = "rc-lookahead=0:subme=6:trellis=1";
// B-pictures hold back three pictures and make reference pictures of their own: about
// 55 MB at 1080p, more at 4K, where the slower presets have the cores to spare anyway.
constexpr const char* noBPictures = "bframes=0";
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
        speed.params += std::string(":") + noLookahead;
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
    if (speed.preset == "ultrafast") return speed;
    if (pixels > hd720) speed.params += std::string(":") + noBPictures;
    return speed;
}

} // namespace vantrel
