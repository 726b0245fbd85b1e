#pragma once
// The arithmetic of the line network as one set of kernels: the portable loops, and the
// same with AVX2 where the processor has it. Every set gives the same answers to the bit;
// the set is chosen once, not at each call.

#include "linemodel.h"
#include "squash.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace see::lines {

struct Kernels {
    const char* name;
    // v = scale * (W u + base) for the W.paddedRows rows; `u` holds W.stride values (what
    // lies beyond the inputs meets zero weights), `base` the sums to start from (the bias
    // when null). `scratch` grows as the set needs.
    void (*dot)(const Weights& W, const std::int8_t* u, std::vector<std::uint8_t>& scratch,
                const std::int32_t* base, float* v);
    // The integer sums of `n` inputs (input t at x + t * xStride) against every row, bias
    // included: out[t * outStride + r] for r < W.paddedRows.
    void (*products)(const Weights& W, const std::int8_t* x, std::size_t xStride, int n,
                     std::vector<std::uint8_t>& scratch, std::int32_t* out,
                     std::size_t outStride);
    // dot with the bias, for a layer of few inputs whose paired weights are made.
    void (*dotPairs)(const Weights& W, const std::int8_t* u, float* v);
    // For a layer of few inputs followed by a max-pool: over the window's `count` inputs,
    // the largest of each row's integer sums (bias included) after xor with `flip`.
    void (*pooledPairs)(const Weights& W, const std::int8_t* const* inputs, int count,
                        const std::int32_t* flip, std::int32_t* best);
    // One step of `ns` LSTM cells from their gate inputs (stacked CI, GI, GF1, GO): the
    // state and the int8 output updated.
    void (*cells)(const Tables& T, const float* g, float* state, std::int8_t* out, int ns);
    // `n` values squashed by the logistic (else tanh) and quantised.
    void (*squash)(const Tables& T, const float* v, std::int8_t* o, int n, bool logistic);
};

const Kernels& portableKernels();
// Null where the processor lacks AVX2.
const Kernels* avx2Kernels();
// The fastest set the processor runs, unless useVectorKernels(false).
const Kernels& kernels();
void useVectorKernels(bool use);

// The portable arithmetic from item `i` on: the vector sets finish their remainders with it.
void cellsFrom(int i, const Tables& T, const float* g, float* state, std::int8_t* out, int ns);
void squashFrom(int i, const Tables& T, const float* v, std::int8_t* o, int n, bool logistic);

} // namespace see::lines
