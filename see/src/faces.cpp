#include "faces.h"

#include "box.h"
#include "cores.h"
#include "faces_avx2.h"
#include "quality.h"
#include "sharpness.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace see {
namespace {

// Pictures up to this size on their longer side are searched at twice their size, which
// brings the detector's 80-pixel window down to faces of about 40 pixels.
constexpr int kEnlargeUpTo = 1000;
// Detections scoring below this margin over the detector's own threshold are mostly
// texture (badges, folds of cloth); real faces, even blurred or dark ones, score higher.
constexpr double kMinScore = 0.2;
// Levels of the pyramid are cut into bands of about this many rows for their features, so
// that the largest levels are shared out too (at most kMaxBands bands).
constexpr long kBandRows = 192;
constexpr long kMaxBands = 8;

FacePose poseOf(unsigned long filter) {
    switch (filter) {
    case 0:
        return FacePose::front;
    case 1:
        return FacePose::turnedLeft;
    case 2:
        return FacePose::turnedRight;
    case 3:
        return FacePose::tiltedLeft;
    default:
        return FacePose::tiltedRight;
    }
}

constexpr long kPyramidSteps = 6; // each level 5/6 of the one before
using Pyramid = dlib::pyramid_down<kPyramidSteps>;
using Grey = dlib::array2d<unsigned char>;
using Features = dlib::array<dlib::array2d<float>>; // the planes of one level
using Found = std::vector<std::pair<double, dlib::rectangle>>;

// The detector, unpacked once per process, and the figures of its search.
struct Detector {
    dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
    const dlib::scan_fhog_pyramid<Pyramid>& scanner = hog.get_scanner();
    const long cell = long(scanner.get_cell_size());
    const long windowWidth = long(scanner.get_fhog_window_width());
    const long windowHeight = long(scanner.get_fhog_window_height());
    const long boxWidth = windowWidth - 2 * long(scanner.get_padding());
    const long boxHeight = windowHeight - 2 * long(scanner.get_padding());
    std::vector<double> bias = biases();
    // Whether dlib filters every bank in separable passes, which can be cut into bands.
    bool separable = allSeparable();

    bool allSeparable() const {
        for (unsigned long i = 0; i < hog.num_detectors(); ++i) {
            const auto& bank = hog.get_processed_w(i).get_detect_argument();
            if (bank.filters.empty() ||
                bank.num_separable_filters() >
                    bank.filters.size() *
                        std::min(bank.filters[0].nr(), bank.filters[0].nc()) / 3.0)
                return false;
        }
        return true;
    }

    std::vector<double> biases() const {
        std::vector<double> b;
        for (unsigned long i = 0; i < hog.num_detectors(); ++i)
            b.push_back(hog.get_processed_w(i).w(scanner.get_num_dimensions()));
        return b;
    }
};

const Detector& detector() {
    static const Detector unpacked;
    return unpacked;
}

// Runs `task` for 0 to count - 1 on up to `threads` threads, this one among them; the first
// task that throws stops the rest from starting, and its exception is thrown here.
template <typename Task> void shareOut(int threads, std::size_t count, const Task& task) {
    std::atomic<std::size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t i; (i = next++) < count;) {
            try {
                task(i);
            } catch (...) {
                const std::lock_guard lock(failing);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> team;
    const std::size_t helpers = std::min(std::size_t(std::max(1, threads)), count);
    try {
        for (std::size_t i = 1; i < helpers; ++i)
            team.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads: the ones started and this one do all the work.
    }
    work();
    for (std::thread& t : team)
        t.join();
    if (failure) std::rethrow_exception(failure);
}

// dlib's resizing of a grey picture (resize_image with bilinear interpolation, as its
// pyramids use it), for the output rows [first, end) only, so that the rows of one picture
// can be shared out. Each row comes out as in the whole resizing: the row's position is
// summed up from the top in the same steps.
void resizeRows(const Grey& in, Grey& out, long first, long end) {
    using dlib::simd4f;
    using dlib::simd4i;
    // Rows are reached through plain pointers: stores of bytes may alias anything, and
    // through the picture's own accessors each store would read its layout again.
    if (out.size() == 0 || in.size() == 0) return; // as dlib leaves them
    const long inCols = in.nc(), inRows = in.nr(), outCols = out.nc();
    const double x_scale = (inCols - 1) / (double)std::max<long>((outCols - 1), 1);
    const double y_scale = (inRows - 1) / (double)std::max<long>((out.nr() - 1), 1);
    double y = -y_scale;
    for (long r = 0; r < first; ++r)
        y += y_scale;
    for (long r = first; r < end; ++r) {
        y += y_scale;
        const long top = static_cast<long>(std::floor(y));
        const long bottom = std::min(top + 1, inRows - 1);
        const unsigned char* above = &in[top][0];
        const unsigned char* below = &in[bottom][0];
        unsigned char* row = &out[r][0];
        const double tb_frac = y - top;
        double x = -4 * x_scale;

        const simd4f _tb_frac = tb_frac;
        const simd4f _inv_tb_frac = 1 - tb_frac;
        const simd4f _x_scale = 4 * x_scale;
        simd4f _x(x, x + x_scale, x + 2 * x_scale, x + 3 * x_scale);
        long c = 0;
        for (;; c += 4) {
            _x += _x_scale;
            simd4i left = simd4i(_x);

            simd4f _lr_frac = _x - left;
            simd4f _inv_lr_frac = 1 - _lr_frac;
            simd4i right = left + 1;

            simd4f tlf = _inv_tb_frac * _inv_lr_frac;
            simd4f trf = _inv_tb_frac * _lr_frac;
            simd4f blf = _tb_frac * _inv_lr_frac;
            simd4f brf = _tb_frac * _lr_frac;

            dlib::int32 fleft[4];
            dlib::int32 fright[4];
            left.store(fleft);
            right.store(fright);

            if (fright[3] >= inCols) break;
            simd4f tl(above[fleft[0]], above[fleft[1]], above[fleft[2]], above[fleft[3]]);
            simd4f tr(above[fright[0]], above[fright[1]], above[fright[2]], above[fright[3]]);
            simd4f bl(below[fleft[0]], below[fleft[1]], below[fleft[2]], below[fleft[3]]);
            simd4f br(below[fright[0]], below[fright[1]], below[fright[2]], below[fright[3]]);

            simd4f value = simd4f(tlf * tl + trf * tr + blf * bl + brf * br);
            float fout[4];
            value.store(fout);
            for (int i = 0; i < 4; ++i)
                row[c + i] = static_cast<unsigned char>(fout[i] + 0.5);
        }
        x = -x_scale + c * x_scale;
        for (; c < outCols; ++c) {
            x += x_scale;
            const long left = static_cast<long>(std::floor(x));
            const long right = std::min(left + 1, inCols - 1);
            const float lr_frac = x - left;

            float tl = 0, tr = 0, bl = 0, br = 0;

            dlib::assign_pixel(tl, above[left]);
            dlib::assign_pixel(tr, above[right]);
            dlib::assign_pixel(bl, below[left]);
            dlib::assign_pixel(br, below[right]);

            float temp = (1 - tb_frac) * ((1 - lr_frac) * tl + lr_frac * tr) +
                         tb_frac * ((1 - lr_frac) * bl + lr_frac * br);

            dlib::assign_pixel(row[c], temp);
        }
    }
}

// One separable filter over `rows` rows of a plane of `cols` floats, as dlib's
// float_spatially_filter_image_separable makes it, with AVX: each lane adds the same
// products in the same order as dlib's 8-wide loops do, and the columns past the last full
// 8 are summed one by one as there, so the sums are the same to the bit. No fused
// multiply-add is allowed here, which would round differently. Fills the rows of `out`
// (stride `cols`) the filter covers whole, adding to them when `add`; their columns
// [rowTaps / 2, cols - (rowTaps - 1) / 2) only. `scratch` holds rows * cols floats.
// The sum over `taps` of p[k * step] * f[k] for 8 columns at once, in three running sums
// as dlib keeps them, and for one column as dlib sums the last ones.
__attribute__((target("avx2"))) inline __m256 tapsAvx2(const float* p, long step,
                                                        const float* f, long taps) {
    __m256 t = _mm256_setzero_ps(), t2 = t, t3 = t;
    long k = 0;
    for (; k < taps - 2; k += 3) {
        t = _mm256_add_ps(t, _mm256_mul_ps(_mm256_loadu_ps(p + k * step), _mm256_set1_ps(f[k])));
        t2 = _mm256_add_ps(t2, _mm256_mul_ps(_mm256_loadu_ps(p + (k + 1) * step),
                                             _mm256_set1_ps(f[k + 1])));
        t3 = _mm256_add_ps(t3, _mm256_mul_ps(_mm256_loadu_ps(p + (k + 2) * step),
                                             _mm256_set1_ps(f[k + 2])));
    }
    for (; k < taps; ++k)
        t = _mm256_add_ps(t, _mm256_mul_ps(_mm256_loadu_ps(p + k * step), _mm256_set1_ps(f[k])));
    return _mm256_add_ps(t, _mm256_add_ps(t2, t3));
}

__attribute__((target("avx2"))) inline float taps1(const float* p, long step, const float* f,
                                                   long taps) {
    float sum = 0;
    for (long k = 0; k < taps; ++k)
        sum += p[k * step] * f[k];
    return sum;
}

__attribute__((target("avx2"))) void separableAvx2(const float* in, long rows, long cols,
                                                   const float* rowF, long rowTaps,
                                                   const float* colF, long colTaps,
                                                   float* scratch, float* out, bool add) {
    const long firstCol = rowTaps / 2, lastCol = cols - (rowTaps - 1) / 2;
    const long outRows = rows - colTaps + 1;
    for (long r = 0; r < rows; ++r) {
        const float* src = in + r * cols - firstCol;
        float* dst = scratch + r * cols;
        long c = firstCol;
        for (; c < lastCol - 7; c += 8)
            _mm256_storeu_ps(dst + c, tapsAvx2(src + c, 1, rowF, rowTaps));
        for (; c < lastCol; ++c)
            dst[c] = taps1(src + c, 1, rowF, rowTaps);
    }
    for (long r = 0; r < outRows; ++r) {
        const float* src = scratch + r * cols;
        float* dst = out + r * cols;
        long c = firstCol;
        for (; c < lastCol - 7; c += 8) {
            __m256 t = tapsAvx2(src + c, cols, colF, colTaps);
            if (add) t = _mm256_add_ps(t, _mm256_loadu_ps(dst + c));
            _mm256_storeu_ps(dst + c, t);
        }
        for (; c < lastCol; ++c) {
            const float sum = taps1(src + c, cols, colF, colTaps);
            if (add) dst[c] += sum;
            else dst[c] = sum;
        }
    }
}

// dlib's search (object_detector over scan_fhog_pyramid) cut into tasks that threads share:
// the rows of each level of the pyramid, the features of each level in bands of rows, and
// each of the five filters over each band of a level. The merge afterwards runs exactly as
// dlib's own, in the same order, so the detections do not depend on how many threads took
// part.
class Search {
public:
    // `enlarge`: the search runs on the picture brought to twice its size.
    Search(const Detector& d, const Grey& base, bool enlarge)
        : d_(d), base_(base), enlarge_(enlarge) {
        long rows = base.nr(), cols = base.nc();
        if (enlarge) {
            const dlib::rectangle up = dlib::pyramid_down<2>().rect_up(dlib::get_rect(base));
            rows = up.is_empty() ? 0 : up.bottom() + 1;
            cols = up.is_empty() ? 0 : up.right() + 1;
        }
        levels_.resize(levelsOf(rows, cols));
        for (std::size_t l = 0; l < levels_.size(); ++l) {
            Level& level = levels_[l];
            if (l > 0) { // as pyramid_down sizes a level
                rows = long(((kPyramidSteps - 1) * rows) / kPyramidSteps + 0.5);
                cols = long(((kPyramidSteps - 1) * cols) / kPyramidSteps + 0.5);
            }
            level.rows = rows;
            level.cols = cols;
            const bool resized = l > 0 || enlarge;
            level.imageBands = resized ? bandsOf(rows, kResizeRows) : 0;
            level.imageReady = !resized || level.imageBands == 0; // nothing to resize
            level.featureBands = std::size_t(std::clamp<long>(rows / kBandRows, 1, kMaxBands));
            if (hogRows(l) <= long(level.featureBands) || hogCols(l) <= 0)
                level.featureBands = 1; // too small to cut: whole, in one band
            level.bandPlanes.resize(level.featureBands);
            level.filterBands = bandsOf(std::max(0L, hogRows(l)), kFilterRows);
            level.found.resize(filters() * level.filterBands);
            if (resized) level.image.set_size(rows, cols);
            if (level.imageReady) prepareFeatures(l);
        }
        // Lowest index first among the tasks that can run: the pyramid's levels, which the
        // rest wait for, then level by level from the largest its features and its filters,
        // which find the features still in the cache.
        for (std::size_t l = 0; l < levels_.size(); ++l)
            for (std::size_t b = 0; b < levels_[l].imageBands; ++b)
                tasks_.push_back({Task::resize, l, b, 0});
        for (std::size_t l = 0; l < levels_.size(); ++l) {
            for (std::size_t b = 0; b < levels_[l].featureBands; ++b)
                tasks_.push_back({Task::features, l, b, 0});
            for (std::size_t b = 0; b < levels_[l].filterBands; ++b)
                for (std::size_t f = 0; f < filters(); ++f)
                    tasks_.push_back({Task::filter, l, b, f});
        }
        taken_.assign(tasks_.size(), false);
    }

    std::vector<dlib::rect_detection> run(int threads) {
        const std::size_t helpers = std::size_t(std::max(1, threads)) - 1;
        std::vector<std::thread> team;
        try {
            for (std::size_t i = 0; i < helpers; ++i)
                team.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No more threads: the ones started and this one do all the work.
        }
        work();
        for (std::thread& t : team)
            t.join();
        if (failure_) std::rethrow_exception(failure_);
        return merged();
    }

private:
    // Rows of a picture per resizing task, of features per band (at most kMaxBands bands),
    // and of a filter's output per filtering task. A filtering band computes the filter's
    // first pass over 9 rows more than it gives, so its bands are kept well above that.
    static constexpr long kResizeRows = 128;
    static constexpr long kFilterRows = 40;

    struct Task {
        enum Kind { resize, features, filter } kind;
        std::size_t level, band, bank; // bank: which filter
    };

    struct Level {
        long rows = 0, cols = 0; // of its picture
        Grey image;
        Features planes;
        std::vector<Features> bandPlanes; // the features of each band, when cut in bands
        std::vector<Found> found;         // by band, then filter
        std::size_t imageBands = 0, featureBands = 0, filterBands = 0;
        std::size_t imageBandsDone = 0, featureBandsDone = 0, filterTasksDone = 0;
        bool imageReady = false, featuresReady = false;
    };

    static std::size_t bandsOf(long rows, long perBand) {
        return rows <= 0 ? 0 : std::size_t(std::clamp<long>(rows / perBand, 1, kMaxBands));
    }
    static std::pair<long, long> share(long rows, std::size_t bands, std::size_t band) {
        return {rows * long(band) / long(bands), rows * long(band + 1) / long(bands)};
    }

    std::size_t filters() const { return d_.bias.size(); }

    std::size_t levelsOf(long rows, long cols) const {
        // As dlib counts them: levels down to the smallest that still holds its minimum.
        Pyramid pyramid;
        dlib::rectangle rect(0, 0, cols - 1, rows - 1);
        std::size_t levels = 0;
        do {
            rect = pyramid.rect_down(rect);
            ++levels;
        } while (rect.width() >= d_.scanner.get_min_pyramid_layer_width() &&
                 rect.height() >= d_.scanner.get_min_pyramid_layer_height() &&
                 levels < d_.scanner.get_max_pyramid_levels());
        return levels;
    }

    const Grey& imageOf(std::size_t level) const {
        return level == 0 && !enlarge_ ? base_ : levels_[level].image;
    }

    bool ready(const Task& t) const {
        switch (t.kind) {
        case Task::resize: return t.level == 0 || levels_[t.level - 1].imageReady;
        case Task::features: return levels_[t.level].imageReady;
        case Task::filter: return levels_[t.level].featuresReady;
        }
        return false;
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (failure_ || done_ == tasks_.size()) return;
            while (first_ < tasks_.size() && taken_[first_])
                ++first_;
            std::size_t next = tasks_.size();
            for (std::size_t i = first_; i < tasks_.size() && next == tasks_.size(); ++i)
                if (!taken_[i] && ready(tasks_[i])) next = i;
            if (next == tasks_.size()) {
                changed_.wait(lock);
                continue;
            }
            taken_[next] = true;
            const Task& t = tasks_[next];
            Level& level = levels_[t.level];
            lock.unlock();
            std::exception_ptr failed;
            try {
                perform(t);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (failed && !failure_) failure_ = failed;
            ++done_;
            switch (t.kind) {
            case Task::resize:
                if (++level.imageBandsDone == level.imageBands) {
                    level.imageReady = true;
                    prepareFeatures(t.level);
                }
                break;
            case Task::features:
                if (++level.featureBandsDone == level.featureBands) {
                    level.featuresReady = true;
                    level.bandPlanes.clear();
                }
                break;
            case Task::filter:
                if (++level.filterTasksDone == level.filterBands * filters()) {
                    level.planes.clear(); // searched by every filter
                }
                break;
            }
            changed_.notify_all();
        }
    }

    void perform(const Task& t) {
        Level& level = levels_[t.level];
        switch (t.kind) {
        case Task::resize: {
            const auto [first, end] = share(level.rows, level.imageBands, t.band);
            resizeRows(t.level == 0 ? base_ : imageOf(t.level - 1), level.image, first, end);
            return;
        }
        case Task::features: bandFeatures(t.level, t.band); return;
        case Task::filter: filterBand(t.level, t.band, t.bank); return;
        }
    }

    // Rows of features dlib makes for a level.
    long hogRows(std::size_t level) const {
        return long(float(levels_[level].rows) / float(d_.cell) + 0.5f) - 2;
    }
    long hogCols(std::size_t level) const {
        return long(float(levels_[level].cols) / float(d_.cell) + 0.5f) - 2;
    }

    // The features of one band of rows of a level, computed on the band's rows and a margin
    // around them, then put in their place among the level's features. Cells are 8 pixels
    // and the band starts on a cell, so every cell of the band sees the same pixels, added
    // up in the same order, as in the whole level, and its features come out the same to
    // the bit: a feature row needs the pixels from 5 above its cell to 28 below (and one
    // more row on either side for the gradient, which a band's own edge rows lack), so the
    // band starts a cell above and ends three below.
    void bandFeatures(std::size_t l, std::size_t band) {
        Level& level = levels_[l];
        const Grey& image = imageOf(l);
        const long cell = d_.cell;
        Features& planes = level.planes;
        if (level.featureBands == 1) { // too small to cut: whole
            if (!avx2_) {
                d_.scanner.get_feature_extractor()(image, planes, int(cell),
                                                   int(d_.windowHeight), int(d_.windowWidth));
            } else if (planes.size() > 0) {
                std::vector<float*> rows;
                for (auto& plane : planes)
                    rows.push_back(&plane[0][0]);
                faces::hogAvx2(&image[0][0], image.nr(), image.nc(), image.nc(), int(cell),
                               int(d_.windowHeight), int(d_.windowWidth), 0, planes[0].nr(),
                               rows.data(), planes[0].nc());
            }
            return;
        }
        const auto [first, end] = share(hogRows(l), level.featureBands, band);
        const long top = std::max(0L, (first - 1) * cell);
        const long bottom = std::min(image.nr(), (end + 3) * cell);
        // The level's planes were sized when its picture was done; the rows above and
        // below the features are padding, zero as dlib leaves them.
        const long offset = (d_.windowHeight - 1) / 2; // rows of padding above
        const long shift = std::max(0L, first - 1);    // the band's first cell
        for (auto& plane : planes) {
            if (band == 0)
                std::fill(&plane[0][0], &plane[0][0] + offset * plane.nc(), 0.0f);
            if (band + 1 == level.featureBands)
                std::fill(&plane[end + offset][0], &plane[0][0] + plane.size(), 0.0f);
        }
        if (avx2_) {
            std::vector<float*> rows;
            for (auto& plane : planes)
                rows.push_back(&plane[first + offset][0]);
            faces::hogAvx2(&image[top][0], bottom - top, image.nc(), image.nc(), int(cell),
                           int(d_.windowHeight), int(d_.windowWidth), first - shift + offset,
                           end - shift + offset, rows.data(), planes[0].nc());
            return;
        }
        Features& part = level.bandPlanes[band];
        d_.scanner.get_feature_extractor()(
            dlib::sub_image(image, dlib::rectangle(0, top, image.nc() - 1, bottom - 1)), part,
            int(cell), int(d_.windowHeight), int(d_.windowWidth));
        for (std::size_t o = 0; o < planes.size(); ++o)
            for (long y = first + offset; y < end + offset; ++y)
                std::copy(&part[o][y - shift][0], &part[o][y - shift][0] + planes[o].nc(),
                          &planes[o][y][0]);
        part.clear();
    }

    // Sizes a level's features before its bands fill them in (dlib's extractor sizes them
    // itself when it makes a whole level).
    void prepareFeatures(std::size_t l) {
        Level& level = levels_[l];
        if (level.featureBands == 1 && !avx2_) return;
        if (hogRows(l) <= 0 || hogCols(l) <= 0) return; // none, as dlib leaves them
        level.planes.resize(27 + 4);
        for (auto& plane : level.planes)
            plane.set_size(hogRows(l) + d_.windowHeight - 1, hogCols(l) + d_.windowWidth - 1);
    }

    // One filter over one band of its output rows, as apply_filters_to_fhog runs it over
    // the whole level: each output row is made from the same rows of features, plane after
    // plane, summed in the same order. What scores over the threshold is kept.
    void filterBand(std::size_t l, std::size_t band, std::size_t f) {
        const Features& planes = levels_[l].planes;
        if (planes.size() == 0) return;
        const auto& bank = d_.hog.get_processed_w(f).get_detect_argument();
        Found& found = levels_[l].found[band * filters() + f];
        const double threshold = d_.bias[f] + kMinScore;
        const auto keep = [&](long r, long c, float score) {
            if (score < threshold) return;
            const dlib::rectangle box = d_.scanner.get_feature_extractor().feats_to_image(
                dlib::centered_rect(dlib::point(c, r), d_.boxWidth, d_.boxHeight), int(d_.cell),
                int(d_.windowHeight), int(d_.windowWidth));
            found.emplace_back(score, Pyramid().rect_up(box, l));
        };
        if (!d_.separable) { // dlib filters such a bank whole: so does the first band
            if (band > 0) return;
            dlib::array2d<float> saliency;
            const dlib::rectangle area = dlib::impl::apply_filters_to_fhog(bank, planes, saliency);
            for (long r = area.top(); r <= area.bottom(); ++r)
                for (long c = area.left(); c <= area.right(); ++c)
                    keep(r, c, saliency[r][c]);
            return;
        }
        std::size_t i = 0;
        while (i < bank.row_filters.size() && bank.row_filters[i].size() == 0)
            ++i;
        if (i == bank.row_filters.size()) return;
        // Output rows [first, end) of the level's valid ones come from feature rows
        // [first - above, end + below).
        const long height = bank.col_filters[i][0].size();
        const long above = height / 2, below = (height - 1) / 2;
        const long nr = planes[0].nr(), nc = planes[0].nc();
        const long valid = nr - above - below;
        if (valid <= 0) return;
        const std::size_t bands = levels_[l].filterBands;
        if (band >= bands) return;
        const auto [from, to] = share(valid, bands, band);
        const long first = above + from, end = above + to;
        if (avx2_) {
            const long rows = end - first + height - 1;
            std::vector<float> scratch(std::size_t(rows * nc)), saliency(std::size_t((end - first) * nc));
            bool started = false;
            long width = 0;
            for (; i < bank.row_filters.size(); ++i)
                for (std::size_t j = 0; j < bank.row_filters[i].size(); ++j) {
                    const auto& rowF = bank.row_filters[i][j];
                    const auto& colF = bank.col_filters[i][j];
                    width = rowF.size();
                    separableAvx2(&planes[i][first - above][0], rows, nc, &rowF(0), rowF.size(),
                                  &colF(0), colF.size(), scratch.data(), saliency.data(), started);
                    started = true;
                }
            const long left = width / 2, right = nc - (width - 1) / 2;
            for (long r = first; r < end; ++r)
                for (long c = left; c < right; ++c)
                    keep(r, c, saliency[std::size_t((r - first) * nc + c)]);
            return;
        }
        const dlib::rectangle rows(0, first - above, nc - 1, end + below - 1);
        dlib::array2d<float> saliency, scratch;
        dlib::rectangle area;
        bool started = false;
        for (; i < bank.row_filters.size(); ++i)
            for (std::size_t j = 0; j < bank.row_filters[i].size(); ++j) {
                area = dlib::float_spatially_filter_image_separable(
                    dlib::sub_image(planes[i], rows), saliency, bank.row_filters[i][j],
                    bank.col_filters[i][j], scratch, started);
                started = true;
            }
        for (long r = area.top(); r <= area.bottom(); ++r)
            for (long c = area.left(); c <= area.right(); ++c)
                keep(r + first - above, c, saliency[r][c]);
    }

    // dlib's merge: each filter's detections over all levels, strongest first; then all
    // filters' together, strongest first, dropping those that overlap a stronger one.
    std::vector<dlib::rect_detection> merged() const {
        std::vector<dlib::rect_detection> all;
        for (std::size_t f = 0; f < filters(); ++f) {
            Found dets;
            for (const Level& level : levels_)
                for (std::size_t b = 0; b < level.filterBands; ++b) {
                    const Found& found = level.found[b * filters() + f];
                    dets.insert(dets.end(), found.begin(), found.end());
                }
            std::sort(dets.rbegin(), dets.rend(), dlib::impl::compare_pair_rect);
            for (const auto& [score, rect] : dets) {
                dlib::rect_detection det;
                det.detection_confidence = score - d_.bias[f];
                det.weight_index = f;
                det.rect = rect;
                all.push_back(det);
            }
        }
        if (filters() > 1) std::sort(all.rbegin(), all.rend());
        std::vector<dlib::rect_detection> kept;
        const dlib::test_box_overlap& overlaps = d_.hog.get_overlap_tester();
        for (const dlib::rect_detection& det : all) {
            const bool covered = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                return overlaps(k.rect, det.rect);
            });
            if (!covered) kept.push_back(det);
        }
        return kept;
    }

    const Detector& d_;
    const Grey& base_;
    const bool enlarge_;
    const bool avx2_ = faces::haveAvx2(); // one build for the whole search
    std::vector<Level> levels_;
    std::vector<Task> tasks_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> taken_;
    std::size_t first_ = 0; // tasks before it are all taken
    std::size_t done_ = 0;
    std::exception_ptr failure_;
};

} // namespace

FaceFinder::FaceFinder(int threads) : threads_(threads > 0 ? threads : coresToUse(64)) {}

std::vector<Detection> FaceFinder::detections(const Picture& picture) {
    const Detector& d = detector();
    Grey grey(picture.height(), picture.width());
    // Rows of grey are made side by side too: on one thread this is a twentieth of the work.
    const int parts = std::min(threads_, std::max(1, picture.height() / 64));
    shareOut(parts, std::size_t(parts), [&](std::size_t part) {
        const int from = int(picture.height() * long(part) / parts);
        const int to = int(picture.height() * long(part + 1) / parts);
        for (int y = from; y < to; ++y)
            for (int x = 0; x < picture.width(); ++x)
                grey[y][x] = picture.grey(x, y);
    });
    const bool enlarge = std::max(picture.width(), picture.height()) <= kEnlargeUpTo;
    const double scale = enlarge ? 2.0 : 1.0;
    std::vector<Detection> found;
    for (const dlib::rect_detection& det : Search(d, grey, enlarge).run(threads_)) {
        Detection face;
        face.rect = {det.rect.left() / scale, det.rect.top() / scale, det.rect.width() / scale,
                     det.rect.height() / scale};
        face.score = det.detection_confidence;
        face.pose = poseOf(det.weight_index);
        found.push_back(face);
    }
    return found;
}

std::vector<FaceEntry> FaceFinder::faces(const Picture& picture) {
    const std::vector<Detection> found = detections(picture);
    std::vector<FaceEntry> entries(found.size());
    // Each face's figures are measured over its own pixels: the faces are shared out too.
    shareOut(threads_, found.size(), [&](std::size_t i) {
        const Detection& face = found[i];
        const Box box = boxOf(face.rect, picture.width(), picture.height());
        const TopLeftBox placed = topLeft(box);
        FaceEntry entry{r3(placed.x), r3(placed.y), r3(placed.w), r3(placed.h), 0, std::nullopt};
        entry.sharp = sharpness(picture, pixelsOf(box, picture.width(), picture.height()));
        if (auto signs = faceSigns(picture, face, entry.sharp))
            entry.quality = r3(captureQuality(*signs));
        entries[i] = entry;
    });
    return entries;
}

} // namespace see
