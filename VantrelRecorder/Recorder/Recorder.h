#pragma once

#include "Parts.h"
#include "Phase.h"
#include "base/Config.h"
#include "media/SerialQueue.h"
#include "take/Result.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QJsonObject;
class QSettings;
class QTimer;

namespace vantrel {

class Cadence;
class Reports;
class Router;
class Server;
class Take;
class TestFeed;
class Waits;

// The controller of one recording session and the model the panel shows.
//
// Everything here belongs to the main thread. The published fields (phase … screen, and
// `mini`) are read through the accessors of the same name; after EVERY assignment of one
// of them, also of an equal value, `changed()` is emitted. The plain fields `history`,
// `level` and `meter` change up to 30 times a second without any signal: views read them
// on their own redraw schedule.
//
// Making a Recorder starts nothing; `open()` starts the devices, timers and reports.
class Recorder : public QObject {
    Q_OBJECT

public:
    using Phase = vantrel::Phase;

    // A camera or a microphone ("test" is the synthetic source of the test mode).
    struct Device {
        QString id;
        QString name;
        bool operator==(const Device&) const = default;
    };

    // A display that can be recorded; `id` is what the screen feed looks it up by.
    struct Display {
        uint32_t id = 0;
        QString name; // second and later screens of one name get " (2)", " (3)"…
        QRectF frame; // in points, global coordinates
        double scale = 1;
        bool operator==(const Display&) const = default;
    };

    // A fixed state to draw the panel in (snapshot mode). `cam`, `mic` and `screen` pick
    // the first entry of their list when set.
    struct Pose {
        bool cam = false;
        bool mic = false;
        bool screen = false;
        Phase phase = Phase::setup;
        double elapsed = 0;
        bool mini = false;
        QString error{};
        std::optional<QString> settings{};
    };

    // The sound wave keeps this many entries (about 10.7 s at 15 entries a second).
    static constexpr int historyLength = 160;

    Recorder(const Config& config, RecorderParts parts, QObject* parent = nullptr);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Published model.
    Phase phase() const { return phase_; }
    int64_t count() const { return count_; }
    double elapsed() const { return elapsed_; }
    const QString& error() const { return error_; }
    const std::optional<QString>& settings() const { return settings_; }
    const QString& warning() const { return warning_; }
    bool mini() const { return mini_; }
    bool layer() const { return layer_; }
    const std::vector<Device>& cams() const { return cams_; }
    const std::vector<Device>& mics() const { return mics_; }
    const std::vector<Display>& displays() const { return displays_; }
    const QString& cam() const { return cam_; }
    const QString& mic() const { return mic_; }
    const std::optional<uint32_t>& screen() const { return screen_; }
    // The desktop has been asking the user to share the screen for a moment (its dialog is
    // up) while the take starts; the cross withdraws the question.
    bool asking() const { return asking_; }

    // The panel folds and unfolds itself (and the delegate may fold it).
    void setMini(bool on);

    // Plain fields: no signal.
    const std::vector<float>& history() const { return history_; }
    float level() const { return level_; }
    float meter() const { return meter_; }
    float loudest() const { return loudest_; }
    bool beat() const { return beat_; }
    int64_t quiet() const { return quiet_; }
    double closeArmed() const { return closeArmed_; } // on parts.now's clock
    bool awake() const { return awake_; }
    const Config& config() const { return config_; }
    bool done() const { return done_; }
    const std::optional<TakeResult>& result() const { return result_; }
    bool hasTake() const { return take_ != nullptr; }
    // The camera preview and the level come from here.
    CaptureSource& capture() const { return *capture_; }

    // Derived values.
    bool live() const { return phase_ == Phase::recording; }
    bool busy() const { return !allowed(phase_, Action::choose); }
    bool mayQuit() const;
    bool hasCam() const { return !cam_.isEmpty(); }
    // The desktop's portal records the screen (Wayland): whole monitors, our windows in them.
    bool screenByPortal() const { return parts_.screenByPortal; }
    std::optional<Display> display() const;

    // Opening, devices and permissions.
    void open();
    void refresh();
    void chooseCam(const QString& id);
    void chooseMic(const QString& id);
    void chooseScreen(std::optional<uint32_t> id);
    void chooseLayer(bool on);
    void openSettings();

    // Recording run.
    void begin();
    void pause();
    void resume();
    void toggle();
    void press();
    // Run every 1/30 s by the timer that open() makes; public so that tests and the
    // benchmark can drive it by hand.
    void tick();

    // Stopping and closing.
    void stop();
    void close();
    // The session ends from outside (a signal, the display's loss): a take being recorded
    // is finished as stop() would, without the hand-over, and kept in its folder; a take
    // being finished is waited for; "closed" goes to the session, given at most two
    // seconds; then the application is asked to quit. `why` leads the one log line.
    QCoro::Task<> leave(QString why);
    // leave() without the event loop, for when the loop is gone (the X server's loss, whose
    // connection error Qt answers with exit()): everything on the calling thread, blocking
    // it while the movies are finished and for at most two seconds of "closed". The
    // application is not asked to quit: the caller ends the process.
    void leaveNow(const QString& why);
    // Whether the cross is armed: a second press now throws the take away.
    bool armed() const;

    // Snapshot mode only: sets the model without touching any device.
    void pose(const Pose& pose);

signals:
    // After every assignment of a published field, also of an equal value.
    void changed();

private:
    // Every published assignment goes through here, so observers hear of each one.
    template <class T> void publish(T& field, T value) {
        field = std::move(value);
        emit changed();
    }
    void fail(const QString& text, std::optional<QString> settings = std::nullopt);
    // Takes the action's step to its phase when the phase table allows it (publishing and
    // logging the change); whether it did.
    bool enter(Action action);

    // How a session ended from outside leaves its take (leave(), leaveNow()).
    enum class Ending {
        recorded,    // a take is recorded or paused: it is finished and kept
        finishing,   // its movies are being finished: that is waited for, and they are kept
        handingOver, // it is being handed over: that is given up and undone, the take kept
        notStarted,  // it is being started: it is thrown away
        kept,        // a finished take waits for a retry: it stays in its folder
        none,        // there is no take
    };
    Ending ending() const;
    // What the log says of an ending; `dir` is the take's folder.
    QString endingWords(Ending ending, const QString& dir) const;
    // Every assignment of the message line but posing goes through here.
    void setError(QString text);

    // Opening, devices and permissions.
    QString preferred(const std::optional<QString>& stored, const std::vector<Device>& list,
                      const std::optional<QString>& fallback) const;
    void apply();
    QCoro::Task<> applyChoice(QString camera, QString microphone);
    void askScreen();

    // Recording run.
    QString baseFolder() const;
    QCoro::Task<> countdown(std::shared_ptr<Take> take);
    // The screen's start, the count and the take's start; what went wrong, or nothing
    // (also when the count was left or the recorder went); "" when the user gave the
    // screen's start up.
    QCoro::Task<std::optional<QString>> leadIn(std::shared_ptr<Take> take);
    // An empty `reason`: the user gave the start up, which needs no message.
    QCoro::Task<> failStart(std::shared_ptr<Take> take, QString reason);
    // The desktop granted a cast of the monitor it chose (asked: the display chosen here):
    // the display choice, and with it the outline, moves to that monitor.
    void followShared(const SharedMonitor& shared, uint32_t asked);
    void autoStop(double seconds);
    void keepAwake(bool on);

    // Stopping and closing.
    // Ends the recorded time and shows the take as being saved.
    void toSaving();
    QCoro::Task<> finishing(std::shared_ptr<Take> take);
    // Finishes the take's movies and takes it off the router: its result, or why not.
    struct Finished {
        std::optional<TakeResult> result;
        QString reason;
    };
    QCoro::Task<Finished> finishTake(std::shared_ptr<Take> take);
    QCoro::Task<> closing();
    QCoro::Task<> letGo();
    void screenEnded();

    // Hand-over and reports.
    void upload();
    QCoro::Task<> handOver(TakeResult result);
    QCoro::Task<> send(QString state, QJsonObject keys);
    void report();

    // Published, in this order.
    Phase phase_ = Phase::setup;
    int64_t count_ = 0;
    double elapsed_ = 0;
    QString error_;
    std::optional<QString> settings_;
    QString warning_;
    bool mini_ = false;
    bool layer_ = false;
    std::vector<Device> cams_;
    std::vector<Device> mics_;
    std::vector<Display> displays_;
    QString cam_;
    QString mic_;
    std::optional<uint32_t> screen_;
    bool asking_ = false;

    // Plain.
    std::vector<float> history_;
    float level_ = 0;
    float meter_ = 0;
    float loudest_ = 0;
    bool beat_ = false;
    int64_t quiet_ = 0;
    double closeArmed_ = -std::numeric_limits<double>::infinity();
    bool awake_ = false;
    Config config_;
    RecorderParts parts_;
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<CaptureSource> capture_;
    std::unique_ptr<ScreenSource> screenFeed_;
    std::unique_ptr<TestFeed> testFeed_;
    std::shared_ptr<Server> server_; // shared with the requests it has running
    std::unique_ptr<Reports> reports_; // session reports, each on its own
    std::shared_ptr<Take> take_;
    std::optional<TakeResult> result_;
    double ran_ = 0;
    double since_ = 0;
    std::vector<QTimer*> timers_;
    Cadence* ticker_ = nullptr; // the 1/30 s tick, from open() on
    Waits* waits_ = nullptr; // the default sleep's; a child, so it ends after the QPointers
    QHash<QString, QString> names_; // every device seen: id to name
    bool done_ = false;
    bool closing_ = false; // "closed" is on its way: no more periodic reports
    bool leaving_ = false; // leave() runs: a finished take is kept, not handed over
    bool handingOver_ = false; // a hand-over is under way
    bool pressAgainShown_ = false; // the message line is the armed cross's warning
    bool loopGone_ = false; // leaveNow() ran: the event loop is not to be run again
    std::unique_ptr<QSettings> store_;
};

// How long the test mode's automatic stop waits for `seconds` (any double, also not a
// number or infinite).
std::chrono::milliseconds autoStopSpan(double seconds);

// Which of the displays is the monitor a desktop shares at `position` (its size when told,
// in points or in pixels), and how it was found: the one whose corner and size agree; else,
// when the size is told and one display alone has it, that one (some desktops tell a place
// that is no monitor's); else the one whose corner lies there (of several, the closest in
// size); else the one that overlaps it most; else the one holding that point. Nothing when
// none does.
struct SharedMatch {
    uint32_t id = 0;
    enum How { corner, size, overlap, point } how = corner;
    bool operator==(const SharedMatch&) const = default;
};
std::optional<SharedMatch> sharedDisplay(const std::vector<Recorder::Display>& displays,
                                         QPoint position, std::optional<QSize> size);

} // namespace vantrel
