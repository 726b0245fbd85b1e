/*
 * Converts a decoded picture into a caller-supplied YUV420P frame, choosing a path by the input's
 * pixel format and size. Formats in the readers table go through libyuv: straight into the output
 * when the sizes match or the input is one pixel larger, otherwise into a scratch 4:2:0 frame at
 * the input's size and then bilinear-scaled. Other formats go through a cached swscale context.
 * The scratch frame and the context persist between pictures and are freed by the destructor.
 */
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

// How libyuv reads each layout it knows into 4:2:0 (one of the three by plane count).
// libyuv names packed RGB by the order of a little-endian word: its "ARGB" is FFmpeg's BGRA
// in memory, and so on. Full-range (yuvj) and the rest go through swscale.
using Packed = int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
using TwoPlanes = int (*)(const uint8_t*, int, const uint8_t*, int, uint8_t*, int, uint8_t*, int,
                          uint8_t*, int, int, int);
using ThreePlanes = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                            int, uint8_t*, int, uint8_t*, int, int, int);
// viaLibyuv tries packed, then two, and otherwise calls three, so each entry sets exactly one
// pointer, picked by how many planes the layout has.
struct Reader {
    AVPixelFormat format;
    Packed packed = nullptr;
    TwoPlanes two = nullptr;
    ThreePlanes three = nullptr;
};
// Brace initialisation fills members in order: a lone function lands in packed, one after a
// nullptr in two, one after two nullptrs in three.
const Reader readers[] = {
    {AV_PIX_FMT_BGRA, libyuv::ARGBToI420},
    {AV_PIX_FMT_BGR0, libyuv::ARGBToI420},
    {AV_PIX_FMT_RGBA, libyuv::ABGRToI420},
    {AV_PIX_FMT_RGB0, libyuv::ABGRToI420},
    {AV_PIX_FMT_ARGB, libyuv::BGRAToI420},
    {AV_PIX_FMT_0RGB, libyuv::BGRAToI420},
    {AV_PIX_FMT_ABGR, libyuv::RGBAToI420},
    {AV_PIX_FMT_0BGR, libyuv::RGBAToI420},
    {AV_PIX_FMT_RGB24, libyuv::RAWToI420},
    {AV_PIX_FMT_BGR24, libyuv::RGB24ToI420},
    {AV_PIX_FMT_YUYV422, libyuv::YUY2ToI420},
    {AV_PIX_FMT_UYVY422, libyuv::UYVYToI420},
    {AV_PIX_FMT_GRAY8, libyuv::I400ToI420},
    {AV_PIX_FMT_NV12, nullptr, libyuv::NV12ToI420},
    {AV_PIX_FMT_NV21, nullptr, libyuv::NV21ToI420},
    {AV_PIX_FMT_YUV420P, nullptr, nullptr, libyuv::I420Copy},
    {AV_PIX_FMT_YUV422P, nullptr, nullptr, libyuv::I422ToI420},
    {AV_PIX_FMT_YUV444P, nullptr, nullptr, libyuv::I444ToI420},
};

const Reader* readerFor(int format) {
    for (const Reader& r : readers)
        if (r.format == format) return &r;
    return nullptr;
}

// Rejects unknown and hardware-surface formats, whose pixels are not in the frame's planes, and
// any frame missing a pointer or stride for a plane its components use.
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
    if (readerFor(pixelFormat)) return true;
    return pixelFormat >= 0 && sws_isSupportedInput(static_cast<AVPixelFormat>(pixelFormat)) > 0;
}

bool PictureConverter::convert(const AVFrame& in, AVFrame& out) {
    if (in.width <= 0 || in.height <= 0 || !planesPresent(in)) return false;
    // Example: 1921x1081 into 1920x1080 gives dw = dh = 1, so libyuv reads only 1920x1080 and
    // drops the last column and row; 1280x720 gives dw = -640 and takes the scale path.
    const int dw = in.width - out.width, dh = in.height - out.height;
    const bool cropOnly = (dw == 0 || dw == 1) && (dh == 0 || dh == 1);
    if (!readerFor(in.format)) return viaSwscale(in, out);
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
    const Reader* r = readerFor(in.format);
    if (!r) return false;
    // w and h are the region both read from the input and written to out, so passing out's size
    // crops a larger input to its top-left corner.
    uint8_t *y = out.data[0], *u = out.data[1], *v = out.data[2];
    const int ly = out.linesize[0], lu = out.linesize[1], lv = out.linesize[2];
    const uint8_t* const* p = in.data;
    const int* l = in.linesize;
    if (r->packed) return r->packed(p[0], l[0], y, ly, u, lu, v, lv, w, h) == 0;
    if (r->two) return r->two(p[0], l[0], p[1], l[1], y, ly, u, lu, v, lv, w, h) == 0;
    return r->three(p[0], l[0], p[1], l[1], p[2], l[2], y, ly, u, lu, v, lv, w, h) == 0;
}

bool PictureConverter::viaSwscale(const AVFrame& in, AVFrame& out) {
    // A picture one pixel larger is cropped, as on the libyuv path, rather than scaled.
    const int dw = in.width - out.width, dh = in.height - out.height;
    const bool crop = (dw == 0 || dw == 1) && (dh == 0 || dh == 1);
    // When cropping, the source is declared at out's size so swscale reads only the top-left
    // region and does no scaling; sws_getCachedContext keeps the context while these parameters
    // stay the same.
    const int sw = crop ? out.width : in.width, sh = crop ? out.height : in.height;
    sws_ = sws_getCachedContext(sws_, sw, sh, static_cast<AVPixelFormat>(in.format), out.width,
                                out.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (!sws_) return false;
    // sws_scale returns the output rows written, so matching out.height means the whole picture
    // was filled.
    return sws_scale(sws_, in.data, in.linesize, 0, sh, out.data, out.linesize) == out.height;
}

} // namespace vantrel
