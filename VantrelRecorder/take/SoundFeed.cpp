/*
 * Turns timed PCM sound samples into fixed-size planar float frames for an AAC encoder. add
 * converts each sample to interleaved float, compares its time with the running output position
 * and inserts silence or skips leading frames when they differ beyond the tolerance, then push
 * runs the floats through a swresample context into an audio FIFO. drain cuts frameSize pieces
 * from the FIFO into one reused AVFrame and hands them to emit with a running pts. finish pads to
 * the end time, flushes the resampler and drains the rest.
 */
#include "SoundFeed.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel {

namespace {

// Larger differences between the running sample count and a sample's own time are taken
// as lost or overlapping sound; smaller ones as jitter of the stamps.
constexpr int64_t toleranceMs = 15;
// A single jump never fills more than this with silence (a stamp far in the future).
constexpr int64_t maxSilenceSeconds = 3600;
constexpr int maxChannels = 64;

// Checks byte order at run time by reading the first byte of the 16-bit value 1.
bool littleEndianHost() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// One sample value of any supported layout, as a float in [-1, 1].
float readValue(const uint8_t* p, const AudioFormat& f, bool swap) {
    // readableSound caps bits at 64, so at most eight bytes are copied; when swap is set they are
    // reversed so b always holds the least significant byte first.
    const int bytes = f.bits / 8;
    uint8_t b[8];
    for (int i = 0; i < bytes; ++i)
        b[i] = swap ? p[bytes - 1 - i] : p[i];
    if (f.isFloat) {
        if (bytes == 4) {
            float v;
            std::memcpy(&v, b, 4);
            return std::isfinite(v) ? v : 0.0f;
        }
        double v;
        std::memcpy(&v, b, 8);
        return std::isfinite(v) ? static_cast<float>(v) : 0.0f;
    }
    // Integers: assemble little-endian, then sign or offset.
    uint64_t u = 0;
    for (int i = bytes - 1; i >= 0; --i)
        u = (u << 8) | b[i];
    const int bits = f.bits;
    const double scale = std::ldexp(1.0, bits - 1);
    if (f.isSigned) {
        const uint64_t sign = uint64_t{1} << (bits - 1);
        // For 24 bits, u = 0xFFFFFF xor 0x800000 gives 0x7FFFFF, minus 0x800000 gives -1; at 64
        // bits that subtraction would overflow int64, so the bits are cast directly.
        const int64_t s = bits == 64
                              ? static_cast<int64_t>(u)
                              : static_cast<int64_t>((u ^ sign)) - static_cast<int64_t>(sign);
        return static_cast<float>(static_cast<double>(s) / scale);
    }
    // Unsigned values are centred on the midpoint: 8-bit 128 becomes 0, 0 becomes -1, 255 about
    // 0.992.
    return static_cast<float>((static_cast<double>(u) - scale) / scale);
}

// The sound's frames from `from` on, as interleaved floats.
void toFloat(const Sample& sound, const AudioFormat& f, int64_t from, std::vector<float>& out) {
    const int64_t frames = sound.frames();
    const int ch = f.channels;
    const int bytes = f.bits / 8;
    const uint8_t* data = sound.data();
    out.resize(static_cast<size_t>((frames - from) * ch));
    const bool swap = f.bigEndian == littleEndianHost();
    if (f.interleaved && !f.isFloat && f.bits == 16 && f.isSigned && !swap) {
        const uint8_t* p = data + from * ch * 2;
        for (size_t i = 0; i < out.size(); ++i) {
            int16_t v;
            std::memcpy(&v, p + i * 2, 2);
            out[i] = static_cast<float>(v) / 32768.0f;
        }
        return;
    }
    for (int64_t n = from; n < frames; ++n)
        for (int c = 0; c < ch; ++c) {
            // Planar data keeps each channel's frames back to back in one buffer: stereo 16-bit
            // with 480 frames puts frame 10 of channel 1 at byte (480 + 10) * 2 = 980.
            const int64_t at = f.interleaved ? (n * ch + c) * bytes : (c * frames + n) * bytes;
            out[static_cast<size_t>((n - from) * ch + c)] = readValue(data + at, f, swap);
        }
}

// Example: 1.5 s at 48000 Hz gives 72000 frames.
int64_t framesAt(MediaTime t, int rate) {
    return static_cast<int64_t>(std::llround(static_cast<double>(t.ns) * rate / 1e9));
}

} // namespace

bool readableSound(const AudioFormat& f) {
    if (!f.linearPCM || !std::isfinite(f.rate) || f.rate < 1000 || f.rate > 768000) return false;
    if (f.channels < 1 || f.channels > maxChannels) return false;
    if (f.isFloat) return f.bits == 32 || f.bits == 64;
    return f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32 || f.bits == 64;
}

SoundFeed::SoundFeed(int rate, int channels, int frameSize, Emit emit)
    : rate_(rate), channels_(channels), frameSize_(frameSize), emit_(std::move(emit)) {
    // The fifo starts with room for four encoder frames; out_ and planes_ hold one buffer and
    // pointer per output channel for push.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, frameSize_ * 4);
    frame_ = av_frame_alloc();
    out_.resize(static_cast<size_t>(channels_));
    planes_.resize(static_cast<size_t>(channels_));
}

SoundFeed::~SoundFeed() {
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    av_frame_free(&frame_);
}

int SoundFeed::configure(const AudioFormat& format) {
    if (swr_ && in_ == format) return 0;
    if (swr_) {
        // What the old resampler still holds belongs before the new sound.
        int r = push(nullptr, 0);
        if (r < 0) return r;
        swr_free(&swr_);
    }
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, format.channels);
    av_channel_layout_default(&outLayout, channels_);
    // Input is always declared interleaved float because toFloat converts every layout first;
    // output is planar float at the encoder rate, with default layouts for both channel counts. On
    // failure in_ is cleared so the next sample tries again.
    int r = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLTP, rate_, &inLayout,
                                AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(format.rate)), 0,
                                nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r >= 0) r = swr_init(swr_);
    if (r < 0) {
        swr_free(&swr_);
        in_.reset();
        return r;
    }
    in_ = format;
    return 0;
}

int64_t SoundFeed::position() const {
    return taken_ + (swr_ ? swr_get_delay(swr_, rate_) : 0);
}

int SoundFeed::add(const Sample& sound, MediaTime at, bool exact) {
    const auto& format = sound.audioFormat();
    if (!format || !readableSound(*format) || !fifo_ || !frame_) return 0;
    const int64_t frames = sound.frames();
    if (frames <= 0 || !sound.data()) return 0;
    int r = configure(*format);
    if (r < 0) return r;

    // Silence and skipping act on input frames, so output counts are scaled: at 44100 Hz in and
    // 48000 out the ratio is 0.91875, and a 480-frame gap becomes 441 input frames of silence.
    const double inPerOut = format->rate / rate_;
    const int64_t diff = framesAt(at, rate_) - position();
    int64_t skip = 0;
    // The first sample always anchors the track; later ones re-anchor when exact or beyond the
    // tolerance, which at 44100 Hz is 15 * 44100 / 1000 = 661 frames after integer division.
    if (!anchored_ || exact || std::llabs(diff) > toleranceMs * rate_ / 1000) {
        // Only re-anchoring after the first sound counts toward filled_ and dropped_.
        const bool jump = anchored_;
        anchored_ = true;
        if (diff > 0) {
            r = pushSilence(static_cast<int64_t>(std::llround(diff * inPerOut)));
            if (r < 0) return r;
            if (jump) filled_ += diff;
        } else if (diff < 0) {
            skip = static_cast<int64_t>(std::llround(-diff * inPerOut));
            // dropped_ counts at most the sample's own length, converted back to output frames; a
            // sample lying wholly before the position is dropped entirely.
            if (jump) dropped_ += std::llround(double(std::min(skip, frames)) / inPerOut);
            if (skip >= frames) return 0;
        }
    }
    toFloat(sound, *format, skip, buffer_);
    return push(buffer_.data(), static_cast<int>(frames - skip));
}

int SoundFeed::pushSilence(int64_t frames) {
    frames = std::min<int64_t>(frames, maxSilenceSeconds * rate_);
    // Reached only from finish when no resampler exists: zeros go straight into the fifo in the
    // output layout, every channel pointer sharing one zero buffer, and taken_ advances directly.
    if (!swr_) {
        // No sound has come yet: silence straight in the output layout.
        std::vector<float> zeros(static_cast<size_t>(frameSize_), 0.0f);
        std::vector<void*> planes(static_cast<size_t>(channels_), zeros.data());
        while (frames > 0) {
            const int n = static_cast<int>(std::min<int64_t>(frames, frameSize_));
            if (av_audio_fifo_write(fifo_, planes.data(), n) < n) return AVERROR(ENOMEM);
            taken_ += n;
            frames -= n;
            int r = drain(false);
            if (r < 0) return r;
        }
        return 0;
    }
    // With a resampler the silence enters as interleaved input in 4096-frame chunks, so it passes
    // through the same rate conversion as the sound.
    constexpr int chunk = 4096;
    std::vector<float> zeros(static_cast<size_t>(chunk * in_->channels), 0.0f);
    while (frames > 0) {
        const int n = static_cast<int>(std::min<int64_t>(frames, chunk));
        int r = push(zeros.data(), n);
        if (r < 0) return r;
        frames -= n;
    }
    return 0;
}

int SoundFeed::push(const float* interleaved, int frames) {
    if (!swr_) return 0;
    // An upper bound for this input plus what is buffered; buffers stay at least one element long
    // so their data() pointers are never null.
    const int capacity = swr_get_out_samples(swr_, frames);
    if (capacity < 0) return capacity;
    for (int c = 0; c < channels_; ++c) {
        out_[c].resize(static_cast<size_t>(std::max(capacity, 1)));
        planes_[c] = reinterpret_cast<uint8_t*>(out_[c].data());
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(interleaved);
    // A null input flushes the resampler; taken_ counts only frames that reached the fifo.
    const int n = swr_convert(swr_, planes_.data(), capacity, interleaved ? &in : nullptr, frames);
    if (n < 0) return n;
    if (n > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes_.data()), n) < n)
        return AVERROR(ENOMEM);
    taken_ += n;
    return drain(false);
}

int SoundFeed::drain(bool all) {
    while (av_audio_fifo_size(fifo_) >= frameSize_ || (all && av_audio_fifo_size(fifo_) > 0)) {
        const int n = std::min(av_audio_fifo_size(fifo_), frameSize_);
        if (!frame_->buf[0]) {
            frame_->format = AV_SAMPLE_FMT_FLTP;
            frame_->nb_samples = frameSize_;
            frame_->sample_rate = rate_;
            av_channel_layout_default(&frame_->ch_layout, channels_);
            int r = av_frame_get_buffer(frame_, 0);
            if (r < 0) return r;
        }
        // The encoder may still hold the previous frame's buffer.
        frame_->nb_samples = frameSize_;
        // nb_samples is restored to full size first so any buffer av_frame_make_writable allocates
        // fits a whole frame, then cut to n for this read.
        int r = av_frame_make_writable(frame_);
        if (r < 0) return r;
        frame_->nb_samples = n;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) < n)
            return AVERROR(EIO);
        // pts counts output frames emitted: with frameSize 1024 the frames carry 0, 1024, 2048.
        frame_->pts = emitted_;
        emitted_ += n;
        r = emit_(frame_);
        if (r < 0) return r;
    }
    return 0;
}

int SoundFeed::finish(MediaTime end) {
    if (!fifo_ || !frame_) return AVERROR(ENOMEM);
    // missing is in output frames; with no input format yet the silence goes straight to output,
    // so the ratio is 1.
    const int64_t missing = framesAt(end, rate_) - position();
    if (missing > 0) {
        const double inPerOut = in_ ? in_->rate / rate_ : 1.0;
        int r = pushSilence(static_cast<int64_t>(std::llround(missing * inPerOut)));
        if (r < 0) return r;
    }
    int r = push(nullptr, 0); // what the resampler still holds
    if (r < 0) return r;
    // drain(true) emits the remainder as one short last frame.
    return drain(true);
}

} // namespace vantrel
