#pragma once

#include <QRectF>
#include <QSizeF>

#include <cstddef>
#include <optional>
#include <vector>

class QSettings;

namespace vantrel {

// A rectangle in placement coordinates: points, origin at the bottom left of the primary
// screen, y growing upwards. The panel is anchored at its bottom-right corner, and "grow
// upwards" and "bottom edge" read naturally here; Flip converts to and from Qt.
struct Box {
    double x = 0; // left edge
    double y = 0; // bottom edge
    double w = 0;
    double h = 0;

    double right() const { return x + w; }
    double top() const { return y + h; }
    // Overlap with a positive area; touching edges and empty boxes do not count.
    bool intersects(const Box& other) const;
    bool operator==(const Box&) const = default;
};

// One screen: its whole frame and the part left free by panels and docks.
struct ScreenArea {
    Box frame;
    Box visible;
};

struct Desktop {
    std::vector<ScreenArea> screens; // in the system's order
    std::optional<std::size_t> main; // the primary screen, when there is one
};

// Where the user left the panel: its bottom-right corner.
struct Place {
    double x = 0; // right edge
    double y = 0; // bottom edge
};

// Margins and limits of the panel's placement.
namespace placing {
constexpr double launchWidth = 372;
constexpr double tallHeight = 454;
constexpr double shortHeight = 188;
constexpr double homeMargin = 24;     // from the visible frame in the default place
constexpr double edgeMargin = 8;      // kept from the visible frame's edges
constexpr double smallestReport = 10; // sizes up to this are a view still being laid out
constexpr double slack = 0.5;         // size changes up to this move nothing
} // namespace placing

// Where a panel of this size goes when no place has been established in this session:
// the remembered corner when it lies on a connected screen (kept inside it), else the
// bottom-right corner of the main screen's visible frame, 24 points in.
Box firstFrame(QSizeF size, const Desktop& desktop, const std::optional<Place>& remembered);

// The same rectangle moved, if needed, to lie 8 points inside the visible frame of the
// screen it belongs to; when it is wider or taller than the room it sits 8 points from
// the left or bottom edge.
Box onScreen(const Box& rect, const Desktop& desktop);

// The corner a resize keeps: the bottom-right one (the panel grows upwards), or the
// top-right one (it grows downwards, and what is at its top stays put, even where that
// takes its bottom past the screen's margin).
enum class Anchor { bottom, top };

// What a size report of the panel view does: the panel's new frame, or nothing. The
// first usable report places the panel afresh (and sets `placed`); later ones resize it
// around the anchored corner unless the change is within the slack.
std::optional<Box> resized(bool& placed, const Box& current, QSizeF size, const Desktop& desktop,
                           const std::optional<Place>& remembered,
                           Anchor anchor = Anchor::bottom);

// Between Qt's global coordinates (origin at the top left, y down) and placement
// coordinates: a mirror about the primary screen's bottom edge, its own inverse.
struct Flip {
    double line = 0; // Qt's y of the primary screen's bottom edge

    Box toBox(const QRectF& qt) const {
        return {qt.x(), line - qt.y() - qt.height(), qt.width(), qt.height()};
    }
    QRectF toQt(const Box& b) const { return {b.x, line - b.y - b.h, b.w, b.h}; }
};

// Qt's screens as the placement rules see them.
struct QtDesktop {
    Desktop desktop;
    Flip flip;
};
QtDesktop qtDesktop();

// The remembered corner ("placeX", "placeY"); absent without "placeX". A missing
// "placeY" reads as 0.
std::optional<Place> rememberedPlace(const QSettings& store);
void remember(QSettings& store, const Box& frame);

} // namespace vantrel
