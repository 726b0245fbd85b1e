#include "quality.h"

#include "sharpness.h"

#include <algorithm>
#include <cmath>

namespace see {
namespace {

// How sure the detector is: its margin over its own threshold, saturating. A margin of
// 0.7 gives 0.63, 2 gives 0.94.
double certainty(double score) {
    return 1.0 - std::exp(-std::max(score, 0.0) / 0.7);
}

// How much fine detail the face shows: the sharpness figure against a knee of 50. A face
// blurred by 1.5 pixels drops from about 0.9 to about 0.3.
double detail(double sharp) {
    return sharp / (sharp + 50.0);
}

// Whether the face is lit for a usable picture: full marks for a mean grey between 70 and
// 190 (leaving room for every skin tone), falling linearly to 0.2 at 20 and at 250, and
// scaled down by the share of pixels burnt out or crushed to black.
double exposure(double meanGrey, double clipped) {
    double level = 1.0;
    if (meanGrey < 70)
        level = 0.2 + 0.8 * std::clamp((meanGrey - 20) / 50, 0.0, 1.0);
    else if (meanGrey > 190)
        level = 0.2 + 0.8 * std::clamp((250 - meanGrey) / 60, 0.0, 1.0);
    return level * (1.0 - std::clamp(clipped, 0.0, 1.0));
}

// A face looking at the camera makes the best still; a tilted head is next, a face
// turned aside last.
double frontality(FacePose pose) {
    switch (pose) {
    case FacePose::front:
        return 1.0;
    case FacePose::tiltedLeft:
    case FacePose::tiltedRight:
        return 0.8;
    case FacePose::turnedLeft:
    case FacePose::turnedRight:
        return 0.6;
    }
    return 0.6;
}

} // namespace

std::optional<FaceSigns> faceSigns(const Picture& picture, const Detection& face, double sharp) {
    const auto crop = cropInside(picture, face.rect.x, face.rect.y, face.rect.x + face.rect.width,
                                 face.rect.y + face.rect.height);
    if (!crop) return std::nullopt;
    const int w = crop->width, h = crop->height;

    FaceSigns signs;
    signs.score = face.score;
    signs.pose = face.pose;
    signs.sharp = sharp;
    // A small grey copy of the face is enough for its brightness.
    const auto grey =
        greyCanvas(picture, crop->x0, crop->y0, w, h, {std::min(32, w), std::min(32, h)});
    double sum = 0, clipped = 0;
    for (std::uint8_t v : grey) {
        sum += v;
        clipped += (v <= 8 || v >= 247) ? 1 : 0;
    }
    signs.meanGrey = sum / double(grey.size());
    signs.clipped = clipped / double(grey.size());
    return signs;
}

// The quality is a product of four ingredients, each 0 to 1, so that any one failing
// (blur, darkness, glare, a turned head, a doubtful detection) pulls the whole figure
// down: sqrt(certainty) x detail x exposure x frontality. The detector's certainty enters
// as a square root because it already falls with blur and pose, which are counted on
// their own. For the test portrait: sharp and well lit about 0.8, blurred about 0.3,
// darkened to a third about 0.35, overexposed about 0.15, tilted 20 degrees about 0.65.
double captureQuality(const FaceSigns& signs) {
    const double q = std::sqrt(certainty(signs.score)) * detail(std::max(signs.sharp, 0.0)) *
                     exposure(signs.meanGrey, signs.clipped) * frontality(signs.pose);
    return std::clamp(q, 0.0, 1.0);
}

} // namespace see
