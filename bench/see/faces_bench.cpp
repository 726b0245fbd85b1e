// see-faces: face requests per second of vantrel-see's finder against OpenCV's Haar cascade
// (haarcascade_frontalface_default.xml from Debian's opencv-data), on one core and on four,
// in the same run and in interleaved rounds; recall of both on the labelled photos of
// dlib's examples; and a check that our search answers exactly as dlib's own detector
// does, on one thread and on four.
//
//   see-faces [--rounds N] [--seconds S]
//   see-faces --profile WxH --threads T [--seconds S]   (ours alone, to run under perf)
//
// The pictures are real photographs from Debian packages (libdlib19.1's examples: a
// group photo and the labelled PASCAL VOC photos), brought to each size once as JPEG
// files; both sides read the same files.

#include "faces.h"
#include "load.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/core/utility.hpp>
#include <vips/vips.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kExamples = "/usr/share/doc/libdlib19.1/examples/faces/";
const std::string kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

struct SizeClass {
    const char* name;
    int width, height;
};

// The group photo (1986 x 1545, many faces) cut to each shape and brought to each size.
std::string makeSized(const std::string& folder, const SizeClass& size) {
    VipsImage* photo = vips_image_new_from_file((kExamples + "bald_guys.jpg").c_str(), nullptr);
    if (!photo) return {};
    const double aspect = double(size.width) / size.height;
    int cw = vips_image_get_width(photo), ch = int(cw / aspect);
    if (ch > vips_image_get_height(photo)) {
        ch = vips_image_get_height(photo);
        cw = int(ch * aspect);
    }
    VipsImage *cut = nullptr, *sized = nullptr;
    vips_crop(photo, &cut, (vips_image_get_width(photo) - cw) / 2,
              (vips_image_get_height(photo) - ch) / 2, cw, ch, nullptr);
    vips_resize(cut, &sized, double(size.width) / cw, "vscale", double(size.height) / ch, nullptr);
    const std::string path = folder + "/" + size.name + ".jpg";
    vips_jpegsave(sized, path.c_str(), "Q", 92, nullptr);
    g_object_unref(sized);
    g_object_unref(cut);
    g_object_unref(photo);
    return path;
}

void pin(int cores) {
    static cpu_set_t allowed = [] {
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &set);
            ++taken;
        }
    sched_setaffinity(0, sizeof set, &set);
}

// Requests per second over about `seconds` (at least three requests).
double rate(const std::function<void()>& request, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int n = 0;
    double elapsed = 0;
    do {
        request();
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (n < 3 || elapsed < seconds);
    return n / elapsed;
}

struct Box {
    double left, top, right, bottom;
};

double iou(const Box& a, const Box& b) {
    const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return 0;
    const double inter = w * h;
    const double area = [](const Box& x) { return (x.right - x.left) * (x.bottom - x.top); }(a) +
                        (b.right - b.left) * (b.bottom - b.top);
    return inter / (area - inter);
}

struct Labelled {
    std::string file;
    std::vector<Box> faces; // in pixels
};

std::vector<Labelled> labelledPhotos() {
    std::vector<Labelled> photos;
    for (const char* list : {"training.xml", "testing.xml"}) {
        std::ifstream in(kExamples + list);
        const std::regex image(R"(<image file='([^']+)')"),
            box(R"(<box top='(-?\d+)' left='(-?\d+)' width='(\d+)' height='(\d+)'( ignore='1')?)");
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, image)) photos.push_back({kExamples + m[1].str(), {}});
            else if (std::regex_search(line, m, box) && !photos.empty() && !m[5].matched) {
                const double top = std::stod(m[1]), left = std::stod(m[2]);
                photos.back().faces.push_back(
                    {left, top, left + std::stod(m[3]), top + std::stod(m[4])});
            }
        }
    }
    return photos;
}

std::vector<Box> ours(see::FaceFinder& finder, const std::string& path) {
    std::vector<Box> boxes;
    const auto picture = see::load(path, see::kMaxPixels, see::kFacePixels);
    if (!picture) return boxes;
    for (const see::FaceEntry& f : finder.faces(*picture)) {
        const double w = picture->width(), h = picture->height();
        boxes.push_back({f.x * w, f.y * h, (f.x + f.w) * w, (f.y + f.h) * h});
    }
    return boxes;
}

std::vector<Box> haar(cv::CascadeClassifier& cascade, const std::string& path) {
    const cv::Mat colour = cv::imread(path, cv::IMREAD_COLOR);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Rect> found;
    cascade.detectMultiScale(grey, found); // its defaults: 1.1 steps, 3 neighbours
    std::vector<Box> boxes;
    for (const cv::Rect& r : found)
        boxes.push_back({double(r.x), double(r.y), double(r.x + r.width), double(r.y + r.height)});
    return boxes;
}

// dlib's own detector as we used it before the search was shared out over threads.
std::vector<Box> dlibAlone(const std::string& path) {
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    const auto picture = see::load(path, see::kMaxPixels, see::kFacePixels);
    std::vector<Box> boxes;
    if (!picture) return boxes;
    dlib::array2d<unsigned char> grey(picture->height(), picture->width());
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x)
            grey[y][x] = picture->grey(x, y);
    double scale = 1;
    if (std::max(picture->width(), picture->height()) <= 1000) {
        dlib::pyramid_up(grey);
        scale = 2;
    }
    std::vector<dlib::rect_detection> found;
    detector(grey, found, 0.2);
    for (const auto& d : found)
        boxes.push_back({d.rect.left() / scale, d.rect.top() / scale,
                         (d.rect.left() + d.rect.width()) / scale,
                         (d.rect.top() + d.rect.height()) / scale});
    return boxes;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3, threads = 1;
    double seconds = 1.5;
    std::string profile;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--profile")) profile = argv[i + 1];
    }
    // As vantrel-see runs: a request's buffers are reused by the next, not mapped afresh.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    see::startImaging();
    cv::CascadeClassifier cascade;
    if (!std::filesystem::exists(kExamples + "bald_guys.jpg") || !cascade.load(kCascade)) {
        std::fprintf(stderr, "needs libdlib19.1's examples and opencv-data's cascades\n");
        return 1;
    }
    const std::string folder = std::filesystem::temp_directory_path() / "see-faces-bench";
    std::filesystem::create_directories(folder);

    if (!profile.empty()) {
        SizeClass size{profile.c_str(), 0, 0};
        if (std::sscanf(profile.c_str(), "%dx%d", &size.width, &size.height) != 2) return 1;
        const std::string path = makeSized(folder, size);
        see::FaceFinder finder(threads);
        std::printf("%s on %d threads: %.2f requests/s\n", size.name, threads,
                    rate([&] { ours(finder, path); }, seconds));
        std::filesystem::remove_all(folder);
        return 0;
    }

    // Exactness and recall on the labelled photos.
    see::FaceFinder one(1), four(4);
    const auto labelled = labelledPhotos();
    int faces = 0, foundOurs = 0, foundHaar = 0, extraOurs = 0, extraHaar = 0, differ = 0;
    const auto matched = [](const std::vector<Box>& truth, const std::vector<Box>& got,
                            int& hits, int& extra) {
        std::vector<bool> used(got.size(), false);
        for (const Box& t : truth)
            for (std::size_t i = 0; i < got.size(); ++i)
                if (!used[i] && iou(t, got[i]) >= 0.3) {
                    used[i] = true;
                    ++hits;
                    break;
                }
        extra += int(std::count(used.begin(), used.end(), false));
    };
    for (const Labelled& photo : labelled) {
        faces += int(photo.faces.size());
        const auto a = ours(one, photo.file), b = ours(four, photo.file);
        const auto alone = dlibAlone(photo.file);
        const auto same = [](const std::vector<Box>& x, const std::vector<Box>& y) {
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (std::abs(x[i].left - y[i].left) > 1 || std::abs(x[i].top - y[i].top) > 1 ||
                    std::abs(x[i].right - y[i].right) > 1 || std::abs(x[i].bottom - y[i].bottom) > 1)
                    return false;
            return true;
        };
        if (!same(a, b) || !same(a, alone)) ++differ;
        matched(photo.faces, a, foundOurs, extraOurs);
        matched(photo.faces, haar(cascade, photo.file), foundHaar, extraHaar);
    }
    std::printf("labelled photos: %zu with %d faces (libdlib19.1 examples/faces)\n",
                labelled.size(), faces);
    std::printf("  recall ours %.3f (%d unlabelled finds), Haar %.3f (%d unlabelled finds)\n",
                double(foundOurs) / faces, extraOurs, double(foundHaar) / faces, extraHaar);
    std::printf("  photos where 1 thread, 4 threads and dlib's own detector differ: %d\n\n",
                differ);

    const std::vector<SizeClass> sizes = {
        {"640x480", 640, 480}, {"1280x720", 1280, 720}, {"1920x1080", 1920, 1080},
        {"3840x2160", 3840, 2160}};
    std::printf("%-10s %5s %10s %10s %8s\n", "size", "cores", "ours/s", "Haar/s", "ratio");
    for (const SizeClass& size : sizes) {
        const std::string path = makeSized(folder, size);
        std::vector<double> r[2][2]; // [cores 1 or 4][ours, Haar]
        for (int round = 0; round < rounds; ++round)
            for (int c = 0; c < 2; ++c) {
                const int cores = c ? 4 : 1;
                pin(cores);
                cv::setNumThreads(cores);
                see::FaceFinder& finder = c ? four : one;
                r[c][0].push_back(rate([&] { ours(finder, path); }, seconds));
                r[c][1].push_back(rate([&] { haar(cascade, path); }, seconds));
            }
        for (int c = 0; c < 2; ++c) {
            const double o = median(r[c][0]), h = median(r[c][1]);
            std::printf("%-10s %5d %10.2f %10.2f %8.2f\n", size.name, c ? 4 : 1, o, h, o / h);
        }
        std::printf("%-10s  ours 4 cores / 1 core: %.2f   Haar: %.2f\n", size.name,
                    median(r[1][0]) / median(r[0][0]), median(r[1][1]) / median(r[0][1]));
    }
    pin(1024);
    std::filesystem::remove_all(folder);
    return 0;
}
