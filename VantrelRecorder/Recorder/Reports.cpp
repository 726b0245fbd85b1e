#include "Reports.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace vantrel {

Reports::Reports(Post post, QObject* parent) : QObject(parent), post_(std::move(post)) {}

QCoro::Task<> Reports::send(QJsonObject body) {
    QPointer<Reports> self(this);
    const quint64 mine = ++made_;
    next_ = std::move(body);
    if (!running_) pump();
    while (self && passed_ < mine) {
        co_await qCoro(this, &Reports::passed);
    }
}

QCoro::Task<> Reports::pump() {
    QPointer<Reports> self(this);
    running_ = true;
    while (next_) {
        QJsonObject body = std::move(*next_);
        next_.reset();
        const quint64 through = made_;
        try {
            QCoro::Task<> posted = post_(std::move(body));
            co_await posted;
        } catch (...) {
            // Reports never disturb the recording.
        }
        if (!self) co_return;
        passed_ = through;
        emit passed(through);
    }
    running_ = false;
}

} // namespace vantrel
