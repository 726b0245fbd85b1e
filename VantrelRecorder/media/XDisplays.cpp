/*
 * Lists the X server's displays through RandR, as rectangles in root window pixels. With RandR 1.5
 * or later it asks for the active monitors and names each one from its name atom. Otherwise it
 * walks the current screen resources and keeps each connected output that drives a CRTC, taking
 * that CRTC's rectangle. Every reply is wrapped by reply(), so it is freed on each return path.
 * make gives each display the id that displayId returns for its name.
 */
#include "XDisplays.h"
#include "ScreenSize.h"

#include <cstdlib>
#include <memory>
#include <xcb/randr.h>

namespace vantrel {

namespace {

// An empty string when the server gives no reply; the monitor is still listed, under an empty
// name.
std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    auto r = reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(r.get())));
}

XDisplay make(std::string name, int x, int y, int w, int h) {
    XDisplay d;
    // The id is taken before the name is moved into the struct; swapping the two lines would hash
    // a moved-from string.
    d.id = displayId(name);
    d.name = std::move(name);
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    return d;
}

} // namespace

std::vector<XDisplay> xDisplays(xcb_connection_t* c, xcb_window_t root) {
    std::vector<XDisplay> out;
    if (!c || xcb_connection_has_error(c)) return out;
    const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return out;
    // Asks for 1.5; the server answers with the highest version it supports up to that.
    auto version =
        reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version) return out;

    // A 1.4 server has minor 4 and falls back to outputs; a 2.0 server takes the monitor path.
    if (version->major_version > 1 || version->minor_version >= 5) {
        // Monitors, as the desktop (and Qt's screen list) sees them.
        auto mons =
            reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
        // A failed monitor request returns an empty list; the output path is not tried in its
        // place.
        if (!mons) return out;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            const auto* m = it.data;
            // Monitors of zero size are skipped.
            if (m->width == 0 || m->height == 0) continue;
            out.push_back(make(atomName(c, m->name), m->x, m->y, m->width, m->height));
        }
        return out;
    }

    auto res = reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!res) return out;
    const auto* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    const int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    for (int i = 0; i < n; ++i) {
        auto info = reply(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
        // Disconnected outputs and outputs without a CRTC (crtc 0) are skipped.
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || !info->crtc) continue;
        auto crtc = reply(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
        if (!crtc || crtc->width == 0 || crtc->height == 0) continue;
        // The name in the reply has no terminating NUL, so its length is taken from the reply.
        std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                         static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
        out.push_back(make(std::move(name), crtc->x, crtc->y, crtc->width, crtc->height));
    }
    return out;
}

} // namespace vantrel
