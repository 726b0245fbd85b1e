#pragma once

#include <QObject>

#include <functional>

namespace vantrel {

// Whether a key press starts or pauses the recording: the space bar with none of
// control, alt and meta held (shift does not matter).
bool togglesRecording(int key, Qt::KeyboardModifiers modifiers);

// The space-bar shortcut, installed on the application: sees key presses while one of
// the recorder's windows has the keyboard focus, swallows the space bar and calls
// `toggle` from the event loop. A held space bar repeats its key press; the repeats are
// swallowed without toggling, or holding it would pause and resume over and over.
// While a menu is open the space bar is the menu's.
class SpaceBar : public QObject {
public:
    explicit SpaceBar(std::function<void()> toggle, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> toggle_;
};

} // namespace vantrel
