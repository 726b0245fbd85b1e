#include "Outline.h"

#include "X11Hints.h"
#include "panel/Colors.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace vantrel {

namespace {

constexpr double setupBorder = 3;
constexpr double setupAlpha = 0.95;
constexpr double recordingBorder = 2;
constexpr double recordingAlpha = 0.7;

} // namespace

// The window itself. Its shape is the border alone, so without a compositor the rest of
// the display is not covered by a black window, and clicks pass through all of it.
class OutlineWindow : public QWidget {
public:
    OutlineWindow()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                               Qt::X11BypassWindowManagerHint) {
        // Unmanaged by the window manager: on every desktop, out of window cycling, and
        // never moved to make room for docks.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("Vantrel Recorder outline"));
        utilityWindow(*this);
        // A shadow of the whole window, mask or not, would dim the display it frames.
        noShadow(*this);
    }

    void style(double border, double alpha) {
        if (border == border_ && alpha == alpha_) return;
        border_ = border;
        alpha_ = alpha;
        shape();
        update();
    }

    double border() const { return border_; }
    double alpha() const { return alpha_; }

protected:
    void resizeEvent(QResizeEvent*) override { shape(); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        // Without a compositor alpha is not blended but shown as darker colour.
        QColor colour = outlineBlue();
        colour.setAlphaF(static_cast<float>(composited() ? alpha_ : 1.0));
        p.fillRect(rect(), colour);
    }

private:
    void shape() {
        if (!onX11()) return;
        const QRect whole = rect();
        const int b = static_cast<int>(border_);
        setMask(QRegion(whole).subtracted(QRegion(whole.adjusted(b, b, -b, -b))));
    }

    double border_ = setupBorder;
    double alpha_ = setupAlpha;
};

Outline::Outline() = default;
Outline::~Outline() = default;

bool Outline::show(const std::optional<QRectF>& rect, bool recording) {
    if (!rect || rect->isEmpty()) {
        if (window) window->hide();
        return false;
    }
    const QRect frame = rect->toAlignedRect();
    bool raised = false;
    if (!window) {
        window = std::make_unique<OutlineWindow>();
        window->setGeometry(frame);
    }
    if (window->geometry() != frame) {
        window->setGeometry(frame);
        raised = true;
    }
    window->style(recording ? recordingBorder : setupBorder,
                  recording ? recordingAlpha : setupAlpha);
    if (!window->isVisible()) {
        window->show();
        raised = true;
    }
    // Brought to the front only when it appears or moves: raised on every change of the
    // model it would cover menus and tooltips at the display's edge many times a second.
    if (raised) window->raise();
    return raised;
}

std::optional<Outline::Look> Outline::look() const {
    if (!window || !window->isVisible()) return std::nullopt;
    return Look{window->geometry(), window->border(), window->alpha()};
}

} // namespace vantrel
