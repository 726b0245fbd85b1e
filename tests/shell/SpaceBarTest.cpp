// The space-bar shortcut: which key presses toggle the recording, and what the filter
// lets through.

#include "shell/SpaceBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Each row is one key press and whether togglesRecording accepts it: space alone, with Shift or
// with the keypad flag toggles; Control, Alt or Meta, alone or beside Shift, stops it, and other
// keys never toggle.
TEST(SpaceBar, ModifierTable) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool toggles;
    };
    const Case cases[] = {
        {Qt::Key_Space, Qt::NoModifier, true},
        {Qt::Key_Space, Qt::ShiftModifier, true},
        {Qt::Key_Space, Qt::KeypadModifier, true},
        {Qt::Key_Space, Qt::ControlModifier, false},
        {Qt::Key_Space, Qt::AltModifier, false},
        {Qt::Key_Space, Qt::MetaModifier, false},
        {Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::Key_Space, Qt::ShiftModifier | Qt::MetaModifier, false},
        {Qt::Key_Return, Qt::NoModifier, false},
        {Qt::Key_A, Qt::NoModifier, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(togglesRecording(c.key, c.modifiers), c.toggles)
            << c.key << " " << c.modifiers.toInt();
}

// Counts the key presses that get through to it.
class Target : public QObject {
public:
    int presses = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) presses += 1;
        return QObject::event(e);
    }
};

// A Target behind a SpaceBar filter whose callback counts toggles, while target.presses counts
// only what the filter let through.
struct Filtered {
    int toggles = 0;
    SpaceBar bar{[this] { toggles += 1; }};
    Target target;
    Filtered() { target.installEventFilter(&bar); }

    void press(int key, Qt::KeyboardModifiers modifiers, bool repeat = false) {
        // The last argument marks an auto-repeat press, as a held key sends.
        QKeyEvent e(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(&target, &e);
    }
};

TEST(SpaceBar, SwallowsTheSpaceBarAndTogglesFromTheEventLoop) {
    Filtered f;
    f.press(Qt::Key_Space, Qt::ShiftModifier);
    // No presses means the filter swallowed the event, and the toggle count stays zero until
    // processEvents runs the queued callback.
    EXPECT_EQ(f.target.presses, 0);
    EXPECT_EQ(f.toggles, 0); // not inside the key handler
    QCoreApplication::processEvents();
    EXPECT_EQ(f.toggles, 1);
}

TEST(SpaceBar, OtherKeysPassOn) {
    Filtered f;
    f.press(Qt::Key_Space, Qt::ControlModifier);
    f.press(Qt::Key_A, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.target, &release);
    QCoreApplication::processEvents();
    // Control-space and A reach the target; the release is not counted as a press, and nothing
    // toggles.
    EXPECT_EQ(f.target.presses, 2);
    EXPECT_EQ(f.toggles, 0);
}

TEST(SpaceBar, HeldSpaceBarTogglesOnce) {
    Filtered f;
    f.press(Qt::Key_Space, Qt::NoModifier);
    for (int i = 0; i < 5; ++i)
        f.press(Qt::Key_Space, Qt::NoModifier, true);
    QCoreApplication::processEvents();
    // The repeats after the first press are swallowed without toggling again.
    EXPECT_EQ(f.toggles, 1);
    EXPECT_EQ(f.target.presses, 0);
}

TEST(SpaceBar, OpenMenuKeepsTheSpaceBar) {
    Filtered f;
    QMenu menu;
    menu.addAction("Front");
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QApplication::activePopupWidget());
    // While a popup menu is active the filter passes the space bar on to the target and does not
    // toggle.
    f.press(Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.toggles, 0);
    EXPECT_EQ(f.target.presses, 1);
    menu.close();
}

} // namespace
} // namespace vantrel
