// Finishing time of a take of a given length (camera 1280×720 with sound, screen
// 1920×1080), written offline first; and what the rewrite into an ordinary movie costs
// alone, per gigabyte. Goal: under 0.5 s for a 60 s take.
#include "Bench.h"
#include "take/Flatten.h"
#include "take/MovieWriter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace vantrel;
using namespace vantrel::bench;

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    QTemporaryDir dir;
    const QString mainPath = QDir(dir.path()).filePath("main.mov");
    const QString screenPath = QDir(dir.path()).filePath("screen.mov");
    const auto camera = pictures(1280, 720, AV_PIX_FMT_YUYV422, 15);
    const auto screen = pictures(1920, 1080, AV_PIX_FMT_BGRA, 15);
    Tuning tuning;
    tuning.waitForRoom = true;
    MovieWriter main(mainPath, VideoDims{1280, 720}, 10'000'000, AudioFormat{}, tuning);
    MovieWriter second(screenPath, VideoDims{1920, 1080}, 8'000'000, std::nullopt, tuning);
    int64_t frames = 0;
    for (int i = 0; i < seconds * 30; ++i) {
        const MediaTime t = MediaTime::ratio(i, 30);
        main.append(camera[i % 15]->retimed(t), Kind::video, t);
        second.append(screen[i % 15]->retimed(t), Kind::video, t);
        while (MediaTime::ratio(frames + 1024, 48000) <= MediaTime::ratio(i + 1, 30)) {
            const MediaTime s = MediaTime::ratio(frames, 48000);
            main.append(tone(frames, s), Kind::audio, s);
            frames += 1024;
        }
    }
    const MediaTime end = MediaTime::fromSeconds(seconds);
    const double t0 = wallNow();
    main.finish(end);
    const double t1 = wallNow();
    second.finish(end);
    const double t2 = wallNow();

    // The rewrite alone, on copies of the finished movies (read and written once more).
    QFile::copy(mainPath, mainPath + ".copy");
    QFile::copy(screenPath, screenPath + ".copy");
    const double r0 = wallNow();
    flattenMovie((mainPath + ".copy").toStdString(), end, MediaTime::zero());
    flattenMovie((screenPath + ".copy").toStdString(), end, MediaTime::zero());
    const double r1 = wallNow();
    const double mb =
        static_cast<double>(QFileInfo(mainPath).size() + QFileInfo(screenPath).size()) / 1e6;

    std::printf("finishing a %d s take (%.0f MB of movies)\n", seconds, mb);
    std::printf("  main.mov %.3f s + screen.mov %.3f s = %.3f s (goal < 0.5 s)\n", t1 - t0, t2 - t1,
                t2 - t0);
    std::printf("  of which the rewrite into an ordinary movie: about %.3f s (%.2f s per GB)\n",
                r1 - r0, (r1 - r0) / mb * 1000);
    return 0;
}
