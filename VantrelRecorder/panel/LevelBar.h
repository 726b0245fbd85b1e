#pragma once

#include "base/Cadence.h"
#include "Recorder/Recorder.h"

#include <QColor>
#include <QWidget>

#include <chrono>
#include <optional>

class QPainter;

namespace vantrel {

// The microphone level meter, 150 × 5 points, read from the recorder's meter 30 times a
// second while shown; the recorder does not signal this value.
class LevelBar : public QWidget {
public:
    static constexpr int length = 150;
    static constexpr int thickness = 5;
    static constexpr std::chrono::nanoseconds period{1000000000 / 30};

    explicit LevelBar(const Recorder& r, QWidget* parent = nullptr);

    // The fill's colour, or absent when the meter shows no fill.
    static std::optional<QColor> fillColor(float meter);
    // The fill's width in points (0 when there is none).
    static double fillWidth(float meter);
    // Draws the meter at the painter's origin.
    static void paint(QPainter& painter, float meter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const Recorder& r_;
    Cadence cadence_;
    std::optional<float> drawn_; // the meter as last painted: a steady meter is not redrawn
};

} // namespace vantrel
