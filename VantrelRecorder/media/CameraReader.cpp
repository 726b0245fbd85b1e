#include "CameraReader.h"

#include "base/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <mutex>
#include <pthread.h>

namespace vantrel {

namespace {

void registerDevices() {
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
}

// Errors after which the input gives nothing more: the device was unplugged or the input
// (a file or a test source) ended. Everything else is one bad picture.
bool isEnd(int err) {
    return err == AVERROR_EOF || err == AVERROR(ENODEV) || err == AVERROR(ENXIO) ||
           err == AVERROR(EBADF) || err == AVERROR_EXIT;
}

} // namespace

std::unique_ptr<CameraReader> CameraReader::open(const CameraInput& input, Deliver deliver) {
    registerDevices();
    std::unique_ptr<CameraReader> r(new CameraReader);
    r->deliver_ = std::move(deliver);

    const AVInputFormat* format = nullptr;
    if (!input.format.empty()) {
        format = av_find_input_format(input.format.c_str());
        if (!format) return nullptr;
    }
    AVDictionary* options = nullptr;
    for (const auto& [k, v] : input.options)
        av_dict_set(&options, k.c_str(), v.c_str(), 0);
    AVFormatContext* in = avformat_alloc_context();
    if (!in) {
        av_dict_free(&options);
        return nullptr;
    }
    // Never wait inside the device: an idle camera must not hold the thread when we stop.
    in->flags |= AVFMT_FLAG_NONBLOCK;
    const int opened = avformat_open_input(&in, input.url.c_str(), format, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr; // the context is freed on failure
    r->input_.reset(in);

    // No stream probing: on a device it would take seconds; the header tells enough.
    for (unsigned i = 0; i < r->input_->nb_streams; ++i) {
        if (r->input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            r->stream_ = static_cast<int>(i);
            break;
        }
    }
    if (r->stream_ < 0) return nullptr;
    AVStream* st = r->input_->streams[r->stream_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    r->decoder_.reset(avcodec_alloc_context3(codec));
    if (!r->decoder_ || avcodec_parameters_to_context(r->decoder_.get(), st->codecpar) < 0)
        return nullptr;
    // One thread: pictures come out as soon as they go in, so the read time stays theirs.
    r->decoder_->thread_count = 1;
    r->decoder_->pkt_timebase = st->time_base;
    if (avcodec_open2(r->decoder_.get(), codec, nullptr) < 0) return nullptr;
    r->dims_ = {st->codecpar->width, st->codecpar->height};
    const AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) r->frameLength_ = MediaTime::ratio(rate.den, rate.num);

    r->thread_ = std::thread([raw = r.get()] { raw->run(); });
    return r;
}

CameraReader::~CameraReader() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void CameraReader::run() {
    pthread_setname_np(pthread_self(), "vantrel.camera");
    PacketPtr held(av_packet_alloc());
    AVPacket* packet = held.get();
    if (!packet) {
        alive_ = false;
        return;
    }
    const AVRational tb = input_->streams[stream_]->time_base;
    while (!stopping_) {
        const int got = av_read_frame(input_.get(), packet);
        if (got == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            continue;
        }
        if (got < 0) {
            if (isEnd(got)) {
                char why[AV_ERROR_MAX_STRING_SIZE] = {};
                av_strerror(got, why, sizeof why);
                log(QStringLiteral("camera stopped: %1").arg(QString::fromUtf8(why)));
                break;
            }
            ++skipped_;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            continue;
        }
        const MediaTime arrival = hostNow();
        if (packet->stream_index != stream_) {
            av_packet_unref(packet);
            continue;
        }
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t us = pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(pts, tb, AV_TIME_BASE_Q);
        const MediaTime time = clock_.place(us, arrival, wallAhead());
        const int sent = avcodec_send_packet(decoder_.get(), packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            ++skipped_;
            continue;
        }
        decode(time);
    }
    alive_ = false;
}

void CameraReader::decode(MediaTime time) {
    bool delivered = false;
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame) return;
        if (avcodec_receive_frame(decoder_.get(), frame.get()) < 0) break;
        // A picture the decoder flags as broken is skipped, not passed on half drawn.
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT) || delivered)
            continue;
        frame->pts = AV_NOPTS_VALUE;
        if (auto sample = Sample::picture(std::move(frame), time, frameLength_)) {
            delivered = true;
            deliver_(sample, time);
        }
    }
    if (!delivered) ++skipped_;
}

} // namespace vantrel
