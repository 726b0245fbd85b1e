// The camera picture: every pixel format the capture delivers, cropped to fill.

#include "Rig.h"

#include "panel/Picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <memory>

namespace vantrel::test {
namespace {

using Frame = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

Frame frame(AVPixelFormat format, int w, int h) {
    Frame f(av_frame_alloc(), [](AVFrame* p) { av_frame_free(&p); });
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

const QColor stripes[] = {QColor(200, 40, 40), QColor(40, 180, 60), QColor(50, 70, 210),
                          QColor(230, 220, 60)};

// Four upright stripes of 100 pixels each, converted to the wanted format.
Frame striped(AVPixelFormat format) {
    Frame bgra = frame(AV_PIX_FMT_BGRA, 400, 100);
    for (int y = 0; y < 100; ++y) {
        uint8_t* line = bgra->data[0] + y * bgra->linesize[0];
        for (int x = 0; x < 400; ++x) {
            const QColor& c = stripes[x / 100];
            line[4 * x] = uint8_t(c.blue());
            line[4 * x + 1] = uint8_t(c.green());
            line[4 * x + 2] = uint8_t(c.red());
            line[4 * x + 3] = 0; // some sources leave alpha unset
        }
    }
    if (format == AV_PIX_FMT_BGRA) return bgra;
    Frame out = frame(format, 400, 100);
    SwsContext* sws = sws_getContext(400, 100, AV_PIX_FMT_BGRA, 400, 100, format, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    sws_scale(sws, bgra->data, bgra->linesize, 0, 100, out->data, out->linesize);
    sws_freeContext(sws);
    return out;
}

TEST(Picture, FillsAndCropsEveryFormat) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_BGRA,    AV_PIX_FMT_NV12,    AV_PIX_FMT_YUYV422,
                                     AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGB24};
    for (AVPixelFormat format : formats) {
        SCOPED_TRACE(format);
        const Frame f = striped(format);
        const int slack = format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGB24 ? 2 : 14;

        // Square from 4:1: the middle two stripes, the full height, no bars.
        QImage square = aspectFill(*f, QSize(100, 100));
        ASSERT_EQ(square.size(), QSize(100, 100));
        EXPECT_TRUE(near(at(square, 20, 50), stripes[1], slack));
        EXPECT_TRUE(near(at(square, 80, 50), stripes[2], slack));
        EXPECT_TRUE(near(at(square, 20, 0), stripes[1], slack));
        EXPECT_TRUE(near(at(square, 80, 99), stripes[2], slack));
        EXPECT_EQ(qAlpha(square.pixel(20, 50)), 255);

        // Wider than the picture: scaled down whole.
        QImage wide = aspectFill(*f, QSize(200, 50));
        EXPECT_TRUE(near(at(wide, 20, 25), stripes[0], slack));
        EXPECT_TRUE(near(at(wide, 180, 25), stripes[3], slack));

        // Tall: a narrow slice of the middle.
        QImage tall = aspectFill(*f, QSize(50, 200));
        EXPECT_TRUE(near(at(tall, 5, 100), stripes[1], slack));
        EXPECT_TRUE(near(at(tall, 45, 100), stripes[2], slack));
        EXPECT_TRUE(near(at(tall, 45, 0), stripes[2], slack));
    }
}

TEST(Picture, NothingToShowGivesNoImage) {
    const Frame f = striped(AV_PIX_FMT_NV12);
    EXPECT_TRUE(aspectFill(*f, QSize(0, 10)).isNull());
    Frame empty(av_frame_alloc(), [](AVFrame* p) { av_frame_free(&p); });
    EXPECT_TRUE(aspectFill(*empty, QSize(10, 10)).isNull());
    Frame odd = frame(AV_PIX_FMT_NV12, 3, 3);
    EXPECT_FALSE(aspectFill(*odd, QSize(7, 5)).isNull());
}

} // namespace
} // namespace vantrel::test
