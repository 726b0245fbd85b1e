#include "PictureConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert.h>
#include <libyuv/scale.h>

namespace vantrel {

namespace {

bool libyuvReads(int format) {
    switch (format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR:
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_GRAY8:
        return true;
    default:
        return false; // full-range (yuvj) and the rest go through swscale
    }
}

bool planesPresent(const AVFrame& f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
    if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
    for (int c = 0; c < d->nb_components; ++c) {
        const int plane = d->comp[c].plane;
        if (!f.data[plane] || f.linesize[plane] == 0) return false;
    }
    return true;
}

} // namespace

PictureConverter::~PictureConverter() {
    av_frame_free(&scratch_);
    sws_freeContext(sws_);
}

bool PictureConverter::supports(int pixelFormat) {
    if (libyuvReads(pixelFormat)) return true;
    return pixelFormat >= 0 && sws_isSupportedInput(static_cast<AVPixelFormat>(pixelFormat)) > 0;
}

bool PictureConverter::convert(const AVFrame& in, AVFrame& out) {
    if (in.width <= 0 || in.height <= 0 || !planesPresent(in)) return false;
    const int dw = in.width - out.width, dh = in.height - out.height;
    const bool cropOnly = (dw == 0 || dw == 1) && (dh == 0 || dh == 1);
    if (!libyuvReads(in.format)) return viaSwscale(in, out);
    if (cropOnly) return viaLibyuv(in, out.width, out.height, out);

    // Another size: to 4:2:0 at the picture's own size, then a fast 4:2:0 scale.
    if (!scratch_ || scratch_->width != in.width || scratch_->height != in.height) {
        av_frame_free(&scratch_);
        scratch_ = av_frame_alloc();
        if (!scratch_) return false;
        scratch_->format = AV_PIX_FMT_YUV420P;
        scratch_->width = in.width;
        scratch_->height = in.height;
        if (av_frame_get_buffer(scratch_, 0) < 0) {
            av_frame_free(&scratch_);
            return false;
        }
    }
    if (!viaLibyuv(in, in.width, in.height, *scratch_)) return false;
    return libyuv::I420Scale(scratch_->data[0], scratch_->linesize[0], scratch_->data[1],
                             scratch_->linesize[1], scratch_->data[2], scratch_->linesize[2],
                             in.width, in.height, out.data[0], out.linesize[0], out.data[1],
                             out.linesize[1], out.data[2], out.linesize[2], out.width, out.height,
                             libyuv::kFilterBilinear) == 0;
}

bool PictureConverter::viaLibyuv(const AVFrame& in, int w, int h, AVFrame& out) {
    const uint8_t* s0 = in.data[0];
    const int l0 = in.linesize[0];
    uint8_t *y = out.data[0], *u = out.data[1], *v = out.data[2];
    const int ly = out.linesize[0], lu = out.linesize[1], lv = out.linesize[2];
    int r = -1;
    // libyuv names packed RGB by the order of a little-endian word: its "ARGB" is FFmpeg's
    // BGRA in memory, and so on.
    switch (in.format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
        r = libyuv::ARGBToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0:
        r = libyuv::ABGRToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB:
        r = libyuv::BGRAToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR:
        r = libyuv::RGBAToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_RGB24:
        r = libyuv::RAWToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_BGR24:
        r = libyuv::RGB24ToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_NV12:
        r = libyuv::NV12ToI420(s0, l0, in.data[1], in.linesize[1], y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_NV21:
        r = libyuv::NV21ToI420(s0, l0, in.data[1], in.linesize[1], y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_YUYV422:
        r = libyuv::YUY2ToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_UYVY422:
        r = libyuv::UYVYToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_YUV420P:
        r = libyuv::I420Copy(s0, l0, in.data[1], in.linesize[1], in.data[2], in.linesize[2], y, ly,
                             u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_YUV422P:
        r = libyuv::I422ToI420(s0, l0, in.data[1], in.linesize[1], in.data[2], in.linesize[2], y,
                               ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_YUV444P:
        r = libyuv::I444ToI420(s0, l0, in.data[1], in.linesize[1], in.data[2], in.linesize[2], y,
                               ly, u, lu, v, lv, w, h);
        break;
    case AV_PIX_FMT_GRAY8:
        r = libyuv::I400ToI420(s0, l0, y, ly, u, lu, v, lv, w, h);
        break;
    default:
        break;
    }
    return r == 0;
}

bool PictureConverter::viaSwscale(const AVFrame& in, AVFrame& out) {
    // A picture one pixel larger is cropped, as on the libyuv path, rather than scaled.
    const int dw = in.width - out.width, dh = in.height - out.height;
    const bool crop = (dw == 0 || dw == 1) && (dh == 0 || dh == 1);
    const int sw = crop ? out.width : in.width, sh = crop ? out.height : in.height;
    sws_ = sws_getCachedContext(sws_, sw, sh, static_cast<AVPixelFormat>(in.format), out.width,
                                out.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (!sws_) return false;
    return sws_scale(sws_, in.data, in.linesize, 0, sh, out.data, out.linesize) == out.height;
}

} // namespace vantrel
