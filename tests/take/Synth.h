#pragma once

#include "media/Sample.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <vector>

namespace vantrel::test {

// Colours of the test picture, as R, G, B.
struct Rgb {
    int r, g, b;
};
inline constexpr Rgb background{200, 40, 40}; // red: a swap of R and B shows as blue
inline constexpr Rgb bar{240, 240, 240};      // white bar that moves 8 pixels a picture
inline constexpr Rgb corner{30, 200, 60};     // green square, top left, an eighth of the height

// A picture of w × h: background, the bar at x = 8 × index (mod w), the corner square.
// Made as BGRA and converted with swscale for other formats.
SampleRef picture(int w, int h, int index, MediaTime pts, AVPixelFormat format = AV_PIX_FMT_BGRA);
// Where the bar's left edge is in picture `index`.
int barX(int w, int index);

// `frames` frames of a 440 Hz tone at 0.5 of full scale, 16-bit signed, starting at sound
// frame `from` of an endless tone, on every channel.
SampleRef tone(int64_t from, int frames, MediaTime pts, int rate = 48000, int channels = 1);
// Sound of any layout (the bytes as given).
SampleRef sound(const AudioFormat& format, const std::vector<uint8_t>& bytes, MediaTime pts);

inline MediaTime ms(int64_t v) {
    return MediaTime::nanos(v * 1'000'000);
}
inline MediaTime sec(double v) {
    return MediaTime::fromSeconds(v);
}

} // namespace vantrel::test
