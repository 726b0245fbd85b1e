#pragma once

#include "media/Clock.h"

#include <string>

namespace vantrel {

// Rewrites the fragmented movie at `path` (as a movie writer leaves it, its tracks `shift`
// later than the movie's own timeline) as an ordinary QuickTime movie with one sample table
// per track and edit lists: the sound's encoder priming is cut, the pictures start at 0 and
// the last picture lasts until `end` (on the movie's own timeline). The packets are copied, not
// re-encoded, into a file beside it that then replaces it, so a failure or a crash on the way
// leaves the fragmented movie as it was. Throws PlatformError.
void flattenMovie(const std::string& path, MediaTime end, MediaTime shift);

} // namespace vantrel
