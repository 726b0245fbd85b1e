/*
 * Measures how sharp a region is. sharpness orders the rectangle's edges, cuts it to whole pixels
 * inside the picture, picks a canvas at most 256 on its longer side, and renders the crop to grey
 * at that size. It returns the Laplacian variance of that canvas. greyCanvas builds per-axis tap
 * lists with areaTaps, then reads each source row once: it folds the row across columns and adds
 * the result into every canvas row the source row overlaps.
 */
#include "sharpness.h"

#include <algorithm>
#include <cmath>

namespace see {
namespace {

// For each target index, the source indices it covers and their weights (summing to 1).
struct Tap {
    int source;
    float weight;
};

std::vector<std::vector<Tap>> areaTaps(int sourceSize, int targetSize) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(targetSize));
    const double step = double(sourceSize) / targetSize;
    for (int t = 0; t < targetSize; ++t) {
        const double begin = t * step;
        const double end = std::min<double>((t + 1) * step, sourceSize);
        for (int s = int(std::floor(begin)); s < end && s < sourceSize; ++s) {
            const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (overlap > 0) taps[std::size_t(t)].push_back({s, float(overlap / step)});
        }
    }
    return taps;
}

} // namespace

CanvasSize canvasSize(int cropWidth, int cropHeight) {
    // Sides are scaled, floored, then raised to 8: 512 x 100 gives 256 x 50, and 2000 x 9 gives
    // 256 x 1, raised to 256 x 8.
    const double s = std::min(256.0 / std::max(cropWidth, cropHeight), 1.0);
    return {std::max(8, int(s * cropWidth)), std::max(8, int(s * cropHeight))};
}

std::vector<std::uint8_t> greyCanvas(const Picture& picture, int x0, int y0, int cropWidth,
                                     int cropHeight, CanvasSize canvas) {
    const auto columns = areaTaps(cropWidth, canvas.width);
    const auto rows = areaTaps(cropHeight, canvas.height);
    std::vector<float> across(static_cast<std::size_t>(canvas.width));
    std::vector<float> sums(std::size_t(canvas.width) * std::size_t(canvas.height), 0.0f);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(cropWidth));
    // Each source row is read once: made grey, averaged across, then spread over the
    // target rows it falls into.
    std::vector<std::vector<std::pair<int, float>>> rowTargets(
        static_cast<std::size_t>(cropHeight));
    // Inverts the row taps, so each source row knows which canvas rows it feeds and with what
    // weight.
    for (int t = 0; t < canvas.height; ++t)
        for (const Tap& tap : rows[std::size_t(t)])
            rowTargets[std::size_t(tap.source)].push_back({t, tap.weight});

    for (int sy = 0; sy < cropHeight; ++sy) {
        // Offsets are from the crop's corner, so the crop must lie inside the picture, as a crop
        // from cropInside does.
        const std::uint8_t* p = picture.row(y0 + sy) + std::size_t(x0) * 3;
        for (int sx = 0; sx < cropWidth; ++sx, p += 3)
            grey[std::size_t(sx)] = Picture::greyOf(p[0], p[1], p[2]);
        for (int tx = 0; tx < canvas.width; ++tx) {
            float v = 0;
            for (const Tap& tap : columns[std::size_t(tx)])
                v += tap.weight * grey[std::size_t(tap.source)];
            across[std::size_t(tx)] = v;
        }
        for (const auto& [ty, weight] : rowTargets[std::size_t(sy)]) {
            float* out = sums.data() + std::size_t(ty) * std::size_t(canvas.width);
            for (int tx = 0; tx < canvas.width; ++tx)
                out[tx] += weight * across[std::size_t(tx)];
        }
    }
    std::vector<std::uint8_t> canvasPixels(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i)
        canvasPixels[i] = std::uint8_t(std::clamp(std::lround(sums[i]), 0L, 255L));
    return canvasPixels;
}

double laplacianVariance(const std::uint8_t* grey, int width, int height) {
    // A canvas under 3 on a side has no interior pixel to take the Laplacian at.
    if (width < 3 || height < 3) return 0;
    double sum = 0, sumSquares = 0;
    for (int y = 1; y < height - 1; ++y) {
        const std::uint8_t* row = grey + std::size_t(y) * std::size_t(width);
        const std::uint8_t* above = row - width;
        const std::uint8_t* below = row + width;
        for (int x = 1; x < width - 1; ++x) {
            // A flat area gives 0; a lone pixel 40 above flat ground gives -160 at its centre.
            const int l = row[x - 1] + row[x + 1] + above[x] + below[x] - 4 * row[x];
            sum += l;
            sumSquares += double(l) * l;
        }
    }
    const double n = double(width - 2) * double(height - 2);
    const double mean = sum / n;
    // E[l²] - mean² can come out slightly below zero by rounding, so it is held at 0.
    const double variance = std::max(sumSquares / n - mean * mean, 0.0);
    // A variance of 123.456 becomes 1234.56, rounds to 1235 and returns 123.5.
    return std::round(variance * 10.0) / 10.0;
}

std::optional<Crop> cropInside(const Picture& picture, double left, double top, double right,
                               double bottom) {
    // Edges are widened outward, then clipped: left 10.4 and right 25.2 give columns 10 up to 26,
    // 16 wide.
    left = std::max(0.0, std::floor(left));
    top = std::max(0.0, std::floor(top));
    right = std::min<double>(picture.width(), std::ceil(right));
    bottom = std::min<double>(picture.height(), std::ceil(bottom));
    if (!(right - left >= 9 && bottom - top >= 9)) return std::nullopt;
    return Crop{int(left), int(top), int(right - left), int(bottom - top)};
}

double sharpness(const Picture& picture, const PixelRect& rect) {
    double x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.width, y1 = rect.y + rect.height;
    // NaN is refused here, because cropInside would clip a NaN edge to the picture's border.
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return 0;
    // A rectangle with negative width or height is turned into an ordinary one by swapping its
    // edges.
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    const auto crop = cropInside(picture, x0, y0, x1, y1);
    if (!crop) return 0;
    const CanvasSize canvas = canvasSize(crop->width, crop->height);
    const auto grey = greyCanvas(picture, crop->x0, crop->y0, crop->width, crop->height, canvas);
    return laplacianVariance(grey.data(), canvas.width, canvas.height);
}

} // namespace see
