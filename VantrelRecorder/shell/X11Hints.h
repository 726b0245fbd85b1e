#pragma once

class QWidget;

namespace vantrel {

// What the X11 desktop offers a window beyond Qt's window flags. Both do nothing on other
// Qt platforms (offscreen, Wayland).

// Whether the windows are on an X server.
bool onX11();

// Whether a compositing manager runs, so that translucent pixels blend with what lies
// below. Without one they show as they are, and shapes need a window mask.
bool composited();

// Asks the window manager to show the window on every desktop; call before it is shown.
void onAllDesktops(QWidget& window);

// Asks the window manager to leave the window out of task bars and pagers; call before
// it is shown (Qt adds its own states to these when it maps the window).
void skipTaskbar(QWidget& window);

} // namespace vantrel
