#pragma once

#include "Pacing.h"
#include "Platform.h"
#include "base/Fd.h"
#include "SerialQueue.h"

#include <QDBusConnection>
#include <atomic>
#include <functional>
#include <memory>

namespace vantrel {

struct PortalCast;
struct PortalQuestion;
class PipeWireStream;

// Records the screen of a Wayland desktop through its screen-cast portal and PipeWire, under
// the same contract as the X11 feed: complete pictures in BGRA byte order (BGR0 or BGRA) on
// the samples queue with host times, the longer side at most 3840, at most 30 a second. The
// desktop sends a picture only when the screen changes, so the last one is handed on again
// (the same buffer, newly timed) to keep a steady 30 a second on a still screen; pictures are
// timed on a fixed 1/30 s schedule, which a late tick catches up with by repeating. The desktop
// picks the monitor (its dialog, or the choice remembered by the restore token); the
// recorder's own windows cannot be left out.
class PortalScreenFeed : public ScreenSource {
public:
    // Where the portal's restore token is kept between takes.
    struct Tokens {
        std::function<QString()> load;
        std::function<void(const QString&)> save;
    };
    // `refused` is set when the desktop declines a cast and cleared when one is granted;
    // the recorder's access check reads it.
    PortalScreenFeed(SerialQueue& queue, SampleSink sink, Tokens tokens,
                     std::shared_ptr<std::atomic<bool>> refused,
                     QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalScreenFeed() override; // stops without calling onEnd

    // `display` must still be connected; the portal chooses what is shared. Throws
    // ScreenRefused when the desktop declines.
    QCoro::Task<> start(uint32_t display, double scale) override;
    QCoro::Task<> stop() override;
    // Withdraws the desktop's question while start() waits for the user.
    void cancel() override;

    // The pacing's counts, and how the desktop's pictures came (shared memory or dmabuf).
    struct Counts : Pacing::Counts {
        uint64_t shm = 0, dmabuf = 0;
    };
    Counts counts() const;
    bool running() const;

    struct State; // shared with PipeWire's thread and the samples queue

private:
    QCoro::Task<PortalCast> ask();
    QCoro::Task<std::shared_ptr<PipeWireStream>> open(
        Fd remote, uint32_t node, std::function<void(const SampleRef&, MediaTime)> arrived,
        std::function<void(const QString&)> ended);

    SerialQueue& queue_;
    SampleSink sink_;
    Tokens tokens_;
    std::shared_ptr<std::atomic<bool>> refused_;
    QDBusConnection bus_;
    std::shared_ptr<State> state_;
    std::shared_ptr<PortalQuestion> question_; // of the cast being asked for
};

} // namespace vantrel
