#include "Level.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vantrel {

namespace {

// Walks whole samples of type T; trailing bytes that do not fill one are ignored.
template <class T, class Measure> float walk(const uint8_t* bytes, size_t size, Measure measure) {
    float top = 0;
    for (size_t at = 0; at + sizeof(T) <= size; at += sizeof(T)) {
        T v;
        std::memcpy(&v, bytes + at, sizeof(T));
        const float m = measure(v);
        if (m >= top) top = m; // a not-a-number never compares true, so it never wins
    }
    return top;
}

} // namespace

std::optional<float> peak(const Sample& sample) {
    const auto& format = sample.audioFormat();
    if (!format) return std::nullopt;
    if (!format->linearPCM || format->bigEndian) return std::nullopt;
    // Read in place: a sample's bytes are its own copy and never change once made.
    const uint8_t* bytes = sample.data();
    const size_t size = sample.size();
    if (!bytes || size == 0) return std::nullopt;

    float top;
    if (format->isFloat && format->bits == 64) {
        top = walk<double>(bytes, size, [](double v) { return static_cast<float>(std::fabs(v)); });
    } else if (format->isFloat && format->bits == 32) {
        top = walk<float>(bytes, size, [](float v) { return std::fabs(v); });
    } else if (!format->isFloat && format->bits == 32) {
        top = walk<int32_t>(bytes, size, [](int32_t v) {
            return static_cast<float>(std::fabs(static_cast<double>(v)) * 0x1p-31);
        });
    } else if (!format->isFloat && format->bits == 16) {
        top = walk<int16_t>(bytes, size, [](int16_t v) {
            return static_cast<float>(std::abs(static_cast<int>(v))) * 0x1p-15f;
        });
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(top)) return std::nullopt;
    return std::min(top, 1.0f);
}

} // namespace vantrel
