#include "Picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantrel {

namespace {

struct Crop {
    int x = 0, y = 0, width = 0, height = 0;
};

// The centred part of a w × h picture with the target's shape; offsets kept even so that
// subsampled chroma lines up.
Crop cropFor(int w, int h, QSize target) {
    const double scale = std::max(double(target.width()) / w, double(target.height()) / h);
    Crop c;
    c.width = std::clamp(int(std::lround(target.width() / scale)), 1, w);
    c.height = std::clamp(int(std::lround(target.height() / scale)), 1, h);
    c.x = ((w - c.width) / 2) & ~1;
    c.y = ((h - c.height) / 2) & ~1;
    return c;
}

const libyuv::YuvConstants* matrixFor(const AVFrame& f) {
    const bool full = f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P ||
                      f.format == AV_PIX_FMT_YUVJ422P;
    const bool hd = f.colorspace == AVCOL_SPC_BT709;
    if (hd) return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

// The cropped part of a picture in a YUV layout libyuv reads, as RGB32; null otherwise.
QImage convertYuv(const AVFrame& f, const Crop& c) {
    QImage out(c.width, c.height, QImage::Format_RGB32);
    if (out.isNull()) return {};
    uint8_t* dst = out.bits();
    const int ds = int(out.bytesPerLine());
    const auto* m = matrixFor(f);
    const uint8_t* const* p = f.data;
    const int* s = f.linesize;
    int r = -1;
    switch (f.format) {
    case AV_PIX_FMT_NV12:
        r = libyuv::NV12ToARGBMatrix(p[0] + c.y * s[0] + c.x, s[0], p[1] + (c.y / 2) * s[1] + c.x,
                                     s[1], dst, ds, m, c.width, c.height);
        break;
    case AV_PIX_FMT_YUYV422:
        r = libyuv::YUY2ToARGB(p[0] + c.y * s[0] + c.x * 2, s[0], dst, ds, c.width, c.height);
        break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        r = libyuv::I420ToARGBMatrix(
            p[0] + c.y * s[0] + c.x, s[0], p[1] + (c.y / 2) * s[1] + c.x / 2, s[1],
            p[2] + (c.y / 2) * s[2] + c.x / 2, s[2], dst, ds, m, c.width, c.height);
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        r = libyuv::I422ToARGBMatrix(p[0] + c.y * s[0] + c.x, s[0], p[1] + c.y * s[1] + c.x / 2,
                                     s[1], p[2] + c.y * s[2] + c.x / 2, s[2], dst, ds, m, c.width,
                                     c.height);
        break;
    default:
        return {};
    }
    return r == 0 ? out : QImage();
}

// Any other format: the whole picture to BGRA through swscale.
QImage convertOther(const AVFrame& f) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    if (!av_pix_fmt_desc_get(format)) return {};
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
        sws_getContext(f.width, f.height, format, f.width, f.height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                       nullptr, nullptr, nullptr),
        sws_freeContext);
    if (!sws) return {};
    QImage out(f.width, f.height, QImage::Format_RGB32);
    if (out.isNull()) return {};
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    if (sws_scale(sws.get(), f.data, f.linesize, 0, f.height, dst, stride) <= 0) return {};
    return out;
}

void makeOpaque(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] |= 0xFF000000u;
    }
}

} // namespace

QImage aspectFill(const AVFrame& f, QSize target) {
    if (target.isEmpty() || f.width <= 0 || f.height <= 0 || !f.data[0]) return {};
    const Crop c = cropFor(f.width, f.height, target);

    // Where the cropped BGRA pixels are read from.
    const uint8_t* src = nullptr;
    int stride = 0;
    QImage staged;
    bool straight = false; // BGRA from the source: its alpha may be anything
    if (f.format == AV_PIX_FMT_BGRA || f.format == AV_PIX_FMT_BGR0) {
        src = f.data[0] + c.y * f.linesize[0] + c.x * 4;
        stride = f.linesize[0];
        straight = true;
    } else if (staged = convertYuv(f, c); !staged.isNull()) {
        src = staged.constBits();
        stride = int(staged.bytesPerLine());
    } else if (staged = convertOther(f); !staged.isNull()) {
        src = staged.constBits() + c.y * staged.bytesPerLine() + c.x * 4;
        stride = int(staged.bytesPerLine());
        straight = true;
    } else {
        return {};
    }

    QImage out(target, QImage::Format_RGB32);
    if (out.isNull()) return {};
    const bool shrink = c.width > target.width() * 2 || c.height > target.height() * 2;
    if (libyuv::ARGBScale(src, stride, c.width, c.height, out.bits(), int(out.bytesPerLine()),
                          target.width(), target.height(),
                          shrink ? libyuv::kFilterBox : libyuv::kFilterBilinear) != 0)
        return {};
    if (straight) makeOpaque(out);
    return out;
}

} // namespace vantrel
