#include "Level.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vantrel {

namespace {

// Walks whole samples of type T; trailing bytes that do not fill one are ignored.
template <class T, class Measure> float walk(const std::vector<uint8_t>& bytes, Measure measure) {
    float top = 0;
    for (size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof(T));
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
    if (!sample.data() || sample.size() == 0) return std::nullopt;
    // A private copy, so a measurement never reads memory the source may still change.
    const std::vector<uint8_t> bytes(sample.data(), sample.data() + sample.size());

    float top;
    if (format->isFloat && format->bits == 64) {
        top = walk<double>(bytes, [](double v) { return static_cast<float>(std::fabs(v)); });
    } else if (format->isFloat && format->bits == 32) {
        top = walk<float>(bytes, [](float v) { return std::fabs(v); });
    } else if (!format->isFloat && format->bits == 32) {
        top = walk<int32_t>(bytes, [](int32_t v) {
            return static_cast<float>(std::fabs(static_cast<double>(v)) * 0x1p-31);
        });
    } else if (!format->isFloat && format->bits == 16) {
        top = walk<int16_t>(bytes, [](int16_t v) {
            return static_cast<float>(std::abs(static_cast<int>(v))) * 0x1p-15f;
        });
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(top)) return std::nullopt;
    return std::min(top, 1.0f);
}

} // namespace vantrel
