#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

namespace vantrel {

// The session reports of one recorder. Each report goes at once, on its own: a slow answer
// holds up no other report. Only a last report ("done", "closed") waits, for every report
// made before it to be answered or to fail, at most `settleLimit`, so that nothing the
// editor reads lands after it.
//
// Reports still on their way when this object goes are ended, not left suspended: `stop`
// makes the transport give them up, and the destructor lets them finish (at most
// `endLimit`), so no report's coroutine outlives the recorder.
class Reports : public QObject {
    Q_OBJECT

public:
    // Sends one report and returns when it has been answered or has failed; never throws.
    using Post = std::function<QCoro::Task<>(QJsonObject)>;

    static constexpr std::chrono::milliseconds settleLimit{2000};
    static constexpr std::chrono::milliseconds endLimit{1000};

    explicit Reports(Post post, std::function<void()> stop = {}, QObject* parent = nullptr);
    ~Reports() override;

    // Sends body at once; returns once it has been answered or has failed.
    QCoro::Task<> send(QJsonObject body);
    // Sends body once every earlier report has been answered or has failed, or settleLimit
    // has passed; returns once it has been answered or has failed.
    QCoro::Task<> sendLast(QJsonObject body);

    // The event loop will not run again (the display's connection is gone): reports still
    // on their way are left to the end of the process.
    void loopGone() { loopGone_ = true; }

    // Reports on their way now.
    int underWay() const { return int(open_.size()); }

signals:
    // A report has been answered or has failed (or this object is going).
    void settled();

private:
    QCoro::Task<> post(quint64 id, QJsonObject body);

    Post post_;
    std::function<void()> stop_;
    std::set<quint64> open_; // reports made and not yet answered
    quint64 made_ = 0;
    bool ending_ = false;
    bool loopGone_ = false;
};

} // namespace vantrel
