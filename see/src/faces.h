#pragma once
// Faces in a picture, found by dlib's HOG frontal face detector and rated by our own
// capture quality (quality.h).

#include "entries.h"
#include "picture.h"
#include "quality.h"

#include <cstdint>
#include <vector>

namespace see {

// Pictures over this size (4K: 4096 x 2160) are shrunk to it while decoded for faces. The
// detector's window is 80 pixels, so at this size it finds faces from about a fiftieth of
// the longer side up; smaller ones make no still worth rating, and searching the full size
// of a 100-megapixel picture would cost twelve times the time and memory.
inline constexpr std::int64_t kFacePixels = 4096 * 2160;

class FaceFinder {
public:
    // The search is shared out over `threads` threads; 0 takes the cores the process may
    // run on (at most VANTREL_SEE_THREADS when that is set). The answer does not depend
    // on the number.
    explicit FaceFinder(int threads = 0);
    FaceFinder(const FaceFinder&) = delete;
    FaceFinder& operator=(const FaceFinder&) = delete;

    // One entry per face, strongest first. The detector is unpacked once per process, on
    // the first call (a few tenths of a second), and shared by every finder.
    std::vector<FaceEntry> faces(const Picture& picture);
    // What the detector found, in pixels of the picture, strongest first.
    std::vector<Detection> detections(const Picture& picture);

private:
    int threads_;
};

} // namespace see
