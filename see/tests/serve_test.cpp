/*
 * Tests answer and serve with stub Analysts instead of real engines: Stand returns one fixed entry
 * of each kind and Failing throws. requestTable writes the pictures and pairs each request line
 * with the JSON line expected for it. The Answer test runs each line through split, answer and
 * answerLine. The Serve tests push the same lines through serve on in-memory streams to check
 * order, line framing, failed serialisation, failed analysis and empty input.
 */
#include "serve.h"

#include "answer.h"
#include "json.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace see {
namespace {

using test::Scratch;

// Answers every picture with one known entry, so that answers are predictable.
class Stand : public Analyst {
public:
    // Confidence of the single word entry; setting it to NaN makes the text answer fail to
    // serialise.
    double conf = 0.5;
    std::vector<LineEntry> words(const Picture&) override {
        return {{"w", 0.1, 0.2, 0.3, 0.4, conf}};
    }
    std::vector<FaceEntry> faces(const Picture&) override {
        return {{0.1, 0.2, 0.3, 0.4, 12.5, 0.9}};
    }
};

// Expected answers, byte for byte as answerLine writes them for Stand's entries and for malformed
// and unreadable requests.
const std::string kLines = R"({"lines":[{"text":"w","x":0.1,"y":0.2,"w":0.3,"h":0.4,"conf":0.5}]})";
const std::string kFaces =
    R"({"faces":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"sharp":12.5,"quality":0.9}]})";
const std::string kMalformedLine =
    R"({"error":"A request is \"face\" or \"text\", a tab, and the path of a picture."})";
const std::string kUnreadableLine = R"({"error":"That picture could not be read."})";

struct Case {
    std::string line;
    std::string answer;
};

std::vector<Case> requestTable(const Scratch& scratch) {
    test::save(test::flat(32, 24, 128), scratch.path("pic.png"));
    test::save(test::flat(32, 24, 128), scratch.path("with\ttab.png"));
    const std::string pic = scratch.path("pic.png");
    const std::string notPicture = scratch.write("notes.png", "not a picture\n");
    const std::string missing = scratch.path("missing.png");
    // Fewer than two pieces give kMalformedLine, and a path that does not load gives
    // kUnreadableLine whatever the kind. A readable picture gives kLines only for the exact kind
    // "text" and kFaces for any other kind, even "banana".
    return {
        {"", kMalformedLine},
        {"face", kMalformedLine},
        {"text", kMalformedLine},
        {"face\t", kMalformedLine},
        {"\t\t\t", kMalformedLine},
        {"\tface", kMalformedLine},
        {"text\t" + notPicture, kUnreadableLine},
        {"text\t" + missing, kUnreadableLine},
        {"face\t" + missing, kUnreadableLine},
        {"banana\t" + missing, kUnreadableLine},
        {"face\t" + scratch.path(""), kUnreadableLine}, // a folder
        {"text\t" + pic, kLines},
        {"face\t" + pic, kFaces},
        {"TEXT\t" + pic, kFaces},
        {"Text\t" + pic, kFaces},
        {" text\t" + pic, kFaces},
        {"banana\t" + pic, kFaces},
        {"\ttext\t" + pic, kLines},
        {"\t\tface\t" + pic, kFaces},
        {"face\t\t" + pic, kUnreadableLine}, // the path begins with a tab
        {"face\t" + scratch.path("with\ttab.png"), kFaces},
        {"text\t" + pic + " ", kUnreadableLine}, // no trimming
    };
}

TEST(Answer, TableOfRequestLines) {
    Scratch scratch;
    Stand stand;
    for (const Case& c : requestTable(scratch))
        EXPECT_EQ(answerLine(answer(split(c.line), stand)), c.answer) << "line: " << c.line;
}

// Runs serve from an fmemopen stream into an open_memstream buffer; output and size are read only
// after out is closed, and the buffer is then released with free.
std::string served(const std::string& input, Analyst& analyst) {
    char* output = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&output, &size);
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    serve(in, out, analyst);
    std::fclose(in);
    std::fclose(out);
    std::string text(output, size);
    std::free(output);
    return text;
}

TEST(Serve, AnswersEveryLineInOrderWithOneLineEach) {
    Scratch scratch;
    Stand stand;
    const auto table = requestTable(scratch);
    std::string input, expected;
    for (std::size_t i = 0; i < table.size(); ++i) {
        input += table[i].line;
        // One line ends in CRLF, the last has no terminator.
        if (i + 1 < table.size()) input += i == 11 ? "\r\n" : "\n";
        expected += table[i].answer + "\n";
    }
    EXPECT_EQ(served(input, stand), expected);
}

TEST(Serve, WritesTheFixedLineWhenAnAnswerCannotBeSerialised) {
    Scratch scratch;
    test::save(test::flat(16, 16, 0), scratch.path("pic.png"));
    Stand stand;
    stand.conf = std::nan("");
    const std::string text = "text\t" + scratch.path("pic.png") + "\n";
    // The NaN spoils only the two text answers: each becomes kUnwritableLine, while the face
    // answer between them is written normally and serving carries on.
    EXPECT_EQ(served(text + "face\t" + scratch.path("pic.png") + "\n" + text, stand),
              std::string(kUnwritableLine) + "\n" + kFaces + "\n" + std::string(kUnwritableLine) +
                  "\n");
}

// An engine that runs out of memory on every picture.
class Failing : public Analyst {
public:
    std::vector<LineEntry> words(const Picture&) override { throw std::bad_alloc(); }
    std::vector<FaceEntry> faces(const Picture&) override { throw std::runtime_error("engine"); }
};

TEST(Serve, AFailingAnalysisFindsNothing) {
    Scratch scratch;
    test::save(test::flat(16, 16, 0), scratch.path("pic.png"));
    Failing failing;
    const std::string pic = scratch.path("pic.png");
    // Each exception gives an empty list of its kind; the bare "face" line never reaches the
    // analyst and still gets kMalformedLine.
    EXPECT_EQ(served("text\t" + pic + "\nface\t" + pic + "\nface\n", failing),
              std::string(R"({"lines":[]})") + "\n" + R"({"faces":[]})" + "\n" + kMalformedLine +
                  "\n");
}

TEST(Serve, EndsQuietlyOnEmptyInput) {
    Stand stand;
    // Input with no lines produces no output at all, not even an empty line.
    EXPECT_EQ(served("", stand), "");
}

} // namespace
} // namespace see
