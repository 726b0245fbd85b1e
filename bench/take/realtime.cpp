// A take in real time, as the recorder makes it: camera 1280×720 (YUYV, as webcams send
// it), screen 1920×1080 (BGRA) and microphone sound delivered by timers on the samples
// queue through the router into a take, then finished. Prints refused samples (goal 0),
// the CPU it took and the finishing time. Run it pinned: taskset -c 0,1.
#include "Bench.h"
#include "media/SerialQueue.h"
#include "take/MovieWriter.h"
#include "take/Speed.h"
#include "take/Take.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vantrel;
using namespace vantrel::bench;

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    QTemporaryDir dir;
    const auto camera = pictures(1280, 720, AV_PIX_FMT_YUYV422, 15);
    const auto screen = pictures(1920, 1080, AV_PIX_FMT_BGRA, 15);

    SerialQueue samples("vantrel.samples");
    Router router;
    auto take = std::make_shared<Take>(QDir(dir.path()).filePath("take"), true, true, true);
    samples.sync([&] { router.take = take; });

    // The sources: pictures 30 a second, sound in 1024-frame buffers stamped by their count.
    const auto cameraTimer = feedPictures(samples, router, camera, Track::camera);
    const auto screenTimer = feedPictures(samples, router, screen, Track::screen);
    const auto toneTimer = feedTone(samples, router);

    const Recorded taken = recordFor(samples, *take, seconds);
    const Take::Halted& h = taken.halted;
    const double cpu = taken.cpu, wall = taken.wall;

    const double f0 = wallNow();
    h.main->finish(h.end);
    const double mainDone = wallNow();
    h.second->finish(h.end);
    const double f1 = wallNow();
    for (auto id : {cameraTimer, screenTimer, toneTimer})
        samples.cancel(id);

    const int cores = usableCores();
    std::printf(
        "real-time take, %d s, camera 1280x720 YUYV + screen 1920x1080 BGRA + sound, %d cores "
        "(x264 %s / %s)\n",
        seconds, cores, chooseSpeed({1280, 720}, cores).preset.c_str(),
        chooseSpeed({1920, 1080}, cores).preset.c_str());
    std::printf("  main.mov:   %lld pictures, %lld refused\n",
                static_cast<long long>(h.main->frames()),
                static_cast<long long>(h.main->refused()));
    std::printf("  screen.mov: %lld pictures, %lld refused\n",
                static_cast<long long>(h.second->frames()),
                static_cast<long long>(h.second->refused()));
    std::printf("  CPU while recording: %.1f CPU s in %.1f s = %.0f %% of %d cores\n", cpu, wall,
                100 * cpu / wall / cores, cores);
    std::printf("  finishing: %.3f s (main %.3f s, screen %.3f s)\n", f1 - f0, mainDone - f0,
                f1 - mainDone);
    return 0;
}
