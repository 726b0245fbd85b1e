/*
 * Converts pixel rectangles with a top-left origin into fractional boxes with a bottom-left origin
 * and back, and rounds to three decimals.
 */
#include "box.h"

#include <cmath>

namespace see {

double r3(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

Box boxOf(const PixelRect& rect, int pictureWidth, int pictureHeight) {
    const double w = pictureWidth, h = pictureHeight;
    // Flips y: a 10-pixel-high rect at y 0 in a 100-pixel-high picture gets minY 0.9.
    return {rect.x / w, 1.0 - (rect.y + rect.height) / h, rect.width / w, rect.height / h};
}

TopLeftBox topLeft(const Box& box) {
    return {box.minX, 1.0 - box.maxY(), box.width, box.height};
}

PixelRect pixelsOf(const Box& box, int pictureWidth, int pictureHeight) {
    const double w = pictureWidth, h = pictureHeight;
    return {box.minX * w, (1.0 - box.maxY()) * h, box.width * w, box.height * h};
}

} // namespace see
