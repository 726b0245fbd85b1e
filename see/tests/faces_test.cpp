/*
 * Tests the face finder end to end and in parts. Pictures come from fixtures or are saved to a
 * scratch file and read back with load, then go to one shared FaceFinder. Its entries give a box
 * as fractions of the picture's width and height, a sharpness figure and an optional quality, and
 * the tests also check them through answerLine's JSON. A one-thread dlib search, dlibAlone, is the
 * reference that the finder's threaded, banded and AVX2 searches must match exactly.
 * captureQuality and faceSigns are tested on hand-built inputs.
 */
#include "faces.h"
#include "faces_avx2.h"

#include "json.h"
#include "load.h"
#include "quality.h"
#include "sharpness.h"
#include "support.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace see {
namespace {

using test::Scratch;

// One finder is built on first use and kept for the whole run, so every test that calls this
// shares it. A function-local static is initialised once, even when threads race to it.
FaceFinder& finder() {
    static FaceFinder instance;
    return instance;
}

// Saves the image into the scratch directory and reads it back the way the tool would. A failed
// load records a test failure but still returns an empty list, so the caller's own size check also
// reports it. Tests that call this more than once in one scratch overwrite the same file unless
// they pass a name.
std::vector<FaceEntry> facesIn(const test::Image& image, Scratch& scratch,
                               const std::string& name = "faces.png") {
    test::save(image, scratch.path(name));
    const auto picture = load(scratch.path(name));
    EXPECT_TRUE(picture);
    return picture ? finder().faces(*picture) : std::vector<FaceEntry>{};
}

// Like facesIn but reads the fixture directly; the fixture's name goes into the failure message.
std::vector<FaceEntry> facesInFixture(const std::string& name) {
    const auto picture = load(test::fixture(name));
    EXPECT_TRUE(picture) << name;
    return picture ? finder().faces(*picture) : std::vector<FaceEntry>{};
}

TEST(Faces, FindsTheAstronautsFaceWithAllMembers) {
    const auto faces = facesInFixture("astronaut.png");
    // Printing answerLine(faces) on failure shows which boxes were found instead of the expected
    // single one.
    ASSERT_EQ(faces.size(), 1u) << answerLine(faces);
    const FaceEntry& face = faces[0];
    // The face spans about x 176..266, y 77..167 of 512.
    EXPECT_NEAR(face.x, 0.345, 0.03);
    EXPECT_NEAR(face.y, 0.15, 0.03);
    EXPECT_NEAR(face.w, 0.176, 0.03);
    EXPECT_NEAR(face.h, 0.176, 0.03);
    EXPECT_GT(face.sharp, 100);
    ASSERT_TRUE(face.quality);
    EXPECT_GT(*face.quality, 0.6);
    EXPECT_LE(*face.quality, 1.0);
    // A face that carries a quality writes six members, so the parsed first entry must have
    // exactly six.
    const auto parsed = nlohmann::json::parse(answerLine(faces));
    EXPECT_EQ(parsed["faces"][0].size(), 6u); // x, y, w, h, sharp, quality
}

TEST(Faces, SharpIsMeasuredOverTheUnroundedBox) {
    const auto picture = load(test::fixture("astronaut.png"));
    ASSERT_TRUE(picture);
    const auto faces = finder().faces(*picture);
    ASSERT_EQ(faces.size(), 1u);
    // Within rounding of the box, the figure is that of the region the box covers.
    const double w = picture->width(), h = picture->height();
    // Multiplying the fractions by the picture's size gives pixel coordinates again, for example
    // 0.345 × 512 ≈ 176.6. The recomputed figure must be within 5% of the one the finder reported.
    const double again =
        sharpness(*picture, {faces[0].x * w, faces[0].y * h, faces[0].w * w, faces[0].h * h});
    EXPECT_NEAR(faces[0].sharp, again, 0.05 * again);
}

// gtest evaluates a streamed message only on failure, so the second facesInFixture call runs just
// to print what was found.
TEST(Faces, FindsNoStrayFaces) {
    for (const char* name : {"coffee.png", "camera.png", "page.png"})
        EXPECT_TRUE(facesInFixture(name).empty())
            << name << ": " << answerLine(facesInFixture(name));
    Scratch scratch;
    // A flat 300 x 200 picture must yield no faces.
    EXPECT_TRUE(facesIn(test::flat(300, 200, 90), scratch).empty());
    // Lossy compression of the astronaut turns her badge into a near-face.
    const test::Image astronaut = test::openImage(test::fixture("astronaut.png"));
    // The bracketed suffix is a libvips save option, so the file on disk is lossy.webp written
    // with lossy settings. That is why the load below names it without the suffix.
    test::save(astronaut, scratch.path("lossy.webp[Q=75]"));
    const auto lossy = load(scratch.path("lossy.webp"));
    ASSERT_TRUE(lossy);
    // Exactly one face means the real face is still found and the near-face is not reported beside
    // it.
    EXPECT_EQ(finder().faces(*lossy).size(), 1u);
}

TEST(Faces, TinyAndThinPicturesHaveNone) {
    // Finders are built with 1 and 4, as in the threading test below. Every size, down to one
    // pixel and as thin as two, must give an empty list rather than a failure from either finder.
    FaceFinder one(1), four(4);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {1, 1}, {3, 3}, {7, 7}, {8, 8}, {20, 13}, {64, 1}, {1, 64}, {2000, 2}, {40, 40}}) {
        const Picture picture(w, h);
        EXPECT_TRUE(one.faces(picture).empty()) << w << "x" << h;
        EXPECT_TRUE(four.faces(picture).empty()) << w << "x" << h;
    }
}

TEST(Faces, FindsFacesOfAboutFortyPixels) {
    Scratch scratch;
    const test::Image astronaut = test::openImage(test::fixture("astronaut.png"));
    // The face is about 90 pixels wide at full size, so factor 0.5 gives a face of about 45 pixels
    // and 0.45 one of about 40.5.
    for (double factor : {0.5, 0.45}) { // faces of about 45 and 40 pixels
        const auto faces = facesIn(test::resized(astronaut, factor), scratch);
        ASSERT_EQ(faces.size(), 1u) << factor;
        // The width fraction times 512 × factor is the face's width in pixels in the resized
        // picture. At 0.45 it must lie within 40.5 ± 8, that is 32.5 to 48.5.
        EXPECT_NEAR(faces[0].w * 512 * factor, 90 * factor, 8) << factor;
    }
}

TEST(Faces, BoxesReachPastTheEdgesUnclamped) {
    Scratch scratch;
    const test::Image pose = test::openImage(test::fixture("pose.jpg")); // face fills 150 x 150
    VipsImage* left = nullptr;
    // The crop drops the first 30 of 150 columns, so the face's left edge lies before the picture.
    // The box keeps its true place, which makes x negative.
    vips_crop(pose.get(), &left, 30, 0, 120, 150, nullptr);
    const auto cutLeft = facesIn(test::Image(left), scratch, "left.png");
    ASSERT_EQ(cutLeft.size(), 1u);
    EXPECT_LT(cutLeft[0].x, 0.0);
    EXPECT_GT(cutLeft[0].sharp, 0.0); // measured over the part inside

    VipsImage* bottom = nullptr;
    // The crop keeps only the top 120 of 150 rows, so the face's box must run past the bottom: y +
    // h exceeds 1.
    vips_crop(pose.get(), &bottom, 0, 0, 150, 120, nullptr);
    const auto cutBottom = facesIn(test::Image(bottom), scratch, "bottom.png");
    ASSERT_EQ(cutBottom.size(), 1u);
    EXPECT_GT(cutBottom[0].y + cutBottom[0].h, 1.0);
}

TEST(Faces, QualityRanksTheSharpWellLitFrontalFaceFirst) {
    Scratch scratch;
    const test::Image astronaut = test::openImage(test::fixture("astronaut.png"));
    const auto qualityOf = [&](const test::Image& image, const char* what) {
        const auto faces = facesIn(image, scratch);
        EXPECT_EQ(faces.size(), 1u) << what;
        EXPECT_TRUE(!faces.empty() && faces[0].quality) << what;
        // A missing face or quality gives 1.0. For a worsened picture this cannot pass the check
        // below, because quality is at most 1. The failure is already recorded either way.
        return faces.empty() || !faces[0].quality ? 1.0 : *faces[0].quality;
    };
    const double best = qualityOf(astronaut, "as taken");
    struct Worse {
        const char* what;
        test::Image image;
    };
    std::vector<Worse> worse;
    // Each entry worsens one thing: blur with sigma 1.5, levels scaled by 0.3, 0.5 or 1.6, or a
    // 20-degree rotation. Each must score more than 0.05 below the original.
    worse.push_back({"blurred", test::blurred(astronaut, 1.5)});
    worse.push_back({"darkened", test::scaledLevels(astronaut, 0.3)});
    worse.push_back({"half as bright", test::scaledLevels(astronaut, 0.5)});
    worse.push_back({"overexposed", test::scaledLevels(astronaut, 1.6)});
    worse.push_back({"tilted", test::rotated(astronaut, 20)});
    for (const Worse& w : worse)
        EXPECT_LT(qualityOf(w.image, w.what), best - 0.05) << w.what;
}

// dlib's detector searching the whole picture on one thread, as the finder did before its
// search was shared out.
std::vector<Detection> dlibAlone(const Picture& picture) {
    // The detector is built once and shared by every call; it is costly to build.
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    // dlib's array2d takes rows then columns, hence height before width.
    dlib::array2d<unsigned char> grey(picture.height(), picture.width());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            grey[y][x] = picture.grey(x, y);
    double scale = 1;
    // A picture whose longer side is at most 1000 is doubled with pyramid_up before the search,
    // and the boxes are halved back. The 500 x 332 group is searched at 1000 x 664, while 2000 x
    // 1328 is searched as it is.
    if (std::max(picture.width(), picture.height()) <= 1000) {
        dlib::pyramid_up(grey);
        scale = 2;
    }
    std::vector<dlib::rect_detection> found;
    // 0.2 is passed as dlib's adjustment to the detection threshold.
    detector(grey, found, 0.2);
    std::vector<Detection> detections;
    for (const auto& d : found)
        detections.push_back({{d.rect.left() / scale, d.rect.top() / scale,
                               d.rect.width() / scale, d.rect.height() / scale},
                              d.detection_confidence,
                              FacePose(d.weight_index)});
    return detections;
}

TEST(Faces, ThreadsAndBandsChangeNoDetection) {
    // A group photo (500 x 332, six labelled faces; searched enlarged) and the same at
    // 2000 x 1328 and 3000 x 1992 (searched as they are, their levels cut into bands), with
    // the AVX2 build where the processor has it and with the portable one.
    Scratch scratch;
    const test::Image group = test::openImage(test::fixture("group.jpg"));
    FaceFinder one(1), four(4);
    for (double factor : {1.0, 4.0, 6.0}) {
        test::save(test::resized(group, factor), scratch.path("group.png"));
        const auto picture = load(scratch.path("group.png"));
        ASSERT_TRUE(picture);
        const auto alone = dlibAlone(*picture);
        // At least five of the six faces must be found, so there is something to compare.
        EXPECT_GE(alone.size(), 5u) << factor;
        for (const bool vector : {true, false}) {
            // The switch is a free function, so it is set before both finders run. The loop tries
            // the vector path first, then the portable one.
            faces::useAvx2(vector);
            for (FaceFinder* finder : {&one, &four}) {
                const auto found = finder->detections(*picture);
                // The comparison is index by index with exact equality of doubles, so the finder
                // must give the same boxes, scores and poses in the same order as the one-thread
                // dlib search.
                ASSERT_EQ(found.size(), alone.size()) << factor << " " << vector;
                for (std::size_t i = 0; i < found.size(); ++i) {
                    const auto where = ::testing::Message()
                                       << factor << " #" << i << (vector ? " AVX2" : "");
                    EXPECT_EQ(found[i].rect.x, alone[i].rect.x) << where;
                    EXPECT_EQ(found[i].rect.y, alone[i].rect.y) << where;
                    EXPECT_EQ(found[i].rect.width, alone[i].rect.width) << where;
                    EXPECT_EQ(found[i].rect.height, alone[i].rect.height) << where;
                    EXPECT_EQ(found[i].score, alone[i].score) << where;
                    EXPECT_EQ(found[i].pose, alone[i].pose) << where;
                }
            }
            // The written answers, quality and sharpness included, must also be identical between
            // the two finders.
            EXPECT_EQ(answerLine(one.faces(*picture)), answerLine(four.faces(*picture)))
                << factor;
        }
        // The vector path is switched back on after each factor so that no later test runs on the
        // portable path.
        faces::useAvx2(true);
    }
}

TEST(Quality, EachIngredientPullsTheFigureDown) {
    // The fields in order are score, pose, sharpness, mean grey and clipped fraction. Each lambda
    // below changes one of them from this good baseline.
    const FaceSigns good{1.5, FacePose::front, 600, 150, 0.01};
    const double q = captureQuality(good);
    EXPECT_GT(q, 0.7);
    EXPECT_LE(q, 1.0);
    // Copies the baseline, applies one change and scores the copy, so each check isolates one
    // ingredient.
    auto with = [&](auto change) {
        FaceSigns s = good;
        change(s);
        return captureQuality(s);
    };
    EXPECT_LT(with([](FaceSigns& s) { s.score = 0.3; }), q);
    EXPECT_LT(with([](FaceSigns& s) { s.sharp = 20; }), q);
    EXPECT_LT(with([](FaceSigns& s) { s.meanGrey = 35; }), q);
    EXPECT_LT(with([](FaceSigns& s) { s.meanGrey = 235; }), q);
    EXPECT_LT(with([](FaceSigns& s) { s.clipped = 0.4; }), q);
    EXPECT_LT(with([](FaceSigns& s) { s.pose = FacePose::turnedLeft; }), q);
    EXPECT_LT(with([](FaceSigns& s) { s.pose = FacePose::tiltedRight; }), q);
    // Dark and light skin under good light are judged alike.
    EXPECT_DOUBLE_EQ(with([](FaceSigns& s) { s.meanGrey = 80; }),
                     with([](FaceSigns& s) { s.meanGrey = 180; }));
    // Even the worst score, no sharpness and every pixel clipped, all at once, must not take the
    // figure below zero.
    EXPECT_GE(with([](FaceSigns& s) {
                  s.score = -5;
                  s.sharp = 0;
                  s.clipped = 1;
              }),
              0.0);
}

// In a 100 x 100 picture, a 40-wide box at x = -31 keeps columns 0 to 8, which is nine, and is
// accepted. At x = -32 it keeps eight and is refused.
TEST(Quality, NeedsNinePixelsOfTheFaceInsideThePicture) {
    const Picture picture(100, 100);
    EXPECT_TRUE(faceSigns(picture, {{10, 10, 40, 40}, 1, FacePose::front}, 0));
    EXPECT_TRUE(faceSigns(picture, {{-31, 10, 40, 40}, 1, FacePose::front}, 0));
    EXPECT_FALSE(faceSigns(picture, {{-32, 10, 40, 40}, 1, FacePose::front}, 0));
    // At (95, 95) only 5 columns and 5 rows lie inside. That is 25 pixels in all, yet it is
    // refused, so the nine counts along each side, not as an area.
    EXPECT_FALSE(faceSigns(picture, {{95, 95, 40, 40}, 1, FacePose::front}, 0));
}

} // namespace
} // namespace see
