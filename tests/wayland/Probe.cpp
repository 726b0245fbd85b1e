// Runs as the Wayland session's own user (the tests start it through setpriv): the screen
// through the desktop's portal, on its own or through the whole recorder.
//   probe feed SECONDS [--colour RRGGBB] [--animate]   one JSON line of what the feed gave
//   probe take SECONDS DIR [--colour RRGGBB] [--still] [--quadrants]
//                                                       a real screen take; movies copied to
//                                                       DIR; the log's lines in the JSON;
//                                                       "asked" once the panel says the desktop
//                                                       asks, "recording" once it records
//        [--corner]                                     a white block in the client's top left
//                                                       quarter, so that a picture has a way up
//   probe panel SECONDS DIR [--colour RRGGBB] [--second RRGGBB]
//                                 the same through the whole application (panel, outline),
//                                 a window of the second colour over the second monitor
// A full-screen window of the given colour (through Xwayland) is the known client.

#include "Recorder/Parts.h"
#include "Recorder/Recorder.h"
#include "base/Log.h"
#include "editor/Save.h"
#include "media/Displays.h"
#include "media/PortalScreenFeed.h"
#include "media/SerialQueue.h"
#include "panel/PanelLayout.h"
#include "shell/AppDelegate.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <mutex>

using namespace vantrel;

namespace {

// Turns the event loop for a while.
void spin(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Fills `w` with `colour`; `animate`: it flips to a slightly darker colour every 50 ms, so
// that a desktop that sends pictures only when the screen changes has something to send.
void fill(QWidget* w, QColor colour, bool animate) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    if (!animate) return;
    auto* t = new QTimer(w);
    QObject::connect(t, &QTimer::timeout, w, [w, colour, n = 0]() mutable {
        QPalette q = w->palette();
        q.setColor(QPalette::Window, (++n % 2) ? colour.darker(110) : colour);
        w->setPalette(q);
        w->update();
    });
    t->start(50);
}

// With `quadrants` the other three quarters of the screen are green, blue and yellow (top
// right, bottom left, bottom right), so a picture's placement and orientation show.
QWidget* client(QColor colour, bool animate, bool corner = false, bool quadrants = false) {
    auto* w = new QWidget;
    w->setWindowTitle(QStringLiteral("coloured client"));
    fill(w, colour, animate);
    if (quadrants) {
        auto* grid = new QGridLayout(w);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        grid->addWidget(new QWidget(w), 0, 0); // the window's own, changing colour
        const std::pair<int, int> cells[] = {{0, 1}, {1, 0}, {1, 1}};
        const char* colours[] = {"#20c040", "#2040d0", "#e0c020"};
        for (int i = 0; i < 3; ++i) {
            auto* part = new QWidget(w);
            part->setAutoFillBackground(true);
            QPalette q = part->palette();
            q.setColor(QPalette::Window, QColor(colours[i]));
            part->setPalette(q);
            grid->addWidget(part, cells[i].first, cells[i].second);
        }
    }
    if (corner) {
        auto* block = new QWidget(w);
        block->setGeometry(0, 0, 480, 270);
        block->setAutoFillBackground(true);
        QPalette white = block->palette();
        white.setColor(QPalette::Window, Qt::white);
        block->setPalette(white);
    }
    w->showFullScreen();
    return w;
}

// CPU seconds of this process's threads so far, summed by thread name.
QJsonObject threadCpu() {
    QJsonObject out;
    const long tick = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = f.readAll();
        const QString name = QString::fromUtf8(line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1));
        const auto fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) continue;
        out.insert(name, out.value(name).toDouble() + (fields[11].toDouble() + fields[12].toDouble()) / tick);
    }
    return out;
}

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What this run wrote to the recorder's log (its own state folder).
QJsonArray loggedLines() {
    QJsonArray out;
    QFile f(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Logs/Vantrel Recorder.log"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out.append(QString::fromUtf8(line));
    return out;
}

// The red, green and blue of the middle pixel: BGRA as it is, 4:2:0 through BT.601 at
// limited range (what the encoder is told).
QJsonArray centre(const AVFrame& f) {
    const int x = f.width / 2, y = f.height / 2;
    if (f.format != AV_PIX_FMT_YUV420P) {
        const uint8_t* px = f.data[0] + y * f.linesize[0] + x * 4;
        return QJsonArray{px[2], px[1], px[0]};
    }
    const double l = 1.164 * (f.data[0][y * f.linesize[0] + x] - 16);
    const double u = f.data[1][y / 2 * f.linesize[1] + x / 2] - 128;
    const double v = f.data[2][y / 2 * f.linesize[2] + x / 2] - 128;
    const auto byte = [](double c) { return std::clamp(static_cast<int>(std::lround(c)), 0, 255); };
    return QJsonArray{byte(l + 1.596 * v), byte(l - 0.813 * v - 0.391 * u), byte(l + 2.018 * u)};
}

QSettings settings() {
    return QSettings(QStringLiteral("Vantrel"), QStringLiteral("Vantrel Recorder"));
}

PortalScreenFeed::Tokens tokens() {
    return {[] { return settings().value(QStringLiteral("screenToken")).toString(); },
            [](const QString& t) { settings().setValue(QStringLiteral("screenToken"), t); }};
}

int feed(double seconds, QColor colour, bool animate) {
    QWidget* w = client(colour, animate);
    spin(std::chrono::milliseconds(700));

    struct Seen {
        std::mutex lock;
        int pictures = 0, notOnQueue = 0, unordered = 0, formats = 0;
        MediaTime first = MediaTime::invalid(), last = MediaTime::invalid();
        int width = 0, height = 0, format = -1;
        QJsonArray centre;
    } seen;
    SerialQueue queue("vantrel.samples");
    auto refused = std::make_shared<std::atomic<bool>>(false);
    PortalScreenFeed feed(
        queue,
        [&](const SampleRef& s, Track, MediaTime t) {
            std::lock_guard guard(seen.lock);
            const AVFrame* f = s->frame();
            ++seen.pictures;
            if (!queue.isCurrent()) ++seen.notOnQueue;
            if (seen.last.valid && t <= seen.last) ++seen.unordered;
            if (!seen.first.valid) seen.first = t;
            seen.last = t;
            seen.width = f->width;
            seen.height = f->height;
            seen.format = f->format;
            seen.centre = centre(*f);
        },
        tokens(), refused);
    QStringList ends;
    feed.onEnd = [&](QString why) {
        std::lock_guard guard(seen.lock);
        ends << why;
    };
    QJsonObject out;
    const MediaTime began = hostNow();
    bool started = false;
    const uint32_t display = displayNumber(*QGuiApplication::primaryScreen()).value_or(0);
    out.insert("display", static_cast<double>(display));
    out.insert("screen", QGuiApplication::primaryScreen()->name());
    [](PortalScreenFeed& feed, QJsonObject& out, bool& started, uint32_t display) -> QCoro::Task<> {
        try {
            QCoro::Task<> s = feed.start(display, 1);
            co_await s;
            out.insert("started", true);
        } catch (const std::exception& e) {
            out.insert("error", QString::fromUtf8(e.what()));
        }
        started = true;
    }(feed, out, started, display);
    while (!started) spin(std::chrono::milliseconds(20));
    const MediaTime from = hostNow();
    if (out.contains("started")) {
        // Ends from the desktop's side show up while this waits.
        const auto until = hostNow().ns + static_cast<int64_t>(seconds * 1e9);
        while (hostNow().ns < until) spin(std::chrono::milliseconds(20));
    }
    const MediaTime to = hostNow();
    const auto counts = feed.counts();
    bool stopped = false;
    [](PortalScreenFeed& feed, bool& stopped) -> QCoro::Task<> {
        QCoro::Task<> s = feed.stop();
        co_await s;
        stopped = true;
    }(feed, stopped);
    while (!stopped) spin(std::chrono::milliseconds(20));
    spin(std::chrono::milliseconds(300)); // an end reported late would show up now
    queue.sync([] {});
    std::lock_guard guard(seen.lock);
    out.insert("startSeconds", (from - began).seconds());
    out.insert("seconds", (to - from).seconds());
    out.insert("pictures", seen.pictures);
    out.insert("span", seen.first.valid ? (seen.last - seen.first).seconds() : 0.0);
    out.insert("notOnQueue", seen.notOnQueue);
    out.insert("unordered", seen.unordered);
    out.insert("width", seen.width);
    out.insert("height", seen.height);
    out.insert("format", seen.format == AV_PIX_FMT_YUV420P ? "I420"
                         : seen.format == AV_PIX_FMT_BGR0 ? "BGR0"
                         : seen.format == AV_PIX_FMT_BGRA ? "BGRA"
                                                          : "other");
    out.insert("centre", seen.centre);
    out.insert("fresh", static_cast<double>(counts.fresh));
    out.insert("repeated", static_cast<double>(counts.repeated));
    out.insert("caughtUp", static_cast<double>(counts.caughtUp));
    out.insert("skipped", static_cast<double>(counts.skipped));
    out.insert("shm", static_cast<double>(counts.shm));
    out.insert("dmabuf", static_cast<double>(counts.dmabuf));
    out.insert("ends", QJsonArray::fromStringList(ends));
    out.insert("refused", refused->load());
    out.insert("token", settings().value(QStringLiteral("screenToken")).toString());
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    delete w;
    return 0;
}

// The recorder as the panel drives it: open, record, stop; the hand-over keeps the movies.
// Whether a line waits on standard input.
bool lineWaiting() {
    pollfd in{0, POLLIN, 0};
    return ::poll(&in, 1, 0) == 1 && (in.revents & POLLIN);
}

// `cancel`: the cross is pressed once the panel shows that the desktop asks (with
// --on-input: then, once a line comes on standard input).
int take(double seconds, const QString& dir, QColor colour, bool animate, bool cancel, bool corner,
         bool quadrants) {
    const bool cancelOnInput = cancel && qApp->arguments().contains(QStringLiteral("--on-input"));
    QWidget* w = client(colour, animate, corner, quadrants);
    spin(std::chrono::milliseconds(700));
    Config config;
    config.preset = QStringLiteral("screen");
    RecorderParts parts = linuxParts();
    parts.devices.reset(); // no camera or microphone: the screen alone
    QJsonObject out;
    parts.save = [&out, dir](TakeResult r, Config, Server&) -> QCoro::Task<Saved> {
        QDir().mkpath(dir);
        QFile::copy(r.main, dir + "/main.mov");
        if (r.second) QFile::copy(*r.second, dir + "/screen.mov");
        out.insert("saved", true);
        co_return Saved{};
    };
    bool quit = false;
    parts.quit = [&quit] { quit = true; };
    Recorder recorder(config, std::move(parts));
    QStringList shown, hints;
    QObject::connect(&recorder, &Recorder::changed, [&] {
        if (!recorder.error().isEmpty() && (shown.isEmpty() || shown.last() != recorder.error()))
            shown << recorder.error();
        const QString now = hint(recorder);
        if (hints.isEmpty() || hints.last() != now) hints << now;
    });
    recorder.open();
    spin(std::chrono::milliseconds(300));
    // Folded, as a user may leave it: the desktop's question unfolds it.
    if (cancel) recorder.setMini(true);
    recorder.begin();
    const auto deadline = [](double s) { return hostNow().ns + static_cast<int64_t>(s * 1e9); };
    // Long enough for a person (or a test acting as one) to answer the desktop's dialog.
    auto until = deadline(120);
    bool asked = false;
    while (recorder.phase() != Recorder::Phase::recording && recorder.phase() != Recorder::Phase::setup &&
           hostNow().ns < until) {
        if (!asked && recorder.asking()) {
            asked = true;
            // Whoever answers the desktop's dialog may do so from now on.
            std::printf("asked\n");
            std::fflush(stdout);
        }
        if (cancel && asked && !out.contains("foldedWhenAsked") && (!cancelOnInput || lineWaiting())) {
            out.insert("foldedWhenAsked", recorder.mini());
            // The cross as the panel offers it then.
            const auto cross = layOut(recorder, false).find(Control::close);
            out.insert("closeEnabled", cross && cross->enabled);
            out.insert("closeTip", cross ? cross->tooltip : QString());
            if (cross && cross->enabled) recorder.close();
        }
        spin(std::chrono::milliseconds(20));
    }
    out.insert("asked", asked);
    out.insert("hints", QJsonArray::fromStringList(hints));
    if (recorder.phase() == Recorder::Phase::recording) {
        // Whoever drives this from outside may act on the take from now on.
        std::printf("recording\n");
        std::fflush(stdout);
        const MediaTime from = hostNow();
        const double cpuFrom = processCpu();
        until = deadline(seconds);
        while (recorder.phase() == Recorder::Phase::recording && hostNow().ns < until)
            spin(std::chrono::milliseconds(20));
        out.insert("threads", threadCpu());
        out.insert("recordSeconds", (hostNow() - from).seconds());
        out.insert("recordCpu", processCpu() - cpuFrom);
        recorder.stop();
        until = deadline(60);
        while (!quit && recorder.phase() == Recorder::Phase::saving && hostNow().ns < until)
            spin(std::chrono::milliseconds(20));
    }
    out.insert("phase", static_cast<int>(recorder.phase()));
    out.insert("shown", QJsonArray::fromStringList(shown));
    out.insert("settings", recorder.settings() ? *recorder.settings() : QString());
    out.insert("token", settings().value(QStringLiteral("screenToken")).toString());
    out.insert("log", loggedLines());
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    delete w;
    return 0;
}

QJsonArray box(QRect r) {
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

// A window of `colour` (changing, see fill) over `area`, placed there by us rather than by
// the desktop's tiling (which puts new windows on the monitor in focus).
QWidget* cover(QColor colour, QRect area) {
    auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                       Qt::X11BypassWindowManagerHint);
    w->setWindowTitle(QStringLiteral("second client"));
    fill(w, colour, true);
    w->setGeometry(area);
    w->show();
    return w;
}

// The application as a user runs it, on a desktop of two monitors: the panel chooses the
// first display, the desktop shares the monitor its chooser names. Where the display choice
// and the outline stand before the take and once it records.
int panel(double seconds, const QString& dir, QColor colour, QColor second) {
    QWidget* w = client(colour, false);
    QWidget* other = nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) {
            other = cover(second, s->geometry());
            break;
        }
    spin(std::chrono::milliseconds(700));
    QJsonObject out;
    QJsonArray screens;
    for (QScreen* s : QGuiApplication::screens()) screens.append(box(s->geometry()));
    out.insert("screens", screens);

    Config config;
    config.preset = QStringLiteral("screen");
    AppDelegate::Hooks hooks;
    hooks.recorderParts = [&out, dir] {
        RecorderParts parts = linuxParts();
        parts.devices.reset(); // the screen alone
        parts.save = [&out, dir](TakeResult r, Config, Server&) -> QCoro::Task<Saved> {
            QDir().mkpath(dir);
            QFile::copy(r.main, dir + "/main.mov");
            out.insert("saved", true);
            co_return Saved{};
        };
        return parts;
    };
    hooks.launch = [](const QStringList&) {};
    bool quit = false;
    hooks.quit = [&quit] { quit = true; };
    hooks.store = std::make_unique<QSettings>(QDir::home().filePath(QStringLiteral("place.ini")),
                                              QSettings::IniFormat);
    hooks.meeting = QDir::home().filePath(QStringLiteral("meet"));
    auto app = std::make_unique<AppDelegate>(config, std::move(hooks));
    if (!app->launch()) {
        std::printf("{\"error\":\"another recorder serves the session\"}\n");
        return 1;
    }
    Recorder& recorder = *app->recorder();
    const auto where = [&](const char* when) {
        QJsonObject at;
        if (const auto d = recorder.display()) {
            at.insert("display", d->name);
            at.insert("frame", box(d->frame.toAlignedRect()));
        }
        if (const auto look = app->outline().look()) at.insert("outline", box(look->frame));
        out.insert(when, at);
    };
    spin(std::chrono::milliseconds(500));
    where("before");
    recorder.begin();
    const auto deadline = [](double s) { return hostNow().ns + static_cast<int64_t>(s * 1e9); };
    auto until = deadline(60);
    while (recorder.phase() != Recorder::Phase::recording &&
           recorder.phase() != Recorder::Phase::setup && hostNow().ns < until)
        spin(std::chrono::milliseconds(20));
    QStringList shown;
    if (recorder.phase() == Recorder::Phase::recording) {
        // The outline follows the model from the event loop.
        spin(std::chrono::milliseconds(300));
        where("recording");
        until = deadline(seconds);
        while (recorder.phase() == Recorder::Phase::recording && hostNow().ns < until)
            spin(std::chrono::milliseconds(20));
        recorder.stop();
        until = deadline(60);
        while (!quit && recorder.phase() == Recorder::Phase::saving && hostNow().ns < until)
            spin(std::chrono::milliseconds(20));
    }
    if (!recorder.error().isEmpty()) shown << recorder.error();
    out.insert("phase", static_cast<int>(recorder.phase()));
    out.insert("shown", QJsonArray::fromStringList(shown));
    out.insert("storedScreen", settings().value(QStringLiteral("screen")).toString());
    app.reset();
    out.insert("log", loggedLines());
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    delete other;
    delete w;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: probe feed SECONDS [--colour RRGGBB] [--animate] | take SECONDS DIR [--still] [--cancel-when-asked [--on-input]] [--corner] [--quadrants]\n");
        return 2;
    }
    const int at = args.indexOf("--colour");
    const QColor colour(at > 0 && at + 1 < args.size() ? "#" + args[at + 1] : QStringLiteral("#d02040"));
    if (args[1] == "feed") return feed(args[2].toDouble(), colour, args.contains("--animate"));
    if (args[1] == "panel" && args.size() > 3) {
        const int at2 = args.indexOf("--second");
        const QColor second(at2 > 0 && at2 + 1 < args.size() ? "#" + args[at2 + 1]
                                                              : QStringLiteral("#20a040"));
        return panel(args[2].toDouble(), args[3], colour, second);
    }
    if (args[1] == "take" && args.size() > 3)
        return take(args[2].toDouble(), args[3], colour, !args.contains("--still"),
                    args.contains("--cancel-when-asked"),
                    args.contains("--corner"), args.contains("--quadrants"));
    return 2;
}
