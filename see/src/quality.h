#pragma once
// The capture quality of a found face, 0 to 1: how good a still of this person the region
// makes. See captureQuality for how the figure is made.

#include "box.h"
#include "picture.h"

#include <optional>

namespace see {

// Which of the detector's five filters fired.
enum class FacePose { front, turnedLeft, turnedRight, tiltedLeft, tiltedRight };

// What the detector says of a face.
struct Detection {
    PixelRect rect;   // in pixels of the picture, may reach past its edges
    double score = 0; // the detector's margin; 0 is its own acceptance threshold
    FacePose pose = FacePose::front;
};

// The measured ingredients of the quality figure.
struct FaceSigns {
    double score = 0;
    FacePose pose = FacePose::front;
    double sharp = 0;    // the face's sharpness figure
    double meanGrey = 0; // 0..255 over the face region inside the picture
    double clipped = 0;  // share of that region at the ends of the grey range
};

// The signs of a face, or nothing when under 9 pixels of it on a side lie inside the
// picture, too little to judge.
std::optional<FaceSigns> faceSigns(const Picture& picture, const Detection& face, double sharp);

double captureQuality(const FaceSigns& signs);

} // namespace see
