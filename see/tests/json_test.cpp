/*
 * Pins down answerLine's exact output: the fixed error texts, compact empty lists, the member
 * order and count of line and face entries, and the omission of a missing quality. It also checks
 * that numbers read back as the same double, that a NaN or infinite value gives the fixed
 * kUnwritableLine, and that text is escaped with invalid UTF-8 replaced. Results are compared as
 * strings and also parsed with nlohmann::json to confirm they are valid JSON.
 */
#include "json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace see {
namespace {

TEST(AnswerLine, WritesTheThreeErrorsExactly) {
    EXPECT_EQ(
        answerLine(ErrorAnswer{kMalformed}),
        R"({"error":"A request is \"face\" or \"text\", a tab, and the path of a picture."})");
    EXPECT_EQ(answerLine(ErrorAnswer{kUnreadable}),
              R"({"error":"That picture could not be read."})");
    // The unwritable line is a constant, checked by its 39-character length and by parsing rather
    // than spelled out.
    EXPECT_EQ(kUnwritableLine.size(), 39u);
    EXPECT_EQ(nlohmann::json::parse(kUnwritableLine)["error"], "No answer could be written.");
}

TEST(AnswerLine, WritesEmptyAnswersCompactly) {
    EXPECT_EQ(answerLine(std::vector<LineEntry>{}), R"({"lines":[]})");
    EXPECT_EQ(answerLine(std::vector<FaceEntry>{}), R"({"faces":[]})");
}

TEST(AnswerLine, WritesLineEntriesWithSixMembers) {
    const std::vector<LineEntry> lines = {{"Hello, world", 0.1, 0.25, 0.5, 0.125, 0.987},
                                          {"two", 0, 1, 2, -0.5, 1}};
    const std::string line = answerLine(lines);
    EXPECT_EQ(
        line,
        R"({"lines":[{"text":"Hello, world","x":0.1,"y":0.25,"w":0.5,"h":0.125,"conf":0.987},)"
        R"({"text":"two","x":0,"y":1,"w":2,"h":-0.5,"conf":1}]})");
    const auto parsed = nlohmann::json::parse(line);
    ASSERT_EQ(parsed.size(), 1u);
    for (const auto& entry : parsed["lines"])
        EXPECT_EQ(entry.size(), 6u);
}

TEST(AnswerLine, LeavesOutAMissingQuality) {
    // The entries are x, y, w, h, sharp and quality. The second has no quality, so it must be
    // written with five members and no quality key. A negative x must pass through unchanged.
    const std::vector<FaceEntry> faces = {{-0.05, 0.2, 0.3, 0.3, 812.4, 0.75},
                                          {0.9, 0.1, 0.2, 0.2, 0, std::nullopt}};
    const auto parsed = nlohmann::json::parse(answerLine(faces));
    ASSERT_EQ(parsed["faces"].size(), 2u);
    EXPECT_EQ(parsed["faces"][0].size(), 6u);
    EXPECT_EQ(parsed["faces"][0]["quality"], 0.75);
    EXPECT_EQ(parsed["faces"][0]["x"], -0.05);
    EXPECT_EQ(parsed["faces"][1].size(), 5u);
    EXPECT_FALSE(parsed["faces"][1].contains("quality"));
}

TEST(AnswerLine, NumbersReadBackAsTheSameValue) {
    // The values are small, large, negative and whole. Exact equality means the written digits
    // must parse back to the very same double.
    for (double v : {0.001, 0.123, 0.999, 1e-7, 12345.6, -0.5, 1e21, 2.0}) {
        const auto parsed =
            nlohmann::json::parse(answerLine(std::vector<LineEntry>{{"", v, 0, 0, 0, 0}}));
        EXPECT_EQ(parsed["lines"][0]["x"].get<double>(), v);
    }
}

TEST(AnswerLine, ANumberJsonCannotHoldGivesTheFixedLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // serialise gives nothing convertible to true when a value is NaN. answerLine then falls back
    // to kUnwritableLine, and an infinity in w or in quality does the same.
    EXPECT_FALSE(serialise(std::vector<LineEntry>{{"a", 0, 0, 0, 0, nan}}));
    EXPECT_EQ(answerLine(std::vector<LineEntry>{{"a", 0, 0, 0, 0, nan}}), kUnwritableLine);
    EXPECT_EQ(answerLine(std::vector<FaceEntry>{{0, 0, inf, 0, 0, std::nullopt}}), kUnwritableLine);
    EXPECT_EQ(answerLine(std::vector<FaceEntry>{{0, 0, 0, 0, 0, -inf}}), kUnwritableLine);
}

TEST(AnswerLine, EscapesTextAndRepairsBrokenUtf8) {
    struct Case {
        std::string text, written;
    };
    const std::vector<Case> cases = {
        {"say \"hi\"", R"(say \"hi\")"},
        {"a\\b/c", R"(a\\b/c)"},
        {"tab\there\nnew\rline", R"(tab\there\nnew\rline)"},
        {std::string("nul\0x\x01\x1f", 7), R"(nul\u0000x\u0001\u001f)"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"bad \xFF end", "bad \xEF\xBF\xBD end"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::string line = answerLine(std::vector<LineEntry>{{c.text, 0, 0, 0, 0, 0}});
        EXPECT_NE(line.find("\"text\":\"" + c.written + "\""), std::string::npos) << line;
        EXPECT_NO_THROW(nlohmann::json::parse(line)) << line;
        // A raw newline would split the answer, so none may appear even when the text held one.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

} // namespace
} // namespace see
