#pragma once

#include "SerialQueue.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

namespace vantrel {

namespace detail {

// Runs work elsewhere and resumes the awaiting coroutine on its own thread's event loop,
// so a coroutine started on the main thread never blocks it and always resumes there.
template <class F, class Launch> class ElsewhereAwaiter {
public:
    using R = std::invoke_result_t<F&>;

    ElsewhereAwaiter(F f, Launch launch) : f_(std::move(f)), launch_(std::move(launch)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> h) {
        QObject* home = QAbstractEventDispatcher::instance(QThread::currentThread());
        launch_([this, h, home] {
            try {
                if constexpr (std::is_void_v<R>)
                    f_();
                else
                    result_.emplace(f_());
            } catch (...) {
                error_ = std::current_exception();
            }
            QMetaObject::invokeMethod(
                home, [h] { h.resume(); }, Qt::QueuedConnection);
        });
    }

    R await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) return std::move(*result_);
    }

private:
    F f_;
    Launch launch_;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result_{};
    std::exception_ptr error_;
};

} // namespace detail

// g++ 12 destroys temporaries of a co_await expression twice. A lambda that captures
// anything with a destructor (a QString, a shared_ptr) must therefore be named first:
//     auto step = onQueue(queue, [name] { ... });
//     co_await step;
// Lambdas that capture only references or plain values can be written in place.

// co_await onQueue(queue, fn): fn runs on the serial queue while the caller's thread keeps
// turning its event loop; the result (or exception) comes back to the caller.
template <class F> auto onQueue(SerialQueue& queue, F f) {
    auto launch = [&queue](std::function<void()> job) { queue.post(std::move(job)); };
    return detail::ElsewhereAwaiter<F, decltype(launch)>(std::move(f), std::move(launch));
}

// co_await offThread(fn): fn runs on a thread of its own (for long blocking work such as
// finishing movie files).
template <class F> auto offThread(F f) {
    auto launch = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    return detail::ElsewhereAwaiter<F, decltype(launch)>(std::move(f), std::move(launch));
}

} // namespace vantrel
