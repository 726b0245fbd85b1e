#include "media/ScreenFeed.h"
#include "media/ScreenGrab.h"
#include "Live.h"
#include "base/Problem.h"
#include "media/Displays.h"
#include "media/XDisplays.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

std::vector<XDisplay> displaysOf(const char* xdisplay = nullptr) {
    xcb_connection_t* c = xcb_connect(xdisplay, nullptr);
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto out = xcb_connection_has_error(c) ? std::vector<XDisplay>{} : xDisplays(c, screen->root);
    xcb_disconnect(c);
    return out;
}

struct Pixel {
    uint8_t b, g, r;
    bool operator==(const Pixel&) const = default;
};
Pixel at(const Sample& s, int x, int y) {
    const AVFrame* f = s.frame();
    const uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
    return {p[0], p[1], p[2]};
}
constexpr Pixel red{0, 0, 255};

// What the sink saw of one picture. Pictures themselves are not kept (but the latest):
// holding them would hold the feed's buffers and make it skip.
struct Seen {
    MediaTime time, at;
    bool onQueue;
    MediaTime pts;
    std::optional<VideoDims> dims;
    int format;
    Pixel topLeft, bottomRight;
};

// A screen feed on a samples queue, noting what it delivers and its end notices.
struct Feed {
    explicit Feed(std::string xdisplay = {})
        : feed(
              queue,
              [this](const SampleRef& s, Track t, MediaTime time) {
                  EXPECT_EQ(t, Track::screen);
                  const auto d = s->dims();
                  Seen seen{time,
                            hostNow(),
                            queue.isCurrent(),
                            s->pts(),
                            d,
                            s->frame()->format,
                            at(*s, 10, 10),
                            d ? at(*s, d->width - 1, d->height - 1) : Pixel{}};
                  std::lock_guard guard(lock);
                  got.push_back(seen);
                  last = s;
              },
              std::move(xdisplay)) {
        feed.onEnd = [this](QString why) {
            std::lock_guard guard(lock);
            ends.push_back(why);
        };
    }
    std::vector<QString> endings() {
        std::lock_guard guard(lock);
        return ends;
    }
    std::vector<Seen> seen() {
        std::lock_guard guard(lock);
        return got;
    }
    size_t count() {
        std::lock_guard guard(lock);
        return got.size();
    }
    SampleRef latest() {
        std::lock_guard guard(lock);
        return last;
    }

    SerialQueue queue{"vantrel.samples"};
    std::mutex lock;
    std::vector<Seen> got;
    SampleRef last;
    std::vector<QString> ends;
    ScreenFeed feed;
};

QCoro::Task<> noting(QCoro::Task<> task, QString* problem, bool* done) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        *problem = QString::fromUtf8(e.what());
    }
    *done = true;
}

// Starts the feed; the problem it throws, or "". (QCoro's waitFor never returns from a
// task that throws.)
QString startProblem(ScreenFeed& feed, uint32_t display) {
    QString problem;
    bool done = false;
    auto task = noting(feed.start(display, 1.0), &problem, &done);
    EXPECT_TRUE(live::spinUntil([&] { return done; }, std::chrono::seconds(10)));
    return problem;
}

// An X server of the test's own, so it can be taken away.
struct PrivateX {
    explicit PrivateX(const QString& size) {
        x.start("Xvfb",
                {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"});
        if (x.waitForReadyRead(20000)) name = ":" + QString::fromUtf8(x.readLine()).trimmed();
    }
    ~PrivateX() {
        x.kill();
        x.waitForFinished();
    }
    QProcess x;
    QString name;
};

} // namespace

// The panel's screen list and the feed agree on a display's number.
TEST(ScreenFeed, DisplayNumbersAreTheOnesThePanelSees) {
    NEED_ENV("DISPLAY");
    const auto displays = displaysOf();
    ASSERT_FALSE(displays.empty());
    ASSERT_EQ(QGuiApplication::screens().size(), qsizetype(displays.size()));
    for (size_t i = 0; i < displays.size(); ++i)
        EXPECT_EQ(displayNumber(*QGuiApplication::screens()[qsizetype(i)]), displays[i].id);
}

// Each test below brings an X server of its own: what is on it, and its displays, are the
// test's alone while other tests run beside it.
TEST(ScreenFeed, RecordsWhatIsOnTheDisplayWithThePointer) {
    NEED_ENV("DISPLAY");
    PrivateX x("1920x1080");
    ASSERT_FALSE(x.name.isEmpty());
    ASSERT_EQ(live::sh("export DISPLAY=" + x.name +
                       "; xsetroot -solid '#ff0000' && xdotool mousemove 600 400"),
              0);
    const auto displays = displaysOf(x.name.toUtf8().constData());
    ASSERT_EQ(displays.size(), 1u);
    const XDisplay d = displays.front();

    Feed f(x.name.toStdString());
    const MediaTime before = hostNow();
    ASSERT_EQ(startProblem(f.feed, d.id), QString());
    EXPECT_TRUE(f.feed.running());
    // However slow the machine: at least 25 pictures, never more than 30 a second.
    live::spinUntil([&] { return f.count() >= 25; }, 30s);
    QCoro::waitFor(f.feed.stop());
    const double ran = (hostNow() - before).seconds();
    EXPECT_FALSE(f.feed.running());
    f.queue.sync([] {});
    const size_t stopped = f.count();
    live::spinFor(200ms);
    f.queue.sync([] {});
    EXPECT_EQ(f.count(), stopped);    // nothing after stop
    EXPECT_TRUE(f.endings().empty()); // our own stop is no end

    const auto got = f.seen();
    ASSERT_GE(got.size(), 25u);
    ASSERT_LE(got.size(), size_t(ran * 30) + 2); // at most 30 a second
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& e = got[i];
        EXPECT_TRUE(e.onQueue);
        ASSERT_EQ(e.dims, (VideoDims{1920, 1080}));
        EXPECT_EQ(e.format, AV_PIX_FMT_BGR0);
        EXPECT_EQ(e.pts, e.time);
        EXPECT_LE(e.time, e.at);
        if (i > 0) {
            EXPECT_GT(e.time, got[i - 1].time);
        }
        EXPECT_EQ(e.topLeft, red);
        EXPECT_EQ(e.bottomRight, red);
    }
    // Grabs start at least 1/30 s apart; their times, taken when each grab is in, follow.
    EXPECT_GE((got.back().time - got.front().time).seconds() / double(got.size() - 1), 0.032);

    // The pointer is drawn where it is.
    const Sample& last = *f.latest();
    int drawn = 0;
    for (int y = 380; y < 420; ++y)
        for (int x = 580; x < 620; ++x)
            drawn += !(at(last, x, y) == red);
    EXPECT_GT(drawn, 20);

    EXPECT_TRUE(live::logText().contains(
        QStringLiteral("screen: display %1 at 1920 × 1080, own windows left out by window")
            .arg(d.id)));
}

// Every step of 1/30 s delivers a picture or is counted as missed, with its reason: a
// consumer that keeps every picture (the grab buffers run out) and one that takes 100 ms
// over each (the grab thread comes back after its next steps have passed).
TEST(ScreenGrab, EveryStepWithoutAPictureIsCounted) {
    NEED_ENV("DISPLAY");
    PrivateX x("640x480");
    ASSERT_FALSE(x.name.isEmpty());
    const auto displays = displaysOf(x.name.toUtf8().constData());
    ASSERT_EQ(displays.size(), 1u);
    struct Case {
        const char* name;
        bool keep;
        std::chrono::milliseconds slow;
    };
    for (const Case& c : {Case{"keeps every picture", true, 0ms}, Case{"slow", false, 100ms}}) {
        SCOPED_TRACE(c.name);
        auto grab = ScreenGrab::open(x.name.toStdString(), displays.front().id, false);
        std::mutex lock;
        std::vector<SampleRef> kept;
        std::atomic<int64_t> delivered{0};
        grab->start(
            [&](const SampleRef& picture, MediaTime) {
                ++delivered;
                if (c.keep) {
                    std::lock_guard guard(lock);
                    kept.push_back(picture);
                }
                std::this_thread::sleep_for(c.slow);
            },
            [](const QString&) {});
        const auto enough = [&] {
            const auto m = grab->missed();
            return c.keep ? m.held >= 10 : m.late >= 10;
        };
        ASSERT_TRUE(live::spinUntil(enough, 30s));
        if (c.keep) {
            EXPECT_EQ(delivered.load(), ScreenGrab::depth); // then every buffer is held
            // Let go, the pictures come again.
            {
                std::lock_guard guard(lock);
                kept.clear();
            }
            EXPECT_TRUE(live::spinUntil([&] { return delivered.load() > ScreenGrab::depth; }, 30s));
        }
        grab->stop();
        const ScreenGrab::Missed m = grab->missed();
        EXPECT_EQ(delivered.load() + m.total(), m.steps);
        if (!c.keep) {
            EXPECT_EQ(m.held, 0);
            EXPECT_GE(delivered.load(), 1);
        }
        std::lock_guard guard(lock);
        kept.clear();
    }
}

// The feed says at its stop how many pictures it missed and why.
TEST(ScreenFeed, SaysAtItsStopWhatItMissed) {
    NEED_ENV("DISPLAY");
    PrivateX x("640x480");
    ASSERT_FALSE(x.name.isEmpty());
    const auto displays = displaysOf(x.name.toUtf8().constData());
    ASSERT_EQ(displays.size(), 1u);
    SerialQueue queue{"vantrel.samples"};
    std::mutex lock;
    std::vector<SampleRef> kept; // holds every grab buffer
    ScreenFeed feed(
        queue,
        [&](const SampleRef& s, Track, MediaTime) {
            std::lock_guard guard(lock);
            kept.push_back(s);
        },
        x.name.toStdString());
    ASSERT_EQ(startProblem(feed, displays.front().id), QString());
    live::spinFor(500ms);
    QCoro::waitFor(feed.stop());
    queue.sync([] {});
    const QString text = live::logText();
    const QRegularExpression line(QStringLiteral(
        R"(screen: (\d+) pictures missed of (\d+) \((\d+) while all 6 grab buffers were still )"
        R"(held by the encoder)"));
    const auto found = line.match(text);
    ASSERT_TRUE(found.hasMatch()) << text.toStdString();
    EXPECT_GE(found.captured(1).toInt(), found.captured(3).toInt());
    EXPECT_GE(found.captured(3).toInt(), 1);
    EXPECT_EQ(found.captured(2).toInt() - found.captured(1).toInt(), ScreenGrab::depth);
}

TEST(ScreenFeed, AnUnknownDisplayIsNoLongerConnected) {
    NEED_ENV("DISPLAY");
    PrivateX x("640x480");
    Feed f(x.name.toStdString());
    EXPECT_EQ(startProblem(f.feed, 12345), "That display is no longer connected.");
    EXPECT_FALSE(f.feed.running());
}

TEST(ScreenFeed, ADisplayThatGoesAwayEndsTheStreamOnce) {
    NEED_ENV("DISPLAY");
    PrivateX x("1920x1080");
    ASSERT_EQ(live::sh("export DISPLAY=" + x.name +
                       "; xsetroot -solid '#0000ff' && xrandr --setmonitor vantrel-test "
                       "640/169x480/127+100+100 none"),
              0);
    uint32_t id = 0;
    for (const auto& d : displaysOf(x.name.toUtf8().constData()))
        if (d.name == "vantrel-test") id = d.id;
    ASSERT_NE(id, 0u);
    Feed f(x.name.toStdString());
    ASSERT_EQ(startProblem(f.feed, id), QString());
    ASSERT_TRUE(live::spinUntil([&] { return f.count() >= 5; }, 3s));
    EXPECT_EQ(f.seen().back().dims, (VideoDims{640, 480}));
    EXPECT_EQ(f.seen().back().topLeft, (Pixel{255, 0, 0}));

    ASSERT_EQ(live::sh("xrandr -display " + x.name + " --delmonitor vantrel-test"), 0);
    ASSERT_TRUE(live::spinUntil([&] { return !f.endings().empty(); }, 5s));
    live::spinFor(300ms);
    EXPECT_EQ(f.endings(), std::vector<QString>{"That display is no longer connected."});
    EXPECT_FALSE(f.feed.running());
    EXPECT_TRUE(live::logText().contains("screen stopped: That display is no longer connected."));
    QCoro::waitFor(f.feed.stop()); // nothing left to stop; no second notice
    EXPECT_EQ(f.endings().size(), 1u);
}

TEST(ScreenFeed, ALargeDisplayIsScaledAndALostServerEndsTheStream) {
    NEED_ENV("DISPLAY");
    PrivateX x("4096x2304");
    ASSERT_FALSE(x.name.isEmpty());
    ASSERT_EQ(live::sh("xsetroot -display " + x.name + " -solid '#ff0000'"), 0);
    const auto displays = displaysOf(x.name.toUtf8().constData());
    ASSERT_FALSE(displays.empty());
    Feed f(x.name.toStdString());
    ASSERT_EQ(startProblem(f.feed, displays.front().id), QString());
    ASSERT_TRUE(live::spinUntil([&] { return f.count() >= 3; }, 5s));
    EXPECT_EQ(f.seen().back().dims, (VideoDims{3840, 2160}));
    // Scaling averages: red stays red within rounding.
    for (const Pixel& p : {f.seen().back().topLeft, f.seen().back().bottomRight}) {
        EXPECT_GE(p.r, 250);
        EXPECT_LE(p.g + p.b, 4);
    }

    x.x.kill();
    ASSERT_TRUE(live::spinUntil([&] { return !f.endings().empty(); }, 5s));
    live::spinFor(200ms);
    EXPECT_EQ(f.endings(), std::vector<QString>{"The connection to the X server was lost."});
    EXPECT_FALSE(f.feed.running());
}
