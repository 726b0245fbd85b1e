#include "Encoders.h"

#include "SoundFeed.h"
#include "Speed.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace vantrel {

QString averror(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

namespace {

// A VA-API render node this process may open, or empty. Checked before asking libva, so
// machines without one stay quiet.
std::string renderNode() {
    for (int i = 128; i < 136; ++i) {
        const std::string path = "/dev/dri/renderD" + std::to_string(i);
        if (::access(path.c_str(), R_OK | W_OK) == 0) return path;
    }
    return {};
}

// Encoders talk a lot at info and warning level (settings, statistics at close): moved
// two levels down, only their errors reach a program's default log level.
void quieten(AVCodecContext* c) {
    c->log_level_offset = AV_LOG_INFO - AV_LOG_ERROR;
}

void setColour(AVCodecContext* c) {
    // The 4:2:0 conversions (libyuv, swscale) use the BT.601 matrix at limited range; the
    // pictures themselves are sRGB screens and cameras, whose primaries and transfer are
    // those of BT.709.
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
}

// What every picture encoder here shares: size, timing, rate, key pictures, colour tags.
void setPictureCommon(AVCodecContext* c, VideoDims dims, int64_t bitrate, AVPixelFormat format) {
    c->width = dims.width;
    c->height = dims.height;
    c->pix_fmt = format;
    c->time_base = pictureTimeBase;
    c->framerate = {30, 1};
    c->bit_rate = bitrate;
    c->gop_size = 60;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    setColour(c);
    quieten(c);
}

CodecPtr openHardware(VideoDims dims, int64_t bitrate, BufferPtr& deviceOut, BufferPtr& framesOut) {
    const std::string node = renderNode();
    const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (node.empty() || !codec) return nullptr;
    AVBufferRef* made = nullptr;
    if (av_hwdevice_ctx_create(&made, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0)
        return nullptr;
    BufferPtr device(made);
    CodecPtr c(avcodec_alloc_context3(codec));
    BufferPtr frames(av_hwframe_ctx_alloc(device.get()));
    if (!c || !frames) return nullptr;
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = dims.width;
    fc->height = dims.height;
    fc->initial_pool_size = 16;
    setPictureCommon(c.get(), dims, bitrate, AV_PIX_FMT_VAAPI);
    c->max_b_frames = 0;
    c->profile = FF_PROFILE_H264_HIGH;
    if (av_hwframe_ctx_init(frames.get()) < 0 ||
        !(c->hw_frames_ctx = av_buffer_ref(frames.get())) ||
        avcodec_open2(c.get(), codec, nullptr) < 0)
        return nullptr;
    deviceOut = std::move(device);
    framesOut = std::move(frames);
    return c;
}

// x264 asks for huge pages for each large buffer and rounds every one of them up to 2 MB,
// all of it resident: a third more memory at 1080p for no measurable speed here. Ordinary
// pages for this process keep only what is used.
void withoutHugePages() {
    static std::once_flag once;
    std::call_once(once, [] { ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); });
}

CodecPtr openX264(VideoDims dims, int64_t bitrate, const Tuning& tuning) {
    withoutHugePages();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return nullptr;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    const int cores = tuning.cores > 0 ? tuning.cores : usableCores();
    const Speed speed =
        tuning.preset.empty() ? chooseSpeed(dims, cores) : speedFor(tuning.preset, cores);
    setPictureCommon(c.get(), dims, bitrate, AV_PIX_FMT_YUV420P);
    c->thread_count = speed.threads;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", speed.preset.c_str(), 0);
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "x264-params", speed.params.c_str(), 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    const int r = avcodec_open2(c.get(), codec, &options);
    av_dict_free(&options);
    if (r < 0) return nullptr;
    return c;
}

} // namespace

CodecPtr openPictureEncoder(VideoDims dims, int64_t bitrate, const Tuning& tuning,
                            BufferPtr& device, BufferPtr& frames) {
    CodecPtr c = tuning.hardware ? openHardware(dims, bitrate, device, frames) : nullptr;
    return c ? std::move(c) : openX264(dims, bitrate, tuning);
}

CodecPtr openSoundEncoder(const AudioFormat& hint) {
    const int rate = hint.rate == 44100.0 ? 44100 : 48000;
    const int channels = hint.channels >= 2 ? 2 : 1;
    AudioFormat usable = hint; // what the writer will read, at the rate and channels chosen
    usable.rate = rate;
    usable.channels = channels;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!readableSound(usable) || !codec) return nullptr;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = channels == 2 ? 192000 : 128000;
    c->time_base = {1, rate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    quieten(c.get());
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

} // namespace vantrel
