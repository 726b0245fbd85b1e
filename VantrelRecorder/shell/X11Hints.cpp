#include "X11Hints.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantrel {

namespace {

xcb_connection_t* connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t out = reply->atom;
    std::free(reply);
    return out;
}

xcb_window_t id(QWidget& window) {
    return static_cast<xcb_window_t>(window.winId());
}

// Adds states to _NET_WM_STATE of an unmapped window, keeping those already there.
void addStates(xcb_connection_t* c, xcb_window_t w, std::initializer_list<const char*> names) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return;
    std::vector<xcb_atom_t> have;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            have.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    for (const char* name : names) {
        const xcb_atom_t a = atom(c, name);
        if (a == XCB_ATOM_NONE) return;
        if (std::find(have.begin(), have.end(), a) == have.end()) have.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(have.size()), have.data());
}

} // namespace

bool onX11() {
    return connection() != nullptr;
}

bool composited() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // Called on every outline paint: ask the server for the atom once. Atoms live as long
    // as the server, and the process only ever talks to its one default display.
    static const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply) return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void onAllDesktops(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    // "All desktops" alone is not enough everywhere: xfwm4 puts such a window on its last
    // workspace unless it is also sticky.
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE) return;
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id(window), desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &all);
    addStates(c, id(window), {"_NET_WM_STATE_STICKY"});
    xcb_flush(c);
}

void stickAgain(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c || !window.isVisible()) return;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id(window);
    event.type = state;
    event.data.data32[0] = 1; // add
    event.data.data32[1] = sticky;
    event.data.data32[3] = 1; // from an application
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void skipTaskbar(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    addStates(c, id(window), {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    xcb_flush(c);
}

void utilityWindow(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    // The types in the order Qt gives a frameless tool window: KWin reads its own first.
    const xcb_atom_t types[] = {atom(c, "_NET_WM_WINDOW_TYPE_UTILITY"),
                                atom(c, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"),
                                atom(c, "_NET_WM_WINDOW_TYPE_NORMAL")};
    if (type == XCB_ATOM_NONE || types[0] == XCB_ATOM_NONE) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id(window), type, XCB_ATOM_ATOM, 32, 3, types);
    xcb_delete_property(c, id(window), XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_flush(c);
}

namespace {

void markNoShadow(xcb_connection_t* c, xcb_window_t w) {
    static const xcb_atom_t shadow = atom(c, "_COMPTON_SHADOW");
    if (shadow == XCB_ATOM_NONE) return;
    const uint32_t none = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, shadow, XCB_ATOM_CARDINAL, 32, 1, &none);
    xcb_flush(c);
}

// picom reads the hint on the top-level window, which is the window manager's frame once
// the window is reparented: each frame of a window marked gets the mark too.
class FrameMarks : public QAbstractNativeEventFilter {
public:
    explicit FrameMarks(xcb_connection_t* c) : c_(c) {}
    void add(xcb_window_t w) { marked_.push_back(w); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_REPARENT_NOTIFY) return false;
        auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
        if (std::find(marked_.begin(), marked_.end(), r->window) == marked_.end()) return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        if (screen && r->parent != screen->root) markNoShadow(c_, r->parent);
        return false;
    }

private:
    xcb_connection_t* c_;
    std::vector<xcb_window_t> marked_;
};

} // namespace

void noShadow(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    markNoShadow(c, id(window));
    // Lives as long as the application (the windows marked are the panel and the outline).
    static FrameMarks* frames = [c] {
        auto* f = new FrameMarks(c);
        QCoreApplication::instance()->installNativeEventFilter(f);
        return f;
    }();
    frames->add(id(window));
}

} // namespace vantrel
