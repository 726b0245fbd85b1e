#pragma once

#include "Sample.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace vantrel {

class FramePool;

// The size a display is recorded at: its size in points times its scale, scaled down so
// that the longer side is at most 3840, each side rounded down to an even number.
VideoDims streamSize(double width, double height, double scale);

// A picture of its own, `out` in size and `format`, from 4-byte pixels at `pixels` (`src` in
// size, `stride` bytes a row): copied row by row when the sizes agree, else scaled down. Rows
// are 64-byte aligned with slack below the picture, as av_frame_get_buffer lays them out, so
// readers that work in wide strides stay inside the buffer. The buffer comes from `pool`,
// made again when the size changes. Null when no buffer can be had.
FramePtr copyOrScale(const uint8_t* pixels, int stride, VideoDims src, VideoDims out,
                     AVPixelFormat format, std::unique_ptr<FramePool>& pool);

// The same picture as the movie writer's encoder takes it, made in one pass from the 4-byte
// BGRA pixels: YUV420P, BT.601 matrix, limited range, `out` in size, which must be `src` or
// one pixel narrower or shorter (the odd column or row is left out). Buffer as above. Null
// when no buffer can be had or the sizes differ more.
FramePtr toI420(const uint8_t* pixels, int stride, VideoDims src, VideoDims out,
                std::unique_ptr<FramePool>& pool);

// The stable number of a display, made from the name the X server gives its output
// (FNV-1a, 32 bits), so the panel and the screen feed agree without sharing state.
uint32_t displayId(std::string_view outputName);

} // namespace vantrel
