#pragma once
// Boxes and rounding shared by the text and face answers.

namespace see {

// Rounds to three decimals, halves away from zero.
double r3(double value);

// A rectangle in pixels of the picture, origin top-left, y downwards; need not be whole.
struct PixelRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A box as the recognisers report it: fractions of the picture's size, origin at the
// bottom-left corner, y upwards. Never clamped to 0..1.
struct Box {
    double minX = 0, minY = 0, width = 0, height = 0;
    double maxY() const { return minY + height; }
};

// A box as answers give it: fractions of the picture's size, origin top-left, y downwards.
struct TopLeftBox {
    double x = 0, y = 0, w = 0, h = 0;
};

Box boxOf(const PixelRect& rect, int pictureWidth, int pictureHeight);
TopLeftBox topLeft(const Box& box);
// The pixel rectangle that `box` covers, computed from the unrounded box.
PixelRect pixelsOf(const Box& box, int pictureWidth, int pictureHeight);

} // namespace see
