/*
 * Builds synthetic samples for the tests. picture draws a BGRA test card with a moving vertical
 * bar and a corner square, each lasting 1/30 s, and converts it through swscale when another pixel
 * format is asked for. tone makes a 16-bit sine buffer.
 */
#include "Synth.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace vantrel::test {

// The bar moves 8 pixels per index and wraps at the width; e.g. width 64 and index 9 give 8.
int barX(int w, int index) {
    return (index * 8) % w;
}

SampleRef picture(int w, int h, int index, MediaTime pts, AVPixelFormat format) {
    AVFrame* bgra = av_frame_alloc();
    bgra->format = AV_PIX_FMT_BGRA;
    bgra->width = w;
    bgra->height = h;
    av_frame_get_buffer(bgra, 0);
    const int x0 = barX(w, index), barW = std::max(2, w / 16), square = std::max(2, h / 8);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bgra->data[0] + y * bgra->linesize[0];
        for (int x = 0; x < w; ++x) {
            Rgb c = background;
            if (x >= x0 && x < x0 + barW) c = bar;
            // Checked last, so the corner square covers the bar where they overlap.
            if (x < square && y < square) c = corner;
            row[x * 4 + 0] = static_cast<uint8_t>(c.b);
            row[x * 4 + 1] = static_cast<uint8_t>(c.g);
            row[x * 4 + 2] = static_cast<uint8_t>(c.r);
            row[x * 4 + 3] = 255;
        }
    }
    const MediaTime duration = MediaTime::ratio(1, 30);
    if (format == AV_PIX_FMT_BGRA) return Sample::picture(FramePtr(bgra), pts, duration);

    // Other formats are converted from the BGRA card at the same size, and the BGRA frame is freed
    // afterwards.
    AVFrame* out = av_frame_alloc();
    out->format = format;
    out->width = w;
    out->height = h;
    av_frame_get_buffer(out, 0);
    SwsContext* sws =
        sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, format, SWS_POINT, nullptr, nullptr, nullptr);
    sws_scale(sws, bgra->data, bgra->linesize, 0, h, out->data, out->linesize);
    sws_freeContext(sws);
    av_frame_free(&bgra);
    return Sample::picture(FramePtr(out), pts, duration);
}

SampleRef tone(int64_t from, int frames, MediaTime pts, int rate, int channels) {
    std::vector<int16_t> v(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        // Phase comes from the absolute sample index from+i, so consecutive buffers join without a
        // jump. The same half-scale value goes to every channel.
        const double s = std::sin(2 * M_PI * 440.0 * static_cast<double>(from + i) / rate);
        for (int c = 0; c < channels; ++c)
            v[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(s * 0.5 * 32767);
    }
    AudioFormat f;
    f.rate = rate;
    f.channels = channels;
    f.bits = 16;
    return Sample::sound(f, v.data(), v.size() * 2, pts);
}

SampleRef sound(const AudioFormat& format, const std::vector<uint8_t>& bytes, MediaTime pts) {
    return Sample::sound(format, bytes.data(), bytes.size(), pts);
}

} // namespace vantrel::test
