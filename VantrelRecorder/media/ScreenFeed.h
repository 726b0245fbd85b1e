#pragma once

#include "Platform.h"
#include "SerialQueue.h"

#include <memory>
#include <mutex>
#include <string>

namespace vantrel {

class ScreenGrab;

// Records one display of the X server and delivers its pictures (BGRA byte order as BGR0,
// the pointer drawn in, at most 30 a second, the longer side at most 3840) to the sink on the
// samples queue, each with the host time taken right after its grab.
class ScreenFeed : public ScreenSource {
public:
    // xdisplay: the X display to use; "" means $DISPLAY.
    ScreenFeed(SerialQueue& queue, SampleSink sink, std::string xdisplay = {});
    // Stops the stream (and waits for it) without calling onEnd.
    ~ScreenFeed() override;

    // `scale` is not needed here: the X server reports displays in pixels already.
    QCoro::Task<> start(uint32_t display, double scale) override;
    QCoro::Task<> stop() override;

    // Whether a stream runs now.
    bool running() const;

private:
    struct State; // shared with the grabbing thread, which may outlive a stop
    SerialQueue& queue_;
    SampleSink sink_;
    std::string xdisplay_;
    std::shared_ptr<State> state_;
};

} // namespace vantrel
