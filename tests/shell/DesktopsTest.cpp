// A screen take through the real panel on the X11 desktops people run, each started from
// Debian packages by scripts/desktop.sh on an X server of the test's own, over the desktop as
// it draws itself and another program's window (a flat red terminal) beneath the panel. What
// the take shows where the panel and the outline stand is compared with a screenshot of the
// same desktop taken before the recorder started; so is the live screen while the panel shows
// (no shadow, nothing dimmed). The panel stays on every workspace and is never activated.
// One ctest per desktop (label "desktop" and the desktop's name); skipped, saying why, where
// the desktop cannot start here.

#include "Child.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include "../common/PrivateX.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace vantrel::test {
namespace {

const QSize screenSize(1280, 720);

// One desktop's parts, in a process group of their own, ended with it.
struct Desktop {
    QProcess process;
    QString said;
    QString logs;

    bool start(const QString& name, const QString& display, const QString& logDir) {
        logs = logDir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.remove("WAYLAND_DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("VANTREL_DESKTOP_BUS");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(QStringLiteral(DESKTOP_SCRIPT), {name, logDir});
        QElapsedTimer t;
        t.start();
        // A busy machine starts a desktop slowly: the script itself waits 30 s per part.
        while (t.elapsed() < 90000) {
            process.waitForReadyRead(500);
            said += QString::fromUtf8(process.readAll());
            if (said.contains("\nready") || said.startsWith("ready")) return true;
            if (said.contains("cannot start:") && process.state() == QProcess::NotRunning)
                return false;
            if (process.state() == QProcess::NotRunning) return false;
        }
        return false;
    }
    QString reason() const {
        const qsizetype at = said.indexOf("cannot start:");
        return at >= 0 ? said.mid(at).trimmed() : "it did not come up: " + said.right(400);
    }
    QString log(const QString& part) const {
        QFile f(logs + "/" + part + ".log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    ~Desktop() {
        const auto pid = static_cast<pid_t>(process.processId());
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            if (!process.waitForFinished(5000)) ::kill(-pid, SIGKILL);
            ::kill(-pid, SIGKILL); // what the script left
            process.waitForFinished(2000);
        }
    }
};

struct Screen : PrivateX {
    Screen() : PrivateX(screenSize) {}
    QString window(const QString& title) {
        QString out;
        sh("xdotool search --onlyvisible --name '^" + title + "$' | head -1", &out);
        return out.trimmed();
    }
    QRect place(const QString& id) { return geometry("getwindowgeometry --shell " + id); }
    QString prop(const QString& id, const QString& name) {
        QString out;
        sh("xprop " + (id.isEmpty() ? QString("-root") : "-id " + id) + " " + name, &out);
        return out.trimmed();
    }
    QImage shot(const QString& png) {
        QFile::remove(png);
        sh("import -window root '" + png + "'");
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }
};

// The share of pixels in `areas` whose colour in `a` and `b` differs by more than `tolerance`
// in some channel.
// With `also`, a pixel of `b` is right when it matches either `a` or `also`: the desktop's
// own changes (a clock) between the shot before the take and the one after are not ours.
double wrong(const QImage& a, const QImage& b, const QList<QRect>& areas, int tolerance = 48,
             const QImage& also = {}) {
    const auto off = [tolerance](QRgb p, QRgb q) {
        return std::abs(qRed(p) - qRed(q)) > tolerance ||
               std::abs(qGreen(p) - qGreen(q)) > tolerance ||
               std::abs(qBlue(p) - qBlue(q)) > tolerance;
    };
    const bool two = also.size() == a.size();
    long total = 0, bad = 0;
    for (const QRect& area : areas) {
        const QRect r = area.intersected(a.rect()).intersected(b.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            const auto* pc = two ? reinterpret_cast<const QRgb*>(also.constScanLine(y)) : nullptr;
            for (int x = r.left(); x <= r.right(); ++x) {
                ++total;
                if (off(pa[x], pb[x]) && (!pc || off(pc[x], pb[x]))) ++bad;
            }
        }
    }
    return total ? double(bad) / double(total) : 0;
}

// The display's edges, where the outline stands (3 points while setting up).
QList<QRect> outlineBand() {
    const int w = screenSize.width(), h = screenSize.height();
    return {QRect(0, 0, w, 3), QRect(0, h - 3, w, 3), QRect(0, 3, 3, h - 6),
            QRect(w - 3, 3, 3, h - 6)};
}

// The screen with the panel and the outline band cut away, in 4 strips round the panel.
QList<QRect> elsewhere(const QRect& panel) {
    const QRect inner(3, 3, screenSize.width() - 6, screenSize.height() - 6);
    const QRect p = panel.adjusted(-1, -1, 1, 1);
    return {QRect(inner.left(), inner.top(), inner.width(), p.top() - inner.top()),
            QRect(inner.left(), p.bottom() + 1, inner.width(), inner.bottom() - p.bottom()),
            QRect(inner.left(), p.top(), p.left() - inner.left(), p.height()),
            QRect(p.right() + 1, p.top(), inner.right() - p.right(), p.height())};
}

// CPU seconds the process has used.
double cpu(qint64 pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

std::string text(QRect r) {
    return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

std::string desktopName() {
    const char* name = std::getenv("VANTREL_DESKTOP");
    return name ? name : "";
}

TEST(OnDesktop, ATakeShowsWhatLiesBeneathThePanelAndTheOutline) {
    const std::string name = desktopName();
    if (name.empty()) GTEST_SKIP() << "VANTREL_DESKTOP names no desktop (ctest -L desktop sets it)";
    for (const char* tool : {"xterm", "xdotool", "xprop", "xwininfo", "ffmpeg", "import"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "no " << tool;
    Screen x;
    ASSERT_FALSE(x.name.isEmpty());
    x.sh("xsetroot -solid '#208040'");
    Sandbox box;
    box.xdisplay = x.name;
    Desktop desktop;
    if (!desktop.start(QString::fromStdString(name), x.name, box.dir.filePath("desktop")))
        GTEST_SKIP() << name << ": " << desktop.reason().toStdString();

    // Another program's window beneath where a fresh panel stands (bottom right), activated
    // as a person's window would be; the pointer out of the way.
    x.term.start("sh", {"-c", "DISPLAY=" + x.name +
                                  " exec xterm -bg '#c03030' -fg '#c03030' -cr '#c03030' -b 0 "
                                  "-geometry 90x30+700+250 -title beneath"});
    ASSERT_EQ(x.sh("xdotool search --sync --onlyvisible --name '^beneath$' >/dev/null"), 0);
    const QString term = x.window("beneath");
    x.sh("xdotool windowactivate " + term + " mousemove 500 120");
    // Fading in, frames, the desktop's first drawing (a wallpaper loads late): settled when
    // three shots a second apart agree.
    QImage before;
    for (int i = 0, same = 0; i < 30 && same < 2; ++i) {
        QThread::msleep(1000);
        const QImage again = x.shot(box.dir.filePath("before.png"));
        same = !before.isNull() && wrong(before, again, {before.rect()}, 0) == 0 ? same + 1 : 0;
        before = again;
    }
    ASSERT_EQ(before.size(), screenSize);
    const QString activeBefore = x.prop("", "_NET_ACTIVE_WINDOW");

    Editor editor(box);
    ASSERT_FALSE(editor.server.isEmpty());
    Child recorder(box, {"--preset", "screen", "--server", editor.server}, true);
    ASSERT_TRUE(recorder.waitFor(QString::fromUtf8("panel 372 \u00D7 "), 30000))
        << recorder.output().toStdString();
    QString panel;
    for (int i = 0; i < 100 && panel.isEmpty(); ++i, QThread::msleep(100))
        panel = x.window("Vantrel Recorder");
    ASSERT_FALSE(panel.isEmpty());
    QThread::msleep(1500); // mapped, faded in
    const QRect at = x.place(panel);
    ASSERT_EQ(at.width(), 372) << text(at);
    ASSERT_TRUE(at.intersects(x.place(term))) << text(at);

    // Shown without being activated: the person's window keeps the keyboard.
    EXPECT_EQ(x.prop("", "_NET_ACTIVE_WINDOW"), activeBefore);
    // Live, beside the panel and its outline, the screen is as it was: no shadow of ours,
    // nothing dimmed.
    const QImage live = x.shot(box.dir.filePath("live.png"));
    const double dimmed = wrong(before, live, elsewhere(at), 8);
    EXPECT_LT(dimmed, 0.002) << "of the screen beside our windows changed live";
    // Every workspace shows it.
    QString count;
    x.sh("xprop -root _NET_NUMBER_OF_DESKTOPS | sed 's/.*= //'", &count);
    if (count.trimmed().toInt() > 1) {
        x.sh("xdotool set_desktop 1");
        QThread::msleep(800);
        QString state;
        x.sh("xwininfo -id " + panel + " | grep 'Map State'", &state);
        EXPECT_TRUE(state.contains("IsViewable")) << "on workspace 2: " << state.toStdString();
        x.sh("xdotool set_desktop 0");
        QThread::msleep(800);
    }

    // Record: the space bar with the keyboard on the panel; then the person's window active
    // again, as it was in the screenshot.
    ASSERT_EQ(x.sh("xdotool windowfocus --sync " + panel + " key space"), 0);
    ASSERT_TRUE(recorder.waitFor("recording: ", 20000)) << recorder.output().toStdString();
    x.sh("xdotool windowactivate " + term + " mousemove 500 120");
    const double cpuFrom = cpu(recorder.pid());
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(4000);
    const double cpuPerSecond = (cpu(recorder.pid()) - cpuFrom) / (double(wall.elapsed()) / 1000);
    ASSERT_EQ(x.sh(QString("xdotool mousemove %1 %2 click 1").arg(at.left() + 332).arg(at.top() + 78)),
              0);
    ASSERT_EQ(recorder.finish(60000), 0) << recorder.output().toStdString();
    const QStringList movies = editor.movies();
    ASSERT_EQ(movies.size(), 1) << recorder.output().toStdString();
    const double length = duration(movies.front());
    ASSERT_GT(length, 3.0);

    const QImage frame =
        frameAt(movies.front(), length - 1.0, box.dir.filePath("frame.png"));
    ASSERT_EQ(frame.size(), screenSize);
    // The person's window active again (the stop button took the keyboard), our windows gone.
    x.sh("xdotool windowactivate " + term + " mousemove 500 120");
    QThread::msleep(1500);
    const QImage after = x.shot(box.dir.filePath("after.png"));
    // The codec's own error on this picture, where nothing of ours ever stood.
    const double codec = wrong(before, frame, elsewhere(at), 48, after);
    const double underPanel = wrong(before, frame, {at}, 48, after);
    const double underOutline = wrong(before, frame, outlineBand(), 48, after);
    const QString left = recorder.output().section("own windows left out by", 1).section('\n', 0, 0);
    const QString beneath = recorder.output().section("beneath our windows", 1).section('\n', 0, 0);
    std::cout << "figures " << name << ": wrong pixels under the panel " << underPanel * 100
              << " %, under the outline " << underOutline * 100 << " %, elsewhere "
              << codec * 100 << " %; live change beside ours " << dimmed * 100
              << " %; recorder CPU " << cpuPerSecond << " s per second of take; left out by"
              << left.toStdString() << "; beneath:" << beneath.toStdString() << std::endl;
    // Beside the codec's own error: the shadows a compositing manager draws round other
    // windows (mutter) exist in no window's pixels, so where ours cover such a shadow the
    // take shows the background without it (1 % of the panel's area here).
    const double allowed = std::max(0.015, 2 * codec + 0.005);
    EXPECT_LE(underPanel, allowed) << "panel " << text(at);
    EXPECT_LE(underOutline, allowed);
    // Managers that find our hints wanting say so in their log.
    for (const char* part : {"mutter", "xfwm4", "kwin_x11", "openbox"})
        EXPECT_FALSE(desktop.log(part).contains("WM_TRANSIENT_FOR")) << part;
    if (HasFailure()) {
        frame.save(QDir::temp().filePath(QString("vantrel-desktop-%1-frame.png").arg(name.c_str())));
        before.save(QDir::temp().filePath(QString("vantrel-desktop-%1-before.png").arg(name.c_str())));
        live.save(QDir::temp().filePath(QString("vantrel-desktop-%1-live.png").arg(name.c_str())));
        after.save(QDir::temp().filePath(QString("vantrel-desktop-%1-after.png").arg(name.c_str())));
    }
}

} // namespace
} // namespace vantrel::test
