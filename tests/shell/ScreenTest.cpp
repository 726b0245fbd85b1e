// The recorder on a real X server, as its user meets it: the panel at the bottom right
// of the screen, a whole take handed over to the stand-in editor, the outline round the
// recorded display, the space bar after a click on the panel, and the cross. Skipped
// without an X display (./test starts one).

#include "Child.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrel::test {
namespace {

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// The whole X screen as the user sees it.
QImage screenshot(const Sandbox& box) {
    const QString file = box.dir.filePath("screen.png");
    QProcess p;
    p.setProcessEnvironment(box.env(true));
    p.start("import", {"-window", "root", "png:" + file});
    p.waitForFinished(20000);
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// Colours match when no channel is further off than a little antialiasing.
::testing::AssertionResult near(const QImage& image, QPoint at, QColor expected) {
    const QColor c = image.pixelColor(at);
    if (std::abs(c.red() - expected.red()) <= 6 && std::abs(c.green() - expected.green()) <= 6 &&
        std::abs(c.blue() - expected.blue()) <= 6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << at.x() << "," << at.y() << " " << c.name().toStdString() << " instead of "
           << expected.name().toStdString();
}

const QColor black(0, 0, 0);
const QColor placeholder(0x3A, 0x5F, 0xA8); // the test picture's stand-in
const QColor slotRow(0x3A, 0x34, 0x36);     // the row of source slotRow
const QColor outlineBlue(59, 155, 255);

// The card of this size where a fresh account puts it: 24 points in from the bottom
// right (Xvfb has no panels or docks).
QRect cardOn(const QImage& screen, QSize card) {
    return {screen.width() - 24 - card.width(), screen.height() - 24 - card.height(), card.width(),
            card.height()};
}

TEST(OnScreen, TakeIsRecordedHandedOverAndTheRecorderQuits) {
    if (!hasDisplay()) GTEST_SKIP() << "no X display";
    Sandbox box;
    Editor editor(box);
    ASSERT_FALSE(editor.server.isEmpty()) << editor.process->output().toStdString();

    Child recorder(box, {"--test", "--auto", "3", "--server", editor.server}, true);
    ASSERT_TRUE(recorder.waitFor("recording: ", 30000)) << recorder.output().toStdString();

    // The tall panel (test picture, slotRow) at the bottom right, nothing around it.
    const auto size = recorder.panelSize();
    ASSERT_EQ(size, QSize(372, 454));
    const QImage screen = screenshot(box);
    ASSERT_FALSE(screen.isNull());
    screen.save(box.dir.filePath("recording.png"));
    const QRect card = cardOn(screen, *size);
    EXPECT_TRUE(near(screen, card.topLeft() + QPoint(40, 140), placeholder));
    EXPECT_TRUE(near(screen, card.topLeft() + QPoint(330, 30), placeholder));
    EXPECT_TRUE(near(screen, card.bottomLeft() + QPoint(20, -10), slotRow));
    EXPECT_TRUE(near(screen, card.bottomRight() + QPoint(-20, -10), slotRow));
    EXPECT_TRUE(near(screen, card.topLeft() + QPoint(-6, 100), black));
    EXPECT_TRUE(near(screen, card.bottomRight() + QPoint(6, -100), black));
    EXPECT_TRUE(near(screen, card.topLeft() + QPoint(100, -6), black));
    EXPECT_TRUE(near(screen, card.bottomRight() + QPoint(-100, 6), black));
    // Cut to the card's round corners (no window corner in black or grey).
    EXPECT_TRUE(near(screen, card.topLeft() + QPoint(1, 1), black));

    EXPECT_EQ(recorder.finish(60000), 0) << recorder.output().toStdString();
    EXPECT_TRUE(recorder.output().contains("saved: ")) << recorder.output().toStdString();
    EXPECT_EQ(editor.movies().size(), 1);
}

// Runs an xdotool command on the sandbox's display.
bool xdotool(const Sandbox& box, const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(box.env(true));
    p.start("xdotool", arguments);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

TEST(OnScreen, OutlineSpaceBarAndCross) {
    if (!hasDisplay()) GTEST_SKIP() << "no X display";
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "no xdotool";
    Sandbox box;
    Child recorder(box, {"--test", "--preset", "screen", "--server", "http://127.0.0.1:9"}, true);
    ASSERT_TRUE(recorder.waitFor(QString::fromUtf8("panel 372 \u00D7 "), 20000))
        << recorder.output().toStdString();
    QThread::msleep(500);

    // Setup: a 3-pixel outline round the display; the panel inside it.
    QImage screen = screenshot(box);
    ASSERT_FALSE(screen.isNull());
    screen.save(box.dir.filePath("setup.png"));
    const int midY = screen.height() / 2;
    const int midX = screen.width() / 2;
    for (QPoint at : {QPoint(0, midY), QPoint(2, midY), QPoint(screen.width() - 3, midY),
                      QPoint(midX, 0), QPoint(midX, screen.height() - 1)})
        EXPECT_TRUE(near(screen, at, outlineBlue));
    EXPECT_TRUE(near(screen, QPoint(3, midY), black));
    EXPECT_TRUE(near(screen, QPoint(midX, midY), black));
    const auto size = recorder.panelSize();
    ASSERT_TRUE(size);
    const QRect card = cardOn(screen, *size);
    EXPECT_TRUE(near(screen, card.bottomLeft() + QPoint(20, -10), slotRow));

    // A click on the card's empty top bar gives it the keyboard; the space bar starts.
    ASSERT_TRUE(xdotool(box, {"mousemove", QString::number(card.center().x()),
                              QString::number(card.top() + 20), "click", "1"}));
    QThread::msleep(300);
    ASSERT_TRUE(xdotool(box, {"key", "space"}));
    ASSERT_TRUE(recorder.waitFor("recording: camera true, microphone true, screen true", 15000))
        << recorder.output().toStdString();
    QThread::msleep(300);

    // Recording: the outline is 2 pixels wide.
    screen = screenshot(box);
    screen.save(box.dir.filePath("recording.png"));
    EXPECT_TRUE(near(screen, QPoint(1, midY), outlineBlue));
    EXPECT_TRUE(near(screen, QPoint(2, midY), black));

    // The cross twice throws the take away and ends the recorder. The first press shows
    // a message and the panel grows, downwards: the cross stays under the pointer, and the
    // second press, without moving the mouse, lands on it.
    const QRect at = cardOn(screen, *size);
    ASSERT_TRUE(xdotool(box, {"mousemove", QString::number(at.left() + 8 + 16),
                              QString::number(at.top() + 8 + 16), "click", "1"}));
    std::optional<QSize> grown;
    for (int i = 0; i < 50 && (!grown || grown == size); ++i) {
        recorder.waitFor("never", 100);
        grown = recorder.panelSize();
    }
    ASSERT_TRUE(grown && grown->height() > size->height()) << recorder.output().toStdString();
    QThread::msleep(300);
    screen = screenshot(box);
    screen.save(box.dir.filePath("armed.png"));
    // The top bar is where it was; the card now reaches further down.
    EXPECT_TRUE(near(screen, at.topLeft() + QPoint(100, -6), black));
    EXPECT_FALSE(near(screen, at.topLeft() + QPoint(100, 6), black));
    ASSERT_TRUE(xdotool(box, {"click", "1"}));
    EXPECT_EQ(recorder.finish(20000), 0) << recorder.output().toStdString();
}

// Without a session bus nothing starts one for the recorder (D-Bus would launch
// dbus-launch and a bus daemon): keep-awake and Qt's own bus users go without.
TEST(OnScreen, NoSessionBusIsStarted) {
    if (!hasDisplay()) GTEST_SKIP() << "no X display";
    Sandbox box;
    // A take asks to keep the screen awake.
    Child recorder(box, {"--test", "--auto", "60", "--server", "http://127.0.0.1:9"},
                   {{"DBUS_SESSION_BUS_ADDRESS", "-"}}, true);
    ASSERT_TRUE(recorder.waitFor("recording: ", 30000)) << recorder.output().toStdString();
    QThread::msleep(1500);
    // Any bus program started on our behalf carries the sandbox's home.
    const QByteArray home = "HOME=" + QFile::encodeName(box.dir.path()) + '\0';
    QStringList started;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile comm("/proc/" + pid + "/comm");
        if (!comm.open(QIODevice::ReadOnly)) continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (!name.startsWith("dbus-")) continue;
        QFile environ("/proc/" + pid + "/environ");
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(home))
            started << name + " " + pid;
    }
    for (const QString& p : started) end(p.section(' ', 1).toLongLong());
    EXPECT_TRUE(started.isEmpty()) << started.join(", ").toStdString();
}

} // namespace
} // namespace vantrel::test
