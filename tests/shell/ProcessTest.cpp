// One recorder per session and links, with the program itself: each recorder is a
// process of its own, off screen, in a sandbox shared by the recorders of one test.

#include "Child.h"

#include <QElapsedTimer>
#include <QThread>

#include "shell/Instances.h"

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

const QString opened = "open: preset ";
// Nothing listens here: the session reports of recorders that are not test runs fail
// at once.
const QStringList nowhere{"--server", "http://127.0.0.1:9"};

// A test run that stays in setup until told otherwise.
std::unique_ptr<Child> firstRecorder(const Sandbox& box, QStringList extra = {}) {
    auto first = std::make_unique<Child>(box, QStringList{"--test"} + extra + nowhere);
    EXPECT_TRUE(first->waitFor(opened, 20000)) << first->output().toStdString();
    return first;
}

TEST(OneRecorderPerSession, NewcomerWithoutSessionLeavesTheRunningOneAlone) {
    Sandbox box;
    auto first = firstRecorder(box);
    Child second(box, nowhere);
    EXPECT_EQ(second.finish(10000), 0);
    EXPECT_FALSE(second.output().contains(opened)) << second.output().toStdString();
    QThread::msleep(300);
    EXPECT_TRUE(first->running());
}

TEST(OneRecorderPerSession, NewcomerWithSessionTakesOverFromOneInSetup) {
    Sandbox box;
    auto first = firstRecorder(box);
    Child second(box, QStringList{"--session", "s1"} + nowhere);
    EXPECT_EQ(first->finish(10000), 0);
    EXPECT_TRUE(second.waitFor("open: preset camera, composition", 10000))
        << second.output().toStdString();
    QThread::msleep(300);
    EXPECT_TRUE(second.running());
}

TEST(OneRecorderPerSession, RecordingRecorderRefusesAndTheNewcomerGivesUp) {
    Sandbox box;
    auto first = firstRecorder(box, {"--auto", "120"});
    ASSERT_TRUE(first->waitFor("recording: ", 30000)) << first->output().toStdString();

    QElapsedTimer t;
    t.start();
    Child second(box, QStringList{"--session", "s1"} + nowhere);
    EXPECT_EQ(second.finish(15000), 0);
    EXPECT_GE(t.elapsed(), 1900); // it waited for the running one...
    EXPECT_LT(t.elapsed(), 8000); // ...about 2 seconds
    EXPECT_FALSE(second.output().contains(opened)) << second.output().toStdString();
    EXPECT_TRUE(first->running());
}

TEST(OneRecorderPerSession, TestRunsRunSideBySide) {
    Sandbox box;
    auto first = firstRecorder(box);
    Child second(box, QStringList{"--test", "--session", "s1"} + nowhere);
    EXPECT_TRUE(second.waitFor(opened, 20000)) << second.output().toStdString();
    QThread::msleep(300);
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(second.running());
}

// Off screen, but each names an X display: the display is the session.
TEST(OneRecorderPerSession, EachDisplayIsASessionAndTheServingPanelComesForward) {
    Sandbox box;
    Child first(box, QStringList{"--test"} + nowhere, {{"DISPLAY", ":91"}});
    ASSERT_TRUE(first.waitFor(opened, 20000)) << first.output().toStdString();
    Child other(box, nowhere, {{"DISPLAY", ":92"}});
    EXPECT_TRUE(other.waitFor(opened, 20000)) << other.output().toStdString();

    Child same(box, nowhere, {{"DISPLAY", ":91.0"}});
    EXPECT_EQ(same.finish(10000), 0);
    EXPECT_FALSE(same.output().contains(opened)) << same.output().toStdString();
    EXPECT_TRUE(first.waitFor("raised: ", 5000)) << first.output().toStdString();
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(other.running());
    EXPECT_FALSE(other.output().contains("raised: "));
}

// Without a display to show the panel on: one line that says so, status 1, no crash.
TEST(NoDisplay, OneClearLineAndStatusOne) {
    const struct {
        const char* display;
        const char* says;
    } cases[] = {{"-", "no display is set"}, {":1999", "cannot reach the X display :1999"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        Sandbox box;
        Child recorder(box, nowhere,
                       {{"QT_QPA_PLATFORM", "-"}, {"WAYLAND_DISPLAY", "-"}, {"DISPLAY", c.display}});
        EXPECT_EQ(recorder.finish(10000), 1) << recorder.output().toStdString();
        const QString out = recorder.output().trimmed();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
        EXPECT_FALSE(out.contains('\n')) << out.toStdString();
        EXPECT_TRUE(box.listening().isEmpty());
    }
}

TEST(Links, LinkOnTheCommandLineIsTheConfiguration) {
    Sandbox box;
    Child recorder(box, {"vantrel-recorder://open?preset=audio&test=1&port=9"});
    EXPECT_TRUE(recorder.waitFor("open: preset audio, composition, test", 20000))
        << recorder.output().toStdString();
}

TEST(Links, LinkToARunningRecorderStartsANewOneWithItsOptions) {
    Sandbox box;
    auto first = firstRecorder(box);
    const qint64 firstPid = first->pid();
    ASSERT_TRUE(Instances::tell(box.meeting() + "/" + QString::number(firstPid),
                                "open vantrel-recorder:?preset=screen&session=zz9&port=9"));

    // The new recorder serves the link's session: the first, in setup, quits for it.
    EXPECT_EQ(first->finish(15000), 0);
    qint64 newcomer = 0;
    for (int i = 0; i < 100 && !newcomer; ++i) {
        for (qint64 pid : box.listening())
            if (pid != firstPid) newcomer = pid;
        if (!newcomer) QThread::msleep(100);
    }
    ASSERT_NE(newcomer, 0);
    const QStringList arguments = commandLine(newcomer);
    end(newcomer);
    EXPECT_EQ(arguments.mid(1), (QStringList{"--server", "http://127.0.0.1:9", "--preset", "screen",
                                             "--dest", "composition", "--session", "zz9"}));
}

} // namespace
} // namespace vantrel::test
