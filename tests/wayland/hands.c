// A person's hand on a KDE Plasma Wayland desktop: taps the touch screen, moves the pointer
// and clicks, or presses a key, through the compositor's own fake input (the program must be
// named in a desktop file's X-KDE-Wayland-Interfaces, as the desktop's own tools are).
//   hands tap X Y        a finger's tap at X,Y (the desktop's coordinates)
//   hands click X Y      left click at X,Y
//   hands move X Y       the pointer to X,Y
//   hands key CODE       press and release a key (Linux input code)
#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input* input;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener listener = {global, global_remove};

int main(int argc, char** argv) {
    const int click = argc == 4 && strcmp(argv[1], "click") == 0;
    const int move = argc == 4 && strcmp(argv[1], "move") == 0;
    const int tap = argc == 4 && strcmp(argv[1], "tap") == 0;
    const int key = argc == 3 && strcmp(argv[1], "key") == 0;
    if (!tap && !click && !move && !key) {
        fprintf(stderr,
                "usage: hands tap X Y | hands click X Y | hands move X Y | hands key CODE\n");
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "hands: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (!input) {
        fprintf(stderr, "hands: the compositor offers this program no fake input\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(input, "Vantrel tests", "a person's hand in a test");
    if (tap) {
        org_kde_kwin_fake_input_touch_down(input, 0, wl_fixed_from_double(atof(argv[2])),
                                           wl_fixed_from_double(atof(argv[3])));
        org_kde_kwin_fake_input_touch_frame(input);
        wl_display_roundtrip(display);
        usleep(80000);
        org_kde_kwin_fake_input_touch_up(input, 0);
        org_kde_kwin_fake_input_touch_frame(input);
    }
    if (click || move) {
        org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_double(atof(argv[2])),
                                                        wl_fixed_from_double(atof(argv[3])));
    }
    if (click) {
        wl_display_roundtrip(display);
        usleep(100000);
        const uint32_t left = 0x110; // BTN_LEFT
        org_kde_kwin_fake_input_button(input, left, WL_POINTER_BUTTON_STATE_PRESSED);
        wl_display_roundtrip(display);
        usleep(50000);
        org_kde_kwin_fake_input_button(input, left, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (key) {
        const uint32_t code = (uint32_t)atoi(argv[2]);
        org_kde_kwin_fake_input_keyboard_key(input, code, WL_KEYBOARD_KEY_STATE_PRESSED);
        wl_display_roundtrip(display);
        usleep(50000);
        org_kde_kwin_fake_input_keyboard_key(input, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
