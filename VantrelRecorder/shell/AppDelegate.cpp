#include "AppDelegate.h"

#include "FloatPanel.h"
#include "Instances.h"
#include "Look.h"
#include "base/Detach.h"
#include "base/Log.h"
#include "Menus.h"
#include "Recorder/Recorder.h"
#include "SpaceBar.h"
#include "panel/PanelView.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QSessionManager>
#include <QSettings>
#include <QTimer>

namespace vantrel {

namespace {

QRect toWindow(const QRectF& r) {
    return QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
}

} // namespace

AppDelegate::AppDelegate(Config config) : AppDelegate(std::move(config), Hooks{}) {}

AppDelegate::AppDelegate(Config config, Hooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {
    if (!hooks_.recorderParts) hooks_.recorderParts = linuxParts;
    if (!hooks_.launch)
        hooks_.launch = [](const QStringList& arguments) {
            QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
        };
    if (!hooks_.quit)
        hooks_.quit = [] {
            // exit(), not quit(): quit() first asks every window to close, and the panel
            // never does.
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        };
    if (!hooks_.store)
        hooks_.store = std::make_unique<QSettings>(QStringLiteral("Vantrel"),
                                                   QStringLiteral("Vantrel Recorder"));
}

AppDelegate::~AppDelegate() {
    // The recorder runs the event loop while its reports end: a queued call of ours that
    // comes then must find the panel and the recorder gone, not half destroyed.
    panel_.reset();
    hosting_ = nullptr;
    recorder_.reset();
}

void AppDelegate::open(const QList<QUrl>& links) {
    std::optional<Config> taken;
    for (const QUrl& link : links)
        if ((taken = Config::fromLink(link))) break;
    if (!taken) return;
    if (!recorder_) {
        // The link came with the launch: it is the configuration.
        config_ = *taken;
        return;
    }
    // The running session is left alone; a new recorder sorts out who serves the link's
    // session.
    hooks_.launch(taken->arguments());
}

bool AppDelegate::launch() {
    // One recorder per session.
    instances_ = std::make_unique<Instances>(hooks_.meeting);
    if (!config_.test) {
        const QStringList others = instances_->others();
        if (!others.isEmpty()) {
            if (!config_.session) {
                // The user sees why nothing new appeared: the running panel comes forward.
                for (const QString& other : others) Instances::tell(other, "raise");
                return false;
            }
            if (!instances_->askToQuit(others, hooks_.patience)) {
                for (const QString& other : others) Instances::tell(other, "raise");
                return false;
            }
        }
    }
    QPointer<AppDelegate> self(this);
    instances_->listen({[self] { return self && self->terminate(); },
                        [self](const QUrl& link) {
                            if (self) self->open({link});
                        },
                        [self] {
                            if (self) self->raise();
                        }});

    log(QStringLiteral("open: preset ") + config_.preset +
        (config_.layer ? QStringLiteral(", layer") : QStringLiteral(", composition")) +
        (config_.test ? QStringLiteral(", test") : QString()));

    RecorderParts parts = hooks_.recorderParts();
    // The recorder's own quit (after closing or a hand-over) goes through the same rule.
    parts.quit = [self] {
        if (self) self->terminate();
    };
    recorder_ = std::make_unique<Recorder>(config_, std::move(parts));

    // The camera picture comes from the capture; the test feed shows a placeholder.
    const CaptureSource* preview = config_.test ? nullptr : &recorder_->capture();

    darkLook();
    const QRect launchRect(0, 0, static_cast<int>(placing::launchWidth), 240);
    panel_ = std::make_unique<FloatPanel>(launchRect);
    hosting_ = new PanelView(
        *recorder_, preview,
        [self](const QString& kind) {
            if (self) self->menu(kind);
        },
        [self](QSizeF size) {
            // Window frames are changed outside the view's own layout pass, once for all
            // the reports of one turn of the event loop: the view reports at its creation
            // and again when opening the recorder changes its layout.
            if (!self) return;
            const bool scheduled = self->reported_.has_value();
            self->reported_ = size;
            if (!scheduled)
                QMetaObject::invokeMethod(
                    self,
                    [self] {
                        if (!self || !self->reported_) return;
                        const QSizeF latest = *self->reported_;
                        self->reported_.reset();
                        self->sized(latest);
                    },
                    Qt::QueuedConnection);
        });
    panel_->setContent(hosting_);

    // The outline reads the model after the change has been made.
    connect(recorder_.get(), &Recorder::changed, this,
            [this] { QMetaObject::invokeMethod(this, &AppDelegate::sync, Qt::QueuedConnection); });

    recorder_->open();

    const QtDesktop d = qtDesktop();
    const QSizeF launchSize(placing::launchWidth,
                            recorder_->hasCam() ? placing::tallHeight : placing::shortHeight);
    panel_->setGeometry(
        toWindow(d.flip.toQt(firstFrame(launchSize, d.desktop, rememberedPlace(*hooks_.store)))));
    panel_->present();
    if (recorder_->screenByPortal())
        log("panel: the desktop's screen sharing records whole monitors, so the panel and the "
            "outline show in every screen recording, the recorder's own included");
    else if (!hooks_.store->value(QStringLiteral("showInScreenshots")).toBool())
        log("panel: X11 cannot leave windows out of other programs' screenshots and screen "
            "recordings, so the panel and the outline show in them (the recorder's own screen "
            "takes leave them out)");

    sync();

    panel_->onMove = [self] {
        if (self)
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self) self->moved();
                },
                Qt::QueuedConnection);
    };

    if (config_.test && hooks_.cycle) cycle();

    spaceBar_ = new SpaceBar(
        [self] {
            if (self && self->recorder_) self->recorder_->toggle();
        },
        this);
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(spaceBar_);

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->setQuitOnLastWindowClosed(false);
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager& manager) { sessionEnding(manager); });
    }
    return true;
}

bool AppDelegate::terminate() {
    if (recorder_ && !recorder_->mayQuit()) return false;
    hooks_.quit();
    return true;
}

void AppDelegate::leave(const QString& why) {
    if (leaving_) return;
    leaving_ = true;
    QTimer::singleShot(hooks_.leaveLimit, this, [this] {
        log(QStringLiteral("quit: leaving took too long"));
        hooks_.quit();
    });
    if (!recorder_) {
        log(why);
        hooks_.quit();
        return;
    }
    detach(recorder_->leave(why), QStringLiteral("leaving"));
}

void AppDelegate::leaveNow(const QString& why) {
    leaving_ = true;
    if (recorder_) recorder_->leaveNow(why);
    else log(why);
}

void AppDelegate::raise() {
    if (!panel_) return;
    log(QStringLiteral("raised: another launch found this recorder serving the session"));
    // In front, but the keyboard stays where the user is typing: a space bar meant for
    // another window must not start a take.
    panel_->present();
}

void AppDelegate::sessionEnding(QSessionManager& manager) {
    // Logging out in the middle of a take: ask the session to wait, where it lets us.
    if (recorder_ && !recorder_->mayQuit() && manager.allowsInteraction()) manager.cancel();
}

void AppDelegate::menu(const QString& kind) {
    if (!recorder_) return;
    popUp(menuEntries(*recorder_, kind));
}

void AppDelegate::sync() {
    if (!recorder_) return;
    using Phase = Recorder::Phase;
    const Phase phase = recorder_->phase();
    std::optional<QRectF> rect;
    if (phase != Phase::saving && phase != Phase::failed)
        if (const auto display = recorder_->display()) rect = display->frame;
    const bool recording = taking(phase);
    // The panel stays in front of the outline, as it is above it on the desktop.
    if (outline_.show(rect, recording) && panel_ && panel_->isVisible()) panel_->raise();
}

void AppDelegate::sized(QSizeF size) {
    if (!panel_) return;
    const QtDesktop d = qtDesktop();
    const Box current = d.flip.toBox(QRectF(panel_->geometry()));
    // While the cross is armed its second press must land where the first did: the panel
    // keeps its top edge (where the cross is) as the warning comes and goes.
    const bool armed = recorder_ && recorder_->armed();
    const Anchor anchor = armed || keptTop_ ? Anchor::top : Anchor::bottom;
    const auto frame =
        resized(placed_, current, size, d.desktop, rememberedPlace(*hooks_.store), anchor);
    if (!frame) return;
    keptTop_ = armed;
    panel_->setGeometry(toWindow(d.flip.toQt(*frame)));
    log(QStringLiteral("panel ") + wholePoints(size.width()) + QStringLiteral(" \u00D7 ") +
        wholePoints(size.height()));
}

void AppDelegate::moved() {
    if (!panel_ || !placed_ || config_.test) return;
    remember(*hooks_.store, qtDesktop().flip.toBox(QRectF(panel_->geometry())));
}

void AppDelegate::cycle() {
    // A tour of the panel's forms, for looking at them by eye.
    using Action = std::function<void(Recorder&)>;
    const std::pair<int, Action> steps[] = {
        {1000, [](Recorder& r) { r.chooseCam(QString()); }},
        {1700, [](Recorder& r) { r.setMini(true); }},
        {2400, [](Recorder& r) { r.setMini(false); }},
        {3100, [](Recorder& r) { r.chooseCam(QStringLiteral("test")); }},
        {3800,
         [](Recorder& r) {
             r.pose({.cam = r.hasCam(),
                     .mic = !r.mic().isEmpty(),
                     .screen = r.screen().has_value(),
                     .phase = r.phase(),
                     .elapsed = r.elapsed(),
                     .mini = r.mini(),
                     .error = QStringLiteral("A test message that is long enough to run on to a "
                                             "second line of the panel, to see it grow."),
                     .settings = r.settings()});
         }},
        {4500, [](Recorder& r) { r.close(); }},
    };
    QPointer<AppDelegate> self(this);
    for (const auto& [ms, action] : steps)
        QTimer::singleShot(ms, this, [self, action] {
            if (self && self->recorder_) action(*self->recorder_);
        });
}

} // namespace vantrel
