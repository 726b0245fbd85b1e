// Loaded into the screen-cast backend of the headless test session only. The backend
// (0.7.0) will not start a cast unless the compositor offers a DMA-BUF format for the
// screencopy frame, which a software renderer never does. This repeats each shared-memory
// `buffer` event as a `linux_dmabuf` event of the same format; the backend then goes on
// with shared memory, as it would have without the check.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

// From libwayland-client, which the backend has loaded already; declared here so the shim
// needs no development headers.
struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);
uint32_t wl_proxy_get_version(struct wl_proxy* proxy);

typedef void (*handler)(void);
typedef int (*add_listener_fn)(struct wl_proxy*, void (**)(void), void*);

enum { BUFFER = 0, READY = 2, FAILED = 3, LINUX_DMABUF = 5, EVENTS = 7, SLOTS = 64 };

// The backend's own listener for each live frame.
static struct {
    struct wl_proxy* frame;
    const handler* listener;
} frames[SLOTS];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static const handler* original(struct wl_proxy* frame, int forget) {
    const handler* out = NULL;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < SLOTS; ++i)
        if (frames[i].frame == frame) {
            out = frames[i].listener;
            if (forget) frames[i].frame = NULL;
            break;
        }
    pthread_mutex_unlock(&lock);
    return out;
}

// wl_shm formats are DRM fourcc codes, except the two oldest.
static uint32_t fourcc(uint32_t shm) {
    if (shm == 0) return 0x34325241; // AR24
    if (shm == 1) return 0x34325258; // XR24
    return shm;
}

static void on_buffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                      uint32_t height, uint32_t stride) {
    const handler* l = original(frame, 0);
    if (!l) return;
    ((void (*)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t))l[BUFFER])(
        data, frame, format, width, height, stride);
    if (l[LINUX_DMABUF])
        ((void (*)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t))l[LINUX_DMABUF])(
            data, frame, fourcc(format), width, height);
}

#define FORWARD(name, index, forget, params, args)                                             \
    static void name params {                                                                  \
        const handler* l = original(frame, forget);                                            \
        if (l && l[index]) ((void(*) params)l[index]) args;                                    \
    }

FORWARD(on_flags, 1, 0, (void* data, struct wl_proxy* frame, uint32_t flags), (data, frame, flags))
FORWARD(on_ready, READY, 1,
        (void* data, struct wl_proxy* frame, uint32_t hi, uint32_t lo, uint32_t ns),
        (data, frame, hi, lo, ns))
FORWARD(on_failed, FAILED, 1, (void* data, struct wl_proxy* frame), (data, frame))
FORWARD(on_damage, 4, 0,
        (void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h),
        (data, frame, x, y, w, h))
FORWARD(on_dmabuf, LINUX_DMABUF, 0,
        (void* data, struct wl_proxy* frame, uint32_t format, uint32_t w, uint32_t h),
        (data, frame, format, w, h))
FORWARD(on_done, 6, 0, (void* data, struct wl_proxy* frame), (data, frame))

static const handler ours[EVENTS] = {(handler)on_buffer, (handler)on_flags, (handler)on_ready,
                                     (handler)on_failed, (handler)on_damage, (handler)on_dmabuf,
                                     (handler)on_done};

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**listener)(void), void* data) {
    static add_listener_fn next;
    if (!next) next = (add_listener_fn)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    const char* cls = wl_proxy_get_class(proxy);
    if (!cls || strcmp(cls, "zwlr_screencopy_frame_v1") != 0 || wl_proxy_get_version(proxy) < 3)
        return next(proxy, listener, data);
    // Slots are taken in turn: a frame the backend drops without a copy (PipeWire had no
    // buffer free for it, as under load) never gets `ready` or `failed`, and a table that
    // waited for those filled up after 64 such frames; from then on no cast could start.
    // A frame lives one capture, so 64 newer ones never come while it does.
    static int turn;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < SLOTS; ++i)
        if (frames[i].frame == proxy) frames[i].frame = NULL; // a dead frame's address
    const int slot = turn;
    turn = (turn + 1) % SLOTS;
    frames[slot].frame = proxy;
    frames[slot].listener = (const handler*)listener;
    pthread_mutex_unlock(&lock);
    return next(proxy, (void (**)(void))ours, data);
}
