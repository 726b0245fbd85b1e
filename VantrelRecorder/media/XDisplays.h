#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace vantrel {

// An XCB reply, which the caller owns and must free.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

// A display as the X server shows it: a RandR monitor (or, on servers before RandR 1.5, a
// connected output with a CRTC), in root window pixels.
struct XDisplay {
    uint32_t id = 0; // displayId(name)
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// The displays of the server, in its order; empty without RandR or when the connection
// failed.
std::vector<XDisplay> xDisplays(xcb_connection_t* c, xcb_window_t root);

} // namespace vantrel
