#pragma once
// Faces in a picture, found by dlib's HOG frontal face detector and rated by our own
// capture quality (quality.h).

#include "entries.h"
#include "picture.h"

#include <memory>
#include <vector>

namespace see {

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
