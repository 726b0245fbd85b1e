#pragma once

#include "Tuning.h"
#include "media/AvHandles.h"
#include "media/Clock.h"
#include "media/Sample.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

namespace vantrel {

// The FFmpeg side of a movie writer: an H.264 and an AAC encoder and a QuickTime muxer,
// driven by one thread of its own behind a short queue. A second thread ahead of it turns
// each picture into the encoder's 4:2:0 form as soon as it arrives: the delivered picture
// goes back to its source at once, the conversion overlaps the encoding of the picture
// before, and a waiting picture takes 1.5 bytes a pixel instead of 4. The file is written as a
// fragmented movie (a fragment every quarter second, each flushed to disk), so a crash
// keeps all but the last second; flattenMovie() makes the ordinary movie at the end.
class MovieEncoder {
public:
    struct Setup {
        std::string path;
        std::optional<VideoDims> video;
        int64_t bitrate = 0;
        std::optional<AudioFormat> audio;
        Tuning tuning;
    };
    // Called once, on the encoder's thread, when samples taken could not be written.
    using Failure = std::function<void(Kind, const QString& description)>;

    // Opens the encoders, creates the file and starts the thread. Throws Problem or
    // PlatformError.
    MovieEncoder(const Setup& setup, Failure failure);
    ~MovieEncoder(); // abandons whatever is not closed
    MovieEncoder(const MovieEncoder&) = delete;
    MovieEncoder& operator=(const MovieEncoder&) = delete;

    enum class Offer { taken, full, closed };
    // Never waits. `at` is the sample's place in the movie (0 = its first picture or sound);
    // `exact`: sound placed exactly there, not eased in (see SoundFeed::add).
    Offer offer(SampleRef sample, Kind kind, MediaTime at, bool exact = false);

    bool hasVideo() const { return video_ != nullptr; }
    bool hasAudio() const { return audio_ != nullptr; }
    bool failed() const { return failed_.load(); }
    // What went wrong, once failed (may be empty).
    QString error() const;
    // How much later than the movie's own timeline the tracks are written (the sound's
    // encoder priming, or the pictures' reordering delay); known once closed.
    MediaTime shift() const;
    // Nothing at all went into the file (once closed).
    bool empty() const;
    // Sound put in as silence and left out to keep the sound on its times (once closed).
    MediaTime soundFilled() const;
    MediaTime soundDropped() const;

    // Waits for everything taken, ends the sound at `end`, finishes the file. Throws
    // PlatformError (or Problem when there is no description) when the movie is not whole.
    void close(MediaTime end);
    // Stops at once; the file keeps what was flushed so far.
    void abandon();

private:
    struct Item {
        SampleRef sample;
        Kind kind;
        MediaTime at;
        bool exact = false;
        FramePtr picture; // the converted picture, once converted
    };
    struct Codecs;

    void convertLoop();
    // The 4:2:0 picture for a delivered one (shared with the last when it is the same
    // buffer again, the delivered one itself when it is already that picture and may be
    // held), or null when it cannot be read.
    FramePtr convert(const Sample& sample);
    // A picture other than the held source's waits in items_ (lock_ held; converter thread).
    bool newerPictureWaiting() const;
    void run();
    void process(Item& item);
    int encodePicture(Item& item);
    int encodeSound(const Item& item);
    // Hands a frame (null: the end) to the kind's encoder and writes what comes out.
    int send(Kind kind, AVFrame* frame);
    int write(AVPacket* packet, Kind kind);
    int put(AVPacket* packet, Kind kind);
    int putHeld();
    // Writes the picture held before this one, now that its length is known, and holds this.
    int holdPicture(AVPacket* packet);
    int putHeldPicture();
    void settleShift(int64_t firstPictureDts);
    int finalize();
    void fail(Kind kind, int error);
    // Notes the end of what is wholly on disk (header and whole fragments).
    void noteKept();
    // After a failed write: the file goes back to its last whole fragment.
    void cutBack();
    void stop(bool abandoning);

    std::unique_ptr<Codecs> c_;
    CodecPtr video_;
    CodecPtr audio_;
    int priming_ = 0;
    std::string name_;
    std::string path_;
    int64_t kept_ = 0; // bytes of the file that hold whole fragments; encoder thread
    Tuning tuning_;
    Failure failure_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::deque<Item> items_;  // as offered, for the converter
    std::deque<Item> ready_;  // converted, for the encoder
    std::condition_variable readyWake_;
    std::condition_variable readyRoom_;
    int queuedPictures_ = 0;  // in items_
    int readyPictures_ = 0;   // in ready_
    int readyLimit_ = 0;      // converted pictures ready_ may hold (by their size)
    int64_t queuedSoundNs_ = 0;
    bool converted_ = false;  // closing, and the converter has passed everything on
    bool closing_ = false, abandoning_ = false;
    MediaTime end_ = MediaTime::zero();
    std::atomic<bool> failed_{false};
    std::atomic<bool> reported_{false};
    QString error_;
    std::thread converter_;
    std::thread thread_;
};

} // namespace vantrel
