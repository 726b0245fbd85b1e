/*
 * Keeps a copy of the sound server's microphone list and default source, refreshed from the
 * server's own event thread, with a mutex and condition variable letting other threads read it or
 * wait for the first listing. connect() starts a context, and onState() either subscribes and
 * lists on success or calls lost() on failure. lost() empties the lists and arms a timer that
 * calls connect() again. fetch() sends two queries whose answers each end in commit(), which
 * publishes the new lists only after the second answer. A fetch asked for while another is still
 * pending is run once that one commits.
 */
#include "PulseWatch.h"

namespace vantrel {

namespace {
constexpr pa_usec_t retryAfter = 2'000'000; // a server that is away is looked for every 2 s
}

PulseWatch::PulseWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    // When the loop cannot be made, loop_ stays null and the destructor does nothing.
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "vantrel.devices");
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    // The loop thread already runs, so the context must be created under its lock.
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
}

PulseWatch::~PulseWatch() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (retry_) api->time_free(retry_);
    if (context_) {
        // Callbacks are cleared before disconnecting so that the TERMINATED state does not run
        // lost(), which would arm a new retry timer during teardown.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// On the server's thread (or with the loop locked).
void PulseWatch::connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vantrel Recorder devices");
    if (!context_) return;
    pa_context_set_state_callback(context_, &PulseWatch::onState, this);
    // A failure found at once may already have been handled by the state callback.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context_)
        lost();
}

void PulseWatch::onState(pa_context* c, void* self) {
    auto* w = static_cast<PulseWatch*>(self);
    switch (pa_context_get_state(c)) {
    // connected_ is set here, but waitFirst() only wakes once a listing commits.
    case PA_CONTEXT_READY: {
        {
            std::lock_guard guard(w->lock_);
            w->connected_ = true;
        }
        // Each source or server event triggers a full relisting rather than a patch of the single
        // changed entry.
        pa_context_set_subscribe_callback(
            c,
            [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
                static_cast<PulseWatch*>(self)->fetch();
            },
            w);
        auto* op =
            pa_context_subscribe(c,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr);
        // The subscription's result is not awaited, so the operation is dropped at once.
        if (op) pa_operation_unref(op);
        w->fetch();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        w->lost();
        break;
    default:
        break;
    }
}

// The server went away (or never answered): no microphones until it is back, and another
// try in a while.
void PulseWatch::lost() {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_unref(context_);
    context_ = nullptr;
    // Replies for the dropped context are not counted any more, so the next connection's fetch
    // starts from zero.
    waiting_ = 0;
    again_ = false;
    bool was;
    {
        std::lock_guard guard(lock_);
        was = !mics_.empty() || default_.has_value();
        connected_ = false;
        mics_.clear();
        default_.reset();
        // Set so that waitFirst() stops waiting and returns false when the server cannot be
        // reached.
        everListed_ = true;
    }
    listed_.notify_all();
    // changed_ runs only when microphones or a default source were listed before, so repeated
    // failed retries report nothing.
    if (was && changed_) changed_();
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), retryAfter);
    if (retry_) api->time_free(retry_);
    retry_ = api->time_new(
        api, &at,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* self) {
            auto* w = static_cast<PulseWatch*>(self);
            // The one-shot timer frees itself and clears retry_ before reconnecting, so neither
            // lost() nor the destructor frees it a second time.
            a->time_free(e);
            w->retry_ = nullptr;
            w->connect();
        },
        this);
}

// Asks for the default source and every source; commit() runs when both have answered.
void PulseWatch::fetch() {
    if (!context_) return;
    if (waiting_ > 0) {
        again_ = true; // a listing is on its way: ask again once it is in
        return;
    }
    pending_.clear();
    pendingDefault_.reset();
    // Two answers are expected: the server info and the end of the source list.
    waiting_ = 2;
    auto* a = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* self) {
            auto* w = static_cast<PulseWatch*>(self);
            if (info && info->default_source_name)
                w->pendingDefault_ = QString::fromUtf8(info->default_source_name);
            w->commit();
        },
        this);
    auto* b = pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* self) {
            auto* w = static_cast<PulseWatch*>(self);
            if (eol) {
                w->commit();
                return;
            }
            // Called once for each source, then once more with eol set; a source without a
            // description is shown by its name.
            if (info)
                w->pending_.push_back(
                    {QString::fromUtf8(info->name),
                     QString::fromUtf8(info->description ? info->description : info->name),
                     info->monitor_of_sink != PA_INVALID_INDEX});
        },
        this);
    if (a) pa_operation_unref(a);
    if (b) pa_operation_unref(b);
    // When a request cannot be sent, the count is reset so that the next event can start a new
    // listing.
    if (!a || !b) waiting_ = 0;
}

void PulseWatch::commit() {
    // Example: waiting_ is 2, the server info brings it to 1 and returns, and the end of the list
    // brings it to 0 and publishes.
    if (--waiting_ > 0) return;
    std::vector<DeviceInfo> mics;
    for (const auto& s : pending_)
        if (!s.monitor || s.name == pendingDefault_) mics.push_back({s.name, s.description});
    bool changed;
    {
        std::lock_guard guard(lock_);
        changed = mics != mics_ || pendingDefault_ != default_;
        mics_ = std::move(mics);
        default_ = pendingDefault_;
        everListed_ = true;
    }
    listed_.notify_all();
    // changed_ is called after the mutex is released, so it may read microphones() without
    // deadlocking.
    if (changed && changed_) changed_();
    if (again_) {
        again_ = false;
        fetch();
    }
}

bool PulseWatch::waitFirst(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // Returns false both on timeout and when the first result was a lost connection.
    return listed_.wait_for(guard, timeout, [this] { return everListed_; }) && connected_;
}

bool PulseWatch::connected() const {
    std::lock_guard guard(lock_);
    return connected_;
}

std::vector<DeviceInfo> PulseWatch::microphones() const {
    std::lock_guard guard(lock_);
    return mics_;
}

std::optional<QString> PulseWatch::defaultSource() const {
    std::lock_guard guard(lock_);
    return default_;
}

} // namespace vantrel
