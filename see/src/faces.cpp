#include "faces.h"

#include "box.h"
#include "quality.h"
#include "sharpness.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>

#include <algorithm>

namespace see {
namespace {

// Pictures up to this size on their longer side are searched at twice their size, which
// brings the detector's 80-pixel window down to faces of about 40 pixels.
constexpr int kEnlargeUpTo = 1000;
// Detections scoring below this margin over the detector's own threshold are mostly
// texture (badges, folds of cloth); real faces, even blurred or dark ones, score higher.
constexpr double kMinScore = 0.2;

FacePose poseOf(unsigned long filter) {
    switch (filter) {
    case 0:
        return FacePose::front;
    case 1:
        return FacePose::turnedLeft;
    case 2:
        return FacePose::turnedRight;
    case 3:
        return FacePose::tiltedLeft;
    default:
        return FacePose::tiltedRight;
    }
}

} // namespace

struct FaceFinder::Detector {
    dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
};

FaceFinder::FaceFinder() = default;
FaceFinder::~FaceFinder() = default;

std::vector<FaceEntry> FaceFinder::faces(const Picture& picture) {
    if (!detector_) detector_ = std::make_unique<Detector>();

    dlib::array2d<unsigned char> grey(picture.height(), picture.width());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            grey[y][x] = picture.grey(x, y);
    double scale = 1.0;
    if (std::max(picture.width(), picture.height()) <= kEnlargeUpTo) {
        dlib::pyramid_up(grey);
        scale = 2.0;
    }
    std::vector<dlib::rect_detection> found;
    detector_->hog(grey, found, kMinScore);

    std::vector<FaceEntry> entries;
    for (const dlib::rect_detection& d : found) {
        Detection face;
        face.rect = {d.rect.left() / scale, d.rect.top() / scale, d.rect.width() / scale,
                     d.rect.height() / scale};
        face.score = d.detection_confidence;
        face.pose = poseOf(d.weight_index);
        const Box box = boxOf(face.rect, picture.width(), picture.height());
        const TopLeftBox placed = topLeft(box);
        FaceEntry entry{r3(placed.x), r3(placed.y), r3(placed.w), r3(placed.h), 0, std::nullopt};
        entry.sharp = sharpness(picture, pixelsOf(box, picture.width(), picture.height()));
        if (auto signs = faceSigns(picture, face, entry.sharp))
            entry.quality = r3(captureQuality(*signs));
        entries.push_back(entry);
    }
    return entries;
}

} // namespace see
