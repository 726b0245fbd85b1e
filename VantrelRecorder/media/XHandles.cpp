/*
 * Creates and releases an MIT-SHM segment. attach makes a private System V segment, maps it into
 * this process and asks the server to attach it with a checked request. Only after the server's
 * answer is the segment marked for removal. A move hands over every field and leaves the source
 * empty. The destructor sends the server's detach if none was sent yet, then unmaps.
 */
#include "XHandles.h"

#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace vantrel {

ShmSegment ShmSegment::attach(xcb_connection_t* c, size_t size) {
    ShmSegment s;
    // 0600: only this user can map it.
    const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmid < 0) return s;
    void* addr = shmat(shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        // On a failed map the segment is removed at once, so no orphan is left behind.
        shmctl(shmid, IPC_RMID, nullptr);
        return s;
    }
    const xcb_shm_seg_t xid = xcb_generate_id(c);
    // The checked request blocks until the server has answered, so the server has finished using
    // the shmid before the next line removes it.
    auto* err = xcb_request_check(c, xcb_shm_attach_checked(c, xid, shmid, 0));
    shmctl(shmid, IPC_RMID, nullptr);
    if (err) {
        std::free(err);
        shmdt(addr);
        return s;
    }
    s.c_ = c;
    s.addr_ = static_cast<uint8_t*>(addr);
    s.xid_ = xid;
    s.size_ = size;
    return s;
}

ShmSegment::ShmSegment(ShmSegment&& other) noexcept
    : c_(std::exchange(other.c_, nullptr)), addr_(std::exchange(other.addr_, nullptr)),
      xid_(std::exchange(other.xid_, 0)), size_(std::exchange(other.size_, 0)) {}

ShmSegment& ShmSegment::operator=(ShmSegment&& other) noexcept {
    if (this != &other) {
        // old takes this segment's fields and releases them when it leaves scope, once this
        // already holds the other's.
        ShmSegment old(std::move(*this));
        c_ = std::exchange(other.c_, nullptr);
        addr_ = std::exchange(other.addr_, nullptr);
        xid_ = std::exchange(other.xid_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ShmSegment::~ShmSegment() {
    detach();
    // Unmapping happens here even after an earlier detach() cleared c_, since detach leaves addr_
    // alone.
    if (addr_) shmdt(addr_);
}

void ShmSegment::detach() {
    if (c_ && !xcb_connection_has_error(c_)) xcb_shm_detach(c_, xid_);
    c_ = nullptr;
}

} // namespace vantrel
