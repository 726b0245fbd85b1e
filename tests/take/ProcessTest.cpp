#include "Env.h"
#include "Reader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace

TEST(MovieWriterProcess, AKilledRecorderLeavesAllButTheLastSeconds) {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("main.mov");
    std::unique_ptr<QProcess> child(start({"crash", file}));
    ASSERT_TRUE(child->waitForStarted(5000));
    ASSERT_TRUE(child->waitForReadyRead(30000)) << "the child never said it was fed";
    const QString said = QString::fromUtf8(child->readAllStandardOutput());
    ASSERT_TRUE(said.startsWith("fed")) << said.toStdString();
    // Killed once the encoder has caught up: the fragment that ends at 10 s is in the file.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const MovieInfo m = readMovie(file.toStdString());
        if (m.ok && m.video.size() == 1 && m.video[0].end - m.video[0].start >= 10.0 - 0.05)
            break;
        if (std::chrono::steady_clock::now() > giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
    child->waitForFinished(5000);

    const MovieInfo m = readMovie(file.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.video.size(), 1u);
    ASSERT_EQ(m.audio.size(), 1u);
    // Fragments end at 5 and 10 seconds; only the one being gathered (10 to 13 s) is lost.
    EXPECT_NEAR(m.video[0].end - m.video[0].start, 10.0, 0.05);
    EXPECT_NEAR(m.audio[0].end, m.video[0].end, 0.05);
    // Sound and pictures keep their places: the first picture and the first real sound
    // (after the encoder's priming, which this form keeps) lie at the same time.
    EXPECT_NEAR(m.audio[0].start + 1024.0 / 48000, m.video[0].start, 1e-3);
    EXPECT_EQ(m.video[0].packets, 300);
    const Frame f = pictureAt(file.toStdString(), m.video[0].start + 9.0);
    ASSERT_GT(f.width, 0);
    EXPECT_TRUE(near(f.at(barX(320, 270) + 10, 90), bar, 30));
    EXPECT_TRUE(near(f.at(300, 90), background, 30));
}

TEST(MovieWriterProcess, AFullFileBreaksTheWriterOnceAndFinishReportsIt) {
    struct Case {
        const char* seconds;
        const char* brokenBeforeFinish; // found while recording, or only by finishing
        int limit;                      // bytes
        double kept;                    // seconds of whole fragments at least
    } cases[] = {{"12", "broken 1", 2'000'000, 0},
                 {"3", "broken 0", 2'000'000, 0},
                 {"14", "broken 1", 9'000'000, 4.5}}; // the second fragment fails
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
        EXPECT_TRUE(err.contains("append failed (video): The movie file full.mov could not be "
                                 "written (File too large)."))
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
