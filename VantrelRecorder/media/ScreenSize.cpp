#include "ScreenSize.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

VideoDims streamSize(double width, double height, double scale) {
    double w = width * scale;
    double h = height * scale;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return {0, 0};
    const double k = 3840.0 / std::max(w, h);
    if (k < 1) {
        w *= k;
        h *= k;
    }
    return {2 * static_cast<int32_t>(std::floor(w / 2)),
            2 * static_cast<int32_t>(std::floor(h / 2))};
}

uint32_t displayId(std::string_view outputName) {
    uint32_t hash = 2166136261u;
    for (const char c : outputName) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace vantrel
