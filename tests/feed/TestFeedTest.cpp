#include "media/TestFeed.h"
#include "media/Level.h"

#include <QGuiApplication>
#include <QImage>

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

struct Got {
    SampleRef sample;
    Track track;
    MediaTime time;
};

struct Collector {
    std::mutex lock;
    std::vector<Got> got;
    SampleSink sink() {
        return [this](const SampleRef& s, Track t, MediaTime h) {
            std::lock_guard g(lock);
            got.push_back({s, t, h});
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

QImage view(const SampleRef& s) {
    const AVFrame* f = s->frame();
    return QImage(f->data[0], f->width, f->height, f->linesize[0], QImage::Format_ARGB32).copy();
}

} // namespace

TEST(TestFeed, CameraPicturesOnly) {
    SerialQueue q("vantrel.samples");
    Collector c;
    TestFeed feed(q, c.sink());
    feed.start(true, false, false);
    std::this_thread::sleep_for(1000ms);
    feed.stop();
    q.sync([] {});
    const auto pics = c.of(Track::camera);
    EXPECT_EQ(c.got.size(), pics.size());
    EXPECT_GE(pics.size(), 27u);
    EXPECT_LE(pics.size(), 33u);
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
    // After about a second the bar's left edge is near x = 160 - 120 = 40 px (+ the time
    // between start and the picture), its bottom 12 % above the picture's bottom.
    const double elapsed = (pics.back().time - pics.front().time).seconds();
    const int barX = int(elapsed * 160 - 120 + 60); // middle of the bar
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
    SerialQueue q("vantrel.samples");
    Collector c;
    TestFeed feed(q, c.sink());
    feed.start(false, true, false);
    std::this_thread::sleep_for(300ms);
    q.post([] { std::this_thread::sleep_for(250ms); }); // a busy queue
    std::this_thread::sleep_for(750ms);
    feed.stop();
    q.sync([] {});
    const auto tone = c.of(Track::mic);
    ASSERT_GE(tone.size(), 44u);
    EXPECT_LE(tone.size(), 49u);
    const MediaTime start = tone.front().time;
    for (size_t i = 0; i < tone.size(); ++i) {
        const auto& s = *tone[i].sample;
        EXPECT_EQ(tone[i].time, start + MediaTime::ratio(int64_t(i) * 1024, 48000)) << i;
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
    feed.start(false, false, true);
    feed.start(false, false, true);
    std::this_thread::sleep_for(1000ms);
    feed.stop();
    q.sync([] {});
    const auto pics = c.of(Track::screen);
    EXPECT_LE(pics.size(), 33u);
    EXPECT_GE(pics.size(), 25u);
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
