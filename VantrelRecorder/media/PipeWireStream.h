#pragma once

#include "Sample.h"
#include "base/Fd.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantrel {

// Reads the pictures of one video node of a PipeWire remote (the screen cast the desktop
// portal opened) on PipeWire's own thread. Each picture is converted out of PipeWire's
// buffer at once into the movie encoder's YUV420P form (toI420), so PipeWire never waits on
// the recorder and the writer has nothing left to convert; a picture whose longer side
// exceeds 3840 is scaled down instead and stays BGRA (BGR0 for BGRx streams, BGRA for BGRA
// ones). Pictures are holdable: their buffers are the stream's own.
// Buffers: shared memory (memfd or plain) is mapped by PipeWire; a DMA-BUF is mapped here
// when the kernel allows it, and the formats offered carry no modifier, so producers that
// would send GPU buffers fall back to shared memory.
class PipeWireStream {
public:
    using Deliver = std::function<void(const SampleRef& picture, MediaTime time)>;
    using Ended = std::function<void(const QString& reason)>;

    struct Counts {
        uint64_t pictures = 0; // delivered
        uint64_t shm = 0;      // buffers in shared memory
        uint64_t dmabuf = 0;   // buffers as DMA-BUF (mapped here)
        uint64_t dropped = 0;  // empty, corrupt or unmappable buffers
    };

    // Takes the remote's file descriptor and connects to the node.
    // `deliver` and `ended` are called on PipeWire's thread; `ended` at most once, when the
    // stream goes away on the producer's side, never after stop(). Throws PlatformError.
    static std::unique_ptr<PipeWireStream> open(Fd fd, uint32_t node, Deliver deliver, Ended ended);
    ~PipeWireStream(); // stop()
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Blocks until the first picture came (true) or the stream ended or the time ran out.
    bool waitForPicture(std::chrono::milliseconds timeout);
    // Why the stream was refused (a format it cannot read), or "".
    std::string refusal() const;
    // The negotiated size (before the 3840 limit) and the delivered one; zero before.
    VideoDims source() const;
    VideoDims size() const;
    // "BGRx" or "BGRA", "" before negotiation.
    std::string format() const;
    Counts counts() const;
    // Disconnects and waits for PipeWire's thread; no call of deliver or ended after it.
    void stop();

    struct Impl;

private:
    explicit PipeWireStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel
