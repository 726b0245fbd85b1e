#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace vantrel::test {

namespace detail {
template <typename T, typename Slot>
QCoro::Task<> settle(QCoro::Task<T>& task, Slot& slot, std::exception_ptr& error, bool& done,
                     QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            slot = co_await task;
        (void)slot;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs the event loop until the task ends; gives its value or rethrows what it threw.
// (QCoro::waitFor of this QCoro version never returns when the task throws.)
template <typename T> T wait(QCoro::Task<T> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        bool slot = false;
        auto runner = detail::settle(task, slot, error, done, loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> slot;
        auto runner = detail::settle(task, slot, error, done, loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
        return std::move(*slot);
    }
}

} // namespace vantrel::test
