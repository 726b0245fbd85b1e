#include "MicReader.h"

#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel {

namespace {

struct SourceLookup {
    PulseConnection* pulse;
    bool done = false;
    bool found = false;
    pa_sample_spec spec{};
};

// 16-bit and float sound goes through as the device gives it; anything else (24-bit,
// 32-bit integer, a-law…) is asked for as float, which the server converts without loss
// that matters, so every piece can be measured and written.
pa_sample_spec recordSpec(const pa_sample_spec& device) {
    pa_sample_spec s{};
    s.format = device.format == PA_SAMPLE_S16LE || device.format == PA_SAMPLE_FLOAT32LE
                   ? device.format
                   : PA_SAMPLE_FLOAT32LE;
    s.rate = device.rate ? device.rate : 48000;
    // The movie keeps mono or stereo; the server mixes wider sources down.
    s.channels = static_cast<uint8_t>(std::clamp<int>(device.channels, 1, 2));
    return s;
}

} // namespace

std::unique_ptr<MicReader> MicReader::open(const QString& source, Deliver deliver) {
    std::unique_ptr<MicReader> r(new MicReader);
    r->deliver_ = std::move(deliver);
    r->pulse_ = std::make_unique<PulseConnection>("Vantrel Recorder", std::chrono::seconds(3));
    if (!r->pulse_->ok()) return nullptr;
    const QByteArray name = source.toUtf8();

    PulseConnection::Lock lock(*r->pulse_);
    SourceLookup look{r->pulse_.get()};
    auto* op = pa_context_get_source_info_by_name(
        r->pulse_->context(), name.constData(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* l = static_cast<SourceLookup*>(data);
            if (info && !eol) {
                l->found = true;
                l->spec = info->sample_spec;
            }
            if (eol) l->done = true;
            l->pulse->signal();
        },
        &look);
    if (!r->pulse_->finish(op) || !look.found) return nullptr;

    const pa_sample_spec spec = recordSpec(look.spec);
    r->format_.rate = spec.rate;
    r->format_.channels = spec.channels;
    r->format_.isFloat = spec.format == PA_SAMPLE_FLOAT32LE;
    r->format_.bits = r->format_.isFloat ? 32 : 16;

    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    r->stream_ = pa_stream_new(r->pulse_->context(), "Microphone", &spec, &map);
    if (!r->stream_) return nullptr;
    pa_stream_set_read_callback(r->stream_, onRead, r.get());
    pa_stream_set_state_callback(r->stream_, onState, r.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec)); // about 20 ms a piece
    // A source that goes away ends the recording instead of silently moving it elsewhere.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(r->stream_, name.constData(), &attr, flags) < 0) return nullptr;
    const bool ready = r->pulse_->waitFor(
        [s = r->stream_] {
            const auto st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
        },
        std::chrono::seconds(3));
    if (!ready || pa_stream_get_state(r->stream_) != PA_STREAM_READY) return nullptr;

    // The server's own peak meter, 25 readings a second; the level falls back on it.
    const pa_sample_spec levelSpec{PA_SAMPLE_FLOAT32LE, 25, 1};
    r->level_ = pa_stream_new(r->pulse_->context(), "Level", &levelSpec, nullptr);
    if (r->level_) {
        pa_stream_set_read_callback(r->level_, onLevel, r.get());
        pa_buffer_attr la{};
        la.maxlength = static_cast<uint32_t>(-1);
        la.fragsize = sizeof(float);
        const auto lf = static_cast<pa_stream_flags_t>(
            PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        pa_stream_connect_record(r->level_, name.constData(), &la, lf);
    }
    return r;
}

MicReader::~MicReader() {
    if (!pulse_) return;
    {
        PulseConnection::Lock lock(*pulse_);
        for (pa_stream** s : {&stream_, &level_}) {
            if (!*s) continue;
            pa_stream_set_read_callback(*s, nullptr, nullptr);
            pa_stream_set_state_callback(*s, nullptr, nullptr);
            pa_stream_disconnect(*s);
            pa_stream_unref(*s);
            *s = nullptr;
        }
    }
    pulse_.reset();
}

std::optional<float> MicReader::serverLevel() const {
    const float v = serverLevel_.load();
    if (v < 0) return std::nullopt;
    return v;
}

void MicReader::onRead(pa_stream* s, size_t, void* self) {
    auto* r = static_cast<MicReader*>(self);
    const MediaTime arrival = hostNow();
    const int bpf = r->format_.bytesPerFrame();
    const auto rate = static_cast<int64_t>(r->format_.rate);
    for (;;) {
        // Everything still unread came in before now, this piece first: it began at least
        // that long ago, plus the time the sound spent in the source and on the way to us.
        // (The server's all-in latency is not used: for a monitor source it counts the
        // sink's playback ahead, and it jumps as the sink renders.)
        const size_t readable = pa_stream_readable_size(s);
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        const int64_t frames = static_cast<int64_t>(n) / bpf;
        if (data) {
            MediaTime measured =
                arrival - MediaTime::ratio(static_cast<int64_t>(std::max(readable, n)) / bpf, rate);
            if (const pa_timing_info* t = pa_stream_get_timing_info(s))
                measured =
                    measured - MediaTime::nanos(usecToNanos(t->source_usec + t->transport_usec));
            const MediaTime time = r->clock_.place(MediaTime::ratio(r->frames_, rate), measured);
            if (auto sample = Sample::sound(r->format_, data, n, time)) r->deliver_(sample, time);
        }
        // A hole is sound the server lost: the count moves on over it.
        r->frames_ += frames;
        pa_stream_drop(s);
    }
}

void MicReader::onLevel(pa_stream* s, size_t, void* self) {
    auto* r = static_cast<MicReader*>(self);
    for (;;) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        if (data && n >= sizeof(float)) {
            float v;
            std::memcpy(&v, static_cast<const uint8_t*>(data) + n - sizeof(float), sizeof v);
            if (std::isfinite(v)) r->serverLevel_ = std::clamp(std::fabs(v), 0.0f, 1.0f);
        }
        pa_stream_drop(s);
    }
}

void MicReader::onState(pa_stream* s, void* self) {
    auto* r = static_cast<MicReader*>(self);
    const auto st = pa_stream_get_state(s);
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && r->alive_.exchange(false))
        log("microphone stopped: the source went away");
    r->pulse_->signal();
}

} // namespace vantrel
