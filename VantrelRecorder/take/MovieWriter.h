#pragma once

#include "Tuning.h"
#include "media/Clock.h"
#include "media/Sample.h"

#include <QString>
#include <memory>
#include <optional>

namespace vantrel {

// Writes one QuickTime movie (at most one H.264 picture track and one AAC sound track)
// from timed samples. Made, fed and cancelled on the samples queue; finished off it, after
// the take has been halted. append() never waits: each writer encodes on a thread of its
// own behind a short queue, and a sample that finds the queue full is refused and counted.
class MovieWriter {
public:
    using Tuning = vantrel::Tuning;

    // Throws Problem (or PlatformError) when the movie cannot be started.
    MovieWriter(const QString& url, std::optional<VideoDims> video, int64_t bitrate,
                std::optional<AudioFormat> audio, const Tuning& tuning = {});
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // time: the sample's place on the take timeline.
    void append(const SampleRef& sample, Kind kind, MediaTime time);
    // Recording goes on after a pause: the next sound taken is placed exactly at its time
    // (the sound before the pause ended elsewhere, by up to a piece of sound).
    void resumed();
    // Ends the movie at the later of end and the end of the last sample. Blocking; call it
    // off the samples queue (finish() of a take does).
    void finish(MediaTime end);
    void cancel();

    const QString& url() const { return url_; }
    std::optional<MediaTime> first() const;
    MediaTime last() const;
    int64_t frames() const;
    int64_t refused() const;
    bool broken() const;
    // When the movie stopped being written (host clock) and why, once broken; a take
    // names the movie that failed first.
    std::optional<MediaTime> brokenSince() const;
    QString failure() const;

private:
    struct Impl;
    QString url_;
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel
