#include "detect.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

#ifndef VANTREL_SEE_DETECTOR
#define VANTREL_SEE_DETECTOR "/usr/share/vantrel-see/textdet.onnx"
#endif
#ifndef VANTREL_SEE_INSTALLED_DETECTOR
#define VANTREL_SEE_INSTALLED_DETECTOR "/usr/share/vantrel-see/textdet.onnx"
#endif

namespace see {
namespace {

// A pixel whose likelihood is above this is inside a line's core; a blob is kept when its
// mean likelihood reaches kKeepScore. The network draws each line's core shrunk: its box
// grows back by the core's area times kGrow over its perimeter.
constexpr float kInside = 0.3f;
constexpr double kKeepScore = 0.6;
constexpr double kGrow = 1.5;
constexpr int kMinCore = 3;

// Photographs hold large text: the network sees them at most this long, as it was taught.
// Tiny crops (a single word) are enlarged to at least kSmallest.
constexpr int kPhotoLongest = 640;
constexpr int kSmallest = 320;
constexpr double kMostEnlarged = 3.0;

// Greys closer than this over a whole tile are ground alone.
constexpr int kFlatSpread = 24;

// The network's input: each channel of blue, green and red as it was trained on.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kDeviation[3] = {0.229f, 0.224f, 0.225f};

int roundedUp32(int v) { return (v + 31) / 32 * 32; }

std::vector<int> starts(int length, bool whole) {
    std::vector<int> at{0};
    if (length <= kDetectTile || whole) return at;
    const int step = kDetectTile - kDetectOverlap;
    const int count = (length - kDetectOverlap + step - 1) / step;
    at.clear();
    for (int i = 0; i < count; ++i)
        at.push_back(std::min(i * step, length - kDetectTile));
    return at;
}

} // namespace

DetectPlan detectPlan(int width, int height, bool drawn) {
    DetectPlan plan;
    const int longest = std::max(width, height);
    if (width <= 0 || height <= 0) return plan;
    if (longest < kSmallest) plan.scale = std::min(kMostEnlarged, double(kSmallest) / longest);
    else if (!drawn && longest > kPhotoLongest) plan.scale = double(kPhotoLongest) / longest;
    plan.width = std::max(1, int(std::lround(width * plan.scale)));
    plan.height = std::max(1, int(std::lround(height * plan.scale)));
    const bool whole = plan.width <= kDetectWhole && plan.height <= kDetectWhole;
    const int side = whole ? kDetectWhole : kDetectTile;
    for (const int top : starts(plan.height, whole))
        for (const int left : starts(plan.width, whole))
            plan.tiles.push_back({left, top, std::min(side, plan.width - left),
                                  std::min(side, plan.height - top)});
    return plan;
}

std::vector<TextRegion> regionsOf(const float* map, int w, int h, const DetectTile& tile) {
    std::vector<TextRegion> found;
    if (w <= 0 || h <= 0) return found;
    const cv::Mat likely(h, w, CV_32F, const_cast<float*>(map));
    cv::Mat core = likely > kInside;
    cv::Mat labels, stats, centres;
    const int count = cv::connectedComponentsWithStats(core, labels, stats, centres, 4, CV_32S);
    std::vector<double> sum(std::size_t(std::max(count, 1)), 0.0);
    for (int y = 0; y < h; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* p = likely.ptr<float>(y);
        for (int x = 0; x < w; ++x)
            if (label[x] > 0) sum[std::size_t(label[x])] += p[x];
    }
    for (int i = 1; i < count; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int cw = stats.at<int>(i, cv::CC_STAT_WIDTH), ch = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (std::min(cw, ch) < kMinCore) continue;
        const double score = sum[std::size_t(i)] / area;
        if (score < kKeepScore) continue;
        const double grow = double(cw) * ch * kGrow / (2.0 * (cw + ch));
        const int g = int(std::lround(grow));
        TextRegion r;
        r.left = std::max(0, x - g) + tile.left;
        r.top = std::max(0, y - g) + tile.top;
        r.right = std::min(tile.width, x + cw + g) + tile.left;
        r.bottom = std::min(tile.height, y + ch + g) + tile.top;
        r.score = score;
        found.push_back(r);
    }
    return found;
}

std::vector<TextRegion> joinedRegions(std::vector<std::vector<TextRegion>> perTile, double scale,
                                      int pictureW, int pictureH) {
    // A line across the strip two tiles share is seen by both, each time cut at its own
    // edge: where two regions overlap on most of their height, they are one.
    std::vector<TextRegion> all;
    for (auto& tile : perTile)
        for (TextRegion& r : tile) {
            bool joined = false;
            for (TextRegion& other : all) {
                const int w = std::min(r.right, other.right) - std::max(r.left, other.left);
                const int h = std::min(r.bottom, other.bottom) - std::max(r.top, other.top);
                if (w <= 0 || 2 * h < std::min(r.bottom - r.top, other.bottom - other.top))
                    continue;
                other.left = std::min(other.left, r.left), other.top = std::min(other.top, r.top);
                other.right = std::max(other.right, r.right);
                other.bottom = std::max(other.bottom, r.bottom);
                other.score = std::max(other.score, r.score);
                joined = true;
                break;
            }
            if (!joined) all.push_back(r);
        }
    for (TextRegion& r : all) {
        r.left = std::clamp(int(std::floor(r.left / scale)), 0, pictureW);
        r.top = std::clamp(int(std::floor(r.top / scale)), 0, pictureH);
        r.right = std::clamp(int(std::ceil(r.right / scale)), 0, pictureW);
        r.bottom = std::clamp(int(std::ceil(r.bottom / scale)), 0, pictureH);
    }
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const TextRegion& r) {
                                 return r.right <= r.left || r.bottom <= r.top;
                             }),
              all.end());
    return all;
}

namespace {

// OpenCV 4.6 fuses a batch normalisation into the transposed convolution before it for the
// first input size only: a fused network answers garbage once the size changes. Unfused it
// answers every size right, about as fast.
cv::dnn::Net loaded(const std::vector<uchar>& file) {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(file);
    net.enableFusion(false);
    return net;
}

} // namespace

struct TextFinder::Net {
    std::shared_ptr<const std::vector<uchar>> file; // the network file, read once
    cv::dnn::Net net; // empty after release()
};

TextFinder::TextFinder() : net_(std::make_unique<Net>()) {}
TextFinder::~TextFinder() = default;

namespace {

// A program run from the build tree: an installed one never reads from wherever it was built.
bool runFromBuild() {
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::string top = std::string(VANTREL_SEE_BUILD_TOP) + "/";
    return !ec && exe.compare(0, top.size(), top) == 0;
}

} // namespace

std::string TextFinder::path() {
    // The build's own copy for a build's programs, so that a build runs as built; else the
    // installed one.
    if (const char* own = std::getenv("VANTREL_SEE_DETECTOR")) return own;
    if (runFromBuild() && ::access(VANTREL_SEE_DETECTOR, R_OK) == 0) return VANTREL_SEE_DETECTOR;
    return VANTREL_SEE_INSTALLED_DETECTOR;
}

bool TextFinder::available() { return ::access(path().c_str(), R_OK) == 0; }

std::unique_ptr<TextFinder> TextFinder::installed() {
    if (!available()) return nullptr;
    // The network runs on the thread that asks: the reading's own team shares the cores.
    static std::once_flag serial;
    std::call_once(serial, [] { cv::setNumThreads(1); });
    std::unique_ptr<TextFinder> finder(new TextFinder);
    static std::mutex reading;
    static std::shared_ptr<const std::vector<uchar>> file;
    {
        std::lock_guard lock(reading);
        if (!file) {
            std::ifstream in(path(), std::ios::binary);
            auto bytes = std::make_shared<std::vector<uchar>>(std::istreambuf_iterator<char>(in),
                                                              std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) return nullptr;
            file = std::move(bytes);
        }
        finder->net_->file = file;
    }
    try {
        finder->net_->net = loaded(*file);
    } catch (const cv::Exception&) {
        return nullptr;
    }
    if (finder->net_->net.empty()) return nullptr;
    return finder;
}

void TextFinder::release() {
    net_->net = cv::dnn::Net();
}

std::vector<TextRegion> TextFinder::find(const Picture& picture, const DetectPlan& plan,
                                         const DetectTile& tile) {
    std::vector<TextRegion> none;
    if (tile.width <= 0 || tile.height <= 0 || picture.width() <= 0 || picture.height() <= 0)
        return none;
    const cv::Mat whole(picture.height(), picture.width(), CV_8UC3,
                        const_cast<std::uint8_t*>(picture.row(0)));
    // The tile's part of the picture, at the plan's scale.
    const int x0 = std::clamp(int(std::floor(tile.left / plan.scale)), 0, picture.width() - 1);
    const int y0 = std::clamp(int(std::floor(tile.top / plan.scale)), 0, picture.height() - 1);
    const int x1 = std::clamp(int(std::ceil((tile.left + tile.width) / plan.scale)), x0 + 1,
                              picture.width());
    const int y1 = std::clamp(int(std::ceil((tile.top + tile.height) / plan.scale)), y0 + 1,
                              picture.height());
    const cv::Mat part = whole(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    {
        int lo = 255, hi = 0;
        for (int y = 0; y < part.rows; ++y) {
            const std::uint8_t* p = part.ptr<std::uint8_t>(y);
            for (int x = 0; x < part.cols; ++x, p += 3) {
                const int g = Picture::greyOf(p[0], p[1], p[2]);
                lo = std::min(lo, g), hi = std::max(hi, g);
            }
        }
        if (hi - lo < kFlatSpread) return none;
    }
    cv::Mat seen;
    if (part.cols == tile.width && part.rows == tile.height) seen = part;
    else cv::resize(part, seen, cv::Size(tile.width, tile.height), 0, 0,
                    plan.scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // Padded to the network's step with the mean colour, which reads as plain ground.
    const int W = roundedUp32(tile.width), H = roundedUp32(tile.height);
    const int dims[4] = {1, 3, H, W};
    cv::Mat blob(4, dims, CV_32F, cv::Scalar(0));
    for (int c = 0; c < 3; ++c) {
        const int from = 2 - c; // the picture is red, green, blue; the network wants blue first
        const float a = 1.0f / (255.0f * kDeviation[c]), b = -kMean[c] / kDeviation[c];
        for (int y = 0; y < tile.height; ++y) {
            float* out = blob.ptr<float>(0, c, y);
            const std::uint8_t* in = seen.ptr<std::uint8_t>(y);
            for (int x = 0; x < tile.width; ++x)
                out[x] = float(in[3 * x + from]) * a + b;
        }
    }
    cv::Mat map;
    try {
        if (net_->net.empty()) net_->net = loaded(*net_->file);
        net_->net.setInput(blob);
        map = net_->net.forward();
    } catch (const cv::Exception&) {
        return none;
    }
    if (map.dims != 4 || map.size[2] != H || map.size[3] != W) return none;
    // Only the tile's own pixels: the padding holds nothing.
    cv::Mat likely(H, W, CV_32F, map.ptr<float>());
    const cv::Mat own = likely(cv::Rect(0, 0, tile.width, tile.height)).clone();
    return regionsOf(own.ptr<float>(), tile.width, tile.height, tile);
}

} // namespace see
