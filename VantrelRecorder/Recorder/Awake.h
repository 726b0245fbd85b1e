#pragma once

#include <QString>
#include <functional>

namespace vantrel {

// Keeps the machine and its display awake while on, through the desktop's screen-saver
// inhibitor on the session bus. Without a session bus, or when the call fails, it does
// nothing. The returned function must be called on the main thread.
std::function<void(bool on)> screenSaverInhibitor(const QString& reason);

} // namespace vantrel
