#include "take/Take.h"
#include "Env.h"
#include "Reader.h"
#include "Synth.h"
#include "base/Problem.h"
#include "take/MovieWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace vantrel;
using namespace vantrel::test;

namespace {

constexpr VideoDims camDims{320, 180}, screenDims{480, 270};

// What the sources deliver, one sample of a track at a host time.
void deliver(Take& take, Track track, MediaTime host, int index = 0) {
    switch (track) {
    case Track::camera:
        take.feed(picture(camDims.width, camDims.height, index, host), track, host);
        break;
    case Track::screen:
        take.feed(picture(screenDims.width, screenDims.height, index, host), track, host);
        break;
    case Track::mic:
        take.feed(tone(static_cast<int64_t>(index) * 1024, 1024, host), track, host);
        break;
    }
}

// Every chosen track for `seconds` of host time from `from`, in time order, without waiting.
void deliverAll(Take& take, MediaTime from, double seconds, int firstIndex = 0) {
    for (int i = 0; i < seconds * 30; ++i) {
        const MediaTime p = from + MediaTime::ratio(i, 30);
        if (take.camera()) deliver(take, Track::camera, p, firstIndex + i);
        if (take.screen()) deliver(take, Track::screen, p, firstIndex + i);
    }
    if (take.mic())
        for (int k = 0; (k + 1) * 1024 <= seconds * 48000; ++k)
            deliver(take, Track::mic, from + MediaTime::ratio(k * 1024, 48000), k);
}

void finishWriters(const Take::Halted& h) {
    if (h.main) h.main->finish(h.end);
    if (h.second) h.second->finish(h.end);
}

class TakeTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString dir() const { return QDir(root.path()).filePath("Recording 2024-05-01 10.00"); }
    std::string file(const char* name) const { return QDir(dir()).filePath(name).toStdString(); }
};

} // namespace

TEST_F(TakeTest, RoutesEachTrackToItsMovie) {
    struct Case {
        bool camera, mic, screen;
        VideoDims mainPicture; // 0 × 0: no picture track
        bool mainSound;
        bool screenMovie;
    } cases[] = {
        {true, true, true, camDims, true, true},
        {true, false, false, camDims, false, false},
        {false, true, true, screenDims, true, false},
        {false, false, true, screenDims, false, false},
        {false, true, false, {0, 0}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.camera << c.mic << c.screen);
        QDir(dir()).removeRecursively();
        Take take(dir(), c.camera, c.mic, c.screen);
        // Everything delivers during the countdown, chosen or not.
        for (Track t : {Track::camera, Track::mic, Track::screen})
            deliver(take, t, hostNow());
        take.start();
        deliverAll(take, hostNow(), 1.0);
        finishWriters(take.halt());

        const MovieInfo main = readMovie(file("main.mov"));
        ASSERT_TRUE(main.ok) << main.error;
        EXPECT_EQ(main.video.size(), c.mainPicture.width ? 1u : 0u);
        if (!main.video.empty()) {
            EXPECT_EQ(main.video[0].width, c.mainPicture.width);
            EXPECT_EQ(main.video[0].height, c.mainPicture.height);
        }
        EXPECT_EQ(main.audio.size(), c.mainSound ? 1u : 0u);
        EXPECT_EQ(QFile::exists(QString::fromStdString(file("screen.mov"))), c.screenMovie);
        if (c.screenMovie) {
            const MovieInfo screen = readMovie(file("screen.mov"));
            EXPECT_EQ(screen.tracks, 1);
            ASSERT_EQ(screen.video.size(), 1u);
            EXPECT_EQ(screen.video[0].width, screenDims.width);
        }
    }
}

TEST_F(TakeTest, StartChecksEveryChosenTrackInOrder) {
    const char* camera = "The camera is not sending a picture.";
    const char* screen = "The screen is not sending a picture. Check that the chosen display "
                         "is on, and on Wayland allow the screen to be shared when the desktop "
                         "asks.";
    const char* mic = "The microphone is not sending any sound.";
    struct Case {
        bool camera, mic, screen;
        std::vector<Track> delivered;
        const char* text;
    } cases[] = {
        {true, true, true, {}, camera},
        {true, true, true, {Track::mic, Track::screen}, camera},
        {true, true, true, {Track::camera}, screen},
        {true, true, true, {Track::camera, Track::screen}, mic},
        {false, true, true, {Track::mic, Track::camera}, screen},
        {false, true, false, {Track::camera, Track::screen}, mic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Take take(dir(), c.camera, c.mic, c.screen);
        for (Track t : c.delivered)
            deliver(take, t, hostNow());
        try {
            take.start();
            FAIL() << "started";
        } catch (const Problem& p) {
            EXPECT_EQ(p.text(), QString::fromUtf8(c.text));
        }
        EXPECT_FALSE(take.live());
        EXPECT_FALSE(QDir(dir()).exists());
        EXPECT_FALSE(take.halt().main);
    }
    // A sound sample on the camera's track has no picture size: still no camera.
    Take take(dir(), true, false, false);
    take.feed(tone(0, 1024, hostNow()), Track::camera, hostNow());
    EXPECT_THROW(take.start(), Problem);
}

TEST_F(TakeTest, BitRatesFollowTheSource) {
    struct Case {
        bool camera;
        VideoDims screen;
        const char* movie; // where the screen goes
        const char* want;
    } cases[] = {
        {false, {1920, 1080}, "main.mov", "bitrate=8000 "},
        {false, {2560, 1600}, "main.mov", "bitrate=16000 "},
        {true, {1920, 1080}, "screen.mov", "bitrate=8000 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        QDir(dir()).removeRecursively();
        Take take(dir(), c.camera, false, true);
        const MediaTime t = hostNow();
        take.feed(picture(c.screen.width, c.screen.height, 0, t), Track::screen, t);
        if (c.camera) deliver(take, Track::camera, t);
        take.start();
        const MediaTime later = hostNow() + sec(0.05);
        take.feed(picture(c.screen.width, c.screen.height, 1, later), Track::screen, later);
        if (c.camera) deliver(take, Track::camera, later);
        finishWriters(take.halt());
        const MovieInfo screen = readMovie(file(c.movie));
        ASSERT_EQ(screen.video.size(), 1u);
        EXPECT_NE(screen.video[0].settings.find(c.want), std::string::npos);
        if (c.camera) {
            EXPECT_NE(readMovie(file("main.mov")).video.at(0).settings.find("bitrate=10000 "),
                      std::string::npos);
        }
    }
}

TEST_F(TakeTest, HeldScreenPictureAtStartAndResume) {
    Take take(dir(), false, false, true);
    deliver(take, Track::screen, hostNow(), 3);
    // Each step is timed on both sides: a busy machine may sleep longer than asked.
    const MediaTime started0 = hostNow();
    take.start(); // the screen sends nothing new from here
    const MediaTime started1 = hostNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const MediaTime paused0 = hostNow();
    take.pause();
    const MediaTime paused1 = hostNow();
    deliver(take, Track::screen, hostNow(), 7); // while paused: remembered, not written
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const MediaTime resumed0 = hostNow();
    take.resume();
    const MediaTime resumed1 = hostNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const MediaTime halted0 = hostNow();
    const Take::Halted h = take.halt();
    const MediaTime halted1 = hostNow();
    finishWriters(h);

    const MovieInfo m = readMovie(file("main.mov"));
    ASSERT_EQ(m.video.size(), 1u);
    ASSERT_EQ(m.video[0].times.size(), 2u);
    EXPECT_NEAR(m.video[0].times[0], 0, 1e-6);
    // Where the pause began, and the pause is not in the movie (a few ms for the movie's
    // time scale).
    const double first0 = (paused0 - started1).seconds(), first1 = (paused1 - started0).seconds();
    const double second0 = (halted0 - resumed1).seconds(), second1 = (halted1 - resumed0).seconds();
    EXPECT_GE(m.video[0].times[1], first0 - 0.005);
    EXPECT_LE(m.video[0].times[1], first1 + 0.005);
    EXPECT_GE(m.video[0].end, first0 + second0 - 0.005);
    EXPECT_LE(m.video[0].end, first1 + second1 + 0.005);
    const std::string path = file("main.mov");
    EXPECT_TRUE(near(pictureAt(path, 0.1).at(barX(480, 3) + 10, 135), bar, 30));
    EXPECT_TRUE(near(pictureAt(path, 0.5).at(barX(480, 7) + 10, 135), bar, 30));
}

TEST_F(TakeTest, PausedTimeIsCutOut) {
    Take take(dir(), true, true, false);
    // Small pictures: the encoder keeps up even on a busy machine, where a full queue would
    // leave pictures out and so widen the gaps this test measures.
    const auto small = [&](MediaTime host, int index) {
        take.feed(picture(320, 180, index, host), Track::camera, host);
    };
    small(hostNow(), 0);
    deliver(take, Track::mic, hostNow());
    const MediaTime started = hostNow();
    take.start();
    // The sources go on delivering in real time throughout, paused or not. Pictures carry the
    // time they are delivered, as a real camera's do; on a busy machine this thread may stall,
    // so the movie is held to the stamps delivered and the clock read around each call.
    const MediaTime begin = hostNow();
    int picture = 0;
    int64_t frames = 0;
    std::vector<MediaTime> pre, post; // stamps of the pictures delivered while recording
    auto run = [&](double seconds, std::vector<MediaTime>* kept) {
        const MediaTime until = hostNow() + sec(seconds);
        while (hostNow() < until) {
            const MediaTime now = hostNow();
            if (now >= begin + MediaTime::ratio(picture, 30)) {
                small(now, picture++);
                if (kept) kept->push_back(now);
            }
            while (begin + MediaTime::ratio(frames + 1024, 48000) <= now) {
                const MediaTime t = begin + MediaTime::ratio(frames, 48000);
                take.feed(tone(frames, 1024, t), Track::mic, t);
                frames += 1024;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    struct Span { MediaTime before, after; };
    const auto timed = [](auto call) {
        const MediaTime before = hostNow();
        call();
        return Span{before, hostNow()};
    };
    run(0.8, &pre);
    const Span paused = timed([&] { take.pause(); });
    run(1.0, nullptr);
    const Span resumed = timed([&] { take.resume(); });
    run(0.8, &post);
    const Take::Halted h = take.halt();
    const MediaTime halted = hostNow();
    finishWriters(h);
    ASSERT_FALSE(pre.empty());
    ASSERT_FALSE(post.empty());

    // The cut is the paused time as the take read it, somewhere between these readings.
    const double cutLeast = (resumed.before - paused.after).seconds();
    const double cutMost = (resumed.after - paused.before).seconds();
    const MovieInfo m = readMovie(file("main.mov"));
    ASSERT_TRUE(m.ok);
    const double frame = 1.0 / 30;
    const double least = ((paused.before - begin) + (post.back() - resumed.after)).seconds();
    const double most = ((paused.after - started) + (halted - resumed.before)).seconds();
    EXPECT_GE(m.video.at(0).end, least - 0.01);
    EXPECT_LE(m.video.at(0).end, most + frame + 0.01);
    EXPECT_NEAR(m.audio.at(0).end, m.video.at(0).end, frame);
    // The pictures before and after the pause lie next to each other: no gap in the movie is
    // wider than the widest the sources left, the pause taken out (each piece a starved
    // encoder left out may widen one gap by one more).
    double sources = (post.front() - pre.back()).seconds() - cutLeast;
    for (const auto* stamps : {&pre, &post})
        for (size_t i = 1; i < stamps->size(); ++i)
            sources = std::max(sources, ((*stamps)[i] - (*stamps)[i - 1]).seconds());
    const auto& times = m.video[0].times;
    double widest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        widest = std::max(widest, times[i] - times[i - 1]);
    const auto refused = double(h.main->refused());
    EXPECT_LT(widest, sources * (1 + refused) + 0.1)
        << "cut between " << cutLeast << " and " << cutMost << " s, " << refused << " left out";
}

TEST_F(TakeTest, PauseAndResumeArithmetic) {
    Take take(dir(), false, true, false);
    take.pause(); // not recording yet: nothing happens
    take.resume();
    EXPECT_FALSE(take.paused());
    deliver(take, Track::mic, hostNow());
    take.start();
    const MediaTime start = hostNow();
    // The clock read just before and just after each call: the take reads it in between.
    // On a busy machine the sleeps run long, so the recorded time is held to these readings
    // rather than to the sleeps.
    struct Span { MediaTime before, after; };
    const auto timed = [](auto call) {
        const MediaTime before = hostNow();
        call();
        return Span{before, hostNow()};
    };
    take.resume(); // without a pause: nothing happens
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Span paused = timed([&] { take.pause(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    take.pause(); // a second pause keeps the first one's start
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Span resumed = timed([&] { take.resume(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Span pausedAgain = timed([&] { take.pause(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Stopped while paused: the take ends where this pause began, with the time before the
    // first pause and the time between resuming and this pause recorded (0.2 s when the
    // sleeps keep time); neither pause is counted, nor the second pause's start.
    const Take::Halted h = take.halt();
    const double least = ((paused.before - start) + (pausedAgain.before - resumed.after)).seconds();
    const double most = ((paused.after - start) + (pausedAgain.after - resumed.before)).seconds();
    EXPECT_GE((h.end - start).seconds(), least - 1e-6);
    EXPECT_LE((h.end - start).seconds(), most + 1e-6);
    EXPECT_FALSE(take.live());
    h.main->cancel();
}

TEST_F(TakeTest, SamplesFromBeforeTheStartAreNotWritten) {
    Take take(dir(), true, false, false);
    deliver(take, Track::camera, hostNow());
    take.start();
    const MediaTime now = hostNow();
    deliver(take, Track::camera, now - sec(0.5), 1); // stamped before the start
    deliver(take, Track::camera, now + sec(0.1), 2);
    const Take::Halted h = take.halt();
    deliver(take, Track::camera, now + sec(0.2), 3); // after the halt
    EXPECT_EQ(h.main->frames(), 1);
    EXPECT_EQ(*h.main->first(), now + sec(0.1));
    h.main->cancel();
}

TEST_F(TakeTest, DiscardLeavesNothing) {
    Take take(dir(), true, true, true);
    for (Track t : {Track::camera, Track::mic, Track::screen})
        deliver(take, t, hostNow());
    take.start();
    deliverAll(take, hostNow(), 0.5);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(file("screen.mov"))));
    EXPECT_FALSE(take.broken());
    take.discard();
    EXPECT_FALSE(take.live());
    EXPECT_FALSE(QDir(dir()).exists());
    deliverAll(take, hostNow(), 0.2); // goes nowhere
    EXPECT_FALSE(QDir(dir()).exists());
}

// The movies are opened during the countdown, off the samples queue; start() takes them as
// they are, or makes them again when a format changed in between. A take thrown away
// before its start leaves nothing.
TEST_F(TakeTest, WritersOpenedAheadOfTheStart) {
    struct Case {
        bool changeCamera; // the camera's picture size changes after prepare()
        bool discard;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.changeCamera << c.discard);
        QDir(dir()).removeRecursively();
        Take take(dir(), true, true, true);
        const MediaTime t = hostNow();
        deliver(take, Track::camera, t);
        deliver(take, Track::screen, t);
        deliver(take, Track::mic, t);
        take.prepare();
        if (c.changeCamera) take.feed(picture(640, 360, 0, t), Track::camera, t);
        if (c.discard) {
            take.discard();
            EXPECT_FALSE(QDir(dir()).exists());
            continue;
        }
        take.start();
        const MediaTime from = hostNow() + sec(0.05);
        for (int i = 0; i < 30; ++i) {
            const MediaTime p = from + MediaTime::ratio(i, 30);
            take.feed(picture(c.changeCamera ? 640 : 320, c.changeCamera ? 360 : 180, i, p),
                      Track::camera, p);
            deliver(take, Track::screen, p, i);
            deliver(take, Track::mic, p, i);
        }
        finishWriters(take.halt());
        const MovieInfo m = readMovie(file("main.mov"));
        ASSERT_TRUE(m.ok) << m.error;
        ASSERT_EQ(m.video.size(), 1u);
        EXPECT_EQ(m.video[0].width, c.changeCamera ? 640 : 320);
        EXPECT_EQ(m.audio.size(), 1u);
        EXPECT_TRUE(readMovie(file("screen.mov")).ok);
    }
}

// Pictures that reach the take well after their time (the samples queue did not get its
// turn) are counted and logged when the take ends.
TEST_F(TakeTest, LatePicturesAreCountedAndLogged) {
    Take take(dir(), true, true, false);
    const MediaTime t = hostNow();
    deliver(take, Track::camera, t);
    deliver(take, Track::mic, t);
    take.start();
    const MediaTime from = hostNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    take.feed(picture(320, 180, 1, from), Track::camera, from); // 300 ms late
    take.feed(tone(0, 1024, from), Track::mic, from);           // sound pieces: not counted
    const MediaTime now = hostNow();
    take.feed(picture(320, 180, 2, now), Track::camera, now); // on time
    const int before = logLines("samples came late: ");
    finishWriters(take.halt());
    ASSERT_EQ(logLines("samples came late: "), before + 1);
    const QString log = logText();
    const QString line = log.mid(log.lastIndexOf("samples came late: "));
    EXPECT_TRUE(line.startsWith("samples came late: 1 pictures more than 100 ms behind their "
                                "time (at worst "))
        << line.toStdString();
}
