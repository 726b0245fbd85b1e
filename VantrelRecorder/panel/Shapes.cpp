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

// The radius actually used: no corner reaches past half a side.
double fitted(const QRectF& r, double radius) {
    return std::clamp(radius, 0.0, std::min(r.width(), r.height()) / (2 * reach));
}

// A corner at point c, with `in` pointing from c back along the edge the outline arrives
// on and `out` along the edge it leaves on.
struct Corner {
    QPointF c, in, out;
};

Corner cornerOf(const QRectF& r, Qt::Corner which) {
    switch (which) {
    case Qt::TopLeftCorner:
        return {r.topLeft(), {0, 1}, {1, 0}};
    case Qt::TopRightCorner:
        return {r.topRight(), {-1, 0}, {0, 1}};
    case Qt::BottomRightCorner:
        return {r.bottomRight(), {0, -1}, {-1, 0}};
    case Qt::BottomLeftCorner:
        return {r.bottomLeft(), {1, 0}, {0, -1}};
    }
    return {r.topLeft(), {0, 1}, {1, 0}};
}

// Appends the curve of a corner of radius k, from c + in·reach·k to c + out·reach·k.
void appendCorner(QPainterPath& path, const Corner& s, double k) {
    auto at = [&](double alongIn, double alongOut) {
        return s.c + s.in * (alongIn * k) + s.out * (alongOut * k);
    };
    path.cubicTo(at(c1, 0), at(c2, 0), at(e1, e2));
    path.cubicTo(at(m1, m2), at(m2, m1), at(e2, e1));
    path.cubicTo(at(0, c2), at(0, c1), at(0, reach));
}

} // namespace

QPainterPath smoothRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty()) return path;
    const double k = fitted(r, radius);
    if (k <= 0) {
        path.addRect(r);
        return path;
    }
    const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    path.moveTo(l + reach * k, t);
    path.lineTo(rt - reach * k, t);
    appendCorner(path, cornerOf(r, Qt::TopRightCorner), k);
    path.lineTo(rt, b - reach * k);
    appendCorner(path, cornerOf(r, Qt::BottomRightCorner), k);
    path.lineTo(l + reach * k, b);
    appendCorner(path, cornerOf(r, Qt::BottomLeftCorner), k);
    path.lineTo(l, t + reach * k);
    appendCorner(path, cornerOf(r, Qt::TopLeftCorner), k);
    path.closeSubpath();
    return path;
}

double cornerReach(const QRectF& rect, double radius) {
    return reach * fitted(rect.normalized(), radius);
}

QPainterPath smoothCorner(const QRectF& rect, double radius, Qt::Corner corner) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    const double k = fitted(r, radius);
    if (k <= 0) return path;
    const Corner s = cornerOf(r, corner);
    path.moveTo(s.c + s.in * (reach * k));
    appendCorner(path, s, k);
    return path;
}

QPainterPath smoothCornerInside(const QRectF& rect, double radius, Qt::Corner corner, double side) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    const double k = fitted(r, radius);
    const Corner s = cornerOf(r, corner);
    side = std::max(side, reach * k);
    path.moveTo(s.c + s.in * side);
    path.lineTo(s.c + s.in * (reach * k));
    if (k > 0) appendCorner(path, s, k);
    path.lineTo(s.c + s.out * side);
    path.lineTo(s.c + s.out * side + s.in * side);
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
