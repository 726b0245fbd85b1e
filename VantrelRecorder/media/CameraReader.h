#pragma once

#include "AvHandles.h"
#include "DriftClock.h"
#include "Sample.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

struct AVFormatContext;
struct AVCodecContext;

namespace vantrel {

// Where a camera's pictures come from, as FFmpeg opens it: the input format
// ("video4linux2" for a real camera; "lavfi" or a file demuxer stand in for one in tests),
// its address and its options (video_size, framerate, input_format…).
struct CameraInput {
    std::string format;
    std::string url;
    std::map<std::string, std::string> options;
};

// Reads and decodes a camera on a thread of its own and hands each picture on, in the
// pixel format it was decoded to, with its time on the host clock. A corrupt picture is
// skipped; only the device going away (or the input ending) ends the reading.
class CameraReader {
public:
    using Deliver = std::function<void(const SampleRef& picture, MediaTime time)>;

    // Null when the input cannot be opened or has no picture stream to decode.
    static std::unique_ptr<CameraReader> open(const CameraInput& input, Deliver deliver);
    // Stops reading and waits for the thread.
    ~CameraReader();
    CameraReader(const CameraReader&) = delete;
    CameraReader& operator=(const CameraReader&) = delete;

    bool alive() const { return alive_; }
    VideoDims dims() const { return dims_; }
    // Pictures skipped because they could not be read or decoded.
    int64_t skipped() const { return skipped_; }

private:
    CameraReader() = default;
    void run();
    void decode(MediaTime time);

    InputPtr input_;
    CodecPtr decoder_;
    int stream_ = -1;
    Deliver deliver_;
    VideoDims dims_;
    MediaTime frameLength_ = MediaTime::invalid();
    StampClock clock_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> alive_{true};
    std::atomic<int64_t> skipped_{0};
    std::thread thread_;
};

} // namespace vantrel
