// One tick of the 30-per-second timer: level, meter, silence warning, wave, clock and the
// watch on the movie files.

#include "base/Messages.h"
#include "MeterScale.h"
#include "Recorder.h"

#include "base/Log.h"
#include "take/Take.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

constexpr int silentTicks = 91; // about three seconds
constexpr float silence = 5e-5f;

double secondsSince2001() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

} // namespace

void Recorder::tick() {
    if (config_.test)
        level_ = mic_.isEmpty() ? 0 : testLevel(secondsSince2001());
    else
        level_ = mic_.isEmpty() ? 0 : capture_->takeLevel();

    meter_ = meterStep(meter_, level_);

    QString wanted;
    if (!mic_.isEmpty() && level_ < silence && !config_.test) {
        quiet_ += 1;
        if (quiet_ >= silentTicks && (phase_ == Phase::setup || phase_ == Phase::recording)) {
            QString name;
            for (const auto& d : mics_)
                if (d.id == mic_) {
                    name = d.name;
                    break;
                }
            wanted = text::silence(name);
        }
    } else {
        quiet_ = 0;
    }
    // A device that went away mid-take says so, rather than asking to check a mute switch
    // or to choose another (the choice is locked while recording).
    if (!config_.test && taking(phase_)) {
        const CaptureSource::Gone gone = capture_->gone();
        QStringList said;
        if (gone.camera && !cam_.isEmpty())
            said << text::cameraGone(names_.value(cam_));
        if (gone.mic && !mic_.isEmpty())
            said << text::micGone(names_.value(mic_));
        if (!said.isEmpty()) wanted = said.join(QLatin1Char(' '));
    }
    if (warning_ != wanted) publish(warning_, wanted);

    loudest_ = std::max(loudest_, level_);

    beat_ = !beat_;
    if (!beat_) return;

    if (phase_ != Phase::paused && phase_ != Phase::saving && phase_ != Phase::failed) {
        history_.push_back(loudest_);
        if (history_.size() > historyLength)
            history_.erase(history_.begin(), history_.end() - historyLength);
    }
    loudest_ = 0;

    if (phase_ != Phase::recording) return;
    const double total = ran_ + (parts_.now() - since_);
    if (std::trunc(total) == std::trunc(elapsed_)) return;
    publish(elapsed_, total);

    if (!take_) return;
    // Read here rather than on the samples queue: waiting for a busy queue would stall the
    // tick (the take was started through that queue before recording was published).
    if (!take_->broken()) return;
    stop();
    fail(text::brokenAt(clock(total)));
}

} // namespace vantrel
