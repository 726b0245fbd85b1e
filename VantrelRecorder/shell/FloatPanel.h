#pragma once

#include <QRect>
#include <QWidget>

#include <functional>

namespace vantrel {

// The floating window that holds the panel view: frameless, above other windows, on
// every desktop, transparent outside the card. It is shown without taking the keyboard
// focus from the window the user works in, and takes it when clicked, so that the space
// bar reaches the recorder. It is never closed.
class FloatPanel : public QWidget {
public:
    explicit FloatPanel(const QRect& content);

    // The view it shows, at its top left; it sizes itself, and the panel's shape follows.
    void setContent(QWidget* view);

    // Shows the panel in front of other windows without activating it.
    void present();

    // Called after each move of the window.
    std::function<void()> onMove;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void shape();

    QWidget* content_ = nullptr;
};

} // namespace vantrel
