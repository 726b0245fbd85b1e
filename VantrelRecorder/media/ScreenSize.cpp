/*
 * Turns display sizes into recorded sizes and BGRA pixels into frames for the writer. streamSize
 * picks the output size; copyOrScale and toI420 then fill an AVFrame whose one buffer comes from a
 * FramePool the caller owns and passes by reference, so a caller keeping one pool per stream
 * reuses buffers until the needed size changes. displayId hashes an output name into a display
 * number.
 */
#include "ScreenSize.h"

#include "FramePool.h"

extern "C" {
#include <libavutil/macros.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

namespace vantrel {

VideoDims streamSize(double width, double height, double scale) {
    double w = width * scale;
    double h = height * scale;
    // NaN, infinite, zero or negative results give a 0×0 size.
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return {0, 0};
    // Example: 2560×1440 points at scale 2 is 5120×2880; k = 3840/5120 = 0.75 gives 3840×2160. At
    // 1366×768 and scale 1, k is above 1 and nothing shrinks.
    const double k = 3840.0 / std::max(w, h);
    if (k < 1) {
        w *= k;
        h *= k;
    }
    return {2 * static_cast<int32_t>(std::floor(w / 2)),
            2 * static_cast<int32_t>(std::floor(h / 2))};
}

FramePtr copyOrScale(const uint8_t* pixels, int stride, VideoDims src, VideoDims out,
                     AVPixelFormat format, std::unique_ptr<FramePool>& pool) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = out.width;
    frame->height = out.height;
    // Row stride rounded up to 64 bytes: 1366 pixels are 5464 bytes, stored in 5504-byte rows.
    const int line = FFALIGN(out.width * 4, 64);
    // Height is rounded up to 32 rows and 256 bytes of slack are added; the pool is replaced
    // whenever this total differs, as after a display change.
    const size_t need = static_cast<size_t>(line) * FFALIGN(out.height, 32) + 4 * 64;
    if (!pool || pool->size() != need) pool = std::make_unique<FramePool>(need);
    frame->buf[0] = pool->get();
    if (!frame->buf[0]) return nullptr;
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = line;
    // Equal sizes copy only width×4 bytes per row, so each row's padding is left as the pool gives
    // it.
    if (out == src)
        for (int y = 0; y < src.height; ++y)
            std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * line,
                        pixels + static_cast<ptrdiff_t>(y) * stride,
                        static_cast<size_t>(src.width) * 4);
    else
        libyuv::ARGBScale(pixels, stride, src.width, src.height, frame->data[0], line, out.width,
                          out.height, libyuv::kFilterBox);
    return frame;
}

FramePtr toI420(const uint8_t* pixels, int stride, VideoDims src, VideoDims out,
                std::unique_ptr<FramePool>& pool) {
    const int dw = src.width - out.width, dh = src.height - out.height;
    // For example, a 1367×769 source into 1366×768 passes; 1368×768 into 1366×768 does not.
    if (out.width < 2 || out.height < 2 || dw < 0 || dw > 1 || dh < 0 || dh > 1) return nullptr;
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = out.width;
    frame->height = out.height;
    const int luma = FFALIGN(out.width, 64), chroma = FFALIGN((out.width + 1) / 2, 64);
    const size_t lumaBytes = static_cast<size_t>(luma) * out.height;
    const size_t chromaBytes = static_cast<size_t>(chroma) * ((out.height + 1) / 2);
    const size_t need = lumaBytes + 2 * chromaBytes + 4 * 64;
    if (!pool || pool->size() != need) pool = std::make_unique<FramePool>(need);
    frame->buf[0] = pool->get();
    if (!frame->buf[0]) return nullptr;
    frame->data[0] = frame->buf[0]->data;
    // The Y, U and V planes sit one after another in the one pooled buffer.
    frame->data[1] = frame->data[0] + lumaBytes;
    frame->data[2] = frame->data[1] + chromaBytes;
    frame->linesize[0] = luma;
    frame->linesize[1] = frame->linesize[2] = chroma;
    // libyuv's "ARGB" is BGRA in memory, as the writer's own conversion reads it.
    if (libyuv::ARGBToI420(pixels, stride, frame->data[0], luma, frame->data[1], chroma,
                           frame->data[2], chroma, out.width, out.height) != 0)
        return nullptr;
    return frame;
}

uint32_t displayId(std::string_view outputName) {
    uint32_t hash = 2166136261u;
    for (const char c : outputName) {
        // Each byte is XORed in and then multiplied by the FNV prime, wrapping modulo 2^32.
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace vantrel
