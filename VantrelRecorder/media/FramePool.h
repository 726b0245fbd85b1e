#pragma once

#include <cstddef>

extern "C" {
#include <libavutil/buffer.h>
}

namespace vantrel {

// Picture buffers of one size, reused: a fresh allocation of several megabytes at 30
// pictures a second would cost page faults on the thread that makes them.
class FramePool {
public:
    explicit FramePool(size_t size)
        : size_(size), pool_(av_buffer_pool_init(size, av_buffer_allocz)) {}
    ~FramePool() { av_buffer_pool_uninit(&pool_); } // frees once the last frame is released
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    size_t size() const { return size_; }
    // A buffer of size() bytes (zeroed the first time it is handed out), or null.
    AVBufferRef* get() { return pool_ ? av_buffer_pool_get(pool_) : nullptr; }

private:
    size_t size_;
    AVBufferPool* pool_;
};

} // namespace vantrel
