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

// A sound server of the test's own (PulseAudio with a null sink whose monitor hears a
// 440 Hz tone), used through PULSE_SERVER while the object lives, so a test may add and
// remove devices without disturbing tests that run beside it.
class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();
    bool ok() const { return ok_; }
    // Takes the server away, and brings it back at the same address.
    void stop();
    bool start();
    // Runs a pactl command line against this server; its exit status.
    int pactl(const QString& arguments);

private:
    struct Impl;
    Impl* impl_;
    bool ok_ = false;
};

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
