#pragma once

#include "Sample.h"

#include <cstdint>
#include <string_view>

namespace vantrel {

// The size a display is recorded at: its size in points times its scale, scaled down so
// that the longer side is at most 3840, each side rounded down to an even number.
VideoDims streamSize(double width, double height, double scale);

// The stable number of a display, made from the name the X server gives its output
// (FNV-1a, 32 bits), so the panel and the screen feed agree without sharing state.
uint32_t displayId(std::string_view outputName);

} // namespace vantrel
