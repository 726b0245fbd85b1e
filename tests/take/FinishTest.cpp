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
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <optional>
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

SampleRef unreadable(MediaTime pts) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_VAAPI; // a picture left in a graphics card's memory
    f->width = 640;
    f->height = 360;
    return Sample::picture(f, pts, MediaTime::ratio(1, 30));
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
