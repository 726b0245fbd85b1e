/*
 * Builds immutable, reference-counted media samples around FFmpeg frames: pictures take over a
 * frame they are given, and sound copies raw bytes into a padded frame buffer. The AudioFormat is
 * kept beside the frame so that the bytes stay described even when no FFmpeg sample format
 * matches. Retimed and untimed variants are new samples over clones of the same frame.
 */
#include "Sample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

namespace vantrel {

namespace {

// Room FFmpeg readers may over-read past the end of a buffer.
constexpr size_t padding = 64;

AVSampleFormat ffmpegFormat(const AudioFormat& f) {
    // Only little-endian, interleaved linear PCM in one of five layouts maps to an FFmpeg format;
    // 24-bit audio, for example, gives AV_SAMPLE_FMT_NONE.
    if (!f.linearPCM || f.bigEndian || !f.interleaved) return AV_SAMPLE_FMT_NONE;
    if (f.isFloat) {
        if (f.bits == 32) return AV_SAMPLE_FMT_FLT;
        if (f.bits == 64) return AV_SAMPLE_FMT_DBL;
        return AV_SAMPLE_FMT_NONE;
    }
    if (f.bits == 16 && f.isSigned) return AV_SAMPLE_FMT_S16;
    if (f.bits == 32 && f.isSigned) return AV_SAMPLE_FMT_S32;
    if (f.bits == 8 && !f.isSigned) return AV_SAMPLE_FMT_U8;
    return AV_SAMPLE_FMT_NONE;
}

} // namespace

Sample::~Sample() {
    av_frame_free(&frame_);
}

// The constructor is private, so samples are built here with new and not through make_shared.
SampleRef Sample::wrap(Sample* s) {
    return SampleRef(s);
}

SampleRef Sample::picture(FramePtr frame, MediaTime pts, MediaTime duration, bool holdable) {
    if (!frame) return nullptr;
    auto* s = new Sample;
    // The sample takes ownership of the frame and frees it in its destructor.
    s->frame_ = frame.release();
    s->holdable_ = holdable;
    s->timing_.pts = pts;
    s->timing_.duration = duration;
    return wrap(s);
}

SampleRef Sample::sound(const AudioFormat& format, const void* bytes, size_t size, MediaTime pts) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    // The zeroed padding after the bytes keeps FFmpeg's over-reads inside the buffer.
    AVBufferRef* buf = av_buffer_alloc(size + padding);
    if (!buf) {
        av_frame_free(&frame);
        return nullptr;
    }
    if (size) std::memcpy(buf->data, bytes, size);
    std::memset(buf->data + size, 0, padding);
    frame->buf[0] = buf;
    frame->data[0] = buf->data;
    frame->extended_data = frame->data;
    const int bpf = format.bytesPerFrame();
    // Example: 1000 bytes of 24-bit stereo (6 bytes a frame) gives 166 frames with 4 bytes left
    // over; a zero bytes-per-frame value gives 0 frames.
    frame->nb_samples = bpf > 0 ? static_cast<int>(size / static_cast<size_t>(bpf)) : 0;
    frame->linesize[0] = static_cast<int>(size);
    frame->format = ffmpegFormat(format);
    frame->sample_rate = static_cast<int>(format.rate);
    // A format with no channels is given a mono layout.
    av_channel_layout_default(&frame->ch_layout, format.channels > 0 ? format.channels : 1);

    auto* s = new Sample;
    s->frame_ = frame;
    s->audio_ = format;
    s->size_ = size;
    s->timing_.pts = pts;
    // Example: 250 frames at 48000 Hz last 250/48000 s.
    s->timing_.duration =
        format.rate > 0 ? MediaTime::ratio(frame->nb_samples, static_cast<int64_t>(format.rate))
                        : MediaTime::invalid();
    return wrap(s);
}

std::optional<VideoDims> Sample::dims() const {
    if (audio_ || !frame_ || frame_->width <= 0 || frame_->height <= 0) return std::nullopt;
    return VideoDims{frame_->width, frame_->height};
}

const uint8_t* Sample::data() const {
    return frame_ ? frame_->data[0] : nullptr;
}

int64_t Sample::frames() const {
    return frame_ && audio_ ? frame_->nb_samples : 0;
}

SampleRef Sample::retimed(MediaTime to) const {
    if (!hasTiming_ || !frame_) return nullptr;
    AVFrame* copy = av_frame_clone(frame_);
    if (!copy) return nullptr;
    auto* s = new Sample;
    s->frame_ = copy;
    s->audio_ = audio_;
    s->size_ = size_;
    s->holdable_ = holdable_;
    s->timing_ = timing_;
    // The decode time moves by the same shift as the presentation time, so their gap is kept; with
    // pts 10, dts 9 and `to` 4, the shift is -6 and dts becomes 3.
    const MediaTime shift = to - timing_.pts;
    if (timing_.pts.valid) s->timing_.pts = timing_.pts + shift;
    if (timing_.dts.valid) s->timing_.dts = timing_.dts + shift;
    return wrap(s);
}

SampleRef Sample::withoutTiming() const {
    AVFrame* copy = frame_ ? av_frame_clone(frame_) : nullptr;
    if (!copy) return nullptr;
    auto* s = new Sample;
    s->frame_ = copy;
    s->audio_ = audio_;
    s->size_ = size_;
    s->holdable_ = holdable_;
    // With hasTiming_ false, retimed() returns null for this copy.
    s->hasTiming_ = false;
    s->timing_ = Timing{};
    return wrap(s);
}

} // namespace vantrel
