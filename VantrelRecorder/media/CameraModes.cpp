/*
 * Lists the capture modes of a V4L2 camera node and picks one. cameraModes opens the node, walks
 * each pixel format that the formats table knows, then each frame size of that format, then each
 * size's frame intervals. chooseRate reduces those intervals to one rate per size. bestMode then
 * ranks the resulting list. A node that cannot be opened gives an empty list.
 */
#include "CameraModes.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <tuple>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr double fullRate = 29.5; // 30000/1001 counts as 30

bool reaches(const CameraMode& m) {
    return m.fps >= fullRate;
}

} // namespace

// When any mode is 1920x1080, only those modes compete. Tuples compare left to right: reaching
// full rate wins first, then pixel count, then fps capped at 30, then uncompressed. For example,
// 1280x720 at 30 beats 1600x1200 at 15. Only a strictly greater key replaces, so ties keep the
// earlier mode; no valid mode gives nullopt.
std::optional<CameraMode> bestMode(const std::vector<CameraMode>& modes) {
    const bool hasFullHd = std::any_of(modes.begin(), modes.end(), [](const CameraMode& m) {
        return m.width == 1920 && m.height == 1080;
    });
    std::optional<CameraMode> best;
    auto key = [](const CameraMode& m) {
        return std::make_tuple(reaches(m), static_cast<int64_t>(m.width) * m.height,
                               std::min(m.fps, 30.0), !m.compressed);
    };
    for (const auto& m : modes) {
        if (m.width <= 0 || m.height <= 0 || m.fps <= 0) continue;
        if (hasFullHd && !(m.width == 1920 && m.height == 1080)) continue;
        if (!best || key(m) > key(*best)) best = m;
    }
    return best;
}

// Picks the fastest rate up to 30.5, else the slowest above it. {15, 30, 60} gives 30 and {60,
// 120} gives 60. Non-positive and NaN rates fail !(r > 0) and are skipped. No usable rate gives 0.
double chooseRate(const std::vector<double>& rates) {
    double upTo = 0, above = 0;
    for (const double r : rates) {
        if (!(r > 0)) continue;
        if (r <= 30.5)
            upTo = std::max(upTo, r);
        else if (above == 0 || r < above)
            above = r;
    }
    return upTo > 0 ? upTo : above;
}

namespace {

struct Format {
    uint32_t fourcc;
    const char* name;
    bool compressed;
};

// The formats FFmpeg's input reads and our writer can take.
constexpr Format formats[] = {
    {V4L2_PIX_FMT_YUYV, "yuyv422", false}, {V4L2_PIX_FMT_UYVY, "uyvy422", false},
    {V4L2_PIX_FMT_NV12, "nv12", false},    {V4L2_PIX_FMT_YUV420, "yuv420p", false},
    {V4L2_PIX_FMT_MJPEG, "mjpeg", true},   {V4L2_PIX_FMT_JPEG, "mjpeg", true},
};

// Repeats an ioctl cut short by a signal (EINTR) so it is not taken for the end of a list.
int retrying(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

std::vector<double> ratesOf(int fd, uint32_t fourcc, uint32_t w, uint32_t h) {
    std::vector<double> rates;
    v4l2_frmivalenum iv{};
    iv.pixel_format = fourcc;
    iv.width = w;
    iv.height = h;
    // The driver fails the call at the first index past its list, which ends the loop.
    for (iv.index = 0; retrying(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (iv.discrete.numerator)
                rates.push_back(double(iv.discrete.denominator) / iv.discrete.numerator);
        } else {
            // A range: its fastest and slowest ends, and 30 when it lies inside.
            const auto& s = iv.stepwise;
            if (s.min.numerator) rates.push_back(double(s.min.denominator) / s.min.numerator);
            if (s.max.numerator) rates.push_back(double(s.max.denominator) / s.max.numerator);
            // A range from 1/60 to 1/5 s adds 60 and 5, so 30 is added too and chooseRate can
            // settle on exactly 30.
            if (!rates.empty() && *std::max_element(rates.begin(), rates.end()) >= 30 &&
                *std::min_element(rates.begin(), rates.end()) <= 30)
                rates.push_back(30);
            // A stepwise or continuous range is reported once, at index 0, so there is nothing
            // further to enumerate.
            break;
        }
    }
    return rates;
}

} // namespace

std::vector<CameraMode> cameraModes(const std::string& node) {
    std::vector<CameraMode> out;
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; retrying(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        const auto f = std::find_if(std::begin(formats), std::end(formats),
                                    [&](const Format& x) { return x.fourcc == desc.pixelformat; });
        if (f == std::end(formats)) continue;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        v4l2_frmsizeenum fs{};
        fs.pixel_format = desc.pixelformat;
        for (fs.index = 0; retrying(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(fs.discrete.width, fs.discrete.height);
                continue;
            }
            // A range of sizes: its largest, and the common ones that fit its steps.
            const auto& s = fs.stepwise;
            sizes.emplace_back(s.max_width, s.max_height);
            for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {1280, 720}}) {
                // A step of 0 is taken as 1 so the modulo checks never divide by zero.
                const uint32_t sw = std::max(s.step_width, 1u), sh = std::max(s.step_height, 1u);
                if (w >= s.min_width && w <= s.max_width && h >= s.min_height &&
                    h <= s.max_height && (w - s.min_width) % sw == 0 &&
                    (h - s.min_height) % sh == 0)
                    sizes.emplace_back(w, h);
            }
            // As with intervals, a size range is the whole list.
            break;
        }
        for (auto [w, h] : sizes) {
            const double fps = chooseRate(ratesOf(fd, desc.pixelformat, w, h));
            // A size with no usable rate gets 30 rather than 0, so bestMode does not drop it for
            // fps <= 0.
            out.push_back({f->name, f->compressed, int(w), int(h), fps > 0 ? fps : 30});
        }
    }
    ::close(fd);
    return out;
}

} // namespace vantrel
