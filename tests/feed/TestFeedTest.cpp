#include "media/TestFeed.h"
#include "media/Level.h"

#include <QGuiApplication>
#include <QImage>

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

struct Got {
    SampleRef sample;
    Track track;
    MediaTime time;
    MediaTime arrived; // when the sink saw it
};

struct Collector {
    std::mutex lock;
    std::vector<Got> got;
    SampleSink sink() {
        return [this](const SampleRef& s, Track t, MediaTime h) {
            std::lock_guard g(lock);
            got.push_back({s, t, h, hostNow()});
        };
    }
    std::vector<Got> of(Track t) {
        std::lock_guard g(lock);
        std::vector<Got> out;
        for (auto& x : got)
            if (x.track == t) out.push_back(x);
        return out;
    }
};

// Waits for what the feed has sent, however slow the machine is; gives up after `limit`.
bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One picture generator runs one step per 1/30 s at most, counted from its start, and
// skips the steps a late queue missed: picture j is made no earlier than j/30 s after the
// start. Two generators for one track would make two pictures per step.
constexpr int64_t frameNs = 1000000000LL / 30;
void expectPictureCadence(const std::vector<Got>& pics, MediaTime before) {
    for (size_t j = 0; j < pics.size(); ++j)
        EXPECT_GE((pics[j].time - before).ns, int64_t(j) * frameNs)
            << "ns after the start: picture " << j << " of " << pics.size() << " came early";
}

QImage view(const SampleRef& s) {
    const AVFrame* f = s->frame();
    return QImage(f->data[0], f->width, f->height, f->linesize[0], QImage::Format_ARGB32).copy();
}

} // namespace

TEST(TestFeed, CameraPicturesOnly) {
    SerialQueue q("vantrel.samples");
    Collector c;
    TestFeed feed(q, c.sink());
    const MediaTime before = hostNow();
    feed.start(true, false, false);
    EXPECT_TRUE(until([&] { return c.of(Track::camera).size() >= 30; }));
    feed.stop();
    q.sync([] {});
    const auto pics = c.of(Track::camera);
    EXPECT_EQ(c.got.size(), pics.size());
    ASSERT_GE(pics.size(), 30u);
    expectPictureCadence(pics, before);
    for (const auto& p : pics) {
        ASSERT_EQ(p.sample->dims(), (VideoDims{1280, 720}));
        EXPECT_EQ(p.sample->pts(), p.time);
        EXPECT_TRUE(q.isCurrent() == false);
    }
    for (size_t i = 1; i < pics.size(); ++i)
        EXPECT_GT(pics[i].time, pics[i - 1].time);

    // Background, sweeping bar and the label: look at the last picture.
    const QImage img = view(pics.back().sample);
    const QColor bg = img.pixelColor(5, 5);
    EXPECT_NEAR(bg.redF(), 0.23, 0.02);
    EXPECT_NEAR(bg.greenF(), 0.37, 0.02);
    EXPECT_NEAR(bg.blueF(), 0.66, 0.02);
    // The bar's left edge moves 160 px a second from x = -120 at the start and wraps round
    // after 1280 + 120 px; its bottom sits 12 % above the picture's bottom.
    const double elapsed = (pics.back().time - before).seconds();
    const int barX = int(std::fmod(elapsed * 160, 1280 + 120) - 120 + 60); // middle of the bar
    const int barY = int(720 - 720 * 0.12 - 30);
    EXPECT_EQ(img.pixelColor(barX, barY), QColor(Qt::white)) << barX << "," << barY;
    EXPECT_EQ(img.pixelColor(barX, int(720 - 720 * 0.12 + 5)), bg);
    int white = 0;
    for (int x = int(1280 * 0.06); x < 1280; x += 2)
        for (int y = 720 - int(720 * 0.45) - 130; y < 720 - int(720 * 0.45); y += 2)
            if (img.pixelColor(x, y) == QColor(Qt::white)) ++white;
    EXPECT_GT(white, 2000) << "the label is drawn";
    img.save(QString::fromUtf8(::testing::TempDir().c_str()) + "/feed-camera.png");
}

TEST(TestFeed, ToneIsContinuousAndCatchesUp) {
    Collector c;
    // The first step after a busy spell on the queue: how many buffers were out when it ended.
    std::atomic<bool> armed{false};
    std::atomic<size_t> afterCatchUp{0};
    MediaTime freed;
    SerialQueue q("vantrel.samples"); // ends after the feed, before what its work touches
    SampleSink collect = c.sink();
    TestFeed feed(q, [&](const SampleRef& s, Track t, MediaTime h) {
        collect(s, t, h);
        // Posted work runs before the next timer step: this marks the end of this step.
        if (armed.exchange(false)) q.post([&] { afterCatchUp = c.of(Track::mic).size(); });
    });
    feed.start(false, true, false);
    ASSERT_TRUE(until([&] { return c.of(Track::mic).size() >= 5; }));

    // A busy queue: 250 ms in which the tone cannot step. The step after it must bring
    // every buffer due by then, not one.
    q.post([&] {
        std::this_thread::sleep_for(250ms);
        freed = hostNow();
        armed = true;
    });
    ASSERT_TRUE(until([&] { return afterCatchUp > 0; }));
    feed.stop();
    q.sync([] {});
    const auto tone = c.of(Track::mic);
    const MediaTime start = tone.front().time;
    const auto buffer = MediaTime::ratio(1024, 48000);
    const auto due = size_t((freed - start).ns * 48000 / (1024 * 1000000000LL));
    EXPECT_GE(afterCatchUp.load(), due) << "buffers due when the queue was free again";
    for (size_t i = 0; i < tone.size(); ++i) {
        const auto& s = *tone[i].sample;
        EXPECT_EQ(tone[i].time, start + MediaTime::ratio(int64_t(i) * 1024, 48000)) << i;
        // Never ahead of the clock: a buffer goes out once its last sound is due.
        EXPECT_GE((tone[i].arrived - tone[i].time).ns + 1000, buffer.ns) << i;
        EXPECT_EQ(s.pts(), tone[i].time);
        EXPECT_EQ(s.frames(), 1024);
        EXPECT_EQ(s.audioFormat()->bits, 16);
        EXPECT_NEAR(*peak(s), 0.15, 0.001);
    }
    // The sine runs on from one buffer to the next.
    const auto* a = reinterpret_cast<const int16_t*>(tone[3].sample->data());
    const auto* b = reinterpret_cast<const int16_t*>(tone[4].sample->data());
    const double n = 4 * 1024;
    EXPECT_EQ(b[0], int16_t(std::trunc(std::sin(n * 2 * M_PI * 440 / 48000) * 0.15 * 32767)));
    EXPECT_NE(a[1023], 0);
}

TEST(TestFeed, StartTwiceKeepsOneGeneratorEach) {
    SerialQueue q("vantrel.samples");
    Collector c;
    TestFeed feed(q, c.sink());
    const MediaTime before = hostNow();
    feed.start(false, false, true);
    feed.start(false, false, true);
    EXPECT_TRUE(until([&] { return c.of(Track::screen).size() >= 20; }));
    feed.stop();
    q.sync([] {});
    const auto pics = c.of(Track::screen);
    ASSERT_GE(pics.size(), 20u);
    expectPictureCadence(pics, before);
    EXPECT_EQ(pics.front().sample->dims(), (VideoDims{1920, 1080}));
    const QColor bg = view(pics.back().sample).pixelColor(1900, 10);
    EXPECT_NEAR(bg.greenF(), 0.49, 0.02);
}

TEST(TestFeed, SoundBuffers) {
    auto s16 = TestFeed::sound({0.5f}, false);
    ASSERT_TRUE(s16);
    EXPECT_EQ(*reinterpret_cast<const int16_t*>(s16->data()), 16383);
    EXPECT_NEAR(*peak(*s16), 0.49997, 0.00001);
    EXPECT_FLOAT_EQ(*peak(*TestFeed::sound({0, 0.5f, -0.25f, 0.1f}, false)), 16383.0f / 32768);
    EXPECT_FLOAT_EQ(*peak(*TestFeed::sound({0, 0.05f, -0.9f, 0.1f}, true)), 0.9f);
    auto out = TestFeed::sound({2.0f}, false);
    EXPECT_EQ(*reinterpret_cast<const int16_t*>(out->data()), 32767);
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
