// The line network's kernels with AVX2: the same answers as the portable ones, to the bit.

#include "kernels.h"

#include <immintrin.h>

namespace see::lines {
namespace {

// The same with AVX2, eight rows at a time: the input's sign moved onto the weights so that
// one unsigned-by-signed multiply adds pairs of products (at most 2 * 127 * 128, no overflow).
__attribute__((target("avx2"))) void dotAvx2(const Weights& W, const std::int8_t* u,
                                             std::uint8_t* magnitude, const std::int32_t* base,
                                             float* v) {
    if (!base) base = W.bias.data();
    const int n = W.stride;
    for (int j = 0; j < n; j += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude + j),
                         _mm_abs_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + j))));
    // Half-width vectors, as in productsAvx2.
    const __m128i ones = _mm_set1_epi16(1);
    for (int r = 0; r < W.paddedRows; r += 8) {
        const std::int8_t* w = W.w.data() + std::size_t(r) * std::size_t(n);
        __m128i acc[8];
        for (auto& a : acc) a = _mm_setzero_si128();
        for (int j = 0; j < n; j += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + j));
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude + j));
            for (int k = 0; k < 8; ++k) {
                const __m128i wk = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(w + std::size_t(k) * std::size_t(n) + std::size_t(j)));
                acc[k] = _mm_add_epi32(acc[k], _mm_madd_epi16(_mm_maddubs_epi16(m, _mm_sign_epi8(wk, x)), ones));
            }
        }
        for (int half = 0; half < 2; ++half) {
            const __m128i* a4 = acc + 4 * half;
            __m128i sum = _mm_hadd_epi32(_mm_hadd_epi32(a4[0], a4[1]), _mm_hadd_epi32(a4[2], a4[3]));
            sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + r + 4 * half)));
            _mm_storeu_ps(v + r + 4 * half, _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_loadu_ps(W.scale.data() + r + 4 * half)));
        }
    }
}

// productsPortable with AVX2: four rows by two inputs at a time, so that each weight
// loaded serves two inputs and the rows stay in the first level cache while all the
// inputs pass. `magnitude` has room for n * W.stride bytes.
__attribute__((target("avx2"))) void productsAvx2(const Weights& W, const std::int8_t* x,
                                                  std::size_t xStride, int n,
                                                  std::uint8_t* magnitude, std::int32_t* out,
                                                  std::size_t outStride) {
    const std::size_t k = std::size_t(W.stride);
    for (int t = 0; t < n; ++t)
        for (std::size_t j = 0; j < k; j += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude + std::size_t(t) * k + j),
                             _mm_abs_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                 x + std::size_t(t) * xStride + j))));
    // Half-width vectors: on processors that split the full width in two they issue as
    // fast, and they need fewer registers.
    const __m128i ones = _mm_set1_epi16(1);
    for (int r = 0; r < W.paddedRows; r += 4) {
        const std::int8_t* w = W.w.data() + std::size_t(r) * k;
        const __m128i bias = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W.bias.data() + r));
        for (int t = 0; t < n; t += 2) {
            const int t1 = std::min(t + 1, n - 1);
            const std::int8_t* x0 = x + std::size_t(t) * xStride;
            const std::int8_t* x1 = x + std::size_t(t1) * xStride;
            const std::uint8_t* m0 = magnitude + std::size_t(t) * k;
            const std::uint8_t* m1 = magnitude + std::size_t(t1) * k;
            __m128i acc[8];
            for (auto& a : acc) a = _mm_setzero_si128();
            for (std::size_t j = 0; j < k; j += 16) {
                const __m128i xa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + j));
                const __m128i ma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m0 + j));
                const __m128i xb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + j));
                const __m128i mb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m1 + j));
                for (int q = 0; q < 4; ++q) {
                    const __m128i wq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + std::size_t(q) * k + j));
                    acc[q] = _mm_add_epi32(acc[q], _mm_madd_epi16(_mm_maddubs_epi16(ma, _mm_sign_epi8(wq, xa)), ones));
                    acc[4 + q] = _mm_add_epi32(acc[4 + q], _mm_madd_epi16(_mm_maddubs_epi16(mb, _mm_sign_epi8(wq, xb)), ones));
                }
            }
            const __m128i s0 = _mm_hadd_epi32(_mm_hadd_epi32(acc[0], acc[1]), _mm_hadd_epi32(acc[2], acc[3]));
            const __m128i s1 = _mm_hadd_epi32(_mm_hadd_epi32(acc[4], acc[5]), _mm_hadd_epi32(acc[6], acc[7]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(t) * outStride + std::size_t(r)),
                             _mm_add_epi32(s0, bias));
            if (t1 != t)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(t1) * outStride + std::size_t(r)),
                                 _mm_add_epi32(s1, bias));
        }
    }
}

// The same for a layer of few inputs, from its paired weights.
__attribute__((target("avx2"))) void dotPairsAvx2(const Weights& W, const std::int8_t* u, float* v) {
    const int pairs = (W.inputs + 1) / 2;
    const std::int16_t* w = W.pairs.data();
    for (int r = 0; r < W.paddedRows; r += 8) {
        __m256i acc = _mm256_setzero_si256();
        for (int k = 0; k < pairs; ++k, w += 16) {
            const std::uint32_t two = std::uint16_t(std::int16_t(u[2 * k])) |
                                      (std::uint32_t(std::uint16_t(std::int16_t(u[2 * k + 1]))) << 16);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), _mm256_set1_epi32(std::int32_t(two))));
        }
        acc = _mm256_add_epi32(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(W.bias.data() + r)));
        _mm256_storeu_ps(v + r, _mm256_mul_ps(_mm256_cvtepi32_ps(acc), _mm256_loadu_ps(W.scale.data() + r)));
    }
}

// For a layer of few inputs followed by a max-pool: over the window's `count` inputs, the
// largest of each row's integer sums (bias included) after xor with `flip`. Each input's
// pairs are spread once for all blocks of rows.
__attribute__((target("avx2"))) void pooledPairsAvx2(const Weights& W, const std::int8_t* const* inputs,
                                                     int count, const std::int32_t* flip, std::int32_t* best) {
    const int pairs = (W.inputs + 1) / 2; // at most 8
    for (int p = 0; p < count; ++p) {
        const __m256i all = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs[p])));
        __m256i two[8];
        for (int k = 0; k < pairs; ++k) two[k] = _mm256_permutevar8x32_epi32(all, _mm256_set1_epi32(k));
        const std::int16_t* w = W.pairs.data();
        for (int r = 0; r < W.paddedRows; r += 8) {
            __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(W.bias.data() + r));
            for (int k = 0; k < pairs; ++k, w += 16)
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), two[k]));
            acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(flip + r)));
            __m256i* b = reinterpret_cast<__m256i*>(best + r);
            _mm256_storeu_si256(b, p == 0 ? acc : _mm256_max_epi32(acc, _mm256_loadu_si256(b)));
        }
    }
}

// Eight squashed values at once, the same arithmetic as fromTable.
__attribute__((target("avx2"))) inline __m256 tableAvx2(const double* pairs, __m256 ax) {
    const __m256 x = _mm256_min_ps(_mm256_mul_ps(ax, _mm256_set1_ps(kTableScale)),
                                   _mm256_set1_ps(float(kTableSize - 1)));
    const __m256i index = _mm256_cvttps_epi32(x);
    // Separate loads beat the gather instruction on processors where it is microcoded;
    // each load brings both ends, and two shuffles sort them into a and b.
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    const __m128d p01 = _mm_loadh_pd(_mm_load_sd(pairs + at[0]), pairs + at[1]);
    const __m128d p23 = _mm_loadh_pd(_mm_load_sd(pairs + at[2]), pairs + at[3]);
    const __m128d p45 = _mm_loadh_pd(_mm_load_sd(pairs + at[4]), pairs + at[5]);
    const __m128d p67 = _mm_loadh_pd(_mm_load_sd(pairs + at[6]), pairs + at[7]);
    const __m256 lo = _mm256_castpd_ps(_mm256_set_m128d(p45, p01)); // a0 b0 a1 b1 | a4 b4 a5 b5
    const __m256 hi = _mm256_castpd_ps(_mm256_set_m128d(p67, p23)); // a2 b2 a3 b3 | a6 b6 a7 b7
    const __m256 a = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 b = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 value = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a),
                                                        _mm256_sub_ps(x, _mm256_cvtepi32_ps(index))));
    const __m256 top = _mm256_castsi256_ps(_mm256_cmpeq_epi32(index, _mm256_set1_epi32(kTableSize - 1)));
    return _mm256_blendv_ps(value, _mm256_set1_ps(1.0f), top);
}
__attribute__((target("avx2"))) inline __m256 tanhAvx2(const Tables& t, __m256 x) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    return _mm256_or_ps(tableAvx2(t.tanhPairs.data(), _mm256_andnot_ps(sign, x)), _mm256_and_ps(sign, x));
}
__attribute__((target("avx2"))) inline __m256 logisticAvx2(const Tables& t, __m256 x) {
    const __m256 v = tableAvx2(t.logisticPairs.data(), _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x));
    return _mm256_blendv_ps(v, _mm256_sub_ps(_mm256_set1_ps(1.0f), v), x);
}
// Eight activations to int8, as quantised().
__attribute__((target("avx2"))) inline void storeQuantised(std::int8_t* o, __m256 x) {
    __m256 y = _mm256_mul_ps(x, _mm256_set1_ps(127.0f));
    y = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-127.0f)), _mm256_set1_ps(127.0f));
    const __m256 magnitude = _mm256_add_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), y), _mm256_set1_ps(0.5f));
    const __m256i i = _mm256_sign_epi32(_mm256_cvttps_epi32(magnitude), _mm256_castps_si256(y));
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packs_epi16(w, w));
}

// One step of LSTM cells from their gate inputs (stacked CI, GI, GF1, GO).
__attribute__((target("avx2"))) int cellsAvx2(const Tables& T, const float* g, float* state,
                                              std::int8_t* out, int ns) {
    int i = 0;
    for (; i + 8 <= ns; i += 8) {
        const __m256 ci = tanhAvx2(T, _mm256_loadu_ps(g + i));
        const __m256 gi = logisticAvx2(T, _mm256_loadu_ps(g + ns + i));
        const __m256 f = logisticAvx2(T, _mm256_loadu_ps(g + 2 * ns + i));
        const __m256 go = logisticAvx2(T, _mm256_loadu_ps(g + 3 * ns + i));
        __m256 c = _mm256_mul_ps(_mm256_loadu_ps(state + i), f);
        c = _mm256_add_ps(c, _mm256_mul_ps(ci, gi));
        c = _mm256_min_ps(_mm256_max_ps(c, _mm256_set1_ps(-100.0f)), _mm256_set1_ps(100.0f));
        _mm256_storeu_ps(state + i, c);
        storeQuantised(out + i, _mm256_mul_ps(tanhAvx2(T, c), go));
    }
    return i;
}

// Squashed and quantised outputs of a fully connected layer; returns how many were done.
__attribute__((target("avx2"))) int squashAvx2(const Tables& T, const float* v, std::int8_t* o,
                                               int n, bool logistic) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(v + i);
        storeQuantised(o + i, logistic ? logisticAvx2(T, x) : tanhAvx2(T, x));
    }
    return i;
}

void dotSet(const Weights& W, const std::int8_t* u, std::vector<std::uint8_t>& scratch,
            const std::int32_t* base, float* v) {
    if (!W.pairs.empty() && !base) {
        dotPairsAvx2(W, u, v);
        return;
    }
    if (scratch.size() < std::size_t(W.stride)) scratch.resize(std::size_t(W.stride));
    dotAvx2(W, u, scratch.data(), base, v);
}

void productsSet(const Weights& W, const std::int8_t* x, std::size_t xStride, int n,
                 std::vector<std::uint8_t>& scratch, std::int32_t* out, std::size_t outStride) {
    const std::size_t need = std::size_t(n) * std::size_t(W.stride);
    if (scratch.size() < need) scratch.resize(need);
    productsAvx2(W, x, xStride, n, scratch.data(), out, outStride);
}

void cellsSet(const Tables& T, const float* g, float* state, std::int8_t* out, int ns) {
    cellsFrom(cellsAvx2(T, g, state, out, ns), T, g, state, out, ns);
}

void squashSet(const Tables& T, const float* v, std::int8_t* o, int n, bool logistic) {
    squashFrom(squashAvx2(T, v, o, n, logistic), T, v, o, n, logistic);
}

} // namespace

const Kernels* avx2Kernels() {
    static const Kernels set{"avx2", dotSet, productsSet, dotPairsAvx2, pooledPairsAvx2,
                             cellsSet, squashSet};
    static const bool have = __builtin_cpu_supports("avx2");
    return have ? &set : nullptr;
}

} // namespace see::lines
