/*
 * Draws the recorder's level history as bars and refreshes it by polling. While the widget is
 * shown, cadence_ runs every period and asks for a repaint only when the phase or history differs
 * from what paintEvent last stored. paint is static, so it can draw the same wave into any
 * painter.
 */
#include "WaveView.h"

#include "Colors.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vantrel {

WaveView::WaveView(const Recorder& r, QWidget* parent)
    : QWidget(parent), r_(r),
      cadence_(
          period,
          [this] {
              // Before the first paint drawnPhase_ is empty, so the first tick always redraws.
              if (drawnPhase_ != r_.phase() || drawnHistory_ != r_.history()) update();
          },
          this) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

QColor WaveView::barColor(Recorder::Phase phase) {
    switch (phase) {
    case Recorder::Phase::recording:
        return Color(0xFF5252);
    case Recorder::Phase::paused:
        return Color(0xFFFFFF, 0.4);
    default:
        return Color(0xFFFFFF, 0.85);
    }
}

void WaveView::paint(QPainter& painter, QSizeF size, std::span<const float> history,
                     Recorder::Phase phase) {
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, h / 2 - 0.5, w, 1), Color(0xFFFFFF, 0.16));

    // One bar per 4 points: a 200-wide box shows the newest 50 values.
    const auto k = static_cast<size_t>(std::trunc(w * 0.25));
    const size_t n = history.size();
    const size_t m = std::min(k, n);
    const QColor colour = barColor(phase);
    for (size_t i = 0; i < m; ++i) {
        float v = std::min(history[n - m + i], 1.0f);
        if (!(v > 0)) v = 0; // silence, and nonsense such as NaN, draws the smallest bar
        // The 0.6 power lifts quiet levels: v = 0.1 fills about a quarter of the half height. No
        // bar is shorter than 2 points.
        const double a = std::max((h / 2 - 1) * std::pow(static_cast<double>(v), 0.6), 1.0);
        // Bar i ends 4 · (m − i) points from the right edge, so the newest bar starts at w − 4.
        painter.fillRect(QRectF(w - 4.0 * static_cast<double>(m - i), h / 2 - a, 2.5, 2 * a),
                         colour);
    }
    painter.restore();
}

void WaveView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The copy is made before painting, so the cadence compares against exactly what was drawn.
    drawnHistory_ = r_.history();
    drawnPhase_ = r_.phase();
    paint(painter, size(), drawnHistory_, *drawnPhase_);
}

void WaveView::showEvent(QShowEvent*) {
    cadence_.start();
}

void WaveView::hideEvent(QHideEvent*) {
    cadence_.stop();
}

} // namespace vantrel
