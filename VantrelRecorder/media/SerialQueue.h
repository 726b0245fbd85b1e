#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantrel {

// One worker thread that runs work items one at a time, in the order they came: the
// samples queue ("vantrel.samples") and the capture queue ("vantrel.capture").
// Repeating timers fire on the same thread, on a fixed cadence (no drift).
class SerialQueue {
public:
    using Work = std::function<void()>;
    using TimerId = uint64_t;

    explicit SerialQueue(std::string label);
    // Runs what is queued, then stops the thread. Timers are dropped.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs work asynchronously.
    void post(Work work);
    // Runs work and waits for it; runs it inline when already on this queue, so a call
    // from the queue's own thread cannot deadlock.
    void sync(const Work& work);

    template <class F> auto syncResult(F&& f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f));
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(f()); });
            return std::move(*out);
        }
    }

    // A repeating timer: first run now, then every interval, each deadline measured from
    // the first so the cadence never drifts. A late queue runs one catch-up step, not many.
    TimerId every(std::chrono::nanoseconds interval, Work step);
    // After cancel returns, the step will not start again (a step running right now on
    // the queue's thread may still finish).
    void cancel(TimerId id);

private:
    struct Timer {
        std::chrono::nanoseconds interval;
        std::chrono::steady_clock::time_point next;
        std::shared_ptr<Work> step;
    };

    void run();

    std::string label_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Work> work_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vantrel
