#pragma once

#include "base/Config.h"
#include "Outline.h"
#include "Placement.h"
#include "Recorder/Parts.h"

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSessionManager;
class QSettings;

namespace vantrel {

class FloatPanel;
class Instances;
class PanelView;
class Recorder;
class SpaceBar;

// The shell of the recorder in its normal run mode: one recorder per session, the
// floating panel with its menus, the outline round the recorded display, the panel's
// place, the space bar, links, and whether the application may quit.
class AppDelegate : public QObject {
public:
    // What the shell takes from the machine; tests replace parts of it.
    struct Hooks {
        bool cycle = false; // "--cycle" on the command line (used only in test runs)
        // The recorder's parts. Default: linuxParts().
        std::function<RecorderParts()> recorderParts;
        // Starts a new instance of the recorder with these options, without waiting.
        // Default: this program, detached.
        std::function<void(const QStringList&)> launch;
        // Ends the event loop. Default: QCoreApplication::exit(0), from the event loop.
        std::function<void()> quit;
        // "placeX", "placeY", "showInScreenshots". Default: QSettings("Vantrel",
        // "Vantrel Recorder").
        std::unique_ptr<QSettings> store;
        // Where running recorders meet. Default: Instances::defaultFolder().
        QString meeting;
        // How long a newcomer waits for the others to quit.
        std::chrono::milliseconds patience{2000};
        // How long leaving may take before the event loop is ended anyway: the last piece
        // of a long take takes a few seconds to finish; logout waits longer than this.
        std::chrono::milliseconds leaveLimit{25000};
    };

    explicit AppDelegate(Config config);
    AppDelegate(Config config, Hooks hooks);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Links given to the application. Before launch the first recorder link becomes the
    // configuration; afterwards it goes to a new instance of the recorder.
    void open(const QList<QUrl>& links);

    // The launch sequence. False when another recorder serves (or keeps) the session and
    // this process is to end at once with status 0.
    bool launch();

    // A request to quit: granted (and the event loop is ended) unless a take is being
    // recorded, paused or saved.
    bool terminate();

    // The session ends from outside (a signal, the display gone): a take is finished and
    // kept, "closed" is reported, the event loop ends. `why` leads the log line. Whatever
    // hangs, the event loop ends after `Hooks::leaveLimit`.
    void leave(const QString& why);
    // leave() when the event loop will not turn again (the X server gone): the take is
    // finished and kept and "closed" reported on this thread, blocking it; the caller ends
    // the process.
    void leaveNow(const QString& why);

    // Brings the panel to the front (a newcomer gave way to this recorder).
    void raise();

    const Config& config() const { return config_; }
    Recorder* recorder() const { return recorder_.get(); }
    FloatPanel* panel() const { return panel_.get(); }
    PanelView* hosting() const { return hosting_; }
    const Outline& outline() const { return outline_; }
    bool placed() const { return placed_; }

private:
    void menu(const QString& kind);
    void sync();
    void sized(QSizeF size);
    void moved();
    void cycle();
    void sessionEnding(QSessionManager& manager);

    Config config_;
    Hooks hooks_;
    std::unique_ptr<Instances> instances_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<FloatPanel> panel_; // goes before the recorder its view shows
    PanelView* hosting_ = nullptr;      // owned by the panel
    Outline outline_;
    bool placed_ = false;
    bool leaving_ = false;
    bool keptTop_ = false; // the last resize kept the top edge for the armed cross
    std::optional<QSizeF> reported_; // the latest size report, until it is worked on
    SpaceBar* spaceBar_ = nullptr;   // owned by this
};

} // namespace vantrel
