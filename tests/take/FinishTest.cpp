#include "take/Finish.h"
#include "Env.h"
#include "Reader.h"
#include "Synth.h"
#include "base/Problem.h"
#include "media/SerialQueue.h"
#include "take/MovieWriter.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;

namespace {

struct Outcome {
    std::optional<Take::Result> result;
    std::exception_ptr error;
    bool done = false;
};

QCoro::Task<> await(QCoro::Task<Take::Result> task, Outcome* out, QEventLoop* loop) {
    try {
        out->result = co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}

class FinishTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    SerialQueue samples{"vantrel.samples"};
    QString dir() const { return QDir(root.path()).filePath("take"); }

    // Runs finish() as the recorder does, from this thread's event loop. (QCoro's waitFor()
    // never returns when the task throws.)
    Take::Result finishOnQueue(std::shared_ptr<Take> take) {
        QEventLoop loop;
        Outcome out;
        QCoro::Task<> running = await(finish(std::move(take), samples), &out, &loop);
        if (!out.done) loop.exec();
        if (out.error) std::rethrow_exception(out.error);
        return *out.result;
    }

    // Delivers on the samples queue, as the sources do.
    void feed(const std::shared_ptr<Take>& take, SampleRef s, Track track, MediaTime host) {
        samples.sync([&] { take->feed(s, track, host); });
    }
};

SampleRef noise(int w, int h, uint32_t& seed, MediaTime pts) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_BGRA;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) {
            seed = seed * 1664525 + 1013904223;
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(seed >> 24);
        }
    return Sample::picture(FramePtr(f), pts, MediaTime::ratio(1, 30));
}

SampleRef unreadable(MediaTime pts) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_VAAPI; // a picture left in a graphics card's memory
    f->width = 640;
    f->height = 360;
    return Sample::picture(FramePtr(f), pts, MediaTime::ratio(1, 30));
}

} // namespace

TEST_F(FinishTest, MainThenScreenWithTheirOffset) {
    auto take = std::make_shared<Take>(dir(), true, true, true);
    const MediaTime t = hostNow();
    feed(take, picture(320, 180, 0, t), Track::camera, t);
    feed(take, picture(480, 270, 0, t), Track::screen, t);
    feed(take, tone(0, 1024, t), Track::mic, t);
    samples.sync([&] { take->start(); }); // the held screen picture goes in at the start
    const MediaTime camera = hostNow() + sec(0.4);
    for (int i = 0; i < 30; ++i) {
        const MediaTime p = camera + MediaTime::ratio(i, 30);
        feed(take, picture(320, 180, i, p), Track::camera, p);
        feed(take, tone(i * 1600, 1600, p), Track::mic, p);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // faster than real time
    }
    // The awaiting thread keeps turning its event loop while the movies are finished.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    const Take::Result r = finishOnQueue(take);
    EXPECT_GT(ticks, 0);

    EXPECT_EQ(r.main, QDir(dir()).filePath("main.mov"));
    ASSERT_TRUE(r.second);
    EXPECT_EQ(*r.second, QDir(dir()).filePath("screen.mov"));
    EXPECT_EQ(r.dir, dir());
    EXPECT_NEAR(r.offset, 0.4, 0.02);
    EXPECT_TRUE(readMovie(r.main.toStdString()).ok);
    EXPECT_TRUE(readMovie(r.second->toStdString()).ok);
    EXPECT_FALSE(samples.syncResult([&] { return take->live(); }));
}

TEST_F(FinishTest, AScreenMovieThatFailsCostsOnlyTheScreenMovie) {
    auto take = std::make_shared<Take>(dir(), true, false, true);
    const MediaTime t = hostNow();
    feed(take, picture(320, 180, 0, t), Track::camera, t);
    feed(take, unreadable(t), Track::screen, t); // has a size, so the take starts
    samples.sync([&] { take->start(); });
    for (int i = 1; i < 10; ++i) {
        const MediaTime p = hostNow() + MediaTime::ratio(i, 30);
        feed(take, picture(320, 180, i, p), Track::camera, p);
        feed(take, unreadable(p), Track::screen, p);
    }
    const int before = logLines("screen file not finished: ");
    const Take::Result r = finishOnQueue(take);
    EXPECT_FALSE(r.second);
    EXPECT_EQ(r.offset, 0);
    EXPECT_TRUE(readMovie(r.main.toStdString()).ok);
    EXPECT_EQ(logLines("screen file not finished: Nothing was recorded."), before + 1);
}

TEST_F(FinishTest, NothingRecorded) {
    // Never started.
    auto idle = std::make_shared<Take>(dir(), true, false, false);
    try {
        finishOnQueue(idle);
        FAIL() << "finished";
    } catch (const Problem& p) {
        EXPECT_EQ(p.text(), "Nothing was recorded.");
    }
    // Started, but the camera sent nothing after the start (sound alone never begins a
    // movie that has pictures).
    auto silent = std::make_shared<Take>(dir(), true, true, false);
    const MediaTime t = hostNow();
    feed(silent, picture(320, 180, 0, t), Track::camera, t);
    feed(silent, tone(0, 1024, t), Track::mic, t);
    samples.sync([&] { silent->start(); });
    const MediaTime later = hostNow() + sec(0.1);
    feed(silent, tone(1024, 1024, later), Track::mic, later);
    try {
        finishOnQueue(silent);
        FAIL() << "finished";
    } catch (const Problem& p) {
        EXPECT_EQ(p.text(), "Nothing was recorded.");
    }
    EXPECT_FALSE(QFile::exists(QDir(dir()).filePath("main.mov")));
}

// A full disk (here the process's file-size limit) stops the screen movie first and the
// main movie later: the reason given is the screen movie's, and both files end on their
// last whole fragment.
TEST_F(FinishTest, AFullDiskNamesTheMovieThatFailedFirst) {
    auto take = std::make_shared<Take>(dir(), true, true, true);
    uint32_t seed = 1;
    MediaTime t = hostNow();
    feed(take, picture(320, 180, 0, t), Track::camera, t);
    feed(take, noise(640, 360, seed, t), Track::screen, t);
    feed(take, tone(0, 1600, t), Track::mic, t);
    samples.sync([&] { take->start(); });

    const qsizetype logged = logText().size();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 2'000'000;
    setrlimit(RLIMIT_FSIZE, &small);
    // A still camera for 7 s (a small first fragment), then a noisy one; a noisy screen
    // throughout, so its first fragment is already too large. Real-time pacing.
    const MediaTime start = hostNow();
    for (int i = 1; i < 30 * 13; ++i) {
        const MediaTime p = start + MediaTime::ratio(i, 30);
        while (hostNow() < p)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        feed(take, i < 30 * 7 ? picture(320, 180, 0, p) : noise(320, 180, seed, p), Track::camera,
             p);
        feed(take, noise(640, 360, seed, p), Track::screen, p);
        feed(take, tone(i * 1600, 1600, p), Track::mic, p);
    }
    std::string reason;
    try {
        finishOnQueue(take);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(reason, "The movie file screen.mov could not be written (File too large).");
    const QString log = logText();
    const auto screenAt = log.indexOf("append failed (video): The movie file screen.mov", logged);
    const auto mainAt = log.indexOf(
        QRegularExpression(R"(append failed \((video|audio)\): The movie file main\.mov)"), logged);
    EXPECT_GE(screenAt, 0) << log.toStdString();
    EXPECT_GT(mainAt, screenAt) << "the main movie fails later";
    for (const char* name : {"main.mov", "screen.mov"})
        EXPECT_TRUE(endsOnWholeBox(QDir(dir()).filePath(name).toStdString())) << name;
    // The main movie plays up to its last whole fragment (the first, 5 s).
    const MovieInfo m = readMovie(QDir(dir()).filePath("main.mov").toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.video.size(), 1u);
    EXPECT_GT(m.video[0].end - m.video[0].start, 4.5);
}
