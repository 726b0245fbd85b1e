// The camera picture in the panel: under the controls, filling the camera area, inside the
// card's rounded corners.

#include "Rig.h"

#include "panel/Colors.h"
#include "panel/PanelView.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QTest>
#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

// A camera whose picture is one colour, 1280 × 720 BGRA.
class Still : public CaptureSource {
public:
    explicit Still(QColor colour) {
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_BGRA;
        f->width = 1280;
        f->height = 720;
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < 720; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(f->data[0] + y * f->linesize[0]);
            std::fill(line, line + 1280, colour.rgb());
        }
        picture_ = Sample::picture(FramePtr(f), MediaTime::zero(), MediaTime::zero());
    }
    void set(const QString&, const QString&, std::function<void(QStringList)> done) override {
        if (done) done({});
    }
    void stop() override {}
    float takeLevel() override { return 0; }
    SampleRef latestPicture() const override { return picture_; }

private:
    SampleRef picture_;
};

TEST(CameraPicture, FillsTheAreaUnderTheControlsInsideTheCorners) {
    Rig rig;
    rig.pose(true, true, false);
    const QColor green(30, 160, 90);
    Still camera(green);
    PanelView view(rig.r(), &camera);
    view.show();
    QTest::qWait(50);
    ASSERT_TRUE(view.arrangement().picture);

    const QImage image = view.image(2);
    ASSERT_EQ(image.size(), QSize(744, 908));
    const auto px = [&](double x, double y) { return image.pixelColor(int(x * 2), int(y * 2)); };
    // The picture fills the area, edge to edge, with no placeholder.
    for (QPointF p : {QPointF(186, 150), QPointF(2, 200), QPointF(370, 200), QPointF(186, 385)})
        EXPECT_TRUE(near(at(image, int(p.x() * 2), int(p.y() * 2)), green))
            << p.x() << "," << p.y();
    // The controls lie over it: the cross's dark square, the record disc.
    EXPECT_FALSE(near(at(image, 2 * 12, 2 * 12), green));
    EXPECT_TRUE(near(at(image, 2 * 186, 2 * 332), Color(0xD80F0F)));
    // Outside the rounded corner nothing is drawn; the border lies over the picture's edge.
    EXPECT_EQ(px(0.2, 0.2).alpha(), 0);
    EXPECT_EQ(px(371.8, 0.2).alpha(), 0);
    EXPECT_FALSE(near(at(image, 0, 400), green, 2));
    // The slot row below is unchanged.
    EXPECT_TRUE(near(at(image, 2 * 5, 2 * 392), Color(0x3A3436)));
}

} // namespace
} // namespace vantrel::test
