// Ending a take: stopping and finishing it, the panel's cross, and throwing a take away.

#include "TakeFolder.h"
#include "base/Messages.h"
#include "Recorder.h"

#include "base/Detach.h"
#include "base/Problem.h"
#include "base/Log.h"
#include "media/TestFeed.h"
#include "editor/Server.h"
#include "take/Finish.h"
#include "take/Take.h"

#include <QJsonObject>
#include <QPointer>

#include <thread>

namespace vantrel {

namespace {

constexpr double armedFor = 6; // seconds a first press of the cross stays armed
constexpr double closedWithin = 2; // seconds the "closed" report may take when leaving
constexpr std::chrono::milliseconds leaveStep{50};

} // namespace

void Recorder::stop() {
    if (!allowed(phase_, Action::stop) || !take_) return;
    toSaving();
    detach(finishing(take_), QStringLiteral("finishing the take"));
}

void Recorder::toSaving() {
    if (phase_ == Phase::recording) ran_ += parts_.now() - since_;
    publish(elapsed_, ran_);
    enter(Action::stop);
}

QCoro::Task<Recorder::Finished> Recorder::finishTake(std::shared_ptr<Take> take) {
    QPointer<Recorder> self(this);
    Finished out;
    try {
        QCoro::Task<TakeResult> finishing = parts_.finish(take, *queue_);
        out.result = co_await finishing;
    } catch (...) {
        out.reason = describeCurrent();
    }
    if (self) {
        queue_->sync([&] { router_->take.reset(); });
        take_.reset();
    }
    co_return out;
}

QCoro::Task<> Recorder::finishing(std::shared_ptr<Take> take) {
    QPointer<Recorder> self(this);
    QCoro::Task<Finished> finished = finishTake(take);
    const Finished f = co_await finished;
    if (!self) co_return;
    const std::optional<TakeResult>& done = f.result;
    const QString& reason = f.reason;

    if (!done) keepAwake(false);
    testFeed_->stop();
    QCoro::Task<> stopped = screenFeed_->stop();
    co_await stopped;
    if (!self) co_return;

    if (!done) {
        enter(Action::finishFailed);
        fail(text::notFinished(reason, recordingsPlace(config_.test)));
        apply();
        co_return;
    }
    capture_->stop();
    result_ = *done;
    // Leaving keeps the finished take in its folder for the user.
    if (leaving_) co_return;
    upload();
}

void Recorder::screenEnded() {
    if (!taking(phase_)) return;
    setError(text::screenEnded());
    stop();
}

void Recorder::close() {
    // The desktop's dialog is up: the cross gives the take up and withdraws the question.
    if (phase_ == Phase::starting && asking_) {
        screenFeed_->cancel();
        return;
    }
    if (allowed(phase_, Action::arm) && parts_.now() - closeArmed_ > armedFor) {
        closeArmed_ = parts_.now();
        publish(settings_, std::optional<QString>());
        setError(text::pressAgain());
        pressAgainShown_ = true;
        publish(mini_, false);
        auto disarm = [](QPointer<Recorder> self) -> QCoro::Task<> {
            QCoro::Task<> wait = self->parts_.sleep(std::chrono::seconds(6));
            co_await wait;
            // Unless another message has taken its place.
            if (self && self->pressAgainShown_) self->setError(QString());
        };
        detach(disarm(QPointer<Recorder>(this)), QStringLiteral("disarming the close"));
        return;
    }
    if (!allowed(phase_, Action::close)) return;
    detach(closing(), QStringLiteral("closing"));
}

bool Recorder::armed() const {
    return allowed(phase_, Action::arm) && parts_.now() - closeArmed_ <= armedFor;
}

QCoro::Task<> Recorder::leave(QString why) {
    if (leaving_ || done_) co_return;
    leaving_ = true;
    QPointer<Recorder> self(this);
    const Ending ends = ending();
    const QString keptIn = result_ ? result_->dir : QString();
    QString what; // when it says more than endingWords()
    switch (ends) {
    case Ending::recorded: {
        // As stop() does, up to the hand-over.
        const std::shared_ptr<Take> take = take_;
        toSaving();
        QCoro::Task<Finished> finished = finishTake(take);
        const Finished f = co_await finished;
        if (!self) co_return;
        if (f.result) result_ = f.result;
        what = f.reason.isEmpty() ? endingWords(Ending::recorded, take->dir())
                                  : QStringLiteral("the take could not be finished (") + f.reason +
                                        QStringLiteral("); what was written is in ") + take->dir();
        break;
    }
    case Ending::finishing: {
        // The take is being finished: it ends in its folder instead of going to the editor.
        const QString dir = take_->dir();
        while (self && take_) {
            QCoro::Task<> wait = parts_.sleep(leaveStep);
            co_await wait;
        }
        if (!self) co_return;
        what = endingWords(Ending::finishing, dir);
        break;
    }
    case Ending::handingOver: {
        // The hand-over is given up, not waited for: an upload can take minutes, and the
        // session is ending now. What the editor received is thrown away (the failure path
        // sends the discard), and the take stays in its folder for the next try.
        const QString dir = result_->dir;
        server_->interrupt();
        const double until = parts_.now() + closedWithin;
        while (self && handingOver_ && parts_.now() < until) {
            QCoro::Task<> wait = parts_.sleep(leaveStep);
            co_await wait;
        }
        if (!self) co_return;
        if (done_) {
            // It had already been taken: the editor has it, and "done" went out.
            log(why + QStringLiteral(": the hand-over had just finished"));
            co_return;
        }
        what = handingOver_
                   ? QStringLiteral("the hand-over was stopped, but the editor did not answer "
                                    "its undoing in time; the take is kept in ") + dir
                   : endingWords(Ending::handingOver, dir);
        break;
    }
    case Ending::notStarted: {
        QCoro::Task<> gone = letGo();
        co_await gone;
        if (!self) co_return;
        break;
    }
    case Ending::kept:
    case Ending::none:
        break;
    }
    log(why + QStringLiteral(": ") + (what.isEmpty() ? endingWords(ends, keptIn) : what));

    keepAwake(false);
    testFeed_->stop();
    QCoro::Task<> stopped = screenFeed_->stop();
    co_await stopped;
    if (!self) co_return;
    capture_->stop();

    // "closed", but the session gets only a short wait: the system ending us will not.
    closing_ = true;
    auto told = std::make_shared<bool>(false);
    auto tell = [](QPointer<Recorder> self, std::shared_ptr<bool> told) -> QCoro::Task<> {
        QCoro::Task<> sent = self->send(QStringLiteral("closed"), {});
        co_await sent;
        *told = true;
    };
    detach(tell(self, told), QStringLiteral("the last report"));
    const double until = parts_.now() + closedWithin;
    while (self && !*told && parts_.now() < until) {
        QCoro::Task<> wait = parts_.sleep(leaveStep);
        co_await wait;
    }
    if (!self) co_return;
    done_ = true;
    parts_.quit();
}

void Recorder::leaveNow(const QString& why) {
    if (done_) return;
    // A leave() already under way waits on the loop that is gone: this one takes over.
    leaving_ = true;
    closing_ = true;
    loopGone_ = true;
    const Ending ends = ending();
    const QString keptIn = result_ ? result_->dir : QString();
    QString what; // when it says more than endingWords()
    switch (ends) {
    case Ending::recorded: {
        // The phase is left as it is: with the loop gone nobody reads it, and the panel
        // must not be laid out on a display that has gone.
        const std::shared_ptr<Take> take = take_;
        if (phase_ == Phase::recording) ran_ += parts_.now() - since_;
        elapsed_ = ran_;
        try {
            result_ = finishNow(take, *queue_);
            what = endingWords(Ending::recorded, take->dir());
        } catch (...) {
            what = QStringLiteral("the take could not be finished (") + describeCurrent() +
                   QStringLiteral("); what was written is in ") + take->dir();
        }
        queue_->sync([&] { router_->take.reset(); });
        take_.reset();
        break;
    }
    case Ending::finishing: {
        // Its movies are being finished on a worker, which needs no loop to end.
        const std::shared_ptr<Take> take = take_;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!take->settled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(leaveStep);
        what = take->settled() ? endingWords(Ending::finishing, take->dir())
                               : QStringLiteral("the take was still being finished in ") +
                                     take->dir();
        break;
    }
    case Ending::handingOver:
        // Nothing can be undone without the loop: the editor keeps what it has until it
        // drops the half-made project itself.
        what = QStringLiteral("the hand-over was cut off; the take is kept in ") + result_->dir;
        break;
    case Ending::notStarted: {
        std::shared_ptr<Take> take = std::move(take_);
        queue_->sync([&] {
            router_->take.reset();
            try {
                take->discard();
            } catch (...) {
            }
        });
        break;
    }
    case Ending::kept:
    case Ending::none:
        break;
    }
    // (The keep-awake hold ends with the process; a bus call now could only hang.)
    log(why + QStringLiteral(": ") + (what.isEmpty() ? endingWords(ends, keptIn) : what));

    if (config_.session) {
        // Straight to the session, not behind the reports: their loop is gone.
        try {
            server_->postNow(QStringLiteral("/api/recorder/sessions/") + *config_.session,
                             QJsonObject{{QStringLiteral("state"), QStringLiteral("closed")}},
                             std::chrono::milliseconds(int(closedWithin * 1000)));
        } catch (...) {
            // Closing never fails.
        }
    }
    done_ = true;
}

QString Recorder::endingWords(Ending ending, const QString& dir) const {
    switch (ending) {
    case Ending::recorded:
        return QStringLiteral("the take (%1) was finished and is kept in ").arg(clock(elapsed_)) +
               dir;
    case Ending::finishing:
        return QStringLiteral("the take was finished and is kept in ") + dir;
    case Ending::handingOver:
        return QStringLiteral("the hand-over was stopped and what the editor had received was "
                              "thrown away; the take is kept in ") +
               dir;
    case Ending::notStarted:
        return QStringLiteral("the take had not started");
    case Ending::kept:
        return QStringLiteral("the take is kept in ") + dir;
    case Ending::none:
        break;
    }
    return QStringLiteral("no take");
}

QCoro::Task<> Recorder::closing() {
    QPointer<Recorder> self(this);
    QCoro::Task<> gone = letGo();
    co_await gone;
    if (!self) co_return;
    capture_->stop();
    closing_ = true;
    QCoro::Task<> told = send(QStringLiteral("closed"), {});
    co_await told;
    if (!self) co_return;
    done_ = true;
    parts_.quit();
}

QCoro::Task<> Recorder::letGo() {
    keepAwake(false);
    if (std::shared_ptr<Take> take = std::move(take_)) {
        queue_->sync([&] {
            router_->take.reset();
            try {
                take->discard();
            } catch (...) {
                // Throwing a take away never reports its own failure.
            }
        });
    }
    testFeed_->stop();
    QCoro::Task<> stopped = screenFeed_->stop();
    co_await stopped;
}

} // namespace vantrel
