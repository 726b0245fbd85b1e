// CPU cost of grabbing the screen at 30 pictures a second with our own windows left out (a
// panel and a display-sized outline of this process stand on the screen), against the plain
// grab that keeps them in, and against FFmpeg's own X11 grabber, all in the same run. Figures
// for this process alone and with the X server's share (the server does the copying and the
// composing). Run it under an X server: bench/capture/run.sh.
#include "media/ScreenFeed.h"
#include "media/ScreenGrab.h"
#include "media/XDisplays.h"

#include <QCoreApplication>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

using namespace vantrel;

namespace {

double cpuOf(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the X server has used so far (it does the copying of every grab).
double serverCpu(pid_t pid) {
    if (pid <= 0) return 0;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    const auto fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    double wall = 0, cpu = 0, server = 0;
    long frames = 0;
};

// A panel-sized window and an outline (a display-sized window cut to a 3-pixel border), made
// by this process as the recorder makes its own.
void ownWindows(xcb_connection_t* c, const XDisplay& d) {
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto make = [&](uint32_t colour, int x, int y, int w, int h) {
        const xcb_window_t id = xcb_generate_id(c);
        const uint32_t values[] = {colour, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(x), int16_t(y),
                          uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(c, id);
        return id;
    };
    make(0x3a3436, d.x + d.width - 24 - 372, d.y + d.height - 24 - 454, 372, 454);
    const xcb_window_t outline = make(0x3b9bff, d.x, d.y, d.width, d.height);
    const int w = d.width, h = d.height, b = 3;
    const xcb_rectangle_t edges[] = {{0, 0, uint16_t(w), uint16_t(b)},
                                     {0, int16_t(h - b), uint16_t(w), uint16_t(b)},
                                     {0, 0, uint16_t(b), uint16_t(h)},
                                     {int16_t(w - b), 0, uint16_t(b), uint16_t(h)}};
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                         outline, 0, 0, 4, edges);
    xcb_flush(c);
}

void print(const char* who, const Figures& f) {
    std::printf(
        "%-25s %6ld pictures  %5.1f/s  CPU %6.2f s (%5.1f %% of a core)  X server %6.2f s\n", who,
        f.frames, f.frames / f.wall, f.cpu, 100 * f.cpu / f.wall, f.server);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    const pid_t xpid = argc > 2 ? std::atoi(argv[2]) : 0;
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        std::fprintf(stderr, "bench-screen: DISPLAY is not set\n");
        return 2;
    }

    // Kept open: the windows live as long as this connection.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto displays = xDisplays(c, screen->root);
    if (displays.empty()) {
        std::fprintf(stderr, "bench-screen: no display\n");
        return 2;
    }
    const XDisplay& d = displays.front();
    std::printf("display %s (%u) %d x %d, %.0f s each\n", d.name.c_str(), d.id, d.width, d.height,
                seconds);
    ownWindows(c, d);

    // Warm-up, not counted: the first grabs of a process pay for its start (libraries, page
    // faults, the log file), which would land on whichever is measured first.
    {
        SerialQueue queue("vantrel.samples");
        ScreenFeed feed(queue, [](const SampleRef&, Track, MediaTime) {});
        QCoro::waitFor(feed.start(d.id, 1.0));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        QCoro::waitFor(feed.stop());
        queue.sync([] {});
    }

    // The same grabber and delivery onto a samples queue (the sink keeping nothing), with our
    // windows left out and, as grabbed before, kept in.
    const auto measure = [&](bool leaveOut) {
        SerialQueue queue("vantrel.samples");
        std::atomic<long> frames{0};
        const double cpu0 = cpuOf(RUSAGE_SELF), x0 = serverCpu(xpid), t0 = now();
        auto grab = ScreenGrab::open(display, d.id, leaveOut);
        grab->start(
            [&](const SampleRef& picture, MediaTime) {
                queue.post([&frames, picture] { ++frames; });
            },
            [](const QString&) {});
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        grab->stop();
        queue.sync([] {});
        grab.reset();
        return Figures{now() - t0, cpuOf(RUSAGE_SELF) - cpu0, serverCpu(xpid) - x0, frames.load()};
    };
    const Figures ours = measure(true);
    const Figures plain = measure(false);

    // FFmpeg's grabber, pointer drawn as ours, pictures thrown away.
    Figures peer;
    {
        const std::string size = std::to_string(d.width) + "x" + std::to_string(d.height);
        const std::string input =
            std::string(display) + "+" + std::to_string(d.x) + "," + std::to_string(d.y);
        const std::string progress = "/tmp/bench-screen-progress." + std::to_string(getpid());
        const std::string duration = std::to_string(seconds);
        const double cpu0 = cpuOf(RUSAGE_CHILDREN), x0 = serverCpu(xpid), t0 = now();
        const pid_t child = fork();
        if (child == 0) {
            execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-f",
                   "x11grab", "-framerate", "30", "-video_size", size.c_str(), "-i", input.c_str(),
                   "-t", duration.c_str(), "-progress", progress.c_str(), "-f", "null", "-",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        peer = {now() - t0, cpuOf(RUSAGE_CHILDREN) - cpu0, serverCpu(xpid) - x0, 0};
        QFile p(QString::fromStdString(progress));
        if (p.open(QIODevice::ReadOnly))
            for (const QByteArray& line : p.readAll().split('\n'))
                if (line.startsWith("frame=")) peer.frames = line.mid(6).toLong();
        std::remove(progress.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench-screen: ffmpeg failed\n");
            return 1;
        }
    }

    xcb_disconnect(c);

    print("grab, own left out", ours);
    print("plain grab, own kept in", plain);
    print("ffmpeg x11grab", peer);
    std::printf("CPU ratio left out / plain grab: %.2f (goal at most 1.3)\n", ours.cpu / plain.cpu);
    std::printf("CPU ratio left out / ffmpeg:     %.2f (goal below 1)\n", ours.cpu / peer.cpu);
    if (xpid > 0) {
        std::printf("with the X server's share, left out / plain grab: %.2f\n",
                    (ours.cpu + ours.server) / (plain.cpu + plain.server));
        std::printf("with the X server's share, left out / ffmpeg:     %.2f\n",
                    (ours.cpu + ours.server) / (peer.cpu + peer.server));
    }
    return 0;
}
