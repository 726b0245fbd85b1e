#pragma once

#include "AvHandles.h"
#include "Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel {

struct VideoDims {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const VideoDims&) const = default;
};

// How the bytes of a sound sample are laid out, as the source delivered them.
struct AudioFormat {
    double rate = 48000;
    int channels = 1;
    int bits = 16;        // bits per channel
    bool isFloat = false; // float samples, else integer
    bool isSigned = true; // integer samples are signed
    bool bigEndian = false;
    bool linearPCM = true; // false: compressed or otherwise not plain samples
    bool interleaved = true;

    int bytesPerFrame() const { return channels * (bits / 8); }
    bool operator==(const AudioFormat&) const = default;
};

class Sample;
// Samples are immutable once made and shared between threads by reference count.
using SampleRef = std::shared_ptr<const Sample>;

// One timed piece of media: a picture or a stretch of sound, over an FFmpeg frame.
// Pictures keep the frame's own pixel format (BGRA, NV12, YUYV, planar YUV…); sound keeps
// the source's bytes as delivered, described by an explicit AudioFormat, since some
// layouts (24-bit, big-endian) have no FFmpeg sample format.
class Sample {
public:
    struct Timing {
        MediaTime pts = MediaTime::invalid();
        MediaTime duration = MediaTime::invalid();
        MediaTime dts = MediaTime::invalid();
    };

    ~Sample();
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // A picture with width, height and pixel format set. `holdable`: its buffers are its
    // own, not lent by a device or a server that waits for them back, so a consumer may
    // keep them as long as it likes instead of copying the picture.
    static SampleRef picture(FramePtr frame, MediaTime pts, MediaTime duration,
                             bool holdable = false);
    // Copies the bytes; frames = bytes / bytesPerFrame (trailing bytes are kept but not
    // counted as a frame). Returns null when the bytes cannot be stored.
    static SampleRef sound(const AudioFormat& format, const void* bytes, size_t size,
                           MediaTime pts);
    // A sample with no timing entries at all (retiming it gives nothing).
    SampleRef withoutTiming() const;

    const AVFrame* frame() const { return frame_; }
    bool isPicture() const { return !audio_.has_value(); }
    bool holdable() const { return holdable_; }

    // Present when the sample carries a picture format.
    std::optional<VideoDims> dims() const;
    // Present for sound.
    const std::optional<AudioFormat>& audioFormat() const { return audio_; }

    // Sound bytes as delivered (interleaved), and the whole frames they hold.
    const uint8_t* data() const;
    size_t size() const { return size_; }
    int64_t frames() const;

    const Timing& timing() const { return timing_; }
    MediaTime pts() const { return timing_.pts; }
    MediaTime duration() const { return timing_.duration; }
    // Timing entries this sample carries (0 or 1).
    int timingCount() const { return hasTiming_ ? 1 : 0; }

    // The same media with its presentation (and decode) time moved to `to`; durations stay.
    // Shares the frame's buffers. Null when the sample has no timing.
    SampleRef retimed(MediaTime to) const;

private:
    Sample() = default;
    static SampleRef wrap(Sample* s);

    AVFrame* frame_ = nullptr;
    std::optional<AudioFormat> audio_;
    size_t size_ = 0;
    Timing timing_;
    bool hasTiming_ = true;
    bool holdable_ = false;
};

// Where every source hands its samples: the sample, its track and its time on the host
// clock. Always called on the samples queue; must return quickly.
using SampleSink = std::function<void(const SampleRef&, Track, MediaTime)>;

} // namespace vantrel
