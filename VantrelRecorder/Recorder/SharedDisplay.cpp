// The monitor a desktop shares, found among the recorder's displays.

#include "Recorder.h"

#include <cmath>

namespace vantrel {

namespace {

// Fractional scales may round a corner or a side by a point either way.
constexpr double slack = 1.0;

// The check is inclusive, so 1919.0 and 1920.0 match but 1918.9 does not.
bool near(double a, double b) {
    return std::abs(a - b) <= slack;
}

bool cornerAt(const Recorder::Display& d, QPointF at) {
    return near(d.frame.x(), at.x()) && near(d.frame.y(), at.y());
}

// Portals tell the size in the desktop's points, or (some) in the pictures' pixels.
bool sized(const Recorder::Display& d, QSize size) {
    const QSizeF points = d.frame.size();
    // For example, a 1280×800 frame at scale 2 also matches a reported 2560×1600.
    const QSizeF pixels = points * d.scale;
    return (near(points.width(), size.width()) && near(points.height(), size.height())) ||
           (near(pixels.width(), size.width()) && near(pixels.height(), size.height()));
}

} // namespace

// The tiers are tried in order, and the first to find a display wins: corner and size, a size only
// one display has, the corner with the closest size, the largest overlap, and the display
// containing the point.
std::optional<SharedMatch> sharedDisplay(const std::vector<Recorder::Display>& displays,
                                         QPoint position, std::optional<QSize> size) {
    const QPointF at(position);
    // Without a size, only the nearest-corner and containing-point tiers can match.
    if (size) {
        for (const auto& d : displays)
            if (cornerAt(d, at) && sized(d, *size)) return SharedMatch{d.id, SharedMatch::corner};
        const Recorder::Display* only = nullptr;
        int count = 0;
        for (const auto& d : displays)
            if (sized(d, *size)) {
                only = &d;
                ++count;
            }
        // A size shared by two monitors names neither, so the search falls through to the corner
        // tiers.
        if (count == 1) return SharedMatch{only->id, SharedMatch::size};
    }
    const Recorder::Display* best = nullptr;
    double bestMiss = 0;
    for (const auto& d : displays) {
        if (!cornerAt(d, at)) continue;
        // The miss compares sizes in points only. Because the comparison is strict, the first of
        // several equally close displays is kept.
        const double miss = size ? std::abs(d.frame.width() - size->width()) +
                                       std::abs(d.frame.height() - size->height())
                                 : 0;
        if (!best || miss < bestMiss) {
            best = &d;
            bestMiss = miss;
        }
    }
    if (best) return SharedMatch{best->id, SharedMatch::corner};
    if (size) {
        // The rectangle the portal claims, placed at the given corner.
        const QRectF area(at, QSizeF(*size));
        double most = 0;
        for (const auto& d : displays) {
            const QRectF common = d.frame.intersected(area);
            const double overlap = common.isEmpty() ? 0 : common.width() * common.height();
            // Zero overlap never picks a display, and ties keep the earlier one. Best is still
            // null here, because a corner match would have returned.
            if (overlap > most) {
                most = overlap;
                best = &d;
            }
        }
        if (best) return SharedMatch{best->id, SharedMatch::overlap};
    }
    // The last resort; contains() on a QRectF leaves out the right and bottom edges.
    for (const auto& d : displays)
        if (d.frame.contains(at)) return SharedMatch{d.id, SharedMatch::point};
    return std::nullopt;
}

} // namespace vantrel
