/*
 * Turns a decoded video frame into an opaque RGB32 QImage that covers a target size, cropped about
 * the centre. aspectFill picks the centred crop with cropFor and sorts the pixel format with
 * layoutOf. When the target has fewer pixels than the crop, shrunkYuv scales the YUV planes first
 * and converts only the result. Otherwise BGRA pixels are read in place, converted from the
 * cropped planes by toRgb, or made from the whole picture by swscale, and then scaled with
 * ARGBScale. Pixels whose alpha came from the source are forced opaque at the end.
 */
#include "Picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vantrel {

namespace {

struct Crop {
    int x = 0, y = 0, width = 0, height = 0;
};

// The centred part of a w × h picture with the target's shape; offsets kept even so that
// subsampled chroma lines up.
Crop cropFor(int w, int h, QSize target) {
    // The larger ratio makes the crop cover the target in both directions: for 1920 × 1080 into
    // 300 × 300, scale is max(0.156, 0.278) = 0.278, so the crop is 1080 × 1080.
    const double scale = std::max(double(target.width()) / w, double(target.height()) / h);
    Crop c;
    // The clamp keeps rounding from giving a crop of zero or one wider than the picture.
    c.width = std::clamp(int(std::lround(target.width() / scale)), 1, w);
    c.height = std::clamp(int(std::lround(target.height() / scale)), 1, h);
    // Masking with ~1 rounds the offset down to even: in the example above, (1920 − 1080) / 2 =
    // 420 is kept as it is, and 421 would become 420.
    c.x = ((w - c.width) / 2) & ~1;
    c.y = ((h - c.height) / 2) & ~1;
    return c;
}

// Full range comes either from the frame's colour range or from one of the JPEG pixel formats.
bool isFull(const AVFrame& f) {
    return f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P ||
           f.format == AV_PIX_FMT_YUVJ422P;
}

// Only BT.709 frames get the 709 constants; any other colour space, unspecified included, is
// converted as BT.601.
const libyuv::YuvConstants* matrixFor(const AVFrame& f) {
    const bool hd = f.colorspace == AVCOL_SPC_BT709;
    if (hd) return isFull(f) ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    return isFull(f) ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

enum class Layout { nv12, yuyv, i420, i422, other };

Layout layoutOf(const AVFrame& f) {
    switch (f.format) {
    case AV_PIX_FMT_NV12:
        return Layout::nv12;
    case AV_PIX_FMT_YUYV422:
        return Layout::yuyv;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return Layout::i420;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        return Layout::i422;
    default:
        return Layout::other;
    }
}

// The planes of a YUV picture, each pointing at the same corner of the picture.
struct Planes {
    // Plane pointers; those a layout does not use stay null.
    const uint8_t* p[3] = {nullptr, nullptr, nullptr};
    // Byte strides of the planes, copied from the frame.
    int s[3] = {0, 0, 0};
};

// Offsets each plane to the crop's corner; this relies on c.x and c.y being even. NV12 chroma is
// interleaved U and V at half width, so its byte offset equals c.x, but with half as many rows.
// YUYV takes 2 bytes per pixel. I422 chroma keeps every row. Layout::other leaves all the pointers
// null.
Planes cropped(const AVFrame& f, Layout layout, const Crop& c) {
    Planes out;
    for (int i = 0; i < 3; ++i)
        out.s[i] = f.linesize[i];
    switch (layout) {
    case Layout::nv12:
        out.p[0] = f.data[0] + c.y * f.linesize[0] + c.x;
        out.p[1] = f.data[1] + (c.y / 2) * f.linesize[1] + c.x;
        break;
    case Layout::yuyv:
        out.p[0] = f.data[0] + c.y * f.linesize[0] + c.x * 2;
        break;
    case Layout::i420:
    case Layout::i422: {
        const int rows = layout == Layout::i420 ? c.y / 2 : c.y;
        out.p[0] = f.data[0] + c.y * f.linesize[0] + c.x;
        out.p[1] = f.data[1] + rows * f.linesize[1] + c.x / 2;
        out.p[2] = f.data[2] + rows * f.linesize[2] + c.x / 2;
        break;
    }
    case Layout::other:
        break;
    }
    return out;
}

// YUV planes of w × h pixels to RGB32.
QImage toRgb(Layout layout, const Planes& in, int w, int h, const libyuv::YuvConstants* m) {
    QImage out(w, h, QImage::Format_RGB32);
    // A failed allocation gives a null image, not a crash in the conversion.
    if (out.isNull()) return {};
    uint8_t* dst = out.bits();
    const int ds = int(out.bytesPerLine());
    // Stays −1 for Layout::other, so that case returns null.
    int r = -1;
    switch (layout) {
    case Layout::nv12:
        r = libyuv::NV12ToARGBMatrix(in.p[0], in.s[0], in.p[1], in.s[1], dst, ds, m, w, h);
        break;
    case Layout::yuyv:
        // This call takes no matrix, so m does not reach YUYV pictures.
        r = libyuv::YUY2ToARGB(in.p[0], in.s[0], dst, ds, w, h);
        break;
    case Layout::i420:
        r = libyuv::I420ToARGBMatrix(in.p[0], in.s[0], in.p[1], in.s[1], in.p[2], in.s[2], dst, ds,
                                     m, w, h);
        break;
    case Layout::i422:
        r = libyuv::I422ToARGBMatrix(in.p[0], in.s[0], in.p[1], in.s[1], in.p[2], in.s[2], dst, ds,
                                     m, w, h);
        break;
    case Layout::other:
        break;
    }
    // libyuv returns 0 on success; anything else gives a null image.
    return r == 0 ? out : QImage();
}

// Shrinks the cropped planes to the target first, so that only the pixels shown are
// converted; null where libyuv cannot scale the layout.
QImage shrunkYuv(const AVFrame& f, Layout layout, const Crop& c, QSize target) {
    const int w = target.width(), h = target.height();
    // Chroma sizes round up: a 301-wide target has 151 chroma columns.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const Planes in = cropped(f, layout, c);
    Planes small;
    std::vector<uint8_t> buffer;
    int r = -1;
    const auto filter = libyuv::kFilterBox;
    if (layout == Layout::nv12) {
        // The Y plane is followed by interleaved UV, 2 · cw bytes per row over ch rows.
        buffer.resize(size_t(w) * h + size_t(cw) * 2 * ch);
        uint8_t* y = buffer.data();
        uint8_t* uv = y + size_t(w) * h;
        r = libyuv::NV12Scale(in.p[0], in.s[0], in.p[1], in.s[1], c.width, c.height, y, w, uv,
                              cw * 2, w, h, filter);
        small.p[0] = y;
        small.p[1] = uv;
        small.s[0] = w;
        small.s[1] = cw * 2;
    } else if (layout == Layout::i420 || layout == Layout::i422) {
        // 4:2:2 chroma has half the width but every row.
        const int rows = layout == Layout::i420 ? ch : h;
        buffer.resize(size_t(w) * h + 2 * size_t(cw) * rows);
        uint8_t* y = buffer.data();
        uint8_t* u = y + size_t(w) * h;
        uint8_t* v = u + size_t(cw) * rows;
        const auto scale = layout == Layout::i420 ? libyuv::I420Scale : libyuv::I422Scale;
        r = scale(in.p[0], in.s[0], in.p[1], in.s[1], in.p[2], in.s[2], c.width, c.height, y, w, u,
                  cw, v, cw, w, h, filter);
        small.p[0] = y;
        small.p[1] = u;
        small.p[2] = v;
        small.s[0] = w;
        small.s[1] = small.s[2] = cw;
    } else {
        // YUYV and other formats have no scaler here; the caller falls back.
        return {};
    }
    if (r != 0) return {};
    return toRgb(layout, small, w, h, matrixFor(f));
}

// Any other format: the whole picture to BGRA through swscale.
QImage convertOther(const AVFrame& f) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    // An unknown format gives null before swscale is asked.
    if (!av_pix_fmt_desc_get(format)) return {};
    // The unique_ptr frees the context on every return path.
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
        sws_getContext(f.width, f.height, format, f.width, f.height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                       nullptr, nullptr, nullptr),
        sws_freeContext);
    if (!sws) return {};
    QImage out(f.width, f.height, QImage::Format_RGB32);
    if (out.isNull()) return {};
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    // sws_scale returns the height it wrote; zero or less is a failure.
    if (sws_scale(sws.get(), f.data, f.linesize, 0, f.height, dst, stride) <= 0) return {};
    return out;
}

// Sets the top byte of each pixel, which RGB32 requires to be 0xFF.
void makeOpaque(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] |= 0xFF000000u;
    }
}

} // namespace

QImage aspectFill(const AVFrame& f, QSize target) {
    // A null result for an empty target, a frame without size, or a frame without a first plane.
    if (target.isEmpty() || f.width <= 0 || f.height <= 0 || !f.data[0]) return {};
    const Crop c = cropFor(f.width, f.height, target);
    const Layout layout = layoutOf(f);

    // Fewer pixels shown than cropped: scale while still YUV, then convert.
    if (qint64(target.width()) * target.height() < qint64(c.width) * c.height)
        if (QImage out = shrunkYuv(f, layout, c, target); !out.isNull()) return out;

    // Where the cropped BGRA pixels are read from.
    const uint8_t* src = nullptr;
    // Bytes per row at src.
    int stride = 0;
    // Holds the converted pixels so that src stays valid until the scale.
    QImage staged;
    bool straight = false; // BGRA from the source: its alpha may be anything
    // BGRA and BGR0 are read in place, 4 bytes per pixel, with no copy.
    if (f.format == AV_PIX_FMT_BGRA || f.format == AV_PIX_FMT_BGR0) {
        src = f.data[0] + c.y * f.linesize[0] + c.x * 4;
        stride = f.linesize[0];
        straight = true;
    } else if (layout != Layout::other &&
               !(staged = toRgb(layout, cropped(f, layout, c), c.width, c.height, matrixFor(f)))
                    .isNull()) {
        // toRgb already produced just the crop, so reading starts at its origin.
        src = staged.constBits();
        stride = int(staged.bytesPerLine());
    } else if (staged = convertOther(f); !staged.isNull()) {
        // swscale converted the whole picture, so the crop offset is applied here.
        src = staged.constBits() + c.y * staged.bytesPerLine() + c.x * 4;
        stride = int(staged.bytesPerLine());
        straight = true;
    } else {
        return {};
    }
    // An exact-size conversion is returned as it stands. Straight sources still go through the
    // scale so that their alpha is reset.
    if (c.width == target.width() && c.height == target.height() && !straight) return staged;

    QImage out(target, QImage::Format_RGB32);
    if (out.isNull()) return {};
    // A box filter is used when shrinking by more than 2 in either direction; for example, 1080
    // down to 300 uses it.
    const bool shrink = c.width > target.width() * 2 || c.height > target.height() * 2;
    if (libyuv::ARGBScale(src, stride, c.width, c.height, out.bits(), int(out.bytesPerLine()),
                          target.width(), target.height(),
                          shrink ? libyuv::kFilterBox : libyuv::kFilterBilinear) != 0)
        return {};
    // ARGBScale carries the source's alpha over, so it is overwritten here.
    if (straight) makeOpaque(out);
    return out;
}

} // namespace vantrel
