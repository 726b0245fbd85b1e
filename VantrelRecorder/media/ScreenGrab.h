#pragma once

#include "Sample.h"
#include "XDisplays.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel {

class FramePool;
class OwnWindows;
class ShmPool;

// Grabs one X display, the pointer drawn in, at most 30 pictures a second, on a thread of
// its own. Pictures are in BGRA byte order with the fourth byte left as the X server gives it
// (FFmpeg's BGR0): making it opaque would cost a pass over every picture, more than the
// grab itself, for a byte that the movie writer never reads. Pictures are handed out straight from
// shared memory segments the X server writes into (6 of them, like a queue depth of 6); when every
// segment is still held downstream the picture is skipped. Larger displays are scaled down to the
// recorded size. This process's own windows are left out of the pictures where the server
// allows it (OwnWindows).
class ScreenGrab : public std::enable_shared_from_this<ScreenGrab> {
public:
    using Deliver = std::function<void(const SampleRef& picture, MediaTime time)>;
    using Ended = std::function<void(const QString& reason)>;

    static constexpr int depth = 6;

    // Connects to the X server (xdisplay "" means $DISPLAY) and finds the display with this
    // id. Throws Problem("That display is no longer connected.") for an unknown id and
    // PlatformError when the server cannot be reached or grabbed. `leaveOutOwn` false grabs
    // the screen as it is, our windows included (the benchmark's plain grab).
    static std::shared_ptr<ScreenGrab> open(const std::string& xdisplay, uint32_t display,
                                            bool leaveOutOwn = true);
    ~ScreenGrab();
    ScreenGrab(const ScreenGrab&) = delete;
    ScreenGrab& operator=(const ScreenGrab&) = delete;

    // The size pictures are delivered at.
    VideoDims size() const { return out_; }
    // Whether this process's own windows are left out of the pictures; when not, what the
    // X server lacks for it.
    bool leavesOut() const { return own_ != nullptr; }
    const QString& lacking() const { return lacking_; }

    // Starts the grabbing thread. `ended` is called on it, once, when the server goes away
    // or the display is unplugged; never after stop().
    void start(Deliver deliver, Ended ended);
    // Stops the thread and waits for it (returns at once on the thread itself).
    void stop();

    // The steps of 1/30 s since start(), and those that delivered no picture: every
    // grab buffer was still held downstream, the grab came after its step had passed, or
    // the grab failed (the display moving, the server refusing once).
    struct Missed {
        int64_t steps = 0;
        int64_t held = 0;
        int64_t late = 0;
        int64_t failed = 0;
        int64_t total() const { return held + late + failed; }
    };
    Missed missed() const;

private:
    ScreenGrab() = default;
    struct Grabbed {
        SampleRef picture;
        MediaTime time = MediaTime::invalid();
    };
    // One picture now; null picture when it failed (then `why` may tell the end, and
    // `held` whether every grab buffer was in use).
    Grabbed grab(QString& why, bool& held);
    bool follow(QString& why); // re-reads where the display is
    void run();
    void drawPointer(uint8_t* pixels, int stride, int width, int height, const void* cursorReply);

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    uint32_t display_ = 0;
    XDisplay where_;
    VideoDims out_;
    bool shm_ = false, xfixes_ = false;
    std::shared_ptr<ShmPool> pool_;
    std::unique_ptr<FramePool> pictures_; // scaled or copied-out pictures
    std::unique_ptr<OwnWindows> own_;
    QString lacking_;

    Deliver deliver_;
    Ended ended_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool running_ = false;
    std::atomic<int64_t> steps_{0}, held_{0}, late_{0}, failed_{0};
    std::thread::id thread_;
};

} // namespace vantrel
