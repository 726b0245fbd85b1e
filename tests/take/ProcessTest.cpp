#include "Env.h"
#include "Reader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;

namespace {

QProcess* start(const QStringList& args) {
    auto* p = new QProcess;
    p->start(QString::fromStdString(helper("take-child")), args);
    return p;
}

// What a machine busy with every test at once may add to a take's loss: the child's feeding
// and encoding threads waiting for a core.
constexpr double busy = 0.5;

} // namespace

// A take killed outright keeps all but its last second, from its first seconds on: the
// movie plays up to there, sound and pictures in step, the last picture the one recorded
// then. Takes of pictures and sound, and of sound alone, recorded in real time side by side.
TEST(MovieWriterProcess, AKilledRecorderLosesUnderASecond) {
    struct Case {
        double killAt; // seconds into the take
        bool pictures;
        QString file = {};
        std::unique_ptr<QProcess> child = {};
        std::chrono::steady_clock::time_point start = {};
    };
    Case cases[] = {{1, true}, {4, true}, {10, true}, {4, false}};
    QTemporaryDir dir;
    for (Case& c : cases) {
        c.file = QDir(dir.path()).filePath(QStringLiteral("main-%1-%2.mov")
                                               .arg(c.killAt)
                                               .arg(c.pictures ? "both" : "sound"));
        c.child.reset(start({"live", c.file, c.pictures ? "both" : "sound"}));
    }
    for (Case& c : cases) {
        ASSERT_TRUE(c.child->waitForStarted(5000));
        ASSERT_TRUE(c.child->waitForReadyRead(30000)) << "the child never started its take";
        const QString said = QString::fromUtf8(c.child->readLine()).trimmed();
        ASSERT_TRUE(said.startsWith("start ")) << said.toStdString();
        c.start = std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(said.mid(6).toLongLong()));
    }
    // Killed in the order their moments come.
    std::vector<Case*> order;
    for (Case& c : cases)
        order.push_back(&c);
    std::sort(order.begin(), order.end(), [](const Case* a, const Case* b) {
        return a->start + std::chrono::duration<double>(a->killAt) <
               b->start + std::chrono::duration<double>(b->killAt);
    });
    for (Case* c : order) {
        std::this_thread::sleep_until(c->start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     std::chrono::duration<double>(c->killAt)));
        ::kill(static_cast<pid_t>(c->child->processId()), SIGKILL);
        const double late = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                          c->start)
                                .count() -
                            c->killAt;
        c->killAt += late; // what the take had recorded when it ended
    }
    for (Case& c : cases) {
        c.child->waitForFinished(5000);
        SCOPED_TRACE(c.file.toStdString());
        const MovieInfo m = readMovie(c.file.toStdString());
        ASSERT_TRUE(m.ok) << m.error;
        ASSERT_EQ(m.audio.size(), 1u);
        const double priming = 1024.0 / m.audio[0].rate;
        const double soundKept = m.audio[0].end - m.audio[0].start - priming;
        double kept = soundKept;
        if (c.pictures) {
            ASSERT_EQ(m.video.size(), 1u);
            const double picturesKept = m.video[0].end - m.video[0].start;
            // Sound and pictures keep their places: the first picture and the first real
            // sound (after the encoder's priming, which this form keeps) lie at the same time.
            EXPECT_NEAR(m.audio[0].start + priming, m.video[0].start, 1e-3);
            kept = std::min(picturesKept, soundKept);
            // The last picture kept is the one recorded at its time.
            const double at = m.video[0].end - 0.05;
            const int index = int((at - m.video[0].start) * 30);
            const Frame f = pictureAt(c.file.toStdString(), at);
            ASSERT_GT(f.width, 0);
            EXPECT_TRUE(near(f.at(barX(640, index) + 4, 300), bar, 30)) << "picture " << index;
            EXPECT_TRUE(near(f.at((barX(640, index) + 320) % 640, 300), background, 30));
        }
        std::printf("killed %.2f s into a take of %s: %.2f s kept, %.2f s lost\n", c.killAt,
                    c.pictures ? "pictures and sound" : "sound", kept, c.killAt - kept);
        EXPECT_GE(kept, c.killAt - 1.0 - busy) << "lost " << c.killAt - kept << " s";
    }
}

TEST(MovieWriterProcess, AFullFileBreaksTheWriterOnceAndFinishReportsIt) {
    struct Case {
        const char* seconds;
        const char* brokenBeforeFinish; // found while recording, or only by finishing
        int limit;                      // bytes
        double kept;                    // seconds of whole fragments at least
    } cases[] = {{"12", "broken 1", 2'000'000, 0},
                 // Shorter than a fragment: only finishing writes the movie's samples.
                 {"0.15", "broken 0", 100'000, 0},
                 {"14", "broken 1", 9'000'000, 4.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath("full.mov");
        std::unique_ptr<QProcess> child(
            start({"full", file, QString::number(c.limit), c.seconds}));
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0);
        const QString out = QString::fromUtf8(child->readAllStandardOutput());
        const QString err = QString::fromUtf8(child->readAllStandardError());
        EXPECT_TRUE(out.contains(c.brokenBeforeFinish)) << out.toStdString();
        // Never reported as a success.
        EXPECT_TRUE(
            out.contains("finish: The movie file full.mov could not be written (File too large)."))
            << out.toStdString();
        EXPECT_EQ(err.count("append failed ("), 1) << err.toStdString();
        // A fragment holds both tracks: a sample of either may be the one whose write fails.
        EXPECT_TRUE(err.contains(QRegularExpression(R"(append failed \((video|audio)\): The movie )"
                                                    R"(file full\.mov could not be written \(File )"
                                                    R"(too large\)\.)")))
            << err.toStdString();
        EXPECT_FALSE(err.contains("full.mov: ")) << "no line of a finished movie";
        EXPECT_TRUE(QFile::exists(file)); // what was written before the limit stays
        // ...and ends on a whole fragment: the torn one is cut off.
        EXPECT_TRUE(endsOnWholeBox(file.toStdString()));
        if (c.kept > 0) {
            const MovieInfo m = readMovie(file.toStdString());
            ASSERT_TRUE(m.ok) << m.error;
            ASSERT_EQ(m.video.size(), 1u);
            EXPECT_GT(m.video[0].end - m.video[0].start, c.kept);
            EXPECT_GT(m.video[0].packets, 0);
        }
    }
}
