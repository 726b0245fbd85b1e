#include "Shapes.h"

#include <algorithm>

namespace vantrel {

namespace {

// How far a continuous corner reaches along each edge, in radii, and the control points
// of its three cubic pieces (symmetric about the corner's diagonal).
constexpr double reach = 1.52866483;
constexpr double c1 = 1.08849323;
constexpr double c2 = 0.86840689;
constexpr double e1 = 0.66993427;
constexpr double e2 = 0.06549600;
constexpr double m1 = 0.37282610;
constexpr double m2 = 0.16296993;

} // namespace

QPainterPath smoothRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty()) return path;
    const double k = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / (2 * reach));
    if (k <= 0) {
        path.addRect(r);
        return path;
    }
    const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    // One corner c; `in` points from c back along the edge we arrive on, `out` along the
    // edge we leave on.
    auto corner = [&](QPointF c, QPointF in, QPointF out) {
        auto at = [&](double alongIn, double alongOut) {
            return c + in * (alongIn * k) + out * (alongOut * k);
        };
        path.cubicTo(at(c1, 0), at(c2, 0), at(e1, e2));
        path.cubicTo(at(m1, m2), at(m2, m1), at(e2, e1));
        path.cubicTo(at(0, c2), at(0, c1), at(0, reach));
    };
    path.moveTo(l + reach * k, t);
    path.lineTo(rt - reach * k, t);
    corner({rt, t}, {-1, 0}, {0, 1});
    path.lineTo(rt, b - reach * k);
    corner({rt, b}, {0, -1}, {-1, 0});
    path.lineTo(l + reach * k, b);
    corner({l, b}, {1, 0}, {0, -1});
    path.lineTo(l, t + reach * k);
    corner({l, t}, {0, 1}, {1, 0});
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty()) return path;
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace vantrel
