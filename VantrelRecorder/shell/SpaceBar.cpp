/*
 * Filters application key presses: a space bar with no control, alt or meta held is swallowed, and
 * the toggle is queued to the event loop.
 */
#include "SpaceBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace vantrel {

bool togglesRecording(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers held = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return key == Qt::Key_Space && !(modifiers & held);
}

SpaceBar::SpaceBar(std::function<void()> toggle, QObject* parent)
    : QObject(parent), toggle_(std::move(toggle)) {}

bool SpaceBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Any other key press passes on untouched.
    if (!togglesRecording(key->key(), key->modifiers())) return false;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
        QApplication::activePopupWidget())
        return false;
    // The call is queued, so the toggle runs after this event is handled. The QPointer stops it if
    // the filter is destroyed first.
    if (!key->isAutoRepeat())
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<SpaceBar>(this)] {
                if (self && self->toggle_) self->toggle_();
            },
            Qt::QueuedConnection);
    return true;
}

} // namespace vantrel
