#include "ScreenFeed.h"

#include "Await.h"
#include "ScreenGrab.h"
#include "base/Log.h"

#include <QStringList>

#include <atomic>

namespace vantrel {

namespace {

// Said when a stream ends, like the movie writers' losses: the steps of 1/30 s that got no
// picture, and why.
void logMissed(const ScreenGrab& grab) {
    const ScreenGrab::Missed m = grab.missed();
    if (m.total() == 0) return;
    QStringList why;
    if (m.held > 0)
        why << QStringLiteral("%1 while all %2 grab buffers were still held by the encoder")
                   .arg(m.held)
                   .arg(ScreenGrab::depth);
    if (m.late > 0) why << QStringLiteral("%1 grabbed too late for their step").arg(m.late);
    if (m.failed > 0) why << QStringLiteral("%1 grabs failed").arg(m.failed);
    log(QStringLiteral("screen: %1 pictures missed of %2 (%3)")
            .arg(m.total())
            .arg(m.steps)
            .arg(why.join(QStringLiteral(", "))));
}

} // namespace

struct ScreenFeed::State {
    std::mutex lock;
    std::shared_ptr<ScreenGrab> stream; // none when stopped
    ScreenFeed* owner = nullptr;        // cleared when the feed goes
};

ScreenFeed::ScreenFeed(SerialQueue& queue, SampleSink sink, std::string xdisplay)
    : queue_(queue), sink_(std::move(sink)), xdisplay_(std::move(xdisplay)),
      state_(std::make_shared<State>()) {
    state_->owner = this;
}

ScreenFeed::~ScreenFeed() {
    std::shared_ptr<ScreenGrab> stream;
    {
        std::lock_guard guard(state_->lock);
        state_->owner = nullptr;
        stream = std::move(state_->stream);
    }
    if (stream) stream->stop();
}

bool ScreenFeed::running() const {
    std::lock_guard guard(state_->lock);
    return state_->stream != nullptr;
}

QCoro::Task<> ScreenFeed::start(uint32_t display, double) {
    co_await stop();
    // A named awaiter: g++ 12 frees temporaries with captures twice inside co_await.
    auto opening =
        offThread([xdisplay = xdisplay_, display] { return ScreenGrab::open(xdisplay, display); });
    std::shared_ptr<ScreenGrab> grab = co_await opening;

    SerialQueue* queue = &queue_;
    SampleSink sink = sink_;
    auto deliver = [queue, sink](const SampleRef& picture, MediaTime time) {
        queue->post([sink, picture, time] { sink(picture, Track::screen, time); });
    };
    // Ending by itself: only a stream that is still ours is reported.
    auto ended = [state = state_, raw = grab.get()](const QString& reason) {
        std::function<void(QString)> onEnd;
        {
            std::lock_guard guard(state->lock);
            if (state->stream.get() != raw) return;
            state->stream.reset();
            if (state->owner) onEnd = state->owner->onEnd;
        }
        log(QStringLiteral("screen stopped: ") + reason);
        logMissed(*raw);
        if (onEnd) onEnd(reason);
    };
    {
        std::lock_guard guard(state_->lock);
        state_->stream = grab;
    }
    grab->start(std::move(deliver), std::move(ended));
    // Without the server's help our windows stay in the picture; said once a process.
    static std::atomic_flag told;
    if (!grab->leavesOut() && !told.test_and_set())
        log(QStringLiteral("screen: the X server has no %1, so the recorder's own windows stay "
                           "in the screen pictures")
                .arg(grab->lacking()));
    log(QStringLiteral("screen: display %1 at %2 × %3, own windows left out by %4")
            .arg(display)
            .arg(grab->size().width)
            .arg(grab->size().height)
            .arg(grab->leavesOut() ? QStringLiteral("window") : QStringLiteral("none")));
}

QCoro::Task<> ScreenFeed::stop() {
    std::shared_ptr<ScreenGrab> stream;
    {
        std::lock_guard guard(state_->lock);
        stream = std::move(state_->stream); // cleared first: an end reported now is ours
    }
    if (!stream) co_return;
    auto stopping = offThread([stream] { stream->stop(); });
    co_await stopping;
    logMissed(*stream);
}

} // namespace vantrel
