#pragma once
// Helpers shared by the vantrel-see tests: fixture paths, a scratch folder, pictures made
// with libvips, and running the tool as a child process.

#include "picture.h"

#include <vips/vips.h>

#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

namespace see::test {

// A fixture picture from see/tests/fixtures.
std::string fixture(const std::string& name);

// A fresh folder for one test, removed with the object.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path dir_;
};

std::string readFile(const std::string& path);

// Owns a VipsImage.
struct Image {
    VipsImage* image = nullptr;
    Image() = default;
    explicit Image(VipsImage* i) : image(i) {}
    Image(Image&& other) noexcept : image(other.image) { other.image = nullptr; }
    Image& operator=(Image&& other) noexcept;
    ~Image();
    VipsImage* get() const { return image; }
};

Image openImage(const std::string& path);
// Saves with the saver the file name's suffix selects (vips options may follow in
// brackets); fails the test when saving fails.
void save(const Image& image, const std::string& path);
// Dark text (Pango markup allowed) on a white ground with a margin, at `points` size.
Image renderText(const std::string& text, int points, int margin = 40);
// A picture of one grey level.
Image flat(int width, int height, double grey);
Image blurred(const Image& in, double sigma);
Image scaledLevels(const Image& in, double factor); // darkens (<1) or brightens (>1)
Image rotated(const Image& in, double degrees, double ground = 0); // corners filled with ground
Image resized(const Image& in, double factor);

// A picture built in memory, for the pixel-level tests.
Picture pictureOf(int width, int height, const std::vector<std::uint8_t>& grey);

struct Run {
    std::string out;
    std::string err;
    int status = -1; // exit status, or -1 when the tool did not exit normally
};

// Runs vantrel-see with `input` on its standard input, which is then closed.
Run runTool(const std::string& input);

// vantrel-see running beside the test, fed and read one line at a time.
class Tool {
public:
    Tool();
    ~Tool();
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;
    int pid() const { return pid_; }
    void send(const std::string& bytes);
    // The next answer line without its line feed; empty after `seconds` without one (a
    // guard against hanging, not a measure).
    std::string readLine(int seconds = 120);
    void closeInput();
    void closeOutput(); // as a reader that goes away would
    // Closes the input and waits; the exit status, or -1 when the tool did not exit.
    int wait();

private:
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
};

// A memory figure of a process in KiB, from its /proc status line `field` ("VmRSS" for
// resident, "VmHWM" for peak); -1 when there is none.
long statusKiB(int pid, const std::string& field);

std::vector<std::string> linesOf(const std::string& text);

// Whether a memory bound means anything in this build. Under AddressSanitizer
// (scripts/sanitize.sh) the figures measure its shadow memory and the quarantine of freed
// blocks more than ours: the bound is not checked there, and the output says so.
inline bool boundsMemory(const char* what) {
#if defined(__SANITIZE_ADDRESS__)
    std::printf("not checked under AddressSanitizer (its own memory would be measured): %s\n",
                what);
    return false;
#else
    (void)what;
    return true;
#endif
}

} // namespace see::test
