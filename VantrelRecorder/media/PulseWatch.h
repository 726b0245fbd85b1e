#pragma once

#include "Platform.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <vector>

namespace vantrel {

// Keeps the sound server's microphones and default source up to date from its change
// events, reconnecting while the server is away. Reading the lists never waits.
class PulseWatch {
public:
    // changed: called on the sound server's thread after the lists changed.
    explicit PulseWatch(std::function<void()> changed);
    ~PulseWatch();
    PulseWatch(const PulseWatch&) = delete;
    PulseWatch& operator=(const PulseWatch&) = delete;

    // Waits at most `timeout` for the first listing; false when none came.
    bool waitFirst(std::chrono::milliseconds timeout);

    bool connected() const;
    // Sources other than monitors, plus the default source even when it is a monitor (a
    // machine whose only microphone is a monitor, such as a test sound server, still
    // records). In the server's order.
    std::vector<DeviceInfo> microphones() const;
    std::optional<QString> defaultSource() const;

private:
    void connect();
    void lost();
    void fetch();
    void commit();
    static void onState(pa_context* c, void* self);

    std::function<void()> changed_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;

    // Being gathered on the server's thread.
    struct Source {
        QString name, description;
        bool monitor;
    };
    std::vector<Source> pending_;
    std::optional<QString> pendingDefault_;
    int waiting_ = 0; // answers still to come
    bool again_ = false;

    mutable std::mutex lock_;
    std::condition_variable listed_;
    bool connected_ = false;
    bool everListed_ = false;
    std::vector<DeviceInfo> mics_;
    std::optional<QString> default_;
};

} // namespace vantrel
