// A 4K screen take in real time: a private 3840×2160 X server whose whole screen changes
// every 1/60 s, grabbed by the screen feed, beside a 1920×1080 camera (YUYV pictures on a
// timer) and sound, through the router into a take, then finished. Prints the pictures per
// second of both movies, what the screen feed missed and the encoders refused, the CPU used;
// then the ffmpeg program recording the same screen (x11grab) and a 1080p test camera with
// the same encoder settings, and the ratio of pictures kept.
//   bench-take4k SECONDS XVFB_DISPLAY      (run it and the X server pinned: bench/capture/take4k.sh)
#include "Bench.h"
#include "base/Log.h"
#include "media/ScreenFeed.h"
#include "media/SerialQueue.h"
#include "media/XDisplays.h"
#include "take/MovieWriter.h"
#include "take/Speed.h"
#include "take/Take.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vantrel;
using namespace vantrel::bench;

namespace {

// Fills the screen with bands of changing colour, 60 times a second.
void animate(const char* display, std::atomic<bool>& stop) {
    // Connects to the benchmark's own X server, not the DISPLAY of the environment; this
    // connection does all the drawing until `stop` is set.
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, s->root, 0, nullptr);
    // Each pass paints 16 bands and advances `i`, which shifts both the colours and the position
    // so that consecutive pictures differ.
    for (uint32_t i = 0; !stop.load(); ++i) {
        for (int band = 0; band < 16; ++band) {
            // Red, green and blue are each taken modulo 256 from `i` and the band; for i=0, band=1
            // that gives 40, 15 and 16, the colour 0x280F10.
            const uint32_t colour = ((i * 7 + band * 40) & 0xff) << 16 | ((i * 3 + band * 15) & 0xff) << 8 |
                                    ((band * 16 + i) & 0xff);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            // The band starts 8 pixels further right each pass and wraps at 3840, so at i=300 it
            // starts at x 2400; 16 bands of 135 rows fill the 2160 rows of the screen.
            const xcb_rectangle_t r{static_cast<int16_t>((i * 8) % 3840), static_cast<int16_t>(band * 135),
                                    1920, 135};
            xcb_poly_fill_rectangle(c, s->root, gc, 1, &r);
        }
        // A round trip: waiting for this reply makes the server handle the fills before the thread
        // sleeps, so requests do not pile up unanswered.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // About 1/60 s between passes.
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    xcb_disconnect(c);
}

int64_t framesOf(const QString& movie) {
    // ffprobe writes its count to this file, which is then read back; the same path is reused by
    // every call.
    const QString out = QDir::temp().filePath("bench-take4k-count.txt");
    // Counts the packets of the first video stream, one per picture; the movie path is put in
    // single quotes for the shell.
    const std::string cmd = "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                            "stream=nb_read_packets -of csv=p=0 '" + movie.toStdString() + "' > " +
                            out.toStdString();
    // -1 stands for ffprobe failing or printing nothing readable.
    if (std::system(cmd.c_str()) != 0) return -1;
    FILE* f = std::fopen(out.toLocal8Bit().constData(), "r");
    long long n = -1;
    if (f) {
        if (std::fscanf(f, "%lld", &n) != 1) n = -1;
        std::fclose(f);
    }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-take4k SECONDS DISPLAY\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int seconds = std::atoi(argv[1]);
    const std::string xdisplay = argv[2];
    QTemporaryDir dir;
    // Camera pictures prepared ahead, fed on a timer at 1920×1080 YUYV.
    const auto camera = pictures(1920, 1080, AV_PIX_FMT_YUYV422, 15);

    std::atomic<bool> stop{false};
    std::thread painter(animate, xdisplay.c_str(), std::ref(stop));

    SerialQueue samples("vantrel.samples");
    Router router;
    // Camera, mic and screen all on, so the take writes both main.mov and screen.mov.
    auto take = std::make_shared<Take>(QDir(dir.path()).filePath("take"), true, true, true);
    // A take lives on the samples queue, so the router is given its take there.
    samples.sync([&] { router.take = take; });
    ScreenFeed screen(samples, [&](const SampleRef& s, Track t, MediaTime at) { router.feed(s, t, at); },
                      xdisplay);
    xcb_connection_t* c = xcb_connect(xdisplay.c_str(), nullptr);
    const auto displays = xDisplays(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root);
    xcb_disconnect(c);
    if (displays.empty()) return 1;
    QCoro::waitFor(screen.start(displays.front().id, 1.0));

    const auto cameraTimer = feedPictures(samples, router, camera, Track::camera);
    const auto toneTimer = feedTone(samples, router);
    const Recorded taken = recordFor(samples, *take, seconds);
    const Take::Halted& h = taken.halted;
    const double cpu = taken.cpu, wall = taken.wall;
    QCoro::waitFor(screen.stop());
    for (auto id : {cameraTimer, toneTimer})
        samples.cancel(id);
    // Both movies end at the same movie time, the end that halt() gave.
    h.main->finish(h.end);
    h.second->finish(h.end);
    // Seconds from the first sample of main.mov to the end; the rates below divide by this rather
    // than by `seconds`.
    const double length = (h.end - *h.main->first()).seconds();
    const int64_t mainFrames = framesOf(h.main->url()), screenFrames = framesOf(h.second->url());

    const int cores = usableCores();
    // The same choice the writers make for these sizes, printed and handed to ffmpeg so that both
    // encode alike; 3840×2160 is above 1080p, so its threads are the cores up to 8.
    const Speed cs = chooseSpeed({1920, 1080}, cores), ss = chooseSpeed({3840, 2160}, cores);
    std::printf("4K take, %d s, screen 3840x2160 (X11 grab) + camera 1920x1080 YUYV + sound, %d "
                "cores (x264 %s / %s)\n",
                seconds, cores, cs.preset.c_str(), ss.preset.c_str());
    std::printf("  ours   main.mov %.2f pictures/s (%lld refused), screen.mov %.2f pictures/s "
                "(%lld refused); CPU %.0f %% of %d cores\n",
                mainFrames / length, static_cast<long long>(h.main->refused()),
                screenFrames / length, static_cast<long long>(h.second->refused()),
                100 * cpu / wall / cores, cores);
    std::printf("  (the screen feed's misses are in the log line \"screen: … missed\" above)\n");
    std::fflush(stdout);
    // The painter stops between the runs and starts again below, so that ffmpeg also records a
    // moving screen.
    stop = true;

    // The peer: ffmpeg grabbing the same animated screen with a 1080p test camera beside it.
    auto x264 = [](const Speed& s, const char* rate) {
        // GOP of 60 pictures, High profile and the preset, parameters and threads of our choice.
        return std::vector<std::string>{"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                        s.preset, "-profile:v", "high", "-x264-params", s.params,
                                        "-b:v", rate, "-g", "60", "-threads",
                                        std::to_string(s.threads)};
    };
    painter.join();
    stop = false;
    std::thread painter2(animate, xdisplay.c_str(), std::ref(stop));
    const std::string d = dir.path().toStdString();
    // Input 0 grabs the 4K screen; input 1 is a test camera paced to real time by -re.
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab",
                                  "-framerate", "30", "-video_size", "3840x2160", "-i", xdisplay,
                                  "-re", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30",
                                  "-map", "1:v", "-t", std::to_string(seconds)};
    // 10 Mbit/s matches the camera bitrate of a take; the screen's 16 Mbit/s below is what a take
    // gives above 2.6 million pixels (3840×2160 is 8,294,400).
    for (auto& s : x264(cs, "10M")) a.push_back(s);
    a.push_back(d + "/ff-main.mov");
    for (auto& s : std::vector<std::string>{"-map", "0:v", "-t", std::to_string(seconds)})
        a.push_back(s);
    for (auto& s : x264(ss, "16M")) a.push_back(s);
    a.push_back(d + "/ff-screen.mov");
    const double c0 = cpuChildren(), w0 = wallNow();
    runProgram(a);
    // CPU time of finished children, so only ffmpeg's run is counted.
    const double pcpu = cpuChildren() - c0, pwall = wallNow() - w0;
    stop = true;
    painter2.join();
    const int64_t pm = framesOf(QString::fromStdString(d + "/ff-main.mov")),
                  ps = framesOf(QString::fromStdString(d + "/ff-screen.mov"));
    // ffmpeg's rates are divided by the requested seconds, not by a measured length.
    std::printf("  ffmpeg main %.2f pictures/s, screen %.2f pictures/s (of %d s); CPU %.0f %% of "
                "%d cores, %.1f s wall\n",
                pm / double(seconds), ps / double(seconds), seconds,
                100 * pcpu / pwall / cores, cores, pwall);
    std::printf("  screen pictures kept, ours/ffmpeg: %.2f\n",
                (screenFrames / length) / (ps / double(seconds)));
    return 0;
}
