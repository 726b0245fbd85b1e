/*
 * Hosts the panel card as a widget. The card's layout is computed again from the recorder on each
 * change signal and kept in laid_; painting, the size report, the child widgets' places and the
 * camera's running state follow from it. Clicks, releases and tooltip requests instead lay the
 * card out anew and hit test against that. The card is centred horizontally, so every event point
 * is moved by origin() into card coordinates. While a camera picture is shown, each frame repaints
 * only the camera area, and the rest of the card comes from a cached overlay image that is rebuilt
 * after each change.
 */
#include "PanelView.h"

#include "CameraView.h"
#include "Colors.h"
#include "Fonts.h"
#include "LevelBar.h"
#include "PanelPaint.h"
#include "WaveView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWindow>

#include <cmath>

namespace vantrel {

namespace {

// Tooltips of the panel's controls, like everything inside the card, are dark.
void darkTooltips() {
    // QToolTip::setPalette applies to every tooltip of the application, not only to this widget's.
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipBase, Color(0x2A2426));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Window, Color(0x2A2426));
    palette.setColor(QPalette::WindowText, Qt::white);
    QToolTip::setPalette(palette);
}

} // namespace

PanelView::PanelView(Recorder& r, const CaptureSource* preview, Menu menu, OnSize onSize,
                     QWidget* parent)
    : QWidget(parent), r_(r), preview_(preview), menu_(std::move(menu)), onSize_(std::move(onSize)),
      wave_(new WaveView(r, this)), meter_(new LevelBar(r, this)) {
    loadFonts();
    darkTooltips();
    // Translucent, with no system background, so the corners outside the rounded card show what
    // lies behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    if (preview_)
        camera_ = new CameraView(
            *preview_,
            [this] {
                // Called on each camera frame: repaints just the camera area, moved into widget
                // coordinates, and only while the layout shows the picture.
                if (laid_.picture) update(laid_.area.translated(origin()).toAlignedRect());
            },
            this);
    connect(&r_, &Recorder::changed, this, &PanelView::refresh);
    // The first refresh lays out, sizes and reports the card before any change signal arrives.
    refresh();
}

PanelView::~PanelView() = default;

PanelLayout PanelView::arrangement() const {
    // Made fresh from the recorder on each call; the input handlers use this rather than laid_.
    return layOut(r_, preview_ != nullptr);
}

QSize PanelView::sizeHint() const {
    return arrangement().size.toSize();
}

QPointF PanelView::origin() const {
    // The card sits at the top centre of whatever space the host gives it.
    const double card = laid_.size.width();
    // Floored to a whole point and never negative: a widget 400 points wide and a card of 320 give
    // x = 40.
    return {std::max(0.0, std::floor((width() - card) / 2)), 0};
}

void PanelView::refresh() {
    laid_ = arrangement();
    // Dropping the overlay makes the next camera paint rebuild it from the new layout.
    overlay_ = QImage();
    const PanelLayout& l = laid_;
    if (QSizeF(size()) != l.size) {
        // updateGeometry tells any layout holding the widget that its size hint has changed.
        updateGeometry();
        resize(l.size.toSize());
    }
    const QPointF at = origin();
    const bool waveShown = !l.wave.isEmpty();
    // The wave and meter are child widgets placed over the card at the layout's rectangles; an
    // empty rectangle hides them.
    if (waveShown) wave_->setGeometry(l.wave.translated(at).toRect());
    wave_->setVisible(waveShown);
    const bool meterShown = !l.meter.isEmpty();
    if (meterShown) meter_->setGeometry(l.meter.translated(at).toRect());
    meter_->setVisible(meterShown);
    if (camera_) {
        // The camera runs only while its picture is shown and the widget is visible; showEvent and
        // hideEvent restart and stop it.
        if (l.picture && isVisible())
            camera_->start();
        else
            camera_->stop();
    }
    update();
    // reported_ starts as an invalid QSizeF, so the first refresh always reports; later refreshes
    // report only on a change.
    if (l.size != reported_) {
        reported_ = l.size;
        if (onSize_) onSize_(l.size);
    }
}

void PanelView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QPointF at = origin();
    painter.translate(at);
    // Translating the painter lets the layout's rectangles be used as they are; the dirty
    // rectangle is moved into the same coordinates.
    const QRectF dirty = QRectF(event->rect()).translated(-at);
    if (camera_ && laid_.picture && camera_->ready()) {
        // Camera pictures arrive 30 times a second: each is drawn under a picture of
        // everything else, which is made again only when the recorder changes.
        withinCard(painter, laid_.size, dirty & laid_.area,
                   [&](const QRectF&) { camera_->paint(painter, laid_.area); });
        // Pixels per point on the device, also when drawn off screen at another scale.
        const QTransform t = painter.deviceTransform();
        // The overlay is made at this ratio so its pixels fall one to one on the device. A
        // different ratio, as on another screen or in an off-screen render, rebuilds it.
        const qreal ratio = std::sqrt(std::abs(t.determinant()));
        // The overlay covers the whole card but leaves the camera area clear, so the picture
        // painted just before shows through.
        painter.drawImage(QRectF(QPointF(), laid_.size), overlay(ratio));
        return;
    }
    // Without a ready camera picture the card is painted directly, only where dirty; if the layout
    // has a picture, its area stays dark.
    paintPanel(painter, laid_, dirty, &shapes_);
}

const QImage& PanelView::overlay(qreal ratio) {
    if (overlay_.isNull() || overlay_.devicePixelRatio() != ratio) {
        overlay_ = QImage((laid_.size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        overlay_.setDevicePixelRatio(ratio);
        overlay_.fill(Qt::transparent);
        QPainter painter(&overlay_);
        // Painted with pictureBelow so that the camera area stays transparent.
        paintPanel(painter, laid_, QRectF(QPointF(), laid_.size), &shapes_, true);
    }
    return overlay_;
}

void PanelView::draw(QPainter& painter) {
    painter.save();
    painter.translate(-origin());
    // DrawChildren without DrawWindowBackground paints this widget and its wave and meter children
    // over a transparent background.
    render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.restore();
}

QImage PanelView::image(double scale) {
    const QSizeF card = arrangement().size;
    QImage out((card * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    // A null image, from an empty card or a failed allocation, is returned as is.
    if (out.isNull()) return out;
    // With the ratio set, drawing in points fills scale pixels per point.
    out.setDevicePixelRatio(scale);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    draw(painter);
    return out;
}

void PanelView::press(Control control) {
    const auto b = arrangement().find(control);
    // A control that is missing from the current layout or disabled does nothing.
    if (!b || !b->enabled) return;
    switch (control) {
    case Control::close:
        r_.close();
        break;
    case Control::destination:
        if (menu_) menu_(QStringLiteral("dest"));
        break;
    case Control::fold:
        r_.setMini(true);
        break;
    case Control::unfold:
        r_.setMini(false);
        break;
    case Control::pause:
        // One button both pauses and resumes, chosen by whether the recorder is live.
        if (r_.live())
            r_.pause();
        else
            r_.resume();
        break;
    case Control::record:
        r_.press();
        break;
    case Control::openSettings:
        r_.openSettings();
        break;
    case Control::camSlot:
        if (menu_) menu_(QStringLiteral("cam"));
        break;
    case Control::micSlot:
        if (menu_) menu_(QStringLiteral("mic"));
        break;
    case Control::screenSlot:
        if (menu_) menu_(QStringLiteral("screen"));
        break;
    }
}

void PanelView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const PanelLayout l = arrangement();
    const QPointF point = event->position() - origin();
    // A press on a button, disabled ones included, only remembers that button; the action waits
    // for the release.
    if (const auto b = l.hit(point)) {
        pressed_ = b->control;
        return;
    }
    pressed_.reset();
    // Anywhere else on the card drags the panel's window.
    if (QRectF(QPointF(), l.size).contains(point))
        if (QWindow* w = window()->windowHandle()) w->startSystemMove();
}

void PanelView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // pressed_ is cleared before acting. A release with no recorded press, or over another control
    // or none, does nothing, so sliding off the button cancels the click.
    const auto pressed = pressed_;
    pressed_.reset();
    if (!pressed) return;
    const auto b = arrangement().hit(event->position() - origin());
    if (b && b->control == *pressed) press(*pressed);
}

void PanelView::showEvent(QShowEvent*) {
    refresh();
}

void PanelView::hideEvent(QHideEvent*) {
    if (camera_) camera_->stop();
}

bool PanelView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const PanelLayout l = arrangement();
    const QPointF at = origin();
    const QPointF point = help->pos() - at;
    QString text;
    QRectF area;
    // A button's tooltip comes first. Among the plain tips, the last one containing the point
    // wins, since the loop does not stop at a match.
    if (const auto b = l.hit(point)) {
        text = b->tooltip;
        area = b->rect;
    } else {
        for (const PanelTip& tip : l.tips)
            if (tip.rect.contains(point)) {
                text = tip.text;
                area = tip.rect;
            }
    }
    if (text.isEmpty()) {
        QToolTip::hideText();
        // With no text the event is ignored, but true is still returned, so the base class does
        // not handle it.
        event->ignore();
    } else {
        // Passing the area in widget coordinates lets Qt hide the tooltip once the pointer leaves
        // it.
        QToolTip::showText(help->globalPos(), text, this, area.translated(at).toAlignedRect());
    }
    return true;
}

} // namespace vantrel
