// Writes a movie in a process of its own, for what cannot happen to the test process:
//   take-child crash <path>        writes 13 s of pictures and sound at up to four times
//                                  real time, says "fed" and waits to be killed;
//   take-child full <path> <bytes> <seconds>
//                                  writes noisy pictures and sound with the file size
//                                  limited to <bytes>, then finishes.
#include "Env.h"
#include "Synth.h"
#include "take/MovieWriter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;

namespace {

SampleRef noise(int w, int h, std::mt19937& random, MediaTime pts) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_BGRA;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x)
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(random());
    return Sample::picture(FramePtr(f), pts, MediaTime::ratio(1, 30));
}

void feed(MovieWriter& w, double seconds, bool noisy, std::chrono::microseconds pace) {
    std::mt19937 random(7);
    int64_t frames = 0;
    for (int i = 0; i < seconds * 30 && !w.broken(); ++i) {
        const MediaTime t = sec(100) + MediaTime::ratio(i, 30);
        w.append(noisy ? noise(640, 360, random, t) : picture(320, 180, i, t), Kind::video, t);
        while (MediaTime::ratio(frames + 1024, 48000) <= MediaTime::ratio(i + 1, 30)) {
            const MediaTime s = sec(100) + MediaTime::ratio(frames, 48000);
            w.append(tone(frames, 1024, s), Kind::audio, s);
            frames += 1024;
        }
        std::this_thread::sleep_for(pace);
    }
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    if (argc < 3) return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const bool full = std::strcmp(argv[1], "full") == 0;
    if (full) {
        if (argc < 5) return 2;
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = std::strtoull(argv[3], nullptr, 10);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    }
    // Every piece is taken, however slow the machine: what a kill leaves behind is then
    // the same on any machine.
    Tuning tuning = offline();
    AudioFormat mono;
    MovieWriter w(path, VideoDims{full ? 640 : 320, full ? 360 : 180}, 10'000'000, mono, tuning);
    if (!full) {
        feed(w, 13, false, std::chrono::microseconds(8000));
        std::printf("fed frames %lld refused %lld\n", static_cast<long long>(w.frames()),
                    static_cast<long long>(w.refused()));
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double seconds = std::atof(argv[4]);
    feed(w, seconds, true, std::chrono::microseconds(0));
    std::printf("broken %d\n", w.broken() ? 1 : 0);
    try {
        w.finish(sec(100 + seconds));
        std::printf("finish: ok\n");
    } catch (const std::exception& e) {
        std::printf("finish: %s\n", e.what());
    }
    return 0;
}
