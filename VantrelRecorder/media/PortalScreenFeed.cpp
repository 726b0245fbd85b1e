#include "PortalScreenFeed.h"

#include "Await.h"
#include "Displays.h"
#include "PipeWireStream.h"
#include "PortalScreen.h"
#include "base/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <mutex>
#include <thread>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr auto interval = std::chrono::nanoseconds(1'000'000'000 / 30);
// Slots a late tick fills at most (half a second); a longer stall leaves a gap.
constexpr int64_t maxCatchUp = 15;
const QString gone = QStringLiteral("That display is no longer connected.");

bool connected(uint32_t display) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    for (QScreen* screen : QGuiApplication::screens())
        if (displayNumber(*screen) == display) return true;
    return false;
}

} // namespace

struct PortalScreenFeed::State {
    mutable std::mutex lock;
    uint64_t generation = 0;                // of the running cast; 0 when stopped
    std::shared_ptr<PipeWireStream> stream; // none when stopped
    QString session;
    SerialQueue::TimerId ticker = 0;
    std::unique_ptr<PortalSignal> closed; // main thread only
    PortalScreenFeed* owner = nullptr;    // cleared when the feed goes

    // Written by PipeWire's thread, taken by the ticker.
    SampleRef latest;
    MediaTime latestTime = MediaTime::invalid();
    // The ticker's own (samples queue): the picture of the last slot handed on, and the
    // schedule of slots (the time of slot 0; the next slot to fill).
    SampleRef last;
    MediaTime origin = MediaTime::invalid();
    int64_t nextSlot = 0;
    Counts counts;
};

PortalScreenFeed::PortalScreenFeed(SerialQueue& queue, SampleSink sink, Tokens tokens,
                                   std::shared_ptr<std::atomic<bool>> refused,
                                   QDBusConnection bus)
    : queue_(queue), sink_(std::move(sink)), tokens_(std::move(tokens)),
      refused_(refused ? std::move(refused) : std::make_shared<std::atomic<bool>>(false)),
      bus_(std::move(bus)), state_(std::make_shared<State>()) {
    state_->owner = this;
}

PortalScreenFeed::~PortalScreenFeed() {
    {
        std::lock_guard guard(state_->lock);
        state_->owner = nullptr;
    }
    std::shared_ptr<PipeWireStream> stream;
    QString session;
    {
        std::lock_guard guard(state_->lock);
        state_->generation = 0;
        stream = std::move(state_->stream);
        if (state_->ticker) queue_.cancel(state_->ticker);
        state_->ticker = 0;
        session = std::exchange(state_->session, QString());
    }
    if (stream) stream->stop();
    closeCast(bus_, session);
    state_->closed.reset();
}

bool PortalScreenFeed::running() const {
    std::lock_guard guard(state_->lock);
    return state_->stream != nullptr;
}

PortalScreenFeed::Counts PortalScreenFeed::counts() const {
    std::lock_guard guard(state_->lock);
    Counts c = state_->counts;
    if (state_->stream) {
        const auto s = state_->stream->counts();
        c.shm = s.shm;
        c.dmabuf = s.dmabuf;
    }
    return c;
}

QCoro::Task<> PortalScreenFeed::start(uint32_t display, double) {
    QCoro::Task<> stopping = stop();
    co_await stopping;
    if (!connected(display)) throw Problem(gone);

    PortalCast cast;
    try {
        QCoro::Task<PortalCast> asking = castScreen(bus_, tokens_.load ? tokens_.load() : QString());
        cast = co_await asking;
    } catch (const ScreenRefused&) {
        refused_->store(true);
        // A choice the desktop no longer honours is no use next time.
        if (tokens_.save) tokens_.save(QString());
        throw;
    }
    refused_->store(false);
    if (tokens_.save && !cast.token.isEmpty()) tokens_.save(cast.token);

    std::shared_ptr<State> state = state_;
    uint64_t generation = 0;
    {
        std::lock_guard guard(state->lock);
        static std::atomic<uint64_t> casts{0};
        generation = ++casts;
        state->generation = generation;
        state->latest.reset();
        state->last.reset();
        state->origin = MediaTime::invalid();
        state->nextSlot = 0;
        state->counts = {};
        state->session = cast.session;
    }

    // Ending from the desktop's side: only a cast that is still ours is reported.
    auto ended = [state, generation, bus = bus_](const QString& reason) {
        std::shared_ptr<PipeWireStream> stream;
        std::function<void(QString)> onEnd;
        SerialQueue::TimerId ticker = 0;
        QString session;
        {
            std::lock_guard guard(state->lock);
            if (state->generation != generation) return;
            state->generation = 0;
            stream = std::move(state->stream);
            ticker = std::exchange(state->ticker, 0);
            session = std::exchange(state->session, QString());
            if (state->owner) {
                onEnd = state->owner->onEnd;
                if (ticker) state->owner->queue_.cancel(ticker);
            }
        }
        log(QStringLiteral("screen stopped: ") + reason);
        // PipeWire's own thread cannot wait for itself; the session is closed from the
        // main thread, where the bus lives.
        if (stream) std::thread([stream] { stream->stop(); }).detach();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [bus, session] { closeCast(bus, session); },
            Qt::QueuedConnection);
        if (onEnd) onEnd(reason);
    };
    auto arrived = [state](const SampleRef& picture, MediaTime time) {
        std::lock_guard guard(state->lock);
        // A newer picture before its slot came: the desktop sent faster than 30 a second.
        if (state->latest) ++state->counts.superseded;
        state->latest = picture;
        state->latestTime = time;
    };

    // Shared, since the awaiter is copied; opened once.
    auto fd = std::make_shared<Fd>(std::move(cast.fd));
    const uint32_t node = cast.node;
    auto opening = offThread([fd, node, arrived, ended] {
        std::shared_ptr<PipeWireStream> stream =
            PipeWireStream::open(std::move(*fd), node, arrived, ended);
        if (!stream->waitForPicture(std::chrono::seconds(10)))
            throw PlatformError(QStringLiteral(
                "The screen cannot be recorded: the desktop sent no picture of it."));
        return stream;
    });
    std::shared_ptr<PipeWireStream> stream;
    try {
        stream = co_await opening;
    } catch (...) {
        {
            std::lock_guard guard(state->lock);
            if (state->generation == generation) state->generation = 0;
            state->session.clear();
        }
        closeCast(bus_, cast.session);
        throw;
    }

    // A steady 30 pictures a second on a fixed schedule of slots 1/30 s apart, counted from
    // the clock rather than from the ticks: slot k is filled once its half-interval window
    // around its time has passed, with the picture the desktop sent in that window, or
    // else the last one again. A tick that comes late (a busy machine) fills every slot it
    // missed, so no time goes without a picture; each picture is timed at its slot.
    SampleSink sink = sink_;
    auto tick = [state, sink] {
        const MediaTime now = hostNow();
        if (!state->origin.valid) state->origin = now - MediaTime::nanos(interval.count() / 2);
        // Slots whose windows have closed: slot k's closes at origin + (k + 1/2) interval.
        const int64_t due = ((now - state->origin).ns - interval.count() / 2) / interval.count();
        if (due < state->nextSlot) return;
        if (due - state->nextSlot >= maxCatchUp) {
            // Stalled for long: a gap, rather than a flood the writer would refuse anyway.
            std::lock_guard guard(state->lock);
            state->counts.skipped += static_cast<uint64_t>(due + 1 - maxCatchUp - state->nextSlot);
            state->nextSlot = due + 1 - maxCatchUp;
        }
        for (; state->nextSlot <= due; ++state->nextSlot) {
            const MediaTime at = state->origin + MediaTime::nanos(state->nextSlot * interval.count());
            const MediaTime closes = at + MediaTime::nanos(interval.count() / 2);
            SampleRef picture;
            {
                std::lock_guard guard(state->lock);
                if (state->latest && state->latestTime < closes) {
                    picture = std::exchange(state->latest, nullptr)->retimed(at);
                    ++state->counts.fresh;
                } else if (state->last) {
                    picture = state->last->retimed(at);
                    ++state->counts.repeated;
                }
                if (picture && state->nextSlot < due) ++state->counts.caughtUp;
            }
            if (!picture) continue;
            state->last = picture;
            sink(picture, Track::screen, at);
        }
    };

    auto closed = std::make_unique<PortalSignal>();
    QObject::connect(closed.get(), &PortalSignal::fired, [ended] {
        ended(QStringLiteral("The desktop stopped sharing the screen."));
    });
    bus_.connect(QStringLiteral("org.freedesktop.portal.Desktop"), cast.session,
                 QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                 closed.get(), SLOT(closed(QVariantMap)));
    {
        std::lock_guard guard(state->lock);
        if (state->generation != generation) co_return; // ended while it was starting
        state->stream = stream;
        state->closed = std::move(closed);
        state->ticker = queue_.every(interval, tick);
    }
    const VideoDims size = stream->size();
    log(QStringLiteral("screen: display %1 at %2 × %3, own windows left out by none")
            .arg(display)
            .arg(size.width)
            .arg(size.height));
    log(QStringLiteral("screen: shared by the desktop's portal, %1 pictures, %2 × %3 at %4,%5")
            .arg(QString::fromStdString(stream->format()))
            .arg(cast.size.width())
            .arg(cast.size.height())
            .arg(cast.position.x())
            .arg(cast.position.y()));
}

QCoro::Task<> PortalScreenFeed::stop() {
    std::shared_ptr<PipeWireStream> stream;
    SerialQueue::TimerId ticker = 0;
    QString session;
    {
        std::lock_guard guard(state_->lock);
        state_->generation = 0; // cleared first: an end reported now is ours
        stream = std::move(state_->stream);
        ticker = std::exchange(state_->ticker, 0);
        session = std::exchange(state_->session, QString());
        state_->latest.reset();
    }
    if (ticker) queue_.cancel(ticker);
    // The last picture is let go on the queue that holds it.
    queue_.post([state = state_] { state->last.reset(); });
    closeCast(bus_, session);
    if (!stream) co_return;
    auto stopping = offThread([stream] { stream->stop(); });
    co_await stopping;
    const Counts c = counts();
    log(QStringLiteral("screen: %1 pictures from the desktop, %2 repeated, %3 handed on late, "
                       "%4 left out after a stall, %5 replaced by a newer one")
            .arg(c.fresh)
            .arg(c.repeated)
            .arg(c.caughtUp)
            .arg(c.skipped)
            .arg(c.superseded));
}

} // namespace vantrel
