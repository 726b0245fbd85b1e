/*
 * Paints the panel card from a PanelLayout with QPainter. paintPanel goes through withinCard,
 * which splits the dirty rectangle into plain rectangles and four corner squares clipped to the
 * rounded outline. For each piece, paintContent fills the background, the layout's areas, the
 * status line, the message and the slot row, then each button through paintButton and paintFace.
 * Buttons below full opacity and the countdown's shadow are first drawn into offscreen
 * premultiplied images at the device's scale. The shadow is then softened by three box-filter
 * passes that together approximate a Gaussian.
 */
#include "PanelPaint.h"

#include "Colors.h"
#include "Fonts.h"
#include "Shapes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel {

namespace {

const QColor white(255, 255, 255);

// Corner radius of the card's outline in points, shared by the clipping in withinCard and the
// border in paintPanel.
constexpr double cardRadius = 16;
// Index i here is the i that cornerSquare takes: even indices are left corners, and indices 0 and
// 1 are the top ones.
constexpr Qt::Corner corners[] = {Qt::TopLeftCorner, Qt::TopRightCorner, Qt::BottomLeftCorner,
                                  Qt::BottomRightCorner};

// The square of `side` in corner i (in the order of `corners`).
QRectF cornerSquare(const QRectF& card, int i, double side) {
    // For a 320 by 200 card and side 20, i = 3 (bottom right) gives x = 300 and y = 180.
    const double x = i % 2 == 0 ? card.left() : card.right() - side;
    const double y = i < 2 ? card.top() : card.bottom() - side;
    return QRectF(x, y, side, side);
}

// Returns ink() with its alpha replaced by opacity, not multiplied by it.
QColor inkAt(double opacity) {
    QColor c = ink();
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Pixels per point on the painter's device.
double deviceScale(const QPainter& painter) {
    // For a uniform scale s the determinant is s², so its root is s: a 2× device gives det 4 and a
    // scale of 2. The absolute value also covers flipped transforms, and the 0.01 floor keeps
    // layer sizes and the divisions by scale away from zero.
    const QTransform t = painter.deviceTransform();
    return std::max(std::sqrt(std::abs(t.determinant())), 0.01);
}

// One pass of a box filter of radius r along rows (vertical = false) or columns, over
// premultiplied pixels.
void boxPass(QImage& image, int r, bool vertical) {
    const int w = image.width(), h = image.height();
    const int lines = vertical ? w : h, length = vertical ? h : w;
    // Each line is copied out first because results are written back in place, and later sums must
    // read the unfiltered values.
    std::vector<uint32_t> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> uint32_t& {
            return vertical ? reinterpret_cast<uint32_t*>(image.scanLine(i))[l]
                            : reinterpret_cast<uint32_t*>(image.scanLine(l))[i];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = px(i);
        // Running sums of the four 8-bit channels; premultiplied pixels can be averaged channel by
        // channel.
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Positions beyond the ends count as zero, that is, transparent, so edges fade out
            // rather than repeating the border pixel.
            if (i < 0 || i >= length) return;
            const uint32_t v = line[size_t(i)];
            for (int c = 0; c < 4; ++c)
                sum[c] += sign * int((v >> (8 * c)) & 0xFF);
        };
        // Primes the window with positions −r … r−1; each step then adds i + r before writing and
        // drops i − r after, so the sum covers i − r … i + r.
        for (int i = -r; i < r; ++i)
            add(i, 1);
        // The divisor is the full width even where part of the window lies outside, which is what
        // makes edges fade. Example with r = 1: n = 3, and each channel of pixel i becomes (p[i−1]
        // + p[i] + p[i+1]) / 3.
        const int n = 2 * r + 1;
        for (int i = 0; i < length; ++i) {
            add(i + r, 1);
            uint32_t v = 0;
            for (int c = 0; c < 4; ++c)
                v |= uint32_t(std::clamp(sum[c] / n, 0, 255)) << (8 * c);
            px(i) = v;
            add(i - r, -1);
        }
    }
}

// Roughly Gaussian blur with the given standard deviation in pixels (three box passes).
void blur(QImage& image, double sigma) {
    // Three passes of width n = 2r + 1 have the variance (n² − 1) / 4.
    const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    // Example: sigma 4 gives √65 ≈ 8.06 and r = lround(3.53) = 4, so n = 9 and the three passes
    // have variance 20, a deviation of about 4.5 pixels. Each pass filters rows then columns, so
    // there are three box passes in each direction.
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, r, false);
        boxPass(image, r, true);
    }
}

void drawText(QPainter& p, const QRectF& rect, int flags, const QString& text, const QFont& font,
              const QColor& colour) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(rect, flags, text);
}

// A line of text centred vertically in its line box, at the given left edge.
void drawLine(QPainter& p, const QRectF& box, const QString& text, const QFont& font,
              const QColor& colour, Qt::Alignment align) {
    const QFontMetricsF m(font);
    // Centres the ascent-plus-descent box in the line box. Example: height 20, ascent 12, descent
    // 4 puts the baseline 2 + 12 = 14 points below the box's top.
    const double baseline = box.top() + (box.height() - m.ascent() - m.descent()) / 2 + m.ascent();
    const double width = m.horizontalAdvance(text);
    // Only AlignHCenter centres the text; any other alignment starts it at the box's left edge.
    const double x = align & Qt::AlignHCenter ? box.center().x() - width / 2 : box.left();
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPointF(x, baseline), text);
}

// Draws one button's face in layout points. It sets the painter's pen, brush and font without
// restoring them, so callers save and restore around it.
void paintFace(QPainter& p, const PanelButton& b, SymbolShapes* shapes) {
    const QRectF& r = b.rect;
    switch (b.face) {
    case Face::icon:
        p.fillPath(smoothRect(r, 8), inkAt(0.72));
        drawSymbol(p, b.symbol, 12, Weight::semibold, r.center(), white, shapes);
        break;
    case Face::destination: {
        p.fillPath(smoothRect(r, 8), inkAt(0.72));
        const QFont font = systemFont(13, Weight::medium);
        // The label's box is exactly as wide as the text so the chevron can follow it. The
        // symbol's centre lies 11 points of inset, the text, a 6-point gap and half the symbol's
        // box to the right of the button's left edge.
        const double text = QFontMetricsF(font).horizontalAdvance(b.label);
        drawLine(p, QRectF(r.left() + 11, r.top(), text, r.height()), b.label, font, white,
                 Qt::AlignLeft);
        drawSymbol(p, b.symbol, 9, Weight::bold,
                   {r.left() + 11 + text + 6 + symbolBox(9) / 2, r.center().y()}, white, shapes);
        break;
    }
    case Face::pause:
        p.setPen(Qt::NoPen);
        p.setBrush(inkAt(0.78));
        p.drawEllipse(r);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Color(0xFFFFFF, 0.25), 1));
        // The 1-point ring is inset by half a point so the whole stroke lies inside the circle.
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        drawSymbol(p, b.symbol, 0.36 * r.width(), Weight::regular, r.center(), white, shapes);
        break;
    case Face::disc:
    case Face::stop:
    case Face::retry: {
        const double s = r.width();
        p.setPen(Qt::NoPen);
        p.setBrush(Color(0xD80F0F));
        p.drawEllipse(r);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Color(0xFFFFFF, 0.85), 2));
        // The 2-point ring is inset by 1 point, half its width, so it stays within the disc; the
        // disc face draws nothing further.
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        if (b.face == Face::stop) {
            // The stop square is a third of the diameter, centred, with a corner radius of s/15:
            // for s = 60 that is a 20-point square with 4-point corners.
            const QRectF square(r.center() - QPointF(s / 6, s / 6), QSizeF(s / 3, s / 3));
            p.fillPath(smoothRect(square, s / 15), white);
        } else if (b.face == Face::retry) {
            drawSymbol(p, b.symbol, 0.36 * s, Weight::bold, r.center(), white, shapes);
        }
        break;
    }
    case Face::settings:
        p.fillPath(smoothRect(r, 6), Color(0xFFFFFF, 0.16));
        drawLine(p, r, b.label, systemFont(12, Weight::semibold), white, Qt::AlignHCenter);
        break;
    case Face::slot: {
        const QColor fore = b.dimmed ? Color(0xFFFFFF, 0.5) : white;
        // The symbol is centred 9 points below the inner top. The name's line starts 26 points
        // down (18 for the symbol plus an 8-point gap), and the name is cut with an ellipsis to
        // the inner width.
        const QRectF inner = r.adjusted(8, 14, -8, -12);
        drawSymbol(p, b.symbol, 15, Weight::regular, {inner.center().x(), inner.top() + 9}, fore,
                   shapes);
        const QFont font = systemFont(12);
        const QRectF line(inner.left(), inner.top() + 18 + 8, inner.width(), lineHeight(font));
        const QString name = QFontMetricsF(font).elidedText(b.label, Qt::ElideRight, line.width());
        drawLine(p, line, name, font, fore, Qt::AlignHCenter);
        break;
    }
    }
}

// A button at its opacity: a translucent button is drawn whole into a layer first, so
// that its parts do not show through each other.
void paintButton(QPainter& p, const PanelButton& b, SymbolShapes* shapes) {
    // At full opacity the face is drawn straight onto the painter; save and restore undo the pen,
    // brush and font it sets.
    if (b.opacity >= 1) {
        p.save();
        paintFace(p, b, shapes);
        p.restore();
        return;
    }
    const double scale = deviceScale(p);
    // One point of margin keeps antialiased edges, such as a ring's outer pixels, inside the
    // layer.
    const QRectF box = b.rect.adjusted(-1, -1, 1, 1);
    // QSizeF::toSize rounds, so the extra pixel keeps the layer from falling short of the box at
    // fractional scales.
    QImage layer((box.size() * scale).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    // A null image, from a zero size or a failed allocation, skips the button.
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        lp.scale(scale, scale);
        // Scaling then translating maps the box's top left corner to the layer's pixel (0, 0) at
        // device resolution.
        lp.translate(-box.topLeft());
        paintFace(lp, b, shapes);
    }
    p.save();
    p.setOpacity(p.opacity() * b.opacity);
    // Drawn at the layer's pixel size divided by scale, so its pixels map one to one onto the
    // device and nothing is resampled. The button's opacity multiplies any opacity already on the
    // painter.
    p.drawImage(QRectF(box.topLeft(), QSizeF(layer.size()) / scale), layer);
    p.restore();
}

// Everything inside the card that meets `dirty`, unclipped.
void paintContent(QPainter& p, const PanelLayout& l, const QRectF& dirty, bool pictureBelow,
                  SymbolShapes* shapes) {
    const QRectF card(QPointF(0, 0), l.size);
    // Empty rectangles in the layout mean "not shown", so they never meet.
    auto meets = [&](const QRectF& r) { return !r.isEmpty() && r.intersects(dirty); };
    // Fills use the dirty rectangle grown by 1 point so that antialiased edges touching the dirty
    // area are repainted.
    const QRectF under = dirty.adjusted(-1, -1, 1, 1);
    // A camera picture drawn beneath covers its whole area, which is left clear for it.
    const bool tall = l.form == PanelLayout::Form::tall;
    const bool covered = tall && l.picture && pictureBelow;
    // The background is filled as a region, one rectangle at a time, so the camera area can be cut
    // out of it.
    QRegion bare(under.toAlignedRect() & card.toAlignedRect());
    if (covered) bare -= l.area.toAlignedRect();
    for (const QRect& r : bare)
        p.fillRect(r, Color(0x2A2426));

    if (tall) {
        // Without a picture beneath, the camera area is filled dark, and the placeholder goes over
        // that when the layout has no picture. When the layout has a picture but none is drawn
        // beneath, the area stays dark.
        if (!covered) p.fillRect(l.area & under, Color(0x1A1517));
        if (!l.picture) {
            p.fillRect(l.area & under, Color(0x3A5FA8));
            // Text is shaped even when clipped away; the meter's redraws skip it.
            const QRectF label(l.area.center() - QPointF(80, 15), QSizeF(160, 30));
            // The label is drawn only when a fixed 160 by 30 box at the area's centre meets the
            // dirty part.
            if (meets(label))
                drawText(p, l.area, Qt::AlignCenter, QStringLiteral("Test picture"),
                         systemFont(15, Weight::medium), Color(0xFFFFFF, 0.8));
        }
        // The countdown is redrawn only when the dirty part reaches the area's centre, the area
        // inset by 100 by 80 points.
        if (l.countdown && meets(l.area.adjusted(100, 80, -100, -80)))
            drawShadowedText(p, l.area, QString::number(*l.countdown),
                             systemFont(110, Weight::bold), Color(0x000000, 0.6), 8, {0, 2});
    } else if (l.form == PanelLayout::Form::short_) {
        p.fillRect(l.area & under, Color(0x1A1517));
    }

    // In the bar the status is a coloured dot and bare text; the other forms put the text in a
    // rounded pill.
    if (l.form == PanelLayout::Form::bar) {
        if (meets(l.dot)) {
            p.setPen(Qt::NoPen);
            p.setBrush(l.dotColor);
            p.drawEllipse(l.dot);
        }
        if (meets(l.hintRect)) {
            p.setPen(white);
            drawTabular(p, systemFont(13, Weight::medium), l.hint, l.hintRect.left(),
                        l.hintRect.top());
        }
    } else if (meets(l.pill)) {
        p.fillPath(smoothRect(l.pill, 6), inkAt(0.78));
        p.setPen(white);
        drawTabular(p, systemFont(12, Weight::medium), l.hint, l.hintRect.left(), l.hintRect.top());
    }

    if (l.message && meets(l.message->rect)) {
        p.fillRect(l.message->rect, l.message->background);
        drawText(p, l.message->textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                 l.message->text, systemFont(12), white);
    }
    if (meets(l.slotRow)) p.fillRect(l.slotRow, Color(0x3A3436));

    // Buttons come last, in the layout's order, so they lie over everything else. Their test uses
    // the same 1-point margin as their layers.
    for (const PanelButton& b : l.buttons)
        if (meets(b.rect.adjusted(-1, -1, 1, 1))) paintButton(p, b, shapes);
}

} // namespace

// Measures the text as one line box centred in rect and draws it in the shadow colour into a
// transparent layer, with a margin of twice the radius on every side. It blurs the layer, draws it
// moved by offset, and then draws the text itself in white at the unmoved place.
void drawShadowedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                      const QColor& shadow, double radius, QPointF offset) {
    const QFontMetricsF m(font);
    const QSizeF size(m.horizontalAdvance(text), lineHeight(font));
    const QRectF box(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
    const double scale = deviceScale(painter);
    const double margin = 2 * radius;
    QImage layer(((size + QSizeF(2 * margin, 2 * margin)) * scale).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    if (!layer.isNull()) {
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::TextAntialiasing);
            lp.scale(scale, scale);
            drawText(lp, QRectF(QPointF(margin, margin), size), Qt::AlignCenter, text, font,
                     shadow);
        }
        // A shadow's radius is its blur's extent; the Gaussian's deviation is half of it.
        blur(layer, radius / 2 * scale);
        // Example: radius 8 at scale 2 gives a 16-point margin and a blur deviation of 8 pixels.
        painter.drawImage(
            QRectF(box.topLeft() - QPointF(margin, margin) + offset, QSizeF(layer.size()) / scale),
            layer);
    }
    // The white text is drawn even when the layer could not be made, so only the shadow is lost.
    drawText(painter, box, Qt::AlignCenter, text, font, white);
}

void withinCard(QPainter& p, QSizeF size, const QRectF& dirty,
                const std::function<void(const QRectF&)>& draw) {
    const QRectF card(QPointF(0, 0), size);
    // When the card is empty or misses dirty, draw is never called.
    if (card.isEmpty() || !card.intersects(dirty)) return;
    // A path clip over the whole card is slow (Qt then fills span by span, across threads),
    // so only the four corner squares are clipped to the curve; the rest is drawn one
    // rectangle at a time with a plain rectangle clip.
    const double side = std::ceil(cornerReach(card, cardRadius));
    // The corner squares are taken out of the whole-pixel region; QRegion yields what is left as
    // disjoint rectangles.
    QRegion plain(dirty.toAlignedRect() & card.toAlignedRect());
    for (int i = 0; i < 4; ++i)
        plain -= cornerSquare(card, i, side).toAlignedRect();
    for (const QRect& piece : plain) {
        p.save();
        p.setClipRect(piece, Qt::IntersectClip);
        draw(QRectF(piece));
        p.restore();
    }
    for (int i = 0; i < 4; ++i) {
        // Corner parts use the exact dirty rectangle. Each is clipped to the area inside the
        // card's curve, so pixels beyond the rounded corner stay untouched.
        const QRectF part = cornerSquare(card, i, side) & dirty;
        if (part.isEmpty()) continue;
        p.save();
        p.setClipPath(smoothCornerInside(card, cardRadius, corners[i], side), Qt::IntersectClip);
        draw(part);
        p.restore();
    }
}

void paintPanel(QPainter& p, const PanelLayout& l, const QRectF& dirty, SymbolShapes* shapes,
                bool pictureBelow) {
    const QRectF card(QPointF(0, 0), l.size);
    if (card.isEmpty() || !card.intersects(dirty)) return;
    // The painter's state is restored on return. The border is drawn after the content and outside
    // withinCard's clips.
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    withinCard(p, l.size, dirty,
               [&](const QRectF& part) { paintContent(p, l, part, pictureBelow, shapes); });

    // The border, 1 point wide inside the outline: straight runs as rectangles, the corners
    // as short curves.
    const double side = std::ceil(cornerReach(card, cardRadius));
    const QColor border = Color(0xFFFFFF, 0.1);
    // Half-point inset: a 1-point stroke centred on inner's outline covers exactly the card's
    // outermost point of width.
    const QRectF inner = card.adjusted(0.5, 0.5, -0.5, -0.5);
    const double bend = cornerReach(inner, cardRadius - 0.5);
    // Runs for the top, bottom, left and right edges; each stops at the bend so it meets the
    // corner curve.
    const QRectF runs[] = {
        QRectF(inner.left() + bend, card.top(), inner.width() - 2 * bend, 1),
        QRectF(inner.left() + bend, card.bottom() - 1, inner.width() - 2 * bend, 1),
        QRectF(card.left(), inner.top() + bend, 1, inner.height() - 2 * bend),
        QRectF(card.right() - 1, inner.top() + bend, 1, inner.height() - 2 * bend),
    };
    for (const QRectF& run : runs)
        if (run.intersects(dirty)) p.fillRect(run, border);
    QPen pen(border, 1);
    // Flat caps end the corner strokes exactly where the runs begin. The default square caps would
    // overlap the runs there and double the translucent border's alpha.
    pen.setCapStyle(Qt::FlatCap);
    for (int i = 0; i < 4; ++i)
        if (cornerSquare(card, i, side).intersects(dirty))
            p.strokePath(smoothCorner(inner, cardRadius - 0.5, corners[i]), pen);
    p.restore();
}

} // namespace vantrel
