/*
 * Connects to a PulseAudio server on its own threaded main loop and waits, with a deadline, for
 * the context or an operation to settle. The context's state callback and the deadline's timer
 * both signal the loop, waking the waits in finish and waitUntil, which then recheck their
 * condition. When a setup step fails, construction leaves the object unconnected, and ok() reports
 * it.
 */
#include "Pulse.h"

namespace vantrel {

namespace {

// In either state the context never becomes ready or completes operations, so every wait stops on
// it.
bool failed(pa_context* c) {
    const auto s = pa_context_get_state(c);
    return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}

struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

// Runs on the loop's thread; the signal wakes waitUntil so that it sees passed.
void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* d = static_cast<Deadline*>(data);
    d->passed = true;
    pa_threaded_mainloop_signal(d->loop, 0);
}

} // namespace

PulseConnection::PulseConnection(const char* client, std::chrono::milliseconds timeout) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "vantrel.sound");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client);
    if (!context_) return;
    // Each state change signals the loop, so a waiting caller rechecks for ready or failed.
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    Lock lock(*this);
    // With NOAUTOSPAWN, no server is started when none runs; the context fails instead, which ends
    // the wait below.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    waitUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, timeout);
}

PulseConnection::~PulseConnection() {
    if (context_) {
        {
            Lock lock(*this);
            // Cleared first, so the callback cannot signal while the context is torn down.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseConnection::ok() const {
    if (!context_) return false;
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Like waitUntil, needs the loop's lock held, as pa_threaded_mainloop_wait requires. Returns false
// for a null op, a failed context or a cancelled operation.
bool PulseConnection::finish(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !failed(context_))
        pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    Deadline deadline{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval at{};
    // Milliseconds become microseconds: 500 ms adds 500000 µs to now.
    pa_timeval_add(pa_gettimeofday(&at), static_cast<pa_usec_t>(timeout.count()) * 1000);
    pa_time_event* ev = api->time_new(api, &at, deadlinePassed, &deadline);
    while (!done() && !failed(context_) && !deadline.passed)
        pa_threaded_mainloop_wait(loop_);
    // Freed before deadline leaves scope, so the timer can never write to it afterwards.
    api->time_free(ev);
    return done();
}

} // namespace vantrel
