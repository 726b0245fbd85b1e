#pragma once

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <set>

namespace vantrel {

// Lets a started coroutine run on with nobody awaiting it. Whatever escapes it is logged
// with `what`, so such a failure is never lost silently, and the call site says plainly
// that nothing waits for the result.
void detach(QCoro::Task<> task, QString what);

// Coroutines handed to detach() that have not reached their end yet. One still suspended
// when the process ends is memory held for ever: an owner going must leave none behind.
int detachedRunning();

// Runs the event loop in steps of at most `step` until `done()` or the deadline: for an owner
// that must let the calls under way reach their ends before what they touch goes.
void runEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline,
                    std::chrono::milliseconds step = std::chrono::milliseconds(20),
                    QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents);

// Timed waits that end when their owner goes. A detached coroutine asleep in a timer of
// its own stays suspended for ever once the event loop has stopped; one asleep here is
// resumed when this object is destroyed, and goes its way from there.
//
// Make it a child of the owner whose coroutines sleep in it: Qt deletes the children
// after the owner's QPointers have been cleared, so a coroutine woken then finds its owner
// gone (its usual `if (!self) co_return;`) and touches nothing of it.
class Waits : public QObject {
    Q_OBJECT

public:
    explicit Waits(QObject* owner);
    ~Waits() override;

    // Returns once `span` has passed, or at once when this object goes first.
    QCoro::Task<> sleep(std::chrono::milliseconds span);

    // Waits under way now.
    int asleep() const { return int(alarms_.size()); }

private:
    class Alarm;
    std::set<Alarm*> alarms_;
    bool ending_ = false;
};

} // namespace vantrel
