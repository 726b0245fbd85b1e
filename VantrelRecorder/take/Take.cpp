#include "Take.h"

#include "MovieWriter.h"
#include "base/Problem.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace vantrel {

namespace {

constexpr int64_t cameraBitrate = 10'000'000;

int64_t screenBitrate(VideoDims d) {
    return static_cast<int64_t>(d.width) * d.height <= 2'600'000 ? 8'000'000 : 16'000'000;
}

} // namespace

Take::Take(const QString& dir, bool camera, bool mic, bool screen)
    : dir_(dir), camera_(camera), mic_(mic), screen_(screen) {}

Take::~Take() = default;

void Take::feed(const SampleRef& sample, Track track, MediaTime host) {
    if (!sample) return;
    switch (track) {
    case Track::mic:
        micFormat_ = sample->audioFormat();
        break;
    case Track::screen:
        if (auto dims = sample->dims()) screenDims_ = dims;
        lastScreen_ = sample;
        break;
    case Track::camera:
        if (auto dims = sample->dims()) camDims_ = dims;
        break;
    }
    if (!live_ || paused_) return;
    if (host < since_) return; // from before the start or the latest resume

    const MediaTime t = host - gap_;
    switch (track) {
    case Track::camera:
        if (camera_ && main_) main_->append(sample, Kind::video, t);
        break;
    case Track::mic:
        if (mic_ && main_) main_->append(sample, Kind::audio, t);
        break;
    case Track::screen: {
        const auto& writer = camera_ ? second_ : main_;
        if (screen_ && writer) writer->append(sample, Kind::video, t);
        break;
    }
    }
}

std::shared_ptr<MovieWriter> Take::make(const char* file, std::optional<VideoDims> video,
                                        int64_t bitrate, std::optional<AudioFormat> audio) const {
    return std::make_shared<MovieWriter>(QDir(dir_).filePath(QString::fromUtf8(file)), video,
                                         bitrate, audio);
}

void Take::start() {
    if (started_) return;
    if (camera_ && !camDims_) throw Problem(QStringLiteral("The camera is not sending a picture."));
    if (screen_ && !screenDims_)
        throw Problem(QStringLiteral("The screen is not sending a picture. Check Screen & System "
                                     "Audio Recording in System Settings."));
    if (mic_ && !micFormat_)
        throw Problem(QStringLiteral("The microphone is not sending any sound."));

    std::error_code error;
    std::filesystem::create_directories(dir_.toStdString(), error);
    if (error)
        throw PlatformError(QStringLiteral("The folder %1 could not be created (%2).")
                                .arg(dir_, QString::fromStdString(error.message())));

    const std::optional<AudioFormat> sound = mic_ ? micFormat_ : std::nullopt;
    if (camera_) {
        main_ = make("main.mov", camDims_, cameraBitrate, sound);
        if (screen_) second_ = make("screen.mov", screenDims_, screenBitrate(*screenDims_), {});
    } else if (screen_) {
        main_ = make("main.mov", screenDims_, screenBitrate(*screenDims_), sound);
    } else {
        main_ = make("main.mov", std::nullopt, 0, sound);
    }
    since_ = hostNow();
    live_ = true;
    started_ = true;
    holdScreen();
}

void Take::holdScreen() {
    // The screen feed sends pictures only when they change: without this, a still screen
    // would leave the movie without a picture from the moment recording (re)starts.
    if (!screen_ || !lastScreen_) return;
    const auto& writer = camera_ ? second_ : main_;
    if (writer) writer->append(lastScreen_, Kind::video, since_ - gap_);
}

void Take::pause() {
    if (!live_ || paused_) return;
    paused_ = true;
    pauseAt_ = hostNow();
}

void Take::resume() {
    if (!live_ || !paused_) return;
    const MediaTime now = hostNow();
    gap_ = gap_ + (now - pauseAt_);
    since_ = now;
    paused_ = false;
    holdScreen();
}

Take::Halted Take::halt() {
    const MediaTime end = paused_ ? pauseAt_ : hostNow();
    live_ = false;
    return {main_, second_, end - gap_};
}

bool Take::broken() const {
    return (main_ && main_->broken()) || (second_ && second_->broken());
}

void Take::discard() {
    live_ = false;
    if (main_) main_->cancel();
    if (second_) second_->cancel();
    std::error_code ignored;
    std::filesystem::remove_all(dir_.toStdString(), ignored);
}

} // namespace vantrel
