#include "words.h"

#include "box.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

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

// Drawn pictures (screens, rendered pages) are mostly flat: most pixels repeat their left
// neighbour exactly (over 0.8 in screenshots, even on gradients). Photographs have grain
// (under 0.35 in ours) and are often lit unevenly.
constexpr double kDrawnShare = 0.6;

enum class Threshold { global, local }; // Otsu over the page, or Sauvola per window

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

PixPtr greyPix(const Picture& picture) {
    PixPtr pix(pixCreate(picture.width(), picture.height(), 8));
    if (!pix) return nullptr;
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < picture.height(); ++y) {
        l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        const std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += 3)
            SET_DATA_BYTE(line, x, Picture::greyOf(p[0], p[1], p[2]));
    }
    return pix;
}

bool looksDrawn(Pix* grey) {
    const int w = pixGetWidth(grey), h = pixGetHeight(grey), wpl = pixGetWpl(grey);
    const l_uint32* data = pixGetData(grey);
    std::size_t repeats = 0;
    for (int y = 0; y < h; ++y) {
        const l_uint32* line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 1; x < w; ++x)
            repeats += GET_DATA_BYTE(line, x) == GET_DATA_BYTE(line, x - 1);
    }
    return double(repeats) >= kDrawnShare * double(w - 1) * double(h);
}

double enlargement(const Picture& picture) {
    const int longSide = std::max(picture.width(), picture.height());
    if (longSide >= kSmallSide) return 1.0;
    return std::min(kMaxEnlargement, double(kSmallSide) / longSide);
}

int lettersAndDigits(const std::string& text) {
    return int(std::count_if(text.begin(), text.end(), [](unsigned char c) {
        return c >= 0x80 ? (c & 0xC0) != 0x80 : std::isalnum(c) != 0;
    }));
}

bool worthKeeping(const std::string& text, double conf) {
    const int letters = lettersAndDigits(text);
    return letters > 0 &&
           (conf >= kSureConfidence || (letters >= kMinLetters && conf >= kMinConfidence));
}

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    return s;
}

// How much believable text a reading holds.
double weight(const std::vector<LineEntry>& lines) {
    double total = 0;
    for (const LineEntry& line : lines)
        total += line.conf * lettersAndDigits(line.text);
    return total;
}

} // namespace

struct TextReader::Engine {
    tesseract::TessBaseAPI api;

    // One pass of the engine over `grey`, the picture at its own or an enlarged size.
    std::vector<LineEntry> read(Pix* grey, const Picture& picture, tesseract::PageSegMode mode,
                                Threshold threshold) {
        std::vector<LineEntry> lines;
        const double sx = double(pixGetWidth(grey)) / picture.width();
        const double sy = double(pixGetHeight(grey)) / picture.height();
        api.SetPageSegMode(mode);
        api.SetVariable("thresholding_method", threshold == Threshold::global ? "0" : "2");
        api.SetImage(grey);
        api.SetSourceResolution(70);
        if (api.Recognize(nullptr) != 0) return lines;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it) return lines;
        const auto level = tesseract::RIL_TEXTLINE;
        do {
            if (it->Empty(level)) continue;
            const std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
            std::string text = trimmed(raw.get());
            const double conf = std::clamp(it->Confidence(level) / 100.0, 0.0, 1.0);
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!worthKeeping(text, conf) || !it->BoundingBox(level, &left, &top, &right, &bottom))
                continue;
            const PixelRect rect{left / sx, top / sy, (right - left) / sx, (bottom - top) / sy};
            const TopLeftBox b = topLeft(boxOf(rect, picture.width(), picture.height()));
            lines.push_back({std::move(text), r3(b.x), r3(b.y), r3(b.w), r3(b.h), r3(conf)});
        } while (it->Next(level));
        return lines;
    }
};

TextReader::TextReader() = default;
TextReader::~TextReader() = default;

std::vector<LineEntry> TextReader::words(const Picture& picture) {
    if (!engine_ && !engineFailed_) {
        // The engine's OpenMP threads multiply CPU use without making a line faster. Its
        // loops ask for their thread count explicitly, which only the limit on active
        // parallel levels overrides from inside the process.
        omp_set_num_threads(1);
        omp_set_max_active_levels(0);
        auto engine = std::make_unique<Engine>();
        // No dictionaries: lines are read as they stand, without language correction.
        const std::vector<std::string> names = {
            "load_system_dawg",  "load_freq_dawg",   "load_punc_dawg", "load_number_dawg",
            "load_unambig_dawg", "load_bigram_dawg", "debug_file"};
        const std::vector<std::string> values = {"0", "0", "0", "0", "0", "0", "/dev/null"};
        const char* data = ::access(VANTREL_SEE_TESSDATA "/eng.traineddata", R_OK) == 0
                               ? VANTREL_SEE_TESSDATA
                               : nullptr;
        if (engine->api.Init(data, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                             false) == 0)
            engine_ = std::move(engine);
        else
            engineFailed_ = true;
    }
    std::vector<LineEntry> lines;
    if (!engine_) return lines;

    PixPtr grey = greyPix(picture);
    if (!grey) return lines;
    const bool drawn = looksDrawn(grey.get());
    const double scale = enlargement(picture);
    if (scale > 1.0) {
        PixPtr larger(pixScaleGrayLI(grey.get(), float(scale), float(scale)));
        if (!larger) return lines;
        grey = std::move(larger);
    }

    // Page layout with one threshold over the page suits screens and rendered pages, and
    // light text on dark ground; where it finds nothing, sparse text search looks for
    // scattered words. Photographs, often lit unevenly and with text on signs, get all
    // three readings (adding local thresholds) and the one with most believable text wins.
    using tesseract::PSM_AUTO, tesseract::PSM_SPARSE_TEXT;
    lines = engine_->read(grey.get(), picture, PSM_AUTO, Threshold::global);
    if (!drawn) {
        auto local = engine_->read(grey.get(), picture, PSM_AUTO, Threshold::local);
        if (weight(local) > weight(lines)) lines = std::move(local);
    }
    if (!drawn || lines.empty()) {
        auto sparse = engine_->read(grey.get(), picture, PSM_SPARSE_TEXT, Threshold::global);
        if (weight(sparse) > weight(lines)) lines = std::move(sparse);
    }
    engine_->api.Clear();
    return lines;
}

} // namespace see
