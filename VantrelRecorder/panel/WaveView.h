#pragma once

#include "base/Cadence.h"
#include "Recorder/Recorder.h"

#include <QColor>
#include <QSizeF>
#include <QWidget>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace vantrel {

// The scrolling sound wave: one bar per 4 points, newest on the right, read from the
// recorder's history on every redraw (every 0.06 s while shown); the recorder does not
// signal these values.
class WaveView : public QWidget {
public:
    static constexpr std::chrono::milliseconds period{60};

    explicit WaveView(const Recorder& r, QWidget* parent = nullptr);

    static QColor barColor(Recorder::Phase phase);
    // Draws the wave into a w × h box at the painter's origin.
    static void paint(QPainter& painter, QSizeF size, std::span<const float> history,
                      Recorder::Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const Recorder& r_;
    Cadence cadence_;
    // What was last painted: the wave is redrawn only when the recorder moved it on (it
    // stands still while paused, saving or failed, and between history steps).
    std::vector<float> drawnHistory_;
    std::optional<Recorder::Phase> drawnPhase_;
};

} // namespace vantrel
