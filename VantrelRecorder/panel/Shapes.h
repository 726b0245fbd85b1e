#pragma once

#include <QPainterPath>
#include <QRectF>

namespace vantrel {

// A rounded rectangle with continuous corners: each corner eases out of the straight edge
// over about 1.53 radii instead of meeting a circular arc, as the panel's cards and
// buttons are drawn. A radius too large for the rectangle shrinks to what fits.
QPainterPath smoothRect(const QRectF& rect, double radius);

// A rectangle with fully round ends along its longer side.
QPainterPath capsule(const QRectF& rect);

} // namespace vantrel
