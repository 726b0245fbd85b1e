/*
 * Keeps one camera reader and one microphone reader open for the chosen ids and passes what they
 * produce to the sink on the samples queue. Choosing, reopening and closing all run on the private
 * `work` queue, so set(), stop() and the half-second revive() timer never overlap. readersLock_
 * guards only the reader pointers and ids that other threads read through gone(), takeLevel() and
 * the running checks. Each reader's callback captures the Shared block by shared_ptr, not `this`,
 * so pictures and sound already posted still reach the sink and meter after their reader is
 * closed.
 */
#include "Capture.h"

#include "CameraModes.h"
#include "Level.h"
#include "MicReader.h"
#include "V4l2Devices.h"
#include "base/Log.h"

#include <QMetaObject>
#include <QStringList>

namespace vantrel {

namespace {

// With two pictures posted and not yet delivered, a third is counted in picturesLeftOut instead of
// posted, though it still becomes the preview picture.
constexpr int maxWaitingPictures = 2;
// How often a chosen device that went away is looked for again.
constexpr std::chrono::milliseconds reviveEvery(500);

QString problem(const char* label) {
    return QStringLiteral("The %1 could not be opened. It may be unplugged, or another app may be "
                          "using it.")
        .arg(QLatin1String(label));
}

} // namespace

std::optional<CameraInput> v4l2Camera(const QString& id) {
    const auto cam = V4l2Devices().find(id);
    if (!cam) return std::nullopt;
    CameraInput in;
    in.format = "video4linux2";
    in.url = cam->node.toStdString();
    // When the mode list is empty or cannot be read, no options are set and the driver picks size,
    // format and rate.
    if (const auto mode = bestMode(cameraModes(in.url))) {
        in.options["video_size"] = std::to_string(mode->width) + "x" + std::to_string(mode->height);
        in.options["input_format"] = mode->format;
        char rate[32];
        // Three decimals keep fractional rates, for example 29.97 becomes "29.970".
        std::snprintf(rate, sizeof rate, "%.3f", mode->fps);
        in.options["framerate"] = rate;
    }
    return in;
}

Capture::Capture(SerialQueue& queue, SampleSink sink, CameraFinder find)
    : queue_(queue), shared_(std::make_shared<Shared>()), find_(std::move(find)),
      home_(std::make_unique<QObject>()) {
    shared_->sink = std::move(sink);
    // revive runs on `work`, the same queue as apply and closeAll, which is why cameraLost_ and
    // micLost_ need no lock.
    watch_ = work.every(reviveEvery, [this] { revive(); });
}

Capture::~Capture() {
    // Cancelling the timer first keeps revive from reopening a device after closeAll; sync waits
    // until both readers are closed before the members are destroyed.
    work.cancel(watch_);
    work.sync([this] { closeAll(); });
}

void Capture::set(const QString& camera, const QString& mic,
                  std::function<void(QStringList)> done) {
    QObject* home = home_.get();
    work.post([this, camera, mic, done = std::move(done), home] {
        QStringList problems;
        apply(camera, mic, problems);
        // problems is empty when every chosen device opened or stayed open; done runs on home_'s
        // thread through a queued call.
        if (done)
            QMetaObject::invokeMethod(
                home, [done, problems] { done(problems); }, Qt::QueuedConnection);
    });
}

void Capture::stop() {
    work.post([this] { closeAll(); });
}

std::unique_ptr<CameraReader> Capture::openCamera(const QString& id) {
    const auto input = find_ ? find_(id) : std::nullopt;
    if (!input) return nullptr;
    SerialQueue* queue = &queue_;
    // The callback runs on the reader's thread. The preview picture is stored before the drop
    // check, so the preview stays current even while the samples queue is busy.
    return CameraReader::open(*input,
                              [queue, shared = shared_](const SampleRef& picture, MediaTime time) {
                                  {
                                      std::lock_guard guard(shared->pictureLock);
                                      shared->picture = picture;
                                  }
                                  // A picture that would wait behind others is late: it is dropped,
                                  // so a busy samples queue never piles pictures up.
                                  if (shared->picturesWaiting >= maxWaitingPictures) {
                                      ++shared->picturesLeftOut;
                                      return;
                                  }
                                  ++shared->picturesWaiting;
                                  queue->post([shared, picture, time] {
                                      --shared->picturesWaiting;
                                      shared->sink(picture, Track::camera, time);
                                  });
                              });
}

std::shared_ptr<MicReader> Capture::openMic(const QString& id) {
    SerialQueue* queue = &queue_;
    // Unlike pictures, every piece of sound is posted with no limit; its peak feeds the meter on
    // the samples queue.
    return MicReader::open(id, [queue, shared = shared_](const SampleRef& sound, MediaTime time) {
        queue->post([shared, sound, time] {
            shared->meter.note(peak(*sound));
            shared->sink(sound, Track::mic, time);
        });
    });
}

void Capture::apply(const QString& camera, const QString& mic, QStringList& problems) {
    // A device already being read stays open: reopening a camera costs a second of pictures.
    std::unique_ptr<CameraReader> oldCamera;
    std::shared_ptr<MicReader> oldMic;
    {
        std::lock_guard guard(readersLock_);
        // Example: the same id with a live reader is kept; the same id with a dead reader, or a
        // different id, is moved out and reopened below.
        if (camera_ && (cameraId_ != camera || !camera_->alive())) oldCamera = std::move(camera_);
        if (mic_ && (micId_ != mic || !mic_->alive())) oldMic = std::move(mic_);
        wantCamera_ = camera;
        wantMic_ = mic;
    }
    // A new choice resets the lost flags, so revive logs a later absence afresh.
    cameraLost_ = micLost_ = false;
    // Readers are destroyed outside the lock: a CameraReader joins its thread on destruction, and
    // holding readersLock_ then would block gone(), takeLevel() and the running checks.
    oldCamera.reset();
    oldMic.reset();

    if (!camera.isEmpty() && !camera_) {
        if (auto reader = openCamera(camera)) {
            std::lock_guard guard(readersLock_);
            camera_ = std::move(reader);
            cameraId_ = camera;
        } else {
            problems << problem("camera");
        }
    }
    if (!mic.isEmpty() && !mic_) {
        if (auto reader = openMic(mic)) {
            std::lock_guard guard(readersLock_);
            mic_ = std::move(reader);
            micId_ = mic;
        } else {
            problems << problem("microphone");
        }
    }
    // Chosen no longer: close what is left of an earlier choice.
    std::lock_guard guard(readersLock_);
    // oldCamera and oldMic were declared before guard, so they are destroyed only after the lock
    // is released.
    if (camera.isEmpty()) oldCamera = std::move(camera_);
    if (mic.isEmpty()) oldMic = std::move(mic_);
    // With no camera open, the preview drops its last picture rather than showing a stale one.
    if (!camera_) {
        std::lock_guard pictureGuard(shared_->pictureLock);
        shared_->picture.reset();
    }
}

// The choice is read under the lock, then reopening runs without it.
void Capture::revive() {
    QString camera, mic;
    bool cameraDown = false, micDown = false;
    {
        std::lock_guard guard(readersLock_);
        camera = wantCamera_;
        mic = wantMic_;
        cameraDown = !camera.isEmpty() && (!camera_ || !camera_->alive());
        micDown = !mic.isEmpty() && (!mic_ || !mic_->alive());
    }
    // Only a device that was reading and stopped is looked after here; one that never
    // opened was reported to whoever chose it.
    if (cameraDown && (cameraLost_ || camera_)) {
        if (!cameraLost_) log(QStringLiteral("camera %1 went away").arg(camera));
        cameraLost_ = true;
        std::unique_ptr<CameraReader> dead;
        {
            std::lock_guard guard(readersLock_);
            dead = std::move(camera_);
        }
        dead.reset();
        if (auto reader = openCamera(camera)) {
            log(QStringLiteral("camera %1 is back").arg(camera));
            cameraLost_ = false;
            std::lock_guard guard(readersLock_);
            camera_ = std::move(reader);
            cameraId_ = camera;
        }
    }
    if (micDown && (micLost_ || mic_)) {
        if (!micLost_) log(QStringLiteral("microphone %1 went away").arg(mic));
        micLost_ = true;
        std::shared_ptr<MicReader> dead;
        {
            std::lock_guard guard(readersLock_);
            dead = std::move(mic_);
        }
        dead.reset();
        if (auto reader = openMic(mic)) {
            log(QStringLiteral("microphone %1 is back").arg(mic));
            micLost_ = false;
            std::lock_guard guard(readersLock_);
            mic_ = std::move(reader);
            micId_ = mic;
        }
    }
}

// A chosen device counts as gone whether it never opened or stopped reading.
CaptureSource::Gone Capture::gone() const {
    std::lock_guard guard(readersLock_);
    return {!wantCamera_.isEmpty() && (!camera_ || !camera_->alive()),
            !wantMic_.isEmpty() && (!mic_ || !mic_->alive())};
}

void Capture::closeAll() {
    std::unique_ptr<CameraReader> camera;
    std::shared_ptr<MicReader> mic;
    {
        std::lock_guard guard(readersLock_);
        camera = std::move(camera_);
        mic = std::move(mic_);
        cameraId_.clear();
        micId_.clear();
        // Clearing the wanted ids stops revive from trying to reopen anything.
        wantCamera_.clear();
        wantMic_.clear();
    }
    cameraLost_ = micLost_ = false;
    camera.reset();
    mic.reset();
    // A starved samples queue is not silent: what it cost the camera is said once.
    if (const int64_t n = shared_->picturesLeftOut.exchange(0); n > 0)
        log(QStringLiteral("camera: %1 pictures left out while the samples queue was busy").arg(n));
    std::lock_guard guard(shared_->pictureLock);
    shared_->picture.reset();
}

// mic is copied under the lock so serverLevel runs without it while the reader is kept alive for
// the call.
float Capture::takeLevel() {
    std::shared_ptr<MicReader> mic;
    {
        std::lock_guard guard(readersLock_);
        mic = mic_;
    }
    return shared_->meter.take(
        [&mic]() -> std::optional<float> { return mic ? mic->serverLevel() : std::nullopt; });
}

SampleRef Capture::latestPicture() const {
    std::lock_guard guard(shared_->pictureLock);
    return shared_->picture;
}

bool Capture::cameraRunning() const {
    std::lock_guard guard(readersLock_);
    return camera_ && camera_->alive();
}

bool Capture::micRunning() const {
    std::lock_guard guard(readersLock_);
    return mic_ && mic_->alive();
}

} // namespace vantrel
