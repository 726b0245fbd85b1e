#include "Detach.h"

#include "Log.h"
#include "Problem.h"

#include <QTimer>

#include <algorithm>

#include <atomic>
#include <coroutine>

namespace vantrel {

namespace {

std::atomic<int> running{0};

QCoro::Task<> watch(QCoro::Task<> task, QString what) {
    struct Count {
        Count() { ++running; }
        ~Count() { --running; }
    } count;
    try {
        co_await task;
    } catch (...) {
        log(QStringLiteral("%1 failed: %2").arg(what, describeCurrent()));
    }
}

} // namespace

void runEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline,
                    std::chrono::milliseconds step, QEventLoop::ProcessEventsFlags flags) {
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        const qint64 left = std::max<qint64>(1, deadline.remainingTime());
        QTimer::singleShot(int(std::min<qint64>(step.count(), left)), &loop, &QEventLoop::quit);
        loop.exec(flags);
    }
}

void detach(QCoro::Task<> task, QString what) {
    watch(std::move(task), std::move(what));
}

int detachedRunning() {
    return running.load();
}

// One wait: lives in the sleeping coroutine's frame, and resumes it when its timer fires
// or its Waits goes, whichever comes first.
class Waits::Alarm {
public:
    Alarm(Waits& waits, std::chrono::milliseconds span) : waits_(waits), span_(span) {}

    // What co_await takes (by value, so a pointer to the alarm).
    struct Awaiter {
        Alarm* alarm;
        bool await_ready() const noexcept { return alarm->waits_.ending_; }
        void await_suspend(std::coroutine_handle<> handle) { alarm->set(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return {this}; }

    void ring() {
        waits_.alarms_.erase(this);
        timer_.stop();
        handle_.resume(); // may end the frame this lives in: nothing after it
    }

private:
    void set(std::coroutine_handle<> handle) {
        handle_ = handle;
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ring(); });
        waits_.alarms_.insert(this);
        timer_.start(span_);
    }

    Waits& waits_;
    std::chrono::milliseconds span_;
    QTimer timer_;
    std::coroutine_handle<> handle_;
};

Waits::Waits(QObject* owner) : QObject(owner) {}

Waits::~Waits() {
    ending_ = true;
    // A woken coroutine may sleep again: that returns at once now.
    while (!alarms_.empty())
        (*alarms_.begin())->ring();
}

QCoro::Task<> Waits::sleep(std::chrono::milliseconds span) {
    Alarm alarm(*this, span);
    co_await alarm;
}

} // namespace vantrel
