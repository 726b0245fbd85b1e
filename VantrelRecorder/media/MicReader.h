#pragma once

#include "DriftClock.h"
#include "Pulse.h"
#include "Sample.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel {

// Records one source of the sound server. Each piece of sound is handed on, on the sound
// server's thread, with its time on the host clock: the count of frames since the start
// over the rate, anchored to the arrival times less the reported latency (DriftClock).
class MicReader {
public:
    using Deliver = std::function<void(const SampleRef& sound, MediaTime time)>;

    // Null when the server does not answer, has no source of that name, or refuses to
    // record it.
    static std::unique_ptr<MicReader> open(const QString& source, Deliver deliver);
    ~MicReader();
    MicReader(const MicReader&) = delete;
    MicReader& operator=(const MicReader&) = delete;

    // Whether sound still comes (false once the source went away).
    bool alive() const { return alive_; }
    // The sound server's own peak of the latest moment, 0 to 1; nothing while it has none.
    std::optional<float> serverLevel() const;

private:
    MicReader() = default;
    static void onRead(pa_stream* s, size_t bytes, void* self);
    static void onLevel(pa_stream* s, size_t bytes, void* self);
    static void onState(pa_stream* s, void* self);

    std::unique_ptr<PulseConnection> pulse_;
    pa_stream* stream_ = nullptr;
    pa_stream* level_ = nullptr;
    Deliver deliver_;
    AudioFormat format_;
    int64_t frames_ = 0; // counted on the server's thread
    DriftClock clock_;
    std::atomic<bool> alive_{true};
    std::atomic<float> serverLevel_{-1};
};

} // namespace vantrel
