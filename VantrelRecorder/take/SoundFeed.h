#pragma once

#include "media/Clock.h"
#include "media/Sample.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

extern "C" {
struct AVAudioFifo;
struct AVFrame;
struct SwrContext;
}

namespace vantrel {

// Whether sound in this layout can be read at all (linear PCM of a known sample size, a
// sensible rate and channel count).
bool readableSound(const AudioFormat& format);

// Feeds an AAC encoder its fixed-size frames from sound samples that arrive in any PCM
// layout, size and rate, while keeping the track on the samples' own times: the running
// sample count is re-anchored to each sample's time when the two drift apart by more than
// a few milliseconds (silence fills a gap, an overlap is dropped), so the sound cannot
// drift from the pictures however long the take or however many buffers are lost.
// Used on one encoder thread only.
class SoundFeed {
public:
    // Takes each finished frame (planar float, `frameSize` frames; the last may be shorter);
    // pts counts sound frames from the movie's start. Returns a negative AVERROR to stop.
    using Emit = std::function<int(AVFrame*)>;

    SoundFeed(int rate, int channels, int frameSize, Emit emit);
    ~SoundFeed();
    SoundFeed(const SoundFeed&) = delete;
    SoundFeed& operator=(const SoundFeed&) = delete;

    // A sample placed at `at` on the movie's own timeline (0 = the movie's start). `exact`:
    // the sound is known to break here (a resume), so it goes exactly at `at`, however
    // small the difference to the running count.
    // Returns a negative AVERROR when the sound could not be converted or emitted.
    int add(const Sample& sound, MediaTime at, bool exact = false);
    // Fills with silence up to `end` and hands over everything left, the last frame short.
    int finish(MediaTime end);

    // Output frames of silence put in, and of sound left out, to keep the track on the
    // samples' times after its first sound (lost sound, a pause's cut, a clock's jump).
    int64_t filled() const { return filled_; }
    int64_t dropped() const { return dropped_; }

private:
    int configure(const AudioFormat& format);
    int push(const float* interleaved, int frames);
    int pushSilence(int64_t frames);
    int drain(bool all);
    int64_t position() const; // output frames taken in so far, including the resampler's

    int rate_, channels_, frameSize_;
    Emit emit_;
    SwrContext* swr_ = nullptr;
    std::optional<AudioFormat> in_;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    int64_t emitted_ = 0;
    int64_t taken_ = 0; // output frames written into the fifo
    bool anchored_ = false;
    int64_t filled_ = 0, dropped_ = 0;
    std::vector<float> buffer_;
    std::vector<uint8_t*> planes_;
    std::vector<std::vector<float>> out_;
};

} // namespace vantrel
