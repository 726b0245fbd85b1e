/*
 * Builds repeatable test media and runs the take benchmarks on it. `pictures` and `tone` make the
 * samples. `feedPictures` and `feedTone` put timers on a SerialQueue that push those samples into
 * a Router at live rates. `recordFor` takes a Take through prepare, start and halt on that same
 * queue while timing CPU and wall seconds. `cpuSelf`, `cpuChildren` and `wallNow` are the clocks
 * the benchmarks take differences of. `runProgram` waits for an outside program, so its CPU time
 * then shows in `cpuChildren`.
 */
#include "Bench.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace vantrel::bench {

std::vector<SampleRef> pictures(int w, int h, AVPixelFormat format, int count) {
    std::vector<SampleRef> out;
    // Seeded with 1, so every run draws the same noise and the same pictures.
    std::mt19937 random(1);
    for (int i = 0; i < count; ++i) {
        AVFrame* f = av_frame_alloc();
        // Drawn as BGRA, four bytes a pixel in B, G, R, A order, then converted below if another
        // format is asked for.
        f->format = AV_PIX_FMT_BGRA;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        // The bar moves 8 pixels a picture and the noise square 16, wrapping at w and w − 256, so
        // w must exceed 256. For example, i = 3 with w = 1280 gives bar = 24 and noiseX = 48.
        const int bar = (i * 8) % w, noiseX = (i * 16) % (w - 256), noiseY = h / 3;
        for (int y = 0; y < h; ++y) {
            // Rows are reached through linesize, which can be wider than w × 4 because of padding.
            uint8_t* row = f->data[0] + y * f->linesize[0];
            for (int x = 0; x < w; ++x) {
                uint8_t b = 40, g = 40, r = 200;
                if (x >= bar && x < bar + w / 16) b = g = r = 240;
                if (x >= noiseX && x < noiseX + 256 && y >= noiseY && y < noiseY + 256)
                    b = g = r = static_cast<uint8_t>(random());
                row[x * 4] = b;
                row[x * 4 + 1] = g;
                row[x * 4 + 2] = r;
                row[x * 4 + 3] = 255;
            }
        }
        if (format != AV_PIX_FMT_BGRA) {
            AVFrame* c = av_frame_alloc();
            c->format = format;
            c->width = w;
            c->height = h;
            av_frame_get_buffer(c, 0);
            // Source and target have the same size, so only the pixel format changes. The context
            // is made and freed for each picture.
            SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, format, SWS_POINT,
                                             nullptr, nullptr, nullptr);
            sws_scale(sws, f->data, f->linesize, 0, h, c->data, c->linesize);
            sws_freeContext(sws);
            av_frame_free(&f);
            f = c;
        }
        // Every picture is stamped at zero with a 1/30 s duration; the feeders restamp them with
        // `retimed`.
        out.push_back(Sample::picture(FramePtr(f), MediaTime::zero(), MediaTime::ratio(1, 30)));
    }
    return out;
}

SampleRef tone(int64_t from, MediaTime pts) {
    int16_t v[1024];
    // Sample n of the whole tone is sin(2π·440·n/48000)·0.3·32767, about ±9830. Because n counts
    // from `from`, buffers that follow each other join without a jump; 1024 samples make 2048
    // bytes.
    for (int i = 0; i < 1024; ++i)
        v[i] = static_cast<int16_t>(
            std::sin(2 * M_PI * 440.0 * static_cast<double>(from + i) / 48000) * 0.3 * 32767);
    return Sample::sound(AudioFormat{}, v, sizeof v, pts);
}

SerialQueue::TimerId feedPictures(SerialQueue& samples, Router& router,
                                  const std::vector<SampleRef>& cycle, Track track) {
    // Ticks every 1e9/30 = 33,333,333 ns and takes pictures in turn, wrapping with a modulo.
    // `router` and `cycle` are captured by reference, so both must outlive the timer.
    return samples.every(std::chrono::nanoseconds(1'000'000'000 / 30),
                         [&router, &cycle, track, next = size_t{0}]() mutable {
                             const MediaTime now = hostNow();
                             router.feed(cycle[next++ % cycle.size()]->retimed(now), track, now);
                         });
}

SerialQueue::TimerId feedTone(SerialQueue& samples, Router& router) {
    return samples.every(std::chrono::nanoseconds(1024LL * 1'000'000'000 / 48000),
                         [&router, start = hostNow(), frames = int64_t{0}]() mutable {
                             // Each tick sends every whole buffer whose end is at or before now,
                             // stamped from `start` by its frame count, so a late tick catches up
                             // and timer jitter never shifts the stamps. For example, 50 ms after
                             // start, the buffers ending at 21.3 and 42.7 ms are sent, and the one
                             // ending at 64 ms waits.
                             while (start + MediaTime::ratio(frames + 1024, 48000) <= hostNow()) {
                                 const MediaTime t = start + MediaTime::ratio(frames, 48000);
                                 router.feed(tone(frames, t), Track::mic, t);
                                 frames += 1024;
                             }
                         });
}

namespace {
// Adds user and system time, converting microseconds to seconds.
double seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

Recorded recordFor(SerialQueue& samples, Take& take, int seconds) {
    // Prepare runs on the samples queue, then one second passes as the countdown's last second
    // would. Only the time from start through halt is measured.
    samples.sync([&] { take.prepare(); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    samples.sync([&] { take.start(); });
    const double cpu0 = cpuSelf(), wall0 = wallNow();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The halt runs on the queue, and its result is moved into the Recorded.
    Take::Halted halted = samples.syncResult([&] { return take.halt(); });
    return Recorded{std::move(halted), cpuSelf() - cpu0, wallNow() - wall0};
}

double cpuSelf() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return seconds(u);
}

double cpuChildren() {
    rusage u{};
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so this grows only
    // after runProgram's waitpid returns.
    getrusage(RUSAGE_CHILDREN, &u);
    return seconds(u);
}

double wallNow() {
    timespec ts{};
    // CLOCK_MONOTONIC does not jump when the system time is set, so wall differences stay valid.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool runProgram(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    // A failed fork gives false; a failed exec ends the child with 127, which also gives false.
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vantrel::bench
