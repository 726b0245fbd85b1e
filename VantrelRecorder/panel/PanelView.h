#pragma once

#include "Fonts.h"
#include "PanelLayout.h"
#include "Recorder/Recorder.h"

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace vantrel {

class CameraView;
class LevelBar;
class WaveView;

// The whole visible panel: a dark rounded card in its tall (camera), short or folded
// layout. It draws the recorder and nothing else: every change signal of the recorder
// lays it out afresh, and its controls only call the recorder's operations, fold or
// unfold it, and ask the host for menus.
class PanelView : public QWidget {
public:
    // Pops up the host's menu named "cam", "mic", "screen" or "dest".
    using Menu = std::function<void(const QString& key)>;
    // Told the card's size in points whenever it changes.
    using OnSize = std::function<void(QSizeF)>;

    // `preview`: the capture whose pictures fill the camera area; null shows the
    // test-picture placeholder (test feed, snapshots).
    PanelView(Recorder& r, const CaptureSource* preview = nullptr, Menu menu = {},
              OnSize onSize = {}, QWidget* parent = nullptr);
    ~PanelView() override;

    // The layout of the card as the recorder stands now.
    PanelLayout arrangement() const;
    QSize sizeHint() const override;

    // The card drawn off screen, children included, at a number of pixels per point;
    // transparent outside the card's corners.
    QImage image(double scale);
    // Draws the card with its top left corner at the painter's origin.
    void draw(QPainter& painter);

    // What a click on the control does, when the control is there and enabled.
    void press(Control control);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refresh();
    QPointF origin() const;
    // Everything but the camera picture, at a device pixel ratio.
    const QImage& overlay(qreal ratio);

    Recorder& r_;
    const CaptureSource* preview_;
    Menu menu_;
    OnSize onSize_;
    WaveView* wave_;
    LevelBar* meter_;
    CameraView* camera_ = nullptr;
    PanelLayout laid_;               // as of the recorder's last change signal, for drawing
    SymbolShapes shapes_;            // outlines of the symbols drawn so far
    QImage overlay_;                 // everything over the camera picture, made on demand
    QSizeF reported_;                // last size told to onSize
    std::optional<Control> pressed_; // the control under a click in progress
};

} // namespace vantrel
