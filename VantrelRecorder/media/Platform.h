#pragma once

#include "Sample.h"
#include "base/Problem.h"

#include <QCoro/QCoroTask>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The recorder's view of the machine's media facilities. Each is a small interface with
// its contract here; the Linux implementations live beside it, and tests use fakes.

namespace vantrel {

// A camera or microphone as the device list shows it.
struct DeviceInfo {
    QString id;   // stable unique id, survives re-plugging where the system allows
    QString name; // readable name
    bool operator==(const DeviceInfo&) const = default;
};

// Camera and microphone capture (one per recorder).
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Switches to these devices ("" for none) on the capture thread; done is called on the
    // main thread afterwards with one problem text per device that could not be opened.
    virtual void set(const QString& camera, const QString& mic,
                     std::function<void(QStringList)> done) = 0;
    // Stops capturing (asynchronously, on the capture thread).
    virtual void stop() = 0;
    // The loudest microphone level since the last call, 0 to 1; any thread.
    virtual float takeLevel() = 0;
    // The latest camera picture for the preview, or null; any thread, no copy.
    virtual SampleRef latestPicture() const = 0;

    // Chosen devices that are not delivering now: unplugged, or their sound server source
    // unloaded. A source opens such a device again by itself when it comes back, so what
    // it records picks up again from then on. Any thread.
    struct Gone {
        bool camera = false;
        bool mic = false;
        bool operator==(const Gone&) const = default;
    };
    virtual Gone gone() const { return {}; }
};

// Screen recording of one display (one per recorder).
// A start given up by the user while the desktop asked them (ScreenSource::cancel).
class StartCancelled : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The monitor a desktop chose to share, each part in the desktop's coordinates when told.
struct SharedMonitor {
    std::optional<QPoint> position;
    std::optional<QSize> size;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Returns once pictures are coming; throws Problem("That display is no longer
    // connected.") for an unknown display, or PlatformError.
    virtual QCoro::Task<> start(uint32_t display, double scale) = 0;
    // Returns once stopped; never throws. A stop of ours never calls onEnd.
    virtual QCoro::Task<> stop() = 0;
    // Gives up a start() that waits for the user's answer to the desktop's question, which
    // is withdrawn: that start() throws StartCancelled. Nothing when none waits.
    virtual void cancel() {}
    // Called on the main thread with true once a start() has waited a moment for the user
    // to answer the desktop's question (an answer given at once shows nothing), and with
    // false when that wait is over.
    std::function<void(bool asking)> onAsking;
    // Called on the main thread while a start() runs, once the desktop has granted the cast,
    // with the monitor it chose to share, where the desktop chooses (its own dialog, or a
    // remembered choice). Never where the display asked for is the one recorded.
    std::function<void(const SharedMonitor&)> onShared;
    // Called (on a thread of the source's own) with a readable reason when the stream
    // ends by itself: the X server went away, the display was unplugged.
    std::function<void(QString)> onEnd;
};

// Which cameras and microphones exist, and whether they may be used.
class DeviceDirectory {
public:
    virtual ~DeviceDirectory() = default;
    virtual std::vector<DeviceInfo> cameras() = 0;
    virtual std::vector<DeviceInfo> microphones() = 0;
    virtual std::optional<QString> defaultCamera() = 0;
    virtual std::optional<QString> defaultMicrophone() = 0;
    // Whether this kind of device may be used at all (video: camera nodes can be opened;
    // audio: the sound server answers). Never shows anything.
    virtual QCoro::Task<bool> allowed(Kind kind) = 0;
    // Called on the main thread when a device comes or goes.
    std::function<void()> onChange;
};

} // namespace vantrel
