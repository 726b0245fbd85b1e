#pragma once
// A decoded picture: 8-bit RGB, rows top to bottom, as the file stores it (no orientation
// applied). Owns its pixels; the release function matches how they were allocated.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace see {

class Picture {
public:
    using Release = void (*)(void*);

    // A black picture of the given size, owned by the picture.
    Picture(int width, int height);
    // Takes over `rgb` (width * height * 3 bytes), released with `release`.
    Picture(int width, int height, std::uint8_t* rgb, Release release);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::uint8_t* row(int y) const { return pixels_.get() + rowOffset(y); }
    std::uint8_t* row(int y) { return pixels_.get() + rowOffset(y); }

    // 8-bit luminance (BT.601 weights, rounded) of one pixel.
    std::uint8_t grey(int x, int y) const {
        const std::uint8_t* p = row(y) + std::size_t(x) * 3;
        return greyOf(p[0], p[1], p[2]);
    }
    static std::uint8_t greyOf(int r, int g, int b) {
        return std::uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
    }

private:
    struct Releaser {
        Release release;
        void operator()(std::uint8_t* p) const { release(p); }
    };
    std::size_t rowOffset(int y) const { return std::size_t(y) * std::size_t(width_) * 3; }

    int width_;
    int height_;
    std::unique_ptr<std::uint8_t, Releaser> pixels_;
};

} // namespace see
