#pragma once
// The squashing functions of the line network by table with linear interpolation, and the
// int8 activations, computed as the engine computes them so that lines read the same.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace see::lines {

constexpr int kTableSize = 4096;
constexpr float kTableScale = 256.0f;

struct Tables {
    std::array<float, kTableSize + 1> tanh{}, logistic{};
    // Entries i and i + 1 side by side in the 8 bytes of one double, for the vector code:
    // one load fetches both ends of an interpolation.
    std::array<double, kTableSize> tanhPairs{}, logisticPairs{};
    Tables();
};
const Tables& tables();

// Without branches: the sign of the gates is a coin toss the predictor cannot learn.
inline float fromTable(const float* table, float x) { // x >= 0
    x = std::min(x * kTableScale, float(kTableSize - 1));
    const auto index = static_cast<unsigned>(x);
    const float a = table[index], b = table[index + 1];
    const float value = a + (b - a) * (x - float(index));
    return index >= kTableSize - 1 ? 1.0f : value;
}
inline float tanhOf(const Tables& t, float x) {
    return std::copysign(fromTable(t.tanh.data(), std::fabs(x)), x);
}
inline float logisticOf(const Tables& t, float x) {
    const float v = fromTable(t.logistic.data(), std::fabs(x));
    return x < 0 ? 1 - v : v;
}

inline int roundedInt(float x) {
    return x >= 0.0f ? static_cast<int>(x + 0.5f) : -static_cast<int>(-x + 0.5f);
}
inline int roundedInt(double x) {
    return x >= 0.0 ? static_cast<int>(x + 0.5) : -static_cast<int>(-x + 0.5);
}
// An activation in [-1, 1] as the int8 the next layer reads.
inline std::int8_t quantised(float x) {
    return std::int8_t(roundedInt(std::clamp(x * 127.0f, -127.0f, 127.0f)));
}

} // namespace see::lines
