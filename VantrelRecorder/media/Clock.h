#pragma once

#include <cstdint>
#include <functional>

namespace vantrel {

// A time on the host clock (CLOCK_MONOTONIC) or a span of it, in nanoseconds. An invalid
// time stands for "no time" where a sample or a writer has none yet.
struct MediaTime {
    int64_t ns = 0;
    bool valid = true;

    static constexpr MediaTime invalid() { return {0, false}; }
    static constexpr MediaTime zero() { return {0, true}; }
    static constexpr MediaTime nanos(int64_t n) { return {n, true}; }
    static MediaTime fromSeconds(double s);
    // value / scale seconds, rounded to the nearest nanosecond (exact for audio frame counts).
    static MediaTime ratio(int64_t value, int64_t scale);

    double seconds() const { return static_cast<double>(ns) / 1e9; }

    friend constexpr MediaTime operator+(MediaTime a, MediaTime b) {
        return {a.ns + b.ns, a.valid && b.valid};
    }
    friend constexpr MediaTime operator-(MediaTime a, MediaTime b) {
        return {a.ns - b.ns, a.valid && b.valid};
    }
    // Ordering looks at the nanoseconds only; check `valid` where it matters.
    friend constexpr bool operator<(MediaTime a, MediaTime b) { return a.ns < b.ns; }
    friend constexpr bool operator>(MediaTime a, MediaTime b) { return a.ns > b.ns; }
    friend constexpr bool operator<=(MediaTime a, MediaTime b) { return a.ns <= b.ns; }
    friend constexpr bool operator>=(MediaTime a, MediaTime b) { return a.ns >= b.ns; }
    friend constexpr bool operator==(MediaTime a, MediaTime b) {
        return a.valid == b.valid && (!a.valid || a.ns == b.ns);
    }
};

// Now on the one media clock of the process; lock-free, any thread.
MediaTime hostNow();

// Which source a sample comes from.
enum class Track { camera, mic, screen };

// Which input of a movie writer a sample goes to.
enum class Kind { video, audio };

const char* name(Track track);
const char* name(Kind kind);

} // namespace vantrel

template <> struct std::hash<vantrel::Track> {
    size_t operator()(vantrel::Track t) const noexcept { return static_cast<size_t>(t); }
};
template <> struct std::hash<vantrel::Kind> {
    size_t operator()(vantrel::Kind k) const noexcept { return static_cast<size_t>(k); }
};
