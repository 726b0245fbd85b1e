#include "words.h"

#include "box.h"
#include "detect.h"
#include "json.h"
#include "load.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace see {
namespace {

using test::Scratch;

// One engine for the whole suite, as the tool keeps one.
TextReader& reader() {
    static TextReader instance;
    return instance;
}

std::vector<LineEntry> wordsIn(const test::Image& image, Scratch& scratch) {
    test::save(image, scratch.path("words.png"));
    const auto picture = load(scratch.path("words.png"));
    EXPECT_TRUE(picture);
    return picture ? reader().words(*picture) : std::vector<LineEntry>{};
}

TEST(Words, ReadsTwoLinesInOrderWithSixMembers) {
    Scratch scratch;
    const auto lines =
        wordsIn(test::renderText("Probe reads lines\nSecond line here 42", 28), scratch);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Probe reads lines");
    EXPECT_EQ(lines[1].text, "Second line here 42");
    EXPECT_LT(lines[0].y + lines[0].h, lines[1].y + 0.01); // first above second
    for (const LineEntry& line : lines) {
        EXPECT_GT(line.conf, 0.8);
        EXPECT_LE(line.conf, 1.0);
        EXPECT_GT(line.x, 0.05);
        EXPECT_LT(line.x, 0.2);
        EXPECT_GT(line.w, 0.5);
        EXPECT_LE(line.x + line.w, 1.0);
        EXPECT_DOUBLE_EQ(line.x, r3(line.x));
        EXPECT_DOUBLE_EQ(line.conf, r3(line.conf));
    }
    const auto parsed = nlohmann::json::parse(answerLine(lines));
    for (const auto& entry : parsed["lines"]) {
        EXPECT_EQ(entry.size(), 6u);
        for (const char* member : {"text", "x", "y", "w", "h", "conf"})
            EXPECT_TRUE(entry.contains(member)) << member;
    }
}

TEST(Words, BoxesFollowTheStoredPixels) {
    // The same text in the top left and in the bottom right of a larger picture.
    Scratch scratch;
    const test::Image text = test::renderText("Corner words", 24, 10);
    const int w = vips_image_get_width(text.get()), h = vips_image_get_height(text.get());
    for (int corner = 0; corner < 2; ++corner) {
        VipsImage* placed = nullptr;
        vips_embed(text.get(), &placed, corner * 3 * w, corner * 3 * h, 4 * w, 4 * h, "extend",
                   VIPS_EXTEND_WHITE, nullptr);
        const auto lines = wordsIn(test::Image(placed), scratch);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "Corner words");
        EXPECT_NEAR(lines[0].x, corner ? 0.77 : 0.02, 0.05);
        EXPECT_NEAR(lines[0].y, corner ? 0.77 : 0.02, 0.05);
    }
}

TEST(Words, ReadsSmallTextInASmallPicture) {
    Scratch scratch;
    const auto lines = wordsIn(test::renderText("tiny label 7", 9, 6), scratch);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "tiny label 7");
}

TEST(Words, ReadsLightTextOnDarkGround) {
    Scratch scratch;
    const test::Image dark = test::renderText("Night mode text", 26);
    VipsImage* inverted = nullptr;
    vips_invert(dark.get(), &inverted, nullptr);
    const auto lines = wordsIn(test::Image(inverted), scratch);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Night mode text");
}

TEST(Words, ReadsAnUnevenlyLitPhotographedPage) {
    const auto picture = load(test::fixture("page.png"));
    ASSERT_TRUE(picture);
    const auto lines = reader().words(*picture);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Region-based segmentation");
    std::string all;
    for (const LineEntry& line : lines)
        all += line.text + "\n";
    for (const char* word : {"markers", "object", "background", "extreme", "grey"})
        EXPECT_NE(all.find(word), std::string::npos) << word << " in\n" << all;
}

TEST(Words, FindsASignInAPhotograph) {
    // Light words on a dark plate, tilted, over a photograph of a table.
    Scratch scratch;
    const test::Image words = test::renderText("<b>OPEN DAILY</b>", 40, 20);
    VipsImage* plate = nullptr;
    vips_linear1(words.get(), &plate, -0.8, 230.0, nullptr); // white ink on dark grey
    test::Image sign(plate);
    const test::Image tilted = test::rotated(sign, 5);
    const test::Image photo = test::openImage(test::fixture("coffee.png"));
    VipsImage* grey = nullptr;
    vips_colourspace(photo.get(), &grey, VIPS_INTERPRETATION_B_W, nullptr);
    test::Image ground(grey);
    VipsImage* casted = nullptr;
    vips_cast(tilted.get(), &casted, VIPS_FORMAT_UCHAR, nullptr);
    test::Image plateBytes(casted);
    VipsImage* composed = nullptr;
    vips_insert(ground.get(), plateBytes.get(), &composed, 200, 40, nullptr);
    const auto lines = wordsIn(test::Image(composed), scratch);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("OPEN"), std::string::npos) << lines[0].text;
}

TEST(Words, FindsNothingWhereThereIsNoText) {
    Scratch scratch;
    EXPECT_TRUE(wordsIn(test::flat(640, 480, 200), scratch).empty());
    for (const char* name : {"coffee.png", "astronaut.png", "camera.png"}) {
        const auto picture = load(test::fixture(name));
        ASSERT_TRUE(picture);
        const auto lines = reader().words(*picture);
        EXPECT_TRUE(lines.empty()) << name << ": " << answerLine(lines);
    }
}

// Whether `text` holds `phrase` with no letter or digit touching it on either side.
bool holdsWhole(const std::string& text, const std::string& phrase) {
    for (std::size_t at = text.find(phrase); at != std::string::npos;
         at = text.find(phrase, at + 1)) {
        const std::size_t end = at + phrase.size();
        if ((at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))) &&
            (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))))
            return true;
    }
    return false;
}

struct WholeWordsCase {
    const char* fixture;
    const char* shows;
    std::vector<std::string> phrases;
};

void expectWholeWords(const std::vector<WholeWordsCase>& cases) {
    for (const WholeWordsCase& c : cases) {
        const auto picture = load(test::fixture(c.fixture));
        ASSERT_TRUE(picture) << c.fixture;
        const auto lines = reader().words(*picture);
        // Dashes and rules read from texture or a picture's edge are no text.
        for (const LineEntry& line : lines)
            EXPECT_TRUE(std::any_of(line.text.begin(), line.text.end(),
                                    [](unsigned char ch) { return std::isalnum(ch); }))
                << c.fixture << ": \"" << line.text << "\" in " << answerLine(lines);
        for (const std::string& phrase : c.phrases)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const LineEntry& l) { return holdsWhole(l.text, phrase); }))
                << c.fixture << " (" << c.shows << "): no line holds \"" << phrase << "\" in "
                << answerLine(lines);
    }
}

// The F touches the edge of the card, which fuses it with the table in the layout.
TEST(Words, ReadsBothWordsOfARedSignWhole) {
    expectWholeWords(
        {{"sign.jpg", "red letters on a white card on a photographed table", {"FRESH BREAD"}}});
}

TEST(Words, ReadsWholeWordsWhereShadeOrTiltOrDarkGroundGetInTheWay) {
    expectWholeWords({
        {"shopsign.jpg", "large light letters on a dark board over a photograph",
         {"BAKERY"}},
        {"menubar.png", "a menu bar with words far apart over a side panel and prose",
         {"File", "Edit", "Selection", "View", "Go", "Run", "Help", "CMakeLists.txt",
          "A take holds the camera picture, the microphone sound and the screen"}},
        {"terminal.png", "light text on a near-black terminal",
         {"[27/27] Linking CXX executable see/vantrel-see", "$ ls see/tests/fixtures",
          "$ echo done"}},
        {"tilted.png", "a page turned by 4 degrees, darker towards its left margin",
         {"Shaded margins hide letters", "Every take stays in its folder",
          "until the editor has a copy", "Pause and resume cut quiet parts",
          "Faces are rated by sharpness", "Small pictures are enlarged"}},
        // Judged against the grey of the whole line, the paper on the light side outweighs
        // the ink, and the line was turned to light letters on dark before reading.
        {"shaded.png", "lines across paper shaded from white to dark grey",
         {"Notes on the shaded page", "The recorder keeps every take in its own folder",
          "Each answer is one line, written as it is read",
          "Small pictures are enlarged before reading"}},
    });
}

// What the page layout misses or reads in pieces and the text finder finds whole.
TEST(Words, ReadsWhatTheTextFinderFinds) {
    ASSERT_TRUE(TextFinder::available())
        << TextFinder::path() << " is missing: scripts/setup.sh fetches it";
    expectWholeWords({
        {"dark-menu.png", "a dark menu: light entries, one on a lighter bar, a blue button",
         {"Quiet Hours Active", "Sound Settings", "Display Brightness", "Network Connections",
          "Power Options", "Night Light"}},
        {"busy-terminal.png", "light monospaced text over a colourful painted background",
         {"Upstream-Name: example", "This is the packaged version of the",
          "in the directory /pub/archive as the file", "Files-Excluded: docs/old"}},
        {"turned-page.jpg", "a photographed page turned by 10 degrees",
         {"The exercises at the end of each chapter contain",
          "suggestions for smaller projects, as well as more",
          "open problems whose solutions are still active",
          "research topics. Students are encouraged to try",
          "their methods on their own photographs, which",
          "better motivates them and often leads to creative",
          "variants on the problems they were given."}},
    });
}

TEST(Words, ReadsEveryLineOfAPageWhereSpacesLineUp) {
    // The layout takes the spaces lining up down the page for gaps between columns and cuts
    // letters out along them; the page is also large enough to be laid out in bands.
    const std::vector<std::string> sentences = {
        "The recorder keeps every take in its own folder until the editor has it.",
        "A take holds the camera picture, the microphone sound and the screen.",
        "When the hand-over fails, the take stays on disk and can be sent again.",
        "Pause and resume cut the quiet parts out of the timeline of the take.",
        "Each answer is one line of JSON, written as soon as the picture is read.",
        "Faces are rated by how sharp, how well lit and how frontal they are.",
        "Small pictures are enlarged before reading so that small text is found.",
        "The probe reads requests until its input ends and then exits with zero."};
    const auto picture = load(test::fixture("prose.png"));
    ASSERT_TRUE(picture);
    const auto lines = reader().words(*picture);
    std::map<std::string, int> read;
    for (const LineEntry& line : lines)
        ++read[line.text];
    for (const std::string& sentence : sentences)
        EXPECT_EQ(read[sentence], 4) << sentence << " in " << answerLine(lines);
    EXPECT_EQ(lines.size(), 32u) << answerLine(lines);
}

TEST(Words, ReadsButtonsOfDifferentColoursSideBySideEachOnItsOwn) {
    // A grey "Cancel" and a blue "Save" button that the layout takes for one line.
    const auto picture = load(test::fixture("buttons.png"));
    ASSERT_TRUE(picture);
    const auto lines = reader().words(*picture);
    const auto find = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const LineEntry& l) { return l.text == text; });
    };
    const auto cancel = find("Cancel"), save = find("Save");
    ASSERT_NE(cancel, lines.end()) << answerLine(lines);
    ASSERT_NE(save, lines.end()) << answerLine(lines);
    EXPECT_LE(cancel->x + cancel->w, save->x);
    EXPECT_NEAR(cancel->y, save->y, 0.03);
    EXPECT_LT(save->w, 0.1); // the label, not the whole row of buttons
}

// Screens: text the page layout passes over (single days of a calendar grid, labels inside
// the frames of buttons side by side, fields that split one threshold over the page) is
// found by the search for scattered words and for lone blobs of ink, and read piece by
// piece between the frames; an icon is cut off the line it leads.
TEST(Words, ReadsOnScreensWhatThePageLayoutPassesOver) {
    const auto read = [](const std::string& fixture) {
        const auto picture = load(test::fixture(fixture));
        EXPECT_TRUE(picture) << fixture;
        return picture ? reader().words(*picture) : std::vector<LineEntry>{};
    };
    const auto has = [](const std::vector<LineEntry>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const LineEntry& l) { return l.text == text; });
    };

    const auto calendar = read("dark-calendar.png");
    int days = 0;
    for (int day = 1; day <= 30; ++day) days += has(calendar, std::to_string(day));
    // Before, the layout found the last two rows only (17 to 30).
    EXPECT_GE(days, 24) << answerLine(calendar);
    for (const char* text : {"Choose the day of the recording", "March 2024", "Cancel", "OK"})
        EXPECT_TRUE(has(calendar, text)) << text << " in " << answerLine(calendar);
    for (const LineEntry& line : calendar) { // nothing but the picture's words and days
        const bool day = !line.text.empty() && line.text.size() <= 2 &&
                         std::all_of(line.text.begin(), line.text.end(), ::isdigit);
        const bool weekday = line.text.size() == 1 && std::string("SMTWF").find(line.text[0]) != std::string::npos;
        EXPECT_TRUE(day || weekday || line.text == "Choose the day of the recording" ||
                    line.text == "March 2024" || line.text == "Cancel" || line.text == "OK")
            << line.text;
    }

    // Before, nothing at all: one threshold over the page took the white fields for ink.
    const auto buttons = read("framed-buttons.png");
    for (const char* text : {"Class name:", "Base class:", "< Back", "Next >", "Cancel"})
        EXPECT_TRUE(has(buttons, text)) << text << " in " << answerLine(buttons);
    EXPECT_EQ(buttons.size(), 5u) << answerLine(buttons);

    // The icon beside the first sentence made one box as high as itself, and the sentence,
    // read squashed in it, was dropped.
    const auto question = read("question-dark.png");
    for (const char* text :
         {"Save the changes to document \"Quarterly report.odt\" before closing?",
          "If you don't save, changes from the last 5 minutes will be permanently", "lost.",
          "Close without Saving", "Save"})
        EXPECT_TRUE(has(question, text)) << text << " in " << answerLine(question);
}

TEST(Words, AnswersTheSameWhateverTheThreadCount) {
    // A page large enough to be laid out in bands, which the threads share, upright and
    // turned: with threads to spare the upright layout is made while the turn is measured.
    Scratch scratch;
    std::string text;
    for (int i = 0; i < 48; ++i)
        text += "Line " + std::to_string(i) +
                " of a large page, laid out in bands that the threads share between them\n";
    const test::Image large = test::renderText(text, 24);
    test::save(large, scratch.path("large.png"));
    test::save(test::rotated(large, 3, 255), scratch.path("turned.png"));
    // The dark menu on a dark screen larger than the text finder sees at once: it is seen in
    // tiles, which the threads share.
    {
        const test::Image menu = test::openImage(test::fixture("dark-menu.png"));
        VipsImage* placed = nullptr;
        double ground[1] = {43};
        VipsArrayDouble* background = vips_array_double_new(ground, 1);
        const int failed = vips_embed(menu.get(), &placed, 900, 700, 1600, 1200, "extend",
                                      VIPS_EXTEND_BACKGROUND, "background", background, nullptr);
        vips_area_unref(VIPS_AREA(background));
        ASSERT_EQ(failed, 0);
        test::save(test::Image(placed), scratch.path("tiles.png"));
    }
    TextReader one(1), four(4);
    for (const std::string& path :
         {test::fixture("sign.jpg"), test::fixture("terminal.png"), test::fixture("tilted.png"),
          test::fixture("page.png"), test::fixture("dark-calendar.png"),
          test::fixture("framed-buttons.png"), test::fixture("dark-menu.png"),
          test::fixture("busy-terminal.png"), test::fixture("turned-page.jpg"),
          scratch.path("large.png"), scratch.path("turned.png"), scratch.path("tiles.png")}) {
        const auto picture = load(path);
        ASSERT_TRUE(picture) << path;
        if (path.ends_with("large.png") || path.ends_with("turned.png")) {
            ASSERT_GE(std::int64_t(picture->width()) * picture->height(), 1'500'000);
        }
        const auto alone = one.words(*picture);
        EXPECT_FALSE(alone.empty()) << path;
        EXPECT_EQ(answerLine(alone), answerLine(four.words(*picture))) << path;
    }
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(Words, OneThreadMeansOneThread) {
    // Lines may be shared out between threads, but the engine adds no thread team of its own.
    TextReader single(1);
    Scratch scratch;
    test::save(test::renderText("One thread reads\nall of these lines\none after another\n"
                                "without helpers spinning",
                                30),
               scratch.path("busy.png"));
    const auto picture = load(scratch.path("busy.png"));
    ASSERT_TRUE(picture);
    single.words(*picture); // the engine is made by now
    const double cpu = cpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    single.words(*picture);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    // With the engine's thread team, CPU time runs at several times the wall time.
    EXPECT_LT(cpuSeconds() - cpu, 1.3 * wallSeconds + 0.02);
}

TEST(Words, HelperThreadsAddNoThreadTeamsOfTheirOwn) {
    // Each reading thread must keep the engine's loops to itself: a team per helper spins
    // against the other readers and multiplies the CPU time of a picture.
    Scratch scratch;
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "Line " + std::to_string(i) + " of a page read by four engines at once\n";
    test::save(test::renderText(text, 22), scratch.path("many.png"));
    const auto picture = load(scratch.path("many.png"));
    ASSERT_TRUE(picture);
    TextReader one(1), four(4);
    one.words(*picture);
    four.words(*picture); // engines made
    double cpu = cpuSeconds();
    const auto alone = one.words(*picture);
    const double oneCpu = cpuSeconds() - cpu;
    cpu = cpuSeconds();
    const auto shared = four.words(*picture);
    const double fourCpu = cpuSeconds() - cpu;
    EXPECT_EQ(answerLine(alone), answerLine(shared));
    EXPECT_LT(fourCpu, 1.6 * oneCpu + 0.1) << "one thread " << oneCpu << " s, four " << fourCpu;
}

} // namespace
} // namespace see
