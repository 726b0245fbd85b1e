/*
 * Implements the recorder tests' fakes. FakeTime is a virtual clock whose sleeps end only when
 * advance moves t past their deadline. The capture and screen fakes record each call into Shared
 * structs the test reads, and feed synthetic samples through TestFeed. FakeDevices holds
 * permission answers behind optional gates. Rig::parts wires them all into RecorderParts, and
 * until and spin run the real event loop for a bounded time.
 */
#include "Fakes.h"

#include <algorithm>

#include "base/Problem.h"
#include "take/Finish.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <thread>

namespace vantrel::test {

FakeTime::~FakeTime() {
    // A sleeper resumes through a queued call, which would be dropped with this object:
    // it is delivered here, and the sleep ends.
    gone_ = true;
    emit moved();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

QCoro::Task<> FakeTime::sleep(std::chrono::milliseconds span) {
    // The deadline is fixed from t at the call: with t at 1000 and a span of 3000 ms, the sleeper
    // wakes once t reaches 1003.
    const double at = t + static_cast<double>(span.count()) / 1000.0;
    // The 1e-9 tolerance absorbs rounding from summing steps. gone_ ends the loop when the clock
    // is being destroyed.
    while (t < at - 1e-9 && !gone_) {
        if (cancel) throw PlatformError(*cancel);
        co_await qCoro(this, &FakeTime::moved);
    }
    // Checked again after waking, so a cancel set while the sleeper waited still throws.
    if (cancel) throw PlatformError(*cancel);
}

// The last step is clamped to the end: advance(0.12) moves t by 0.05, 0.05 and 0.02, emitting
// moved three times.
void FakeTime::advance(double seconds, double step) {
    const double end = t + seconds;
    while (t < end - 1e-9) {
        t = std::min(end, t + step);
        emit moved();
        QCoreApplication::processEvents();
    }
}

void FakeCapture::set(const QString& camera, const QString& mic,
                      std::function<void(QStringList)> done) {
    shared_->sets.emplace_back(camera, mic);
    // With feeds off nothing is started, and both feeding flags below stay false.
    if (shared_->feeds) feed_.start(!camera.isEmpty(), !mic.isEmpty(), false);
    shared_->feedingCamera = shared_->feeds && !camera.isEmpty();
    shared_->feedingMic = shared_->feeds && !mic.isEmpty();
    // The real capture answers on the main thread after its own queue has done the work.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), problems = shared_->problems] {
            if (done) done(problems);
        },
        Qt::QueuedConnection);
}

void FakeCapture::stop() {
    shared_->stops += 1;
    feed_.stop();
    shared_->feedingCamera = shared_->feedingMic = false;
}

QCoro::Task<> FakeScreen::start(uint32_t display, double scale) {
    // Recorded before the failure check, so a failing start is still counted.
    shared_->starts.emplace_back(display, scale);
    if (shared_->failure) throw PlatformError(*shared_->failure);
    // An asking desktop always ends in StartCancelled, and only after cancel releases the gate.
    if (shared_->asks) {
        shared_->answered.open = false;
        if (onAsking) onAsking(true);
        co_await qCoro(&shared_->answered, &Gate::opened);
        if (onAsking) onAsking(false);
        throw StartCancelled(QStringLiteral("Sharing the screen was given up."));
    }
    // Reports the shared monitor before any picture is fed.
    if (shared_->sharing && onShared) onShared(*shared_->sharing);
    feed_.start(false, false, true);
    shared_->feeding = true;
    co_return;
}

QCoro::Task<> FakeScreen::stop() {
    shared_->stops += 1;
    feed_.stop();
    shared_->feeding = false;
    co_return;
}

void FakeScreen::end() {
    feed_.stop();
    shared_->feeding = false;
    // Calls onEnd on a separate thread, and join makes end return only after the callback has run
    // there.
    std::thread([this] {
        if (onEnd) onEnd(QStringLiteral("The display went away."));
    }).join();
}

QCoro::Task<bool> FakeDevices::allowed(Kind kind) {
    asked.push_back(kind);
    // count is used instead of operator[] so that no null gate entry is inserted for an unlisted
    // kind.
    Gate* gate = gates.count(kind) ? gates[kind] : nullptr;
    if (gate && !gate->open) co_await qCoro(gate, &Gate::opened);
    // operator[] on a kind missing from grant inserts and returns false.
    co_return grant[kind];
}

RecorderParts Rig::parts(std::unique_ptr<FakeDevices> given) {
    RecorderParts p;
    // The factories hold copies of the shared pointers, so the Shared structs outlive the Rig if a
    // source does.
    auto sharedCapture = capture;
    p.capture = [sharedCapture](SerialQueue& q, SampleSink sink) {
        return std::make_unique<FakeCapture>(q, std::move(sink), sharedCapture);
    };
    auto sharedScreen = screen;
    p.screenFeed = [sharedScreen](SerialQueue& q, SampleSink sink) {
        return std::make_unique<FakeScreen>(q, std::move(sink), sharedScreen);
    };
    if (!given) given = std::make_unique<FakeDevices>();
    // The raw pointer stays readable by the test while ownership moves into RecorderParts.
    devices = given.get();
    p.devices = std::move(given);
    // These lambdas read the rig's fields when called, so a test may change screens, screenAllowed
    // or finish after make(). screenByPortal is copied now.
    p.screens = [this] { return screens; };
    p.screenAllowed = [this] { return screenAllowed; };
    p.screenByPortal = screenByPortal;
    p.askScreen = [this] { screenAsks += 1; };
    // Opens settings.ini in the rig's directory, which is how a later recorder sees choices an
    // earlier one stored.
    p.store = store();
    p.now = [this] { return time.t; };
    p.sleep = [this](std::chrono::milliseconds span) { return time.sleep(span); };
    p.finish = [this](std::shared_ptr<Take> take, SerialQueue& q) {
        // With no replacement set, the real finishing step runs.
        return finish ? finish(std::move(take), q) : vantrel::finish(std::move(take), q);
    };
    p.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    p.openPane = [this](const QString& anchor) { panes.push_back(anchor); };
    p.hasPane = [this](const QString& anchor) {
        // Every anchor has a page unless it is listed in noPage.
        return std::find(noPage.begin(), noPage.end(), anchor) == noPage.end();
    };
    p.quit = [this] { quits += 1; };
    p.keepAwake = [this](bool on) { awake.push_back(on); };
    return p;
}

std::unique_ptr<Recorder> Rig::make(const Config& config, std::unique_ptr<FakeDevices> devices) {
    return std::make_unique<Recorder>(config, parts(std::move(devices)));
}

bool until(const std::function<bool()>& done, double seconds) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    // done is checked before the deadline, so a condition already true returns true even with zero
    // seconds. Each pass handles events for up to 10 ms and then sleeps 1 ms.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(double seconds) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace vantrel::test
