#pragma once

#include "base/Cadence.h"
#include "media/Platform.h"

#include <QImage>
#include <QObject>
#include <QRectF>

#include <functional>

class QPainter;

namespace vantrel {

// The live camera picture. The panel draws its controls over the picture, so the picture
// is drawn by the panel itself, through this helper: it looks for a new picture from the
// capture 60 times a second while running (the capture has no signal for them), tells
// the panel when one arrived, and converts a picture only once for a given size.
class CameraView : public QObject {
public:
    CameraView(const CaptureSource& source, std::function<void()> arrived,
               QObject* parent = nullptr);

    void start();
    void stop();
    // Whether a picture has arrived.
    bool ready() const { return shown_ && shown_->frame(); }
    // Fills rect with the latest picture, cropped to its shape; draws nothing before the
    // first picture. Tells whether it drew.
    bool paint(QPainter& painter, const QRectF& rect);

private:
    void look();

    const CaptureSource& source_;
    std::function<void()> arrived_;
    Cadence cadence_;
    SampleRef shown_;
    QImage image_; // shown_ converted for the size last painted
    bool stale_ = true;
};

} // namespace vantrel
