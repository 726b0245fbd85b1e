// A short fuzz run of the request loop: random lines and broken pictures, one answer per
// line and no crash. bench/see/fuzz.py runs the long version.

#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace see {
namespace {

using test::Scratch;

// Builds 60 damaged files from eight sources: four fixtures and a 40 x 30 flat picture saved in
// four formats. The damage cycles with i % 3: a random cut to a shorter length, eight random bytes
// overwritten, or everything after the first 32 bytes replaced by noise.
std::vector<std::string> brokenPictures(const Scratch& scratch, std::mt19937& random) {
    std::vector<std::string> sources;
    for (const char* name :
         {"pose.jpg", "page.png", "multipage_rgb.tif", "no_time_for_that_tiny.gif"})
        sources.push_back(test::readFile(test::fixture(name)));
    const test::Image small = test::flat(40, 30, 99);
    for (const char* name : {"s.webp", "s.bmp", "s.heic", "s.jp2"}) {
        test::save(small, scratch.path(name));
        sources.push_back(test::readFile(scratch.path(name)));
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 60; ++i) {
        std::string bytes = sources[std::size_t(i) % sources.size()];
        switch (i % 3) {
        case 0: // cut short
            bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random));
            break;
        case 1: // bytes changed
            for (int n = 0; n < 8; ++n)
                bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] =
                    char(random());
            break;
        default: // a valid header followed by noise
            for (std::size_t k = std::min<std::size_t>(bytes.size(), 32); k < bytes.size(); ++k)
                bytes[k] = char(random());
        }
        // scratch.write returns the path of the file it wrote, and the requests use that path.
        paths.push_back(scratch.write("broken" + std::to_string(i), bytes));
    }
    return paths;
}

std::string randomLine(std::mt19937& random, const std::vector<std::string>& pictures) {
    // Measured by sizeof, not strlen: the alphabet holds a NUL.
    static constexpr char kAlphabet[] = "\t\r\0 abcxyz/.\\\"\xC3\xA9\xFF";
    static const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    // Out of 100 kinds, 0 and 1 give a run of up to 200000 x characters, and kind 0 adds a tab and
    // a path. Kinds 2 to 9 give a well-formed face or text request on a broken file. Kinds 10 to
    // 49 give up to 40 characters from the alphabet, and 50 to 99 up to 40 arbitrary bytes. Among
    // these, kinds divisible by 7 get a face prefix.
    const int kind = std::uniform_int_distribution<int>(0, 99)(random);
    std::string line;
    if (kind < 2) {
        line = std::string(std::uniform_int_distribution<std::size_t>(1, 200000)(random), 'x');
        if (kind == 0) line += "\t/x";
    } else if (kind < 10) {
        line = (kind % 2 ? "text\t" : "face\t") +
               pictures[std::uniform_int_distribution<std::size_t>(0, pictures.size() - 1)(random)];
    } else {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 40)(random);
        for (std::size_t i = 0; i < length; ++i)
            line += kind < 50 ? alphabet[random() % alphabet.size()] : char(random());
        if (kind % 7 == 0) line = "face\t" + line;
    }
    // Stray newline bytes would split one generated request into two, so they become spaces.
    for (char& c : line)
        if (c == '\n') c = ' ';
    return line;
}

TEST(Fuzz, EveryLineGetsOneWellFormedAnswer) {
    Scratch scratch;
    // A fixed seed makes every run, and any failure, repeat exactly.
    std::mt19937 random(20240917);
    const auto pictures = brokenPictures(scratch, random);
    std::string input;
    constexpr int kLines = 4000;
    for (int i = 0; i < kLines; ++i) {
        input += randomLine(random, pictures);
        // Every fifth line ends in CRLF, so carriage returns at the end of requests are exercised
        // too.
        input += i % 5 == 0 ? "\r\n" : "\n";
    }
    const test::Run run = test::runTool(input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto answers = test::linesOf(run.out);
    ASSERT_EQ(answers.size(), std::size_t(kLines));
    for (const std::string& answer : answers) {
        // With exceptions off, nlohmann returns a discarded value for invalid JSON instead of
        // throwing, so the offending answer can be printed.
        const auto parsed = nlohmann::json::parse(answer, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << answer;
        ASSERT_EQ(parsed.size(), 1u) << answer;
        const bool known =
            parsed.contains("lines") || parsed.contains("faces") || parsed.contains("error");
        EXPECT_TRUE(known) << answer;
    }
}

} // namespace
} // namespace see
