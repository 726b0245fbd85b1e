#pragma once

#include "media/Sample.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace vantrel::live {

// Turns the event loop until done() holds or the time is up.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void spinFor(std::chrono::milliseconds span);

// The log file the test program writes to (in a folder of its own).
QString logText();

// Runs a shell command; its exit status.
int sh(const QString& command);

// What a sink received, guarded for the samples queue writing and the test reading.
struct Received {
    struct Entry {
        SampleRef sample;
        MediaTime time;
        MediaTime at; // host time of the sink call
        bool onQueue;
    };
    mutable std::mutex lock;
    std::vector<Entry> entries;

    size_t size() const {
        std::lock_guard guard(lock);
        return entries.size();
    }
    std::vector<Entry> copy() const {
        std::lock_guard guard(lock);
        return entries;
    }
};

} // namespace vantrel::live

#define NEED_ENV(var)                                                                              \
    do {                                                                                           \
        if (qEnvironmentVariableIsEmpty(var))                                                      \
            GTEST_SKIP() << var " is not set (run under ./test)";                                  \
    } while (0)
