// Preloaded into kwin_wayland 5.27 on its virtual screen (scripts/kde-wayland.sh with
// VANTREL_KWIN_FRAMES): a screen cast of a monitor sends a picture when the monitor reports a
// finished frame (KWin::Output::outputChange), which kwin's hardware backend does after each
// frame and its virtual backend never does, so casts of the virtual screen stream nothing.
// This reports each finished frame as the hardware backend does, while the frame is still
// the current framebuffer, and keeps that picture for a cast that asks later (a throttled
// picture, the pointer moving): kwin's virtual backend can only copy its screen during a
// frame and crashes when asked at other times. Everything else (the composed picture, the
// stream, the portal and its dialog) is kwin's own.

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Rect {
    int x1, y1, x2, y2; // QRect's layout
};

void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}
void* any(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}

std::mutex lock;
std::vector<void*> outputs;
// The screen's picture at the end of its last frame, per output.
std::vector<std::pair<void*, std::shared_ptr<void>>> pictures;
bool inFrame = false, reporting = false;

// Its children (Xwayland, the programs it starts) run without this.
__attribute__((constructor)) void loaded() {
    unsetenv("LD_PRELOAD");
}

} // namespace

// KWin::Output::Output(QObject*): every output, as it is made.
extern "C" void _ZN4KWin6OutputC2EP7QObject(void* self, void* parent) {
    static auto real =
        reinterpret_cast<void (*)(void*, void*)>(next("_ZN4KWin6OutputC2EP7QObject"));
    real(self, parent);
    std::lock_guard guard(lock);
    outputs.push_back(self);
}

// KWin::Output::~Output(): gone.
extern "C" void _ZN4KWin6OutputD2Ev(void* self) {
    static auto real = reinterpret_cast<void (*)(void*)>(next("_ZN4KWin6OutputD2Ev"));
    {
        std::lock_guard guard(lock);
        std::erase(outputs, self);
        std::erase_if(pictures, [self](const auto& p) { return p.first == self; });
    }
    real(self);
}

// KWin::RenderLoop::beginFrame() / endFrame(): the compositor paints a frame in between.
extern "C" void _ZN4KWin10RenderLoop10beginFrameEv(void* self) {
    static auto real =
        reinterpret_cast<void (*)(void*)>(next("_ZN4KWin10RenderLoop10beginFrameEv"));
    inFrame = true;
    real(self);
}
extern "C" void _ZN4KWin10RenderLoop8endFrameEv(void* self) {
    static auto real = reinterpret_cast<void (*)(void*)>(next("_ZN4KWin10RenderLoop8endFrameEv"));
    inFrame = false;
    real(self);
}

// KWin::AbstractEglBackend::textureForOutput(Output*) const: a copy of the current
// framebuffer, which is the screen only while a frame is reported; else the last such copy.
std::shared_ptr<void>
textureForOutput(const void* self,
                 void* output) asm("_ZNK4KWin18AbstractEglBackend16textureForOutputEPNS_6OutputE");
std::shared_ptr<void> textureForOutput(const void* self, void* output) {
    using Real = std::shared_ptr<void> (*)(const void*, void*);
    static auto real = reinterpret_cast<Real>(
        next("_ZNK4KWin18AbstractEglBackend16textureForOutputEPNS_6OutputE"));
    std::lock_guard guard(lock);
    auto kept = std::find_if(pictures.begin(), pictures.end(),
                             [output](const auto& p) { return p.first == output; });
    if (!reporting) return kept != pictures.end() ? kept->second : nullptr;
    std::shared_ptr<void> picture = real(self, output);
    if (kept != pictures.end())
        kept->second = picture;
    else
        pictures.emplace_back(output, picture);
    return picture;
}

// KWin::GLFramebuffer::popFramebuffer(): the last framebuffer of a frame (the screen's own)
// is about to be popped: the frame is finished, and each output says so first.
extern "C" void* _ZN4KWin13GLFramebuffer14popFramebufferEv() {
    static auto real =
        reinterpret_cast<void* (*)()>(next("_ZN4KWin13GLFramebuffer14popFramebufferEv"));
    // QStack<GLFramebuffer*> s_fbos: its depth is the second int of its data's header.
    static auto stack = static_cast<const int* const*>(any("_ZN4KWin13GLFramebuffer6s_fbosE"));
    static auto changed = reinterpret_cast<void (*)(void*, const void*)>(
        any("_ZN4KWin6Output12outputChangeERK7QRegion"));
    static auto geometry =
        reinterpret_cast<Rect (*)(const void*)>(any("_ZNK4KWin6Output8geometryEv"));
    static auto region = reinterpret_cast<void (*)(void*, int, int, int, int, int)>(
        any("_ZN7QRegionC1EiiiiNS_10RegionTypeE"));
    static auto unregion = reinterpret_cast<void (*)(void*)>(any("_ZN7QRegionD1Ev"));
    const int depth = stack && *stack ? (*stack)[1] : 0;
    if (depth == 1 && inFrame && !reporting && changed && geometry && region && unregion) {
        std::vector<void*> all;
        {
            std::lock_guard guard(lock);
            all = outputs;
        }
        reporting = true;
        for (void* output : all) {
            const Rect r = geometry(output);
            void* damage[4] = {}; // a QRegion is one pointer; room to spare
            region(damage, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 0);
            changed(output, damage);
            unregion(damage);
        }
        reporting = false;
    }
    return real();
}
