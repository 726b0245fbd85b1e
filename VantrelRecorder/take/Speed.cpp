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
    speed.params = preset == "ultrafast" ? std::string(highOnUltrafast) + ":" + quiet : quiet;
    // Each writer gets about half the machine: two may encode at once. On two cores one
    // thread each fills both cores without frame-thread latency piling up.
    speed.threads = std::clamp(std::max(1, cores) / 2, 1, 4);
    return speed;
}

Speed chooseSpeed(VideoDims dims, int cores) {
    const int64_t pixels = static_cast<int64_t>(dims.width) * dims.height;
    constexpr int64_t hd720 = 1280 * 720;
    constexpr int64_t hd1080 = 1920 * 1088;
    // Anything slower than ultrafast falls behind with a moving 1080p screen beside a camera
    // on two cores; with more cores the extra search pays off in picture quality.
    if ((cores >= 8 && pixels <= hd1080) || (cores >= 6 && pixels <= hd720))
        return speedFor("veryfast", cores);
    if ((cores >= 6 && pixels <= hd1080) || (cores >= 4 && pixels <= hd720) || cores >= 12)
        return speedFor("superfast", cores);
    return speedFor("ultrafast", cores);
}

} // namespace vantrel
