#pragma once
// Where text stands in a picture, found by a network made for text in the wild (signs,
// screens of any theme, labels, pages): a map of how likely each pixel is to lie inside a
// line of text, whose blobs are grown back to the lines' boxes. It finds what a layout made
// for pages passes over (light text on dark panels, words on busy grounds); it reads nothing.
//
// The network file is fetched and fitted at setup (see/models); without it nothing is
// found and reading goes on as before.

#include "picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace see {

struct TextRegion {
    int left = 0, top = 0, right = 0, bottom = 0; // picture pixels, right and bottom outside
    double score = 0;                              // mean likelihood inside the blob
};

// The part of a picture the network looks at in one pass, and the scale it sees it at.
struct DetectTile {
    int left = 0, top = 0, width = 0, height = 0; // in the scaled picture
};

// How a picture is cut into tiles: their size follows the picture alone, never the number
// of threads, so the regions found do not depend on it.
struct DetectPlan {
    double scale = 1.0; // network pixels per picture pixel
    int width = 0, height = 0; // the scaled picture
    std::vector<DetectTile> tiles;
};

// Tiles are at most kDetectTile square, shared kDetectOverlap rows and columns with their
// neighbours; a picture up to kDetectWhole on each side is seen whole, in one pass.
inline constexpr int kDetectTile = 640;
inline constexpr int kDetectOverlap = 64;
inline constexpr int kDetectWhole = 1024;

DetectPlan detectPlan(int width, int height, bool drawn);

// Regions from one tile's likelihood map (`map` is `w` x `h`, row after row), in the
// scaled picture's pixels; exposed for tests.
std::vector<TextRegion> regionsOf(const float* map, int w, int h, const DetectTile& tile);

// Regions of all tiles in picture pixels; where two from neighbouring tiles overlap on most of
// their height they are joined.
std::vector<TextRegion> joinedRegions(std::vector<std::vector<TextRegion>> perTile,
                                      double scale, int pictureW, int pictureH);

// One network, used by one thread at a time.
class TextFinder {
public:
    ~TextFinder();
    // Null when the fitted network is not installed or cannot be loaded.
    static std::unique_ptr<TextFinder> installed();
    // Whether the network file is there at all (cheap; no loading).
    static bool available();
    static std::string path();

    // The likelihood map of one tile of `picture` as `plan` scales it, in regions. A flat
    // tile (no ink anywhere) is not run.
    std::vector<TextRegion> find(const Picture& picture, const DetectPlan& plan,
                                 const DetectTile& tile);

    // Gives back the network's working memory, which the next find sets up again.
    void release();

private:
    TextFinder();
    struct Net;
    std::unique_ptr<Net> net_;
};

} // namespace see
