#pragma once
// Reading the first picture of an image file, as its pixels are stored.

#include "picture.h"

#include <cstdint>
#include <optional>
#include <string>

namespace see {

// Pictures larger than this are refused from their header, before any decoding.
inline constexpr std::int64_t kMaxPixels = 100'000'000;

// Prepares the image library; call once before the first `load`. Safe to call again.
void startImaging();

// The first picture (page, frame) of the file at `path`, taken exactly as given (relative
// to the current directory), with no orientation applied and any transparency laid over
// white; nothing when the file is missing, not a regular file, not in a format we read,
// larger than `maxPixels`, or fails to decode. A picture of more than `fitPixels` (when not
// 0) is shrunk while it is decoded to about that many pixels, keeping its proportions, so
// that its full size is never held.
std::optional<Picture> load(const std::string& path, std::int64_t maxPixels = kMaxPixels,
                            std::int64_t fitPixels = 0);

} // namespace see
