/*
 * Builds a Recorder for the panel tests on fakes that answer at once: the capture reports a level
 * the test writes into a shared atomic and never has a picture, and the device list always grants
 * access. Every sleep the recorder asks for ends on the next step of the rig's Gate, whatever its
 * span. The rig's members are declared before the recorder, so the lambdas handed to it can point
 * at them for the recorder's whole life. The at and near helpers compare pixel colours with a
 * tolerance.
 */
#include "Rig.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QSettings>

namespace vantrel::test {

namespace {

class Capture : public CaptureSource {
public:
    // Shares the atomic with the Rig, so a level the test stores is what the next takeLevel call
    // returns.
    explicit Capture(std::shared_ptr<std::atomic<float>> level) : level_(std::move(level)) {}
    void set(const QString&, const QString&, std::function<void(QStringList)> done) override {
        // Calls done synchronously, inside set, with an empty problem list.
        if (done) done({});
    }
    void stop() override {}
    float takeLevel() override { return level_->load(); }
    SampleRef latestPicture() const override { return nullptr; }

private:
    std::shared_ptr<std::atomic<float>> level_;
};

class Devices : public DeviceDirectory {
public:
    std::vector<DeviceInfo> cameras() override { return {{"cam1", "Desk Camera"}}; }
    std::vector<DeviceInfo> microphones() override { return {{"mic1", "Desk Mic"}}; }
    std::optional<QString> defaultCamera() override { return std::nullopt; }
    std::optional<QString> defaultMicrophone() override { return std::nullopt; }
    QCoro::Task<bool> allowed(Kind) override { co_return true; }
};

} // namespace

// The emit queues the resumption of every waiter. sendPostedEvents, limited to this object's
// MetaCall events, runs those resumptions now, before the gate is destroyed.
Gate::~Gate() {
    emit stepped();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Gate::step() {
    emit stepped();
    // processEvents runs the queued resumption before step returns, so each step wakes a waiter
    // exactly once.
    QCoreApplication::processEvents();
}

namespace {

// Ignores the requested span, so a one-second wait lasts only until the next stepped signal.
QCoro::Task<> through(Gate* gate) {
    co_await qCoro(gate, &Gate::stepped);
}

} // namespace

Rig::Rig() : Rig(Options{}) {}

Rig::Rig(Options options) {
    Config config;
    config.test = options.test;
    config.into = options.into;
    RecorderParts parts;
    // The lambda captures a copy of the shared pointer, so the Capture it makes keeps the level
    // alive even if it outlives the Rig.
    parts.capture = [level = level](SerialQueue&, SampleSink) {
        return std::make_unique<Capture>(level);
    };
    parts.devices = std::make_unique<Devices>();
    parts.screens = [] {
        return std::vector<ScreenInfo>{{7, "Studio Display", QRectF(0, 0, 1920, 1080), 2}};
    };
    parts.screenAllowed = [] { return true; };
    parts.askScreen = [] {};
    // The file lives in the rig's fresh temporary directory, so no remembered choice carries over
    // from another rig.
    parts.store =
        std::make_unique<QSettings>(scratch.filePath("defaults.ini"), QSettings::IniFormat);
    // Holds the gate's address: gate is declared before recorder, so it is destroyed after it.
    parts.sleep = [gate = &gate](std::chrono::milliseconds) { return through(gate); };
    parts.openUrl = [](const QUrl&) {};
    parts.openPane = [panes = panes](const QString& anchor) { panes->append(anchor); };
    parts.quit = [] {};
    parts.keepAwake = [](bool) {};
    recorder = std::make_unique<Recorder>(config, std::move(parts));
    // Runs only once the recorder owns every part.
    recorder->refresh();
}

Rig::~Rig() = default;

void Rig::pose(bool cam, bool mic, bool screen, Recorder::Phase phase, double elapsed, bool mini,
               QString error, std::optional<QString> settings) {
    recorder->pose({cam, mic, screen, phase, elapsed, mini, std::move(error), std::move(settings)});
}

QColor at(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    // Rebuilding the colour from its three channels drops the alpha, so transparent pixels compare
    // by colour alone.
    return QColor(c.red(), c.green(), c.blue());
}

// Each channel is checked on its own: (200, 40, 40) against (204, 40, 40) fails with the default
// slack of 3, because red differs by 4.
bool near(const QColor& a, const QColor& b, int slack) {
    return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack &&
           std::abs(a.blue() - b.blue()) <= slack;
}

} // namespace vantrel::test
