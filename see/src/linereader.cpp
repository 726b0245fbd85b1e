// The forward pass of the line network and the reading of its outputs, done as the engine
// does them (int8 activations, the same tables for the squashing functions, the same
// noise beyond the picture's edges) so that lines read the same, only without the
// engine's per-step overhead.

#include "linemodel.h"

#include <leptonica/allheaders.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace see::lines {
namespace {

// Squashing functions by table with linear interpolation, as the engine computes them.
constexpr int kTableSize = 4096;
constexpr float kTableScale = 256.0f;

struct Tables {
    std::array<float, kTableSize + 1> tanh{}, logistic{};
    // Entries i and i + 1 side by side in the 8 bytes of one double, for the vector code:
    // one load fetches both ends of an interpolation.
    std::array<double, kTableSize> tanhPairs{}, logisticPairs{};
    Tables() {
        for (int i = 0; i < kTableSize; ++i) {
            tanh[std::size_t(i)] = float(std::tanh(i / 256.0));
            logistic[std::size_t(i)] = float(1 / (1 + std::exp(-i / 256.0)));
        }
        tanh[kTableSize] = logistic[kTableSize] = 1;
        for (std::size_t i = 0; i < kTableSize; ++i) {
            std::memcpy(&tanhPairs[i], &tanh[i], 2 * sizeof(float));
            std::memcpy(&logisticPairs[i], &logistic[i], 2 * sizeof(float));
        }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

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

// v = W u for int8 weights and input; `u` holds W.stride values (what lies beyond the
// inputs meets zero weights). `base` holds the sums to start from: the bias when null.
void dotPortable(const Weights& W, const std::int8_t* u, const std::int32_t* base, float* v) {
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

// The integer sums of `n` inputs (input t at x + t * xStride) against every row, bias
// included: out[t * outStride + r] for r < W.paddedRows.
void productsPortable(const Weights& W, const std::int8_t* x, std::size_t xStride, int n,
                      std::int32_t* out, std::size_t outStride) {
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

std::atomic<bool> vectorUnits{true};

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && vectorUnits.load(std::memory_order_relaxed);
}

// `v` has room for W.paddedRows results.
void dot(const Weights& W, const std::int8_t* u, std::vector<std::uint8_t>& magnitude, float* v,
         const std::int32_t* base = nullptr) {
    if (haveAvx2() && !W.pairs.empty() && !base) {
        dotPairsAvx2(W, u, v);
    } else if (haveAvx2()) {
        if (magnitude.size() < std::size_t(W.stride)) magnitude.resize(std::size_t(W.stride));
        dotAvx2(W, u, magnitude.data(), base, v);
    } else {
        dotPortable(W, u, base, v);
    }
}

// `out` has room for n * outStride sums, outStride >= W.paddedRows.
void products(const Weights& W, const std::int8_t* x, std::size_t xStride, int n,
              std::vector<std::uint8_t>& magnitude, std::int32_t* out, std::size_t outStride) {
    if (haveAvx2()) {
        const std::size_t need = std::size_t(n) * std::size_t(W.stride);
        if (magnitude.size() < need) magnitude.resize(need);
        productsAvx2(W, x, xStride, n, magnitude.data(), out, outStride);
    } else {
        productsPortable(W, x, xStride, n, out, outStride);
    }
}

// Gate inputs from integer sums, as the engine scales them.
void scaled(const Weights& W, const std::int32_t* sums, float* v) {
    for (int r = 0; r < W.rows; ++r) v[r] = float(sums[r]) * W.scale[std::size_t(r)];
}

// One step of LSTM cells: state and the int8 output updated from the gate inputs.
void cells(const Tables& T, const float* g, float* state, std::int8_t* out, int ns, bool avx2) {
    for (int i = avx2 ? cellsAvx2(T, g, state, out, ns) : 0; i < ns; ++i) {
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

void transpose(const Tensor& in, Tensor& out) {
    out.shape(in.w, in.h, in.d);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            std::memcpy(out.at(x, y), in.at(y, x), std::size_t(in.d));
}

void reverseX(const Tensor& in, Tensor& out) {
    out.shape(in.h, in.w, in.d);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            std::memcpy(out.at(y, in.w - 1 - x), in.at(y, x), std::size_t(in.d));
}

void reverseY(const Tensor& in, Tensor& out) {
    out.shape(in.h, in.w, in.d);
    for (int y = 0; y < in.h; ++y)
        std::memcpy(out.at(in.h - 1 - y, 0), in.at(y, 0), std::size_t(in.w) * std::size_t(in.d));
}

} // namespace

void LineReader::useVectorUnits(bool use) { vectorUnits = use; }

LineReader::LineReader(std::shared_ptr<const LineModel> model)
    : model_(std::move(model)), scratch_(model_->layers().size()) {
    tables();
}

// A layer's squashed and quantised outputs from its gate inputs `v`; false for the
// softmax, which is not done here.
bool squashed(const Tables& T, Kind kind, const float* v, std::int8_t* o, int n, bool avx2) {
    switch (kind) {
    case Kind::tanh:
        for (int i = avx2 ? squashAvx2(T, v, o, n, false) : 0; i < n; ++i) o[i] = quantised(tanhOf(T, v[i]));
        return true;
    case Kind::logistic:
        for (int i = avx2 ? squashAvx2(T, v, o, n, true) : 0; i < n; ++i) o[i] = quantised(logisticOf(T, v[i]));
        return true;
    case Kind::relu:
        for (int i = 0; i < n; ++i) o[i] = quantised(v[i] > 0 ? v[i] : 0.0f);
        return true;
    case Kind::linear:
        for (int i = 0; i < n; ++i) o[i] = quantised(v[i]);
        return true;
    default: return false;
    }
}

// Inputs handled together by the matrix products: their sums stay in the first level cache.
constexpr int kBlock = 16;

void LineReader::dense(const Layer& layer, const Tensor& in, Tensor& out) {
    if (&layer - model_->layers().data() == pooledLayer_) {
        pooledDense(layer, *pool_, in, out);
        return;
    }
    Scratch& s = scratch_[std::size_t(&layer - model_->layers().data())];
    const Weights& W = layer.weights;
    const Tables& T = tables();
    const bool avx2 = haveAvx2();
    const bool paired = avx2 && !W.pairs.empty();
    const int steps = in.h * in.w;
    const std::size_t rows = std::size_t(W.paddedRows);
    s.gates.resize(rows);
    s.sums.resize(kBlock * rows);
    if (layer.kind == Kind::softmax) {
        probs_.resize(std::size_t(steps) * std::size_t(W.rows));
        out.shape(in.h, in.w, 0);
    } else {
        out.shape(in.h, in.w, W.rows);
    }
    for (int t0 = 0; t0 < steps; t0 += kBlock) {
        const int n = std::min(kBlock, steps - t0);
        const std::int8_t* x = in.v.data() + std::size_t(t0) * std::size_t(in.d);
        if (!paired) products(W, x, std::size_t(in.d), n, s.blockWide, s.sums.data(), rows);
        for (int t = t0; t < t0 + n; ++t) {
            float* v = s.gates.data();
            if (paired) dotPairsAvx2(W, in.v.data() + std::size_t(t) * std::size_t(in.d), v);
            else scaled(W, s.sums.data() + std::size_t(t - t0) * rows, v);
            std::int8_t* o = out.v.data() + std::size_t(t) * std::size_t(W.rows);
            if (squashed(T, layer.kind, v, o, W.rows, avx2)) continue;
            // The softmax, in float.
            float* p = probs_.data() + std::size_t(t) * std::size_t(W.rows);
            const float top = *std::max_element(v, v + W.rows);
            float total = 0;
            for (int i = 0; i < W.rows; ++i) {
                p[i] = std::exp(std::clamp(v[i] - top, -86.0f, 0.0f));
                total += p[i];
            }
            if (total > 0)
                for (int i = 0; i < W.rows; ++i) p[i] /= total;
        }
    }
}

// Which layer, if any, can do the max-pool that follows child `child` of a series itself:
// the child's last layer when that is a dense layer whose squashing never decreases.
int LineReader::poolingLayer(const Layer& series, std::size_t child) const {
    const auto& layers = model_->layers();
    if (child + 1 >= series.children.size() ||
        layers[std::size_t(series.children[child + 1])].kind != Kind::maxpool)
        return -1;
    int last = series.children[child];
    while (layers[std::size_t(last)].kind == Kind::series) last = layers[std::size_t(last)].children.back();
    const Kind k = layers[std::size_t(last)].kind;
    return k == Kind::tanh || k == Kind::logistic || k == Kind::relu || k == Kind::linear ? last : -1;
}

// A dense layer followed by a max-pool, pooled before squashing: the output's squashing,
// scaling and quantising never decrease with the integer sum (for a row of negative scale
// they never increase), so the largest output of a window is that of its largest sum (its
// smallest). Only one pixel in a window is squashed, and pixels no window takes are not
// computed.
void LineReader::pooledDense(const Layer& layer, const Layer& pool, const Tensor& in, Tensor& out) {
    Scratch& s = scratch_[std::size_t(&layer - model_->layers().data())];
    const Weights& W = layer.weights;
    const Tables& T = tables();
    const bool avx2 = haveAvx2();
    const std::size_t rows = std::size_t(W.paddedRows);
    const int sx = pool.ax, sy = pool.ay;
    out.shape(in.h / sy, in.w / sx, W.rows);
    s.sums.resize(3 * rows);
    s.gates.resize(rows);
    std::int32_t* flip = s.sums.data() + 2 * rows; // all ones for rows of negative scale
    for (std::size_t r = 0; r < rows; ++r) flip[r] = W.scale[r] < 0.0f ? -1 : 0;
    std::int32_t* best = s.sums.data();
    std::int32_t* here = s.sums.data() + rows;
    const bool paired = avx2 && !W.pairs.empty();
    std::vector<const std::int8_t*> window(std::size_t(sx) * std::size_t(sy));
    for (int oy = 0; oy < out.h; ++oy)
        for (int ox = 0; ox < out.w; ++ox) {
            for (int dx = 0, i = 0; dx < sx; ++dx)
                for (int dy = 0; dy < sy; ++dy) window[std::size_t(i++)] = in.at(oy * sy + dy, ox * sx + dx);
            if (paired) {
                pooledPairsAvx2(W, window.data(), int(window.size()), flip, best);
            } else {
                for (std::size_t i = 0; i < window.size(); ++i) {
                    products(W, window[i], 0, 1, s.blockWide, here, rows);
                    for (std::size_t r = 0; r < rows; ++r)
                        best[r] = i == 0 ? here[r] ^ flip[r] : std::max(best[r], here[r] ^ flip[r]);
                }
            }
            for (std::size_t r = 0; r < rows; ++r) best[r] ^= flip[r];
            scaled(W, best, s.gates.data());
            squashed(T, layer.kind, s.gates.data(), out.at(oy, ox), W.rows, avx2);
        }
}

// An LSTM along x: the input part of the gates for a block of steps at once, then the
// steps one by one with the part that reads the previous output.
void LineReader::lstm(const Layer& layer, const Tensor& in, Tensor& out) {
    Scratch& s = scratch_[std::size_t(&layer - model_->layers().data())];
    const Weights& X = layer.inputPart;
    const Weights& H = layer.recurrentPart;
    const Tables& T = tables();
    const bool avx2 = haveAvx2();
    const int ns = layer.ns;
    const std::size_t rows = std::size_t(X.paddedRows);
    out.shape(in.h, in.w, ns);
    std::vector<std::int8_t>& recurrent = s.sources; // the previous output, padded
    recurrent.assign(std::size_t(H.stride), 0);
    s.sums.resize(kBlock * rows);
    s.gates.resize(rows);
    s.state.resize(std::size_t(ns));
    float* g = s.gates.data();
    float* state = s.state.data();
    for (int y = 0; y < in.h; ++y) {
        std::fill(state, state + ns, 0.0f);
        std::fill(recurrent.begin(), recurrent.end(), std::int8_t(0));
        for (int x0 = 0; x0 < in.w; x0 += kBlock) {
            const int n = std::min(kBlock, in.w - x0);
            products(X, in.at(y, x0), std::size_t(in.d), n, s.blockWide, s.sums.data(), rows);
            for (int x = x0; x < x0 + n; ++x) {
                dot(H, recurrent.data(), s.wide, g, s.sums.data() + std::size_t(x - x0) * rows);
                cells(T, g, state, recurrent.data(), ns, avx2);
                std::memcpy(out.at(y, x), recurrent.data(), std::size_t(ns));
            }
        }
    }
}

// The summarising LSTM: each row of `in` is a sequence of its own and only the last
// output is kept. Rows are independent, so a block of them steps together and each weight
// row loaded serves the whole block.
void LineReader::summary(const Layer& layer, const Tensor& in, Tensor& out) {
    Scratch& s = scratch_[std::size_t(&layer - model_->layers().data())];
    const Weights& W = layer.weights;
    const Tables& T = tables();
    const bool avx2 = haveAvx2();
    const int ns = layer.ns, ni = layer.ni;
    const std::size_t rows = std::size_t(W.paddedRows), stride = std::size_t(W.stride);
    out.shape(in.h, 1, ns);
    s.sources.resize(kBlock * stride); // per row: [input | previous output], padded
    s.sums.resize(kBlock * rows);
    s.gates.resize(rows);
    s.state.resize(kBlock * std::size_t(ns));
    for (int y0 = 0; y0 < in.h; y0 += kBlock) {
        const int n = std::min(kBlock, in.h - y0);
        std::fill(s.sources.begin(), s.sources.end(), std::int8_t(0));
        std::fill(s.state.begin(), s.state.end(), 0.0f);
        for (int x = 0; x < in.w; ++x) {
            for (int k = 0; k < n; ++k)
                std::memcpy(s.sources.data() + std::size_t(k) * stride, in.at(y0 + k, x), std::size_t(ni));
            // The first step has no previous output: its input part alone gives the sums.
            products(x == 0 ? layer.inputPart : W, s.sources.data(), stride, n, s.blockWide,
                     s.sums.data(), rows);
            for (int k = 0; k < n; ++k) {
                scaled(W, s.sums.data() + std::size_t(k) * rows, s.gates.data());
                cells(T, s.gates.data(), s.state.data() + std::size_t(k) * std::size_t(ns),
                      s.sources.data() + std::size_t(k) * stride + std::size_t(ni), ns, avx2);
            }
        }
        for (int k = 0; k < n; ++k)
            std::memcpy(out.at(y0 + k, 0), s.sources.data() + std::size_t(k) * stride + std::size_t(ni),
                        std::size_t(ns));
    }
}

void LineReader::run(int index, const Tensor& in, Tensor& out) {
    const Layer& layer = model_->layers()[std::size_t(index)];
    Scratch& s = scratch_[std::size_t(index)];
    switch (layer.kind) {
    case Kind::input:
        out.shape(in.h, in.w, in.d);
        std::memcpy(out.v.data(), in.v.data(), in.size());
        break;
    case Kind::series: {
        const Tensor* current = &in;
        bool first = true;
        const int outerPooled = pooledLayer_; // set by a series this one is the end of
        const Layer* outerPool = pool_;
        for (std::size_t i = 0; i < layer.children.size(); ++i) {
            Tensor& next = first ? s.a : s.b;
            first = !first;
            const int pooled = poolingLayer(layer, i);
            pooledLayer_ = pooled >= 0 ? pooled : outerPooled;
            pool_ = pooled >= 0 ? &model_->layers()[std::size_t(layer.children[i + 1])] : outerPool;
            run(layer.children[i], *current, next);
            current = &next;
            if (pooled >= 0) ++i; // the pool is done
        }
        pooledLayer_ = outerPooled;
        pool_ = outerPool;
        out.shape(current->h, current->w, current->d);
        std::memcpy(out.v.data(), current->v.data(), current->size());
        break;
    }
    case Kind::parallel: {
        int depth = 0;
        for (int c : layer.children) {
            run(c, in, scratch_[std::size_t(c)].out);
            depth += scratch_[std::size_t(c)].out.d;
        }
        const Tensor& first = scratch_[std::size_t(layer.children[0])].out;
        out.shape(first.h, first.w, depth);
        int offset = 0;
        for (int c : layer.children) {
            const Tensor& part = scratch_[std::size_t(c)].out;
            for (int y = 0; y < out.h; ++y)
                for (int x = 0; x < out.w; ++x)
                    std::memcpy(out.at(y, x) + offset, part.at(y, x), std::size_t(part.d));
            offset += part.d;
        }
        break;
    }
    case Kind::xreversed:
        reverseX(in, s.a);
        run(layer.children[0], s.a, s.b);
        reverseX(s.b, out);
        break;
    case Kind::yreversed:
        reverseY(in, s.a);
        run(layer.children[0], s.a, s.b);
        reverseY(s.b, out);
        break;
    case Kind::transposed:
        transpose(in, s.a);
        run(layer.children[0], s.a, s.b);
        transpose(s.b, out);
        break;
    case Kind::convolve: {
        // Neighbours beyond the picture are noise from the engine's generator, drawn in the
        // engine's order. Everything in locals: the int8 stores may alias anything else.
        const int ni = layer.ni, ax = layer.ax, ay = layer.ay, ky = 2 * ay + 1, h = in.h, w = in.w;
        const std::ptrdiff_t row = std::ptrdiff_t(w) * ni;
        out.shape(h, w, layer.no);
        const std::int8_t* src = in.v.data();
        std::int8_t* o = out.v.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x >= ax && x + ax < w && y >= ay && y + ay < h) {
                    for (int dx = -ax; dx <= ax; ++dx) {
                        const std::int8_t* p = src + (std::ptrdiff_t(y - ay) * w + (x + dx)) * ni;
                        for (int dy = 0; dy < ky; ++dy, p += row)
                            if (ni == 1) *o++ = *p;
                            else for (int i = 0; i < ni; ++i) *o++ = p[i];
                    }
                    continue;
                }
                for (int dx = -ax; dx <= ax; ++dx) {
                    const int xx = x + dx;
                    if (xx < 0 || xx >= w) {
                        for (int i = 0; i < ky * ni; ++i) *o++ = noise();
                        continue;
                    }
                    for (int dy = -ay; dy <= ay; ++dy) {
                        const int yy = y + dy;
                        if (yy < 0 || yy >= h) {
                            for (int i = 0; i < ni; ++i) *o++ = noise();
                            continue;
                        }
                        const std::int8_t* p = src + (std::ptrdiff_t(yy) * w + xx) * ni;
                        for (int i = 0; i < ni; ++i) *o++ = p[i];
                    }
                }
            }
        break;
    }
    case Kind::maxpool: {
        out.shape(in.h / layer.ay, in.w / layer.ax, in.d);
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x) {
                std::int8_t* o = out.at(y, x);
                std::memcpy(o, in.at(y * layer.ay, x * layer.ax), std::size_t(in.d));
                for (int dx = 0; dx < layer.ax; ++dx)
                    for (int dy = 0; dy < layer.ay; ++dy) {
                        const std::int8_t* p = in.at(y * layer.ay + dy, x * layer.ax + dx);
                        for (int i = 0; i < in.d; ++i) o[i] = std::max(o[i], p[i]);
                    }
            }
        break;
    }
    case Kind::lstm: lstm(layer, in, out); break;
    case Kind::summary: summary(layer, in, out); break;
    default: dense(layer, in, out); break;
    }
}

std::int8_t LineReader::noise() {
    const double r = 127.0 * 2.0 * double(std::int32_t(random_())) / double(std::numeric_limits<std::int32_t>::max()) - 127.0;
    return std::int8_t(roundedInt(r));
}

const std::vector<float>& LineReader::forward(const Tensor& input, int* steps) {
    random_.seed(model_->seed());
    random_();
    run(model_->root(), input, output_);
    *steps = output_.w;
    return probs_;
}

LineText LineReader::read(Pix* line) {
    LineText result;
    if (!line) return result;
    const int height = pixGetHeight(line);
    if (height <= 0 || pixGetWidth(line) <= 0) return result;
    // As the engine prepares a line: scaled to the network's height in colour, then grey.
    // The caller's picture is only read (no clone: its reference count is not atomic).
    Pix* converted = pixGetDepth(line) < 8 ? pixConvertTo8(line, 0) : nullptr;
    Pix* source = converted ? converted : line;
    const float factor = float(model_->inputHeight()) / float(height);
    Pix* scaled = pixScale(source, factor, factor);
    pixDestroy(&converted);
    if (!scaled) return result;
    Pix* grey = pixGetDepth(scaled) == 8 && !pixGetColormap(scaled) ? pixClone(scaled)
                                                                     : pixConvertTo8(scaled, 0);
    pixDestroy(&scaled);
    if (!grey) return result;
    const int w = pixGetWidth(grey), h = pixGetHeight(grey);
    const int minWidth = model_->xScale();
    if (w <= minWidth || h < minWidth || h != model_->inputHeight()) {
        pixDestroy(&grey);
        return result;
    }
    // Black and white from the local extremes along the middle row.
    const l_uint32* data = pixGetData(grey);
    const int wpl = pixGetWpl(grey);
    std::array<int, 256> mins{}, maxes{};
    int minCount = 0, maxCount = 0;
    {
        const l_uint32* row = data + std::size_t(h / 2) * std::size_t(wpl);
        if (w >= 3) {
            int prev = GET_DATA_BYTE(row, 0), curr = GET_DATA_BYTE(row, 1);
            for (int x = 1; x + 1 < w; ++x) {
                const int next = GET_DATA_BYTE(row, x + 1);
                if ((curr < prev && curr <= next) || (curr <= prev && curr < next))
                    ++mins[std::size_t(curr)], ++minCount;
                if ((curr > prev && curr >= next) || (curr >= prev && curr > next))
                    ++maxes[std::size_t(curr)], ++maxCount;
                prev = curr;
                curr = next;
            }
        }
    }
    if (minCount == 0) mins[0] = 1, minCount = 1;
    if (maxCount == 0) maxes[255] = 1, maxCount = 1;
    const auto percentile = [](const std::array<int, 256>& counts, int total, double share) {
        double target = std::clamp(share * total, 1.0, double(total));
        int sum = 0, index = 0;
        while (index < 256 && sum < target) sum += counts[std::size_t(index++)];
        if (index == 0) return 0.0;
        return index - (sum - target) / counts[std::size_t(index - 1)];
    };
    const float black = float(percentile(mins, minCount, 0.25));
    const float white = float(percentile(maxes, maxCount, 0.75));
    float contrast = (white - black) / 2.0f;
    if (contrast <= 0.0f) contrast = 1.0f;
    input_.shape(h, w, 1);
    for (int y = 0; y < h; ++y) {
        const l_uint32* row = data + std::size_t(y) * std::size_t(wpl);
        std::int8_t* o = input_.at(y, 0);
        for (int x = 0; x < w; ++x) {
            const float value = (float(GET_DATA_BYTE(row, x)) - black) / contrast - 1.0f;
            o[x] = std::int8_t(std::clamp(roundedInt(128.0f * value), -127, 127));
        }
    }
    pixDestroy(&grey);
    int steps = 0;
    const std::vector<float>& probs = forward(input_, &steps);
    return decode(probs, steps);
}

LineText LineReader::decode(const std::vector<float>& probs, int steps) const {
    // The best path as the engine's search finds it without a dictionary: at each step the
    // two best codes and the null compete; a character may take a step with the null's
    // probability added when it is followed by a repeat of itself (and the null may lend a
    // repeat its probability when no repeat follows), so a character fading into the nulls
    // around it is not lost. Certainty of a step is its log probability with the engine's
    // offset (its search also scales that, which the engine's confidences on the line corpus
    // show does not reach them). A character is as certain as its least certain step (and
    // the nulls before it); a word as its least certain character and the spaces either
    // side, and scores 100 + 5 * 7 * certainty.
    constexpr float kOffset = -0.085f, kWordScale = 7.0f;
    const int codes = model_->codes(), null = model_->nullCode(), space = model_->spaceCode();
    enum Cont { any, onlyDup, noDup };
    struct Node {
        int code = -1;
        Cont cont = any;
        bool dup = false;
        float cert = 0, score = -std::numeric_limits<float>::infinity();
        int prev = -1; // index into the previous step's nodes
    };
    constexpr int kSlots = 9; // three codes by three continuations
    std::vector<Node> nodes(static_cast<std::size_t>(steps) * kSlots);
    const auto certainty = [&](float prob) {
        const float logp = prob > std::exp(-20.0f) ? std::log(prob) : -20.0f;
        return logp + kOffset;
    };
    int top = -1, secondTop = -1;
    for (int t = 0; t < steps; ++t) {
        const float* p = probs.data() + std::size_t(t) * std::size_t(codes);
        top = 0, secondTop = -1;
        for (int c = 1; c < codes; ++c) {
            if (p[c] > p[top]) secondTop = top, top = c;
            else if (secondTop < 0 || p[c] > p[secondTop]) secondTop = c;
        }
        std::array<int, 3> candidates{top, secondTop, null};
        int count = 3;
        if (top == null) candidates = {top, secondTop, -1}, count = 2;
        else if (secondTop == null) candidates = {top, null, -1}, count = 2;
        Node* here = nodes.data() + std::size_t(t) * kSlots;
        const auto slot = [&](int code, Cont cont) -> Node* {
            for (int i = 0; i < count; ++i)
                if (candidates[std::size_t(i)] == code) return here + i * 3 + int(cont);
            return nullptr;
        };
        const auto offer = [&](int code, Cont cont, bool dup, float cert, float before, int prev) {
            Node* n = slot(code, cont);
            if (!n || before + cert <= n->score) return;
            *n = {code, cont, dup, cert, before + cert, prev};
        };
        const auto fresh = [&](int prevCode, Cont prevCont, float before, int prev) {
            for (int i = 0; i < count; ++i) {
                const int c = candidates[std::size_t(i)];
                if (c == prevCode) continue;
                const float cert = certainty(p[c]);
                if (cert < -20.0f && c != null) continue;
                offer(c, any, false, cert, before, prev);
                if (c == null) continue;
                float prob = p[c] + p[null];
                if (prevCont == any && prevCode >= 0 && prevCode != null &&
                    ((prevCode == top && c == secondTop) || (c == top && prevCode == secondTop)))
                    prob += p[prevCode];
                offer(c, onlyDup, false, certainty(prob), before, prev);
            }
        };
        if (t == 0) {
            fresh(-1, any, 0.0f, -1);
            continue;
        }
        const Node* before = here - kSlots;
        for (int i = 0; i < kSlots; ++i) {
            const Node& b = before[i];
            if (b.code < 0 || !std::isfinite(b.score)) continue;
            if (slot(b.code, any)) { // the same code again
                if (b.cont != noDup) offer(b.code, any, true, certainty(p[b.code]), b.score, i);
                if (b.cont == any && b.code != null)
                    offer(b.code, noDup, true, certainty(p[b.code] + p[null]), b.score, i);
            }
            if (b.cont == onlyDup) continue;
            fresh(b.code, b.cont, b.score, i);
        }
    }
    // The path back from the best end that does not wait for a repeat.
    std::vector<const Node*> path(static_cast<std::size_t>(steps), nullptr);
    if (steps > 0) {
        const Node* last = nodes.data() + std::size_t(steps - 1) * kSlots;
        int best = -1;
        for (int i = 0; i < kSlots; ++i)
            if (last[i].code >= 0 && last[i].cont != onlyDup && std::isfinite(last[i].score) &&
                (best < 0 || last[i].score > last[best].score))
                best = i;
        for (int t = steps - 1; t >= 0 && best >= 0; --t) {
            const Node* n = nodes.data() + std::size_t(t) * kSlots + best;
            path[std::size_t(t)] = n;
            best = n->prev;
        }
        if (!path[0]) path.clear();
    }
    struct Char { int code; float cert; };
    std::vector<Char> chars;
    for (std::size_t t = 0; t < path.size();) {
        float cert = 0;
        while (t < path.size() && (path[t]->code == null || model_->text(path[t]->code).empty()))
            cert = std::min(cert, path[t++]->cert);
        if (t == path.size()) {
            if (!chars.empty()) chars.back().cert = std::min(chars.back().cert, cert);
            break;
        }
        const int code = path[t]->code;
        if (code == space && !chars.empty()) { // nulls before a space go to the character
            chars.back().cert = std::min(chars.back().cert, cert);
            cert = 0;
        }
        do {
            cert = std::min(cert, path[t++]->cert);
        } while (t < path.size() && path[t]->dup);
        chars.push_back({code, cert});
    }

    LineText result;
    int confSum = 0, words = 0;
    double prevSpace = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (chars[i].code == space) {
            prevSpace = double(chars[i].cert);
            ++i;
            continue;
        }
        double cert = 0;
        std::string text;
        for (; i < chars.size() && chars[i].code != space; ++i) {
            cert = std::min(cert, double(chars[i].cert));
            text += model_->text(chars[i].code);
        }
        const double nextSpace = i < chars.size() ? double(chars[i].cert) : 0.0;
        const double word = std::min(cert, std::min(nextSpace, prevSpace)) * double(kWordScale);
        confSum += std::clamp(static_cast<int>(100 + 5 * word), 0, 100);
        ++words;
        if (!result.text.empty()) result.text += ' ';
        result.text += text;
        prevSpace = 0;
    }
    result.conf = words > 0 ? (confSum / words) / 100.0 : 0.0;
    return result;
}

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length && i + std::size_t(k) < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3F);
        out.push_back(point);
        i += std::size_t(length);
    }
    return out;
}

std::shared_ptr<const LineModel> LineModel::installed() {
    static const std::shared_ptr<const LineModel> model =
        load(VANTREL_SEE_TESSDATA "/eng.traineddata", nullptr);
    return model;
}

} // namespace see::lines
