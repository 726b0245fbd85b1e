#include "words.h"
#include "cores.h"

#include "box.h"
#include "detect.h"
#include "linemodel.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace see {
namespace {

// Pictures whose longer side is under this are enlarged before reading, so that small
// text reaches the size the engine reads well; at most by kMaxEnlargement.
constexpr int kSmallSide = 1200;
constexpr double kMaxEnlargement = 4.0;

// Texture taken for letters comes out short and unsure: a line is kept when it has at
// least kMinLetters letters or digits and kMinConfidence, or any with kSureConfidence.
constexpr int kMinLetters = 3;
constexpr double kMinConfidence = 0.6;
constexpr double kSureConfidence = 0.95;
// Screens have no texture to take for letters: a day of a calendar, "OK" or "4 K" is kept
// at a lower confidence there.
constexpr double kSureOnScreenConfidence = 0.9;
constexpr double kScatteredConfidence = 0.75;
// On screens the text finder tells text from pictures itself: its lines need only the
// confidence of any line. In photographs its short unsure lines are texture as often as
// not; from kLongFound letters on they are text (a terminal over a painting).
constexpr double kFoundConfidence = kMinConfidence;
constexpr int kLongFound = 10;

// Drawn pictures (screens, rendered pages) are mostly flat: most pixels repeat their left
// neighbour exactly (over 0.8 in screenshots, even on gradients). Photographs have grain
// (under 0.35 in ours) and are often lit unevenly.
constexpr double kDrawnShare = 0.6;

// Greys further than this apart are different grounds, or ink against ground.
constexpr int kGroundStep = 48;

// On screens, words further apart than this many line heights are separate pieces of text.
constexpr double kWideGap = 1.5;

// Scattered pieces lower than this (page pixels) are specks, not words.
constexpr int kMinScatteredHeight = 8;

// A photograph where the search for scattered words finds at least this many is taken for
// a photographed page even when none of them is a long line: a turned page's lines come
// out in pieces until it is straightened.
constexpr std::size_t kWordsOfAPage = 24;

// A finder's blob over at least 1/kBlobShare of a photograph and more than two lines of
// kTextRows high is several lines run together: a page of text.
constexpr std::int64_t kBlobShare = 10;
constexpr int kTextRows = 40;

// Skew is measured well on at least this many long lines.
constexpr int kLinesForSkew = 3;

// At most this many engines load the text finder's network: each keeps its working
// memory for later pictures.
constexpr std::size_t kFinderNets = 2;
// A page with at least this many lines, most of them a third of its width or longer, and
// room for kProseRows lines of their height, is prose, laid out well without the finder.
constexpr std::size_t kProseLines = 8;
constexpr int kProseRows = 40;
// After reading pictures of at least this many pixels they give their working memory back.
constexpr std::int64_t kReleasedPixels = 4'000'000;

enum class Threshold { global, local }; // Otsu over the page, or Sauvola per window

// Pages of at least this many pixels are laid out in bands about kBandRows high, each
// reaching kBandOverlap rows into its neighbours: four bands on a 1080-row screen.
constexpr std::int64_t kBandedPixels = 1'500'000;
constexpr int kBandRows = 270;
constexpr int kBandOverlap = 64;
constexpr int kWindowHalf = 11;
constexpr float kWindowFactor = 0.34f;

// Photographed text is often turned; past this the page is straightened before its lines
// are cut out, so that a line's box does not take in its neighbours.
constexpr float kStraightenRadians = 0.012f;
// Turns are looked for up to this far either way; a page turned further is read as it is.
// Below this confidence (the best angle's score over the worst) no line structure shows.
constexpr float kSkewSweepDegrees = 12.0f;
constexpr float kSkewConfidence = 1.0f;

// Lines are cut out with a margin of this share of their height, so that the recogniser
// sees the whole first and last letters and some ground around them. The recogniser scales
// every line to one height, so ground above and below makes a line shorter to read: a
// quarter of the height costs no words on the benchmark pictures (two fifths begins to).
constexpr double kSideMargin = 0.12;
constexpr double kTopMargin = 0.25;

// Ground brighter in one part of the page than another by more than this (grey levels)
// means uneven light, which one threshold over the page cannot follow.
constexpr int kUnevenGround = 40;

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The picture in colour: the engine's thresholding picks the channel that best separates
// ink from ground, which one grey channel can hide (red on white, blue on black).
PixPtr colourPix(const Picture& picture) {
    PixPtr pix(pixCreate(picture.width(), picture.height(), 32));
    if (!pix) return nullptr;
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < picture.height(); ++y) {
        l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        const std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += 3)
            line[x] = l_uint32(p[0]) << L_RED_SHIFT | l_uint32(p[1]) << L_GREEN_SHIFT |
                      l_uint32(p[2]) << L_BLUE_SHIFT;
    }
    return pix;
}

int greyAt(const l_uint32* line, int x) {
    int r = 0, g = 0, b = 0;
    extractRGBValues(line[x], &r, &g, &b);
    return Picture::greyOf(r, g, b);
}

bool looksDrawn(Pix* pix) {
    const int w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    std::size_t repeats = 0;
    for (int y = 0; y < h; ++y) {
        const l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 1; x < w; ++x)
            repeats += line[x] == line[x - 1];
    }
    return double(repeats) >= kDrawnShare * double(w - 1) * double(h);
}

// Whether the ink of the region is lighter than its ground. The ground is the most common
// grey of each stretch about as wide as the region is high, so that a line across shaded
// paper is judged against the paper beside each word; ink is what lies well away from it.
bool lightInk(Pix* pix, int left, int top, int right, int bottom) {
    const int wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    const int stretch = std::max(16, bottom - top);
    long lighter = 0, darker = 0;
    for (int from = left; from < right; from += stretch) {
        const int to = right - from < 2 * stretch ? right : from + stretch;
        std::array<int, 256> histogram{};
        for (int y = top; y < bottom; ++y)
            for (int x = from; x < to; ++x)
                ++histogram[std::size_t(greyAt(data + std::size_t(y) * std::size_t(wpl), x))];
        const int ground = int(std::max_element(histogram.begin(), histogram.end()) -
                               histogram.begin());
        for (int g = 0; g < 256; ++g) {
            if (g > ground + kGroundStep) lighter += histogram[std::size_t(g)];
            if (g < ground - kGroundStep) darker += histogram[std::size_t(g)];
        }
        if (to == right) break;
    }
    return lighter > darker;
}

// Whether the ground's brightness drifts across the page: the median grey of each of 4 x 4
// tiles, compared between tiles whose ground is light.
bool unevenlyLit(Pix* pix) {
    const int w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    int lightest = 0, darkest = 255;
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx) {
            std::array<int, 256> histogram{};
            int count = 0;
            for (int y = ty * h / 4; y < (ty + 1) * h / 4; y += 2)
                for (int x = tx * w / 4; x < (tx + 1) * w / 4; x += 2, ++count)
                    ++histogram[std::size_t(greyAt(data + std::size_t(y) * std::size_t(wpl), x))];
            int g = 255;
            for (int seen = 0; g > 0 && (seen += histogram[std::size_t(g)]) < count / 2;)
                --g;
            if (g < 128) continue; // a dark panel, not shaded paper
            lightest = std::max(lightest, g);
            darkest = std::min(darkest, g);
        }
    return lightest - darkest > kUnevenGround;
}

double enlargement(const Picture& picture) {
    const int longSide = std::max(picture.width(), picture.height());
    if (longSide >= kSmallSide) return 1.0;
    return std::min(kMaxEnlargement, double(kSmallSide) / longSide);
}

// The angle (radians) the lines of a page are turned by, measured on its grey, window-
// thresholded at most about 1000 pixels across; 0 where no lines stand out.
float measuredSkew(Pix* grey) {
    PixPtr half;
    if (std::max(pixGetWidth(grey), pixGetHeight(grey)) > 1000) {
        half.reset(pixScaleAreaMap2(grey));
        if (!half) return 0;
        grey = half.get();
    }
    Pix* binary = nullptr;
    if (pixSauvolaBinarizeTiled(grey, 8, 0.34f, 1, 1, nullptr, &binary) != 0 || !binary)
        return 0;
    const PixPtr held(binary);
    l_float32 degrees = 0, confidence = 0;
    if (pixFindSkewSweepAndSearch(binary, &degrees, &confidence, 1, 1, kSkewSweepDegrees, 0.5f,
                                  0.01f) != 0 ||
        confidence < kSkewConfidence)
        return 0;
    return -degrees * float(M_PI) / 180.0f;
}

// Otsu's threshold of one channel's histogram: the value t that best splits it into <= t
// and > t, with the count of the lower side; t = -1 for a histogram of one value.
int otsu(const std::array<std::uint32_t, 256>& histogram, std::int64_t* total,
         std::int64_t* lower) {
    std::int64_t count = 0;
    double sum = 0;
    for (int i = 0; i < 256; ++i) {
        count += histogram[std::size_t(i)];
        sum += double(i) * histogram[std::size_t(i)];
    }
    int best = -1;
    std::int64_t bestLower = 0, below = 0;
    double bestSpread = 0, belowSum = 0;
    for (int t = 0; t < 255; ++t) {
        below += histogram[std::size_t(t)];
        belowSum += t * double(histogram[std::size_t(t)]);
        if (below == 0) continue;
        const std::int64_t above = count - below;
        if (above == 0) break;
        const double gap = (sum - belowSum) / double(above) - belowSum / double(below);
        const double spread = gap * gap * double(below) * double(above);
        if (best < 0 || spread > bestSpread) best = t, bestSpread = spread, bestLower = below;
    }
    *total = count;
    *lower = bestLower;
    return best;
}

// The page's ink by one threshold per colour channel, as the engine makes it: a channel whose
// lower side is most of the page has its ink above the threshold, one whose lower side is a
// small part has it below, one split near the middle holds no ink unless no channel is
// clearly split; a pixel is ink where any channel says so.
Pix* globalThresholded(Pix* page) {
    const int w = pixGetWidth(page), h = pixGetHeight(page), wpl = pixGetWpl(page);
    const l_uint32* data = pixGetData(page);
    std::array<std::array<std::uint32_t, 256>, 4> histograms{};
    for (int y = 0; y < h; ++y) {
        const l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 0; x < w; ++x) {
            const l_uint32 p = line[x];
            ++histograms[0][p >> 24], ++histograms[1][(p >> 16) & 0xff];
            ++histograms[2][(p >> 8) & 0xff], ++histograms[3][p & 0xff];
        }
    }
    std::array<std::array<bool, 256>, 4> ink{};
    std::array<int, 4> thresholds{}, sides{-1, -1, -1, -1};
    bool anyClear = false;
    int bestSide = 1, bestChannel = 0;
    double bestDistance = 0;
    for (std::size_t ch = 0; ch < 4; ++ch) {
        std::int64_t total = 0, lower = 0;
        thresholds[ch] = otsu(histograms[ch], &total, &lower);
        if (lower == 0 || lower == total) continue; // one value throughout
        const int side = double(lower) < double(total) * 0.5; // 1: ink at or below
        if (double(lower) > double(total) * 0.75) {
            sides[ch] = 0, anyClear = true;
        } else if (double(lower) < double(total) * 0.25) {
            sides[ch] = 1, anyClear = true;
        } else {
            const double distance = side ? double(total - lower) : double(lower);
            if (distance > bestDistance) bestDistance = distance, bestSide = side, bestChannel = int(ch);
        }
    }
    if (!anyClear) sides[std::size_t(bestChannel)] = bestSide;
    for (std::size_t ch = 0; ch < 4; ++ch)
        if (sides[ch] >= 0)
            for (int v = 0; v < 256; ++v)
                ink[ch][std::size_t(v)] = (v > thresholds[ch]) == (sides[ch] == 0);
    Pix* binary = pixCreate(w, h, 1);
    if (!binary) return nullptr;
    const int bwpl = pixGetWpl(binary);
    l_uint32* bits = pixGetData(binary);
    for (int y = 0; y < h; ++y) {
        const l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        l_uint32* out = bits + std::size_t(y) * std::size_t(bwpl);
        for (int x = 0; x < w; ++x) {
            const l_uint32 p = line[x];
            if (ink[0][p >> 24] || ink[1][(p >> 16) & 0xff] || ink[2][(p >> 8) & 0xff] ||
                ink[3][p & 0xff])
                out[x >> 5] |= 0x80000000u >> (x & 31);
        }
    }
    return binary;
}

// The page's ink by Sauvola's window threshold over its grey, in windows of about a third of
// an inch at 70 dots per inch, in tiles of about 250 pixels; null when it cannot be made.
Pix* windowThresholded(Pix* page) {
    const PixPtr grey(pixConvertRGBToLuminance(page));
    if (!grey) return nullptr;
    const int w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
    Pix* ink = nullptr;
    if (pixSauvolaBinarizeTiled(grey.get(), kWindowHalf, kWindowFactor,
                                std::max(1, (w + 125) / 250), std::max(1, (h + 125) / 250),
                                nullptr, &ink) != 0)
        return nullptr;
    return ink;
}

// The page (or its grey) turned by `radians`. A page thresholded in windows is laid out
// and read from its grey alone, so its grey is turned, a third of the work of turning the
// colours.
Pix* turned(Pix* page, Pix* grey, float radians, Threshold threshold) {
    const int w = pixGetWidth(page), h = pixGetHeight(page);
    if (threshold == Threshold::global)
        return pixRotate(page, radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, w, h);
    const PixPtr straight(pixRotate(grey, radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, w, h));
    return straight ? pixConvert8To32(straight.get()) : nullptr;
}

// Letters and digits in UTF-8 text. Past ASCII every character counts as a letter except
// the Latin-1 signs (U+00A0 to U+00BF, U+00D7, U+00F7) and the blocks of punctuation,
// symbols, arrows and box drawing (U+2000 to U+2BFF), which texture is often read as.
int lettersAndDigits(const std::string& text) {
    int count = 0;
    for (const char32_t point : lines::codePoints(text)) {
        if (point < 0x80) count += std::isalnum(int(point)) != 0;
        else count += !((point >= 0xA0 && point <= 0xBF) || point == 0xD7 || point == 0xF7 ||
                        (point >= 0x2000 && point <= 0x2BFF));
    }
    return count;
}

bool worthKeeping(const std::string& text, double conf, bool screen = false) {
    const int letters = lettersAndDigits(text);
    return letters > 0 &&
           (conf >= (screen ? kSureOnScreenConfidence : kSureConfidence) ||
            (letters >= kMinLetters && conf >= kMinConfidence));
}

// A line the layout found, in pixels of the page it was found on.
struct Spot {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool scattered = false; // found only by the search for scattered words
    bool lone = false;      // found only as blobs of ink beside no line
    bool detected = false;  // found only by the text finder
    int area() const { return (right - left) * (bottom - top); }
};

// Whether most of the smaller of two lines lies inside the other.
bool overlaps(const Spot& a, const Spot& b) {
    const int w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 && 2 * w * h > std::min(a.area(), b.area());
}

// Whether `outer` is a box round `inner` and more: it holds most of `inner` and is much
// taller (a board, a panel or several lines).
bool encloses(const Spot& outer, const Spot& inner) {
    const int w = std::min(outer.right, inner.right) - std::max(outer.left, inner.left);
    const int h = std::min(outer.bottom, inner.bottom) - std::max(outer.top, inner.top);
    return w > 0 && h > 0 && 10 * w * h > 8 * inner.area() &&
           2 * (outer.bottom - outer.top) >= 3 * (inner.bottom - inner.top);
}

// The page's skew is only trusted when it was measured on a few long lines; on photographs
// the estimate from texture and a single word swings by degrees.
bool skewIsReliable(const std::vector<Spot>& spots) {
    return std::count_if(spots.begin(), spots.end(), [](const Spot& s) {
               const int h = s.bottom - s.top;
               return h >= 6 && s.right - s.left >= 6 * h;
           }) >= kLinesForSkew;
}

// Most common grey in a region (the ground of a line).
int groundOf(Pix* pix, int left, int top, int right, int bottom) {
    const int wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    std::array<int, 256> histogram{};
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            ++histogram[std::size_t(greyAt(data + std::size_t(y) * std::size_t(wpl), x))];
    return int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

// A line box that is a whole control (a button round its label) shrunk to the ink on its
// ground, so that the recogniser gets letters that fill the line; empty when it holds none.
Spot tightened(Pix* pix, Spot spot) {
    const int wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    const int ground = groundOf(pix, spot.left, spot.top, spot.right, spot.bottom);
    int left = spot.right, right = spot.left, top = spot.bottom, bottom = spot.top;
    for (int y = spot.top; y < spot.bottom; ++y)
        for (int x = spot.left; x < spot.right; ++x)
            if (std::abs(greyAt(data + std::size_t(y) * std::size_t(wpl), x) - ground) >
                kGroundStep) {
                left = std::min(left, x), right = std::max(right, x + 1);
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
    if (right <= left) {
        spot.right = spot.left, spot.bottom = spot.top;
        return spot;
    }
    // Only a box much taller than its ink is shrunk; lines keep the layout's box.
    if (10 * (bottom - top) >= 7 * (spot.bottom - spot.top)) return spot;
    spot.left = left, spot.top = top, spot.right = right, spot.bottom = bottom;
    return spot;
}

// A screen line split where its words stand far apart (menu items, a side panel's name
// beside the text): the recogniser reads the gaps between them as marks and loses
// confidence. Each piece is narrowed to its ink.
void splitAtGaps(Pix* pix, const Spot& spot, std::vector<Spot>& into) {
    const int h = spot.bottom - spot.top, w = spot.right - spot.left;
    const int wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    const int ground = groundOf(pix, spot.left, spot.top, spot.right, spot.bottom);
    const int wide = std::max(8, int(std::lround(kWideGap * h)));
    const auto differs = [&](int x, int y) {
        return std::abs(greyAt(data + std::size_t(y) * std::size_t(wpl), spot.left + x) - ground) >
               kGroundStep;
    };
    // The frames of buttons and fields the layout took in with their labels: rows of ink
    // across nearly all the line, and columns of ink down all that is left and beyond, are
    // rules, not letters. The letters lie between the rules.
    std::vector<bool> rule(std::size_t(h), false);
    for (int y = 0; y < h; ++y) {
        int count = 0;
        for (int x = 0; x < w; ++x) count += differs(x, spot.top + y);
        rule[std::size_t(y)] = 10 * count > 9 * w;
    }
    const int textRows = int(std::count(rule.begin(), rule.end(), false));
    std::vector<int> count(std::size_t(w), 0);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (!rule[std::size_t(y)] && differs(x, spot.top + y)) ++count[std::size_t(x)];
    // A frame's side goes on above and below the box; a letter's stem stops at its edge.
    const int pageW = pixGetWidth(pix), pageH = pixGetHeight(pix);
    const int thin = std::max(3, h / 8);
    // Past the box the side goes on as a thin line on plain ground (a rounded corner bends
    // it a little); shaded paper, or the next line's letters, differ all across.
    const auto goesOn = [&](int x, int y) {
        const int left = x - thin - 3, right = x + thin + 3;
        if (y < 0 || y >= pageH || spot.left + left < 0 || spot.left + right >= pageW) return false;
        if (differs(left, y) || differs(right, y)) return false;
        for (int c = x - 3; c <= x + 3; ++c)
            if (differs(c, y)) return true;
        return false;
    };
    // A frame's side is thin: a wide stretch of such columns is ground of another shade.
    std::vector<bool> side(std::size_t(w), false);
    // Inside the box a frame has ground on both sides, where a stem has the rest of its
    // letter on one (the bowls of an 8 beside its side).
    const auto plainBeside = [&](int x) {
        for (const int c : {x - thin - 2, x + thin + 2}) {
            if (c < 0 || c >= w) continue;
            if (5 * count[std::size_t(c)] > textRows) return false;
        }
        return true;
    };
    for (int x = 0; x < w; ++x)
        side[std::size_t(x)] = textRows >= 4 && 10 * count[std::size_t(x)] >= 9 * textRows &&
                               goesOn(x, spot.top - 1) && goesOn(x, spot.bottom) &&
                               plainBeside(x);
    for (int x = 0; x < w;) {
        int end = x;
        while (end < w && side[std::size_t(end)]) ++end;
        if (end - x > thin) std::fill(side.begin() + x, side.begin() + end, false);
        x = std::max(end, x + 1);
    }
    const auto ruleColumn = [&](int x) { return bool(side[std::size_t(x)]); };
    bool framed = textRows < h;
    for (int x = 0; x < w && !framed; ++x) framed = ruleColumn(x);
    // In a frame a lone pixel, and the columns beside a rule, are its rounded corners.
    std::vector<bool> ink(std::size_t(w), false);
    for (int x = 0; x < w; ++x)
        ink[std::size_t(x)] = count[std::size_t(x)] > (framed ? 1 : 0);
    const int corner = std::max(2, h / 8);
    for (int x = 0; x < w; ++x)
        if (ruleColumn(x))
            for (int c = std::max(0, x - corner); c < std::min(w, x + corner + 1); ++c)
                ink[std::size_t(c)] = false;
    // How high the ink of each column reaches, and the ink of a run of columns no further
    // apart than letters: an icon before a sentence makes one line box as high as itself,
    // in which the sentence reads squashed.
    std::vector<int> inkTop(std::size_t(w), h), inkBottom(std::size_t(w), 0);
    for (int x = 0; x < w; ++x)
        if (ink[std::size_t(x)])
            for (int y = 0; y < h; ++y)
                if (!rule[std::size_t(y)] && differs(x, spot.top + y)) {
                    inkTop[std::size_t(x)] = std::min(inkTop[std::size_t(x)], y);
                    inkBottom[std::size_t(x)] = y + 1;
                }
    const int near = std::max(2, h / 6);
    const auto extentFrom = [&](int x0, int step) { // of the run of columns from x0 on
        int top = h, bottom = 0, last = x0;
        for (int x = x0; x >= 0 && x < w && std::abs(x - last) <= near; x += step)
            if (ink[std::size_t(x)]) {
                top = std::min(top, inkTop[std::size_t(x)]);
                bottom = std::max(bottom, inkBottom[std::size_t(x)]);
                last = x;
            }
        return std::max(0, bottom - top);
    };
    bool tallBeside = false; // an icon was cut off the line's start
    const int firstInk = int(std::find(ink.begin(), ink.end(), true) - ink.begin());
    int begin = -1, end = -1; // the piece being gathered, in columns of the spot
    const auto flush = [&] {
        if (begin < 0) return;
        Spot piece = spot;
        piece.left = spot.left + begin;
        piece.right = spot.left + end;
        if (framed || tallBeside) { // between the rules above and below its letters
            // The band of rows holding most of the piece's ink: a box as high as an icon
            // beside it takes in the top of the next line too.
            std::vector<int> rowInk(std::size_t(h), 0);
            for (int y = 0; y < h; ++y)
                if (!rule[std::size_t(y)])
                    for (int x = begin; x < end; ++x) rowInk[std::size_t(y)] += differs(x, spot.top + y);
            int top = 0, bottom = 0, most = 0;
            for (int y = 0; y < h;) {
                if (!rowInk[std::size_t(y)]) {
                    ++y;
                    continue;
                }
                int total = 0, y1 = y;
                for (int blank = 0; y1 < h && blank <= (tallBeside ? 1 : h); ++y1) {
                    blank = rowInk[std::size_t(y1)] ? 0 : blank + 1;
                    total += rowInk[std::size_t(y1)];
                }
                if (total > most) most = total, top = y, bottom = y1;
                y = y1;
            }
            while (bottom > top && !rowInk[std::size_t(bottom - 1)]) --bottom;
            if (bottom > top) piece.top = spot.top + top, piece.bottom = spot.top + bottom;
        }
        into.push_back(piece);
    };
    for (int x = 0; x < w; ++x) {
        if (!ink[std::size_t(x)]) continue;
        bool cut = begin >= 0 && x - end >= wide;
        if (!cut && begin == firstInk && 20 * (x - end) >= 7 * h) {
            // An icon leading the line: a square of ink at least half as high as the box,
            // further from the text than words are from each other.
            const int before = extentFrom(end - 1, -1), width = end - begin;
            if (2 * before >= h && 10 * width >= 7 * before && 2 * width <= 3 * before)
                cut = tallBeside = true;
        }
        if (cut) {
            flush();
            begin = -1;
        }
        if (begin < 0) begin = x;
        end = x + 1;
    }
    if (begin < 0) {
        into.push_back(spot); // no ink against the mode: read as the layout found it
        return;
    }
    flush();
}

// A line split where its ground changes for good (a button ends, the next begins): the
// median grey of each column, in runs at least one line height long.
std::vector<Spot> byGround(Pix* pix, const Spot& spot) {
    const int h = spot.bottom - spot.top, w = spot.right - spot.left;
    if (w < 3 * h) return {spot};
    const int wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    std::vector<int> median(static_cast<std::size_t>(w));
    for (int x = spot.left; x < spot.right; ++x) {
        std::array<int, 256> histogram{};
        for (int y = spot.top; y < spot.bottom; ++y)
            ++histogram[std::size_t(greyAt(data + std::size_t(y) * std::size_t(wpl), x))];
        int g = 0;
        for (int seen = 0; (seen += histogram[std::size_t(g)]) < (h + 1) / 2;)
            ++g;
        median[std::size_t(x - spot.left)] = g;
    }
    // Runs of columns whose median drifts only gently (a shaded page drifts, a control's
    // edge steps); runs shorter than the line is high are letters or borders. The line is
    // cut where one long run ends on a ground far from where the next begins.
    std::vector<int> cuts; // columns where a new ground begins
    int start = 0, lastLong = -1;
    for (int x = 1; x <= w; ++x) {
        if (x < w && std::abs(median[std::size_t(x)] - median[std::size_t(x - 1)]) <= kGroundStep / 4)
            continue;
        if (x - start >= h) {
            if (lastLong >= 0 &&
                std::abs(median[std::size_t(lastLong)] - median[std::size_t(start)]) > kGroundStep)
                cuts.push_back(start);
            lastLong = x - 1;
        }
        start = x;
    }
    if (cuts.empty()) return {tightened(pix, spot)};
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(w);
    std::vector<Spot> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        Spot piece = spot;
        piece.left = spot.left + cuts[i];
        piece.right = spot.left + cuts[i + 1];
        piece = tightened(pix, piece);
        if (piece.right > piece.left) pieces.push_back(piece);
    }
    return pieces;
}

// Widens a line over columns beside it that hold ink within the line's band but none just
// above or below it (letters, not the edge of a board or a neighbouring block), looking at
// most one line height out on each side.
void growSideways(Pix* pix, Spot& spot) {
    const int w = pixGetWidth(pix), ph = pixGetHeight(pix), wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    const int h = spot.bottom - spot.top;
    if (h < 8) return;
    const int ground = groundOf(pix, spot.left, spot.top, spot.right, spot.bottom);
    const int above = std::max(0, spot.top - h / 4), below = std::min(ph, spot.bottom + h / 4);
    const auto ink = [&](int x, int y) {
        return std::abs(greyAt(data + std::size_t(y) * std::size_t(wpl), x) - ground) > kGroundStep;
    };
    const auto column = [&](int x, bool* outside) {
        int band = 0;
        *outside = false;
        for (int y = above; y < below; ++y) {
            if (!ink(x, y)) continue;
            if (y < spot.top || y >= spot.bottom) *outside = true;
            else ++band;
        }
        return band;
    };
    bool outside = false;
    for (int x = spot.left - 1, grown = spot.left; x >= std::max(0, spot.left - h); --x) {
        if (column(x, &outside) == 0) continue;
        if (outside) break;
        grown = x;
        spot.left = grown;
    }
    for (int x = spot.right; x < std::min(w, spot.right + h); ++x) {
        if (column(x, &outside) == 0) continue;
        if (outside) break;
        spot.right = x + 1;
    }
}

// Pieces of one printed line that the layout put in neighbouring blocks: side by side,
// mostly level with each other, a few letters apart. The layout takes a river of spaces
// down a page for a gap between columns and leaves out the letters along it, so on drawn
// pictures pieces any distance apart are joined: the line is split again where its ink
// really stands far apart.
bool sameRow(const Spot& a, const Spot& b, bool drawn) {
    const int h = std::min(a.bottom - a.top, b.bottom - b.top);
    const int gap = std::max(a.left, b.left) - std::min(a.right, b.right);
    return 10 * std::abs(a.top - b.top) < 3 * h && 10 * std::abs(a.bottom - b.bottom) < 3 * h &&
           gap >= -h / 2 && (drawn || gap < h);
}

// Large pages are laid out in bands of a fixed height.
int bandsOf(Pix* page) {
    const int w = pixGetWidth(page), h = pixGetHeight(page);
    return std::int64_t(w) * h >= kBandedPixels ? std::max(1, h / kBandRows) : 1;
}

// The engine's OpenMP threads multiply CPU use without making a line faster; lines are
// shared out between engines instead. The engine's loops ask for their thread count
// explicitly, which only the limit on active parallel levels overrides. Both settings
// belong to the calling thread: every thread that reads sets them, or its teams spin
// against the other readers for the same cores.
void serialOpenMp() {
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);
}

} // namespace

struct TextReader::Engine {
    tesseract::TessBaseAPI api;
    // Our own reading of the same line network; the engine's recognition reads lines only
    // when the model cannot be loaded.
    std::unique_ptr<lines::LineReader> reader;
    // The text finder's network, loaded when first asked for; only a few engines load one.
    std::unique_ptr<TextFinder> finder;
    bool finderTried = false;

    TextFinder* textFinder() {
        if (!finderTried) {
            finderTried = true;
            finder = TextFinder::installed();
        }
        return finder.get();
    }

    bool start() {
        if (auto model = lines::LineModel::installed())
            reader = std::make_unique<lines::LineReader>(std::move(model));
        // No dictionaries: lines are read as they stand, without language correction. The
        // reader decides which way round a line's ink is, so the engine never reads a line
        // twice to try it inverted. Only lines are taken from the layout, so it skips the
        // test for fixed-pitch words.
        const std::vector<std::string> names = {
            "load_system_dawg",  "load_freq_dawg",   "load_punc_dawg",     "load_number_dawg",
            "load_unambig_dawg", "load_bigram_dawg", "tessedit_do_invert", "debug_file",
            "textord_disable_pitch_test"};
        const std::vector<std::string> values = {"0", "0", "0", "0", "0",
                                                 "0", "0", "/dev/null", "1"};
        const char* data = ::access(VANTREL_SEE_TESSDATA "/eng.traineddata", R_OK) == 0
                               ? VANTREL_SEE_TESSDATA
                               : nullptr;
        return api.Init(data, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                        false) == 0;
    }

    // The text lines of `page` as the layout finds them, in reading order.
    std::vector<Spot> layout(Pix* page, tesseract::PageSegMode mode, Threshold threshold) {
        std::vector<Spot> spots;
        api.SetPageSegMode(mode);
        api.SetVariable("thresholding_method", "0");
        // The thresholds are made here, the way the engine makes them (window thresholds as
        // for a page of unknown resolution), and handed over as ink: the engine's own way
        // costs a third of the layout pass again.
        const PixPtr ink(threshold == Threshold::local ? windowThresholded(page)
                                                       : globalThresholded(page));
        api.SetImage(ink ? ink.get() : page);
        std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
        const auto level = tesseract::RIL_TEXTLINE;
        if (it) do {
            if (it->Empty(level) || !PTIsTextType(it->BlockType())) continue;
            Spot spot;
            if (it->BoundingBox(level, &spot.left, &spot.top, &spot.right, &spot.bottom) &&
                spot.right > spot.left && spot.bottom > spot.top)
                spots.push_back(spot);
        } while (it->Next(level));
        api.Clear();
        return spots;
    }

    // The whole page read at once, line by line, for when no line read alone held text.
    std::vector<std::pair<Spot, std::pair<std::string, double>>> page(Pix* page,
                                                                      Threshold threshold) {
        std::vector<std::pair<Spot, std::pair<std::string, double>>> found;
        api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        api.SetVariable("thresholding_method", threshold == Threshold::global ? "0" : "2");
        api.SetVariable("tessedit_do_invert", "1");
        api.SetImage(page);
        std::unique_ptr<tesseract::ResultIterator> it(
            api.Recognize(nullptr) == 0 ? api.GetIterator() : nullptr);
        const auto level = tesseract::RIL_TEXTLINE;
        if (it) do {
            if (it->Empty(level)) continue;
            const std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
            std::string text = lines::trimmed(raw.get());
            const double conf = std::clamp(it->Confidence(level) / 100.0, 0.0, 1.0);
            Spot spot;
            if (worthKeeping(text, conf) &&
                it->BoundingBox(level, &spot.left, &spot.top, &spot.right, &spot.bottom))
                found.push_back({spot, {std::move(text), conf}});
        } while (it->Next(level));
        api.SetVariable("tessedit_do_invert", "0");
        api.Clear();
        return found;
    }

    // One line, read as it stands; nothing when it is not worth keeping.
    std::optional<std::pair<std::string, double>> read(Pix* line, bool screen) {
        if (reader) {
            const lines::LineText found = reader->read(line);
            std::string text = lines::trimmed(found.text.c_str());
            const double conf = std::clamp(found.conf, 0.0, 1.0);
            if (!worthKeeping(text, conf, screen)) return std::nullopt;
            return std::pair{std::move(text), conf};
        }
        api.SetPageSegMode(tesseract::PSM_RAW_LINE);
        api.SetVariable("thresholding_method", "0");
        api.SetImage(line);
        std::optional<std::pair<std::string, double>> result;
        if (api.Recognize(nullptr) == 0) {
            const std::unique_ptr<char[]> raw(api.GetUTF8Text());
            std::string text = lines::trimmed(raw.get());
            const double conf = std::clamp(api.MeanTextConf() / 100.0, 0.0, 1.0);
            if (worthKeeping(text, conf, screen)) result.emplace(std::move(text), conf);
        }
        api.Clear();
        return result;
    }
};

TextReader::TextReader(int threads) : threads_(threads > 0 ? threads : coresToUse(kMaxThreads)) {}
TextReader::~TextReader() = default;

TextReader::Engine* TextReader::engine(std::size_t index) {
    std::lock_guard lock(enginesMutex_);
    if (engines_.size() <= index) engines_.resize(index + 1);
    if (!engines_[index]) {
        auto engine = std::make_unique<Engine>();
        if (!engine->start()) return nullptr;
        engines_[index] = std::move(engine);
    }
    return engines_[index].get();
}

bool TextReader::inTeam(std::size_t tasks, const std::function<void(Engine&)>& work) {
    std::atomic<bool> started{false};
    const auto run = [&](std::size_t worker) {
        serialOpenMp();
        if (Engine* engine = this->engine(worker)) {
            started = true;
            work(*engine);
        }
    };
    const std::size_t helpers = std::min<std::size_t>(std::size_t(threads_), tasks) > 1
                                    ? std::min<std::size_t>(std::size_t(threads_), tasks) - 1
                                    : 0;
    std::vector<std::thread> team;
    try {
        for (std::size_t w = 1; w <= helpers; ++w)
            team.emplace_back(run, w);
    } catch (const std::system_error&) {
        // No more threads: the ones started and this one do all the work.
    }
    run(0);
    for (std::thread& t : team)
        t.join();
    return started;
}

using Found = std::pair<std::string, double>; // text and confidence

// One picture's reading, step by step: the page prepared, its lines found, pieces of one
// row joined, lines split or grown, cut out and read, and their boxes put back on the
// picture.
struct TextReader::Reading {
    TextReader& reader;
    const Picture& picture;
    PixPtr page;
    bool drawn = false;
    double scale = 1.0;
    Threshold threshold = Threshold::global;
    float skew = 0;     // radians the page was straightened by
    bool sheet = false; // a turned sheet of paper, straightened
    std::vector<Spot> spots;
    std::vector<Spot> detected; // the text finder's lines, in page pixels
    std::vector<Spot> contested; // the finder's lines where the layout found one too

    Reading(TextReader& r, const Picture& p) : reader(r), picture(p) {}

    bool prepare();
    std::vector<Spot> laidOut(Pix* from, tesseract::PageSegMode mode, Threshold how,
                              const std::function<void()>& alongside = {});
    void findText();
    bool pageOfProse() const;
    void findLines();
    void addDetected();
    void addScattered(const std::vector<Spot>& more, bool besideOnly = false);
    void addUncovered(const std::vector<Spot>& more);
    void addLoneWords();
    void joinRowPieces();
    void splitAndGrow();
    PixPtr cutOut(const Spot& spot) const;
    bool readAll(std::vector<std::optional<Found>>& read);
    void keep(const Spot& spot, Found& found, std::vector<LineEntry>& lines) const;
    void contest(std::vector<std::pair<Spot, LineEntry>>& kept);
};

// The page in colour, enlarged when small; how it is thresholded.
bool TextReader::Reading::prepare() {
    page = colourPix(picture);
    if (!page) return false;
    drawn = looksDrawn(page.get());
    scale = enlargement(picture);
    if (scale > 1.0) {
        PixPtr larger(pixScale(page.get(), float(scale), float(scale)));
        if (!larger) return false;
        page = std::move(larger);
    }
    // Screens and rendered pages are lit evenly: one threshold over the page. Photographs
    // get a threshold per window, which keeps the letters near a shaded margin.
    threshold = drawn && !unevenlyLit(page.get()) ? Threshold::global : Threshold::local;
    return true;
}

// Large pages are laid out in bands of a fixed height, side by side on the threads. A
// line belongs to the band that holds its middle, which sees it whole as long as it is
// less than twice the overlap high; a line that band missed is taken from the
// neighbour that found it, unless the neighbour's edge cuts it. The bands depend on
// the page alone, so the answer does not depend on the number of threads.
// `alongside`, when given, is done by one of the team while the others lay out.
std::vector<Spot> TextReader::Reading::laidOut(Pix* from, tesseract::PageSegMode mode,
                                               Threshold how,
                                               const std::function<void()>& alongside) {
    const int w = pixGetWidth(from), h = pixGetHeight(from);
    const int bands = bandsOf(from);
    std::vector<std::vector<Spot>> seen(std::size_t(bands), std::vector<Spot>{});
    std::vector<std::pair<int, int>> windows(static_cast<std::size_t>(bands));
    const int tasks = bands + (alongside ? 1 : 0);
    std::atomic<int> next{0};
    reader.inTeam(std::size_t(tasks), [&](Engine& engine) {
        // The task alongside comes first, so that it does not finish after the bands.
        for (int t; (t = next.fetch_add(1)) < tasks;) {
            if (alongside && t == 0) {
                alongside();
                continue;
            }
            const int b = alongside ? t - 1 : t;
            if (bands == 1) {
                seen[0] = engine.layout(from, mode, how);
                continue;
            }
            const int top = std::max(0, b * h / bands - kBandOverlap);
            const int bottom = std::min(h, (b + 1) * h / bands + kBandOverlap);
            windows[std::size_t(b)] = {top, bottom};
            BOX* box = boxCreate(0, top, w, bottom - top);
            const PixPtr band(pixClipRectangle(from, box, nullptr));
            boxDestroy(&box);
            if (!band) continue;
            for (Spot spot : engine.layout(band.get(), mode, how)) {
                spot.top += top, spot.bottom += top;
                seen[std::size_t(b)].push_back(spot);
            }
        }
    });
    if (bands == 1) return std::move(seen[0]);
    std::vector<std::vector<Spot>> found(std::size_t(bands), std::vector<Spot>{});
    const auto owner = [&](const Spot& spot) {
        const int middle = (spot.top + spot.bottom) / 2;
        return std::clamp(int(std::int64_t(middle) * bands / h), 0, bands - 1);
    };
    for (int b = 0; b < bands; ++b)
        for (const Spot& spot : seen[std::size_t(b)])
            if (owner(spot) == b) found[std::size_t(b)].push_back(spot);
    for (int b = 0; b < bands; ++b)
        for (const Spot& spot : seen[std::size_t(b)]) {
            const int to = owner(spot);
            const auto [top, bottom] = windows[std::size_t(b)];
            const bool cut = (spot.top <= top && top > 0) || (spot.bottom >= bottom && bottom < h);
            auto& there = found[std::size_t(to)];
            if (to != b && !cut &&
                std::none_of(there.begin(), there.end(),
                             [&](const Spot& other) { return overlaps(other, spot); }))
                there.push_back(spot);
        }
    std::vector<Spot> all;
    for (auto& band : found)
        all.insert(all.end(), band.begin(), band.end());
    return all;
}

// The lines of the page as the layout finds them, the page straightened first when it is
// a turned sheet; in photographs the scattered words.
void TextReader::Reading::findLines() {
    using tesseract::PSM_AUTO, tesseract::PSM_SPARSE_TEXT;
    // Photographs are searched for scattered words (signs, buttons, labels) first, with
    // one threshold: window thresholds hollow out thick strokes. The engine takes the
    // smaller side of that threshold for ink, so light letters on a dark board are found as
    // well as dark ones on a light card. Only a photographed page (several long lines)
    // gets the page layout, with window thresholds that keep letters near a shaded margin,
    // and is read from that layout alone.
    std::vector<Spot> scattered;
    bool photographedPage = false;
    if (!drawn) {
        findText();
        // Where the finder saw text, the search for scattered words is needed only on a
        // photographed page: lines close together come out of the finder as one wide blob.
        const std::int64_t area = std::int64_t(pixGetWidth(page.get())) * pixGetHeight(page.get());
        const bool blob = std::any_of(detected.begin(), detected.end(), [&](const Spot& d) {
            return kBlobShare * d.area() >= area && d.bottom - d.top > 2 * kTextRows;
        });
        if (detected.empty() || blob) {
            scattered = laidOut(page.get(), PSM_SPARSE_TEXT, Threshold::global);
            photographedPage = skewIsReliable(scattered) || scattered.size() >= kWordsOfAPage;
        }
    }
    // A turned page is straightened before the page layout, which loses most lines of a
    // turned page and gives boxes that take in their neighbours. The turn is measured on a
    // thresholded copy; it is kept when the straightened page holds several long lines.
    // A turned picture is a sheet of paper, not a screen: it is laid out as one block of
    // rows, without the search for columns that takes two thirds of a layout pass; its rows
    // are split where the ink stands far apart, which is where columns part.
    if (drawn || photographedPage) {
        // Most pages stand upright: on a page large enough to be laid out in bands, where
        // measuring the turn takes as long as a band, the upright layout is made while the
        // turn is measured, and dropped if the page is turned.
        const PixPtr grey(pixConvertRGBToLuminance(page.get()));
        const auto measure = [&] { skew = grey ? measuredSkew(grey.get()) : 0.0f; };
        const bool uprightFirst = reader.threads_ > 1 && bandsOf(page.get()) > 1;
        std::vector<Spot> upright;
        if (uprightFirst) upright = laidOut(page.get(), PSM_AUTO, threshold, measure);
        else measure();
        PixPtr straight(std::abs(skew) > kStraightenRadians
                            ? turned(page.get(), grey.get(), -skew, threshold)
                            : nullptr);
        if (straight) spots = laidOut(straight.get(), tesseract::PSM_SINGLE_BLOCK, threshold);
        if (straight && skewIsReliable(spots)) {
            page = std::move(straight);
            sheet = true;
        } else {
            skew = 0;
            spots = uprightFirst ? std::move(upright) : laidOut(page.get(), PSM_AUTO, threshold);
        }
    }
    // One threshold over a light screen can split the ground from its white fields and
    // leave the letters on either side: with nothing found, each window gets its own.
    if (drawn && !sheet && spots.empty() && threshold == Threshold::global) {
        threshold = Threshold::local;
        spots = laidOut(page.get(), PSM_AUTO, threshold);
    }
    if (!drawn && !photographedPage) {
        // The finder's lines come whole where the search for scattered words gives pieces
        // (letters on a busy ground, a sign's words apart): they stand first, the words
        // only where no line of the finder lies.
        spots = std::move(detected);
        detected.clear();
        addScattered(scattered, /*besideOnly=*/true);
    }
    else if (spots.empty()) addScattered(laidOut(page.get(), PSM_SPARSE_TEXT, Threshold::global));
    else if (drawn && !sheet) {
        // A page of prose is laid out well: what the layout misses there are words apart
        // from the text (a table's far cells), which the search for scattered words finds.
        // Elsewhere on screens the text finder finds more, and fewer false lines.
        if (!pageOfProse()) findText();
        if (detected.empty()) addUncovered(laidOut(page.get(), PSM_SPARSE_TEXT, threshold));
    }
}

// Where the text finder sees text, on the picture as stored, in pixels of the page. Its
// tiles depend on the picture alone and are shared by a few engines.
void TextReader::Reading::findText() {
    if (!TextFinder::available()) return;
    const DetectPlan plan = detectPlan(picture.width(), picture.height(), drawn);
    std::vector<std::vector<TextRegion>> perTile(plan.tiles.size());
    std::atomic<std::size_t> next{0};
    // A large picture's tiles are seen by one network: each holds its working memory.
    const bool large = std::int64_t(picture.width()) * picture.height() >= kReleasedPixels;
    reader.inTeam(std::min(plan.tiles.size(), large ? std::size_t(1) : kFinderNets),
                  [&](Engine& engine) {
        TextFinder* finder = engine.textFinder();
        if (!finder) return;
        for (std::size_t t; (t = next.fetch_add(1)) < plan.tiles.size();)
            perTile[t] = finder->find(picture, plan, plan.tiles[t]);
        // A large picture's layout needs the memory the network held.
        if (large) finder->release();
    });
    for (const TextRegion& r :
         joinedRegions(std::move(perTile), plan.scale, picture.width(), picture.height())) {
        Spot spot{int(std::floor(r.left * scale)), int(std::floor(r.top * scale)),
                  int(std::ceil(r.right * scale)), int(std::ceil(r.bottom * scale)), true};
        spot.detected = true;
        detected.push_back(spot);
    }
}

// Whether the layout found a page of prose: dark ink, several lines, most of them long,
// and small beside the page (a calendar's or a dialog's rows are long too, but few to its
// height; a dark program's lists are in light ink).
bool TextReader::Reading::pageOfProse() const {
    if (spots.size() < kProseLines) return false;
    const int w = pixGetWidth(page.get()), h = pixGetHeight(page.get());
    std::vector<int> heights;
    std::size_t longLines = 0;
    for (const Spot& s : spots) {
        heights.push_back(s.bottom - s.top);
        if (3 * (s.right - s.left) >= w) ++longLines;
    }
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2),
                     heights.end());
    return 2 * longLines >= spots.size() && kProseRows * heights[heights.size() / 2] <= h &&
           !lightInk(page.get(), 0, 0, w, h);
}

// Lines the text finder sees where no line found so far lies: light text on dark panels
// and words on busy grounds, which the layout takes for pictures.
void TextReader::Reading::addDetected() {
    if (sheet) return; // the finder saw the page before it was straightened
    const std::size_t found = spots.size();
    for (Spot spot : detected) {
        // The finder's boxes leave room above and below the letters, which makes a capital
        // read alone look small ("w" for a weekday's "W"): on screens a box of a letter or
        // two is shrunk to its ink. Longer lines read better as the finder boxed them.
        if (drawn && 2 * (spot.right - spot.left) < 3 * (spot.bottom - spot.top))
            spot = tightened(page.get(), spot);
        if (spot.bottom - spot.top < kMinScatteredHeight) continue;
        bool covered = false;
        for (std::size_t i = 0; i < found && !covered; ++i)
            covered = overlaps(spots[i], spot);
        (covered ? contested : spots).push_back(spot);
    }
}

// Characters the layout leaves alone on screens, even in its search for scattered words:
// the single-digit days of a calendar, a number beside an icon. Blobs of ink about as high
// as the letters of the lines found, that no line covers, are joined into words where they
// stand closer than their height, and read as lines of their own.
void TextReader::Reading::addLoneWords() {
    std::vector<int> heights;
    for (const Spot& spot : spots)
        if (!spot.scattered) heights.push_back(spot.bottom - spot.top);
    if (heights.empty()) return;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    const int line = heights[heights.size() / 2];
    const PixPtr ink(threshold == Threshold::local ? windowThresholded(page.get())
                                                   : globalThresholded(page.get()));
    if (!ink) return;
    BOXA* found = pixConnCompBB(ink.get(), 8);
    if (!found) return;
    std::vector<Spot> marks;
    for (int i = 0; i < boxaGetCount(found); ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        if (boxaGetBoxGeometry(found, i, &x, &y, &w, &h) != 0) continue;
        if (h < std::max(4, line / 4) || h > line || w > 3 * h / 2) continue;
        const Spot mark{x, y, x + w, y + h, true, true};
        if (std::none_of(spots.begin(), spots.end(), [&](const Spot& s) {
                return s.left < mark.right && mark.left < s.right && s.top < mark.bottom &&
                       mark.top < s.bottom;
            }))
            marks.push_back(mark);
    }
    boxaDestroy(&found);
    std::sort(marks.begin(), marks.end(),
              [](const Spot& a, const Spot& b) { return a.left < b.left; });
    std::vector<Spot> words;
    for (const Spot& mark : marks) {
        const int h = mark.bottom - mark.top;
        auto word = std::find_if(words.begin(), words.end(), [&](const Spot& w) {
            const int overlap = std::min(w.bottom, mark.bottom) - std::max(w.top, mark.top);
            const int tall = std::max(h, w.bottom - w.top);
            return mark.left - w.right < tall && 2 * overlap > std::min(h, w.bottom - w.top);
        });
        if (word == words.end()) {
            words.push_back(mark);
            continue;
        }
        word->left = std::min(word->left, mark.left), word->right = std::max(word->right, mark.right);
        word->top = std::min(word->top, mark.top), word->bottom = std::max(word->bottom, mark.bottom);
    }
    // Room above and below as the layout gives its lines: the letters' height is a line's
    // less its ascenders and descenders.
    const std::size_t lines = spots.size();
    for (Spot& word : words) {
        if (word.bottom - word.top < std::max(kMinScatteredHeight, 2 * line / 5)) continue; // specks
        // Ink just beside a line on its row is a piece of it that its box cut off, which
        // read alone is a fragment.
        if (std::any_of(spots.begin(), spots.begin() + std::ptrdiff_t(lines), [&](const Spot& s) {
                const int overlap = std::min(s.bottom, word.bottom) - std::max(s.top, word.top);
                const int apart = std::max(s.left - word.right, word.left - s.right);
                return 2 * overlap > word.bottom - word.top && apart < line;
            }))
            continue;
        const int pad = std::max(0, (line - (word.bottom - word.top)) / 2);
        word.top -= pad, word.bottom += pad;
        spots.push_back(word);
    }
}

// On screens the page layout passes over text it takes for pictures or rules (buttons
// in frames, a calendar's grid of days, menu entries on a highlight): the search for
// scattered words finds it. Only what no line found already covers is added.
void TextReader::Reading::addUncovered(const std::vector<Spot>& more) {
    const std::size_t found = spots.size();
    for (const Spot& spot : more) {
        const int h = spot.bottom - spot.top;
        if (h < kMinScatteredHeight) continue;
        bool covered = false;
        for (std::size_t i = 0; i < found && !covered; ++i)
            covered = overlaps(spots[i], spot);
        if (covered) continue;
        spots.push_back(spot);
        spots.back().scattered = true;
    }
}

// Where boxes overlap the tightest one is kept: a box round a whole board or several
// lines reads nothing, the letters inside it do.
// With `besideOnly`, only boxes overlapping none found so far are added.
void TextReader::Reading::addScattered(const std::vector<Spot>& more, bool besideOnly) {
    for (const Spot& spot : more) {
        // Single marks and specks are texture; reading them costs more than they give.
        const int h = spot.bottom - spot.top;
        if (h < kMinScatteredHeight || 5 * (spot.right - spot.left) < 4 * h) continue;
        bool covered = false;
        std::vector<std::size_t> looser;
        for (std::size_t i = 0; i < spots.size(); ++i)
            if (overlaps(spots[i], spot)) {
                if (encloses(spots[i], spot) && !besideOnly) looser.push_back(i);
                else covered = true;
            }
        if (covered) continue;
        if (!looser.empty()) { // in place of the first, the others go
            spots[looser[0]] = spot;
            spots[looser[0]].scattered = true;
            for (auto i = looser.rbegin(); i + 1 != looser.rend(); ++i)
                spots.erase(spots.begin() + std::ptrdiff_t(*i));
            continue;
        }
        spots.push_back(spot);
        spots.back().scattered = true;
    }
}

// Pieces of one printed line found by the layout are read as one line, where the first
// piece stood.
void TextReader::Reading::joinRowPieces() {
    for (std::size_t i = 0; i < spots.size(); ++i)
        for (std::size_t j = i + 1; j < spots.size();) {
            // On screens the finder's lines are whole already: joined, a frame between them
            // splits them again in the wrong place.
            if ((drawn && (spots[i].detected || spots[j].detected)) ||
                !sameRow(spots[i], spots[j], drawn)) {
                ++j;
                continue;
            }
            spots[i] = {std::min(spots[i].left, spots[j].left), std::min(spots[i].top, spots[j].top),
                        std::max(spots[i].right, spots[j].right),
                        std::max(spots[i].bottom, spots[j].bottom),
                        spots[i].scattered && spots[j].scattered};
            spots.erase(spots.begin() + std::ptrdiff_t(j));
            j = i + 1;
        }
}

// On screens one line box can span controls of different colours (a grey and a blue
// button side by side) or words far apart: it is read piece by piece, each piece
// with its own ground. In photographs a letter fused with the edge of its board is
// left out of the layout's line: the line is grown over letter columns beside it.
// Lines are split or grown by the team, each on its own.
void TextReader::Reading::splitAndGrow() {
    std::vector<std::vector<Spot>> split(spots.size());
    std::atomic<std::size_t> next{0};
    reader.inTeam(spots.size(), [&](Engine&) {
        for (std::size_t i; (i = next.fetch_add(1)) < spots.size();) {
            if (drawn) {
                for (const Spot& piece : byGround(page.get(), spots[i]))
                    splitAtGaps(page.get(), piece, split[i]);
            } else if (sheet) {
                splitAtGaps(page.get(), spots[i], split[i]);
            } else {
                growSideways(page.get(), spots[i]);
                split[i].push_back(spots[i]);
            }
        }
    });
    spots.clear();
    for (const auto& pieces : split)
        spots.insert(spots.end(), pieces.begin(), pieces.end());
}

// A line cut out with some ground around it and turned to dark ink on light ground.
PixPtr TextReader::Reading::cutOut(const Spot& spot) const {
    const int pageW = pixGetWidth(page.get()), pageH = pixGetHeight(page.get());
    const int h = spot.bottom - spot.top;
    const int side = int(std::lround(kSideMargin * h)), edge = int(std::lround(kTopMargin * h));
    const int left = std::max(0, spot.left - side), right = std::min(pageW, spot.right + side);
    const int top = std::max(0, spot.top - edge), bottom = std::min(pageH, spot.bottom + edge);
    BOX* box = boxCreate(left, top, right - left, bottom - top);
    PixPtr cut(pixClipRectangle(page.get(), box, nullptr));
    boxDestroy(&box);
    if (cut && lightInk(page.get(), spot.left, spot.top, spot.right, spot.bottom))
        pixInvert(cut.get(), cut.get());
    return cut;
}

// Lines are cut out and read by as many engines as there are threads, each taking the
// next line not yet taken, the longest first so that no long line is left for last;
// every line is read the same way whichever engine reads it. False when no engine could
// be started.
bool TextReader::Reading::readAll(std::vector<std::optional<Found>>& read) {
    std::vector<std::size_t> order(spots.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const auto length = [&](std::size_t i) {
        const Spot& s = spots[i];
        return double(s.right - s.left) / std::max(1, s.bottom - s.top);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return length(a) > length(b); });
    read.assign(spots.size(), std::nullopt);
    std::atomic<std::size_t> next{0};
    return reader.inTeam(spots.size(), [&](Engine& engine) {
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
            const std::size_t i = order[k];
            if (const PixPtr cut = cutOut(spots[i])) read[i] = engine.read(cut.get(), drawn);
        }
    });
}

// Where the finder saw a line that the layout found too, both are read and the one that
// reads more stays: the layout's box can take in an icon, a frame or a busy ground and read
// as nothing or as pieces, or the finder's can take two columns for one line. Ties go to
// the layout. The finder's lines are read piece by piece as the layout's are.
void TextReader::Reading::contest(std::vector<std::pair<Spot, LineEntry>>& kept) {
    if (contested.empty()) return;
    const std::vector<Spot> lines = std::move(contested);
    contested.clear();
    spots = lines;
    splitAndGrow();
    std::vector<std::optional<Found>> read;
    if (!readAll(read)) return;
    struct Rival {
        std::vector<std::size_t> pieces; // read and worth keeping
        std::vector<std::size_t> layout; // kept lines it overlaps
        int letters = 0;
        bool wins = false;
    };
    std::vector<Rival> rivals(lines.size());
    for (std::size_t p = 0; p < spots.size(); ++p) {
        const auto of = std::find_if(lines.begin(), lines.end(),
                                     [&](const Spot& line) { return overlaps(line, spots[p]); });
        if (of == lines.end() || !read[p] || read[p]->second < kScatteredConfidence) continue;
        Rival& rival = rivals[std::size_t(of - lines.begin())];
        rival.pieces.push_back(p);
        rival.letters += lettersAndDigits(read[p]->first);
    }
    std::vector<bool> beaten(kept.size(), false);
    for (std::size_t r = 0; r < lines.size(); ++r) {
        Rival& rival = rivals[r];
        int theirs = 0;
        for (std::size_t k = 0; k < kept.size(); ++k)
            if (overlaps(kept[k].first, lines[r])) {
                rival.layout.push_back(k);
                theirs += lettersAndDigits(kept[k].second.text);
            }
        rival.wins = rival.letters >= theirs + std::max(kMinLetters, theirs / 5);
        // A letter or two where the layout found nothing is an icon or a day the search for
        // lone blobs reads already.
        if (rival.layout.empty() && rival.letters < kMinLetters) rival.pieces.clear();
        if (rival.wins)
            for (const std::size_t k : rival.layout)
                beaten[k] = true;
    }
    // A line whose rival for the same layout box lost that box anyway stays too.
    for (Rival& rival : rivals)
        if (!rival.wins && !rival.pieces.empty() &&
            std::any_of(rival.layout.begin(), rival.layout.end(),
                        [&](std::size_t k) { return bool(beaten[k]); }))
            rival.wins = true;
    std::vector<std::pair<Spot, LineEntry>> after;
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (!beaten[k]) after.push_back(std::move(kept[k]));
    for (const Rival& rival : rivals) {
        if (!rival.wins && !rival.layout.empty()) continue;
        for (const std::size_t p : rival.pieces) {
            std::vector<LineEntry> one;
            keep(spots[p], *read[p], one);
            after.emplace_back(spots[p], std::move(one.front()));
        }
    }
    kept = std::move(after);
}

// A line's box back on the picture: the straightening undone, then the enlargement.
void TextReader::Reading::keep(const Spot& spot, Found& found,
                               std::vector<LineEntry>& lines) const {
    const int pageW = pixGetWidth(page.get()), pageH = pixGetHeight(page.get());
    const double cx = pageW / 2.0, cy = pageH / 2.0;
    const double c = std::cos(skew), s = std::sin(skew);
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& [px, py] : {std::pair{spot.left, spot.top}, {spot.right, spot.top},
                                 {spot.left, spot.bottom}, {spot.right, spot.bottom}}) {
        const double dx = px - cx, dy = py - cy;
        const double x = cx + c * dx - s * dy, y = cy + s * dx + c * dy;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const PixelRect rect{minX / scale, minY / scale, (maxX - minX) / scale,
                         (maxY - minY) / scale};
    const TopLeftBox b = topLeft(boxOf(rect, picture.width(), picture.height()));
    lines.push_back(
        {std::move(found.first), r3(b.x), r3(b.y), r3(b.w), r3(b.h), r3(found.second)});
}

std::vector<LineEntry> TextReader::words(const Picture& picture) {
    serialOpenMp();
    std::vector<LineEntry> lines;
    Engine* first = engine(0);
    if (!first) return lines;
    Reading reading(*this, picture);
    if (!reading.prepare()) return lines;
    reading.findLines();
    reading.addDetected();
    reading.joinRowPieces();
    if (reading.drawn && !reading.sheet) reading.addLoneWords();
    reading.splitAndGrow();
    std::vector<std::optional<Found>> read;
    const bool started = reading.readAll(read);
    if (!started && !reading.spots.empty()) return lines; // no engine could be started
    // The lines kept, each with the box it was read from.
    std::vector<std::pair<Spot, LineEntry>> kept;
    const auto keepable = [&](const Spot& spot, const std::optional<Found>& found) {
        // Texture in photographs comes out as short unsure words where no page line is.
        // Blobs beside no line are kept only when read surely: icons come out as letters.
        return found &&
               (!spot.scattered ||
                found->second >= (spot.detected && (reading.drawn || lettersAndDigits(
                                                                        found->first) >= kLongFound)
                                       ? kFoundConfidence
                                       : kScatteredConfidence)) &&
               (!spot.lone || found->second >= kSureConfidence);
    };
    for (std::size_t i = 0; i < reading.spots.size(); ++i)
        if (keepable(reading.spots[i], read[i])) {
            std::vector<LineEntry> one;
            reading.keep(reading.spots[i], *read[i], one);
            kept.emplace_back(reading.spots[i], std::move(one.front()));
        }
    reading.contest(kept);
    for (auto& [spot, line] : kept)
        lines.push_back(std::move(line));
    // A photograph where no line read alone held text: the engine reads the page whole, as
    // scattered words, once.
    if (lines.empty() && !reading.drawn)
        for (auto& [spot, found] : first->page(reading.page.get(), Threshold::global))
            reading.keep(spot, found, lines);
    return lines;
}

} // namespace see
