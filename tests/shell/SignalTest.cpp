// The recorder ended from outside, as logout, shutdown, kill and Ctrl-C end it: a take
// being recorded is finished into plain, playable movies that keep all but the end, the
// take folder stays, and the session hears "closed". Off screen, with the test sources.

#include "Child.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "../common/PrivateX.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace vantrel::test {
namespace {

// The top-level atoms of a movie file, in order.
QStringList atoms(const QString& path) {
    QFile f(path);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    qint64 at = 0;
    const qint64 size = f.size();
    while (at + 8 <= size && out.size() < 100000) {
        f.seek(at);
        const QByteArray head = f.read(16);
        if (head.size() < 8) break;
        quint64 length = (quint8(head[0]) << 24) | (quint8(head[1]) << 16) |
                         (quint8(head[2]) << 8) | quint8(head[3]);
        if (length == 1 && head.size() == 16) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | quint8(head[i]);
        } else if (length == 0) {
            length = static_cast<quint64>(size - at);
        }
        out << QString::fromLatin1(head.mid(4, 4));
        if (length < 8) break;
        at += static_cast<qint64>(length);
    }
    return out;
}

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

QStringList takeMovies(const Sandbox& box) {
    QStringList out;
    QDirIterator it(box.dir.filePath("tmp/vantrel-recorder-test"), {"*.mov"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

// What a wrapped-up take leaves: its movies plain (a moov, no moof) and lasting all but the
// last half second of what was recorded, nothing handed over, and "closed" as the session's
// last word after it heard "recording".
void expectKeptAndClosed(const Sandbox& box, const Editor& editor, const char* session,
                         int movieCount, double before, const QString& out) {
    const QStringList movies = takeMovies(box);
    ASSERT_EQ(movies.size(), movieCount) << movies.join(" ").toStdString() << out.toStdString();
    for (const QString& movie : movies) {
        SCOPED_TRACE(movie.toStdString());
        const double length = duration(movie);
        std::printf("%s: %.2f s\n", qPrintable(QFileInfo(movie).fileName()), length);
        // The upper bound allows for a slow start of the timer that measured `before`.
        EXPECT_GE(length, before - 0.5);
        EXPECT_LT(length, before + 5);
        const QStringList top = atoms(movie);
        EXPECT_FALSE(top.contains("moof")) << top.join(" ").toStdString();
        EXPECT_TRUE(top.contains("moov")) << top.join(" ").toStdString();
    }
    EXPECT_TRUE(editor.movies().isEmpty());
    const QStringList reports = editor.reports(session);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.back(), "closed") << reports.join(" ").toStdString();
    EXPECT_TRUE(reports.contains("recording")) << reports.join(" ").toStdString();
}

TEST(Signals, ATakeIsFinishedKeptAndClosed) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Editor editor(box);
        ASSERT_FALSE(editor.server.isEmpty()) << editor.process->output().toStdString();
        // On an X server the camera and the screen: a main and a second movie.
        const bool onX = hasDisplay();
        Child recorder(box,
                       {"--test", "--auto", "120", "--preset", "screen", "--session", "s1",
                        "--server", editor.server},
                       onX);
        ASSERT_TRUE(recorder.waitFor("recording: ", 30000)) << recorder.output().toStdString();
        QElapsedTimer recorded;
        recorded.start();
        QThread::msleep(3500);
        const double before = recorded.elapsed() / 1000.0; // at most the recorded time
        recorder.signal(c.signal);
        QElapsedTimer closing;
        closing.start();
        ASSERT_EQ(recorder.finish(40000), 0) << recorder.output().toStdString();
        const QString out = recorder.output();
        EXPECT_TRUE(out.contains(QString("quit on ") + c.name + ": the take (")) << out.toStdString();
        EXPECT_FALSE(out.contains("saved: ")) << out.toStdString();
        EXPECT_LT(closing.elapsed(), 25000);

        expectKeptAndClosed(box, editor, "s1", onX ? 2 : 1, before, out);
    }
}

TEST(Signals, InSetupTheRecorderEndsAtOnceAfterClosed) {
    Sandbox box;
    Editor editor(box);
    ASSERT_FALSE(editor.server.isEmpty());
    Child recorder(box, {"--test", "--session", "s2", "--server", editor.server});
    ASSERT_TRUE(recorder.waitFor("open: preset ", 30000)) << recorder.output().toStdString();
    QThread::msleep(500);
    QElapsedTimer t;
    t.start();
    recorder.signal(SIGHUP);
    ASSERT_EQ(recorder.finish(15000), 0) << recorder.output().toStdString();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(recorder.output().contains("quit on SIGHUP: no take"))
        << recorder.output().toStdString();
    const QStringList reports = editor.reports("s2");
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.back(), "closed");
}

// Qt ends the process from inside its event processing when the X connection breaks; the
// take is wrapped up before that as for a signal, and the process still ends (status 1).
TEST(Signals, TheXServersLossFinishesTheTakeAndCloses) {
    PrivateX x({1280, 720});
    ASSERT_FALSE(x.name.isEmpty()) << "no private X server";
    Sandbox box;
    Editor editor(box);
    ASSERT_FALSE(editor.server.isEmpty()) << editor.process->output().toStdString();
    Child recorder(box,
                   {"--test", "--auto", "120", "--preset", "screen", "--session", "s4",
                    "--server", editor.server},
                   {{"DISPLAY", x.name}}, true);
    ASSERT_TRUE(recorder.waitFor("recording: ", 30000)) << recorder.output().toStdString();
    QElapsedTimer recorded;
    recorded.start();
    QThread::msleep(3000);
    const double before = recorded.elapsed() / 1000.0;
    x.kill();
    QElapsedTimer closing;
    closing.start();
    ASSERT_EQ(recorder.finish(40000), 1) << recorder.output().toStdString();
    const QString out = recorder.output();
    std::printf("X server gone %.2f s into the take; the recorder ended %lld ms later\n", before,
                static_cast<long long>(closing.elapsed()));
    EXPECT_LT(closing.elapsed(), 25000);
    EXPECT_EQ(out.count("quit on the X server's loss: the take ("), 1) << out.toStdString();
    EXPECT_FALSE(out.contains("saved: ")) << out.toStdString();

    expectKeptAndClosed(box, editor, "s4", 2, before, out);
}

// A polite stop while the editor holds the hand-over's upload: the hand-over is given up,
// the editor told to throw away what it received (as a failed hand-over would), the take
// kept in its folder, the session's last word "closed", and the log says so.
TEST(Signals, AStopDuringAStalledHandOverUndoesItAndKeepsTheTake) {
    Sandbox box;
    Editor editor(box);
    ASSERT_FALSE(editor.server.isEmpty());
    QProcess curl;
    curl.start("curl", {"-s", "-X", "POST", "-H", "content-type: application/json", "-d",
                        R"({"step": "record/main", "hang": true})", editor.server + "/control/fail"});
    ASSERT_TRUE(curl.waitForFinished(10000));
    Child recorder(box, {"--test", "--auto", "1", "--preset", "audio", "--session", "s5",
                         "--server", editor.server});
    // The project is made; the upload of the main movie is what the editor holds.
    ASSERT_TRUE(editor.process->waitFor("POST /api/projects -> 200", 60000))
        << recorder.output().toStdString() << editor.process->output().toStdString();
    QThread::msleep(300);
    recorder.signal(SIGTERM);
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(recorder.finish(20000), 0) << recorder.output().toStdString();
    EXPECT_LT(t.elapsed(), 8000);
    const QString out = recorder.output();
    EXPECT_TRUE(out.contains("quit on SIGTERM: the hand-over was stopped and what the editor had "
                             "received was thrown away; the take is kept in "))
        << out.toStdString();
    EXPECT_FALSE(out.contains("saved: ")) << out.toStdString();
    EXPECT_TRUE(editor.process->waitFor("/record/discard", 2000))
        << editor.process->output().toStdString();
    EXPECT_EQ(takeMovies(box).size(), 1);
    const QStringList reports = editor.reports("s5");
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.back(), "closed") << reports.join(" ").toStdString();
    EXPECT_FALSE(reports.contains("done")) << reports.join(" ").toStdString();
}

// A session that does not answer holds nobody up for long.
TEST(Signals, AnEditorThatHangsDelaysTheEndOnlyBriefly) {
    Sandbox box;
    Editor editor(box);
    ASSERT_FALSE(editor.server.isEmpty());
    Child recorder(box, {"--test", "--session", "s3", "--server", editor.server});
    ASSERT_TRUE(recorder.waitFor("open: preset ", 30000)) << recorder.output().toStdString();
    QProcess curl;
    curl.start("curl", {"-s", "-X", "POST", "-H", "content-type: application/json", "-d",
                        R"({"step": "sessions", "hang": true})", editor.server + "/control/fail"});
    ASSERT_TRUE(curl.waitForFinished(10000));
    QElapsedTimer t;
    t.start();
    recorder.signal(SIGTERM);
    ASSERT_EQ(recorder.finish(15000), 0) << recorder.output().toStdString();
    EXPECT_LT(t.elapsed(), 8000);
}

} // namespace
} // namespace vantrel::test
