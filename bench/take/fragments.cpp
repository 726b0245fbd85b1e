// What a movie written in small fragments costs against the 5 s fragments the writer used
// before (when a killed take lost up to a whole fragment): CPU while writing, the size of the
// fragmented movie (what a crash leaves), the finishing time (the rewrite into an ordinary
// movie reads every fragment) and the finished size. Two takes: a camera 1280×720 with sound, and sound alone
// (where the muxer's own share is largest). Rounds interleaved; run it pinned:
// taskset -c 0,1 build/VantrelRecorder/take/bench-take-fragments 30 3
#include "Bench.h"
#include "take/Flatten.h"
#include "take/MovieEncoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::bench;

namespace {

struct Figures {
    double cpu = 0;       // seconds, writing the fragmented movie
    double written = 0;   // MB of the fragmented movie, whole
    double finishing = 0; // seconds of the rewrite into an ordinary movie
    double finished = 0;  // MB of the ordinary movie
};

// The movie writer's own encoder and muxer, so the fragmented movie can be weighed whole
// before it is rewritten.
Figures take(const QString& path, std::chrono::microseconds fragment, bool camera, int seconds,
             const std::vector<SampleRef>& pictures) {
    Tuning tuning;
    tuning.waitForRoom = true; // faster than real time, nothing refused
    tuning.preset = "ultrafast";
    tuning.cores = 2;
    tuning.fragment = fragment;
    MovieEncoder::Setup setup{path.toStdString(), std::nullopt, 10'000'000, AudioFormat{},
                              tuning};
    if (camera) setup.video = VideoDims{1280, 720};
    const MediaTime end = MediaTime::fromSeconds(seconds);
    Figures f;
    const double cpu0 = cpuSelf();
    MediaTime shift;
    {
        MovieEncoder encoder(setup, nullptr);
        int64_t frames = 0;
        for (int i = 0; i < seconds * 30; ++i) {
            const MediaTime t = MediaTime::ratio(i, 30);
            if (camera) encoder.offer(pictures[i % pictures.size()]->retimed(t), Kind::video, t);
            while (MediaTime::ratio(frames + 1024, 48000) <= MediaTime::ratio(i + 1, 30)) {
                const MediaTime s = MediaTime::ratio(frames, 48000);
                encoder.offer(tone(frames, s), Kind::audio, s);
                frames += 1024;
            }
        }
        encoder.close(end);
        shift = encoder.shift();
    }
    f.cpu = cpuSelf() - cpu0;
    f.written = double(QFileInfo(path).size()) / 1e6;
    const double t0 = wallNow();
    flattenMovie(path.toStdString(), end, shift);
    f.finishing = wallNow() - t0;
    f.finished = double(QFileInfo(path).size()) / 1e6;
    QFile::remove(path);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("main.mov");
    const auto pictures = vantrel::bench::pictures(1280, 720, AV_PIX_FMT_YUYV422, 15);
    const std::chrono::microseconds ours = Tuning{}.fragment, before{5'000'000};

    for (const bool camera : {true, false}) {
        Figures a, b; // sums: ours, before
        for (int r = 0; r < rounds; ++r) {
            // Which goes first alternates, so a machine growing busier favours neither.
            for (const bool first : {r % 2 == 0, r % 2 != 0}) {
                const Figures f = take(path, first ? ours : before, camera, seconds, pictures);
                Figures& sum = first ? a : b;
                sum.cpu += f.cpu;
                sum.written += f.written;
                sum.finishing += f.finishing;
                sum.finished += f.finished;
            }
        }
        std::printf("%s, %d s, %d rounds each (means; ours = %.2f s fragments, before = 5 s):\n",
                    camera ? "camera 1280x720 with sound" : "sound alone", seconds, rounds,
                    double(ours.count()) / 1e6);
        auto row = [&](const char* what, double x, double y, const char* unit) {
            std::printf("  %-28s ours %9.3f %s  before %9.3f %s  ratio %.3f\n", what, x / rounds,
                        unit, y / rounds, unit, y > 0 ? x / y : 0.0);
        };
        row("CPU while writing", a.cpu, b.cpu, "s ");
        row("fragmented file", a.written, b.written, "MB");
        row("finishing (rewrite)", a.finishing, b.finishing, "s ");
        row("finished movie", a.finished, b.finished, "MB");
    }
    return 0;
}
