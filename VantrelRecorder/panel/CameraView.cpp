/*
 * Polls the capture source 60 times a second through a Cadence and keeps the newest sample it
 * finds. At paint time it converts that sample with aspectFill, but only when the sample changed
 * or the painted size did. start runs look() once before the cadence begins, so a waiting picture
 * shows without a tick's delay.
 */
#include "CameraView.h"

#include "Picture.h"

#include <QPaintDevice>
#include <QPainter>

#include <chrono>

namespace vantrel {

CameraView::CameraView(const CaptureSource& source, std::function<void()> arrived, QObject* parent)
    : QObject(parent), source_(source), arrived_(std::move(arrived)),
      cadence_(
          std::chrono::nanoseconds(1000000000 / 60), [this] { look(); }, this) {}

void CameraView::start() {
    look();
    cadence_.start();
}

void CameraView::stop() {
    cadence_.stop();
}

void CameraView::look() {
    SampleRef latest = source_.latestPicture();
    // No new sample, or the same one as shown: no callback, so the panel is not repainted for
    // nothing.
    if (!latest || latest == shown_) return;
    shown_ = std::move(latest);
    stale_ = true;
    if (arrived_) arrived_();
}

bool CameraView::paint(QPainter& painter, const QRectF& rect) {
    if (!shown_ || !shown_->frame() || rect.isEmpty()) return false;
    // Pixels the rectangle covers on the device, so that the picture is converted once at
    // the size it is shown.
    const QRectF device = painter.deviceTransform().mapRect(rect);
    // A 100 × 80 rect on a device of scale 2 gives 200 × 160 pixels.
    const QSize pixels = device.size().toSize();
    if (stale_ || image_.size() != pixels) {
        image_ = aspectFill(*shown_->frame(), pixels);
        stale_ = false;
    }
    // A failed conversion leaves a null image; the caller is told nothing was drawn.
    if (image_.isNull()) return false;
    painter.drawImage(rect, image_);
    return true;
}

} // namespace vantrel
