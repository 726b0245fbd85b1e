#pragma once

#include <QPainterPath>
#include <QRectF>

namespace vantrel {

// A rounded rectangle with continuous corners: each corner eases out of the straight edge
// over about 1.53 radii instead of meeting a circular arc, as the panel's cards and
// buttons are drawn. A radius too large for the rectangle shrinks to what fits.
QPainterPath smoothRect(const QRectF& rect, double radius);

// How far along each edge a smooth corner of this radius bends, for this rectangle.
double cornerReach(const QRectF& rect, double radius);

// The curve of one corner of smoothRect(rect, radius) alone, as an open path.
QPainterPath smoothCorner(const QRectF& rect, double radius, Qt::Corner corner);

// The part of the square of `side` points in one corner of the rectangle that lies inside
// smoothRect(rect, radius); side is at least the corner's reach.
QPainterPath smoothCornerInside(const QRectF& rect, double radius, Qt::Corner corner, double side);

// A rectangle with fully round ends along its longer side.
QPainterPath capsule(const QRectF& rect);

} // namespace vantrel
