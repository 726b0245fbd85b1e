#include "PortalScreenFeed.h"

#include "Await.h"
#include "Displays.h"
#include "Pacing.h"
#include "PipeWireStream.h"
#include "PortalScreen.h"
#include "base/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr auto interval = std::chrono::nanoseconds(1'000'000'000 / 30);
// Slots a late tick fills at most (half a second); a longer stall leaves a gap.
constexpr int64_t maxCatchUp = 15;
// A portal that answers "other" is asked once more before the user hears of it.
constexpr int portalTries = 2;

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

    // Written by PipeWire's thread, taken by the ticker; the schedule under the lock too.
    // The pictures the pacing keeps waiting, by their numbers.
    std::vector<std::pair<uint64_t, SampleRef>> waiting;
    Pacing pacing{interval, maxCatchUp};
    // The ticker's own (samples queue): the picture of the last slot handed on.
    SampleRef last;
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
    if (question_) question_->asking = nullptr;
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

void PortalScreenFeed::cancel() {
    if (question_) question_->cancel();
}

bool PortalScreenFeed::running() const {
    std::lock_guard guard(state_->lock);
    return state_->stream != nullptr;
}

PortalScreenFeed::Counts PortalScreenFeed::counts() const {
    std::lock_guard guard(state_->lock);
    Counts c{state_->pacing.counts()};
    if (state_->stream) {
        const auto s = state_->stream->counts();
        c.shm = s.shm;
        c.dmabuf = s.dmabuf;
    }
    return c;
}

namespace {

// What the feed said about a cast when it ended.
QString tally(const PortalScreenFeed::Counts& c) {
    return QStringLiteral("screen: %1 pictures from the desktop, %2 repeated, %3 handed on late, "
                          "%4 left out after a stall, %5 replaced by a newer one")
        .arg(c.fresh)
        .arg(c.repeated)
        .arg(c.caughtUp)
        .arg(c.skipped)
        .arg(c.superseded);
}

} // namespace

// The desktop's consent: its portal asked (again once when it answers "other"), the restore
// token kept or forgotten, the refusal noted for the recorder's access check.
QCoro::Task<PortalCast> PortalScreenFeed::ask() {
    question_ = std::make_shared<PortalQuestion>();
    question_->asking = [this](bool on) {
        if (on) log(QStringLiteral("screen: no answer from the desktop within 1 s; it may be asking the user which screen to share"));
        if (onAsking) onAsking(on);
    };
    for (int attempt = 1;; ++attempt) {
        try {
            QCoro::Task<PortalCast> asking =
                castScreen(bus_, tokens_.load ? tokens_.load() : QString(), question_);
            PortalCast cast = co_await asking;
            refused_->store(false);
            if (tokens_.save && !cast.token.isEmpty()) tokens_.save(cast.token);
            co_return std::move(cast);
        } catch (const ScreenRefused&) {
            refused_->store(true);
            // A choice the desktop no longer honours is no use next time.
            if (tokens_.save) tokens_.save(QString());
            throw;
        } catch (const PortalFailed& failed) {
            log(QStringLiteral("screen: ") + describe(failed) +
                (attempt < portalTries ? QStringLiteral(" Asking once more.") : QString()));
            // The remembered choice may be what fails.
            if (tokens_.save) tokens_.save(QString());
            if (attempt >= portalTries)
                throw PlatformError(Problem::Kind::screenSharingFailed);
        }
    }
}

// PipeWire's stream of the cast, open once its first picture came.
QCoro::Task<std::shared_ptr<PipeWireStream>> PortalScreenFeed::open(
    Fd remote, uint32_t node, std::function<void(const SampleRef&, MediaTime)> arrived,
    std::function<void(const QString&)> ended) {
    auto fd = std::make_shared<Fd>(std::move(remote));
    auto opening = offThread([fd, node, arrived, ended] {
        std::shared_ptr<PipeWireStream> stream =
            PipeWireStream::open(std::move(*fd), node, arrived, ended);
        if (!stream->waitForPicture(std::chrono::seconds(10))) {
            const std::string why = stream->refusal();
            if (why.empty()) throw PlatformError(Problem::Kind::noScreenPicture);
            throw PlatformError(QString::fromStdString(why));
        }
        return stream;
    });
    co_return co_await opening;
}

QCoro::Task<> PortalScreenFeed::start(uint32_t display, double) {
    QCoro::Task<> stopping = stop();
    co_await stopping;
    if (!connected(display)) throw Problem(Problem::Kind::displayGone);

    QCoro::Task<PortalCast> asking = ask();
    PortalCast cast = co_await asking;
    // Told before the first picture is awaited: the outline then shows on that monitor
    // meanwhile, and a desktop that sends pictures only on change has one to send.
    if (onShared) onShared(SharedMonitor{cast.stream.position, cast.stream.size});

    std::shared_ptr<State> state = state_;
    uint64_t generation = 0;
    {
        std::lock_guard guard(state->lock);
        static std::atomic<uint64_t> casts{0};
        generation = ++casts;
        state->generation = generation;
        state->waiting.clear();
        state->last.reset();
        state->pacing = Pacing(interval, maxCatchUp);
        state->session = cast.session;
    }

    // Ending from the desktop's side: only a cast that is still ours is reported.
    auto ended = [state, generation, bus = bus_](const QString& reason) {
        std::shared_ptr<PipeWireStream> stream;
        std::function<void(QString)> onEnd;
        SerialQueue::TimerId ticker = 0;
        QString session;
        Counts counts;
        {
            std::lock_guard guard(state->lock);
            if (state->generation != generation) return;
            state->generation = 0;
            stream = std::move(state->stream);
            ticker = std::exchange(state->ticker, 0);
            // Kept for stop() as well: a process that ends right after this may never run
            // the queued close below, and a session left open keeps the desktop's broken
            // cast for the next one (the wlroots backend answered the next Start with 2).
            session = state->session;
            if (state->owner) {
                onEnd = state->owner->onEnd;
                if (ticker) state->owner->queue_.cancel(ticker);
            }
            counts = Counts{state->pacing.counts()};
        }
        log(QStringLiteral("screen stopped: ") + reason);
        if (stream) log(tally(counts));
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
        const uint64_t number = state->pacing.arrived(time);
        std::erase_if(state->waiting, [&](const auto& w) { return !state->pacing.keeps(w.first); });
        state->waiting.emplace_back(number, picture);
    };

    std::shared_ptr<PipeWireStream> stream;
    try {
        QCoro::Task<std::shared_ptr<PipeWireStream>> opening =
            open(std::move(cast.fd), cast.stream.node, arrived, ended);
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

    // A steady 30 pictures a second on the fixed schedule of the pacing; each picture is
    // timed at its slot.
    SampleSink sink = sink_;
    auto tick = [state, sink] {
        std::vector<Pacing::Slot> due;
        std::vector<SampleRef> fresh; // by slot; none for a repeat
        {
            std::lock_guard guard(state->lock);
            due = state->pacing.tick(hostNow());
            for (const Pacing::Slot& slot : due) {
                SampleRef& picture = fresh.emplace_back();
                if (slot.fill != Pacing::Fill::fresh) continue;
                auto& w = state->waiting;
                const auto it = std::find_if(w.begin(), w.end(),
                                             [&](const auto& p) { return p.first == slot.picture; });
                if (it == w.end()) continue;
                picture = std::move(it->second);
                w.erase(w.begin(), it + 1);
            }
        }
        for (size_t i = 0; i < due.size(); ++i) {
            const Pacing::Slot& slot = due[i];
            const SampleRef& from = slot.fill == Pacing::Fill::fresh ? fresh[i] : state->last;
            if (!from) continue;
            SampleRef picture = from->retimed(slot.at);
            state->last = picture;
            sink(picture, Track::screen, slot.at);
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
    // The desktop records whatever is on the monitor, the recorder's windows included.
    // The display asked for may not be the monitor the desktop chose.
    log(QStringLiteral("screen: asked for display %1, pictures of %2 × %3, own windows not left "
                       "out (the desktop's portal records the whole monitor)")
            .arg(display)
            .arg(size.width)
            .arg(size.height));
    const auto& shared = cast.stream;
    log(QStringLiteral("screen: shared by the desktop's portal, %1 pictures, %2 at %3")
            .arg(QString::fromStdString(stream->format()))
            .arg(shared.size ? QStringLiteral("%1 × %2").arg(shared.size->width()).arg(shared.size->height())
                             : QStringLiteral("size untold"))
            .arg(shared.position ? QStringLiteral("%1,%2").arg(shared.position->x()).arg(shared.position->y())
                                 : QStringLiteral("an untold place")));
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
        state_->waiting.clear();
    }
    if (ticker) queue_.cancel(ticker);
    // The last picture is let go on the queue that holds it.
    queue_.post([state = state_] { state->last.reset(); });
    closeCast(bus_, session);
    if (!stream) co_return;
    auto stopping = offThread([stream] { stream->stop(); });
    co_await stopping;
    log(tally(counts()));
}

} // namespace vantrel
