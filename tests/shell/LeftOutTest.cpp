// A screen take recorded through the panel, on an X server of the test's own with a coloured
// desktop and another program's window (a flat coloured xterm) partly under the panel: the
// movie shows what lies beneath the panel and the outline, before and after the panel is
// moved elsewhere; bare and under a reparenting window manager (openbox). The real X grab,
// read back with ffmpeg.

#include "Child.h"

#include <QColor>
#include <QDirIterator>
#include <QImage>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include "../common/PrivateX.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrel::test {
namespace {

const QColor desk(0x20, 0x80, 0x40);
const QColor other(0xc0, 0x30, 0x30);

// The private X server, and where xdotool finds a window on it.
struct Screen : PrivateX {
    Screen() : PrivateX({1280, 720}) {}
    // The outside of the visible window with exactly this title, as xdotool finds it.
    QRect window(const QString& title) {
        return geometry("search --onlyvisible --name '^" + title + "$' getwindowgeometry --shell");
    }
};

// Colours match when no channel is further off than H.264's rounding of flat areas.
::testing::AssertionResult near(const QImage& image, QPoint at, QColor expected) {
    const QColor c = image.pixelColor(at);
    if (std::abs(c.red() - expected.red()) <= 14 && std::abs(c.green() - expected.green()) <= 14 &&
        std::abs(c.blue() - expected.blue()) <= 14)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << at.x() << "," << at.y() << " "
                                         << c.name().toStdString() << " instead of "
                                         << expected.name().toStdString();
}

struct Case {
    const char* name;
    bool openbox;
};

class TakeLeavesOut : public ::testing::TestWithParam<Case> {};

TEST_P(TakeLeavesOut, PanelAndOutlineShowWhatLiesBeneath) {
    for (const char* tool : {"xterm", "xdotool", "ffmpeg", "openbox"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "no " << tool;
    Screen x;
    ASSERT_FALSE(x.name.isEmpty());
    ASSERT_EQ(x.sh("xsetroot -solid '#208040'"), 0);
    // Over the bottom right, where a fresh panel stands, reaching under its left half.
    x.term.start("sh", {"-c", "DISPLAY=" + x.name +
                                  " exec xterm -bg '#c03030' -fg '#c03030' -cr '#c03030' -b 0 "
                                  "-geometry 90x30+700+250 -title beneath"});
    ASSERT_EQ(x.sh("xdotool search --sync --onlyvisible --name '^beneath$' >/dev/null"), 0);
    if (GetParam().openbox) {
        // Started after the terminal, it takes the terminal in when it starts: framed then.
        x.wm.start("sh", {"-c", "DISPLAY=" + x.name + " exec openbox --sm-disable"});
        ASSERT_EQ(x.sh("w=$(xdotool search --onlyvisible --name '^beneath$' | head -1); "
                       "for i in $(seq 300); do xwininfo -tree -id $w | grep 'Parent window' | "
                       "grep -qv 'root window' && exit 0; sleep 0.1; done; exit 1"),
                  0);
        QThread::msleep(500);
    }
    const QRect term = x.window("beneath");
    ASSERT_GT(term.width(), 300);

    Sandbox box;
    box.xdisplay = x.name;
    const QString store = box.dir.filePath("editor");
    Child editor(box, {"--port", "0", "--store", store}, false, STANDIN);
    ASSERT_TRUE(editor.waitFor("listening on", 10000));
    const QString server =
        QRegularExpression("http://127\\.0\\.0\\.1:\\d+").match(editor.output()).captured();

    Child recorder(box, {"--preset", "screen", "--server", server}, true);
    ASSERT_TRUE(recorder.waitFor(QString::fromUtf8("panel 372 \u00D7 "), 20000))
        << recorder.output().toStdString();
    QThread::msleep(800);
    const QRect first = x.window("Vantrel Recorder");
    ASSERT_EQ(first.width(), 372) << recorder.output().toStdString();
    const auto text = [](QRect r) {
        return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
    };
    ASSERT_TRUE(first.intersects(term)) << "panel " << text(first) << ", terminal " << text(term);

    // Record: the space bar with the keyboard on the panel (a click on the card would start
    // a move under the window manager).
    ASSERT_EQ(x.sh("xdotool search --onlyvisible --name '^Vantrel Recorder$' windowfocus key space"),
              0);
    ASSERT_TRUE(recorder.waitFor("recording: ", 20000)) << recorder.output().toStdString();
    EXPECT_TRUE(recorder.output().contains("own windows left out by window"))
        << recorder.output().toStdString();
    QThread::msleep(2500);

    // Moved to the top left, over the desktop alone.
    ASSERT_EQ(x.sh("xdotool search --onlyvisible --name '^Vantrel Recorder$' windowmove 14 80"), 0);
    QThread::msleep(300);
    const QRect moved = x.window("Vantrel Recorder");
    ASSERT_NE(moved.topLeft(), first.topLeft());
    ASSERT_FALSE(moved.intersects(first));
    QThread::msleep(2500);
    // The stop button (the space bar pauses); the take is handed over and the recorder ends.
    ASSERT_EQ(x.sh(QString("xdotool mousemove %1 %2 click 1")
                       .arg(moved.left() + 332)
                       .arg(moved.top() + 78)),
              0);
    ASSERT_EQ(recorder.finish(60000), 0) << recorder.output().toStdString();

    QStringList movies;
    for (QDirIterator it(store, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (QFileInfo(file).size() > 10000) movies << file;
    }
    ASSERT_EQ(movies.size(), 1) << recorder.output().toStdString();
    const double length = duration(movies.front());
    ASSERT_GT(length, 3.0);

    const QString name = GetParam().name;
    const struct {
        double at;
        QRect panel;
    } moments[] = {{1.0, first}, {length - 0.7, moved}};
    for (const auto& m : moments) {
        SCOPED_TRACE(m.at);
        const QImage frame = frameAt(movies.front(), m.at,
                                     QDir::temp().filePath(QString("vantrel-take-%1-%2.png").arg(name).arg(m.at, 0, 'f', 1)));
        ASSERT_EQ(frame.size(), QSize(1280, 720));
        // Under the panel: the terminal where it reaches, the desktop elsewhere.
        for (int dy : {8, m.panel.height() / 2, m.panel.height() - 8})
            for (int dx : {8, m.panel.width() / 2, m.panel.width() - 8}) {
                const QPoint at = m.panel.topLeft() + QPoint(dx, dy);
                const bool onTerm = term.adjusted(4, 4, -4, -4).contains(at);
                const bool nearTerm = term.adjusted(-8, -8, 8, 8).contains(at);
                if (onTerm) {
                    EXPECT_TRUE(near(frame, at, other));
                } else if (!nearTerm) {
                    EXPECT_TRUE(near(frame, at, desk));
                }
            }
        // Under the outline, on every edge.
        for (QPoint at : {QPoint(1, 400), QPoint(1278, 100), QPoint(640, 1), QPoint(300, 718)})
            EXPECT_TRUE(near(frame, at, desk));
    }
}

INSTANTIATE_TEST_SUITE_P(OnScreen, TakeLeavesOut,
                         ::testing::Values(Case{"bare", false}, Case{"openbox", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::test
