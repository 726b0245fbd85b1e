#pragma once
// How sharp a region of a picture is: the variance of a 4-neighbour Laplacian over a grey
// copy of the region, brought down to at most 256 pixels on its longer side.

#include "box.h"
#include "picture.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace see {

struct CanvasSize {
    int width = 0, height = 0;
};

// Whole pixels of a picture: [x0, x0 + width) x [y0, y0 + height).
struct Crop {
    int x0 = 0, y0 = 0, width = 0, height = 0;
};

// The whole pixels that the edges touch (widened outwards), cut to the picture; nothing
// when under 9 pixels remain on a side, too few to judge. Expects left <= right and
// top <= bottom (else nothing); a NaN edge is cut to the picture's border, so callers that
// must refuse NaN check for it first.
std::optional<Crop> cropInside(const Picture& picture, double left, double top, double right,
                               double bottom);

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
