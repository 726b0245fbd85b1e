// The layers of the line network run over int8 activations, done as the engine does them
// (the same tables for the squashing functions, the same noise beyond the picture's edges)
// so that lines read the same, only without the engine's per-step overhead.

#include "kernels.h"
#include "linemodel.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace see::lines {
namespace {

// Gate inputs from integer sums, as the engine scales them.
void scaled(const Weights& W, const std::int32_t* sums, float* v) {
    for (int r = 0; r < W.rows; ++r) v[r] = float(sums[r]) * W.scale[std::size_t(r)];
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

void LineReader::useVectorUnits(bool use) { useVectorKernels(use); }

LineReader::LineReader(std::shared_ptr<const LineModel> model)
    : model_(std::move(model)), scratch_(model_->layers().size()) {
    tables();
}

// A layer's squashed and quantised outputs from its gate inputs `v`; false for the
// softmax, which is not done here.
namespace {

bool squashed(const Kernels& k, const Tables& T, Kind kind, const float* v, std::int8_t* o, int n) {
    switch (kind) {
    case Kind::tanh:
        k.squash(T, v, o, n, false);
        return true;
    case Kind::logistic:
        k.squash(T, v, o, n, true);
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

} // namespace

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
    const Kernels& k = *kernels_;
    const bool paired = !W.pairs.empty();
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
        if (!paired) k.products(W, x, std::size_t(in.d), n, s.blockWide, s.sums.data(), rows);
        for (int t = t0; t < t0 + n; ++t) {
            float* v = s.gates.data();
            if (paired) k.dotPairs(W, in.v.data() + std::size_t(t) * std::size_t(in.d), v);
            else scaled(W, s.sums.data() + std::size_t(t - t0) * rows, v);
            std::int8_t* o = out.v.data() + std::size_t(t) * std::size_t(W.rows);
            if (squashed(k, T, layer.kind, v, o, W.rows)) continue;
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
    const Kernels& k = *kernels_;
    const std::size_t rows = std::size_t(W.paddedRows);
    const int sx = pool.ax, sy = pool.ay;
    out.shape(in.h / sy, in.w / sx, W.rows);
    s.sums.resize(3 * rows);
    s.gates.resize(rows);
    std::int32_t* flip = s.sums.data() + 2 * rows; // all ones for rows of negative scale
    for (std::size_t r = 0; r < rows; ++r) flip[r] = W.scale[r] < 0.0f ? -1 : 0;
    std::int32_t* best = s.sums.data();
    std::int32_t* here = s.sums.data() + rows;
    const bool paired = !W.pairs.empty();
    std::vector<const std::int8_t*> window(std::size_t(sx) * std::size_t(sy));
    for (int oy = 0; oy < out.h; ++oy)
        for (int ox = 0; ox < out.w; ++ox) {
            for (int dx = 0, i = 0; dx < sx; ++dx)
                for (int dy = 0; dy < sy; ++dy) window[std::size_t(i++)] = in.at(oy * sy + dy, ox * sx + dx);
            if (paired) {
                k.pooledPairs(W, window.data(), int(window.size()), flip, best);
            } else {
                for (std::size_t i = 0; i < window.size(); ++i) {
                    k.products(W, window[i], 0, 1, s.blockWide, here, rows);
                    for (std::size_t r = 0; r < rows; ++r)
                        best[r] = i == 0 ? here[r] ^ flip[r] : std::max(best[r], here[r] ^ flip[r]);
                }
            }
            for (std::size_t r = 0; r < rows; ++r) best[r] ^= flip[r];
            scaled(W, best, s.gates.data());
            squashed(k, T, layer.kind, s.gates.data(), out.at(oy, ox), W.rows);
        }
}

// An LSTM along x: the input part of the gates for a block of steps at once, then the
// steps one by one with the part that reads the previous output.
void LineReader::lstm(const Layer& layer, const Tensor& in, Tensor& out) {
    Scratch& s = scratch_[std::size_t(&layer - model_->layers().data())];
    const Weights& X = layer.inputPart;
    const Weights& H = layer.recurrentPart;
    const Tables& T = tables();
    const Kernels& k = *kernels_;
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
            k.products(X, in.at(y, x0), std::size_t(in.d), n, s.blockWide, s.sums.data(), rows);
            for (int x = x0; x < x0 + n; ++x) {
                k.dot(H, recurrent.data(), s.wide, s.sums.data() + std::size_t(x - x0) * rows, g);
                k.cells(T, g, state, recurrent.data(), ns);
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
    const Kernels& k = *kernels_;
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
            for (int j = 0; j < n; ++j)
                std::memcpy(s.sources.data() + std::size_t(j) * stride, in.at(y0 + j, x), std::size_t(ni));
            // The first step has no previous output: its input part alone gives the sums.
            k.products(x == 0 ? layer.inputPart : W, s.sources.data(), stride, n, s.blockWide,
                       s.sums.data(), rows);
            for (int j = 0; j < n; ++j) {
                scaled(W, s.sums.data() + std::size_t(j) * rows, s.gates.data());
                k.cells(T, s.gates.data(), s.state.data() + std::size_t(j) * std::size_t(ns),
                        s.sources.data() + std::size_t(j) * stride + std::size_t(ni), ns);
            }
        }
        for (int j = 0; j < n; ++j)
            std::memcpy(out.at(y0 + j, 0), s.sources.data() + std::size_t(j) * stride + std::size_t(ni),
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
    kernels_ = &kernels();
    random_.seed(model_->seed());
    random_();
    run(model_->root(), input, output_);
    *steps = output_.w;
    return probs_;
}

} // namespace see::lines
