// The portable kernels, and the choice of the set the line reader runs.

#include "kernels.h"

#include <atomic>
#include <cstring>

namespace see::lines {

// Entry i of each table is the function at i / 256, so index 256 holds tanh(1.0). Pair i then
// copies entries i and i + 1 side by side, so one 8-byte load gives both ends for interpolation.
Tables::Tables() {
    for (int i = 0; i < kTableSize; ++i) {
        tanh[std::size_t(i)] = float(std::tanh(i / 256.0));
        logistic[std::size_t(i)] = float(1 / (1 + std::exp(-i / 256.0)));
    }
    // This extra entry, set to 1, lets the last pair (kTableSize - 1) read its upper end inside
    // the array.
    tanh[kTableSize] = logistic[kTableSize] = 1;
    for (std::size_t i = 0; i < kTableSize; ++i) {
        std::memcpy(&tanhPairs[i], &tanh[i], 2 * sizeof(float));
        std::memcpy(&logisticPairs[i], &logistic[i], 2 * sizeof(float));
    }
}

// Built once, on the first call; the LineReader constructor calls this so the build happens before
// any line is read.
const Tables& tables() {
    static const Tables t;
    return t;
}

namespace {

// Only the W.rows real rows are written. The exact int32 sum has base added (bias when null)
// before one float multiply by the row's scale. The scratch is not used.
void dotPortable(const Weights& W, const std::int8_t* u, std::vector<std::uint8_t>&,
                 const std::int32_t* base, float* v) {
    const std::size_t n = std::size_t(W.stride);
    if (!base) base = W.bias.data();
    for (int r = 0; r < W.rows; ++r) {
        const std::int8_t* w = W.w.data() + std::size_t(r) * n;
        std::int32_t total = 0;
        for (std::size_t j = 0; j < n; ++j)
            total += std::int32_t(w[j]) * std::int32_t(u[j]);
        v[r] = float(total + base[r]) * W.scale[std::size_t(r)];
    }
}

// Writes paddedRows unscaled sums per input, with bias included. Callers pass n = 1 with xStride 0
// for a single input.
void productsPortable(const Weights& W, const std::int8_t* x, std::size_t xStride, int n,
                      std::vector<std::uint8_t>&, std::int32_t* out, std::size_t outStride) {
    const std::size_t k = std::size_t(W.stride);
    for (int t = 0; t < n; ++t) {
        const std::int8_t* u = x + std::size_t(t) * xStride;
        std::int32_t* o = out + std::size_t(t) * outStride;
        for (int r = 0; r < W.paddedRows; ++r) {
            const std::int8_t* w = W.w.data() + std::size_t(r) * k;
            std::int32_t total = 0;
            for (std::size_t j = 0; j < k; ++j)
                total += std::int32_t(w[j]) * std::int32_t(u[j]);
            o[r] = total + W.bias[std::size_t(r)];
        }
    }
}

// Reads the row-major weights W.w rather than W.pairs; the null base makes the bias the base.
void dotPairsPortable(const Weights& W, const std::int8_t* u, float* v) {
    std::vector<std::uint8_t> none;
    dotPortable(W, u, none, nullptr, v);
}

// Xor with flip = -1 turns s into -s - 1, so the max picks the smallest sum for such rows. `best`
// is left xored, and the caller undoes it. The first input initialises `best`.
void pooledPairsPortable(const Weights& W, const std::int8_t* const* inputs, int count,
                         const std::int32_t* flip, std::int32_t* best) {
    std::vector<std::uint8_t> none;
    const std::size_t rows = std::size_t(W.paddedRows);
    std::vector<std::int32_t> here(rows);
    for (int i = 0; i < count; ++i) {
        productsPortable(W, inputs[i], 0, 1, none, here.data(), rows);
        for (std::size_t r = 0; r < rows; ++r)
            best[r] = i == 0 ? here[r] ^ flip[r] : std::max(best[r], here[r] ^ flip[r]);
    }
}

void cellsPortable(const Tables& T, const float* g, float* state, std::int8_t* out, int ns) {
    cellsFrom(0, T, g, state, out, ns);
}

void squashPortable(const Tables& T, const float* v, std::int8_t* o, int n, bool logistic) {
    squashFrom(0, T, v, o, n, logistic);
}

// Read by kernels() on each call, so useVectorKernels can switch sets from another thread.
std::atomic<bool> vectorUnits{true};

} // namespace

// Starts at `i` so a vector kernel can hand over the tail it left. `g` holds four blocks of ns
// gate inputs.
void cellsFrom(int i, const Tables& T, const float* g, float* state, std::int8_t* out, int ns) {
    for (; i < ns; ++i) {
        const float ci = tanhOf(T, g[i]);
        const float gi = logisticOf(T, g[ns + i]);
        const float f = logisticOf(T, g[2 * ns + i]);
        const float go = logisticOf(T, g[3 * ns + i]);
        float c = state[i] * f;
        c += ci * gi;
        c = std::clamp(c, -100.0f, 100.0f);
        state[i] = c;
        out[i] = quantised(tanhOf(T, c) * go);
    }
}

void squashFrom(int i, const Tables& T, const float* v, std::int8_t* o, int n, bool logistic) {
    for (; i < n; ++i) o[i] = quantised(logistic ? logisticOf(T, v[i]) : tanhOf(T, v[i]));
}

const Kernels& portableKernels() {
    static const Kernels set{"portable", dotPortable, productsPortable, dotPairsPortable,
                             pooledPairsPortable, cellsPortable, squashPortable};
    return set;
}

void useVectorKernels(bool use) { vectorUnits = use; }

// The fastest set is chosen once. A change to vectorUnits applies from the next call, which
// forward makes once per run.
const Kernels& kernels() {
    static const Kernels* const fastest = avx2Kernels() ? avx2Kernels() : &portableKernels();
    return vectorUnits.load(std::memory_order_relaxed) ? *fastest : portableKernels();
}

} // namespace see::lines
