/*
 * Builds colours from 24-bit values; each named colour is made on its first call and then shared
 * by reference.
 */
#include "Colors.h"

namespace vantrel {

QColor Color(uint32_t rgb, double alpha) {
    return QColor::fromRgbF(static_cast<float>(((rgb >> 16) & 0xFF) / 255.0),
                            static_cast<float>(((rgb >> 8) & 0xFF) / 255.0),
                            static_cast<float>((rgb & 0xFF) / 255.0),
                            static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

const QColor& ink() {
    static const QColor colour = Color(0x1E1619);
    return colour;
}

const QColor& outlineBlue() {
    static const QColor colour = QColor::fromRgbF(0.231f, 0.608f, 1.0f, 1.0f);
    return colour;
}

} // namespace vantrel
