#include "faces.h"

#include "box.h"
#include "cores.h"
#include "quality.h"
#include "sharpness.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>

#include <algorithm>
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

using Pyramid = dlib::pyramid_down<6>;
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

// dlib's search (object_detector over scan_fhog_pyramid) cut into tasks that threads share:
// each smaller level of the pyramid, the features of each level, and each of the five
// filters over each level. The merge afterwards runs exactly as dlib's own, in the same
// order, so the detections do not depend on how many threads took part.
class Search {
public:
    Search(const Detector& d, Grey base) : d_(d), levels_(levelsOf(base)) {
        images_.resize(levels_);
        features_.resize(levels_);
        found_.resize(levels_ * filters());
        images_[0] = std::make_unique<Grey>();
        swap(*images_[0], base);
        imageReady_.assign(levels_, false);
        featuresReady_.assign(levels_, false);
        imageReady_[0] = true;
        // Lowest index first among the tasks that can run: the pyramid's levels, which the
        // rest wait for, then level by level from the largest its features and its filters,
        // which find the features still in the cache.
        for (std::size_t l = 1; l < levels_; ++l)
            tasks_.push_back({Task::shrink, l, 0});
        bands_.resize(levels_);
        bandPlanes_.resize(levels_);
        bandsDone_.assign(levels_, 0);
        long rows = images_[0]->nr();
        for (std::size_t l = 0; l < levels_; ++l) {
            bands_[l] = std::size_t(std::clamp<long>(rows / kBandRows, 1, kMaxBands));
            bandPlanes_[l].resize(bands_[l]);
            for (std::size_t b = 0; b < bands_[l]; ++b)
                tasks_.push_back({Task::features, l, b});
            for (std::size_t f = 0; f < filters(); ++f)
                tasks_.push_back({Task::filter, l, f});
            rows = rows * 5 / 6; // as the pyramid shrinks, near enough to size the bands
        }
        filtersDone_.assign(levels_, 0);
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
    struct Task {
        enum Kind { shrink, features, filter } kind;
        std::size_t level, part; // the band of a level's features, or the filter
    };

    std::size_t filters() const { return d_.bias.size(); }

    std::size_t levelsOf(const Grey& base) const {
        // As dlib counts them: levels down to the smallest that still holds its minimum.
        Pyramid pyramid;
        dlib::rectangle rect = dlib::get_rect(base);
        std::size_t levels = 0;
        do {
            rect = pyramid.rect_down(rect);
            ++levels;
        } while (rect.width() >= d_.scanner.get_min_pyramid_layer_width() &&
                 rect.height() >= d_.scanner.get_min_pyramid_layer_height() &&
                 levels < d_.scanner.get_max_pyramid_levels());
        return levels;
    }

    bool ready(const Task& t) const {
        switch (t.kind) {
        case Task::shrink: return imageReady_[t.level - 1];
        case Task::features: return imageReady_[t.level];
        case Task::filter: return featuresReady_[t.level];
        }
        return false;
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (failure_ || done_ == tasks_.size()) return;
            std::size_t next = tasks_.size();
            for (std::size_t i = 0; i < tasks_.size() && next == tasks_.size(); ++i)
                if (!taken_[i] && ready(tasks_[i])) next = i;
            if (next == tasks_.size()) {
                changed_.wait(lock);
                continue;
            }
            taken_[next] = true;
            lock.unlock();
            std::exception_ptr failed;
            try {
                perform(tasks_[next]);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (failed && !failure_) failure_ = failed;
            ++done_;
            const Task& t = tasks_[next];
            if (t.kind == Task::shrink) imageReady_[t.level] = true;
            if (t.kind == Task::filter && ++filtersDone_[t.level] == filters())
                features_[t.level].reset(); // searched by every filter
            if (t.kind == Task::features && ++bandsDone_[t.level] == bands_[t.level]) {
                // A band that failed earlier left its features empty: nothing to join.
                const bool whole = !failure_;
                lock.unlock();
                try {
                    if (whole) joinBands(t.level);
                } catch (...) {
                    failed = std::current_exception();
                }
                lock.lock();
                if (failed && !failure_) failure_ = failed;
                featuresReady_[t.level] = true;
            }
            changed_.notify_all();
        }
    }

    void perform(const Task& t) {
        switch (t.kind) {
        case Task::shrink: {
            auto smaller = std::make_unique<Grey>();
            Pyramid()(*images_[t.level - 1], *smaller);
            images_[t.level] = std::move(smaller);
            return;
        }
        case Task::features: {
            bandFeatures(t.level, t.part);
            return;
        }
        case Task::filter: {
            dlib::array2d<float> saliency;
            const dlib::rectangle area = dlib::impl::apply_filters_to_fhog(
                d_.hog.get_processed_w(t.part).get_detect_argument(), *features_[t.level],
                saliency);
            const double threshold = d_.bias[t.part] + kMinScore;
            Found& found = found_[t.level * filters() + t.part];
            for (long r = area.top(); r <= area.bottom(); ++r)
                for (long c = area.left(); c <= area.right(); ++c) {
                    if (saliency[r][c] < threshold) continue;
                    const dlib::rectangle box = d_.scanner.get_feature_extractor().feats_to_image(
                        dlib::centered_rect(dlib::point(c, r), d_.boxWidth, d_.boxHeight),
                        int(d_.cell), int(d_.windowHeight), int(d_.windowWidth));
                    found.emplace_back(saliency[r][c], Pyramid().rect_up(box, t.level));
                }
            return;
        }
        }
    }

    // The features of one band of rows of a level, computed on the band's rows and a margin
    // around them. Cells are 8 pixels and the band starts on a cell, so every cell of the
    // band sees the same pixels, added up in the same order, as in the whole level, and
    // its features come out the same to the bit: a feature row needs the pixels from 5
    // above its cell to 28 below (and one more row on either side for the gradient, which
    // a band's own edge rows lack), so the band starts a cell above and ends three below.
    void bandFeatures(std::size_t level, std::size_t band) {
        const Grey& image = *images_[level];
        const long cell = d_.cell;
        Features& planes = bandPlanes_[level][band];
        const auto extract = [&](const auto& view) {
            d_.scanner.get_feature_extractor()(view, planes, int(cell), int(d_.windowHeight),
                                               int(d_.windowWidth));
        };
        if (!cut(level)) {
            if (band == 0) extract(image); // too small to cut: whole, in the first band
            return;
        }
        const auto [first, end] = bandRows(level, band);
        const long top = std::max(0L, (first - 1) * cell);
        const long bottom = std::min(image.nr(), (end + 3) * cell);
        extract(dlib::sub_image(image, dlib::rectangle(0, top, image.nc() - 1, bottom - 1)));
    }

    // Rows of features dlib makes for a level.
    long hogRows(std::size_t level) const {
        return long(float(images_[level]->nr()) / float(d_.cell) + 0.5f) - 2;
    }
    // Whether a level's features are made in bands, or whole in its first band.
    bool cut(std::size_t level) const {
        return bands_[level] > 1 && hogRows(level) > long(bands_[level]);
    }
    // The feature rows [first, end) that one band of a level makes.
    std::pair<long, long> bandRows(std::size_t level, std::size_t band) const {
        const long rows = hogRows(level), n = long(bands_[level]);
        return {rows * long(band) / n, rows * long(band + 1) / n};
    }

    // The level's features as dlib makes them for the whole level, put together from its
    // bands.
    void joinBands(std::size_t level) {
        std::vector<Features>& parts = bandPlanes_[level];
        auto planes = std::make_unique<Features>();
        if (parts.size() == 1 || parts[1].size() == 0) {
            swap(*planes, parts[0]);
        } else {
            const long offset = (d_.windowHeight - 1) / 2; // rows of padding above
            const std::size_t count = parts[0].size();
            planes->resize(count);
            for (std::size_t o = 0; o < count; ++o) {
                (*planes)[o].set_size(hogRows(level) + d_.windowHeight - 1, parts[0][o].nc());
                dlib::assign_all_pixels((*planes)[o], 0);
            }
            for (std::size_t b = 0; b < parts.size(); ++b) {
                const auto [first, end] = bandRows(level, b);
                const long shift = std::max(0L, first - 1); // the band's first cell
                for (std::size_t o = 0; o < count; ++o)
                    for (long y = first; y < end; ++y)
                        std::copy(&parts[b][o][y - shift + offset][0],
                                  &parts[b][o][y - shift + offset][0] + parts[b][o].nc(),
                                  &(*planes)[o][y + offset][0]);
                parts[b].clear();
            }
        }
        features_[level] = std::move(planes);
    }

    // dlib's merge: each filter's detections over all levels, strongest first; then all
    // filters' together, strongest first, dropping those that overlap a stronger one.
    std::vector<dlib::rect_detection> merged() const {
        std::vector<dlib::rect_detection> all;
        for (std::size_t f = 0; f < filters(); ++f) {
            Found dets;
            for (std::size_t l = 0; l < levels_; ++l) {
                const Found& found = found_[l * filters() + f];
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
    const std::size_t levels_;
    std::vector<std::unique_ptr<Grey>> images_;
    std::vector<std::unique_ptr<Features>> features_;
    std::vector<Found> found_; // by level, then filter
    std::vector<std::size_t> bands_, bandsDone_, filtersDone_;
    std::vector<std::vector<Features>> bandPlanes_;
    std::vector<Task> tasks_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> taken_, imageReady_, featuresReady_;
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
    const auto greyRows = [&](int part) {
        for (int y = picture.height() * part / parts; y < picture.height() * (part + 1) / parts;
             ++y)
            for (int x = 0; x < picture.width(); ++x)
                grey[y][x] = picture.grey(x, y);
    };
    {
        std::vector<std::jthread> team;
        try {
            for (int part = 1; part < parts; ++part)
                team.emplace_back(greyRows, part);
        } catch (const std::system_error&) {
            for (int part = int(team.size()) + 1; part < parts; ++part)
                greyRows(part);
        }
        greyRows(0);
    }
    double scale = 1.0;
    if (std::max(picture.width(), picture.height()) <= kEnlargeUpTo) {
        dlib::pyramid_up(grey);
        scale = 2.0;
    }
    std::vector<Detection> found;
    for (const dlib::rect_detection& det : Search(d, std::move(grey)).run(threads_)) {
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
    std::vector<FaceEntry> entries;
    for (const Detection& face : detections(picture)) {
        const Box box = boxOf(face.rect, picture.width(), picture.height());
        const TopLeftBox placed = topLeft(box);
        FaceEntry entry{r3(placed.x), r3(placed.y), r3(placed.w), r3(placed.h), 0, std::nullopt};
        entry.sharp = sharpness(picture, pixelsOf(box, picture.width(), picture.height()));
        if (auto signs = faceSigns(picture, face, entry.sharp))
            entry.quality = r3(captureQuality(*signs));
        entries.push_back(entry);
    }
    return entries;
}

} // namespace see
