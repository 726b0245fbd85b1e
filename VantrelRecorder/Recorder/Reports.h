#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel {

// The session reports of one recorder, sent one at a time in the order they were made: a
// report leaves only after the one before has had its answer (or failed), so the editor
// never reads an older state after a newer one. Of several reports waiting, only the
// newest goes: each says the whole state, so the ones it replaces have nothing to add.
class Reports : public QObject {
    Q_OBJECT

public:
    // Sends one report and returns when it has been answered or has failed; never throws.
    using Post = std::function<QCoro::Task<>(QJsonObject)>;

    explicit Reports(Post post, QObject* parent = nullptr);

    // Queues body; returns once it, or a newer report that replaced it, has been sent and
    // answered (or has failed).
    QCoro::Task<> send(QJsonObject body);

signals:
    // Reports up to `through` (in the order of send()) have been dealt with.
    void passed(quint64 through);

private:
    QCoro::Task<> pump();

    Post post_;
    std::optional<QJsonObject> next_; // the newest report not yet on its way
    quint64 made_ = 0;                // reports queued so far
    quint64 passed_ = 0;              // of those, the ones dealt with
    bool running_ = false;
};

} // namespace vantrel
