#include "load.h"

#include "quiet.h"

#include <vips/vips.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

namespace see {
namespace {

struct Unref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
using SourcePtr = std::unique_ptr<VipsSource, Unref>;
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The still-picture formats we read through libvips, told from the file's first bytes.
// Only the loader so chosen sees the file: asking every loader whether it wants it lets
// text-driven ones (matrix and CSV files) read a whole "line" first, which for a large file
// without line feeds is the whole file.
enum class Format { none, jpeg, png, gif, tiff, webp, heif, jp2k, jxl, ppm };

Format formatOf(std::string_view head) {
    const auto at = [&](std::size_t offset, std::string_view magic) {
        return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
    };
    using namespace std::string_view_literals;
    if (at(0, "\xFF\xD8\xFF"sv)) return Format::jpeg;
    if (at(0, "\x89PNG\r\n\x1A\n"sv)) return Format::png;
    if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return Format::gif;
    if (at(0, "II*\0"sv) || at(0, "MM\0*"sv) || at(0, "II+\0"sv) || at(0, "MM\0+"sv))
        return Format::tiff;
    if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return Format::webp;
    if (at(4, "ftyp"sv)) return Format::heif; // the loader checks the brand
    if (at(0, "\0\0\0\x0CjP  \r\n\x87\n"sv) || at(0, "\xFF\x4F\xFF\x51"sv))
        return Format::jp2k;
    if (at(0, "\0\0\0\x0CJXL \r\n\x87\n"sv) || at(0, "\xFF\x0A"sv)) return Format::jxl;
    if (head.size() >= 2 && head[0] == 'P' &&
        std::string_view("123456fF").find(head[1]) != std::string_view::npos)
        return Format::ppm;
    return Format::none;
}

// How far a loader that can shrink while it decodes (JPEG by 2, 4 or 8 in its transform,
// WebP by any factor) is asked to: never below `fitPixels`, the rest is resampled after.
struct Shrink {
    int jpeg = 1;
    double webp = 1.0;
};

VipsImage* openAs(Format format, VipsSource* source, Shrink shrink = {}) {
    VipsImage* image = nullptr;
    const auto open = [&](auto loader, auto... options) {
        if (loader(source, &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                   options..., nullptr))
            image = nullptr;
        return image;
    };
    switch (format) {
    case Format::jpeg:
        return shrink.jpeg > 1 ? open(vips_jpegload_source, "shrink", shrink.jpeg)
                               : open(vips_jpegload_source);
    case Format::png: return open(vips_pngload_source);
    case Format::gif: return open(vips_gifload_source);
    case Format::tiff: return open(vips_tiffload_source);
    case Format::webp:
        return shrink.webp < 1.0 ? open(vips_webpload_source, "scale", shrink.webp)
                                 : open(vips_webpload_source);
    case Format::heif:
        return vips_foreign_is_a_source("heifload_source", source) ? open(vips_heifload_source)
                                                                  : nullptr;
    case Format::jp2k: return open(vips_jp2kload_source);
    case Format::jxl: return open(vips_jxlload_source);
    case Format::ppm: return open(vips_ppmload_source);
    case Format::none: return nullptr;
    }
    return nullptr;
}

Shrink shrinkFor(Format format, VipsImage* image, std::int64_t fitPixels) {
    Shrink shrink;
    const double pixels =
        double(vips_image_get_width(image)) * double(vips_image_get_height(image));
    if (fitPixels <= 0 || pixels <= double(fitPixels)) return shrink;
    if (format == Format::jpeg)
        while (shrink.jpeg < 8 && pixels / (4.0 * shrink.jpeg * shrink.jpeg) >= double(fitPixels))
            shrink.jpeg *= 2;
    if (format == Format::webp) shrink.webp = std::sqrt(double(fitPixels) / pixels);
    return shrink;
}

// TIFF writers store floating-point samples from 0 to 1, encoded like integer ones (the
// 64-bit ones ImageMagick reads for us come out so too); libvips takes three-band ones for
// linear light and single-band ones for levels of 0 to 255. Both become levels here.
ImagePtr levelsOfUnitFloats(ImagePtr image) {
    const VipsBandFormat format = vips_image_get_format(image.get());
    if (format != VIPS_FORMAT_FLOAT && format != VIPS_FORMAT_DOUBLE) return image;
    switch (vips_image_get_interpretation(image.get())) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_scRGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
    case VIPS_INTERPRETATION_MULTIBAND:
        break;
    default:
        return image; // Lab, CMYK and the like carry their own ranges
    }
    VipsImage* scaled = nullptr;
    if (vips_linear1(image.get(), &scaled, 255.0, 0.0, nullptr)) return nullptr;
    ImagePtr levels(scaled);
    VipsImage* tagged = nullptr;
    const bool colour = vips_image_get_bands(levels.get()) >= 3;
    if (vips_copy(levels.get(), &tagged, "interpretation",
                  colour ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, nullptr))
        return nullptr;
    return ImagePtr(tagged);
}

std::string head(int fd) {
    char bytes[16];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    return n > 0 ? std::string(bytes, std::size_t(n)) : std::string();
}

bool startsWith(int fd, std::string_view magic) {
    std::vector<char> head(magic.size());
    return ::pread(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
           std::string_view(head.data(), head.size()) == magic;
}

// ImageMagick reads, from memory, what libvips has no streaming loader for (BMP) and the
// TIFF layouts it refuses (such as 64-bit float samples). Only these two formats go there,
// and only files no larger than a picture within the pixel limit can take.
bool forImageMagick(int fd) {
    return startsWith(fd, "BM") || startsWith(fd, std::string_view("II*\0", 4)) ||
           startsWith(fd, std::string_view("MM\0*", 4));
}

std::vector<char> readWholeFile(int fd, off_t size, std::int64_t maxPixels) {
    std::vector<char> bytes;
    if (size <= 0 || size > maxPixels * 4 + (1 << 20)) return bytes;
    bytes.resize(std::size_t(size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n <= 0) {
            bytes.clear();
            break;
        }
        got += std::size_t(n);
    }
    return bytes;
}

ImagePtr openWithImageMagick(int fd, const struct stat& info, std::int64_t maxPixels,
                             std::vector<char>& bytes) {
    if (!forImageMagick(fd)) return nullptr;
    bytes = readWholeFile(fd, info.st_size, maxPixels);
    if (bytes.empty()) return nullptr;
    VipsImage* image = nullptr;
    if (vips_magickload_buffer(bytes.data(), bytes.size(), &image, "access", VIPS_ACCESS_SEQUENTIAL,
                               "fail_on", VIPS_FAIL_ON_ERROR, nullptr))
        return nullptr;
    return ImagePtr(image);
}

// JPEG and PPM loaders look for their header through whatever follows the first bytes (a
// JPEG's next marker, a PPM's next number), which in a large file of anything else is the
// whole file. For them the file is read through this reader, which lets the header lie only
// within the first bytes while the picture is opened: 8 MB for a JPEG (room for colour
// profiles and previews in its metadata), 64 KB for a PPM (a few numbers and comments).
gint64 headerBytes(Format format) { return format == Format::jpeg ? 8 << 20 : 64 << 10; }

struct BoundedReader {
    int fd = -1;
    gint64 size = 0;
    gint64 position = 0;
    gint64 limit = 0; // 0: none
};

gint64 readBounded(VipsSourceCustom*, void* buffer, gint64 length, BoundedReader* reader) {
    if (reader->limit > 0) {
        if (reader->position >= reader->limit) return -1;
        length = std::min(length, reader->limit - reader->position);
    }
    const ssize_t got = ::pread(reader->fd, buffer, std::size_t(length), off_t(reader->position));
    if (got < 0) return -1;
    reader->position += got;
    return got;
}

gint64 seekBounded(VipsSourceCustom*, gint64 offset, int whence, BoundedReader* reader) {
    const gint64 base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? reader->position
                        : whence == SEEK_END ? reader->size
                                             : -1;
    if (base < 0 || base + offset < 0) return -1;
    reader->position = base + offset;
    return reader->position;
}

SourcePtr boundedSource(int fd, gint64 size, gint64 limit, BoundedReader*& reader) {
    VipsSourceCustom* custom = vips_source_custom_new();
    if (!custom) return nullptr;
    reader = new BoundedReader{fd, size, 0, limit};
    g_object_set_data_full(G_OBJECT(custom), "vantrel-reader", reader,
                           [](gpointer p) { delete static_cast<BoundedReader*>(p); });
    g_signal_connect(custom, "read", G_CALLBACK(readBounded), reader);
    g_signal_connect(custom, "seek", G_CALLBACK(seekBounded), reader);
    return SourcePtr(VIPS_SOURCE(custom));
}

// Opens the picture lazily: only the header has been read when this returns. A picture
// over the pixel limit is opened at full size (and refused by the caller); one over
// `fitPixels` may come shrunk by its loader.
ImagePtr openPicture(int fd, const struct stat& info, std::int64_t maxPixels,
                     std::int64_t fitPixels, std::vector<char>& bufferedBytes) {
    const Format format = formatOf(head(fd));
    if (format != Format::none) {
        BoundedReader* bounded = nullptr;
        SourcePtr source(format == Format::jpeg || format == Format::ppm
                             ? boundedSource(fd, gint64(info.st_size), headerBytes(format), bounded)
                             : SourcePtr(vips_source_new_from_descriptor(fd)));
        if (!source) return nullptr;
        ImagePtr image(openAs(format, source.get()));
        gint64 fullScale = 1; // how many stored pixels each opened one stands for
        if (image && std::int64_t(vips_image_get_width(image.get())) *
                             vips_image_get_height(image.get()) <=
                         maxPixels) {
            const Shrink shrink = shrinkFor(format, image.get(), fitPixels);
            fullScale = gint64(shrink.jpeg) * shrink.jpeg;
            if (shrink.jpeg > 1 || shrink.webp < 1.0) {
                image.reset();
                if (vips_source_rewind(source.get())) return nullptr;
                if (bounded) bounded->limit = headerBytes(format);
                image.reset(openAs(format, source.get(), shrink));
            }
        }
        if (bounded && image) {
            // The pixels may lie within what even a badly compressed picture of this size
            // takes; a decoder still searching past that (a PPM's one pixel among 20 GB of
            // zeros) stops there.
            const gint64 raw = gint64(vips_image_get_width(image.get())) *
                               vips_image_get_height(image.get()) *
                               vips_image_get_bands(image.get()) *
                               gint64(vips_format_sizeof(vips_image_get_format(image.get())));
            bounded->limit = std::max(bounded->position, headerBytes(format)) + 4 * raw * fullScale +
                             (1 << 20);
        }
        if (image && format == Format::tiff) return levelsOfUnitFloats(std::move(image));
        if (image) return image;
    }
    return openWithImageMagick(fd, info, maxPixels, bufferedBytes);
}

// Brings any decoded picture to 8-bit sRGB with three bands; transparency is laid over
// white, where dark text and faces stay visible.
ImagePtr toRgb(VipsImage* in) {
    VipsImage* out = nullptr;
    if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
    ImagePtr image(out);
    if (vips_image_hasalpha(image.get())) {
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        const int failed = vips_flatten(image.get(), &out, "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (failed) return nullptr;
        image.reset(out);
    }
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast(image.get(), &out, VIPS_FORMAT_UCHAR, nullptr)) return nullptr;
        image.reset(out);
    }
    const int bands = vips_image_get_bands(image.get());
    if (bands == 1) {
        VipsImage* grey[3] = {image.get(), image.get(), image.get()};
        if (vips_bandjoin(grey, &out, 3, nullptr)) return nullptr;
        image.reset(out);
    } else if (bands > 3) {
        if (vips_extract_band(image.get(), &out, 0, "n", 3, nullptr)) return nullptr;
        image.reset(out);
    } else if (bands != 3) {
        return nullptr;
    }
    return image;
}

std::optional<Picture> decode(const std::string& path, std::int64_t maxPixels,
                              std::int64_t fitPixels) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // Non-blocking so that a named pipe cannot hold the loop; only regular files are read.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    std::vector<char> bufferedBytes; // must outlive the image made from it
    ImagePtr stored = openPicture(fd.get(), info, maxPixels, fitPixels, bufferedBytes);
    if (!stored) return std::nullopt;
    const int fullWidth = vips_image_get_width(stored.get());
    const int fullHeight = vips_image_get_height(stored.get());
    if (fullWidth <= 0 || fullHeight <= 0 || std::int64_t(fullWidth) * fullHeight > maxPixels)
        return std::nullopt;

    ImagePtr rgb = toRgb(stored.get());
    if (!rgb) return std::nullopt;
    int width = fullWidth, height = fullHeight;
    if (fitPixels > 0 && std::int64_t(width) * height > fitPixels) {
        const double factor = std::sqrt(double(fitPixels) / (double(width) * height));
        VipsImage* out = nullptr;
        if (vips_resize(rgb.get(), &out, factor, nullptr)) return std::nullopt;
        rgb.reset(out);
        width = vips_image_get_width(rgb.get());
        height = vips_image_get_height(rgb.get());
    }
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(rgb.get(), &size);
    if (!pixels) return std::nullopt;
    if (size != std::size_t(width) * std::size_t(height) * 3) {
        g_free(pixels);
        return std::nullopt;
    }
    return Picture(width, height, static_cast<std::uint8_t*>(pixels), g_free);
}

} // namespace

void startImaging() {
    static std::once_flag once;
    std::call_once(once, [] {
        silenceLibraries();
        vips_init("vantrel-see");
        // Nothing is kept between requests: no cached operations or open files.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        vips_concurrency_set(1);
    });
}

std::optional<Picture> load(const std::string& path, std::int64_t maxPixels,
                            std::int64_t fitPixels) {
    startImaging();
    std::optional<Picture> picture;
    try {
        picture = decode(path, maxPixels, fitPixels);
    } catch (const std::exception&) {
        // Out of memory for the pixels: as unreadable as a broken file.
    }
    vips_error_clear();
    return picture;
}

} // namespace see
