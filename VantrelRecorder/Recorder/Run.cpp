// The recording run: starting a take with its countdown, pausing and resuming, and the
// two dispatching operations of the main button and the space bar.

#include "TakeFolder.h"
#include "base/Messages.h"
#include "Recorder.h"
#include "DeviceChoices.h"

#include "base/Detach.h"
#include "base/Problem.h"
#include "base/Log.h"
#include "media/TestFeed.h"
#include "take/Take.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// What went wrong in a step, as the panel tells it, or nothing.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> step) {
    try {
        co_await step;
    } catch (...) {
        co_return describeCurrent();
    }
    co_return std::nullopt;
}

// "told 1920,0, 1280 × 720", as the log gives it.
QString place(const SharedMonitor& m) {
    QString at = QStringLiteral("told ") +
                 (m.position ? QStringLiteral("%1,%2").arg(m.position->x()).arg(m.position->y())
                             : QStringLiteral("no place"));
    if (m.size) at += QStringLiteral(", %1 × %2").arg(m.size->width()).arg(m.size->height());
    return at;
}

} // namespace

std::chrono::milliseconds autoStopSpan(double seconds) {
    // Negative, zero and not-a-number stop at once; anything longer than a century waits a
    // century. Checked before converting: a double out of range of the integer is undefined.
    constexpr double longest = 100.0 * 365 * 86400;
    if (!(seconds > 0)) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::llround(std::min(seconds, longest) * 1000));
}

void Recorder::begin() {
    if (!allowed(phase_, Action::begin)) return;
    setError(QString());
    publish(settings_, std::optional<QString>());
    if (cam_.isEmpty() && mic_.isEmpty() && !screen_) {
        fail(text::nothingChosen());
        return;
    }
    enter(Action::begin);

    const QString dir = QDir(takeBaseFolder(config_.test))
                            .filePath(takeFolderName(stamp(), QDateTime::currentSecsSinceEpoch()));
    auto take = std::make_shared<Take>(dir, !cam_.isEmpty(), !mic_.isEmpty(), screen_.has_value());
    queue_->sync([&] { router_->take = take; });
    take_ = take;
    detach(countdown(std::move(take)), QStringLiteral("the countdown"));
}

QCoro::Task<> Recorder::countdown(std::shared_ptr<Take> take) {
    QPointer<Recorder> self(this);
    QCoro::Task<std::optional<QString>> led = leadIn(take);
    const std::optional<QString> failure = co_await led;
    if (!self) co_return;
    if (failure) {
        QCoro::Task<> failed = failStart(take, *failure);
        co_await failed;
        co_return;
    }
    if (!allowed(phase_, Action::record)) co_return;

    ran_ = 0;
    publish(elapsed_, 0.0);
    since_ = parts_.now();
    enter(Action::record);
    keepAwake(true);
    report();
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    log(QStringLiteral("recording: camera %1, microphone %2, screen %3")
            .arg(flag(take->camera()), flag(take->mic()), flag(take->screen())));
}

QCoro::Task<std::optional<QString>> Recorder::leadIn(std::shared_ptr<Take> take) {
    QPointer<Recorder> self(this);
    if (config_.test) {
        testFeed_->start(take->camera(), take->mic(), take->screen());
    } else if (auto d = display()) {
        std::optional<QString> failure;
        try {
            QCoro::Task<> starting = screenFeed_->start(d->id, d->scale);
            co_await starting;
        } catch (const StartCancelled&) {
            failure = QString();
        } catch (...) {
            failure = describeCurrent();
        }
        if (!self) co_return std::nullopt;
        if (failure) co_return failure;
    }

    // Left while the screen started (the session is ending): nothing to count.
    if (!enter(Action::count)) co_return std::nullopt;
    int64_t remaining = 3;
    publish(count_, remaining);
    for (;;) {
        QCoro::Task<std::optional<QString>> second =
            failureOf(parts_.sleep(std::chrono::seconds(1)));
        if (auto failure = co_await second) co_return failure;
        if (!self) co_return std::nullopt;
        if (remaining < 2) break;
        remaining -= 1;
        publish(count_, remaining);
        // The last second: the movies are opened now, so the first pictures of the take
        // are not held up behind that work when they are due.
        if (remaining == 1) queue_->sync([&] { take->prepare(); });
    }
    // Stopped or closed during the count: nothing to start.
    if (!allowed(phase_, Action::record)) co_return std::nullopt;

    std::optional<QString> failure;
    queue_->sync([&] {
        try {
            take->start();
        } catch (...) {
            failure = describeCurrent();
        }
    });
    co_return failure;
}

QCoro::Task<> Recorder::failStart(std::shared_ptr<Take> take, QString reason) {
    QPointer<Recorder> self(this);
    QCoro::Task<> gone = letGo();
    co_await gone;
    if (!self) co_return;
    enter(Action::failStart);
    if (reason.isEmpty()) {
        log(QStringLiteral("the take was given up while the desktop asked to share the screen"));
        co_return;
    }
    const bool refused = !parts_.screenAllowed() && take->screen();
    // Only the portal asks the user; X11 refuses for a reason of its own, which the start's
    // error names.
    if (refused && !config_.test && parts_.screenByPortal) {
        fail(text::screenFailedPortal(reason));
        co_return;
    }
    fail(text::couldNotStart(reason), refused ? std::optional(text::paneScreen) : std::nullopt);
}

void Recorder::followShared(const SharedMonitor& shared, uint32_t asked) {
    const auto nameOf = [this](uint32_t id) {
        for (const auto& d : displays_)
            if (d.id == id) return d.name;
        return QStringLiteral("display %1").arg(id);
    };
    if (!shared.position) {
        log(QStringLiteral("screen: the monitor the desktop shares is unknown (its portal told "
                           "no place); the outline stays on %1")
                .arg(nameOf(asked)));
        return;
    }
    const auto found = sharedDisplay(displays_, *shared.position, shared.size);
    if (!found) {
        log(QStringLiteral("screen: the desktop shares a monitor (%1) that is none of the "
                           "displays; the outline stays on %2")
                .arg(place(shared), nameOf(asked)));
        return;
    }
    const uint32_t id = found->id;
    // Some desktops tell a place that is no monitor's (always 0,0): found by its size then.
    const QString how = found->how == SharedMatch::size
                            ? QStringLiteral("; no display of that size lies there, so it was "
                                             "found by its size")
                            : QString();
    if (id == asked) {
        log(QStringLiteral("screen: the desktop shares %1, the display chosen (%2%3)")
                .arg(nameOf(id), place(shared), how));
        return;
    }
    log(QStringLiteral("screen: the desktop shares %1 (%2%3) instead of %4; the outline and "
                       "the display choice follow it")
            .arg(nameOf(id), place(shared), how, nameOf(asked)));
    publish(screen_, std::optional(id));
    // The desktop's remembered choice shares this one again next time.
    DeviceChoices chosen;
    chosen.screen = nameOf(id);
    chosen.save(*store_);
}

void Recorder::pause() {
    if (!allowed(phase_, Action::pause) || !take_) return;
    queue_->sync([&] { take_->pause(); });
    ran_ += parts_.now() - since_;
    publish(elapsed_, ran_);
    enter(Action::pause);
}

void Recorder::resume() {
    if (!allowed(phase_, Action::resume) || !take_) return;
    queue_->sync([&] { take_->resume(); });
    since_ = parts_.now();
    enter(Action::resume);
}

void Recorder::toggle() {
    switch (phase_) {
    case Phase::paused:
        resume();
        break;
    case Phase::recording:
        pause();
        break;
    case Phase::setup:
        begin();
        break;
    default:
        break;
    }
}

void Recorder::press() {
    switch (phase_) {
    case Phase::recording:
    case Phase::paused:
        stop();
        break;
    case Phase::failed:
        upload();
        break;
    case Phase::setup:
        begin();
        break;
    default:
        break;
    }
}

void Recorder::autoStop(double seconds) {
    auto watch = [](QPointer<Recorder> self, double seconds) -> QCoro::Task<> {
        QCoro::Task<> check = self->parts_.sleep(std::chrono::milliseconds(200));
        co_await check;
        if (!self) co_return;
        if (self->phase_ == Phase::starting || self->phase_ == Phase::countdown) {
            self->autoStop(seconds); // look again until the recording has begun
            co_return;
        }
        if (self->phase_ != Phase::recording) co_return;
        // A timer takes at most about 24 days at once: longer waits go in steps.
        constexpr std::chrono::milliseconds step = std::chrono::hours(24);
        for (std::chrono::milliseconds left = autoStopSpan(seconds); left.count() > 0;) {
            const auto now = std::min(left, step);
            QCoro::Task<> wait = self->parts_.sleep(now);
            co_await wait;
            if (!self) co_return;
            left -= now;
        }
        if (self) self->stop();
    };
    detach(watch(QPointer<Recorder>(this), seconds), QStringLiteral("the automatic stop"));
}

void Recorder::keepAwake(bool on) {
    if (awake_ == on) return;
    awake_ = on;
    parts_.keepAwake(on);
}

} // namespace vantrel
