/*
 * Exercises CameraReader on inputs the FFmpeg libraries can open without hardware: a test pattern
 * paced in real time, a file of joined MJPEG pictures with one broken in the middle, and inputs
 * that cannot be opened. A Collector records each delivered sample with its time and the host time
 * at which it arrived. The tests check picture size and format, timing on the host clock, skipping
 * of undecodable pictures, and an empty result when opening fails.
 */
#include "media/CameraReader.h"
#include "Live.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// The realtime filter holds the generator to the wall clock, so the delivery rate can be checked.
// yuyv422 matches what a raw camera sends.
const CameraInput testCamera{"lavfi", "testsrc2=size=1280x720:rate=30,format=yuyv422,realtime", {}};

struct Collector {
    live::Received got;
    // The callback captures this, so the Collector must outlive any reader calling it. Entries are
    // appended under the lock because the test polls with copy() while the reader keeps
    // delivering.
    CameraReader::Deliver deliver() {
        return [this](const SampleRef& p, MediaTime t) {
            std::lock_guard guard(got.lock);
            got.entries.push_back({p, t, hostNow(), false});
        };
    }
};

// One JPEG picture of one colour, as a camera in MJPEG mode sends it.
QByteArray jpeg(uint8_t y, uint8_t u, uint8_t v) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = 320;
    enc->height = 240;
    // Full-range 4:2:0, so the two chroma planes are 160×120, as the fill loop below uses.
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = {1, 30};
    EXPECT_EQ(avcodec_open2(enc, codec, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    f->width = 320;
    f->height = 240;
    f->format = AV_PIX_FMT_YUVJ420P;
    av_frame_get_buffer(f, 0);
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? 120 : 240;
        for (int r = 0; r < rows; ++r)
            std::fill_n(f->data[p] + r * f->linesize[p], p ? 160 : 320,
                        p == 0   ? y
                        : p == 1 ? u
                                 : v);
    }
    AVPacket* pkt = av_packet_alloc();
    avcodec_send_frame(enc, f);
    // A null frame flushes the encoder, so the one encoded picture can be drained by the loop that
    // follows.
    avcodec_send_frame(enc, nullptr);
    QByteArray out;
    while (avcodec_receive_packet(enc, pkt) == 0) {
        out.append(reinterpret_cast<const char*>(pkt->data), pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    return out;
}

} // namespace

TEST(CameraReader, DeliversATestCameraAtItsRateOnTheHostClock) {
    Collector c;
    const MediaTime before = hostNow();
    auto reader = CameraReader::open(testCamera, c.deliver());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->dims(), (VideoDims{1280, 720}));
    // However slow the machine: never more than 30 a second, counted from the real time.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    // Waits for 50 pictures, or gives up after 30 s so a stalled reader fails the size assert
    // instead of hanging.
    while (c.got.copy().size() < 50 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    reader.reset();
    const double ran = (hostNow() - before).seconds();
    const auto got = c.got.copy();
    ASSERT_GE(got.size(), 50u);
    // For example, a 1.8 s run allows 54 + 2 = 56 pictures; the 2 covers a picture at each end of
    // the measured span.
    ASSERT_LE(got.size(), size_t(ran * 30) + 2);
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& e = got[i];
        ASSERT_EQ(e.sample->dims(), (VideoDims{1280, 720}));
        EXPECT_EQ(e.sample->frame()->format, AV_PIX_FMT_YUYV422); // as decoded; the writer converts
        EXPECT_EQ(e.sample->pts(), e.time);
        // Never after it was handed on, never before the camera was opened (a busy
        // machine may hand it on late).
        EXPECT_LE(e.time, e.at);
        // Allows 100 ms before opening began, for a first picture stamped just before the clock
        // reading.
        EXPECT_GT(e.time, before - MediaTime::nanos(100'000'000));
        if (i > 0) {
            EXPECT_GT(e.time, got[i - 1].time);
        }
    }
    // 30 a second on the host clock.
    const double span = (got.back().time - got.front().time).seconds();
    // First-to-last span over count − 1 intervals; 30 a second means 0.0333 s each, give or take
    // 0.002.
    EXPECT_NEAR(span / double(got.size() - 1), 1.0 / 30, 0.002);
    // A real picture: the test pattern, not one flat colour.
    const AVFrame* f = got.back().sample->frame();
    uint8_t lo = 255, hi = 0;
    // YUYV422 interleaves Y, U, Y, V, so every second byte of the middle row (360) is luma: 1280
    // samples across 2560 bytes.
    for (int x = 0; x < 1280 * 2; x += 2) {
        lo = std::min(lo, f->data[0][360 * f->linesize[0] + x]);
        hi = std::max(hi, f->data[0][360 * f->linesize[0] + x]);
    }
    EXPECT_GT(hi - lo, 100);
}

TEST(CameraReader, SkipsACorruptPictureAndGoesOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath("camera.mjpeg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Colours given as Y, U, V: the red one has a high V and the blue one a high U, which is what
    // the checks below test.
    const QByteArray red = jpeg(76, 85, 255), blue = jpeg(29, 255, 107);
    for (int i = 0; i < 10; ++i)
        file.write(red);
    // A picture whose header says it has no size: it cannot be decoded.
    QByteArray broken = red;
    // In the SOF0 segment, the bytes at offsets 5 to 8 after the marker hold the height and width.
    // Zeroing them leaves a 0×0 picture.
    const auto sof = broken.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    for (int i = 5; i < 9; ++i)
        broken[sof + i] = 0;
    file.write(broken);
    for (int i = 0; i < 10; ++i)
        file.write(blue);
    file.close();

    Collector c;
    auto reader = CameraReader::open({"mjpeg", path.toStdString(), {}}, c.deliver());
    ASSERT_TRUE(reader);
    // The reader stops on its own at the end of the file; alive() going false marks that.
    ASSERT_TRUE(live::spinUntil([&] { return !reader->alive(); }, 5s)); // the file ends
    const auto got = c.got.copy();
    // 10 red plus 10 blue: the broken picture is dropped, not replaced.
    ASSERT_EQ(got.size(), 20u);
    EXPECT_GE(reader->skipped(), 1);
    for (size_t i = 0; i < got.size(); ++i) {
        const AVFrame* f = got[i].sample->frame();
        // The top-left sample of each chroma plane is enough, since every picture is one flat
        // colour.
        const uint8_t u = f->data[1][0], v = f->data[2][0];
        if (i < 10)
            EXPECT_GT(v, 200) << i; // red
        else
            EXPECT_GT(u, 200) << i; // blue
    }
}

TEST(CameraReader, AnInputThatCannotBeOpenedGivesNothing) {
    Collector c;
    // A missing device, an unknown input format and a sound-only source (no picture stream) must
    // each give an empty result.
    EXPECT_FALSE(CameraReader::open({"video4linux2", "/dev/no-such-camera", {}}, c.deliver()));
    EXPECT_FALSE(CameraReader::open({"no-such-format", "x", {}}, c.deliver()));
    EXPECT_FALSE(CameraReader::open({"lavfi", "anullsrc", {}}, c.deliver())); // sound only
}
