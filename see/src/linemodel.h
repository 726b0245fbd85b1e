#pragma once
// The English line recognition network, read from the installed language data and run by
// our own code: Tesseract's per-time-step bookkeeping costs several times the arithmetic.
// One model is loaded per process and shared read-only; each thread reads with its own
// LineReader.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct Pix;

namespace see::lines {

struct Kernels;

enum class Kind : std::uint8_t {
    input, series, parallel, xreversed, yreversed, transposed, lstm, summary, convolve,
    maxpool, tanh, logistic, relu, linear, softmax
};

// Integer weights of one layer: rows of `inputs` int8 weights padded to `stride`, the bias
// (already multiplied by the activation scale 127) and a float scale per row.
// Rows are padded with zeros to a multiple of 8 (paddedRows).
struct Weights {
    int rows = 0, paddedRows = 0, inputs = 0, stride = 0;
    std::vector<std::int8_t> w;
    std::vector<std::int32_t> bias;
    std::vector<float> scale;
    // For layers of few inputs: per block of 8 rows, the weights of inputs 2k and 2k + 1
    // side by side as int16, so one multiply-add takes two inputs for eight rows.
    std::vector<std::int16_t> pairs;
};

// Where a row of `inputs` weights is padded to (Weights::stride).
int paddedInputs(int inputs);
// Layers of at most this many inputs get paired weights.
constexpr int kPairedInputs = 16;
// Makes W.pairs from W.w for a layer of at most kPairedInputs inputs.
void pairWeights(Weights& W);

struct Layer {
    Kind kind = Kind::input;
    int ni = 0, no = 0;
    int ax = 0, ay = 0; // Convolve half sizes, Maxpool scales
    int ns = 0;         // LSTM cells
    Weights weights;    // FullyConnected; LSTM gates stacked CI, GI, GF1, GO
    // LSTMs: the same gates split by what they read. The part reading the layer's input
    // (with the bias) does not wait for the previous step, so it is done for many steps at
    // once; only the part reading the previous output is left to the step loop.
    Weights inputPart, recurrentPart;
    std::vector<int> children;
};

class LineModel {
public:
    // The model inside a language data file; nothing (and `why` says what) when the file is
    // missing, truncated or holds anything this code does not run exactly.
    static std::shared_ptr<const LineModel> load(const std::string& path, std::string* why);
    static std::shared_ptr<const LineModel> fromBytes(std::span<const std::uint8_t> file,
                                                      std::string* why);

    // The installed English model, loaded on first use; null when it cannot be.
    static std::shared_ptr<const LineModel> installed();

    const std::vector<Layer>& layers() const { return layers_; }
    int root() const { return root_; }
    int inputHeight() const { return inputHeight_; }
    int xScale() const { return xScale_; }
    int nullCode() const { return nullCode_; }
    int codes() const { return codes_; }
    std::uint64_t seed() const { return seed_; }
    // Text of a network code; empty for codes that stand for no character.
    const std::string& text(int code) const { return texts_[std::size_t(code)]; }
    int spaceCode() const { return spaceCode_; }

private:
    std::vector<Layer> layers_;
    int root_ = -1;
    int inputHeight_ = 0;
    int xScale_ = 1;
    int nullCode_ = 0;
    int codes_ = 0;
    int spaceCode_ = -1;
    std::uint64_t seed_ = 0;
    std::vector<std::string> texts_;

    friend class Loader;
};

// int8 activations laid out row by row: (y * w + x) * d + feature. The kernels read
// whole padded weight rows' worth from any position, so a tail of slack follows the
// values (what it holds meets only zero weights).
struct Tensor {
    static constexpr std::size_t kSlack = 64;
    int h = 0, w = 0, d = 0;
    std::vector<std::int8_t> v;
    void shape(int height, int width, int depth) {
        h = height, w = width, d = depth;
        v.resize(size() + kSlack);
    }
    std::size_t size() const { return std::size_t(h) * std::size_t(w) * std::size_t(d); }
    std::int8_t* at(int y, int x) { return v.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(d); }
    const std::int8_t* at(int y, int x) const { return v.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(d); }
};

// One line read: the text and the confidence on the scale of the engine's mean word
// confidence / 100.
struct LineText {
    std::string text;
    double conf = 0;
};

// Text as a reader gives it (ours or the engine's), without the space around it and on
// one line.
std::string trimmed(const char* text);
// The code points of UTF-8 text; a sequence cut short at the end ends the text.
std::vector<char32_t> codePoints(const std::string& text);

// Reads lines with a shared model. Scratch space is kept between lines.
class LineReader {
public:
    explicit LineReader(std::shared_ptr<const LineModel> model);

    // One cut-out line (any depth; dark ink on light ground). Empty text when the picture
    // is too small to read.
    LineText read(Pix* line);

    // The network's outputs (steps x codes) for prepared input.
    const std::vector<float>& forward(const Tensor& input, int* steps);

    // The network's outputs (steps x codes) for the last line read.
    const std::vector<float>& lastOutputs() const { return probs_; }

    // Whether the AVX2 kernels run where the processor has them (default); off, the
    // portable loops run, which give the same answers.
    static void useVectorUnits(bool use);

private:
    struct Scratch {
        Tensor out, a, b;
        std::vector<std::uint8_t> wide;
        std::vector<float> gates, state;
        std::vector<std::int32_t> sums;
        std::vector<std::int8_t> sources;
        std::vector<std::uint8_t> blockWide;
    };
    void run(int layer, const Tensor& in, Tensor& out);
    void lstm(const Layer& layer, const Tensor& in, Tensor& out);
    void summary(const Layer& layer, const Tensor& in, Tensor& out);
    void dense(const Layer& layer, const Tensor& in, Tensor& out);
    void pooledDense(const Layer& layer, const Layer& pool, const Tensor& in, Tensor& out);
    int poolingLayer(const Layer& series, std::size_t child) const;
    std::int8_t noise();
    LineText decode(const std::vector<float>& probs, int steps) const;

    std::shared_ptr<const LineModel> model_;
    std::vector<Scratch> scratch_; // one per layer
    std::vector<float> probs_;     // softmax outputs, steps x codes
    int pooledLayer_ = -1;         // a dense layer that does the max-pool after it itself
    const Layer* pool_ = nullptr;
    std::minstd_rand random_;
    Tensor input_, output_;
    const Kernels* kernels_ = nullptr; // chosen at each forward pass
};

} // namespace see::lines
