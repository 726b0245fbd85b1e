#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <pulse/pulseaudio.h>

namespace vantrel {

// One connection to the sound server (PulseAudio, or PipeWire's server for it) with an
// event thread of its own. Callbacks run on that thread with the loop locked.
class PulseConnection {
public:
    // Connects and waits at most `timeout` for the server to answer; never starts a server.
    PulseConnection(const char* client, std::chrono::milliseconds timeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    bool ok() const;
    pa_context* context() const { return context_; }

    // Holds the loop's lock (not on the loop's own thread).
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until the operation ends or the connection fails; unrefs it.
    // Callbacks of the operation must call signal().
    bool finish(pa_operation* op);
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

    // With the lock held: waits until done() is true, the connection fails or the time is
    // up. Whatever done() looks at must be changed by a callback that calls signal().
    template <class Done> bool waitFor(Done done, std::chrono::milliseconds timeout);

private:
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

template <class Done> bool PulseConnection::waitFor(Done done, std::chrono::milliseconds timeout) {
    return waitUntil(std::function<bool()>(std::move(done)), timeout);
}

// pa_usec_t to our nanoseconds.
inline int64_t usecToNanos(pa_usec_t us) {
    return static_cast<int64_t>(us) * 1000;
}

} // namespace vantrel
