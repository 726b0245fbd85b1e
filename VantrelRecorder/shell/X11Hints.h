#pragma once

class QWidget;

namespace vantrel {

// What the X11 desktop offers a window beyond Qt's window flags. All do nothing on other
// Qt platforms (offscreen, Wayland).

// Whether the windows are on an X server.
bool onX11();

// Whether a compositing manager runs, so that translucent pixels blend with what lies
// below. Without one they show as they are, and shapes need a window mask.
bool composited();

// Asks the window manager to show the window on every workspace (sticky, and on desktop
// "all"); call before it is shown. Managers that only read the state of a mapped window
// are asked again by stickAgain().
void onAllDesktops(QWidget& window);
void stickAgain(QWidget& window);

// Asks the window manager to leave the window out of task bars and pagers; call before
// it is shown (Qt adds its own states to these when it maps the window).
void skipTaskbar(QWidget& window);

// Marks a top-level Qt::Window as a frameless utility window, as Qt marks a Qt::Tool one,
// but without the WM_TRANSIENT_FOR that Qt gives every tool window: it names Qt's hidden
// client leader, which managers that check it (mutter) call invalid. Call before it is
// shown and after every change of its window flags.
void utilityWindow(QWidget& window);

// Asks a compositing manager to draw no shadow round the window (_COMPTON_SHADOW, read by
// picom and its kin); call before it is shown.
void noShadow(QWidget& window);

} // namespace vantrel
