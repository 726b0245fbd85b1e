/*
 * Builds MediaTime values from seconds, rational spans and the monotonic clock, and gives the
 * Track and Kind enums printable names.
 */
#include "Clock.h"

#include <cmath>
#include <time.h>

namespace vantrel {

MediaTime MediaTime::fromSeconds(double s) {
    // A NaN or infinite input yields an invalid time.
    return {static_cast<int64_t>(std::llround(s * 1e9)), std::isfinite(s)};
}

MediaTime MediaTime::ratio(int64_t value, int64_t scale) {
    if (scale <= 0) return invalid();
    // The 128-bit product avoids overflow; rounding is half away from zero, for example
    // ratio(1001, 30000) gives 33366667 ns.
    const __int128 n = static_cast<__int128>(value) * 1000000000;
    const __int128 half = scale / 2;
    const __int128 q = (n >= 0 ? n + half : n - half) / scale;
    return nanos(static_cast<int64_t>(q));
}

MediaTime hostNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MediaTime::nanos(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

const char* name(Track track) {
    switch (track) {
    case Track::camera:
        return "camera";
    case Track::mic:
        return "mic";
    case Track::screen:
        return "screen";
    }
    return "?";
}

const char* name(Kind kind) {
    return kind == Kind::video ? "video" : "audio";
}

} // namespace vantrel
