// Every vector kernel against the portable one, to the bit, over sizes that leave every
// block remainder; random weights, no model.

#include "kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace see {
namespace {

using lines::Kernels;
using lines::Weights;

constexpr int kLargest = 40;

// Rows are padded up to a multiple of 8, for example 13 to 16, and the stride comes from
// paddedInputs. Padding rows and columns stay zero. Biases span ±127², which is ±16129, the range
// of one product. A paired matrix is also put through pairWeights, which the paired test checks by
// requiring pairs to be non-empty.
Weights randomWeights(int rows, int inputs, std::mt19937& random, bool paired) {
    std::uniform_int_distribution<int> weight(-127, 127), bias(-127 * 127, 127 * 127);
    std::uniform_real_distribution<float> scale(-0.02f, 0.02f);
    Weights W;
    W.rows = rows;
    W.paddedRows = (rows + 7) / 8 * 8;
    W.inputs = inputs;
    W.stride = lines::paddedInputs(inputs);
    W.w.assign(std::size_t(W.paddedRows) * std::size_t(W.stride), 0);
    W.bias.assign(std::size_t(W.paddedRows), 0);
    W.scale.assign(std::size_t(W.paddedRows), 0.0f);
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < inputs; ++i)
            W.w[std::size_t(r) * std::size_t(W.stride) + std::size_t(i)] = std::int8_t(weight(random));
        W.bias[std::size_t(r)] = bias(random);
        W.scale[std::size_t(r)] = scale(random);
    }
    if (paired) lines::pairWeights(W);
    return W;
}

// `count` inputs of `stride` values, zero past `inputs`, with slack behind for whole-vector reads.
std::vector<std::int8_t> randomInputs(int count, int stride, int inputs, std::mt19937& random) {
    std::uniform_int_distribution<int> value(-127, 127);
    // 64 zero bytes past the last input let the vector kernels read whole vectors without running
    // off the buffer.
    std::vector<std::int8_t> x(std::size_t(count) * std::size_t(stride) + 64, 0);
    for (int t = 0; t < count; ++t)
        for (int i = 0; i < inputs; ++i) x[std::size_t(t) * std::size_t(stride) + std::size_t(i)] = std::int8_t(value(random));
    return x;
}

std::vector<float> randomFloats(int n, float spread, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-spread, spread);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& f : v) f = value(random);
    return v;
}

// memcmp compares bit patterns, so signed zeros must also agree. Only the first n values are
// compared, so padding rows are ignored.
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b, std::size_t n) {
    return std::memcmp(a.data(), b.data(), n * sizeof(T)) == 0;
}

class VectorKernels : public ::testing::Test {
protected:
    void SetUp() override {
        vector_ = lines::avx2Kernels();
        // Without vector kernels on the processor, every test in this fixture is skipped rather
        // than failed.
        if (!vector_) GTEST_SKIP() << "no vector kernels on this processor";
    }
    const Kernels& portable_ = lines::portableKernels();
    const Kernels* vector_ = nullptr;
    // A fixed seed keeps the random weights, and so any failure, the same from run to run.
    std::mt19937 random_{20261218};
};

// Sizes 1..40 for one dimension with the other walking through 1..40 as well.
int other(int size) { return (size * 7) % kLargest + 1; }

TEST_F(VectorKernels, MatrixKernelsGiveThePortableSums) {
    std::vector<std::uint8_t> scratchA, scratchB;
    for (int size = 1; size <= kLargest; ++size) {
        // other(size) is (size × 7) % 40 + 1, for example 1 → 8, 6 → 3 and 40 → 1. As size walks 1
        // to 40, each shape walks one dimension in order while the other takes every value in a
        // different order.
        const struct { int rows, inputs, steps; } shapes[] = {
            {size, other(size), other(size + 3)},
            {other(size), size, size},
        };
        for (const auto& s : shapes) {
            const std::string where = "rows " + std::to_string(s.rows) + " inputs " +
                                      std::to_string(s.inputs) + " steps " + std::to_string(s.steps);
            const Weights W = randomWeights(s.rows, s.inputs, random_, false);
            const auto x = randomInputs(s.steps, W.stride, s.inputs, random_);
            const std::size_t rows = std::size_t(W.paddedRows);

            // The two outputs start at different values, so an entry one kernel fails to write
            // shows up as a mismatch. Only the first s.rows entries of each step are compared.
            std::vector<std::int32_t> a(std::size_t(s.steps) * rows, 1), b(a.size(), 2);
            portable_.products(W, x.data(), std::size_t(W.stride), s.steps, scratchA, a.data(), rows);
            vector_->products(W, x.data(), std::size_t(W.stride), s.steps, scratchB, b.data(), rows);
            for (int t = 0; t < s.steps; ++t)
                EXPECT_EQ(0, std::memcmp(a.data() + std::size_t(t) * rows, b.data() + std::size_t(t) * rows,
                                         std::size_t(s.rows) * sizeof(std::int32_t)))
                    << "products, " << where << ", step " << t;

            // dot from the bias and from given sums.
            std::vector<std::int32_t> base(rows);
            // dot is tried with a null sum pointer, where it starts from the bias, and with these
            // sums in −10000 to 10000.
            for (auto& v : base) v = std::int32_t(random_() % 20001) - 10000;
            for (const std::int32_t* from : {static_cast<const std::int32_t*>(nullptr),
                                             static_cast<const std::int32_t*>(base.data())}) {
                std::vector<float> va(rows, 1.0f), vb(rows, 2.0f);
                portable_.dot(W, x.data(), scratchA, from, va.data());
                vector_->dot(W, x.data(), scratchB, from, vb.data());
                EXPECT_TRUE(sameBits(va, vb, std::size_t(s.rows)))
                    << "dot, " << where << (from ? ", from sums" : ", from the bias");
            }
        }
    }
}

TEST_F(VectorKernels, PairedKernelsGiveThePortableSums) {
    std::vector<std::uint8_t> scratch;
    for (int size = 1; size <= kLargest; ++size) {
        // inputs cycle through 1 to kPairedInputs, and the window count runs 1 to 9.
        const int inputs = (size - 1) % lines::kPairedInputs + 1, rows = other(size), count = size % 9 + 1;
        const std::string where = "rows " + std::to_string(rows) + " inputs " + std::to_string(inputs);
        const Weights W = randomWeights(rows, inputs, random_, true);
        ASSERT_FALSE(W.pairs.empty());
        const std::size_t padded = std::size_t(W.paddedRows);
        const auto x = randomInputs(count, W.stride, inputs, random_);

        std::vector<float> va(padded, 1.0f), vb(padded, 2.0f), vc(padded, 3.0f);
        portable_.dotPairs(W, x.data(), va.data());
        vector_->dotPairs(W, x.data(), vb.data());
        vector_->dot(W, x.data(), scratch, nullptr, vc.data()); // takes the pairs itself
        EXPECT_TRUE(sameBits(va, vb, std::size_t(rows))) << "dotPairs, " << where;
        EXPECT_TRUE(sameBits(va, vc, std::size_t(rows))) << "dot with pairs, " << where;

        std::vector<const std::int8_t*> window;
        for (int p = 0; p < count; ++p) window.push_back(x.data() + std::size_t(p) * std::size_t(W.stride));
        std::vector<std::int32_t> flip(padded), ba(padded, 1), bb(padded, 2);
        // Each row's flip is either 0 or −1 and is chosen at random, so both values are exercised.
        for (std::size_t r = 0; r < padded; ++r) flip[r] = random_() % 2 ? -1 : 0;
        portable_.pooledPairs(W, window.data(), count, flip.data(), ba.data());
        vector_->pooledPairs(W, window.data(), count, flip.data(), bb.data());
        EXPECT_TRUE(sameBits(ba, bb, std::size_t(rows))) << "pooledPairs, " << where << ", window " << count;
    }
}

TEST_F(VectorKernels, SquashingAndCellsGiveThePortableValues) {
    const lines::Tables& T = lines::tables();
    for (int size = 1; size <= kLargest; ++size) {
        // Past the table's end (16) as well as inside it.
        const auto v = randomFloats(size, 20.0f, random_);
        for (const bool logistic : {false, true}) {
            std::vector<std::int8_t> a(std::size_t(size), 1), b(std::size_t(size), 2);
            portable_.squash(T, v.data(), a.data(), size, logistic);
            vector_->squash(T, v.data(), b.data(), size, logistic);
            EXPECT_EQ(a, b) << (logistic ? "logistic" : "tanh") << ", " << size << " values";
        }

        const auto gates = randomFloats(4 * size, 6.0f, random_);
        auto stateA = randomFloats(size, 120.0f, random_); // past the clamp at 100 too
        auto stateB = stateA;
        std::vector<std::int8_t> a(std::size_t(size), 1), b(std::size_t(size), 2);
        // The cell state is updated in place, so three steps also compare the state carried from
        // one step into the next.
        for (int step = 0; step < 3; ++step) {
            portable_.cells(T, gates.data(), stateA.data(), a.data(), size);
            vector_->cells(T, gates.data(), stateB.data(), b.data(), size);
            EXPECT_EQ(a, b) << "cells, " << size << " cells, step " << step;
            EXPECT_TRUE(sameBits(stateA, stateB, std::size_t(size))) << "cell state, " << size << " cells";
        }
    }
}

} // namespace
} // namespace see
