#include "PanelPaint.h"

#include "Colors.h"
#include "Fonts.h"
#include "Shapes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel {

namespace {

const QColor white(255, 255, 255);

QColor inkAt(double opacity) {
    QColor c = ink();
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Pixels per point on the painter's device.
double deviceScale(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    return std::max(std::sqrt(std::abs(t.determinant())), 0.01);
}

// One pass of a box filter of radius r along rows (vertical = false) or columns, over
// premultiplied pixels.
void boxPass(QImage& image, int r, bool vertical) {
    const int w = image.width(), h = image.height();
    const int lines = vertical ? w : h, length = vertical ? h : w;
    std::vector<uint32_t> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> uint32_t& {
            return vertical ? reinterpret_cast<uint32_t*>(image.scanLine(i))[l]
                            : reinterpret_cast<uint32_t*>(image.scanLine(l))[i];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = px(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length) return;
            const uint32_t v = line[size_t(i)];
            for (int c = 0; c < 4; ++c)
                sum[c] += sign * int((v >> (8 * c)) & 0xFF);
        };
        for (int i = -r; i < r; ++i)
            add(i, 1);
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
    const double baseline = box.top() + (box.height() - m.ascent() - m.descent()) / 2 + m.ascent();
    const double width = m.horizontalAdvance(text);
    const double x = align & Qt::AlignHCenter ? box.center().x() - width / 2 : box.left();
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPointF(x, baseline), text);
}

void paintFace(QPainter& p, const PanelButton& b) {
    const QRectF& r = b.rect;
    switch (b.face) {
    case Face::icon:
        p.fillPath(smoothRect(r, 8), inkAt(0.72));
        drawSymbol(p, b.symbol, 12, Weight::semibold, r.center(), white);
        break;
    case Face::destination: {
        p.fillPath(smoothRect(r, 8), inkAt(0.72));
        const QFont font = systemFont(13, Weight::medium);
        const double text = QFontMetricsF(font).horizontalAdvance(b.label);
        drawLine(p, QRectF(r.left() + 11, r.top(), text, r.height()), b.label, font, white,
                 Qt::AlignLeft);
        drawSymbol(p, b.symbol, 9, Weight::bold,
                   {r.left() + 11 + text + 6 + symbolBox(9) / 2, r.center().y()}, white);
        break;
    }
    case Face::pause:
        p.setPen(Qt::NoPen);
        p.setBrush(inkAt(0.78));
        p.drawEllipse(r);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Color(0xFFFFFF, 0.25), 1));
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        drawSymbol(p, b.symbol, 0.36 * r.width(), Weight::regular, r.center(), white);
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
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        if (b.face == Face::stop) {
            const QRectF square(r.center() - QPointF(s / 6, s / 6), QSizeF(s / 3, s / 3));
            p.fillPath(smoothRect(square, s / 15), white);
        } else if (b.face == Face::retry) {
            drawSymbol(p, b.symbol, 0.36 * s, Weight::bold, r.center(), white);
        }
        break;
    }
    case Face::settings:
        p.fillPath(smoothRect(r, 6), Color(0xFFFFFF, 0.16));
        drawLine(p, r, b.label, systemFont(12, Weight::semibold), white, Qt::AlignHCenter);
        break;
    case Face::slot: {
        const QColor fore = b.dimmed ? Color(0xFFFFFF, 0.5) : white;
        const QRectF inner = r.adjusted(8, 14, -8, -12);
        drawSymbol(p, b.symbol, 15, Weight::regular, {inner.center().x(), inner.top() + 9}, fore);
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
void paintButton(QPainter& p, const PanelButton& b) {
    if (b.opacity >= 1) {
        p.save();
        paintFace(p, b);
        p.restore();
        return;
    }
    const double scale = deviceScale(p);
    const QRectF box = b.rect.adjusted(-1, -1, 1, 1);
    QImage layer((box.size() * scale).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        lp.scale(scale, scale);
        lp.translate(-box.topLeft());
        paintFace(lp, b);
    }
    p.save();
    p.setOpacity(p.opacity() * b.opacity);
    p.drawImage(QRectF(box.topLeft(), QSizeF(layer.size()) / scale), layer);
    p.restore();
}

} // namespace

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
        painter.drawImage(
            QRectF(box.topLeft() - QPointF(margin, margin) + offset, QSizeF(layer.size()) / scale),
            layer);
    }
    drawText(painter, box, Qt::AlignCenter, text, font, white);
}

void paintPanel(QPainter& p, const PanelLayout& l, const QRectF& dirty,
                const std::function<void(QPainter&, const QRectF&)>& picture) {
    const QRectF card(QPointF(0, 0), l.size);
    auto meets = [&](const QRectF& r) { return !r.isEmpty() && r.intersects(dirty); };
    if (!meets(card)) return;

    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The rounded corners and the border only matter near the card's edge; redraws of the
    // wave and the meter stay clear of it and skip the path clip.
    const bool edge = !card.adjusted(1, 25, -1, -25).contains(dirty) &&
                      !card.adjusted(25, 1, -25, -1).contains(dirty);
    p.save();
    if (edge) p.setClipPath(smoothRect(card, 16), Qt::IntersectClip);
    p.fillRect(card & dirty.adjusted(-1, -1, 1, 1), Color(0x2A2426));

    if (l.form == PanelLayout::Form::tall) {
        p.fillRect(l.area & dirty.adjusted(-1, -1, 1, 1), Color(0x1A1517));
        if (l.picture) {
            if (picture) picture(p, l.area);
        } else {
            p.fillRect(l.area & dirty.adjusted(-1, -1, 1, 1), Color(0x3A5FA8));
            drawText(p, l.area, Qt::AlignCenter, QStringLiteral("Test picture"),
                     systemFont(15, Weight::medium), Color(0xFFFFFF, 0.8));
        }
        if (l.countdown)
            drawShadowedText(p, l.area, QString::number(*l.countdown),
                             systemFont(110, Weight::bold), Color(0x000000, 0.6), 8, {0, 2});
    } else if (l.form == PanelLayout::Form::short_) {
        p.fillRect(l.area & dirty.adjusted(-1, -1, 1, 1), Color(0x1A1517));
    }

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

    for (const PanelButton& b : l.buttons)
        if (meets(b.rect.adjusted(-1, -1, 1, 1))) paintButton(p, b);

    p.restore();
    if (edge) {
        p.strokePath(smoothRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 15.5),
                     QPen(Color(0xFFFFFF, 0.1), 1));
    }
    p.restore();
}

} // namespace vantrel
