#include "Reports.h"

#include "base/Detach.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

namespace vantrel {

Reports::Reports(Post post, std::function<void()> stop, QObject* parent)
    : QObject(parent), post_(std::move(post)), stop_(std::move(stop)) {}

Reports::~Reports() {
    ending_ = true;
    // A last report still waiting gives up. It hears of it through a queued call, which
    // would go with this object: that is delivered now, whether the loop runs again or not.
    emit settled();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (open_.empty() || loopGone_) return;
    if (stop_) stop_();
    // The reports resume from the event loop once their transport has let go.
    runEventsUntil([this] { return open_.empty(); }, QDeadlineTimer(endLimit));
}

QCoro::Task<> Reports::send(QJsonObject body) {
    const quint64 id = ++made_;
    open_.insert(id);
    QCoro::Task<> posted = post(id, std::move(body));
    co_await posted;
}

QCoro::Task<> Reports::sendLast(QJsonObject body) {
    QPointer<Reports> self(this);
    const quint64 before = made_; // every report made so far comes first
    const auto earlierOpen = [this, before] { return !open_.empty() && *open_.begin() <= before; };
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer); // a coarse timer may end the wait 5 % early
    connect(&limit, &QTimer::timeout, this, &Reports::settled);
    limit.start(settleLimit);
    while (self && !ending_ && earlierOpen() && limit.isActive())
        co_await qCoro(this, &Reports::settled);
    if (!self || ending_) co_return;
    limit.stop();
    QCoro::Task<> sent = send(std::move(body));
    co_await sent;
}

QCoro::Task<> Reports::post(quint64 id, QJsonObject body) {
    QPointer<Reports> self(this);
    try {
        QCoro::Task<> posted = post_(std::move(body));
        co_await posted;
    } catch (...) {
        // Reports never disturb the recording.
    }
    if (!self) co_return;
    open_.erase(id);
    emit settled();
}

} // namespace vantrel
