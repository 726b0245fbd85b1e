#pragma once

#include <QColor>
#include <cstdint>

namespace vantrel {

// An sRGB colour from a 24-bit value (red in bits 16 to 23, green 8 to 15, blue 0 to 7)
// and an opacity.
QColor Color(uint32_t rgb, double alpha = 1);

// The dark fill of the panel's buttons and pill; always used with an opacity.
const QColor& ink();

// The colour of the outline round the recorded display.
const QColor& outlineBlue();

} // namespace vantrel
