/*
 * Draws the microphone meter as a translucent track with a coloured capsule fill over it. While
 * the widget is shown, it polls the recorder 30 times a second and asks for a repaint only when
 * the value differs from the one last painted. paint is static and takes the value as an argument,
 * so it depends on no widget state.
 */
#include "LevelBar.h"

#include "Colors.h"
#include "Shapes.h"

#include <QPainter>

#include <algorithm>

namespace vantrel {

LevelBar::LevelBar(const Recorder& r, QWidget* parent)
    : QWidget(parent), r_(r), cadence_(
                                  period,
                                  [this] {
                                      // drawn_ is empty before the first paint, so the first tick
                                      // always asks for one.
                                      if (!drawn_ || *drawn_ != r_.meter()) update();
                                  },
                                  this) {
    setFixedSize(length, thickness);
    setAttribute(Qt::WA_NoSystemBackground);
    setToolTip(QStringLiteral("Microphone level"));
}

std::optional<QColor> LevelBar::fillColor(float meter) {
    const double m = meter; // compared in double precision, as the float widened
    // Values of 0.01 or less, and NaN, give no fill.
    if (!(m > 0.01)) return std::nullopt;
    // Above 0.97, above 0.78, and otherwise pick the three fill colours.
    if (m > 0.97) return Color(0xFF453A);
    if (m > 0.78) return Color(0xFFD60A);
    return Color(0x3DDC84);
}

double LevelBar::fillWidth(float meter) {
    const double m = meter;
    if (!(m > 0.01)) return 0;
    // A minimum of 5 keeps a faint level visible as a capsule: 0.02 gives 3, raised to 5, while
    // 0.5 gives 75.
    return std::max(m * length, 5.0);
}

void LevelBar::paint(QPainter& painter, float meter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(capsule(QRectF(0, 0, length, thickness)), Color(0xFFFFFF, 0.2));
    if (const auto colour = fillColor(meter))
        painter.fillPath(capsule(QRectF(0, 0, fillWidth(meter), thickness)), *colour);
    painter.restore();
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The value is stored before painting, so the cadence compares against exactly what was drawn.
    drawn_ = r_.meter();
    paint(painter, *drawn_);
}

void LevelBar::showEvent(QShowEvent*) {
    cadence_.start();
}

void LevelBar::hideEvent(QHideEvent*) {
    cadence_.stop();
}

} // namespace vantrel
