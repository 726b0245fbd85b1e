/*
 * Tests peak(), which gives the largest absolute sample of a sound Sample scaled to full scale, or
 * nothing when the format cannot be read. Readable formats are little-endian linear PCM in 16- or
 * 32-bit signed integers or 32- or 64-bit floats. Integers are divided by 2^(bits−1), so the most
 * negative value is exactly 1.0. Floats above 1 are clipped to 1, NaN is skipped, and infinity
 * makes the whole result absent. Interleaved channels count as one stream.
 */
#include "media/Level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace vantrel;

namespace {

// The byte count is the element count times the element size.
template <class T> SampleRef make(std::vector<T> values, AudioFormat f) {
    return Sample::sound(f, values.data(), values.size() * sizeof(T), MediaTime::zero());
}

// The tests rely on the other AudioFormat fields defaulting to little-endian linear PCM, since
// Unreadable changes exactly those.
AudioFormat fmt(int bits, bool isFloat, int channels = 1) {
    AudioFormat f;
    f.bits = bits;
    f.isFloat = isFloat;
    f.channels = channels;
    return f;
}

} // namespace

TEST(Peak, Table) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        SampleRef sample;
        std::optional<float> want;
    } cases[] = {
        {"int16 min is full scale", make<int16_t>({-32768}, fmt(16, false)), 1.0f},
        {"int16 half", make<int16_t>({0, 16384, -100}, fmt(16, false)), 0.5f},
        {"int16 16383", make<int16_t>({16383}, fmt(16, false)), 16383.0f / 32768.0f},
        {"int32", make<int32_t>({1 << 30, -(1 << 29)}, fmt(32, false)), 0.5f},
        {"int32 min", make<int32_t>({INT32_MIN}, fmt(32, false)), 1.0f},
        {"float clipped", make<float>({0.2f, 1.7f}, fmt(32, true)), 1.0f},
        {"float silent", make<float>({0, 0, 0}, fmt(32, true)), 0.0f},
        {"float negative", make<float>({-0.9f, 0.1f}, fmt(32, true)), 0.9f},
        {"float infinity", make<float>({0.1f, inf}, fmt(32, true)), std::nullopt},
        {"float nan skipped", make<float>({nan, 0.25f, nan}, fmt(32, true)), 0.25f},
        {"double", make<double>({-0.75}, fmt(64, true)), 0.75f},
        {"stereo interleaved", make<int16_t>({100, -16384}, fmt(16, false, 2)), 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.sample);
        const auto got = peak(*c.sample);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.want);
        }
    }
}

TEST(Peak, Unreadable) {
    const uint8_t bytes[6] = {0, 0, 0x40, 0, 0, 0};
    AudioFormat big = fmt(16, false);
    big.bigEndian = true;
    AudioFormat compressed = fmt(16, false);
    compressed.linearPCM = false;
    // The same bytes go in under every format, so only the format decides the refusal.
    const AudioFormat formats[] = {fmt(24, false), fmt(8, false), big, compressed, fmt(16, true)};
    for (const auto& f : formats) {
        auto s = Sample::sound(f, bytes, sizeof bytes, MediaTime::zero());
        EXPECT_FALSE(peak(*s).has_value()) << f.bits;
    }
    auto empty = Sample::sound(fmt(16, false), nullptr, 0, MediaTime::zero());
    EXPECT_FALSE(peak(*empty).has_value());
}

TEST(Peak, TrailingBytesIgnored) {
    const uint8_t bytes[3] = {0x00, 0x20, 0x7f}; // 0x2000 then half a sample
    auto s = Sample::sound(fmt(16, false), bytes, sizeof bytes, MediaTime::zero());
    // 0x2000 is 8192, and 8192 / 32768 = 0.25; the lone third byte is not read.
    EXPECT_FLOAT_EQ(*peak(*s), 0.25f);
}
