/*
 * Tests split, which cuts a request line into a kind and a path, and RequestReader, which reads
 * lines from a FILE and returns each from next as a Request. The split cases pin down how leading
 * tabs, empty pieces, inner tabs, NUL bytes and overlong pieces are treated. The reader cases feed
 * text through fmemopen and check line endings, empty lines and the end of input.
 */
#include "request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace see {
namespace {

// One split expectation: pieces is how many of kind and path were found, and kind and path are
// compared only when that count covers them.
struct SplitCase {
    std::string line;
    int pieces;
    std::string kind;
    std::string path;
};

TEST(Split, CutsAtTheFirstTabThatEndsANonEmptyPiece) {
    // Leading tabs are skipped and the kind ends at the next tab; everything after that tab is the
    // path verbatim, so later tabs, spaces and NUL bytes stay in it.
    const std::vector<SplitCase> cases = {
        {"face\t/a.png", 2, "face", "/a.png"},
        {"text\tb c.jpg", 2, "text", "b c.jpg"},
        {"", 0, "", ""},
        {"face", 1, "face", ""},
        {"face\t", 1, "face", ""},
        {"\t\t\t", 0, "", ""},
        {"\tface\t/a.png", 2, "face", "/a.png"},
        {"\t\tface\t/a.png", 2, "face", "/a.png"},
        {"face\t\t/a.png", 2, "face", "\t/a.png"},
        {"face\t\t", 2, "face", "\t"},
        {"face\t/dir/a\tb.png", 2, "face", "/dir/a\tb.png"},
        {"\tface", 1, "face", ""},
        {" face\t x ", 2, " face", " x "},
        {std::string("face\t/a\0b", 9), 2, "face", std::string("/a\0b", 4)},
    };
    for (const SplitCase& c : cases) {
        const Request r = split(c.line);
        EXPECT_EQ(r.pieces, c.pieces) << "line: " << c.line;
        if (r.pieces >= 1) {
            EXPECT_EQ(r.kind, c.kind) << "line: " << c.line;
        }
        if (r.pieces == 2) {
            EXPECT_EQ(r.path, c.path) << "line: " << c.line;
        }
        // No line here reaches kMaxPiece, so neither overflow flag may be set.
        EXPECT_FALSE(r.kindTooLong || r.pathTooLong);
    }
}

TEST(Split, OnlyTheExactWordTextAsksForText) {
    EXPECT_TRUE(split("text\tx").asksForText());
    for (const char* line : {"TEXT\tx", "Text\tx", "text \tx", " text\tx", "face\tx", "texts\tx"})
        EXPECT_FALSE(split(line).asksForText()) << line;
}

TEST(Split, KeepsBoundedPiecesOfAnOverlongLine) {
    const Request longPath = split("face\t" + std::string(kMaxPiece + 10, 'p'));
    EXPECT_EQ(longPath.pieces, 2);
    EXPECT_TRUE(longPath.pathTooLong);
    EXPECT_EQ(longPath.path.size(), kMaxPiece);

    // A kind that starts with "text" but runs past kMaxPiece is marked too long and does not ask
    // for text.
    const Request longKind = split("text" + std::string(kMaxPiece, 'k') + "\tx");
    EXPECT_EQ(longKind.pieces, 2);
    EXPECT_TRUE(longKind.kindTooLong);
    EXPECT_FALSE(longKind.asksForText());

    // A tab far past the kept bytes still separates the pieces.
    EXPECT_EQ(split(std::string(kMaxPiece * 2, 'k')).pieces, 1);
    EXPECT_EQ(split(std::string(kMaxPiece * 2, 'k') + "\tx").pieces, 2);
}

// Empty input reads from /dev/null instead of an fmemopen stream. One Request is reused: next
// fills it and returns false at the end of input.
std::vector<Request> readAll(const std::string& input) {
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (input.empty()) in = std::fopen("/dev/null", "r");
    std::vector<Request> requests;
    RequestReader reader(in);
    Request r;
    while (reader.next(r))
        requests.push_back(r);
    std::fclose(in);
    return requests;
}

TEST(RequestReader, EndsLinesAtLineFeedsAndDropsACarriageReturnBeforeOne) {
    // Four requests: the CR before an LF is dropped, an empty line still counts, and the final
    // line needs no LF.
    const auto requests = readAll("face\ta.png\ntext\tb.png\r\n\nface\tc.png");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "a.png");
    EXPECT_EQ(requests[1].path, "b.png"); // CRLF answered like LF
    EXPECT_TRUE(requests[1].asksForText());
    EXPECT_EQ(requests[2].pieces, 0);     // an empty line is a request too
    EXPECT_EQ(requests[3].path, "c.png"); // the last line needs no terminator
}

TEST(RequestReader, KeepsCarriageReturnsThatEndNoLine) {
    // Only the one CR right before an LF is dropped, so "b\r\r\n" keeps "b\r"; a CR at the end of
    // input with no LF stays in the path.
    const auto requests = readAll("face\ta\rb\r\r\nface\tc\r");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "a\rb\r");
    EXPECT_EQ(requests[1].path, "c\r");
}

TEST(RequestReader, EndsAtTheEndOfInput) {
    EXPECT_TRUE(readAll("").empty());
    // A trailing LF ends the last line without starting another, so "\n" is one empty request and
    // "\n\n" two.
    EXPECT_EQ(readAll("\n").size(), 1u);
    EXPECT_EQ(readAll("\n\n").size(), 2u);
    EXPECT_EQ(readAll("face\tx\n").size(), 1u);
}

} // namespace
} // namespace see
