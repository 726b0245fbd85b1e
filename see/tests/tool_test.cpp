// vantrel-see as the editor runs it: a child process fed on its standard input.

#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace see {
namespace {

using test::Scratch;

TEST(Tool, AnswersARunOfRequestsAndExitsWithZero) {
    Scratch scratch;
    test::save(test::flat(200, 150, 180), scratch.path("plain.png"));
    test::save(test::flat(1, 1, 0), scratch.path("dot.png"));
    const std::string plain = scratch.path("plain.png");
    const std::string dot = scratch.path("dot.png");
    const std::string broken = scratch.write("broken.png", test::readFile(plain).substr(0, 60));
    const std::string input = "text\t" + plain + "\n" + "face\t" + plain + "\r\n" + "\n" +
                              "text\t" + broken + "\n" + "face\t" + dot + "\n" + "text\t" + dot +
                              "\n" + "Text\t" + plain; // no terminator on the last line
    const test::Run run = test::runTool(input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "nothing goes to standard error";
    EXPECT_EQ(run.out,
              R"({"lines":[]})"
              "\n"
              R"({"faces":[]})"
              "\n"
              R"({"error":"A request is \"face\" or \"text\", a tab, and the path of a picture."})"
              "\n"
              R"({"error":"That picture could not be read."})"
              "\n"
              R"({"faces":[]})"
              "\n"
              R"({"lines":[]})"
              "\n"
              R"({"faces":[]})"
              "\n");
}

TEST(Tool, EndsAtOnceOnEmptyInput) {
    const test::Run run = test::runTool("");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(Tool, EachAnswerLeavesBeforeTheNextRequestComes) {
    Scratch scratch;
    test::save(test::renderText("Answer me now", 30), scratch.path("words.png"));
    test::Tool tool;
    tool.send("text\t" + scratch.path("words.png") + "\n");
    const auto first = nlohmann::json::parse(tool.readLine());
    ASSERT_EQ(first["lines"].size(), 1u);
    EXPECT_EQ(first["lines"][0]["text"], "Answer me now");
    tool.send("face\n");
    EXPECT_EQ(
        tool.readLine(),
        R"({"error":"A request is \"face\" or \"text\", a tab, and the path of a picture."})");
    EXPECT_EQ(tool.wait(), 0);
}

TEST(Tool, GoesOnReadingWhenItsReaderHasGone) {
    Scratch scratch;
    test::save(test::flat(64, 64, 30), scratch.path("plain.png"));
    test::Tool tool;
    tool.closeOutput();
    for (int i = 0; i < 20; ++i)
        tool.send("face\t" + scratch.path("plain.png") + "\n");
    EXPECT_EQ(tool.wait(), 0);
}

TEST(Tool, MemoryStaysFlatOverManyRequests) {
    Scratch scratch;
    test::save(test::openImage(test::fixture("pose.jpg")), scratch.path("face.png"));
    test::save(test::renderText("flat memory", 20), scratch.path("words.png"));
    const std::string faceRequest = "face\t" + scratch.path("face.png") + "\n";
    const std::string textRequest = "text\t" + scratch.path("words.png") + "\n";
    const std::string badRequest = "text\t" + scratch.path("missing.png") + "\n";
    test::Tool tool;
    const auto round = [&](int count) {
        for (int i = 0; i < count; ++i) {
            tool.send(i % 10 == 0 ? textRequest : i % 10 == 5 ? badRequest : faceRequest);
            ASSERT_FALSE(tool.readLine().empty());
        }
    };
    round(60); // engines made, allocator warmed
    const long warm = test::statusKiB(tool.pid(), "VmRSS");
    round(300);
    const long after = test::statusKiB(tool.pid(), "VmRSS");
    if (test::boundsMemory("growth over 300 requests")) {
        EXPECT_LT(after - warm, 6 * 1024) << "KiB grown over 300 requests, from " << warm;
    }
    EXPECT_EQ(tool.wait(), 0);
}

TEST(Tool, ReadsAHundredMegapixelPictureInBoundedMemory) {
    // 10000 x 10000 with one line of large text near the top-left corner.
    Scratch scratch;
    const test::Image text = test::renderText("Hundred megapixels", 160, 20);
    VipsImage* placed = nullptr;
    vips_embed(text.get(), &placed, 300, 300, 10000, 10000, "extend", VIPS_EXTEND_WHITE, nullptr);
    test::save(test::Image(placed), scratch.path("huge.png"));
    test::Tool tool;
    tool.send("text\t" + scratch.path("huge.png") + "\n");
    const auto answer = nlohmann::json::parse(tool.readLine(600));
    ASSERT_EQ(answer["lines"].size(), 1u) << answer;
    EXPECT_EQ(answer["lines"][0]["text"], "Hundred megapixels");
    EXPECT_NEAR(answer["lines"][0]["x"].get<double>(), 0.032, 0.004);
    EXPECT_NEAR(answer["lines"][0]["y"].get<double>(), 0.032, 0.006);
    if (test::boundsMemory("the peak reading 100 megapixels")) {
        EXPECT_LT(test::statusKiB(tool.pid(), "VmHWM"), 600 * 1024) << "KiB at peak";
    }
    EXPECT_EQ(tool.wait(), 0);
}

TEST(Tool, FindsFacesInAHundredMegapixelPictureInBoundedMemory) {
    // The astronaut enlarged four times (her face about 360 pixels) on 10000 x 10000 white;
    // the face is searched for on a shrunk copy, and its box is still a fraction of the
    // picture as stored.
    Scratch scratch;
    const test::Image astronaut = test::resized(test::openImage(test::fixture("astronaut.png")), 4);
    VipsImage* placed = nullptr;
    vips_embed(astronaut.get(), &placed, 3000, 2000, 10000, 10000, "extend", VIPS_EXTEND_WHITE,
               nullptr);
    test::save(test::Image(placed), scratch.path("huge.png"));
    test::Tool tool;
    tool.send("face\t" + scratch.path("huge.png") + "\n");
    const auto answer = nlohmann::json::parse(tool.readLine(600));
    ASSERT_EQ(answer["faces"].size(), 1u) << answer;
    // The face spans about x 176..266, y 77..167 of the 512-pixel astronaut.
    EXPECT_NEAR(answer["faces"][0]["x"].get<double>(), (3000 + 4 * 176) / 10000.0, 0.004);
    EXPECT_NEAR(answer["faces"][0]["y"].get<double>(), (2000 + 4 * 77) / 10000.0, 0.004);
    EXPECT_NEAR(answer["faces"][0]["w"].get<double>(), 4 * 90 / 10000.0, 0.004);
    EXPECT_LT(test::statusKiB(tool.pid(), "VmHWM"), 600 * 1024) << "KiB at peak";
    EXPECT_EQ(tool.wait(), 0);
}

// Bytes the process has read through system calls so far ("rchar" of /proc/PID/io).
long long bytesRead(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(Tool, RefusesHugeFilesOfZerosFromTheirFirstBytes) {
    // 20 GB files that take no room on disk: zeros, and zeros behind the first bytes of a
    // JPEG and of a PPM. Loaders asked whether the file is their kind, or looking for their
    // header, may read such a file to its end.
    Scratch scratch;
    std::string requests;
    for (const std::string& head : {std::string(), std::string("\xFF\xD8\xFF\xE0"),
                                    std::string("P6")}) {
        const std::string path = scratch.write("zeros" + std::to_string(head.size()), head);
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 20LL << 30), 0) << "this file system cannot hold the file";
        ::close(fd);
        requests += "face\t" + path + "\ntext\t" + path + "\n";
    }
    test::save(test::flat(64, 64, 30), scratch.path("plain.png"));
    test::Tool tool;
    tool.send(requests + "face\t" + scratch.path("plain.png") + "\n");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tool.readLine(), R"({"error":"That picture could not be read."})") << i;
    EXPECT_EQ(tool.readLine(), R"({"faces":[]})");
    const long long read = bytesRead(tool.pid());
    ASSERT_GE(read, 0);
    EXPECT_LT(read, 128LL << 20) << "bytes read for seven requests";
    EXPECT_EQ(tool.wait(), 0);
}

} // namespace
} // namespace see
