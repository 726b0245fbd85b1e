#pragma once
// Faces in a picture, found by dlib's HOG frontal face detector and rated by our own
// capture quality (quality.h).

#include "entries.h"
#include "picture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace see {

// Pictures over this size are shrunk to it while decoded for faces. The detector's window
// is 80 pixels, so at this size (4000 x 3000, a phone camera's photo) it finds faces from
// a fiftieth of the longer side up; smaller ones make no still worth rating, and searching
// the full size of a 100-megapixel picture would cost eight times the time and memory.
inline constexpr std::int64_t kFacePixels = 12'000'000;

class FaceFinder {
public:
    FaceFinder();
    ~FaceFinder();
    FaceFinder(const FaceFinder&) = delete;
    FaceFinder& operator=(const FaceFinder&) = delete;

    // One entry per face, strongest first. The detector is unpacked on the first call
    // (about half a second) and kept for later ones.
    std::vector<FaceEntry> faces(const Picture& picture);

private:
    struct Detector;
    std::unique_ptr<Detector> detector_;
};

} // namespace see
