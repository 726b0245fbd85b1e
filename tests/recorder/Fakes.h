#pragma once

#include "Recorder/Recorder.h"
#include "media/Platform.h"
#include "media/TestFeed.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel::test {

// Virtual time: sleepers wake when the test moves the clock past their deadline.
class FakeTime : public QObject {
    Q_OBJECT
public:
    double t = 1000;
    // When set, every wait ends with this error instead.
    std::optional<QString> cancel;

    // Wakes every sleeper: a recorder made here is gone by now, and its waits end.
    ~FakeTime() override;

    QCoro::Task<> sleep(std::chrono::milliseconds span);
    // Moves the clock in small steps, letting the event loop run after each.
    void advance(double seconds, double step = 0.05);

signals:
    void moved();

private:
    bool gone_ = false;
};

// Opens when the test says so (for late answers).
class Gate : public QObject {
    Q_OBJECT
public:
    bool open = true;
    void release() {
        open = true;
        emit opened();
    }
signals:
    void opened();
};

// Camera and microphone: remembers what it was told, reads a scripted level, and (when
// `feeds`) delivers synthetic pictures and tone for what is chosen, like real devices.
class FakeCapture : public CaptureSource {
public:
    struct Shared {
        std::vector<std::pair<QString, QString>> sets;
        QStringList problems;
        std::atomic<float> level{0};
        // When each level was taken (the tick takes one per tick); main thread.
        std::vector<std::chrono::steady_clock::time_point> taken;
        Gone gone; // what the devices report as gone
        int stops = 0;
        bool feeds = true;
        // What it has handed on, and what it feeds now.
        std::atomic<int> pictures{0}, sounds{0};
        std::atomic<bool> feedingCamera{false}, feedingMic{false};
    };
    FakeCapture(SerialQueue& queue, SampleSink sink, std::shared_ptr<Shared> shared)
        : feed_(queue,
                [sink = std::move(sink), shared](const SampleRef& s, Track t, MediaTime h) {
                    ++(t == Track::mic ? shared->sounds : shared->pictures);
                    sink(s, t, h);
                }),
          shared_(std::move(shared)) {}

    void set(const QString& camera, const QString& mic,
             std::function<void(QStringList)> done) override;
    void stop() override;
    float takeLevel() override {
        shared_->taken.push_back(std::chrono::steady_clock::now());
        return shared_->level.load();
    }
    SampleRef latestPicture() const override { return nullptr; }
    Gone gone() const override { return shared_->gone; }

private:
    TestFeed feed_;
    std::shared_ptr<Shared> shared_;
};

// A display: synthetic screen pictures once started, or a scripted failure.
class FakeScreen : public ScreenSource {
public:
    struct Shared {
        std::vector<std::pair<uint32_t, double>> starts;
        int stops = 0;
        std::optional<QString> failure;
        FakeScreen* live = nullptr;
        std::atomic<int> pictures{0};
        std::atomic<bool> feeding{false};
        // The desktop asks the user at start and waits until cancel().
        bool asks = false;
        Gate answered;
        // What the desktop says it shares once started (a portal).
        std::optional<SharedMonitor> sharing;
    };
    FakeScreen(SerialQueue& queue, SampleSink sink, std::shared_ptr<Shared> shared)
        : feed_(queue,
                [sink = std::move(sink), shared](const SampleRef& s, Track t, MediaTime h) {
                    ++shared->pictures;
                    sink(s, t, h);
                }),
          shared_(std::move(shared)) {
        shared_->live = this;
    }
    ~FakeScreen() override { shared_->live = nullptr; }

    QCoro::Task<> start(uint32_t display, double scale) override;
    QCoro::Task<> stop() override;
    void cancel() override { shared_->answered.release(); }
    // The system ends the sharing: onEnd is called from a thread of its own.
    void end();

private:
    TestFeed feed_;
    std::shared_ptr<Shared> shared_;
};

class FakeDevices : public DeviceDirectory {
public:
    std::vector<DeviceInfo> cams, mics;
    std::optional<QString> defaultCam, defaultMic;
    std::map<Kind, bool> grant{{Kind::video, true}, {Kind::audio, true}};
    std::map<Kind, Gate*> gates;
    std::vector<Kind> asked;

    std::vector<DeviceInfo> cameras() override { return cams; }
    std::vector<DeviceInfo> microphones() override { return mics; }
    std::optional<QString> defaultCamera() override { return defaultCam; }
    std::optional<QString> defaultMicrophone() override { return defaultMic; }
    QCoro::Task<bool> allowed(Kind kind) override;
};

// A recorder with every part faked and observed.
struct Rig {
    QTemporaryDir dir;
    FakeTime time;
    std::shared_ptr<FakeCapture::Shared> capture = std::make_shared<FakeCapture::Shared>();
    std::shared_ptr<FakeScreen::Shared> screen = std::make_shared<FakeScreen::Shared>();
    FakeDevices* devices = nullptr; // owned by the recorder
    std::vector<ScreenInfo> screens;
    bool screenAllowed = true;
    bool screenByPortal = false; // a Wayland desktop: its portal asks the user
    int screenAsks = 0;
    int quits = 0;
    std::vector<QUrl> opened;
    std::vector<QString> panes;
    std::vector<QString> noPage; // anchors for which no settings page opens here
    std::vector<bool> awake;
    // Replaces the finishing step when set.
    std::function<QCoro::Task<TakeResult>(std::shared_ptr<Take>, SerialQueue&)> finish;

    QString settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }
    // A store the next recorder will read (the same file the rig's recorder uses).
    std::unique_ptr<QSettings> store() const {
        return std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
    }

    RecorderParts parts(std::unique_ptr<FakeDevices> devices = nullptr);

    // How many samples the fake sources have handed on, per source.
    struct Heard {
        int camera, mic, screen;
    };
    Heard heard() const { return {capture->pictures, capture->sounds, screen->pictures}; }
    // Whether every source being fed has handed something on since `then`: a busy machine
    // can take longer than any fixed real time to deliver the first samples.
    bool heardSince(Heard then) const {
        return (!capture->feedingCamera || capture->pictures > then.camera) &&
               (!capture->feedingMic || capture->sounds > then.mic) &&
               (!screen->feeding || screen->pictures > then.screen);
    }
    std::unique_ptr<Recorder> make(const Config& config,
                                   std::unique_ptr<FakeDevices> devices = nullptr);
};

// Runs the event loop until `done` holds or `seconds` of real time pass.
bool until(const std::function<bool()>& done, double seconds = 10);
// Runs the event loop for this long.
void spin(double seconds);

} // namespace vantrel::test
