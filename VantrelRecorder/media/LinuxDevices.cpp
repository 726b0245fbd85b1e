/*
 * Lists the machine's cameras and microphones and calls onChange when either set changes. Camera
 * changes come from a udev netlink monitor read through a QSocketNotifier. Where that cannot be
 * set up, a 2 s timer compares camera lists instead. Microphone changes come from PulseWatch's
 * callback. All of these funnel into changedSoon, which turns a burst into one onChange 100 ms
 * later on home_'s thread; lastCameras_ is shared by the poller and that delayed notice.
 */
#include "LinuxDevices.h"

#include "Await.h"
#include "Pulse.h"
#include "PulseWatch.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace vantrel {

namespace {

std::vector<DeviceInfo> infos(const std::vector<V4l2Camera>& cams) {
    std::vector<DeviceInfo> out;
    out.reserve(cams.size());
    for (const auto& c : cams)
        out.push_back({c.id, c.name});
    return out;
}

} // namespace

struct LinuxDevices::Udev {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> poll;
    // The notifier watches the monitor's socket, so it goes before the monitor that owns that
    // descriptor is released.
    ~Udev() {
        notifier.reset();
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
    }
};

LinuxDevices::LinuxDevices(V4l2Devices cameras)
    : cameras_(std::move(cameras)), home_(std::make_unique<QObject>()) {
    // Seeded first, so the poller's first comparison is against the cameras present at start.
    lastCameras_ = infos(cameras_.list());
    watchCameras();
    pulse_ = std::make_unique<PulseWatch>([this] { changedSoon(); });
    // A short wait at start, so the first device list already has the microphones.
    pulse_->waitFirst(std::chrono::milliseconds(1500));
}

// Reset ahead of udev_ so no callback from the sound server's thread can reach changedSoon while
// the rest is torn down.
LinuxDevices::~LinuxDevices() {
    pulse_.reset(); // no more events from the sound server's thread
    udev_.reset();
}

void LinuxDevices::watchCameras() {
    udev_ = std::make_unique<Udev>();
    // udev's events only come where its daemon runs; elsewhere the tree is looked at.
    const bool daemon = QFileInfo::exists(QStringLiteral("/run/udev/control")) &&
                        cameras_.roots().sys == QStringLiteral("/sys");
    // A V4l2Devices pointed at a tree other than /sys gets polling, since udev's events only
    // describe the real one.
    if (daemon) udev_->context = udev_new();
    if (udev_->context) udev_->monitor = udev_monitor_new_from_netlink(udev_->context, "udev");
    if (udev_->monitor &&
        udev_monitor_filter_add_match_subsystem_devtype(udev_->monitor, "video4linux", nullptr) >=
            0 &&
        udev_monitor_enable_receiving(udev_->monitor) >= 0) {
        udev_->notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(udev_->monitor),
                                                            QSocketNotifier::Read);
        QObject::connect(udev_->notifier.get(), &QSocketNotifier::activated, home_.get(), [this] {
            // Every queued event is drained and dropped: only the fact of a change matters, and
            // draining stops the socket staying readable.
            while (udev_device* d = udev_monitor_receive_device(udev_->monitor))
                udev_device_unref(d);
            changedSoon();
        });
        return;
    }
    udev_->poll = std::make_unique<QTimer>();
    udev_->poll->setInterval(2000);
    QObject::connect(udev_->poll.get(), &QTimer::timeout, home_.get(), [this] {
        auto now = infos(cameras_.list());
        if (now == lastCameras_) return;
        lastCameras_ = std::move(now);
        changedSoon();
    });
    udev_->poll->start();
}

void LinuxDevices::changedSoon() {
    // Queued to home_, so pending_ and lastCameras_ are only touched on its thread even when
    // called from the sound server's. For example, plugging in a camera gives several events
    // within milliseconds: the first sets pending_, the rest return, and 100 ms later one onChange
    // follows.
    QMetaObject::invokeMethod(
        home_.get(),
        [this] {
            // Events come in bursts (a camera brings several nodes): one notice for them.
            if (pending_) return;
            pending_ = true;
            QTimer::singleShot(100, home_.get(), [this] {
                pending_ = false;
                // Refreshed so the poller does not report this same change again.
                lastCameras_ = infos(cameras_.list());
                if (onChange) onChange();
            });
        },
        Qt::QueuedConnection);
}

std::vector<DeviceInfo> LinuxDevices::cameras() {
    return infos(cameras_.list());
}

std::vector<DeviceInfo> LinuxDevices::microphones() {
    return pulse_->microphones();
}

std::optional<QString> LinuxDevices::defaultCamera() {
    const auto cams = cameras_.list();
    if (cams.empty()) return std::nullopt;
    return cams.front().id;
}

std::optional<QString> LinuxDevices::defaultMicrophone() {
    return pulse_->defaultSource();
}

bool camerasAllowed(const V4l2Devices& cameras) {
    const auto cams = cameras.list();
    if (cams.empty()) return true;
    for (const auto& c : cams) {
        // Opening read-write and non-blocking tests permission without waiting on the device; the
        // node is closed at once.
        const int fd = ::open(c.node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

QCoro::Task<bool> LinuxDevices::allowed(Kind kind) {
    if (kind == Kind::video) {
        // Named awaiters: g++ 12 frees temporaries with captures twice inside co_await.
        auto asking = offThread([cams = cameras_] { return camerasAllowed(cams); });
        co_return co_await asking;
    }
    // Without the watcher's connection, a fresh one with a 2 s limit decides.
    if (pulse_->connected()) co_return true;
    auto asking =
        offThread([] { return PulseConnection("Vantrel Recorder", std::chrono::seconds(2)).ok(); });
    co_return co_await asking;
}

} // namespace vantrel
