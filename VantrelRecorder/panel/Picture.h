#pragma once

#include <QImage>
#include <QSize>

extern "C" {
struct AVFrame;
}

namespace vantrel {

// The picture scaled to cover `target` pixels and cropped about its centre (aspect fill,
// never letterboxed), as an opaque RGB32 image. Takes NV12, YUYV, planar YUV 4:2:0 and
// 4:2:2 and BGRA directly and any other pixel format through swscale. A null image for a
// frame without a picture or an empty target.
QImage aspectFill(const AVFrame& frame, QSize target);

} // namespace vantrel
