#pragma once

#include "Result.h"
#include "media/Clock.h"
#include "media/Sample.h"

#include <QString>
#include <atomic>
#include <future>
#include <memory>
#include <optional>

namespace vantrel {

class MovieWriter;

// One recording: a folder with "main.mov" and, when a camera and a display are both
// recorded, "screen.mov". Lives entirely on the samples queue.
class Take {
public:
    using Result = TakeResult;

    Take(const QString& dir, bool camera, bool mic, bool screen);
    ~Take();

    void feed(const SampleRef& sample, Track track, MediaTime host);
    // Opens the writers ahead, on a thread of their own, from the formats seen so far, so
    // that start() does not hold the samples queue while pictures are due. Called during
    // the countdown; start() uses them if the formats are still the same.
    void prepare();
    void start(); // throws Problem / PlatformError
    void pause();
    void resume();
    struct Halted {
        std::shared_ptr<MovieWriter> main;
        std::shared_ptr<MovieWriter> second;
        MediaTime end;
    };
    Halted halt();
    // Safe from any thread once start() has returned there: the writers are made only by
    // start() and their broken flag is atomic.
    bool broken() const;
    void discard();
    // Any thread: finishing the movies has ended (well or not); set by finish() of the
    // take library, read by an ending that cannot await it.
    void settle() { settled_ = true; }
    bool settled() const { return settled_; }

    const QString& dir() const { return dir_; }
    bool camera() const { return camera_; }
    bool mic() const { return mic_; }
    bool screen() const { return screen_; }
    bool live() const { return live_; }
    bool paused() const { return paused_; }

private:
    struct Writers {
        std::shared_ptr<MovieWriter> main, second;
    };
    struct Formats {
        std::optional<VideoDims> camera, screen;
        std::optional<AudioFormat> mic;
        bool operator==(const Formats&) const = default;
    };
    Formats formats() const;
    // Creates the folder and the writers; `w` keeps what was made before a failure.
    void makeWriters(const Formats& f, Writers& w) const;
    Writers takePrepared(); // waits for prepare()'s writers, if any
    void holdScreen();
    std::shared_ptr<MovieWriter> make(const char* file, std::optional<VideoDims> video,
                                      int64_t bitrate, std::optional<AudioFormat> audio) const;

    QString dir_;
    bool camera_, mic_, screen_;
    std::optional<VideoDims> camDims_, screenDims_;
    std::optional<AudioFormat> micFormat_;
    SampleRef lastScreen_;
    std::shared_ptr<MovieWriter> main_, second_;
    bool live_ = false, paused_ = false;
    bool started_ = false; // a take records once; starting it again would overwrite it
    MediaTime gap_ = MediaTime::zero(), pauseAt_ = MediaTime::zero(), since_ = MediaTime::zero();
    std::future<Writers> prepared_;
    Formats preparedFor_;
    // Pictures that reached the take well after their time: a starved samples queue.
    int64_t late_ = 0;
    std::atomic<bool> settled_{false};
    MediaTime latest_ = MediaTime::zero();
};

// The fixed point between the sources and whichever take is current.
class Router {
public:
    std::shared_ptr<Take> take;
    void feed(const SampleRef& sample, Track track, MediaTime host) {
        if (take) take->feed(sample, track, host);
    }
};

} // namespace vantrel
