#pragma once

// Owning holders for FFmpeg's handles: each frees its handle with the library's own call,
// so a failure on any path leaves nothing behind and no exit needs its own cleanup.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace vantrel {

namespace av {

struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreeBuffer {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
struct CloseInput {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// An output whose file may be open: the file is closed (what was flushed stays) first.
struct CloseOutput {
    void operator()(AVFormatContext* f) const {
        if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct FreeSwr {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FreeSws {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

} // namespace av

using FramePtr = std::unique_ptr<AVFrame, av::FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, av::FreePacket>;
using CodecPtr = std::unique_ptr<AVCodecContext, av::FreeCodec>;
using BufferPtr = std::unique_ptr<AVBufferRef, av::FreeBuffer>;
using InputPtr = std::unique_ptr<AVFormatContext, av::CloseInput>;
using OutputPtr = std::unique_ptr<AVFormatContext, av::CloseOutput>;
using SwrPtr = std::unique_ptr<SwrContext, av::FreeSwr>;
using SwsPtr = std::unique_ptr<SwsContext, av::FreeSws>;

} // namespace vantrel
