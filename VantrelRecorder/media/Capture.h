#pragma once

#include "CameraReader.h"
#include "Meter.h"
#include "Platform.h"
#include "SerialQueue.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vantrel {

class MicReader;

// Finds how to open a camera from its id; nothing when there is no such camera.
using CameraFinder = std::function<std::optional<CameraInput>(const QString& id)>;

// A camera of the machine by its id, in its best mode (see bestMode()).
std::optional<CameraInput> v4l2Camera(const QString& id);

// Camera and microphone capture: reads the chosen camera (V4L2) and microphone (the sound
// server) and delivers their pictures and sound to the sink on the samples queue, each with
// its time on the host clock; keeps the microphone level for the meter and the latest
// camera picture for the preview.
class Capture : public CaptureSource {
public:
    Capture(SerialQueue& queue, SampleSink sink, CameraFinder find = v4l2Camera);
    // Stops both devices and waits for them.
    ~Capture() override;

    void set(const QString& camera, const QString& mic,
             std::function<void(QStringList)> done) override;
    void stop() override;
    float takeLevel() override;
    SampleRef latestPicture() const override;
    Gone gone() const override;

    // Whether a camera / a microphone is being read now.
    bool cameraRunning() const;
    // Camera pictures left out because the samples queue was still busy with earlier ones,
    // since the camera was last closed (the count is logged then).
    int64_t picturesLeftOut() const { return shared_->picturesLeftOut.load(); }
    bool micRunning() const;

private:
    // What the readers' threads and the samples queue touch; it outlives the readers.
    struct Shared {
        SampleSink sink;
        Meter meter;
        mutable std::mutex pictureLock;
        SampleRef picture;
        std::atomic<int> picturesWaiting{0}; // camera pictures posted, not yet delivered
        std::atomic<int64_t> picturesLeftOut{0};
    };

    void apply(const QString& camera, const QString& mic, QStringList& problems);
    void closeAll();
    // Opens the chosen camera and microphone again where they went away and are back.
    void revive();
    std::unique_ptr<CameraReader> openCamera(const QString& id);
    std::shared_ptr<MicReader> openMic(const QString& id);

    SerialQueue& queue_;
    std::shared_ptr<Shared> shared_;
    CameraFinder find_;
    std::unique_ptr<QObject> home_; // the thread that made us, where done is called

    // Touched on `work` only, except under readersLock for the level and the state checks.
    mutable std::mutex readersLock_;
    std::unique_ptr<CameraReader> camera_;
    QString cameraId_;
    std::shared_ptr<MicReader> mic_;
    QString micId_;
    // What was chosen ("" for none), whether or not it opened.
    QString wantCamera_, wantMic_;
    bool cameraLost_ = false, micLost_ = false; // logged once per absence; `work` only

    SerialQueue work{"vantrel.capture"}; // last, so it stops first
    SerialQueue::TimerId watch_ = 0;
};

} // namespace vantrel
