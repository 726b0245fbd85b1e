/*
 * Runs posted work and repeating timer steps on one named thread, serialised by lock_ and woken
 * through wake_. post, sync and every change the queues under the lock and then notify; run drains
 * queued work before it looks at timers, and the destructor sets stopping_ so that run returns
 * only once the deque is empty.
 */
#include "SerialQueue.h"

#include <future>
#include <pthread.h>

namespace vantrel {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] {
        // Thread names are limited to 15 characters; "vantrel.samples" just fits.
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        run();
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        // Clearing timers_ here leaves only already queued work to run before the thread exits.
        timers_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (isCurrent())
            thread_.detach(); // destroyed from its own work: nothing left to wait for
        else
            thread_.join();
    }
}

void SerialQueue::post(Work work) {
    {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const Work& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> finished;
    auto result = finished.get_future();
    // Capturing work and finished by reference holds because result.get() below blocks until this
    // item has set the promise; an exception from work is rethrown to the caller there.
    post([&] {
        try {
            work();
            finished.set_value();
        } catch (...) {
            finished.set_exception(std::current_exception());
        }
    });
    result.get();
}

SerialQueue::TimerId SerialQueue::every(std::chrono::nanoseconds interval, Work step) {
    TimerId id;
    {
        std::lock_guard guard(lock_);
        id = nextTimer_++;
        // next starts at now, so the first step runs on the next pass of run().
        timers_[id] = Timer{interval, std::chrono::steady_clock::now(),
                            std::make_shared<Work>(std::move(step))};
    }
    wake_.notify_one();
    return id;
}

void SerialQueue::cancel(TimerId id) {
    std::lock_guard guard(lock_);
    timers_.erase(id);
}

void SerialQueue::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (!work_.empty()) {
            Work work = std::move(work_.front());
            work_.pop_front();
            guard.unlock();
            work();
            guard.lock();
            continue;
        }
        if (stopping_) return;

        const auto now = std::chrono::steady_clock::now();
        auto due = timers_.end();
        // Linear scan for the earliest deadline; on a tie the lowest id is kept.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (due == timers_.end() || it->second.next < due->second.next) due = it;

        if (due == timers_.end()) {
            wake_.wait(guard);
            continue;
        }
        if (due->second.next > now) {
            // A copy: cancel() may erase the timer while this waits without the lock.
            const auto deadline = due->second.next;
            wake_.wait_until(guard, deadline);
            continue;
        }
        Timer& t = due->second;
        // Deadlines advance in whole intervals past now: with a 33 ms interval, next at 100 ms and
        // now at 170 ms, next becomes 199 ms and one step runs.
        do {
            t.next += t.interval;
        } while (t.next <= now);
        auto step = t.step; // stays alive even if the timer is cancelled while it runs
        guard.unlock();
        (*step)();
        guard.lock();
    }
}

} // namespace vantrel
