/*
 * Builds the recorder from its parts and tears it down, and holds the small state helpers the rest
 * of the recorder uses. The constructor fills each empty part with a default, then creates the
 * samples queue, router, server, reports and sources, all feeding the router through one sink on
 * that queue. The destructor stops reports, waits a bounded time for a hand-over in progress, and
 * destroys the sources before the queue. enter() is the one path here that moves phase_, checked
 * against the phase table.
 */
#include "Recorder.h"

#include "Awake.h"
#include "Reports.h"
#include "SettingsPane.h"
#include "base/Detach.h"
#include "base/Problem.h"
#include "editor/Save.h"
#include "editor/Server.h"
#include "base/Log.h"
#include "media/TestFeed.h"
#include "take/Finish.h"
#include "take/Take.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <cmath>

namespace vantrel {

namespace {

// One session report; its failure is dropped (the next report says the same again).
QCoro::Task<> postReport(std::shared_ptr<Server> server, QString path, QJsonObject body) {
    try {
        QCoro::Task<QJsonObject> posted = server->post(path, body);
        co_await posted;
    } catch (...) {
    }
}

// Used when no capture is given: no devices, silence.
class NoCapture : public CaptureSource {
public:
    // Calls done at once with no problems, so set() succeeds with no devices.
    void set(const QString&, const QString&, std::function<void(QStringList)> done) override {
        if (done) done({});
    }
    void stop() override {}
    float takeLevel() override { return 0; }
    SampleRef latestPicture() const override { return nullptr; }
};

class NoScreen : public ScreenSource {
public:
    QCoro::Task<> start(uint32_t, double) override {
        // Starting the screen always fails with displayGone.
        throw Problem(Problem::Kind::displayGone);
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
};

class NoDevices : public DeviceDirectory {
public:
    std::vector<DeviceInfo> cameras() override { return {}; }
    std::vector<DeviceInfo> microphones() override { return {}; }
    std::optional<QString> defaultCamera() override { return std::nullopt; }
    std::optional<QString> defaultMicrophone() override { return std::nullopt; }
    QCoro::Task<bool> allowed(Kind) override { co_return true; }
};

// X11 lets any client read the screen; elsewhere (Wayland, no display) it cannot be grabbed.
bool canGrabScreen() {
    // Only the X11 platform is tried; a 1x1 grab of the whole screen that yields a picture counts
    // as access.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && !screen->grabWindow(0, 0, 0, 1, 1).isNull();
}

// Only empty members are replaced, so tests can supply any subset.
void fillDefaults(RecorderParts& parts) {
    if (!parts.devices) parts.devices = std::make_unique<NoDevices>();
    if (!parts.screens) parts.screens = [] { return std::vector<ScreenInfo>{}; };
    if (!parts.screenAllowed) parts.screenAllowed = canGrabScreen;
    if (!parts.askScreen) parts.askScreen = [] {};
    if (!parts.store)
        parts.store = std::make_unique<QSettings>(QStringLiteral("Vantrel"),
                                                  QStringLiteral("Vantrel Recorder"));
    if (!parts.now)
        parts.now = [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        };
    if (!parts.finish) parts.finish = finish;
    if (!parts.save) parts.save = save;
    if (!parts.openUrl) parts.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!parts.openPane) parts.openPane = openSettingsPane;
    if (!parts.hasPane) parts.hasPane = hasSettingsPane;
    if (!parts.quit)
        parts.quit = [] {
            // Quit is queued so the caller returns before the event loop ends.
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        };
    if (!parts.keepAwake) parts.keepAwake = screenSaverInhibitor(QStringLiteral("Recording"));
}

} // namespace

Recorder::Recorder(const Config& config, RecorderParts parts, QObject* parent)
    : QObject(parent), layer_(config.layer), config_(config), parts_(std::move(parts)) {
    fillDefaults(parts_);
    // The recorder's own waits end when it goes, so no coroutine is left asleep for ever.
    waits_ = new Waits(this);
    if (!parts_.sleep)
        parts_.sleep = [waits = waits_](std::chrono::milliseconds span) {
            return waits->sleep(span);
        };
    since_ = parts_.now();
    queue_ = std::make_unique<SerialQueue>("vantrel.samples");
    router_ = std::make_unique<Router>();
    // The store moves out of parts_, so parts_.store is empty from here on and store_ is the one
    // to use.
    store_ = std::move(parts_.store);
    server_ = std::make_shared<Server>(config_.server);
    reports_ = std::make_unique<Reports>(
        [server = server_, path = QStringLiteral("/api/recorder/sessions/") +
                                 config_.session.value_or(QString())](QJsonObject body) {
            return postReport(server, path, std::move(body));
        },
        [server = server_] { server->giveUp(); });

    // Sources deliver on the samples queue, the only place the router is touched.
    Router* router = router_.get();
    const SampleSink sink = [router](const SampleRef& sample, Track track, MediaTime host) {
        router->feed(sample, track, host);
    };
    capture_ = parts_.capture ? parts_.capture(*queue_, sink) : nullptr;
    // A factory that is absent or returns null falls back to a silent source, so capture_ and
    // screenFeed_ are never null afterwards.
    if (!capture_) capture_ = std::make_unique<NoCapture>();
    screenFeed_ = parts_.screenFeed ? parts_.screenFeed(*queue_, sink) : nullptr;
    if (!screenFeed_) screenFeed_ = std::make_unique<NoScreen>();
    // These callbacks capture this; the destructor clears them before the sources are destroyed.
    screenFeed_->onAsking = [this](bool on) {
        publish(asking_, on);
        // The hint and the cross that withdraws the question are on the whole panel.
        if (on && mini_) publish(mini_, false);
    };
    screenFeed_->onShared = [this](const SharedMonitor& shared) {
        if (screen_) followShared(shared, *screen_);
    };
    testFeed_ = std::make_unique<TestFeed>(*queue_, sink);
}

Recorder::~Recorder() {
    // No new report; the calls on their way (reports, a hand-over) are given up and run to
    // their ends while everything they touch is still here, rather than being left
    // suspended for ever.
    for (QTimer* timer : timers_)
        timer->stop();
    closing_ = true;
    if (handingOver_) server_->giveUp();
    if (loopGone_) reports_->loopGone();
    reports_.reset();
    // Spins the event loop until any hand-over has ended or the loop is known gone, for at most
    // Reports::endLimit.
    runEventsUntil([this] { return !handingOver_ || loopGone_; },
                   QDeadlineTimer(Reports::endLimit));
    // Sources first, so nothing feeds the router once the queue has drained.
    screenFeed_->onEnd = nullptr;
    screenFeed_->onAsking = nullptr;
    screenFeed_->onShared = nullptr;
    parts_.devices->onChange = nullptr;
    testFeed_.reset();
    screenFeed_.reset();
    capture_.reset();
    queue_.reset();
}

void Recorder::setMini(bool on) {
    publish(mini_, on);
}

void Recorder::setError(QString text) {
    // Any new error, even an empty one, hides the press-again hint.
    pressAgainShown_ = false;
    publish(error_, std::move(text));
}

void Recorder::fail(const QString& text, std::optional<QString> settings) {
    setError(text);
    // The button is offered only for a page that opens here.
    if (settings && !parts_.hasPane(*settings)) settings.reset();
    publish(settings_, std::move(settings));
    log(QStringLiteral("shown: ") + text);
}

bool Recorder::mayQuit() const {
    // Once done_ is set, quitting is allowed in any phase.
    return done_ || allowed(phase_, Action::quit);
}

bool Recorder::enter(Action action) {
    const std::optional<Phase> to = leadsTo(action);
    // Actions that lead to no phase (choose, arm, close, quit) return false here even where the
    // table allows them.
    if (!to || !allowed(phase_, action)) return false;
    const Phase from = phase_;
    publish(phase_, *to);
    // handOver in saving keeps the phase; it is published again but not logged.
    if (from != *to)
        log(QStringLiteral("phase: %1 to %2").arg(QLatin1String(name(from)), QLatin1String(name(*to))));
    return true;
}

Recorder::Ending Recorder::ending() const {
    // Checked in order, first match wins: a take being written, one being finished, a result being
    // handed over, a take not yet started, a kept result. E.g. saving with both take_ and result_
    // gives finishing.
    if (taking(phase_) && take_) return Ending::recorded;
    if (phase_ == Phase::saving && take_) return Ending::finishing;
    if (handingOver_ && result_) return Ending::handingOver;
    if ((phase_ == Phase::starting || phase_ == Phase::countdown) && take_) return Ending::notStarted;
    if (result_) return Ending::kept;
    return Ending::none;
}

std::optional<Recorder::Display> Recorder::display() const {
    // The chosen display is returned only while its id is still listed.
    if (!screen_) return std::nullopt;
    for (const auto& d : displays_)
        if (d.id == *screen_) return d;
    return std::nullopt;
}

// Sets every shown value from the pose, using the first listed devices, a high meter and a made-up
// 120-sample history when a microphone is posed.
void Recorder::pose(const Pose& pose) {
    publish(cam_, pose.cam && !cams_.empty() ? cams_.front().id : QString());
    publish(mic_, pose.mic && !mics_.empty() ? mics_.front().id : QString());
    publish(screen_,
            pose.screen && !displays_.empty() ? std::optional(displays_.front().id) : std::nullopt);
    publish(phase_, pose.phase);
    publish(elapsed_, pose.elapsed);
    publish(mini_, pose.mini);
    setError(pose.error);
    publish(settings_, pose.settings);
    level_ = pose.mic ? 0.3f : 0;
    meter_ = pose.mic ? 0.86f : 0;
    // history_ always becomes 120 zeros first, so a pose without a microphone shows a flat
    // history.
    history_.assign(120, 0);
    if (pose.mic)
        for (int i = 0; i < 120; ++i)
            history_[i] =
                static_cast<float>(std::fabs(std::sin(0.37 * i) * std::sin(0.11 * i)) * 0.5 + 0.08);
}

} // namespace vantrel
