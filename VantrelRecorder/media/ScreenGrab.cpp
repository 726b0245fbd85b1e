#include "ScreenGrab.h"

#include "FramePool.h"
#include "OwnWindows.h"
#include "ScreenSize.h"
#include "XHandles.h"
#include "base/Problem.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <pthread.h>
#include <vector>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace vantrel {

namespace {

constexpr auto interval = std::chrono::nanoseconds(1'000'000'000 / 30);
const QString gone = QStringLiteral("That display is no longer connected.");
const QString lost = QStringLiteral("The connection to the X server was lost.");

} // namespace

// Shared memory segments attached to the X server. A segment handed out in a picture comes
// back when the last holder lets go of the picture, which may be long after the grab ended.
class ShmPool : public std::enable_shared_from_this<ShmPool> {
public:
    explicit ShmPool(size_t size) : size_(size) {}

    size_t size() const { return size_; }

    // A free segment (made on demand, at most `depth`), or -1.
    int take(xcb_connection_t* c) {
        std::lock_guard guard(lock_);
        for (size_t i = 0; i < segs_.size(); ++i)
            if (!segs_[i].busy) {
                segs_[i].busy = true;
                return static_cast<int>(i);
            }
        if (segs_.size() >= static_cast<size_t>(ScreenGrab::depth)) return -1;
        ShmSegment seg = ShmSegment::attach(c, size_);
        if (!seg) return -1;
        segs_.push_back({std::move(seg), true});
        return static_cast<int>(segs_.size() - 1);
    }

    uint32_t xid(int i) {
        std::lock_guard guard(lock_);
        return segs_[i].seg.xid();
    }
    uint8_t* addr(int i) {
        std::lock_guard guard(lock_);
        return segs_[i].seg.addr();
    }

    // A buffer over segment i that gives it back when freed.
    AVBufferRef* wrap(int i) {
        auto* holder = new Holder{shared_from_this(), i};
        AVBufferRef* b = av_buffer_create(addr(i), size_, &ShmPool::released, holder, 0);
        if (!b) delete holder;
        return b;
    }

    void giveBack(int i) {
        std::lock_guard guard(lock_);
        auto& s = segs_[i];
        s.busy = false;
        if (closed_) s.seg = {};
    }

    // The grab is over: the server lets go of every segment; those still held downstream
    // are unmapped when they come back.
    void close(xcb_connection_t* c) {
        std::lock_guard guard(lock_);
        closed_ = true;
        for (auto& s : segs_) {
            s.seg.detach();
            if (!s.busy) s.seg = {};
        }
        if (c && !xcb_connection_has_error(c)) xcb_flush(c);
    }

private:
    struct Segment {
        ShmSegment seg;
        bool busy = false;
    };
    struct Holder {
        std::shared_ptr<ShmPool> pool;
        int index;
    };
    static void released(void* opaque, uint8_t*) {
        auto* h = static_cast<Holder*>(opaque);
        h->pool->giveBack(h->index);
        delete h;
    }

    std::mutex lock_;
    size_t size_;
    std::vector<Segment> segs_;
    bool closed_ = false;
};

std::shared_ptr<ScreenGrab> ScreenGrab::open(const std::string& xdisplay, uint32_t display,
                                             bool leaveOutOwn) {
    std::shared_ptr<ScreenGrab> g(new ScreenGrab);
    int screenNumber = 0;
    g->c_ = xcb_connect(xdisplay.empty() ? nullptr : xdisplay.c_str(), &screenNumber);
    if (!g->c_ || xcb_connection_has_error(g->c_))
        throw PlatformError(QStringLiteral("The screen cannot be recorded: no X display answers."));
    const xcb_setup_t* setup = xcb_get_setup(g->c_);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        throw PlatformError(
            QStringLiteral("The screen cannot be recorded: the X screen is missing."));
    const xcb_screen_t* screen = it.data;
    g->root_ = screen->root;

    // Pictures are taken as they lie in the server: 32 bits a pixel, little-endian, so the
    // bytes read blue, green, red and a spare byte.
    bool fits = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                (screen->root_depth == 24 || screen->root_depth == 32);
    bool bpp32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth) bpp32 = f.data->bits_per_pixel == 32;
    if (!fits || !bpp32)
        throw PlatformError(
            QStringLiteral("The screen cannot be recorded: its colour depth is not supported."));

    g->display_ = display;
    bool found = false;
    for (const auto& d : xDisplays(g->c_, g->root_))
        if (d.id == display) {
            g->where_ = d;
            found = true;
            break;
        }
    if (!found) throw Problem(gone);
    g->out_ = streamSize(g->where_.width, g->where_.height, 1.0);

    if (const auto* ext = xcb_get_extension_data(g->c_, &xcb_shm_id); ext && ext->present) {
        auto v = reply(xcb_shm_query_version_reply(g->c_, xcb_shm_query_version(g->c_), nullptr));
        g->shm_ = v != nullptr;
    }
    if (const auto* ext = xcb_get_extension_data(g->c_, &xcb_xfixes_id); ext && ext->present) {
        auto v = reply(
            xcb_xfixes_query_version_reply(g->c_, xcb_xfixes_query_version(g->c_, 4, 0), nullptr));
        g->xfixes_ = v && v->major_version >= 1;
    }
    if (leaveOutOwn) g->own_ = OwnWindows::open(g->c_, screen, g->shm_, g->lacking_);
    QString why;
    if (!g->grab(why).picture)
        throw PlatformError(
            why.isEmpty()
                ? QStringLiteral("The screen cannot be recorded: the X server refused the grab.")
                : why);
    return g;
}

ScreenGrab::~ScreenGrab() {
    own_.reset();
    if (pool_) pool_->close(c_);
    if (c_) xcb_disconnect(c_);
}

void ScreenGrab::start(Deliver deliver, Ended ended) {
    std::lock_guard guard(lock_);
    if (running_) return;
    deliver_ = std::move(deliver);
    ended_ = std::move(ended);
    running_ = true;
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void ScreenGrab::stop() {
    std::unique_lock guard(lock_);
    stopping_ = true;
    wake_.notify_all();
    if (std::this_thread::get_id() == thread_) return;
    wake_.wait(guard, [this] { return !running_; });
}

void ScreenGrab::run() {
    pthread_setname_np(pthread_self(), "vantrel.screen");
    {
        std::lock_guard guard(lock_);
        thread_ = std::this_thread::get_id();
    }
    auto next = std::chrono::steady_clock::now();
    int sinceCheck = 0;
    QString why;
    for (;;) {
        {
            std::unique_lock guard(lock_);
            if (wake_.wait_until(guard, next, [this] { return stopping_; })) break;
        }
        // Where the display is, about once a second: it may have moved or gone.
        if (++sinceCheck >= 30) {
            sinceCheck = 0;
            if (!follow(why)) break;
        }
        const auto began = std::chrono::steady_clock::now();
        auto [picture, time] = grab(why);
        if (picture)
            deliver_(picture, time);
        else if (!why.isEmpty())
            break;
        // On a steady cadence, but never two grabs closer than 1/30 s: a late grab delays
        // the next one instead of bunching them.
        next = std::max(next + interval, began + interval);
    }
    Ended ended;
    {
        std::lock_guard guard(lock_);
        if (!why.isEmpty() && !stopping_) ended = ended_;
    }
    if (ended) ended(why);
    std::lock_guard guard(lock_);
    running_ = false;
    deliver_ = nullptr;
    ended_ = nullptr;
    wake_.notify_all();
}

bool ScreenGrab::follow(QString& why) {
    if (xcb_connection_has_error(c_)) {
        why = lost;
        return false;
    }
    for (const auto& d : xDisplays(c_, root_))
        if (d.id == display_) {
            where_ = d;
            return true;
        }
    why = xcb_connection_has_error(c_) ? lost : gone;
    return false;
}

ScreenGrab::Grabbed ScreenGrab::grab(QString& why) {
    const int w = where_.width, h = where_.height;
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    if (shm_ && (!pool_ || pool_->size() < bytes)) {
        if (pool_) pool_->close(c_);
        pool_ = std::make_shared<ShmPool>(bytes);
    }

    FramePtr frame(av_frame_alloc());
    if (!frame) return {};
    // Our windows' places are looked up before the grab, so that the grab and the rebuilding
    // of what they cover follow each other in the server with nothing between.
    if (own_) own_->prepare(where_);
    int seg = -1;
    const bool scaled = !shm_ || out_.width != w || out_.height != h;
    xcb_shm_get_image_cookie_t shmCookie{};
    xcb_get_image_cookie_t plainCookie{};
    if (shm_) {
        seg = pool_->take(c_);
        if (seg < 0) {
            if (xcb_connection_has_error(c_)) why = lost;
            return {};
        }
        shmCookie = xcb_shm_get_image(c_, root_, static_cast<int16_t>(where_.x),
                                      static_cast<int16_t>(where_.y), static_cast<uint16_t>(w),
                                      static_cast<uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                      pool_->xid(seg), 0);
    } else {
        plainCookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                    static_cast<int16_t>(where_.x), static_cast<int16_t>(where_.y),
                                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u);
    }
    if (own_) own_->request(shm_ ? pool_->xid(seg) : 0);
    // Asked together, so the pointer costs no round trip of its own. Its reply also says the
    // rectangles of our windows were rebuilt in the grab's memory (requests are done in order);
    // without XFIXES a request of no cost says it.
    xcb_xfixes_get_cursor_image_cookie_t cursorCookie{};
    xcb_get_input_focus_cookie_t syncCookie{};
    if (xfixes_)
        cursorCookie = xcb_xfixes_get_cursor_image(c_);
    else if (own_)
        syncCookie = xcb_get_input_focus(c_);

    uint8_t* pixels = nullptr;
    Reply<xcb_get_image_reply_t> plain(nullptr, &std::free);
    if (shm_) {
        xcb_generic_error_t* err = nullptr;
        auto r = reply(xcb_shm_get_image_reply(c_, shmCookie, &err));
        std::free(err);
        if (r) {
            pixels = pool_->addr(seg);
            frame->buf[0] = pool_->wrap(seg);
            if (!frame->buf[0]) {
                pool_->giveBack(seg);
                pixels = nullptr;
            }
        } else {
            pool_->giveBack(seg);
        }
    } else {
        xcb_generic_error_t* err = nullptr;
        plain.reset(xcb_get_image_reply(c_, plainCookie, &err));
        std::free(err);
        if (plain && xcb_get_image_data_length(plain.get()) >= static_cast<int>(bytes))
            pixels = xcb_get_image_data(plain.get());
    }
    const MediaTime time = hostNow();
    auto cursor =
        reply(xfixes_ ? xcb_xfixes_get_cursor_image_reply(c_, cursorCookie, nullptr) : nullptr);
    if (!xfixes_ && own_) reply(xcb_get_input_focus_reply(c_, syncCookie, nullptr));
    if (own_) own_->patch(pixels, w * 4);
    if (!pixels) {
        // A failed grab with the server still there means the display moved or went away.
        if (xcb_connection_has_error(c_))
            why = lost;
        else
            follow(why);
        return {};
    }
    if (cursor) drawPointer(pixels, w * 4, w, h, cursor.get());

    if (scaled) {
        // Scaled down (or copied out of the reply) into a picture of its own; the segment
        // goes back at once.
        frame = copyOrScale(pixels, w * 4, {w, h}, out_, AV_PIX_FMT_BGR0, pictures_);
        if (!frame) return {};
    } else {
        frame->data[0] = pixels;
        frame->linesize[0] = w * 4;
        frame->format = AV_PIX_FMT_BGR0;
        frame->width = w;
        frame->height = h;
    }
    return {Sample::picture(std::move(frame), time, MediaTime::ratio(1, 30)), time};
}

void ScreenGrab::drawPointer(uint8_t* pixels, int stride, int width, int height,
                             const void* cursorReply) {
    const auto* r = static_cast<const xcb_xfixes_get_cursor_image_reply_t*>(cursorReply);
    const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(r);
    const int left = r->x - r->xhot - where_.x;
    const int top = r->y - r->yhot - where_.y;
    for (int cy = 0; cy < r->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= height) continue;
        auto* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int cx = 0; cx < r->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= width) continue;
            const uint32_t src = image[cy * r->width + cx]; // premultiplied ARGB
            const uint32_t a = src >> 24;
            if (a == 0) continue;
            uint8_t* px = row + x * 4;
            const uint32_t keep = 255 - a;
            px[0] = static_cast<uint8_t>((src & 0xff) + px[0] * keep / 255);
            px[1] = static_cast<uint8_t>(((src >> 8) & 0xff) + px[1] * keep / 255);
            px[2] = static_cast<uint8_t>(((src >> 16) & 0xff) + px[2] * keep / 255);
        }
    }
}

} // namespace vantrel
