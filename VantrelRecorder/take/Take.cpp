#include "Take.h"

#include "MovieWriter.h"
#include "base/Log.h"
#include "base/Problem.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace vantrel {

namespace {

constexpr int64_t cameraBitrate = 10'000'000;
// A picture this much behind its time shows a samples queue that did not get its turn.
const MediaTime lateAfter = MediaTime::nanos(100'000'000);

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

    if (track != Track::mic) {
        // Sound comes in pieces stamped with their start; pictures are due at once.
        const MediaTime late = hostNow() - host;
        if (late > lateAfter) {
            ++late_;
            if (late > latest_) latest_ = late;
        }
    }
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

Take::Formats Take::formats() const {
    return {camera_ ? camDims_ : std::nullopt, screen_ ? screenDims_ : std::nullopt,
            mic_ ? micFormat_ : std::nullopt};
}

void Take::makeWriters(const Formats& f, Writers& w) const {
    std::error_code error;
    std::filesystem::create_directories(dir_.toStdString(), error);
    if (error)
        throw PlatformError(Problem::Kind::folderNotMade, {dir_, QString::fromStdString(error.message())});
    if (camera_) {
        w.main = make("main.mov", f.camera, cameraBitrate, f.mic);
        if (screen_) w.second = make("screen.mov", f.screen, screenBitrate(*f.screen), {});
    } else if (screen_) {
        w.main = make("main.mov", f.screen, screenBitrate(*f.screen), f.mic);
    } else {
        w.main = make("main.mov", std::nullopt, 0, f.mic);
    }
}

void Take::prepare() {
    if (started_ || prepared_.valid()) return;
    const Formats f = formats();
    if ((camera_ && !f.camera) || (screen_ && !f.screen) || (mic_ && !f.mic)) return;
    preparedFor_ = f;
    // The writers (encoders, file) take tens of milliseconds to open: done now, on a
    // thread of their own, instead of on the samples queue when pictures are due.
    prepared_ = std::async(std::launch::async, [this, f] {
        Writers w;
        try {
            makeWriters(f, w);
        } catch (...) {
            if (w.main) w.main->cancel();
            throw;
        }
        return w;
    });
}

Take::Writers Take::takePrepared() {
    if (!prepared_.valid()) return {};
    try {
        return prepared_.get();
    } catch (...) {
        return {}; // start() makes them again and reports what goes wrong
    }
}

void Take::start() {
    if (started_) return;
    if (camera_ && !camDims_) throw Problem(Problem::Kind::cameraSilent);
    if (screen_ && !screenDims_) throw Problem(Problem::Kind::screenSilent);
    if (mic_ && !micFormat_) throw Problem(Problem::Kind::micSilent);

    const Formats now = formats();
    const bool same = prepared_.valid() && preparedFor_ == now;
    Writers w = takePrepared();
    if (!same || !w.main) {
        // A format changed since, or the opening failed: the files are made again.
        if (w.second) w.second->cancel();
        if (w.main) w.main->cancel();
        w = {};
        try {
            makeWriters(now, w);
        } catch (...) {
            main_ = w.main; // a main made before a failing second stays (the owner discards)
            throw;
        }
    }
    main_ = std::move(w.main);
    second_ = std::move(w.second);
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
    for (const auto& writer : {main_, second_})
        if (writer) writer->resumed();
    holdScreen();
}

Take::Halted Take::halt() {
    const MediaTime end = paused_ ? pauseAt_ : hostNow();
    if (live_ && late_ > 0)
        log(QStringLiteral("samples came late: %1 pictures more than 100 ms behind their time "
                           "(at worst %2 ms)")
                .arg(late_)
                .arg(latest_.ns / 1'000'000));
    live_ = false;
    return {main_, second_, end - gap_};
}

bool Take::broken() const {
    return (main_ && main_->broken()) || (second_ && second_->broken());
}

void Take::discard() {
    live_ = false;
    const Writers early = takePrepared();
    for (const auto& writer : {early.main, early.second})
        if (writer && writer != main_ && writer != second_) writer->cancel();
    if (main_) main_->cancel();
    if (second_) second_->cancel();
    std::error_code ignored;
    std::filesystem::remove_all(dir_.toStdString(), ignored);
}

} // namespace vantrel
