/*
 * Maps a linear level onto a 0 to 1 meter on a 54 dB scale that rises at once and falls slowly,
 * and makes the test mode's synthetic level. E.g. level 0.1 is -20 dB, giving (-20+54)/54 ≈ 0.63.
 */
#include "MeterScale.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

float meterTarget(float level) {
    const float x = std::max(level, 1e-5f);
    const float target = (20 * std::log10(x) + 54) / 54;
    return std::max(std::min(target, 1.0f), 0.0f);
}

float meterStep(float meter, float level) {
    const float target = meterTarget(level);
    if (meter < target) return target;
    return std::max(target, meter - 0.05f);
}

float testLevel(double t) {
    return static_cast<float>(std::fabs(std::sin(3 * t))) * 0.1f + 0.14f;
}

} // namespace vantrel
