// Opening a session: the first choice of devices, the device lists, access and the choice
// operations of the panel.

#include "DeviceChoices.h"
#include "base/Messages.h"
#include "Recorder.h"

#include "base/Cadence.h"
#include "base/Detach.h"
#include "base/Log.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace vantrel {

namespace {

bool has(const std::vector<Recorder::Device>& list, const QString& id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.id == id; });
}

std::vector<Recorder::Device> devicesOf(const std::vector<DeviceInfo>& infos) {
    std::vector<Recorder::Device> out;
    out.reserve(infos.size());
    for (const auto& info : infos)
        out.push_back({info.id, info.name});
    return out;
}

} // namespace

// Takes the stored id if the list still holds it, else the fallback if listed, else the first
// entry, else an empty id. E.g. stored "a" no longer listed, fallback "b" listed: "b".
QString Recorder::preferred(const std::optional<QString>& stored, const std::vector<Device>& list,
                            const std::optional<QString>& fallback) const {
    if (stored && has(list, *stored)) return *stored;
    if (fallback && has(list, *fallback)) return *fallback;
    if (!list.empty()) return list.front().id;
    return {};
}

// refresh() runs first because every choice below is checked against the lists it fills; apply()
// then asks for access to the chosen devices before change notifications, the tick, reports and
// the automatic start are set up.
void Recorder::open() {
    refresh();

    const QString& preset = config_.preset;
    // The screen preset wants the camera too, but only while layer_ is off.
    const bool wantCam =
        preset == QLatin1String("camera") || (preset == QLatin1String("screen") && !layer_);
    const bool wantScreen = preset == QLatin1String("screen");

    const DeviceChoices stored = DeviceChoices::load(*store_);
    // A stored noMic of true keeps the microphone off even when one is present; test mode never
    // consults the system default.
    if (stored.noMic.value_or(false))
        publish(mic_, QString());
    else
        publish(mic_, preferred(stored.mic, mics_,
                                config_.test ? std::nullopt : parts_.devices->defaultMicrophone()));

    // The camera stays off when the preset does not want it, or when it was turned off alongside a
    // screen last time.
    if (!wantCam || (wantScreen && stored.noCamWithScreen.value_or(false)))
        publish(cam_, QString());
    else
        publish(cam_, preferred(stored.cam, cams_,
                                config_.test ? std::nullopt : parts_.devices->defaultCamera()));

    if (wantScreen) {
        std::optional<uint32_t> pick;
        // The screen is remembered by display name, matched against the numbered names refresh()
        // builds; without a match the first display is taken.
        if (stored.screen)
            for (const auto& d : displays_)
                if (d.name == *stored.screen) {
                    pick = d.id;
                    break;
                }
        if (!pick && !displays_.empty()) pick = displays_.front().id;
        publish(screen_, pick);
    }

    apply();

    // Access is asked only after the first choice is applied, and never in test mode.
    if (screen_ && !config_.test && !parts_.screenAllowed()) askScreen();

    // Devices and screens that come and go.
    QPointer<Recorder> self(this);
    // Change notifications are queued onto the event loop instead of running refresh() inline, and
    // dropped once the recorder is gone.
    const auto later = [self] {
        if (self) QMetaObject::invokeMethod(self, &Recorder::refresh, Qt::QueuedConnection);
    };
    parts_.devices->onChange = later;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Each screen's geometry and DPI changes trigger a refresh; screens added later are
        // watched as well.
        const auto watchScreen = [this, later](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, later);
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, later);
        };
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(screen);
        connect(app, &QGuiApplication::screenAdded, this, [watchScreen, later](QScreen* s) {
            watchScreen(s);
            later();
        });
        connect(app, &QGuiApplication::screenRemoved, this, later);
        connect(app, &QGuiApplication::primaryScreenChanged, this, later);
    }

    // 1/30 s is no whole number of milliseconds: a schedule on the steady clock keeps the
    // rate at 30 a second (a 33 ms timer ticks 30.3 times).
    if (!ticker_) ticker_ = new Cadence(std::chrono::nanoseconds(1'000'000'000) / 30,
                                        [this] { tick(); }, this);
    ticker_->start();

    if (config_.session) {
        auto* reporter = new QTimer(this);
        connect(reporter, &QTimer::timeout, this, &Recorder::report);
        reporter->start(std::chrono::seconds(2));
        timers_.push_back(reporter);
        // The first report goes out at once rather than after the first 2 s.
        report();
    }

    // The end is handled later on the event loop, and only while the recorder still exists.
    screenFeed_->onEnd = [self](const QString&) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) self->screenEnded();
            },
            Qt::QueuedConnection);
    };

    if (config_.test && config_.auto_) {
        const double seconds = *config_.auto_;
        // The recorder goes in as a QPointer and is checked after the 800 ms wait, since it may
        // have been destroyed while the coroutine slept.
        auto start = [](QPointer<Recorder> self, double seconds) -> QCoro::Task<> {
            QCoro::Task<> wait = self->parts_.sleep(std::chrono::milliseconds(800));
            co_await wait;
            if (!self) co_return;
            self->begin();
            self->autoStop(seconds);
        };
        detach(start(self, seconds), QStringLiteral("the automatic start"));
    }
}

// Republishes the camera, microphone and display lists; then, only while choosing is allowed,
// drops a chosen device that vanished and moves a lost screen to the first display. apply() runs
// only if a device was dropped.
void Recorder::refresh() {
    if (config_.test) {
        publish(cams_, {{QStringLiteral("test"), QStringLiteral("Test picture")}});
        publish(mics_, {{QStringLiteral("test"), QStringLiteral("Test tone")}});
    } else {
        publish(cams_, devicesOf(parts_.devices->cameras()));
        publish(mics_, devicesOf(parts_.devices->microphones()));
    }
    // A device that leaves the list is still named in the warning about it.
    for (const auto* list : {&cams_, &mics_})
        for (const Device& d : *list)
            names_.insert(d.id, d.name);

    std::vector<Display> displays;
    std::vector<QString> seen;
    // Screens without a number are left out; repeated names get a count: three screens named
    // "HDMI" become "HDMI", "HDMI (2)" and "HDMI (3)".
    for (const ScreenInfo& s : parts_.screens()) {
        if (!s.number) continue;
        seen.push_back(s.name);
        const auto n = std::count(seen.begin(), seen.end(), s.name);
        const QString name = n == 1 ? s.name : s.name + QStringLiteral(" (%1)").arg(n);
        displays.push_back({*s.number, name, s.frame, s.scale});
    }
    publish(displays_, std::move(displays));

    // Outside choosing, for instance during a take, the choices stay as they are even when a
    // device disappears.
    if (!allowed(phase_, Action::choose)) return;
    bool lost = false;
    if (!cam_.isEmpty() && !has(cams_, cam_)) {
        publish(cam_, QString());
        lost = true;
    }
    if (!mic_.isEmpty() && !has(mics_, mic_)) {
        publish(mic_, QString());
        lost = true;
    }
    if (screen_ && !display())
        publish(screen_, displays_.empty() ? std::nullopt : std::optional(displays_.front().id));
    if (lost) apply();
}

void Recorder::apply() {
    // Test mode opens no devices.
    if (!allowed(phase_, Action::choose) || config_.test) return;
    detach(applyChoice(cam_, mic_), QStringLiteral("applying the device choice"));
}

// Asks access for the camera, then the microphone, one after the other, an exception counting as a
// refusal, and stops if the recorder went away during a wait. A refused device is cleared and
// reported with its settings page; the capture gets only the granted devices, and problems it
// reports later are joined into one message.
QCoro::Task<> Recorder::applyChoice(QString camera, QString microphone) {
    QPointer<Recorder> self(this);
    DeviceDirectory* devices = parts_.devices.get();
    const auto ask = [devices](Kind kind) -> QCoro::Task<bool> {
        try {
            QCoro::Task<bool> answer = devices->allowed(kind);
            co_return co_await answer;
        } catch (...) {
            co_return false;
        }
    };

    bool camOk = true;
    if (!camera.isEmpty()) {
        QCoro::Task<bool> answer = ask(Kind::video);
        camOk = co_await answer;
    }
    if (!self) co_return;
    bool micOk = true;
    if (!microphone.isEmpty()) {
        QCoro::Task<bool> answer = ask(Kind::audio);
        micOk = co_await answer;
    }
    if (!self) co_return;

    // A newer choice runs its own apply(); a recording keeps what it started with.
    if (cam_ != camera || mic_ != microphone) co_return;
    if (!allowed(phase_, Action::choose)) co_return;

    if (!micOk) {
        publish(mic_, QString());
        fail(text::micRefused(), text::paneMicrophone);
    }
    if (!camOk) {
        publish(cam_, QString());
        fail(text::cameraRefused(), text::paneCamera);
    }
    capture_->set(camOk ? camera : QString(), micOk ? microphone : QString(),
                  [self](const QStringList& problems) {
                      if (self && !problems.isEmpty()) self->fail(problems.join(QLatin1Char(' ')));
                  });
}

// Through the portal the message names no settings page; otherwise it names the DISPLAY variable
// and offers the screen page.
void Recorder::askScreen() {
    parts_.askScreen();
    if (parts_.screenByPortal)
        fail(text::screenAccessPortal());
    else
        fail(text::screenAccess(qEnvironmentVariable("DISPLAY")), text::paneScreen);
}

void Recorder::chooseCam(const QString& id) {
    if (!allowed(phase_, Action::choose)) return;
    setError(QString());
    publish(cam_, id);
    // With layer_ on, camera and screen exclude each other: choosing a camera clears the screen,
    // as chooseScreen clears the camera.
    if (layer_ && !id.isEmpty()) publish(screen_, std::optional<uint32_t>());
    DeviceChoices chosen;
    if (!id.isEmpty()) chosen.cam = id;
    // noCamWithScreen is stored only while a screen is chosen, recording whether the camera was
    // left off beside it.
    if (screen_) chosen.noCamWithScreen = id.isEmpty();
    chosen.save(*store_);
    apply();
}

void Recorder::chooseMic(const QString& id) {
    if (!allowed(phase_, Action::choose)) return;
    setError(QString());
    publish(mic_, id);
    DeviceChoices chosen;
    // Choosing no microphone stores noMic true and leaves the previous microphone id in the store.
    chosen.noMic = id.isEmpty();
    if (!id.isEmpty()) chosen.mic = id;
    chosen.save(*store_);
    apply();
}

void Recorder::chooseScreen(std::optional<uint32_t> id) {
    if (!allowed(phase_, Action::choose)) return;
    setError(QString());
    publish(screen_, id);
    // The screen is stored by name, and only when the id matches a listed display; choosing none
    // keeps the stored name.
    if (auto d = display()) {
        DeviceChoices chosen;
        chosen.screen = d->name;
        chosen.save(*store_);
    }
    if (layer_ && id && !cam_.isEmpty()) {
        publish(cam_, QString());
        apply();
    }
    if (!screen_) return;
    if (!config_.test && !parts_.screenAllowed()) askScreen();
}

void Recorder::chooseLayer(bool on) {
    if (!allowed(phase_, Action::choose) || !config_.into) return;
    publish(layer_, on);
    if (on && screen_ && !cam_.isEmpty()) {
        publish(cam_, QString());
        apply();
    }
}

void Recorder::openSettings() {
    if (settings_) parts_.openPane(*settings_);
}

} // namespace vantrel
