// How long starting a take holds the samples queue, when the pictures are due: with the
// movies opened by start() itself (the peer) and opened during the countdown's last second
// by prepare(). Camera 1280×720, screen 1920×1080, microphone. Prints the median and the
// longest of several starts. Run it pinned: taskset -c 0,1.
#include "Bench.h"
#include "take/MovieWriter.h"
#include "take/Take.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vantrel;
using namespace vantrel::bench;

namespace {

// Milliseconds that start() took, one take.
double startOnce(const QString& dir, bool prepared, const std::vector<SampleRef>& camera,
                 const std::vector<SampleRef>& screen) {
    Take take(dir, true, true, true);
    const MediaTime t = hostNow();
    take.feed(camera[0]->retimed(t), Track::camera, t);
    take.feed(screen[0]->retimed(t), Track::screen, t);
    take.feed(tone(0, t), Track::mic, t);
    if (prepared) {
        take.prepare();
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the last second of the count
    }
    const double from = wallNow();
    take.start();
    const double took = (wallNow() - from) * 1000;
    take.discard();
    return took;
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QTemporaryDir root;
    const auto camera = pictures(1280, 720, AV_PIX_FMT_YUYV422, 1);
    const auto screen = pictures(1920, 1080, AV_PIX_FMT_BGRA, 1);
    std::vector<double> atStart, ahead;
    for (int i = 0; i < rounds; ++i) {
        const QString dir = QDir(root.path()).filePath(QString::number(i));
        atStart.push_back(startOnce(dir + "a", false, camera, screen));
        ahead.push_back(startOnce(dir + "b", true, camera, screen));
    }
    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-42s median %7.2f ms   longest %7.2f ms\n", what, v[v.size() / 2], v.back());
        return v[v.size() / 2];
    };
    const double peer = report("start() opening the movies itself (peer)", atStart);
    const double ours = report("start() with the movies opened ahead", ahead);
    std::printf("the samples queue is held %.0f times shorter\n", peer / std::max(ours, 0.001));
    return 0;
}
