/*
 * Tests the line reader and its model loader. It covers reading cut-out lines to the expected
 * strings and confidences, bit-exact agreement of vector and portable arithmetic at every block
 * remainder, empty results for blank, tiny or null input, one model shared by readers on several
 * threads, and refusal of damaged language data. One LineModel is loaded on first use and shared
 * by pointer, and each LineReader is built on it. The static LineReader::useVectorUnits switch is
 * turned off around each portable read and back on right after. Container builds the damaged files
 * by splitting the data file at its component table and rebuilding it with one component replaced.
 */
#include "linemodel.h"

#include "support.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <random>
#include <thread>

namespace see {
namespace {

using lines::LineModel;
using lines::LineReader;
using test::Scratch;

const std::string kModel = VANTREL_SEE_TESSDATA "/eng.traineddata";

// pixDestroy takes the pointer's address, so the deleter hands it a local copy. unique_ptr then
// owns each Pix.
struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The model is loaded once and shared. A null reason pointer asks for no message. Each test
// asserts the model is present, so a missing file fails the test rather than crashing it.
std::shared_ptr<const LineModel> model() {
    static const auto m = LineModel::load(kModel, nullptr);
    return m;
}

// A rendered line of text as the text reader cuts lines out: 32-bit colour.
PixPtr lineOf(const std::string& text, int points, Scratch& scratch) {
    test::save(test::renderText(text, points, points / 2), scratch.path("line.png"));
    // pixConvertTo32 makes a new Pix, and the 8-bit or other original is freed when read goes out
    // of scope. A failed read gives a null pointer.
    PixPtr read(pixRead(scratch.path("line.png").c_str()));
    return PixPtr(read ? pixConvertTo32(read.get()) : nullptr);
}

// Lines cut out of the fixture pictures; the texts and confidences are the engine's own
// recognition of the same cut-outs.
TEST(LineReader, ReadsCutOutLinesAsTheEngineDoesWithTheVectorUnitsAndWithout) {
    ASSERT_TRUE(model());
    const struct {
        const char* file;
        const char* text;
        double engineConf;
    } cases[] = {
        {"lines/buttons-save.png", "Save the recording?", 0.95},
        {"lines/menubar-prose.png",
         "The recorder keeps every take in its own folder until the editor has it", 0.95},
        {"lines/menubar-go.png", "Go", 0.96},
        {"lines/page-heading.png", "Region-based segmentation", 0.92},
    };
    LineReader reader(model());
    for (const auto& c : cases) {
        const PixPtr line(pixRead(test::fixture(c.file).c_str()));
        ASSERT_TRUE(line) << c.file;
        const auto vector = reader.read(line.get());
        EXPECT_EQ(vector.text, c.text);
        // The confidence may differ from the engine's by 0.035. The portable read below must match
        // the vector read exactly, text and confidence alike.
        EXPECT_NEAR(vector.conf, c.engineConf, 0.035) << c.file;
        LineReader::useVectorUnits(false);
        const auto portable = reader.read(line.get());
        LineReader::useVectorUnits(true);
        EXPECT_EQ(portable.text, vector.text) << c.file;
        EXPECT_EQ(portable.conf, vector.conf) << c.file;
    }
}

// Lines of the network's own height cut to widths whose column counts (a third of the
// width) leave every kind of remainder in the blocks the products are done in: the vector
// kernels and the portable loops must give the same outputs to the bit, one output step
// per three pixels.
TEST(LineReader, VectorAndPortableOutputsAgreeToTheBitAtEveryWidth) {
    ASSERT_TRUE(model());
    const PixPtr line(pixRead(test::fixture("lines/menubar-prose.png").c_str()));
    ASSERT_TRUE(line);
    // A width of 0 tells leptonica to keep the aspect ratio while scaling to the network's input
    // height.
    const PixPtr tall(pixScaleToSize(line.get(), 0, model()->inputHeight()));
    ASSERT_TRUE(tall);
    ASSERT_EQ(pixGetHeight(tall.get()), model()->inputHeight());
    LineReader reader(model());
    const int columns[] = {2, 3, 15, 16, 17, 31, 32, 33, 47, 100};
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        // The width is three pixels per column plus 0, 1 or 2 spare pixels. For example, i = 2
        // gives 3 × 15 + 2 = 47 pixels and still 15 output steps.
        const int width = 3 * columns[i] + int(i % 3);
        ASSERT_LE(width, pixGetWidth(tall.get()));
        BOX* box = boxCreate(0, 0, width, pixGetHeight(tall.get()));
        const PixPtr cut(pixClipRectangle(tall.get(), box, nullptr));
        boxDestroy(&box);
        ASSERT_TRUE(cut);
        const auto vector = reader.read(cut.get());
        // The outputs are copied because the portable read below replaces what lastOutputs
        // returns.
        const std::vector<float> vectorOutputs = reader.lastOutputs();
        EXPECT_EQ(vectorOutputs.size(), std::size_t(columns[i]) * std::size_t(model()->codes())) << width;
        LineReader::useVectorUnits(false);
        const auto portable = reader.read(cut.get());
        LineReader::useVectorUnits(true);
        EXPECT_EQ(portable.text, vector.text) << width;
        EXPECT_EQ(portable.conf, vector.conf) << width;
        EXPECT_TRUE(reader.lastOutputs() == vectorOutputs) << width;
    }
}

TEST(LineReader, ReadsNothingFromTooLittleOrBlankPictures) {
    ASSERT_TRUE(model());
    LineReader reader(model());
    const struct {
        int w, h, depth;
    } cases[] = {{1, 1, 32}, {3, 40, 32}, {2, 2, 8}, {400, 1, 32}, {600, 40, 32}, {300, 30, 1},
                 {600, 40, 8}};
    for (const auto& c : cases) {
        PixPtr pix(pixCreate(c.w, c.h, c.depth));
        ASSERT_TRUE(pix);
        if (c.depth == 32) pixSetAllArbitrary(pix.get(), 0xffffff00);
        if (c.depth == 8) pixSetAll(pix.get()); // white
        const auto found = reader.read(pix.get());
        EXPECT_EQ(found.text, "") << c.w << "x" << c.h;
    }
    EXPECT_EQ(reader.read(nullptr).text, "");
}

TEST(LineReader, ReadersOnThreadsShareOneModel) {
    ASSERT_TRUE(model());
    Scratch scratch;
    const PixPtr line = lineOf("Threads read the same", 22, scratch);
    ASSERT_TRUE(line);
    const auto alone = LineReader(model()).read(line.get());
    std::vector<lines::LineText> found(4);
    std::vector<std::thread> team;
    for (std::size_t t = 0; t < found.size(); ++t)
        team.emplace_back([&, t] {
            // Each thread its own copy, as each cut-out is read by one thread: leptonica's
            // reference counts are not atomic.
            const PixPtr own(pixCopy(nullptr, line.get()));
            LineReader reader(model());
            for (int i = 0; i < 3; ++i) found[t] = reader.read(own.get());
        });
    for (auto& t : team) t.join();
    for (const auto& f : found) {
        EXPECT_EQ(f.text, alone.text);
        EXPECT_EQ(f.conf, alone.conf);
    }
}

// The language data file taken apart into its component table and rebuilt with one
// component replaced, so that a bent network is what the loader meets.
struct Container {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> offsets;

    // The file starts with a 32-bit count followed by that many 64-bit offsets, copied in the
    // machine's byte order. A negative offset marks an absent component.
    static Container read() {
        Container c;
        c.bytes = [] {
            const std::string s = test::readFile(kModel);
            return std::vector<std::uint8_t>(s.begin(), s.end());
        }();
        std::int32_t n = 0;
        std::memcpy(&n, c.bytes.data(), 4);
        c.offsets.resize(std::size_t(n));
        std::memcpy(c.offsets.data(), c.bytes.data() + 4, std::size_t(n) * 8);
        return c;
    }
    // A component ends where the next present component begins, or at the end of the file.
    std::vector<std::uint8_t> component(int i) const {
        std::int64_t end = std::int64_t(bytes.size());
        for (std::size_t j = std::size_t(i) + 1; j < offsets.size(); ++j)
            if (offsets[j] >= 0) {
                end = offsets[j];
                break;
            }
        return {bytes.begin() + offsets[std::size_t(i)], bytes.begin() + end};
    }
    // The file with component `i` replaced.
    std::vector<std::uint8_t> with(int i, const std::vector<std::uint8_t>& part) const {
        std::vector<std::vector<std::uint8_t>> parts(offsets.size());
        for (std::size_t j = 0; j < offsets.size(); ++j)
            if (offsets[j] >= 0) parts[j] = j == std::size_t(i) ? part : component(int(j));
        std::vector<std::uint8_t> out(4 + 8 * offsets.size());
        const std::int32_t n = std::int32_t(offsets.size());
        std::memcpy(out.data(), &n, 4);
        for (std::size_t j = 0; j < offsets.size(); ++j) {
            std::int64_t at = offsets[j] < 0 ? -1 : std::int64_t(out.size());
            std::memcpy(out.data() + 4 + 8 * j, &at, 8);
            out.insert(out.end(), parts[j].begin(), parts[j].end());
        }
        return out;
    }
};

constexpr int kLstm = 17, kUnicharset = 21, kRecoder = 22;

TEST(LineModel, RefusesBentFilesCleanly) {
    const Container file = Container::read();
    std::string why;
    // Rebuilding with the network unchanged must still load, so each refusal below comes from its
    // own damage alone.
    ASSERT_TRUE(LineModel::fromBytes(file.with(kLstm, file.component(kLstm)), &why)) << why;

    const auto lstm = file.component(kLstm);
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty file", {}},
        {"table only", {file.bytes.begin(), file.bytes.begin() + 200}},
        {"cut in the middle", {file.bytes.begin(), file.bytes.begin() + std::ptrdiff_t(file.bytes.size() / 2)}},
        {"no network", file.with(kLstm, {})},
        {"no character set", file.with(kUnicharset, {})},
        {"no recoder", file.with(kRecoder, {})},
        {"character set of one", file.with(kUnicharset, {'1', '\n', 'a', ' ', '0', '\n'})},
    };
    // The network cut short at every depth: in its layer headers, weights and settings.
    for (std::size_t at : {1ul, 10ul, 40ul, 100ul, 300ul, 1000ul, 5000ul, 50000ul, 200000ul,
                           lstm.size() - 30, lstm.size() - 1})
        cases.push_back({"network cut at " + std::to_string(at),
                         file.with(kLstm, {lstm.begin(), lstm.begin() + std::ptrdiff_t(at)})});
    // A layer type nobody runs, and sizes that do not add up.
    auto renamed = lstm;
    // The name is swapped for one of the same length, so every size and offset in the file stays
    // valid. "Maxpool" + 7 ends the range before the terminating NUL.
    const auto series = std::search(renamed.begin(), renamed.end(), "Maxpool", "Maxpool" + 7);
    ASSERT_NE(series, renamed.end());
    std::memcpy(&*series, "Maxpuul", 7);
    cases.push_back({"unknown layer", file.with(kLstm, renamed)});
    // Weight matrices whose sizes do not fit their layer.
    const auto sized = [&](std::int32_t rows, std::int32_t columns, std::int32_t newRows,
                           std::int32_t newColumns) {
        std::uint8_t from[8], to[8];
        std::memcpy(from, &rows, 4), std::memcpy(from + 4, &columns, 4);
        std::memcpy(to, &newRows, 4), std::memcpy(to + 4, &newColumns, 4);
        auto bent = lstm;
        const auto at = std::search(bent.begin(), bent.end(), from, from + 8);
        EXPECT_NE(at, bent.end()) << rows << "x" << columns;
        if (at != bent.end()) std::copy(to, to + 8, at);
        return bent;
    };
    cases.push_back({"convolution weights a column short", file.with(kLstm, sized(16, 10, 16, 9))});
    cases.push_back({"convolution weights a row long", file.with(kLstm, sized(16, 10, 17, 10))});
    cases.push_back({"cell weights too wide", file.with(kLstm, sized(48, 65, 48, 66))});
    cases.push_back({"huge weights", file.with(kLstm, sized(96, 145, 0x7fffffff, 145))});
    cases.push_back({"negative weights", file.with(kLstm, sized(192, 289, -5, 289))});
    // Every bent file must be refused, and it must come with a reason.
    for (const Case& c : cases) {
        why.clear();
        EXPECT_FALSE(LineModel::fromBytes(c.bytes, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(LineModel, BitFlipsEitherFailOrReadSafely) {
    // Flipped bits anywhere in the network: loading refuses the file, or the model it
    // makes reads a line without going astray.
    const Container file = Container::read();
    const auto lstm = file.component(kLstm);
    Scratch scratch;
    const PixPtr line = lineOf("bits", 20, scratch);
    std::mt19937 random(7);
    // Each of the 60 rounds flips three random bits, from seed 7. A model that still loads must
    // read a line and give a confidence between 0 and 1.
    for (int round = 0; round < 60; ++round) {
        auto bent = lstm;
        for (int i = 0; i < 3; ++i)
            bent[random() % bent.size()] ^= std::uint8_t(1u << (random() % 8));
        const auto m = LineModel::fromBytes(file.with(kLstm, bent), nullptr);
        if (!m) continue;
        LineReader reader(m);
        const auto found = reader.read(line.get());
        EXPECT_GE(found.conf, 0.0);
        EXPECT_LE(found.conf, 1.0);
    }
}

TEST(LineModel, MissingFileIsNoModel) {
    std::string why;
    // A path that does not exist must give no model, along with a reason.
    EXPECT_FALSE(LineModel::load("/nonexistent/eng.traineddata", &why));
    EXPECT_FALSE(why.empty());
}

} // namespace
} // namespace see
