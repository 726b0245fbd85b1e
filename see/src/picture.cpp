/*
 * Builds a picture either on a zeroed buffer released with free or on caller-supplied pixels
 * released by the caller's function.
 */
#include "picture.h"

#include <cstdlib>
#include <new>

namespace see {

// The extra byte keeps the calloc size non-zero, so an empty picture does not turn into a null
// buffer and a throw.
Picture::Picture(int width, int height)
    : width_(width), height_(height),
      pixels_(static_cast<std::uint8_t*>(
                  std::calloc(std::size_t(width) * std::size_t(height) * 3 + 1, 1)),
              Releaser{std::free}) {
    if (!pixels_) throw std::bad_alloc();
}

Picture::Picture(int width, int height, std::uint8_t* rgb, Release release)
    : width_(width), height_(height), pixels_(rgb, Releaser{release}) {}

} // namespace see
