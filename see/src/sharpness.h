#pragma once
// How sharp a region of a picture is: the variance of a 4-neighbour Laplacian over a grey
// copy of the region, brought down to at most 256 pixels on its longer side.

#include "box.h"
#include "picture.h"

#include <cstdint>
#include <vector>

namespace see {

struct CanvasSize {
    int width = 0, height = 0;
};

// The size the crop is measured at: the longer side brought down to 256, never enlarged,
// neither side below 8.
CanvasSize canvasSize(int cropWidth, int cropHeight);

// The crop [x0, x0 + cropWidth) x [y0, y0 + cropHeight) of `picture` as 8-bit grey,
// resampled to `canvas` by area averaging (every source pixel weighs by how much of it
// falls into the target pixel).
std::vector<std::uint8_t> greyCanvas(const Picture& picture, int x0, int y0, int cropWidth,
                                     int cropHeight, CanvasSize canvas);

// The population variance of the 4-neighbour Laplacian over the interior of a grey canvas
// (rows top to bottom, `width` bytes each), times 10, rounded half away from zero, over 10.
double laplacianVariance(const std::uint8_t* grey, int width, int height);

// The figure for a rectangle in pixels (origin top-left; need not be whole): 0 when the
// part inside the picture is empty or under 9 pixels on a side, else one decimal, 0 or
// more.
double sharpness(const Picture& picture, const PixelRect& rect);

} // namespace see
