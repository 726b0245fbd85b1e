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
#include <sys/resource.h>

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

// The processor time the whole process has used, in seconds (all its threads).
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Requests per second over about `seconds` (at least three requests), and the processor
// time each took. On a shared machine the rate also counts the time other programs held
// our cores; the processor time does not: on four cores it shows the work that sharing
// out a request adds, and its ratio to the wall time how many cores the request kept busy.
struct Rate {
    double perSecond, cpuPerRequest, coresBusy;
};
Rate rate(const std::function<void()>& request, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const double cpu = cpuSeconds();
    int n = 0;
    double elapsed = 0;
    do {
        request();
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (n < 3 || elapsed < seconds);
    const double used = cpuSeconds() - cpu;
    return {n / elapsed, used / n, used / elapsed};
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

// Whether our finder on one thread and on four finds exactly what dlib's own detector does,
// as we used it before the search was shared out over threads: the same boxes, scores and
// poses, to the bit.
bool sameAsDlib(see::FaceFinder& one, see::FaceFinder& four, const std::string& path) {
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    const auto picture = see::load(path, see::kMaxPixels, see::kFacePixels);
    if (!picture) return false;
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
    for (see::FaceFinder* finder : {&one, &four}) {
        const auto ours = finder->detections(*picture);
        if (ours.size() != found.size()) return false;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const auto& d = found[i];
            if (ours[i].rect.x != d.rect.left() / scale || ours[i].rect.y != d.rect.top() / scale ||
                ours[i].rect.width != d.rect.width() / scale ||
                ours[i].rect.height != d.rect.height() / scale ||
                ours[i].score != d.detection_confidence || int(ours[i].pose) != int(d.weight_index))
                return false;
        }
    }
    return true;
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
        ours(finder, path); // unpacks the detector
        const Rate r = rate([&] { ours(finder, path); }, seconds);
        std::printf("%s on %d threads: %.2f requests/s, %.0f ms of processor time each\n",
                    size.name, threads, r.perSecond, r.cpuPerRequest * 1e3);
        std::filesystem::remove_all(folder);
        return 0;
    }

    // The detector is unpacked on the first request of the process, and only then: a
    // second finder's first request costs what any later one does.
    {
        const std::string path = makeSized(folder, {"unpack", 640, 480});
        using Clock = std::chrono::steady_clock;
        const auto timed = [&](see::FaceFinder& finder) {
            const auto start = Clock::now();
            ours(finder, path);
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        see::FaceFinder first(1), second(1);
        const double unpacking = timed(first), again = timed(first), fresh = timed(second);
        std::printf("first request %.0f ms (unpacks the detector), the next %.0f ms, a second "
                    "finder's first %.0f ms\n\n",
                    unpacking, again, fresh);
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
        const auto a = ours(one, photo.file);
        if (!sameAsDlib(one, four, photo.file)) ++differ;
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
    // Each round measures both sides on one core and on four, the order turning each round;
    // the ratios are taken within a round (the machine is shared: what disturbs one side
    // of a round disturbs the other alike) and their median shown with their range.
    std::printf("requests per second, median of %d rounds (best); ratios: median of the "
                "rounds' [lowest, highest]\n",
                rounds);
    std::printf("%-10s %5s %16s %16s %22s\n", "size", "cores", "ours/s", "Haar/s",
                "ours/Haar");
    const auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f [%.2f, %.2f]", median(v),
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    for (const SizeClass& size : sizes) {
        const std::string path = makeSized(folder, size);
        if (!sameAsDlib(one, four, path))
            std::printf("%-10s 1 thread, 4 threads and dlib's own detector differ\n", size.name);
        std::vector<double> r[2][2];     // [1 core, 4 cores][ours, Haar]
        std::vector<double> cpu[2][2], busy[2][2]; // the same for processor time, cores busy
        std::vector<double> peer[2], scale[2]; // per round: ours/Haar by cores; 4/1 by side
        for (int round = 0; round < rounds; ++round) {
            double rate_[2][2];
            for (int step = 0; step < 4; ++step) {
                const int k = (step + round) % 4, c = k / 2, side = k % 2;
                const int cores = c ? 4 : 1;
                pin(cores);
                cv::setNumThreads(cores);
                see::FaceFinder& finder = c ? four : one;
                const Rate got = side == 0 ? rate([&] { ours(finder, path); }, seconds)
                                           : rate([&] { haar(cascade, path); }, seconds);
                rate_[c][side] = got.perSecond;
                r[c][side].push_back(got.perSecond);
                cpu[c][side].push_back(got.cpuPerRequest * 1e3);
                busy[c][side].push_back(got.coresBusy);
            }
            for (int c = 0; c < 2; ++c) {
                peer[c].push_back(rate_[c][0] / rate_[c][1]);
                scale[c].push_back(rate_[1][c] / rate_[0][c]);
            }
        }
        for (int c = 0; c < 2; ++c) {
            const auto best = [](const std::vector<double>& v) {
                return *std::max_element(v.begin(), v.end());
            };
            char o[32], h[32];
            std::snprintf(o, sizeof o, "%.2f (%.2f)", median(r[c][0]), best(r[c][0]));
            std::snprintf(h, sizeof h, "%.2f (%.2f)", median(r[c][1]), best(r[c][1]));
            std::printf("%-10s %5d %16s %16s %22s\n", size.name, c ? 4 : 1, o, h,
                        range(peer[c]).c_str());
        }
        std::printf("%-10s  4 cores / 1 core: ours %s, Haar %s\n", size.name,
                    range(scale[0]).c_str(), range(scale[1]).c_str());
        std::printf("%-10s  processor ms per request, 1 core / 4 cores: ours %.0f / %.0f, "
                    "Haar %.0f / %.0f; cores kept busy on 4: ours %.2f, Haar %.2f\n",
                    size.name, median(cpu[0][0]), median(cpu[1][0]), median(cpu[0][1]),
                    median(cpu[1][1]), median(busy[1][0]), median(busy[1][1]));
    }
    pin(1024);
    std::filesystem::remove_all(folder);
    return 0;
}
