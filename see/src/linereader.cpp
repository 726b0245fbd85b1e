// The forward pass of the line network and the reading of its outputs, done as the engine
// does them (int8 activations, the same tables for the squashing functions, the same
// noise beyond the picture's edges) so that lines read the same, only without the
// engine's per-step overhead.

#include "linemodel.h"

#include <leptonica/allheaders.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace see::lines {
namespace {

// Squashing functions by table with linear interpolation, as the engine computes them.
constexpr int kTableSize = 4096;
constexpr float kTableScale = 256.0f;

struct Tables {
    std::array<float, kTableSize> tanh{}, logistic{};
    Tables() {
        for (int i = 0; i < kTableSize; ++i) {
            tanh[std::size_t(i)] = float(std::tanh(i / 256.0));
            logistic[std::size_t(i)] = float(1 / (1 + std::exp(-i / 256.0)));
        }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

inline float fromTable(const std::array<float, kTableSize>& table, float x) {
    x *= kTableScale;
    const auto index = static_cast<unsigned>(x);
    if (index >= kTableSize - 1) return 1;
    const float a = table[index], b = table[index + 1];
    return a + (b - a) * (x - float(index));
}
inline float tanhOf(float x) {
    return x < 0 ? -fromTable(tables().tanh, -x) : fromTable(tables().tanh, x);
}
inline float logisticOf(float x) {
    return x < 0 ? 1 - fromTable(tables().logistic, -x) : fromTable(tables().logistic, x);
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

// v = W u for int8 weights and input; `u` holds W.stride values (zero beyond the inputs).
void dotPortable(const Weights& W, const std::int8_t* u, float* v) {
    const std::size_t n = std::size_t(W.stride);
    for (int r = 0; r < W.rows; ++r) {
        const std::int8_t* w = W.w.data() + std::size_t(r) * n;
        std::int32_t total = 0;
        for (std::size_t j = 0; j < n; ++j)
            total += std::int32_t(w[j]) * std::int32_t(u[j]);
        v[r] = float(total + W.bias[std::size_t(r)]) * W.scale[std::size_t(r)];
    }
}

__attribute__((target("avx2"))) inline __m256i load(const std::int8_t* p) {
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline std::int32_t sum8(__m256i a) {
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i t = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    return _mm_cvtsi128_si32(_mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1)));
}

// The same with AVX2: the input widened to int16 once, four rows at a time.
__attribute__((target("avx2"))) void dotAvx2(const Weights& W, const std::int8_t* u,
                                             std::int16_t* wide, float* v) {
    const int n = W.stride;
    for (int j = 0; j < n; j += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + j),
                            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + j))));
    const auto row = [&](int r) {
        return W.w.data() + std::size_t(r) * std::size_t(n);
    };
    int r = 0;
    for (; r + 4 <= W.rows; r += 4) {
        const std::int8_t *w0 = row(r), *w1 = row(r + 1), *w2 = row(r + 2), *w3 = row(r + 3);
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < n; j += 16) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide + j));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(load(w0 + j), x));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(load(w1 + j), x));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(load(w2 + j), x));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(load(w3 + j), x));
        }
        v[r] = float(sum8(a0) + W.bias[std::size_t(r)]) * W.scale[std::size_t(r)];
        v[r + 1] = float(sum8(a1) + W.bias[std::size_t(r + 1)]) * W.scale[std::size_t(r + 1)];
        v[r + 2] = float(sum8(a2) + W.bias[std::size_t(r + 2)]) * W.scale[std::size_t(r + 2)];
        v[r + 3] = float(sum8(a3) + W.bias[std::size_t(r + 3)]) * W.scale[std::size_t(r + 3)];
    }
    for (; r < W.rows; ++r) {
        const std::int8_t* w = row(r);
        __m256i a = _mm256_setzero_si256();
        for (int j = 0; j < n; j += 16)
            a = _mm256_add_epi32(a, _mm256_madd_epi16(load(w + j),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide + j))));
        v[r] = float(sum8(a) + W.bias[std::size_t(r)]) * W.scale[std::size_t(r)];
    }
}

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

void dot(const Weights& W, const std::int8_t* u, std::vector<std::int16_t>& wide, float* v) {
    if (haveAvx2()) {
        if (wide.size() < std::size_t(W.stride)) wide.resize(std::size_t(W.stride));
        dotAvx2(W, u, wide.data(), v);
    } else {
        dotPortable(W, u, v);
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

LineReader::LineReader(std::shared_ptr<const LineModel> model)
    : model_(std::move(model)), scratch_(model_->layers().size()) {
    tables();
}

void LineReader::dense(const Layer& layer, const Tensor& in, Tensor& out) {
    Scratch& s = scratch_[std::size_t(&layer - model_->layers().data())];
    const Weights& W = layer.weights;
    const int steps = in.h * in.w;
    std::vector<std::int8_t>& row = s.out.v; // one padded input at a time
    row.assign(std::size_t(W.stride), 0);
    s.gates.resize(std::size_t(W.rows));
    if (layer.kind == Kind::softmax) {
        probs_.resize(std::size_t(steps) * std::size_t(W.rows));
        out.shape(in.h, in.w, 0);
    } else {
        out.shape(in.h, in.w, W.rows);
    }
    for (int t = 0; t < steps; ++t) {
        std::memcpy(row.data(), in.v.data() + std::size_t(t) * std::size_t(in.d), std::size_t(in.d));
        float* v = s.gates.data();
        dot(W, row.data(), s.wide, v);
        std::int8_t* o = out.v.data() + std::size_t(t) * std::size_t(W.rows);
        switch (layer.kind) {
        case Kind::tanh:
            for (int i = 0; i < W.rows; ++i) o[i] = quantised(tanhOf(v[i]));
            break;
        case Kind::logistic:
            for (int i = 0; i < W.rows; ++i) o[i] = quantised(logisticOf(v[i]));
            break;
        case Kind::relu:
            for (int i = 0; i < W.rows; ++i) o[i] = quantised(v[i] > 0 ? v[i] : 0.0f);
            break;
        case Kind::linear:
            for (int i = 0; i < W.rows; ++i) o[i] = quantised(v[i]);
            break;
        default: { // softmax, in float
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
}

void LineReader::lstm(const Layer& layer, const Tensor& in, Tensor& out, bool summary) {
    Scratch& s = scratch_[std::size_t(&layer - model_->layers().data())];
    const Weights& W = layer.weights;
    const int ns = layer.ns, ni = layer.ni;
    out.shape(in.h, summary ? 1 : in.w, ns);
    std::vector<std::int8_t>& source = s.a.v; // [input | previous output], padded
    source.assign(std::size_t(W.stride), 0);
    s.gates.resize(std::size_t(W.rows));
    s.state.resize(std::size_t(ns));
    float* g = s.gates.data();
    float* state = s.state.data();
    for (int y = 0; y < in.h; ++y) {
        std::fill(state, state + ns, 0.0f);
        std::fill(source.begin() + ni, source.begin() + ni + ns, std::int8_t(0));
        for (int x = 0; x < in.w; ++x) {
            std::memcpy(source.data(), in.at(y, x), std::size_t(ni));
            dot(W, source.data(), s.wide, g);
            std::int8_t* recurrent = source.data() + ni;
            for (int i = 0; i < ns; ++i) {
                const float ci = tanhOf(g[i]);
                const float gi = logisticOf(g[ns + i]);
                const float f = logisticOf(g[2 * ns + i]);
                const float go = logisticOf(g[3 * ns + i]);
                float c = state[i] * f;
                c += ci * gi;
                c = std::clamp(c, -100.0f, 100.0f);
                state[i] = c;
                recurrent[i] = quantised(tanhOf(c) * go);
            }
            if (!summary) std::memcpy(out.at(y, x), recurrent, std::size_t(ns));
        }
        if (summary) std::memcpy(out.at(y, 0), source.data() + ni, std::size_t(ns));
    }
}

void LineReader::run(int index, const Tensor& in, Tensor& out) {
    const Layer& layer = model_->layers()[std::size_t(index)];
    Scratch& s = scratch_[std::size_t(index)];
    switch (layer.kind) {
    case Kind::input:
        out.shape(in.h, in.w, in.d);
        std::memcpy(out.v.data(), in.v.data(), in.v.size());
        break;
    case Kind::series: {
        const Tensor* current = &in;
        for (std::size_t i = 0; i < layer.children.size(); ++i) {
            Tensor& next = i % 2 == 0 ? s.a : s.b;
            run(layer.children[i], *current, next);
            current = &next;
        }
        out.shape(current->h, current->w, current->d);
        std::memcpy(out.v.data(), current->v.data(), current->v.size());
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
        // engine's order.
        const int ni = layer.ni, ky = 2 * layer.ay + 1;
        out.shape(in.h, in.w, layer.no);
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x) {
                std::int8_t* o = out.at(y, x);
                for (int dx = -layer.ax; dx <= layer.ax; ++dx) {
                    const int xx = x + dx;
                    if (xx < 0 || xx >= in.w) {
                        for (int i = 0; i < ky * ni; ++i) *o++ = noise();
                        continue;
                    }
                    for (int dy = -layer.ay; dy <= layer.ay; ++dy) {
                        const int yy = y + dy;
                        if (yy < 0 || yy >= in.h) {
                            for (int i = 0; i < ni; ++i) *o++ = noise();
                        } else {
                            std::memcpy(o, in.at(yy, xx), std::size_t(ni));
                            o += ni;
                        }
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
    case Kind::lstm: lstm(layer, in, out, false); break;
    case Kind::summary: lstm(layer, in, out, true); break;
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
    Pix* source = pixGetDepth(line) < 8 ? pixConvertTo8(line, 0) : pixClone(line);
    if (!source) return result;
    const float factor = float(model_->inputHeight()) / float(height);
    Pix* scaled = pixScale(source, factor, factor);
    pixDestroy(&source);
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
    // The best code at each step; a character is its first step with the steps of nulls
    // before it and its repeats after it, and is as certain as the least certain of them.
    // Certainty follows the engine's search without a dictionary: log probability with its
    // offset, scaled by its ratio; a word is as certain as its least certain character and
    // the spaces either side, and scores 100 + 5 * 7 * certainty.
    constexpr double kOffset = -0.085, kRatio = 2.25, kWordScale = 7.0;
    const int codes = model_->codes(), null = model_->nullCode(), space = model_->spaceCode();
    struct Char { int code; double cert; };
    std::vector<int> best(static_cast<std::size_t>(steps)), second(static_cast<std::size_t>(steps));
    for (int t = 0; t < steps; ++t) {
        const float* p = probs.data() + std::size_t(t) * std::size_t(codes);
        int b = 0, s = -1;
        for (int c = 1; c < codes; ++c) {
            if (p[c] > p[b]) s = b, b = c;
            else if (s < 0 || p[c] > p[s]) s = c;
        }
        best[std::size_t(t)] = b, second[std::size_t(t)] = s;
    }
    // Where a character fades into the nulls around it the search lets a step count as
    // either, with their probabilities added.
    std::vector<int> nextChar(static_cast<std::size_t>(steps) + 1, -1);
    for (int t = steps - 1; t >= 0; --t)
        nextChar[std::size_t(t)] = best[std::size_t(t)] != null ? best[std::size_t(t)] : nextChar[std::size_t(t) + 1];
    std::vector<Char> chars;
    double pending = 0; // certainty of nulls not yet given to a character
    int previous = -1, lastChar = -1;
    for (int t = 0; t < steps; ++t) {
        const float* p = probs.data() + std::size_t(t) * std::size_t(codes);
        const int b = best[std::size_t(t)], s = second[std::size_t(t)];
        float prob = p[b];
        if (s >= 0 && ((b != null && s == null) ||
                       (b == null && (s == lastChar || s == nextChar[std::size_t(t) + 1]))))
            prob += p[s];
        const double logp = prob > std::exp(-20.0f) ? std::log(prob) : -20.0;
        const double cert = (logp + kOffset) * kRatio;
        if (b == null || model_->text(b).empty()) {
            pending = std::min(pending, cert);
            previous = -1;
            continue;
        }
        lastChar = b;
        if (b == previous && !chars.empty()) { // a repeat of the same character
            chars.back().cert = std::min(chars.back().cert, cert);
            continue;
        }
        if (b == space && !chars.empty()) { // nulls before a space go to the character
            chars.back().cert = std::min(chars.back().cert, pending);
            pending = 0;
        }
        chars.push_back({b, std::min(pending, cert)});
        pending = 0;
        previous = b;
    }
    if (!chars.empty()) chars.back().cert = std::min(chars.back().cert, pending);

    LineText result;
    int confSum = 0, words = 0;
    double prevSpace = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (chars[i].code == space) {
            prevSpace = chars[i].cert;
            ++i;
            continue;
        }
        double cert = 0;
        std::string text;
        for (; i < chars.size() && chars[i].code != space; ++i) {
            cert = std::min(cert, chars[i].cert);
            text += model_->text(chars[i].code);
        }
        const double nextSpace = i < chars.size() ? chars[i].cert : 0.0;
        const double word = std::min(cert, std::min(nextSpace, prevSpace)) * kWordScale;
        confSum += std::clamp(static_cast<int>(100 + 5 * word), 0, 100);
        ++words;
        if (!result.text.empty()) result.text += ' ';
        result.text += text;
        prevSpace = 0;
    }
    result.conf = words > 0 ? (confSum / words) / 100.0 : 0.0;
    return result;
}

std::shared_ptr<const LineModel> LineModel::installed() {
    static const std::shared_ptr<const LineModel> model =
        load(VANTREL_SEE_TESSDATA "/eng.traineddata", nullptr);
    return model;
}

} // namespace see::lines
