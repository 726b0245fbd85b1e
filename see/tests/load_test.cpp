/*
 * Tests load, which reads a picture file into a Picture whose rows hold three bytes per pixel, red
 * first. The inputs are fixtures or files written on the fly with libvips into a Scratch folder.
 * Most tests build the 64 x 48 red-and-blue picture from halves, save it in some format, load it
 * back and judge the result with expectHalves, which samples one point in each half. Other tests
 * hand-build PNG and JPEG bytes to check that load refuses oversized headers and non-pictures, and
 * compare fitted loads against whole ones resampled by libvips.
 */
#include "load.h"

#include "faces.h"
#include "support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace see {
namespace {

using test::Scratch;

// One pixel's channels held as int, so tolerances and subtractions between samples work without
// unsigned wrap-around.
struct Rgb {
    int r, g, b;
};

// Reads the pixel at (x, y) from a row of three bytes per pixel; nothing checks bounds, so callers
// keep x and y inside the picture.
Rgb pixel(const Picture& picture, int x, int y) {
    const std::uint8_t* p = picture.row(y) + x * 3;
    return {p[0], p[1], p[2]};
}

// Left half red, right half blue, 64 x 48, so that any rotation or flip shows.
test::Image halves() {

    // Red channel: 255 on the left, 0 on the right; blue the other way round.
    test::Image left = test::flat(32, 48, 255), right = test::flat(32, 48, 0);
    // Joining the two 32-wide planes side by side gives one 64 x 48 band; each vips output is
    // wrapped in a test::Image, which the code relies on to release it.
    VipsImage* redRow = nullptr;
    vips_join(left.get(), right.get(), &redRow, VIPS_DIRECTION_HORIZONTAL, nullptr);
    test::Image redPlane(redRow);
    VipsImage* bluePlane = nullptr;
    // Inverting gives 255 minus each red sample, so blue is 0 where red is 255 and the other way
    // round.
    vips_invert(redPlane.get(), &bluePlane, nullptr);
    test::Image blue(bluePlane);
    test::Image green = test::flat(64, 48, 0);
    VipsImage* bands[3];
    bands[0] = redPlane.get();
    bands[1] = green.get();
    bands[2] = blue.get();
    VipsImage* joined = nullptr;
    // The planes become one three-band image in red, green, blue order, then a copy tagged sRGB so
    // savers treat the bands as colour; only that copy is returned in a wrapper, so joined is
    // unreferenced by hand.
    vips_bandjoin(bands, &joined, 3, nullptr);
    VipsImage* srgb = nullptr;
    vips_copy(joined, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(joined);
    return test::Image(srgb);
}

// Checks the size, then samples x = 8 and x = 56 on the middle row, each 24 columns from the seam
// at 32, so blur from lossy coding near the seam does not reach them. A rotated result fails the
// size check and a mirrored one swaps the colours. Green is not checked; tolerance bounds each
// channel's distance from 0 or 255, and what labels each failure.
void expectHalves(const std::optional<Picture>& picture, const std::string& what, int tolerance) {
    // ASSERT returns only from this helper, so the dereferences below never see an empty optional
    // while the calling test goes on.
    ASSERT_TRUE(picture) << what;
    EXPECT_EQ(picture->width(), 64) << what;
    EXPECT_EQ(picture->height(), 48) << what;
    const Rgb left = pixel(*picture, 8, 24), right = pixel(*picture, 56, 24);
    EXPECT_NEAR(left.r, 255, tolerance) << what;
    EXPECT_NEAR(left.b, 0, tolerance) << what;
    EXPECT_NEAR(right.r, 0, tolerance) << what;
    EXPECT_NEAR(right.b, 255, tolerance) << what;
}

TEST(Load, ReadsEachStillFormat) {
    Scratch scratch;
    const test::Image image = halves();
    struct Format {
        const char* file;
        int tolerance;
    };
    // Each name carries libvips save options in brackets; the tolerance is how far a channel may
    // drift: 0 for lossless formats, up to 40 for AVIF saved with default options.
    for (const Format& f : std::vector<Format>{{"a.png", 0},
                                               {"a.jpg[Q=95]", 12},
                                               {"a.gif", 8},
                                               {"a.tif", 0},
                                               {"a.webp[lossless]", 0},
                                               {"a.heic[compression=hevc,lossless]", 12},
                                               {"a.avif", 40},
                                               {"a.jp2", 12},
                                               {"a.bmp", 0},
                                               {"a.ppm", 0}}) {
        const std::string target = scratch.path(f.file);
        test::save(image, target);
        // Strips the bracketed options to get the path on disk; for "a.png" find returns npos and
        // substr keeps the whole string.
        const std::string file = target.substr(0, target.find('['));
        expectHalves(load(file), file, f.tolerance);
    }
}

TEST(Load, FlattensTransparencyOverWhite) {
    Scratch scratch;
    const test::Image image = halves();
    VipsImage* withAlpha = nullptr;
    vips_bandjoin_const1(image.get(), &withAlpha, 0.0, nullptr); // fully transparent
    test::Image transparent(withAlpha);
    test::save(transparent, scratch.path("clear.png"));
    const auto picture = load(scratch.path("clear.png"));
    ASSERT_TRUE(picture);
    // Over white, a transparent red pixel turns white, so green at 255 on the left shows the
    // background came through; blue on the right is 255 either way.
    EXPECT_EQ(pixel(*picture, 8, 8).r, 255);
    EXPECT_EQ(pixel(*picture, 8, 8).g, 255);
    EXPECT_EQ(pixel(*picture, 56, 8).b, 255);
}

TEST(Load, TakesTheFirstPageOfATiff) {
    // Both pages hold 64-bit float samples, which ImageMagick reads for us.
    const auto picture = load(test::fixture("multipage_rgb.tif"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 10);
    EXPECT_EQ(picture->height(), 10);
    // Page 1 starts with (156, 156, 66); page 0 with (31, 39, 191).
    const Rgb first = pixel(*picture, 0, 0);
    // A tolerance of 1 allows for rounding when floating-point samples are brought down to 8 bits.
    EXPECT_NEAR(first.r, 31, 1);
    EXPECT_NEAR(first.g, 39, 1);
    EXPECT_NEAR(first.b, 191, 1);
}

// A picture stored with other samples: 16-bit levels, or floating-point ones from 0 to 1 as
// TIFF writers store them.
test::Image withSamples(const test::Image& levels, VipsBandFormat format) {
    VipsImage* out = nullptr;
    // 8-bit samples need no change; the copy only gives the caller an image of its own.
    if (format == VIPS_FORMAT_UCHAR) {
        vips_copy(levels.get(), &out, nullptr);
        return test::Image(out);
    }
    const bool wide = format == VIPS_FORMAT_USHORT;
    VipsImage* scaled = nullptr;
    // Scaling by 257 maps 255 to 65535 for 16 bits, and scaling by 1/255 maps 255 to 1.0 for
    // floating point, so each layout spans its full range; level 128 becomes 32896, or about
    // 0.502.
    vips_linear1(levels.get(), &scaled, wide ? 257.0 : 1.0 / 255.0, 0.0, nullptr);
    vips_cast(scaled, &out, format, nullptr);
    g_object_unref(scaled);
    if (!wide) return test::Image(out);
    VipsImage* tagged = nullptr;
    // The 16-bit result is tagged RGB16 when it has three bands and GREY16 otherwise, following
    // the band count of the input.
    const bool colour = vips_image_get_bands(out) == 3;
    vips_copy(out, &tagged, "interpretation",
              colour ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16, nullptr);
    g_object_unref(out);
    return test::Image(tagged);
}

TEST(Load, ReadsTiffsOfEverySampleDepthLikeThePng) {
    // The astronaut (a real photograph), in colour and in grey.
    Scratch scratch;
    test::Image colour = test::openImage(test::fixture("astronaut.png"));
    VipsImage* grey = nullptr;
    ASSERT_EQ(vips_colourspace(colour.get(), &grey, VIPS_INTERPRETATION_B_W, nullptr), 0);
    std::vector<std::pair<const char*, test::Image>> pictures;
    pictures.emplace_back("colour", std::move(colour));
    pictures.emplace_back("grey", test::Image(grey));
    struct Layout {
        const char* file;
        VipsBandFormat format;
    };
    for (const auto& [name, levels] : pictures) {
        // The PNG of the same levels, loaded once per picture, is the reference that every TIFF
        // layout below must match.
        test::save(levels, scratch.path("levels.png"));
        const auto png = load(scratch.path("levels.png"));
        ASSERT_TRUE(png);
        for (const Layout& l : std::vector<Layout>{{"u8.tif", VIPS_FORMAT_UCHAR},
                                                   {"u16.tif", VIPS_FORMAT_USHORT},
                                                   {"f32.tif", VIPS_FORMAT_FLOAT},
                                                   {"f64.tif", VIPS_FORMAT_DOUBLE}}) {
            const std::string what = std::string(name) + " " + l.file;
            test::save(withSamples(levels, l.format), scratch.path(l.file));
            const auto tiff = load(scratch.path(l.file));
            ASSERT_TRUE(tiff) << what;
            ASSERT_EQ(tiff->width(), png->width()) << what;
            ASSERT_EQ(tiff->height(), png->height()) << what;
            int worst = 0;
            // Compares every byte, width times three per row even for the grey picture, because
            // load returns three bytes per pixel; the largest difference over all of them must be
            // at most 1 level.
            for (int y = 0; y < png->height(); ++y)
                for (int x = 0; x < png->width() * 3; ++x)
                    worst = std::max(worst, std::abs(int(tiff->row(y)[x]) - int(png->row(y)[x])));
            EXPECT_LE(worst, 1) << what << ": largest difference from the PNG";
        }
    }
}

TEST(Load, TakesTheFirstFrameOfAnAnimatedGif) {
    const auto picture = load(test::fixture("no_time_for_that_tiny.gif"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 14);
    EXPECT_EQ(picture->height(), 25);
    // (7, 0) is (182, 200, 187) in the first frame and (181, 198, 198) in the second.
    const Rgb p = pixel(*picture, 7, 0);
    EXPECT_EQ(p.r, 182);
    EXPECT_EQ(p.g, 200);
    EXPECT_EQ(p.b, 187);
}

TEST(Load, IgnoresTheOrientationTag) {
    Scratch scratch;
    test::Image image = halves();
    VipsImage* tagged = nullptr;
    vips_copy(image.get(), &tagged, nullptr);
    vips_image_set_int(tagged, "orientation", 6); // "rotate 90 degrees to view"
    test::Image withTag(tagged);
    test::save(withTag, scratch.path("tagged.jpg[Q=95]"));
    // Reopening the saved JPEG proves the tag survived saving, so a pass below means load ignored
    // the tag rather than that it was lost.
    test::Image check = test::openImage(scratch.path("tagged.jpg"));
    int orientation = 0;
    ASSERT_EQ(vips_image_get_int(check.get(), "orientation", &orientation), 0);
    ASSERT_EQ(orientation, 6); // the tag is in the file
    // A load that obeyed orientation 6 would return 48 x 64 and fail the size checks in
    // expectHalves.
    expectHalves(load(scratch.path("tagged.jpg")), "tagged.jpg", 12);
}

// Builds one PNG chunk: the data length as four big-endian bytes, then the type and data, then the
// zlib CRC-32 of type and data, also big-endian; the length counts neither the type nor the CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string chunk;
    const auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk += char((v >> shift) & 0xFF);
    };
    be32(std::uint32_t(data.size()));
    const std::string body = type + data;
    chunk += body;
    be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return chunk;
}

// A grey PNG of the given size whose rows are all zero: tiny on disk, huge decoded.
std::string zeroPng(std::uint32_t width, std::uint32_t height) {
    std::string header;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((v >> shift) & 0xFF);
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey
    // Level 1 is the fastest deflate level; rows of zeros shrink to almost nothing at any level.
    z_stream z{};
    deflateInit(&z, 1);
    // Each row is filter byte 0 followed by width zero pixels, e.g. 201 bytes for a width of 200.
    const std::string row(width + 1, '\0'); // filter byte and pixels
    std::string compressed;
    std::vector<char> out(1 << 16);
    for (std::uint32_t y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = uInt(row.size());
        // Drains output into the 64 KiB buffer for as long as deflate fills it completely, since a
        // full buffer may leave output pending; Z_FINISH on the last row flushes the rest of the
        // stream.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // The PNG signature, then the header, one data chunk holding the whole deflate stream, and an
    // empty end chunk.
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

TEST(Load, RefusesPicturesOverThePixelLimitFromTheirHeader) {
    Scratch scratch;
    // 200 x 100 is 20000 pixels, so a limit of exactly 20000 passes and 19999 fails: the limit is
    // inclusive and compared with width times height.
    const std::string small = scratch.write("small.png", zeroPng(200, 100));
    EXPECT_TRUE(load(small, 20000));
    EXPECT_FALSE(load(small, 19999));

    // 20000 x 20000 (400 megapixels, 1.2 GB as RGB) in a file of a few MiB.
    const std::string bomb = scratch.write("bomb.png", zeroPng(20000, 20000));
    // The file stays under 8 MiB, so any large rise in memory while refusing it would come from
    // decoding, not from reading the file.
    ASSERT_LT(test::readFile(bomb).size(), 8u << 20);
    std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak at the current size
    // VmHWM is the process's peak resident size in KiB, so reading it before and after load bounds
    // what load added at its peak.
    const long before = test::statusKiB(::getpid(), "VmHWM");
    EXPECT_FALSE(load(bomb));
    // The peak check runs only when test::boundsMemory returns true for this label; the allowed
    // growth is 64 MiB, far below the decoded size.
    if (test::boundsMemory("the peak while refusing the bomb")) {
        EXPECT_LT(test::statusKiB(::getpid(), "VmHWM") - before, 64 * 1024)
            << "KiB more at peak while refusing the bomb";
    }

    // A JPEG whose frame header claims 60000 x 60000.
    std::string jpeg;
    {
        test::save(halves(), scratch.path("real.jpg"));
        jpeg = test::readFile(scratch.path("real.jpg"));
        // In the baseline frame header the marker is followed by a two-byte length and a one-byte
        // precision, so the height sits at offset 5 and the width at offset 7, both big-endian.
        const std::size_t sof = jpeg.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        for (std::size_t at : {sof + 5, sof + 7}) {
            jpeg[at] = char(0xEA);
            jpeg[at + 1] = char(0x60);
        }
    }
    EXPECT_FALSE(load(scratch.write("huge.jpg", jpeg)));
}

TEST(Load, RefusesWhatIsNoPicture) {
    Scratch scratch;
    test::save(halves(), scratch.path("whole.png"));
    test::save(halves(), scratch.path("whole.jpg"));
    const std::string png = test::readFile(scratch.path("whole.png"));
    const std::string jpg = test::readFile(scratch.path("whole.jpg"));
    test::save(halves(), scratch.path("whole.tif"));
    test::save(halves(), scratch.path("whole.bmp"));
    const std::string tif = test::readFile(scratch.path("whole.tif"));
    const std::string bmp = test::readFile(scratch.path("whole.bmp"));
    std::string flipped = png;
    // Inverts every seventh byte from offset 60 to 20 bytes before the end, leaving the signature
    // and header chunk in the first 33 bytes whole, so the damage lands in the image data.
    for (std::size_t i = 60; i < flipped.size() - 20; i += 7)
        flipped[i] = char(~flipped[i]);
    ::mkfifo(scratch.path("fifo").c_str(), 0600);
    // Each path must make load return nothing: a missing file, an empty file, text, files cut in
    // half or after the header, a corrupted PNG, SVG and matrix text, a fake bitmap, a folder, a
    // pipe, an endless device, and a path with a NUL before ".png".
    const std::vector<std::string> paths = {
        scratch.path("missing.png"),
        scratch.write("empty.png", ""),
        scratch.write("text.png", "just some words, not a picture\n"),
        scratch.write("half.png", png.substr(0, png.size() / 2)),
        scratch.write("half.jpg", jpg.substr(0, jpg.size() / 2)),
        scratch.write("half.tif", tif.substr(0, tif.size() / 2)), // libvips and ImageMagick
        scratch.write("half.bmp", bmp.substr(0, bmp.size() / 2)),
        scratch.write("flipped.png", flipped),
        scratch.write("header.png", png.substr(0, 40)),
        scratch.write("drawing.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)"),
        scratch.write("matrix.mat", "2 2\n1 2\n3 4\n"),
        scratch.write("bm.bmp", "BM this is not a bitmap"),
        scratch.path(""),
        scratch.path("fifo"),
        "/dev/zero",
        std::string("/etc/hostname\0.png", 18),
    };
    for (const std::string& path : paths)
        EXPECT_FALSE(load(path)) << path;
}

TEST(Load, ShrinksWhileDecodingForFacesOnlyWhatIsOver4K) {
    // A real photograph brought to each size, as JPEG (which shrinks in its transform) and
    // as PNG (resampled after decoding).
    Scratch scratch;
    const test::Image astronaut = test::openImage(test::fixture("astronaut.png"));
    // The fit passed as load's third argument; 3840 x 2160 (8,294,400 pixels) and 2160 x 4096
    // (8,847,360) must come back whole, while 4800 x 3600 and 9000 x 6000 must be brought down to
    // about this many pixels.
    constexpr std::int64_t kFit = kFacePixels;
    struct Size {
        int width, height;
        bool shrunk;
    };
    for (const Size& size : std::vector<Size>{{3840, 2160, false},
                                              {2160, 4096, false},
                                              {4800, 3600, true},
                                              {9000, 6000, true}}) {
        VipsImage* scaled = nullptr;
        // Scales each axis separately by the target size over 512, so the exact-size asserts below
        // hold only for a 512 x 512 fixture.
        ASSERT_EQ(vips_resize(astronaut.get(), &scaled, size.width / 512.0, "vscale",
                              size.height / 512.0, nullptr),
                  0);
        const test::Image picture(scaled);
        // The bracketed save option is stripped for loading, as in ReadsEachStillFormat.
        for (const std::string saved : {"big.jpg", "big.png[compression=1]"}) {
            const std::string file = saved.substr(0, saved.find('['));
            const std::string what =
                std::to_string(size.width) + "x" + std::to_string(size.height) + " " + file;
            test::save(picture, scratch.path(saved));
            const auto fitted = load(scratch.path(file), kMaxPixels, kFit);
            ASSERT_TRUE(fitted) << what;
            if (!size.shrunk) {
                const auto whole = load(scratch.path(file));
                ASSERT_TRUE(whole) << what;
                ASSERT_EQ(fitted->width(), size.width) << what;
                ASSERT_EQ(fitted->height(), size.height) << what;
                // A picture at or under the fit must match the unfitted load byte for byte; the
                // loop stops at the first row that differs.
                bool same = true;
                for (int y = 0; y < size.height && same; ++y)
                    same = std::equal(whole->row(y), whole->row(y) + size.width * 3,
                                      fitted->row(y));
                EXPECT_TRUE(same) << what;
                continue;
            }
            const double pixels = double(fitted->width()) * fitted->height();
            // A shrunk picture holds between 98 and 101 percent of the fit and keeps its aspect
            // within 0.01, e.g. 1.5 for 9000 x 6000.
            EXPECT_LE(pixels, 1.01 * kFit) << what;
            EXPECT_GT(pixels, 0.98 * kFit) << what;
            EXPECT_NEAR(double(fitted->width()) / fitted->height(),
                        double(size.width) / size.height, 0.01)
                << what;
            // The same picture as the whole one brought to that size.
            const auto whole = load(scratch.path(file));
            ASSERT_TRUE(whole) << what;
            // Wraps the whole picture's bytes as one buffer starting at row(0), which relies on
            // its rows lying one after another.
            VipsImage* wholeImage = vips_image_new_from_memory(
                whole->row(0), std::size_t(whole->width()) * whole->height() * 3, whole->width(),
                whole->height(), 3, VIPS_FORMAT_UCHAR);
            VipsImage* resized = nullptr;
            ASSERT_EQ(vips_resize(wholeImage, &resized, double(fitted->width()) / whole->width(),
                                  "vscale", double(fitted->height()) / whole->height(), nullptr),
                      0);
            g_object_unref(wholeImage);
            VipsImage* expected = nullptr;
            // Casts the resampled image back to 8 bits so its bytes line up one for one with the
            // fitted picture's.
            ASSERT_EQ(vips_cast(resized, &expected, VIPS_FORMAT_UCHAR, nullptr), 0);
            g_object_unref(resized);
            const test::Image reference(expected);
            std::size_t bytes = 0;
            // write_to_memory returns a copy that g_free releases below; reference only holds
            // expected so it is released at the end of the iteration.
            auto* ref = static_cast<std::uint8_t*>(vips_image_write_to_memory(expected, &bytes));
            ASSERT_EQ(bytes, std::size_t(fitted->width()) * fitted->height() * 3) << what;
            double difference = 0;
            for (int y = 0; y < fitted->height(); ++y)
                for (int x = 0; x < fitted->width() * 3; ++x)
                    difference += std::abs(int(fitted->row(y)[x]) -
                                           int(ref[std::size_t(y) * fitted->width() * 3 + x]));
            g_free(ref);
            // The mean absolute difference per byte must stay under 2 levels: shrinking while
            // decoding may differ from resampling afterwards, but only slightly.
            EXPECT_LT(difference / bytes, 2.0) << what << ": mean difference from the whole";
        }
    }
}

TEST(Load, ResolvesRelativePathsAgainstTheCurrentFolder) {
    Scratch scratch;
    test::save(halves(), scratch.path("here.png"));
    // Both loads run before the folder is restored and are checked only afterwards, so no failed
    // check leaves the process in the scratch folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path(""));
    const bool found = load("here.png").has_value();
    // Paths are not trimmed: the leading space is part of the name, so " here.png" names no file.
    const bool untrimmed = load(" here.png").has_value();
    std::filesystem::current_path(previous);
    EXPECT_TRUE(found);
    EXPECT_FALSE(untrimmed);
}

} // namespace
} // namespace see
