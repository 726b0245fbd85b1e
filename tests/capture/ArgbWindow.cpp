// Another program's half-transparent window for the own-windows tests: a window with a
// 32-bit visual filled with a premultiplied ARGB colour, kept open until stdin closes.
//   test-argb-window x y width height aarrggbb
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <xcb/xcb.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: test-argb-window x y width height aarrggbb\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const uint32_t argb = static_cast<uint32_t>(std::stoul(argv[5], nullptr, 16));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_visualid_t visual = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual;
         xcb_depth_next(&d))
        if (d.data->depth == 32)
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem && !visual;
                 xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) visual = v.data->visual_id;
    if (!visual) {
        std::fprintf(stderr, "test-argb-window: no 32-bit visual\n");
        return 1;
    }
    const xcb_colormap_t map = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, map, screen->root, visual);
    const xcb_window_t win = xcb_generate_id(c);
    // Premultiplied: the server and a compositing manager blend it as it is.
    const uint32_t values[] = {argb, 0, 1, map};
    xcb_create_window(c, 32, win, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                          XCB_CW_COLORMAP,
                      values);
    const char title[] = "half-transparent";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(c, win);
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);
    char b;
    while (read(0, &b, 1) > 0) {
    }
    xcb_disconnect(c);
    return 0;
}
