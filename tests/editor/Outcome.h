#pragma once

#include "base/Problem.h"

#include "Wait.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <type_traits>

namespace vantrel::test {

// Runs a call to its end; gives the text of what it threw ("Problem: ..." or
// "PlatformError: ..."), or "" when it succeeded.
template <typename T> QString outcome(QCoro::Task<T> task, T* result = nullptr) {
    try {
        if constexpr (std::is_void_v<T>) {
            wait(std::move(task));
        } else {
            T value = wait(std::move(task));
            if (result) *result = value;
        }
    } catch (const Problem& e) {
        return "Problem: " + e.text();
    } catch (const PlatformError& e) {
        return "PlatformError: " + describe(e);
    }
    return {};
}

inline QString outcome(QCoro::Task<> task) {
    return outcome<void>(std::move(task));
}

} // namespace vantrel::test
