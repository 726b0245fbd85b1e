// Colours and the continuous corner.

#include "panel/Shapes.h"
#include "panel/Colors.h"

#include <QPainterPath>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Colors, FromA24BitValue) {
    const QColor c = Color(0xF3F1EF);
    EXPECT_EQ(c.red(), 243);
    EXPECT_EQ(c.green(), 241);
    EXPECT_EQ(c.blue(), 239);
    EXPECT_EQ(c.alpha(), 255);
    EXPECT_NEAR(Color(0x1E1619, 0.72).alphaF(), 0.72, 0.001);
    EXPECT_EQ(ink(), QColor(30, 22, 25));
    EXPECT_NEAR(outlineBlue().redF(), 0.231, 0.0001);
    EXPECT_NEAR(outlineBlue().greenF(), 0.608, 0.0001);
    EXPECT_EQ(outlineBlue().blueF(), 1.0f);
}

// A continuous corner starts bending earlier than a circular one: 13 points down the
// side of a corner of radius 16, a circle has nearly met the edge, the smooth corner
// has not.
TEST(Shapes, SmoothCornerBendsEarlierThanACircle) {
    const QRectF r(0, 0, 100, 60);
    const QPainterPath smooth = smoothRect(r, 16);
    QPainterPath circle;
    circle.addRoundedRect(r, 16, 16);
    const QPointF probe(0.38, 13);
    EXPECT_TRUE(circle.contains(probe));
    EXPECT_FALSE(smooth.contains(probe));
    EXPECT_TRUE(smooth.contains(QPointF(0.5, 30)));
    EXPECT_TRUE(smooth.contains(QPointF(50, 0.5)));
    EXPECT_EQ(smooth.boundingRect(), r);
    // Too large a radius for a small square still gives a closed shape inside it.
    const QPainterPath tight = smoothRect(QRectF(0, 0, 10, 10), 16);
    EXPECT_TRUE(tight.contains(QPointF(5, 5)));
    EXPECT_TRUE(QRectF(0, 0, 10, 10).contains(tight.boundingRect()));
}

} // namespace
} // namespace vantrel
