// CPU cost of a 1080p screen take on a Wayland desktop (the portal's feed into the take's
// movie writer, as the recorder runs them) against the same take on X11 (the X11 feed).
// Run by hand through bench/wayland/run.sh, which starts both desktops and pins the takes.
//   bench-wayland-take client                    a full-screen window that keeps moving
//   bench-wayland-take take x11|wayland SECONDS [PID...]
// prints one line of figures; the PIDs are the desktop's own processes, whose CPU is shown
// beside the take's.

#include "media/Displays.h"
#include "media/PortalScreenFeed.h"
#include "media/ScreenFeed.h"
#include "media/SerialQueue.h"
#include "take/MovieWriter.h"
#include "take/Take.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace vantrel;

namespace {

// CPU seconds of this process's threads so far, summed by thread name.
std::map<QString, double> threadCpu() {
    std::map<QString, double> out;
    const long tick = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = f.readAll();
        QString name = QString::fromUtf8(line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1));
        const auto fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) continue;
        out[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return out;
}

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

double cpuOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    const auto fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

void spin(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Something like work on a screen: a moving band and changing text over a gradient,
// redrawn 30 times a second.
class Moving : public QWidget {
public:
    Moving() {
        auto* t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this] {
            ++n_;
            update();
        });
        t->start(33);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(1, QColor(200, 220, 240));
        p.fillRect(rect(), g);
        const int x = (n_ * 17) % std::max(1, width());
        p.fillRect(x, 0, 160, height(), QColor(208, 32, 64));
        p.setPen(Qt::black);
        QFont f = p.font();
        f.setPointSize(28);
        p.setFont(f);
        for (int row = 0; row < 12; ++row)
            p.drawText(40, 80 + row * 80, QStringLiteral("line %1 of a document, frame %2").arg(row).arg(n_));
    }

private:
    int n_ = 0;
};

int client() {
    auto* w = new Moving;
    // Xvfb has no window manager to honour full screen: the whole screen is asked for too,
    // or the X11 take records a small window on black, a cheaper picture to encode.
    w->setGeometry(QGuiApplication::primaryScreen()->geometry());
    w->showFullScreen();
    return QApplication::exec();
}

int take(bool wayland, double seconds, const std::vector<pid_t>& desktop) {
    QTemporaryDir dir;
    SerialQueue queue("vantrel.samples");
    auto take = std::make_shared<Take>(dir.path(), false, false, true);
    SampleSink sink = [take](const SampleRef& s, Track track, MediaTime t) { take->feed(s, track, t); };
    std::unique_ptr<ScreenSource> feed;
    if (wayland)
        feed = std::make_unique<PortalScreenFeed>(queue, sink, PortalScreenFeed::Tokens{}, nullptr);
    else
        feed = std::make_unique<ScreenFeed>(queue, sink);
    const uint32_t display = displayNumber(*QGuiApplication::primaryScreen()).value_or(0);
    bool started = false;
    QString error;
    [](ScreenSource& feed, uint32_t display, bool& started, QString& error) -> QCoro::Task<> {
        try {
            QCoro::Task<> s = feed.start(display, 1);
            co_await s;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        started = true;
    }(*feed, display, started, error);
    while (!started) spin(std::chrono::milliseconds(20));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench-wayland-take: %s\n", qPrintable(error));
        return 1;
    }
    spin(std::chrono::milliseconds(1000)); // settled
    try {
        queue.sync([&] { take->start(); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-wayland-take: %s\n", e.what());
        return 1;
    }
    std::vector<double> desktopFrom;
    for (pid_t p : desktop) desktopFrom.push_back(cpuOf(p));
    const double cpuFrom = processCpu();
    const auto threadsFrom = threadCpu();
    const auto wallFrom = std::chrono::steady_clock::now();
    spin(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    Take::Halted halted = queue.syncResult([&] { return take->halt(); });
    const double cpu = processCpu() - cpuFrom;
    // Where it went: the encoder's threads (x264's take their name), and getting the
    // pictures into 4:2:0 (the X11 grab and the writer's conversion; PipeWire's thread).
    double encodeCpu = 0, picturesCpu = 0;
    for (const auto& [name, c] : threadCpu()) {
        const auto from = threadsFrom.find(name);
        const double used = c - (from == threadsFrom.end() ? 0 : from->second);
        if (name == "vantrel.encode") encodeCpu += used;
        if (name == "vantrel.convert" || name == "vantrel.screen" || name == "vantrel.pipewir")
            picturesCpu += used;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count();
    double desktopCpu = 0;
    for (size_t i = 0; i < desktop.size(); ++i) desktopCpu += cpuOf(desktop[i]) - desktopFrom[i];
    const int64_t frames = halted.main->frames(), refused = halted.main->refused();
    bool stopped = false;
    [](ScreenSource& feed, bool& stopped) -> QCoro::Task<> {
        QCoro::Task<> s = feed.stop();
        co_await s;
        stopped = true;
    }(*feed, stopped);
    while (!stopped) spin(std::chrono::milliseconds(20));
    halted.main->finish(halted.end);
    // BENCH_KEEP=DIR keeps the movie (x11.mov or wayland.mov) to look at its pictures.
    if (const QString keep = qEnvironmentVariable("BENCH_KEEP"); !keep.isEmpty()) {
        const QString to = QDir(keep).filePath(wayland ? "wayland.mov" : "x11.mov");
        QFile::remove(to);
        QFile::copy(halted.main->url(), to);
    }
    std::printf("%-8s seconds=%.2f pictures=%lld rate=%.1f refused=%lld cpu=%.2f core=%.1f%% "
                "encode=%.2f to420=%.2f peak_rss_mb=%.0f desktop=%.2f desktop_core=%.1f%%\n",
                wayland ? "wayland" : "x11", wall, static_cast<long long>(frames), frames / wall,
                static_cast<long long>(refused), cpu, 100 * cpu / wall, encodeCpu, picturesCpu,
                peakRssMb(), desktopCpu, 100 * desktopCpu / wall);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args[1] == "client") return client();
    if (args.size() >= 4 && args[1] == "take") {
        std::vector<pid_t> desktop;
        for (int i = 4; i < args.size(); ++i) desktop.push_back(args[i].toInt());
        return take(args[2] == "wayland", args[3].toDouble(), desktop);
    }
    std::fprintf(stderr, "usage: bench-wayland-take client | take x11|wayland SECONDS [PID...]\n");
    return 2;
}
