// bench-tick: how long one tick of the recorder takes while a take records (synthetic
// camera and tone, real encoding on the samples queue), against the same tick with no take
// (setup) measured in the same run. The tick runs 30 times a second on the main thread, so
// its worst case must stay far below the 33 ms between ticks.

#include "Recorder/Recorder.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double mean = 0, p99 = 0, worst = 0; // microseconds
    int count = 0;
};

Figures figures(std::vector<double> times) {
    Figures f;
    f.count = static_cast<int>(times.size());
    if (times.empty()) return f;
    f.mean = std::accumulate(times.begin(), times.end(), 0.0) / f.count;
    std::sort(times.begin(), times.end());
    f.p99 = times[static_cast<size_t>(f.count * 0.99)];
    f.worst = times.back();
    return f;
}

// All ticks, and apart the ones that moved the clock (those ask the samples queue whether
// a movie file broke).
struct Run {
    Figures all, clock, rest;
};

// Ticks `count` times, one every `pace`, with the recorder's clock moving 1/30 s a tick
// so that the once-a-second work comes as often as in a real recording.
Run run(Recorder& r, double& virtualNow, int count, std::chrono::microseconds pace) {
    std::vector<double> all, clock, rest;
    all.reserve(count);
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        virtualNow += 1.0 / 30;
        const double before = r.elapsed();
        const auto a = Clock::now();
        r.tick();
        const auto b = Clock::now();
        const double us = std::chrono::duration<double, std::micro>(b - a).count();
        all.push_back(us);
        (r.elapsed() != before ? clock : rest).push_back(us);
        QCoreApplication::processEvents();
        next += pace;
        std::this_thread::sleep_until(next);
    }
    return {figures(all), figures(clock), figures(rest)};
}

void print(const char* name, const Figures& f) {
    std::printf("%-34s %6d ticks  mean %8.2f us  p99 %8.2f us  worst %8.2f us\n", name, f.count,
                f.mean, f.p99, f.worst);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("TMPDIR", home.path().toUtf8().constData(), 1);
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    const auto pace = std::chrono::microseconds(2000);

    double virtualNow = 0;
    RecorderParts parts;
    parts.store = std::make_unique<QSettings>(home.filePath("settings.ini"), QSettings::IniFormat);
    parts.now = [&virtualNow] { return virtualNow; };
    // The countdown in a tenth of the time.
    parts.sleep = [](std::chrono::milliseconds span) { return QCoro::sleepFor(span / 10); };
    parts.quit = [] {};
    parts.keepAwake = [](bool) {};

    Config config;
    config.test = true; // synthetic camera and tone, no devices
    config.preset = "camera";
    Recorder r(config, std::move(parts));
    r.refresh();
    r.chooseCam("test");
    r.chooseMic("test");

    const Run idle = run(r, virtualNow, count, pace);

    r.begin();
    while (r.phase() != Recorder::Phase::recording && r.phase() != Recorder::Phase::setup)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (r.phase() != Recorder::Phase::recording) {
        std::fprintf(stderr, "bench-tick: the take did not start: %s\n", qPrintable(r.error()));
        return 1;
    }
    const Run recording = run(r, virtualNow, count, pace);
    const bool stillRecording = r.phase() == Recorder::Phase::recording;

    // Throw the take away (the cross, twice).
    r.close();
    r.close();
    while (r.hasTake())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::printf("bench-tick: %d ticks each, one every %lld us; recorder clock 1/30 s a tick\n",
                count, static_cast<long long>(pace.count()));
    print("setup (no take, peer)", idle.all);
    print("recording (camera + tone)", recording.all);
    print("  of which clock ticks (broken check)", recording.clock);
    print("  of which other ticks", recording.rest);
    std::printf("ratio recording/setup: mean %.2fx, worst %.2fx\n",
                recording.all.mean / idle.all.mean, recording.all.worst / idle.all.worst);
    std::printf("worst tick while recording: %.1f%% of the 33.3 ms between ticks\n",
                recording.all.worst / 33333.3 * 100);
    std::printf("take kept recording through the run: %s\n", stillRecording ? "yes" : "no");
    return stillRecording ? 0 : 1;
}
