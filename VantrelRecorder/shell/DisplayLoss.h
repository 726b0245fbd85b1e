#pragma once

#include <functional>

namespace vantrel {

// The X server going away. Qt answers a broken X connection with exit(1) from inside its
// own event processing, so the event loop never turns again and nothing queued to it runs.
// What is left are the warning Qt writes just before that exit and the exit's own
// handlers: at the first of them that finds Qt's X connection broken, on the main thread,
// `gone` runs once, without the event loop, and the process then ends with status 1 as Qt
// would have ended it. Disarmed when the event loop ends (the delegate and the
// connection go after it). Needs the application object; once per process. Off X11 (Wayland,
// off screen) it does nothing.
void watchDisplayLoss(std::function<void()> gone);

} // namespace vantrel
