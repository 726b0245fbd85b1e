#pragma once

#include "Tuning.h"
#include "media/Sample.h"

#include "media/AvHandles.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <QString>

namespace vantrel {

// FFmpeg's own text for one of its error codes.
QString averror(int error);

// Pictures are timed in 1/90000 s: fine enough for any capture clock.
inline constexpr AVRational pictureTimeBase{1, 90000};

// The H.264 encoder for 4:2:0 pictures of `dims` (even sizes), High profile with automatic
// level, average bit rate, 30 pictures a second expected, a key picture at least every 60:
// VA-API when a device works (then *device and *frames are set), else x264 at a speed that
// fits the picture size and the machine. Null when neither can encode such pictures.
CodecPtr openPictureEncoder(VideoDims dims, int64_t bitrate, const Tuning& tuning,
                            BufferPtr& device, BufferPtr& frames);

// The AAC encoder for sound described by `hint`: 44100 Hz when the hint says exactly that,
// else 48000; mono or stereo after the hint; 128000 or 192000 bits per second. Null when
// the sound cannot be read or encoded.
CodecPtr openSoundEncoder(const AudioFormat& hint);

} // namespace vantrel
