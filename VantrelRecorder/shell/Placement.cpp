/*
 * Works out where the recorder's panel goes, in placement coordinates (y up, origin at the primary
 * screen's bottom left). qtDesktop turns Qt's screens into a Desktop through a Flip. firstFrame
 * and resized pick a frame from that Desktop, and both keep it on a screen through onScreen.
 * rememberedPlace and remember store the panel's bottom-right corner in QSettings between
 * sessions.
 */
#include "Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace vantrel {

bool Box::intersects(const Box& o) const {
    if (w <= 0 || h <= 0 || o.w <= 0 || o.h <= 0) return false;
    // The comparisons are strict, so boxes that only share an edge do not overlap: a box at x 0
    // with width 10 and one at x 10 give 10 < 10, which is false.
    return x < o.right() && o.x < right() && y < o.top() && o.y < top();
}

Box firstFrame(QSizeF size, const Desktop& desktop, const std::optional<Place>& remembered) {
    const double w = size.width();
    const double h = size.height();
    if (remembered) {
        // The remembered point is the bottom-right corner, so the left edge lies one width to its
        // left.
        const Box proposed{remembered->x - w, remembered->y, w, h};
        for (const ScreenArea& s : desktop.screens)
            if (proposed.intersects(s.frame)) return onScreen(proposed, desktop);
    }
    if (desktop.screens.empty()) return {0, 0, w, h};
    // A main index past the end of the list falls back to the first screen.
    const std::size_t home =
        desktop.main && *desktop.main < desktop.screens.size() ? *desktop.main : 0;
    const Box& v = desktop.screens[home].visible;
    // With a visible frame from x 0 to 1920 and a width of 372, the panel's left edge is 1920 -
    // 372 - 24 = 1524, and its bottom edge sits 24 above the visible bottom.
    return {v.right() - w - placing::homeMargin, v.y + placing::homeMargin, w, h};
}

Box onScreen(const Box& rect, const Desktop& desktop) {
    if (desktop.screens.empty()) return rect;
    const ScreenArea* screen = nullptr;
    // The screen is the first one, in the system's order, whose whole frame overlaps the
    // rectangle. Failing that it is the main screen, and failing that the first screen.
    for (const ScreenArea& s : desktop.screens)
        if (s.frame.intersects(rect)) {
            screen = &s;
            break;
        }
    if (!screen && desktop.main && *desktop.main < desktop.screens.size())
        screen = &desktop.screens[*desktop.main];
    if (!screen) screen = &desktop.screens.front();
    const Box& v = screen->visible;
    const double m = placing::edgeMargin;

    const double left = v.x + m;
    // With a visible frame 0–1920 and a width of 372, x = 1700 becomes min(1540, 1700) = 1540.
    // With a width of 2000 the right limit of -88 loses to 8, so x = 8.
    const double x = std::min(std::max(left, v.right() - rect.w - m), std::max(rect.x, left));
    const double bottom = v.y + m;
    const double y = std::min(std::max(bottom, v.top() - rect.h - m), std::max(rect.y, bottom));
    return {x, y, rect.w, rect.h};
}

std::optional<Box> resized(bool& placed, const Box& current, QSizeF size, const Desktop& desktop,
                           const std::optional<Place>& remembered, Anchor anchor) {
    const double w = size.width();
    const double h = size.height();
    // Also refuses NaN: a size that is not a number is not more than 10.
    if (!(w > placing::smallestReport && h > placing::smallestReport)) return std::nullopt;
    if (!placed) {
        placed = true;
        return firstFrame(size, desktop, remembered);
    }
    if (std::abs(current.w - w) <= placing::slack && std::abs(current.h - h) <= placing::slack)
        return std::nullopt;
    if (anchor == Anchor::top) {
        // The top edge stays exactly, even when that takes the bottom past the screen's
        // margin for the few seconds the cross is armed: a nudge back up would move the
        // cross from under the pointer.
        Box kept = onScreen({current.right() - w, current.top() - h, w, h}, desktop);
        // onScreen is used here only for x; y is set back so that the top edge stays where it was.
        kept.y = current.top() - h;
        return kept;
    }
    // The bottom anchor keeps the right edge and the bottom edge.
    return onScreen({current.right() - w, current.y, w, h}, desktop);
}

QtDesktop qtDesktop() {
    QtDesktop out;
    // Without a GUI application there are no screens, so firstFrame puts the panel at the origin.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    // With no primary screen the line stays at 0.
    if (primary) out.flip.line = primary->geometry().y() + primary->geometry().height();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen* s = screens[i];
        out.desktop.screens.push_back({out.flip.toBox(QRectF(s->geometry())),
                                       out.flip.toBox(QRectF(s->availableGeometry()))});
        if (s == primary) out.desktop.main = static_cast<std::size_t>(i);
    }
    return out;
}

std::optional<Place> rememberedPlace(const QSettings& store) {
    if (!store.contains(QStringLiteral("placeX"))) return std::nullopt;
    Place p;
    p.x = store.value(QStringLiteral("placeX")).toDouble();
    p.y = store.value(QStringLiteral("placeY")).toDouble();
    // A value that is not a finite number would place the panel nowhere.
    if (!std::isfinite(p.x)) return std::nullopt;
    // A bad y is zeroed instead of dropping the whole place, since x alone still names a side.
    if (!std::isfinite(p.y)) p.y = 0;
    return p;
}

void remember(QSettings& store, const Box& frame) {
    // These are the right edge and the bottom edge, the same corner that rememberedPlace reads
    // back as Place.
    store.setValue(QStringLiteral("placeX"), frame.right());
    store.setValue(QStringLiteral("placeY"), frame.y);
}

} // namespace vantrel
