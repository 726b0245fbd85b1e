#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace vantrel {

// An X resource this client made, freed with its kind's own request when the holder lets go.
// Nothing is sent on a connection that has failed (the server freed it then). The connection
// must outlive the holder.
template <auto Free> class XId {
public:
    XId() = default;
    // Takes over an id the connection already made a resource for.
    XId(xcb_connection_t* c, uint32_t id) : c_(c), id_(id) {}
    XId(XId&& other) noexcept : c_(other.c_), id_(std::exchange(other.id_, 0)) {}
    XId& operator=(XId&& other) noexcept {
        if (this != &other) {
            reset();
            c_ = other.c_;
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    XId(const XId&) = delete;
    XId& operator=(const XId&) = delete;
    ~XId() { reset(); }

    // A new id of the connection's, for the request that creates the resource; the one
    // held before is freed first.
    uint32_t make(xcb_connection_t* c) {
        reset();
        c_ = c;
        id_ = xcb_generate_id(c);
        return id_;
    }
    void reset() {
        if (id_ && c_ && !xcb_connection_has_error(c_)) Free(c_, id_);
        id_ = 0;
    }
    uint32_t get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }

private:
    xcb_connection_t* c_ = nullptr;
    uint32_t id_ = 0;
};

using XWindow = XId<&xcb_destroy_window>;
using XPixmap = XId<&xcb_free_pixmap>;
using XPicture = XId<&xcb_render_free_picture>;
using XRegion = XId<&xcb_xfixes_destroy_region>;

// System V shared memory mapped here and attached to the X server (MIT-SHM), so the server
// reads and writes pictures in it without a copy through the socket. Marked for removal as
// soon as it is attached: the memory goes with the last process that maps it, even if this
// one dies.
class ShmSegment {
public:
    ShmSegment() = default;
    // Null when the memory cannot be had or the server refuses it (nothing is left behind).
    static ShmSegment attach(xcb_connection_t* c, size_t size);
    ShmSegment(ShmSegment&& other) noexcept;
    ShmSegment& operator=(ShmSegment&& other) noexcept;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment(); // detach(), and unmapped here

    explicit operator bool() const { return addr_ != nullptr; }
    uint8_t* addr() const { return addr_; }
    xcb_shm_seg_t xid() const { return xid_; }
    size_t size() const { return size_; }
    // The server lets go of it; it stays mapped here until the holder goes, and the
    // connection is not used again (it may close first).
    void detach();

private:
    xcb_connection_t* c_ = nullptr;
    uint8_t* addr_ = nullptr;
    xcb_shm_seg_t xid_ = 0;
    size_t size_ = 0;
};

} // namespace vantrel
