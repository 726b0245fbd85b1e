#include "FloatPanel.h"

#include "Look.h"
#include "X11Hints.h"
#include "panel/Shapes.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPainterPath>
#include <QRegion>

namespace vantrel {

namespace {

constexpr double cardRadius = 16;

} // namespace

FloatPanel::FloatPanel(const QRect& content)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // No Qt::WindowDoesNotAcceptFocus: on X11 a window that refuses the input focus never
    // receives keys, and the space bar must reach it. Shown without activation instead.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Vantrel Recorder"));
    setWindowIcon(appIcon());
    setGeometry(content);
    // A utility window like a Qt::Tool, without the tool's transient hint (see X11Hints.h).
    utilityWindow(*this);
    onAllDesktops(*this);
    // Not a window the user switches to: the panel floats above them all.
    skipTaskbar(*this);
    // A compositing manager's shadow lies outside the window, where screen takes cannot
    // leave it out: none.
    noShadow(*this);
}

void FloatPanel::setContent(QWidget* view) {
    if (content_) content_->removeEventFilter(this);
    content_ = view;
    if (!content_) return;
    content_->setParent(this);
    content_->move(0, 0);
    content_->installEventFilter(this);
    content_->show();
    shape();
}

void FloatPanel::present() {
    const bool shown = isVisible();
    show();
    raise();
    if (!shown) stickAgain(*this);
}

void FloatPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (onMove) onMove();
}

void FloatPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    shape();
}

void FloatPanel::closeEvent(QCloseEvent* event) {
    // The panel lives as long as the process; the recorder's cross ends the session.
    event->ignore();
}

bool FloatPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        shape();
    return QWidget::eventFilter(watched, event);
}

void FloatPanel::shape() {
    // With a compositor the card's own transparent corners do; without one they would
    // show black, so the window is cut to the card.
    if (!content_ || !onX11() || composited()) {
        clearMask();
        return;
    }
    const QPainterPath card = smoothRect(QRectF(content_->geometry()), cardRadius);
    setMask(QRegion(card.toFillPolygon().toPolygon()));
}

} // namespace vantrel
