#pragma once

extern "C" {
struct AVFrame;
struct SwsContext;
}

#include <cstdint>

namespace vantrel {

// Turns a delivered picture (BGRA from the screen, NV12/YUYV/planar YUV from cameras…) into
// the 4:2:0 picture the encoder takes: BT.601 matrix, limited range. libyuv does the common
// formats in well under a millisecond at 1080p; anything else goes through swscale.
// Used on one encoder thread only.
class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Whether a picture of this pixel format can be converted at all.
    static bool supports(int pixelFormat);

    // Fills `out` (a writable YUV420P frame of the movie's size). A picture one pixel
    // wider or taller than `out` (odd sizes, which H.264 4:2:0 cannot hold) loses its last
    // column or row; any other size is scaled. False when the picture cannot be read.
    bool convert(const AVFrame& in, AVFrame& out);

private:
    bool viaLibyuv(const AVFrame& in, int width, int height, AVFrame& out);
    bool viaSwscale(const AVFrame& in, AVFrame& out);

    AVFrame* scratch_ = nullptr; // the picture at its own size, before scaling
    SwsContext* sws_ = nullptr;
};

} // namespace vantrel
