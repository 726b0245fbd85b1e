#include "MovieWriter.h"

#include "Flatten.h"
#include "MovieEncoder.h"
#include "PictureConverter.h"
#include "SoundFeed.h"
#include "base/Problem.h"
#include "base/Log.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <cstdio>

namespace vantrel {

namespace {

// Whether the encoder can do anything with this sample at all.
bool usable(const Sample& s, Kind kind) {
    if (kind == Kind::video) {
        const AVFrame* f = s.frame();
        return s.isPicture() && f && f->data[0] && s.dims() &&
               PictureConverter::supports(f->format);
    }
    return s.audioFormat() && readableSound(*s.audioFormat());
}

void removeFile(const QString& path) {
    std::remove(path.toLocal8Bit().constData()); // a failure to remove is of no consequence
}

} // namespace

struct MovieWriter::Impl {
    enum class State { writing, completed, cancelled };

    std::unique_ptr<MovieEncoder> encoder;
    State state = State::writing;
    std::optional<MediaTime> first;
    MediaTime lastVideo = MediaTime::invalid();
    MediaTime last = MediaTime::zero();
    int64_t frames = 0;
    int64_t refused = 0;
    bool soundBreak = false; // the next sound taken starts a new stretch (a resume)
    // Set from the samples queue or the encoder thread, whichever sees the failure first.
    std::atomic<bool> broken{false};
    mutable std::mutex failureLock;
    std::optional<MediaTime> brokenSince;
    QString failure;

    // The encoder's thread reports into the fields above: stop it before they go.
    ~Impl() { encoder.reset(); }

    bool writing() const { return state == State::writing && encoder && !encoder->failed(); }

    // The encoder calls this once, with what went wrong.
    void report(Kind kind, const QString& description) {
        {
            std::lock_guard guard(failureLock);
            brokenSince = hostNow();
            failure = description;
        }
        broken.store(true);
        log(QStringLiteral("append failed (%1): %2")
                .arg(QString::fromUtf8(name(kind)), description));
    }
};

MovieWriter::MovieWriter(const QString& url, std::optional<VideoDims> video, int64_t bitrate,
                         std::optional<AudioFormat> audio, const Tuning& tuning)
    : url_(url), impl_(std::make_unique<Impl>()) {
    removeFile(url_);
    MovieEncoder::Setup setup{url_.toStdString(), video, bitrate, audio, tuning};
    Impl* impl = impl_.get();
    impl_->encoder = std::make_unique<MovieEncoder>(
        setup, [impl](Kind kind, const QString& description) { impl->report(kind, description); });
}

MovieWriter::~MovieWriter() = default;

void MovieWriter::append(const SampleRef& sample, Kind kind, MediaTime time) {
    Impl& d = *impl_;
    if (!d.writing()) return;
    if (!time.valid) {
        ++d.refused; // a sample that cannot be placed
        return;
    }
    if (!d.first) {
        // A movie with pictures starts with its first picture, never with sound.
        if (d.encoder->hasVideo() && kind == Kind::audio) return;
        d.first = time;
    }
    const bool hasInput = kind == Kind::video ? d.encoder->hasVideo() : d.encoder->hasAudio();
    if (!hasInput) return;
    if (kind == Kind::video && d.lastVideo.valid && time <= d.lastVideo) return;

    // The encoder places the sample by `time` alone, so it is handed over as it came rather
    // than as a retimed copy (a frame clone per sample on the samples queue).
    if (!sample || sample->timingCount() == 0 || !usable(*sample, kind)) {
        ++d.refused;
        return;
    }
    const MediaTime duration = sample->duration();
    const bool exact = kind == Kind::audio && d.soundBreak;
    switch (d.encoder->offer(sample, kind, time - *d.first, exact)) {
    case MovieEncoder::Offer::full:
        ++d.refused;
        return;
    case MovieEncoder::Offer::closed:
        // The encoder failed between the check above and now; its own report, with the
        // reason, is on its way.
        d.broken.store(true);
        return;
    case MovieEncoder::Offer::taken:
        break;
    }
    if (kind == Kind::video) {
        d.lastVideo = time;
        ++d.frames;
    } else {
        d.soundBreak = false;
    }
    const MediaTime end = time + (duration.valid ? duration : MediaTime::zero());
    if (end > d.last) d.last = end;
}

void MovieWriter::resumed() {
    impl_->soundBreak = true;
}

void MovieWriter::finish(MediaTime end) {
    Impl& d = *impl_;
    if (d.state == Impl::State::completed) return;
    if (!d.first) {
        cancel();
        throw Problem(Problem::Kind::nothingRecorded);
    }
    if (!d.writing()) {
        const QString error = d.encoder ? d.encoder->error() : QString();
        if (!error.isEmpty()) throw PlatformError(error);
        throw Problem(Problem::Kind::stoppedPartWay);
    }

    const MediaTime stop = end.valid && end > d.last ? end : d.last;
    const MediaTime length = stop - *d.first;
    try {
        d.encoder->close(length);
    } catch (const std::exception&) {
        d.state = Impl::State::cancelled;
        throw;
    }
    const MediaTime shift = d.encoder->shift();
    const bool empty = d.encoder->empty();
    const auto filledMs = std::llround(d.encoder->soundFilled().seconds() * 1000);
    const auto droppedMs = std::llround(d.encoder->soundDropped().seconds() * 1000);
    d.encoder.reset();
    if (empty) {
        // Every sample was unusable: a movie without media is no recording.
        d.state = Impl::State::cancelled;
        removeFile(url_);
        throw Problem(Problem::Kind::nothingRecorded);
    }
    d.state = Impl::State::completed;
    try {
        flattenMovie(url_.toStdString(), length, shift);
    } catch (const std::exception& e) {
        // The fragmented movie is whole and plays; only its tidy form is missing.
        log(QStringLiteral("%1 kept as written: %2").arg(QFileInfo(url_).fileName(), describe(e)));
    }
    QString line = QStringLiteral("%1: %2 pictures").arg(QFileInfo(url_).fileName()).arg(d.frames);
    if (d.refused >= 1)
        line += QStringLiteral(", %1 pieces left out because the encoder was busy").arg(d.refused);
    // Sound that had to be stretched with silence or cut to stay on its times: lost sound,
    // a pause's cut, a device clock that jumped.
    if (filledMs > 0 || droppedMs > 0)
        line +=
            QStringLiteral(", sound kept in step with %1 ms of silence put in and %2 ms left out")
                .arg(filledMs)
                .arg(droppedMs);
    log(line);
}

void MovieWriter::cancel() {
    Impl& d = *impl_;
    if (d.encoder) d.encoder->abandon();
    d.encoder.reset();
    d.state = Impl::State::cancelled;
    removeFile(url_);
    removeFile(url_ + QStringLiteral(".flat"));
}

std::optional<MediaTime> MovieWriter::first() const {
    return impl_->first;
}
MediaTime MovieWriter::last() const {
    return impl_->last;
}
int64_t MovieWriter::frames() const {
    return impl_->frames;
}
int64_t MovieWriter::refused() const {
    return impl_->refused;
}
bool MovieWriter::broken() const {
    return impl_->broken.load();
}
std::optional<MediaTime> MovieWriter::brokenSince() const {
    std::lock_guard guard(impl_->failureLock);
    return impl_->brokenSince;
}
QString MovieWriter::failure() const {
    std::lock_guard guard(impl_->failureLock);
    return impl_->failure;
}

} // namespace vantrel
