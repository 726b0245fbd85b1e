/*
 * Builds a LineModel from a language data file and refuses anything it would not run exactly.
 * `fromBytes` hands the bytes to a Loader, whose `file` splits out the network, character set and
 * recoder components. `network` parses the layer tree recursively through `layer` and `matrix`,
 * then `check` walks it to find the output depth, the remaining height and the x reduction.
 * `charset` and `recoder` then map network codes to texts, which needs the code count and null
 * code that `network` stored first. Each read goes through a bounded Source, and the first failure
 * reason is kept in `why`.
 */
#include "linemodel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace see::lines {

// Bounded little-endian reader over one component: every read is checked, so a bent file
// ends loading instead of reading past the end.
class Source {
public:
    explicit Source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <typename T> bool get(T& value) {
        // The remaining count is compared rather than pos_ + sizeof(T), so a huge request cannot
        // wrap; pos_ never passes the end.
        if (bytes_.size() - pos_ < sizeof(T)) return false;
        std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    // A uint32 length followed by that many bytes; lengths over `limit` are refused before
    // anything is copied.
    bool string(std::string& s, std::uint32_t limit = 4096) {
        std::uint32_t n = 0;
        if (!get(n) || n > limit || bytes_.size() - pos_ < n) return false;
        s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool skip(std::size_t n) {
        if (bytes_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    // With left(), lets a caller read a checked block in place and then skip it.
    const std::uint8_t* here() const { return bytes_.data() + pos_; }
    std::size_t left() const { return bytes_.size() - pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

namespace {

constexpr int kMaxDepth = 16;      // nesting of layers
constexpr int kMaxLayers = 256;
constexpr int kMaxWidth = 1 << 16; // rows or columns of one weight matrix
constexpr std::uint32_t kLayerRates = 64; // the layer keeps a learning rate per child

// Component indices in the language data file.
constexpr int kLstm = 17, kLstmUnicharset = 21, kLstmRecoder = 22;

// Where an int8 row must be padded so the kernels can read whole vectors.
constexpr int kPad = 16;
// Rounds up to a multiple of kPad: 20 gives 32, 16 stays 16, 0 stays 0.
int padded(int n) { return (n + kPad - 1) / kPad * kPad; }

const std::array<std::pair<const char*, Kind>, 13> kKinds{{
    {"Input", Kind::input},       {"Series", Kind::series},
    {"Parallel", Kind::parallel}, {"RTLReversed", Kind::xreversed},
    {"TTBReversed", Kind::yreversed}, {"XYTranspose", Kind::transposed},
    {"LSTM", Kind::lstm},         {"SummLSTM", Kind::summary},
    {"Convolve", Kind::convolve}, {"Maxpool", Kind::maxpool},
    {"Tanh", Kind::tanh},         {"Logistic", Kind::logistic},
    {"Softmax", Kind::softmax},
}};

// The type names in the order of the engine's numbering (files may store the number).
const std::array<const char*, 27> kTypeNames{
    "Invalid", "Input", "Convolve", "Maxpool", "Parallel", "Replicated", "ParBidiLSTM",
    "DepParUDLSTM", "Par2dLSTM", "Series", "Reconfig", "RTLReversed", "TTBReversed",
    "XYTranspose", "LSTM", "SummLSTM", "Logistic", "LinLogistic", "LinTanh", "Tanh", "Relu",
    "Linear", "Softmax", "SoftmaxNoCTC", "LSTMSoftmax", "LSTMBinarySoftmax", "TensorFlow"};

// Several engine names run as one kind: the three parallel variants as parallel, SoftmaxNoCTC as
// softmax. Names with no kind here (Reconfig, Par2dLSTM and others) give nullopt, and loading
// stops.
std::optional<Kind> kindOf(const std::string& name) {
    if (name == "Replicated" || name == "ParBidiLSTM" || name == "DepParUDLSTM")
        return Kind::parallel;
    if (name == "Relu") return Kind::relu;
    if (name == "Linear") return Kind::linear;
    if (name == "SoftmaxNoCTC") return Kind::softmax;
    for (const auto& [n, k] : kKinds)
        if (name == n) return k;
    return std::nullopt;
}

// Columns [from, from + count) of `W` as a matrix of their own; the bias goes with the
// part that has it.
Weights columns(const Weights& W, int from, int count, bool withBias) {
    // The part without the bias gets zeros, so summing both parts' products adds the bias once.
    // For an LSTM with ni 20 and no 48, the input part is 20 columns at stride 32 and the
    // recurrent part 48 columns at stride 48.
    Weights part;
    part.rows = W.rows;
    part.paddedRows = W.paddedRows;
    part.inputs = count;
    part.stride = padded(count);
    part.w.assign(std::size_t(part.paddedRows) * std::size_t(part.stride), 0);
    for (int r = 0; r < W.rows; ++r)
        std::memcpy(part.w.data() + std::size_t(r) * std::size_t(part.stride),
                    W.w.data() + std::size_t(r) * std::size_t(W.stride) + std::size_t(from),
                    std::size_t(count));
    part.bias = withBias ? W.bias : std::vector<std::int32_t>(W.bias.size(), 0);
    part.scale = W.scale;
    return part;
}

} // namespace

// Writes straight into LineModel's private fields as its friend; one Loader serves one load.
class Loader {
public:
    Loader(LineModel& model, std::string* why) : m_(model), why_(why) {}

    // Keeps only the first reason, which is the innermost since failures are reported before the
    // callers return; it always returns false, so `return fail(...), -1` yields -1.
    bool fail(const std::string& what) {
        if (why_ && why_->empty()) *why_ = what;
        return false;
    }

    // One int8 weight matrix (rows x (inputs + bias)) appended to `into`.
    bool matrix(Source& in, Weights& into, int rows, int inputs) {
        // Each stored row holds `inputs` weights followed by its bias, and a double scale per row
        // follows the block. Both mode bits 1 and 128 must be set.
        std::uint8_t mode = 0;
        if (!in.get(mode)) return fail("truncated weights");
        if ((mode & 1) == 0 || (mode & 128) == 0) return fail("weights are not int8");
        std::int32_t d1 = 0, d2 = 0;
        std::int8_t empty = 0;
        if (!in.get(d1) || !in.get(d2) || !in.get(empty)) return fail("truncated weights");
        if (d1 != rows || d2 != inputs + 1) return fail("weight matrix has the wrong size");
        if (in.left() < std::size_t(d1) * std::size_t(d2)) return fail("truncated weights");
        // Appending lets an LSTM stack its four gates in one Weights. The earlier call's row
        // padding is overwritten or cut by the resizes, so the rows stay contiguous and only the
        // final padding to a multiple of 8 remains: no 11 gives 44 rows padded to 48.
        const int first = into.rows;
        into.rows += rows;
        into.inputs = inputs;
        into.stride = padded(inputs);
        into.w.resize(std::size_t(into.rows) * std::size_t(into.stride), 0);
        into.bias.resize(std::size_t(into.rows));
        into.scale.resize(std::size_t(into.rows));
        const auto* data = reinterpret_cast<const std::int8_t*>(in.here());
        for (int r = 0; r < rows; ++r) {
            std::memcpy(into.w.data() + std::size_t(first + r) * std::size_t(into.stride),
                        data + std::size_t(r) * std::size_t(d2), std::size_t(inputs));
            into.bias[std::size_t(first + r)] = std::int32_t(data[std::size_t(r) * std::size_t(d2) + std::size_t(inputs)]) * 127;
        }
        // The whole block was checked at the size test above, so this skip succeeds.
        in.skip(std::size_t(d1) * std::size_t(d2));
        into.paddedRows = (into.rows + 7) / 8 * 8;
        into.w.resize(std::size_t(into.paddedRows) * std::size_t(into.stride), 0);
        into.bias.resize(std::size_t(into.paddedRows), 0);
        into.scale.resize(std::size_t(into.paddedRows), 0.0f);
        std::uint32_t scales = 0;
        if (!in.get(scales)) return fail("truncated weights");
        if (scales != std::uint32_t(rows)) return fail("scale count does not match the rows");
        for (int r = 0; r < rows; ++r) {
            double s = 0;
            if (!in.get(s)) return fail("truncated weights");
            if (!std::isfinite(s)) return fail("scale is not a number");
            // The bias is multiplied by 127 and the scale divided by 127, matching activations on
            // a 127 scale.
            into.scale[std::size_t(first + r)] = float(s / 127);
        }
        return true;
    }

    // One layer and its children; its index, or -1.
    int layer(Source& in, int depth) {
        // Depth and layer count bound the recursion and memory a file can demand.
        if (depth > kMaxDepth || int(m_.layers_.size()) >= kMaxLayers) {
            fail("layers nested too deep");
            return -1;
        }
        std::int8_t type = 0;
        if (!in.get(type)) return fail("truncated network"), -1;
        std::string name;
        // Type 0 means the name follows as a string; any other positive number indexes kTypeNames.
        if (type == 0) {
            if (!in.string(name, 64)) return fail("truncated network"), -1;
        } else if (type > 0 && std::size_t(type) < kTypeNames.size()) {
            name = kTypeNames[std::size_t(type)];
        } else {
            return fail("unknown layer number"), -1;
        }
        const auto kind = kindOf(name);
        if (!kind) return fail("layer type " + name + " is not supported"), -1;
        std::int8_t training = 0, backprop = 0;
        std::uint32_t flags = 0;
        std::int32_t ni = 0, no = 0, weights = 0;
        std::string label;
        if (!in.get(training) || !in.get(backprop) || !in.get(flags) || !in.get(ni) ||
            !in.get(no) || !in.get(weights) || !in.string(label))
            return fail("truncated network"), -1;
        if (training == 1) return fail("the network is stored for training"), -1;
        if (ni < 0 || no < 0 || ni > kMaxWidth || no > kMaxWidth)
            return fail("layer size out of range"), -1;
        // The slot is reserved before the children are parsed, so a parent's index is lower than
        // its children's. The layer is built in a local because the children's emplace_back would
        // invalidate a reference into layers_.
        const int index = int(m_.layers_.size());
        m_.layers_.emplace_back();
        Layer l;
        l.kind = *kind;
        l.ni = ni;
        l.no = no;
        switch (l.kind) {
        case Kind::input: {
            std::int32_t batch = 0, height = 0, width = 0, d = 0, loss = 0;
            if (!in.get(batch) || !in.get(height) || !in.get(width) || !in.get(d) ||
                !in.get(loss))
                return fail("truncated input shape"), -1;
            // Width 0 means any width; only a single grey channel of 1 to 256 rows is accepted.
            if (height <= 0 || height > 256 || d != 1 || width != 0)
                return fail("input shape is not a grey line of fixed height"), -1;
            l.ni = l.no = 1;
            l.ay = height;
            break;
        }
        case Kind::series: case Kind::parallel: case Kind::xreversed: case Kind::yreversed:
        case Kind::transposed: {
            std::uint32_t count = 0;
            if (!in.get(count)) return fail("truncated network"), -1;
            if (count == 0 || count > 64) return fail("layer has no children"), -1;
            if (l.kind != Kind::series && l.kind != Kind::parallel && count != 1)
                return fail("reversal of more than one layer"), -1;
            for (std::uint32_t c = 0; c < count; ++c) {
                const int child = layer(in, depth + 1);
                if (child < 0) return -1;
                l.children.push_back(child);
            }
            // The per-child learning rates are floats that running does not need, so they are
            // skipped.
            if (flags & kLayerRates) {
                std::uint32_t rates = 0;
                if (!in.get(rates) || rates > 64 || !in.skip(std::size_t(rates) * 4))
                    return fail("truncated learning rates"), -1;
            }
            break;
        }
        case Kind::convolve: {
            std::int32_t hx = 0, hy = 0;
            if (!in.get(hx) || !in.get(hy)) return fail("truncated network"), -1;
            if (hx < 0 || hy < 0 || hx > 8 || hy > 8) return fail("convolution out of range"), -1;
            l.ax = hx, l.ay = hy;
            // Every neighbour's features side by side: ni 1 with hx = hy = 1 gives 9 outputs.
            l.no = ni * (2 * hx + 1) * (2 * hy + 1);
            break;
        }
        case Kind::maxpool: {
            std::int32_t sx = 0, sy = 0;
            if (!in.get(sx) || !in.get(sy)) return fail("truncated network"), -1;
            if (sx < 1 || sy < 1 || sx > 16 || sy > 16) return fail("pooling out of range"), -1;
            l.ax = sx, l.ay = sy;
            l.no = ni;
            break;
        }
        case Kind::lstm: case Kind::summary: {
            std::int32_t na = 0;
            if (!in.get(na)) return fail("truncated network"), -1;
            // The gates read the input and the previous output together, so na must be ni + no: ni
            // 20 and no 48 give 68 columns and four matrices make 192 rows.
            if (na != ni + no || no <= 0 || ni <= 0)
                return fail("only one-dimensional LSTMs are supported"), -1;
            l.ns = no;
            for (int g = 0; g < 4; ++g)
                if (!matrix(in, l.weights, no, na)) return -1;
            l.inputPart = columns(l.weights, 0, ni, true);
            l.recurrentPart = columns(l.weights, ni, no, false);
            break;
        }
        default: // fully connected
            if (ni <= 0 || no <= 0) return fail("layer size out of range"), -1;
            if (!matrix(in, l.weights, no, ni)) return -1;
            // Paired weights are made only for layers of at most kPairedInputs inputs.
            pairWeights(l.weights);
            break;
        }
        m_.layers_[std::size_t(index)] = std::move(l);
        return index;
    }

    // Checks the sizes chain from the input to the output and finds the x reduction.
    // Returns the output depth, or -1. `height` is the height coming in.
    int check(int index, int depth, int& height, int& xScale) {
        const Layer& l = m_.layers_[std::size_t(index)];
        // Containers and the input pass their depth through, so only the other kinds must read the
        // depth arriving.
        if (l.kind != Kind::input && l.kind != Kind::series && l.kind != Kind::parallel &&
            l.kind != Kind::xreversed && l.kind != Kind::yreversed &&
            l.kind != Kind::transposed && l.ni != depth)
            return fail("layer inputs do not match the layer before"), -1;
        switch (l.kind) {
        case Kind::input: return depth;
        case Kind::series: {
            int d = depth;
            for (int c : l.children)
                if ((d = check(c, d, height, xScale)) < 0) return -1;
            return d;
        }
        // Each child starts from the same height and x reduction, and those must agree; the depths
        // add, so two LSTMs of 48 give 96.
        case Kind::parallel: {
            int total = 0, h0 = -1, scale0 = -1;
            for (int c : l.children) {
                int h = height, s = xScale;
                const int d = check(c, depth, h, s);
                if (d < 0) return -1;
                if ((h0 >= 0 && h != h0) || (scale0 >= 0 && s != scale0))
                    return fail("parallel layers disagree in shape"), -1;
                h0 = h, scale0 = s, total += d;
            }
            height = h0, xScale = scale0;
            return total;
        }
        case Kind::xreversed: case Kind::yreversed:
            return check(l.children[0], depth, height, xScale);
        case Kind::transposed: {
            // Only the summarising LSTM down the columns is run transposed: it makes the
            // height one.
            const Layer& c = m_.layers_[std::size_t(l.children[0])];
            if (c.kind != Kind::summary || c.ni != depth)
                return fail("transposed layer is not a summarising LSTM"), -1;
            height = 1;
            return c.no;
        }
        case Kind::convolve: return l.no;
        // A 36-row input pooled by 3 by 3 leaves 12 rows and an x reduction of 3.
        case Kind::maxpool:
            height /= l.ay;
            xScale *= l.ax;
            if (height < 1) return fail("pooling leaves no rows"), -1;
            return l.no;
        // A summarising LSTM is accepted only under a transpose, where it collapses the height.
        case Kind::summary: return fail("summarising LSTM along the line"), -1;
        default: return l.no;
        }
    }

    // The network must be a series starting with its input and ending in the only softmax, with
    // one row left at the output.
    bool network(std::span<const std::uint8_t> bytes) {
        Source in(bytes);
        m_.root_ = layer(in, 0);
        if (m_.root_ < 0) return false;
        // The first layer of the top series is the input.
        const Layer& root = m_.layers_[std::size_t(m_.root_)];
        if (root.kind != Kind::series || root.children.empty() ||
            m_.layers_[std::size_t(root.children[0])].kind != Kind::input)
            return fail("network does not start with its input");
        m_.inputHeight_ = m_.layers_[std::size_t(root.children[0])].ay;
        int height = m_.inputHeight_, xScale = 1;
        const int out = check(m_.root_, 1, height, xScale);
        if (out < 0) return false;
        if (height != 1) return fail("network output is not one row");
        const Layer& last = m_.layers_[std::size_t(root.children.back())];
        if (last.kind != Kind::softmax) return fail("network does not end in a softmax");
        if (std::count_if(m_.layers_.begin(), m_.layers_.end(),
                          [](const Layer& l) { return l.kind == Kind::softmax; }) != 1)
            return fail("softmax inside the network");
        m_.codes_ = out;
        m_.xScale_ = xScale;
        std::string description; // the network in words, not needed to run it
        std::int32_t trainingFlags = 0, iteration = 0, sampleIteration = 0, nullChar = 0;
        float beta = 0, rate = 0, momentum = 0;
        if (!in.string(description) || !in.get(trainingFlags) || !in.get(iteration) ||
            !in.get(sampleIteration) || !in.get(nullChar) || !in.get(beta) || !in.get(rate) ||
            !in.get(momentum))
            return fail("truncated recogniser settings");
        // The settings must end the component exactly, which catches a layer read with the wrong
        // size.
        if (in.left() != 0) return fail("the network component is longer than the network");
        if ((trainingFlags & 1) == 0) return fail("the network does not run in integers");
        if (nullChar < 0 || nullChar >= m_.codes_) return fail("null code out of range");
        m_.nullCode_ = nullChar;
        // The int64 product is converted to unsigned, so a negative value wraps.
        m_.seed_ = std::uint64_t(std::int64_t(sampleIteration) * 0x10000001LL);
        return true;
    }

    // The character set: one line per character; the first token is its text.
    bool charset(std::span<const std::uint8_t> bytes, std::vector<std::string>& texts) {
        // The first line holds the count; each following line contributes its text up to the first
        // space, so "a 3 ..." gives "a".
        std::istringstream in(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        std::string line;
        int count = 0;
        if (!std::getline(in, line) || std::sscanf(line.c_str(), "%d", &count) != 1 ||
            count <= 0 || count > 100000)
            return fail("character set has no count");
        texts.clear();
        for (int i = 0; i < count; ++i) {
            if (!std::getline(in, line)) return fail("character set is short");
            const std::size_t end = line.find(' ');
            std::string text = line.substr(0, end);
            if (text.empty()) return fail("character set line without text");
            if (text == "NULL") text = " ";
            texts.push_back(std::move(text));
        }
        return true;
    }

    // Codes to characters: this reader handles one code per character only.
    bool recoder(std::span<const std::uint8_t> bytes, const std::vector<std::string>& charset) {
        Source in(bytes);
        std::uint32_t count = 0;
        // Entries are read in character set order, each as a flag, a code count and the codes.
        if (!in.get(count) || count != charset.size()) return fail("recoder does not match the character set");
        m_.texts_.assign(std::size_t(m_.codes_), std::string());
        std::vector<bool> taken(std::size_t(m_.codes_), false);
        for (std::uint32_t u = 0; u < count; ++u) {
            std::int8_t normalised = 0;
            std::int32_t length = 0, code = 0;
            if (!in.get(normalised) || !in.get(length)) return fail("truncated recoder");
            if (length != 1) return fail("a character takes more than one code");
            if (!in.get(code)) return fail("truncated recoder");
            if (code < 0 || code >= m_.codes_) return fail("code out of range");
            // Characters mapped to the null code are dropped before the duplicate test, so several
            // may share it. Codes no character takes keep empty text.
            if (code == m_.nullCode_) continue;
            if (taken[std::size_t(code)]) return fail("two characters share a code");
            taken[std::size_t(code)] = true;
            m_.texts_[std::size_t(code)] = charset[u];
            // The first character is taken as the space, which the check below requires to have
            // become " " (from "NULL").
            if (u == 0) m_.spaceCode_ = code;
        }
        if (m_.spaceCode_ < 0 || m_.texts_[std::size_t(m_.spaceCode_)] != " ")
            return fail("no space code");
        return true;
    }

    bool file(std::span<const std::uint8_t> bytes) {
        Source in(bytes);
        std::int32_t entries = 0;
        // The table must reach the recoder's index; each offset is an int64 and a negative one
        // marks an absent component.
        if (!in.get(entries) || entries <= kLstmRecoder || entries > 1000)
            return fail("not a language data file");
        std::vector<std::int64_t> offsets(static_cast<std::size_t>(entries));
        for (auto& o : offsets)
            if (!in.get(o)) return fail("truncated component table");
        const auto component = [&](int i) -> std::span<const std::uint8_t> {
            const std::int64_t start = offsets[std::size_t(i)];
            if (start < 0 || std::uint64_t(start) >= bytes.size()) return {};
            std::int64_t end = std::int64_t(bytes.size());
            // A component ends where the next present component starts, or at the end of the file.
            for (int j = i + 1; j < entries; ++j)
                if (offsets[std::size_t(j)] >= 0) {
                    end = offsets[std::size_t(j)];
                    break;
                }
            if (end <= start || std::uint64_t(end) > bytes.size()) return {};
            return bytes.subspan(std::size_t(start), std::size_t(end - start));
        };
        const auto lstm = component(kLstm), unicharset = component(kLstmUnicharset),
                   recoderBytes = component(kLstmRecoder);
        if (lstm.empty() || unicharset.empty() || recoderBytes.empty())
            return fail("the line network or its character set is missing");
        std::vector<std::string> texts;
        // Short-circuit order matters: `recoder` uses the code count and null code that `network`
        // sets.
        return network(lstm) && charset(unicharset, texts) && recoder(recoderBytes, texts);
    }

private:
    LineModel& m_;
    std::string* why_;
};

// The model is filled while still mutable and returned as const; on failure the partial model is
// discarded and null comes back.
std::shared_ptr<const LineModel> LineModel::fromBytes(std::span<const std::uint8_t> file,
                                                      std::string* why) {
    auto model = std::make_shared<LineModel>();
    Loader loader(*model, why);
    if (!loader.file(file)) return nullptr;
    return model;
}

std::shared_ptr<const LineModel> LineModel::load(const std::string& path, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // This writes `why` outright, unlike `fail`, which writes it only while it is empty.
        if (why) *why = "cannot open " + path;
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return fromBytes(bytes, why);
}

int paddedInputs(int inputs) { return padded(inputs); }

// Each block of 16 int16 holds 8 rows by 2 inputs: row 9, input 3 lands at (1 * pairs + 1) * 16 +
// 2 + 1. An odd input count leaves the last pair's second slot zero, and padded rows stay zero.
void pairWeights(Weights& W) {
    if (W.inputs > kPairedInputs) return;
    const int pairs = (W.inputs + 1) / 2;
    W.pairs.assign(std::size_t(W.paddedRows) * std::size_t(pairs) * 2, 0);
    for (int r = 0; r < W.rows; ++r)
        for (int i = 0; i < W.inputs; ++i)
            W.pairs[(std::size_t(r / 8) * std::size_t(pairs) + std::size_t(i / 2)) * 16 +
                    std::size_t(r % 8) * 2 + std::size_t(i % 2)] =
                W.w[std::size_t(r) * std::size_t(W.stride) + std::size_t(i)];
}

std::shared_ptr<const LineModel> LineModel::installed() {
    // A function-local static is initialised once, even with threads; a failed load is kept as
    // null and not retried.
    static const std::shared_ptr<const LineModel> model =
        load(VANTREL_SEE_TESSDATA "/eng.traineddata", nullptr);
    return model;
}

} // namespace see::lines
