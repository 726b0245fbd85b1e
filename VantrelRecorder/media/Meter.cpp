/*
 * One mutex guards heard and measured. note raises heard to the largest measured peak, and take
 * reads it and resets it to zero. measured reflects only the latest note.
 */
#include "Meter.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

void Meter::note(std::optional<float> peak) {
    std::lock_guard guard(heardLock);
    measured = peak.has_value();
    if (peak && *peak > heard) heard = *peak;
}

float Meter::take(const std::function<std::optional<float>()>& fallback) {
    float value;
    bool wasMeasured;
    {
        std::lock_guard guard(heardLock);
        value = heard;
        wasMeasured = measured;
        heard = 0;
    }
    // After note(0.5) then note(nullopt), the 0.5 is dropped and the fallback answers.
    if (wasMeasured) return value;
    const std::optional<float> level = fallback ? fallback() : std::nullopt;
    if (!level || !std::isfinite(*level)) return 0;
    return std::clamp(*level, 0.0f, 1.0f);
}

} // namespace vantrel
