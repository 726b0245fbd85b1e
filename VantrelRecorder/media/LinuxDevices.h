#pragma once

#include "Platform.h"
#include "V4l2Devices.h"

#include <memory>

class QObject;
class QTimer;

namespace vantrel {

class PulseWatch;

// The machine's cameras (video4linux) and microphones (the sound server), with a change
// notice when one comes or goes: udev events for cameras where udev runs (else the device
// tree is looked at every 2 s), the sound server's own events for microphones. Made and
// used on the main thread; onChange is called there.
class LinuxDevices : public DeviceDirectory {
public:
    explicit LinuxDevices(V4l2Devices cameras = V4l2Devices{});
    ~LinuxDevices() override;

    std::vector<DeviceInfo> cameras() override;
    std::vector<DeviceInfo> microphones() override;
    // No camera is the system's own choice: the first one is.
    std::optional<QString> defaultCamera() override;
    std::optional<QString> defaultMicrophone() override;
    QCoro::Task<bool> allowed(Kind kind) override;

private:
    void changedSoon(); // any thread; one onChange for a burst of events
    void watchCameras();

    V4l2Devices cameras_;
    std::unique_ptr<QObject> home_;
    std::unique_ptr<PulseWatch> pulse_;
    struct Udev;
    std::unique_ptr<Udev> udev_;
    std::vector<DeviceInfo> lastCameras_;
    bool pending_ = false; // a change notice is on its way
};

// Whether the camera nodes can be used: none at all counts as yes; otherwise at least one
// must open.
bool camerasAllowed(const V4l2Devices& cameras);

} // namespace vantrel
