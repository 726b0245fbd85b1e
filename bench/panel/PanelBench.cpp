// What the panel's redraws cost while recording: the wave (every 0.06 s) and the meter
// (every 1/30 s) of a live panel, with the recorder ticking 30 times a second as in the
// application. Peer, measured in the same run: the whole panel redrawn on every tick, as
// it would be if the recorder signalled its meter and wave values.
//
// A fourth, informative case adds a 1280 × 720 NV12 camera at 30 pictures a second to the
// tall layout; its pictures are converted and drawn under the controls.
//
// Usage: bench-panel [seconds per case, default 10] [tall|short|bar|camera: that case's
// panel alone, for a profiler]. Draws off screen unless QT_QPA_PLATFORM names another platform.

#include "Recorder/Recorder.h"
#include "media/Sample.h"
#include "panel/LevelBar.h"
#include "panel/PanelView.h"
#include "panel/WaveView.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

using namespace vantrel;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Counts paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

std::unique_ptr<Recorder> recorder(const QString& defaults) {
    Config config;
    config.test = true;
    RecorderParts parts;
    parts.screens = [] {
        return std::vector<ScreenInfo>{{7, "Studio Display", QRectF(0, 0, 1920, 1080), 2}};
    };
    parts.store = std::make_unique<QSettings>(defaults, QSettings::IniFormat);
    parts.keepAwake = [](bool) {};
    parts.openPane = [](const QString&) {};
    parts.quit = [] {};
    auto r = std::make_unique<Recorder>(config, std::move(parts));
    r->refresh();
    return r;
}

// Runs the event loop, sleeping between events, for a while.
void spin(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A camera that has a new picture every 1/30 s (two pictures, taken in turn).
class Camera : public CaptureSource {
public:
    Camera() {
        for (int i = 0; i < 2; ++i) {
            AVFrame* f = av_frame_alloc();
            f->format = AV_PIX_FMT_NV12;
            f->width = 1280;
            f->height = 720;
            av_frame_get_buffer(f, 0);
            std::memset(f->data[0], 60 + 100 * i, size_t(f->linesize[0]) * 720);
            std::memset(f->data[1], 128, size_t(f->linesize[1]) * 360);
            pictures_[i] = Sample::picture(FramePtr(f), MediaTime::zero(), MediaTime::zero());
        }
        clock_.start();
    }
    void set(const QString&, const QString&, std::function<void(QStringList)> done) override {
        if (done) done({});
    }
    void stop() override {}
    float takeLevel() override { return 0.2f; }
    SampleRef latestPicture() const override {
        return pictures_[(clock_.nsecsElapsed() * 30 / 1000000000) % 2];
    }

private:
    SampleRef pictures_[2];
    QElapsedTimer clock_;
};

struct Figures {
    double cpu = 0; // share of one core
    double wavePerSecond = 0;
    double meterPerSecond = 0;
    double viewPerSecond = 0;
};

// Runs the event loop for `seconds` with the recorder ticking every 1/30 s; `shown`
// decides whether a panel is on screen, `everyTick` runs after each tick.
Figures run(Recorder& r, double seconds, bool shown, const std::function<void()>& everyTick,
            PanelView* view) {
    PaintCounter wave, meter, whole;
    if (view) {
        for (QObject* child : view->children()) {
            if (dynamic_cast<WaveView*>(child)) child->installEventFilter(&wave);
            if (dynamic_cast<LevelBar*>(child)) child->installEventFilter(&meter);
        }
        view->installEventFilter(&whole);
        view->setVisible(shown);
    }
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        r.tick();
        if (everyTick) everyTick();
    });
    ticker.start(33);

    // Let the first layout and paint settle before measuring.
    spin(0.3);
    wave.paints = meter.paints = whole.paints = 0;

    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spin(seconds);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    Figures f;
    f.cpu = (cpuSeconds() - cpu0) / elapsed;
    f.wavePerSecond = wave.paints / elapsed;
    f.meterPerSecond = meter.paints / elapsed;
    f.viewPerSecond = whole.paints / elapsed;
    ticker.stop();
    if (view) view->hide();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
    QTemporaryDir scratch;
    const QString defaults = scratch.filePath("defaults.ini");

    struct Case {
        const char* name;
        bool cam;
        bool mini;
    };
    const Case cases[] = {
        {"tall (camera placeholder, meter)", true, false},
        {"short (wave)", false, false},
        {"bar (wave)", false, true},
    };

    std::printf("panel redraw cost while recording, %s platform, %.0f s per case\n",
                qPrintable(QGuiApplication::platformName()), seconds);
    std::printf("%-34s %10s %10s %10s %9s %9s %9s\n", "layout", "ticks only", "panel", "peer",
                "wave/s", "meter/s", "panel/s");

    if (argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("camera")) {
        auto r = recorder(defaults);
        r->pose({true, true, true, Recorder::Phase::recording, 0, false, {}, std::nullopt});
        Camera camera;
        PanelView view(*r, &camera);
        const Figures f = run(*r, seconds, true, {}, &view);
        std::printf("camera %9.2f%%\n", f.cpu * 100);
        return 0;
    }
    if (argc > 2) {
        for (const Case& c : cases)
            if (QString::fromLatin1(c.name).startsWith(QString::fromLatin1(argv[2]))) {
                auto r = recorder(defaults);
                r->pose(
                    {c.cam, true, true, Recorder::Phase::recording, 0, c.mini, {}, std::nullopt});
                PanelView view(*r);
                const Figures f = run(*r, seconds, true, {}, &view);
                std::printf("%-34s %9.2f%%\n", c.name, f.cpu * 100);
            }
        return 0;
    }

    double worst = 0;
    for (const Case& c : cases) {
        auto r = recorder(defaults);
        r->pose({c.cam, true, true, Recorder::Phase::recording, 0, c.mini, {}, std::nullopt});
        PanelView view(*r);

        const Figures base = run(*r, seconds, false, {}, &view);
        const Figures panel = run(*r, seconds, true, {}, &view);
        const Figures peer = run(
            *r, seconds, true, [&] { view.update(); }, &view);

        const double own = panel.cpu - base.cpu;
        const double peerOwn = peer.cpu - base.cpu;
        worst = std::max(worst, own);
        std::printf("%-34s %9.2f%% %9.2f%% %9.2f%% %9.1f %9.1f %9.1f\n", c.name, base.cpu * 100,
                    panel.cpu * 100, peer.cpu * 100, panel.wavePerSecond, panel.meterPerSecond,
                    panel.viewPerSecond);
        std::printf("%-34s panel's own share %.2f%% of a core; whole-panel peer %.2f%% "
                    "(%.1f× the panel)\n",
                    "", own * 100, peerOwn * 100, own > 0 ? peerOwn / own : 0.0);
    }
    {
        auto r = recorder(defaults);
        r->pose({true, true, true, Recorder::Phase::recording, 0, false, {}, std::nullopt});
        Camera camera;
        PanelView view(*r, &camera);
        const Figures base = run(*r, seconds, false, {}, &view);
        const Figures panel = run(*r, seconds, true, {}, &view);
        std::printf("%-34s %9.2f%% %9.2f%% %10s %9.1f %9.1f %9.1f\n",
                    "tall with a 720p camera at 30/s", base.cpu * 100, panel.cpu * 100, "-",
                    panel.wavePerSecond, panel.meterPerSecond, panel.viewPerSecond);
        std::printf("%-34s panel's own share %.2f%% of a core (informative)\n", "",
                    (panel.cpu - base.cpu) * 100);
    }
    std::printf("largest own share: %.2f%% of one core (goal under 3%%)\n", worst * 100);
    return 0;
}
