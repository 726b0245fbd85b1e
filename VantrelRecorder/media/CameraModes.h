#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// One way a camera can deliver pictures: a format (as FFmpeg's video4linux2 input names
// it: "yuyv422", "nv12", "mjpeg"…), a size, and the frame rate it would run at.
struct CameraMode {
    std::string format;
    bool compressed = false;
    int width = 0;
    int height = 0;
    double fps = 0;
    bool operator==(const CameraMode&) const = default;
};

// The mode to record in: 1920 × 1080 when the camera offers it, else the largest picture
// that still reaches 30 pictures a second (or the largest at all when none does). At the
// same size and rate raw pictures win (no decoding); a compressed mode wins where raw
// cannot keep the rate.
std::optional<CameraMode> bestMode(const std::vector<CameraMode>& modes);

// Of the frame rates a mode offers, the one to ask for: the fastest up to 30, else the
// slowest above it.
double chooseRate(const std::vector<double>& rates);

// What the camera at this device node offers (through V4L2's format, size and interval
// lists); empty when it cannot be asked.
std::vector<CameraMode> cameraModes(const std::string& node);

} // namespace vantrel
