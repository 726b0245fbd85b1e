/*
 * Test helpers for the tool's tests. A global gtest environment calls startImaging once, before
 * the first test. Scratch gives each test its own temporary folder, and the vips helpers chain
 * operations through Image, which drops each intermediate image's reference when it goes out of
 * scope. runTool spawns the tool once, writes all of its input while draining standard output and
 * standard error, then reaps the exit status. Tool keeps a child running for line-by-line
 * exchange, and its wait closes the input first so that the child sees the end of its input and
 * can exit.
 */
#include "support.h"

#include "load.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

// Passed to posix_spawn so that the child inherits the test process's environment.
extern char** environ;

namespace see::test {
namespace {

// gtest takes ownership of the object given to AddGlobalTestEnvironment and calls SetUp once
// before any test runs.
class Imaging : public ::testing::Environment {
public:
    void SetUp() override { startImaging(); }
};
// The variable exists only so that the registration runs during static initialisation.
[[maybe_unused]] ::testing::Environment* const imaging =
    ::testing::AddGlobalTestEnvironment(new Imaging);

} // namespace

std::string fixture(const std::string& name) {
    return std::string(VANTREL_SEE_FIXTURES) + "/" + name;
}

Scratch::Scratch() {
    std::random_device random;
    // The pid keeps the folders of concurrent test processes apart, and the random number keeps
    // apart several Scratch objects within one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("vantrel-see-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
}

Scratch::~Scratch() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::write(const std::string& name, const std::string& bytes) const {
    const std::string file = path(name);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete once the path is returned; write failures go unreported.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

Image& Image::operator=(Image&& other) noexcept {
    // Swapping hands this object's old image to other, whose destructor then unrefs it.
    std::swap(image, other.image);
    return *this;
}

Image::~Image() {
    if (image) g_object_unref(image);
}

Image openImage(const std::string& path) {
    // On failure the Image holds null and the test is marked failed but goes on; callers such as
    // save then stop at their null check.
    Image image(vips_image_new_from_file(path.c_str(), nullptr));
    EXPECT_NE(image.get(), nullptr) << path << ": " << vips_error_buffer();
    return image;
}

void save(const Image& image, const std::string& path) {
    ASSERT_NE(image.get(), nullptr);
    ASSERT_EQ(vips_image_write_to_file(image.get(), path.c_str(), nullptr), 0)
        << path << ": " << vips_error_buffer();
}

Image renderText(const std::string& text, int points, int margin) {
    VipsImage* mask = nullptr;
    const std::string font = "DejaVu Sans " + std::to_string(points);
    EXPECT_EQ(vips_text(&mask, text.c_str(), "font", font.c_str(), "dpi", 72, nullptr), 0)
        << vips_error_buffer();
    Image ink(mask);
    VipsImage* dark = nullptr;
    // The text mask has high values where there is ink, and inverting it gives dark ink on a light
    // ground. The embed then adds `margin` on every side, so a 100 x 30 mask with margin 40
    // becomes 180 x 110.
    vips_invert(ink.get(), &dark, nullptr);
    Image inverted(dark);
    VipsImage* framed = nullptr;
    vips_embed(inverted.get(), &framed, margin, margin, vips_image_get_width(mask) + 2 * margin,
               vips_image_get_height(mask) + 2 * margin, "extend", VIPS_EXTEND_WHITE, nullptr);
    return Image(framed);
}

Image flat(int width, int height, double grey) {
    VipsImage* black = nullptr;
    vips_black(&black, width, height, nullptr);
    Image zero(black);
    VipsImage* level = nullptr;
    // vips_black gives zeros, and adding `grey` to them gives a non-byte image of that level,
    // which the cast then brings back to bytes.
    vips_linear1(zero.get(), &level, 1.0, grey, nullptr);
    Image shifted(level);
    VipsImage* bytes = nullptr;
    vips_cast(shifted.get(), &bytes, VIPS_FORMAT_UCHAR, nullptr);
    return Image(bytes);
}

Image blurred(const Image& in, double sigma) {
    VipsImage* out = nullptr;
    vips_gaussblur(in.get(), &out, sigma, nullptr);
    return Image(out);
}

Image scaledLevels(const Image& in, double factor) {
    VipsImage* linear = nullptr;
    vips_linear1(in.get(), &linear, factor, 0.0, nullptr);
    Image scaled(linear);
    VipsImage* out = nullptr;
    vips_cast(scaled.get(), &out, VIPS_FORMAT_UCHAR, nullptr); // clips at 255
    return Image(out);
}

Image rotated(const Image& in, double degrees, double ground) {
    VipsImage* turned = nullptr;
    // rotate takes its own reference to the background array, so this one is released at once.
    VipsArrayDouble* background = vips_array_double_newv(1, ground);
    vips_rotate(in.get(), &turned, degrees, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    Image big(turned);
    // Back to the original size, around the centre.
    const int w = vips_image_get_width(in.get()), h = vips_image_get_height(in.get());
    VipsImage* out = nullptr;
    // vips_rotate enlarges the canvas to hold the turned image. For example, a 100 x 50 picture
    // turned into 120 x 90 is cropped back from offset (10, 20).
    vips_crop(big.get(), &out, (vips_image_get_width(turned) - w) / 2,
              (vips_image_get_height(turned) - h) / 2, w, h, nullptr);
    return Image(out);
}

Image resized(const Image& in, double factor) {
    VipsImage* out = nullptr;
    vips_resize(in.get(), &out, factor, nullptr);
    return Image(out);
}

Picture pictureOf(int width, int height, const std::vector<std::uint8_t>& grey) {
    // Each row is written three bytes per pixel with the same grey in every byte. `grey` must hold
    // at least width * height values in row order.
    Picture picture(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = grey[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
    return picture;
}

namespace {

// O_CLOEXEC keeps these ends out of the spawned child. The child still receives the copies that
// dup2 places on descriptors 0 to 2, because dup2 clears the flag on the copy.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

// Starts vantrel-see reading `in` and writing `out` (and `err`, else the test's own
// standard error); its pid, or -1 after failing the test.
pid_t startTool(const Pipe& in, const Pipe& out, const Pipe* err) {
    std::signal(SIGPIPE, SIG_IGN); // a tool that died early must fail the test, not end it
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    if (err) posix_spawn_file_actions_adddup2(&actions, err->fd[1], 2);
    char* argv[] = {const_cast<char*>(VANTREL_SEE_TOOL), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, VANTREL_SEE_TOOL, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) return pid;
    ADD_FAILURE() << "cannot start " << VANTREL_SEE_TOOL;
    return -1;
}

} // namespace

Run runTool(const std::string& input) {
    Pipe in, out, err;
    const pid_t pid = startTool(in, out, &err);
    Run run;
    if (pid < 0) return run;
    // The parent closes the child's ends. Standard output and standard error then reach end of
    // file only when the child's copies close, and the child's input ends when in.fd[1] is closed.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    // Feed and drain at once, so that neither side waits on a full pipe.
    std::size_t written = 0;
    char buffer[65536];
    bool outOpen = true, errOpen = true;
    // With nothing to send, standard input is closed at once so that the child reads end of file
    // immediately.
    if (input.empty()) in.closeEnd(1);
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        // Once standard input is closed its descriptor is -1, so it is left out of the poll set.
        const nfds_t count = in.fd[1] >= 0 ? 3 : 2;
        if (::poll(fds, count, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so that a closed pipe is read once more; that read returns 0 and
            // marks the stream finished.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buffer, std::size_t(n));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
        // POLLERR is included so that writing to a child that stopped reading fails with an error
        // rather than a signal, since SIGPIPE is ignored; the input is then closed.
        if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR))) {
            const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (n > 0) written += std::size_t(n);
            // A short write is resumed from `written` on a later round.
            if (n < 0 || written == input.size()) in.closeEnd(1);
        }
        if (!outOpen) out.closeEnd(0);
        if (!errOpen) err.closeEnd(0);
        if (!outOpen && !errOpen) break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Tool::Tool() {
    Pipe in, out;
    pid_ = startTool(in, out, nullptr);
    // Swapping keeps the input's write end and the output's read end here and leaves -1 in the
    // Pipe. The Pipe's destructor then closes only the child's ends.
    std::swap(in_, in.fd[1]);
    std::swap(out_, out.fd[0]);
}

Tool::~Tool() {
    // The output is closed before waiting, and wait also closes the input, so the child is not
    // left blocked on either pipe.
    closeOutput();
    if (pid_ > 0) wait();
}

void Tool::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (in_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + sent, bytes.size() - sent);
        // A write that fails, for example because the child has exited, ends the send silently.
        if (n <= 0) break;
        sent += std::size_t(n);
    }
}

std::string Tool::readLine(int seconds) {
    char buffer[4096];
    for (;;) {
        // pending_ keeps any bytes read past the last returned line, so one read that holds
        // several lines serves several calls.
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd fd{out_, POLLIN, 0};
        // A timeout or a closed output returns an empty string, and any partial line stays in
        // pending_.
        if (out_ < 0 || ::poll(&fd, 1, seconds * 1000) <= 0) return {};
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.append(buffer, std::size_t(n));
    }
}

void Tool::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void Tool::closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

int Tool::wait() {
    closeInput();
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    // Resetting pid_ keeps a later wait or the destructor from reaping the child a second time.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long statusKiB(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = field + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A trailing line feed adds no empty last line: "a\nb\n" gives {"a", "b"}, while "a\n\nb"
    // keeps the empty line in the middle.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace see::test
