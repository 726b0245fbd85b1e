// The snapshot mode: six pictures of the panel, their sizes and colours at known places.

#include "Rig.h"

#include "Snapshots.h"
#include "panel/Colors.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

// The pixel of a point of the card (20-point margin, two pixels per point).
QColor card(const QImage& image, double x, double y) {
    return at(image, int((20 + x) * 2), int((20 + y) * 2));
}

const QColor margin = Color(0xF3F1EF);
const QColor disc = Color(0xD80F0F);
const QColor white(255, 255, 255);

TEST(Snapshots, SixPicturesWithTheirSizesAndColours) {
    QTemporaryDir scratch;
    const QString folder = scratch.filePath("a/b/pictures");
    const QStringList written = writeSnapshots(folder, Config());
    ASSERT_EQ(written.size(), 6);

    const auto load = [&](const char* name) {
        QImage image(QDir(folder).filePath(QString::fromLatin1(name) + ".png"));
        EXPECT_FALSE(image.isNull()) << name;
        return image;
    };

    // Camera chosen: tall layout with the slot row, the placeholder and a plain red disc.
    const QImage camera = load("1-camera");
    ASSERT_EQ(camera.size(), QSize(824, 988));
    EXPECT_TRUE(near(at(camera, 0, 0), margin));
    EXPECT_TRUE(near(at(camera, 823, 987), margin));
    EXPECT_TRUE(near(card(camera, 0.3, 0.3), margin)); // outside the rounded corner
    EXPECT_TRUE(near(card(camera, 60, 150), Color(0x3A5FA8)));
    EXPECT_TRUE(near(card(camera, 186, 332), disc));
    EXPECT_TRUE(near(card(camera, 186, 312), disc));
    EXPECT_TRUE(near(card(camera, 150, 372.5), Color(0xFFD60A))); // meter at 0.86
    EXPECT_TRUE(near(card(camera, 280, 372.5), Color(0x3A5FA8)));
    EXPECT_TRUE(near(card(camera, 5, 392), Color(0x3A3436)));

    // Recording: the stop square on the disc, beside the pause button.
    const QImage recording = load("3-recording");
    ASSERT_EQ(recording.size(), QSize(824, 988));
    EXPECT_TRUE(near(card(recording, 213, 332), white));
    EXPECT_TRUE(near(card(recording, 213, 352), disc));
    EXPECT_TRUE(near(card(recording, 135, 332), QColor(36, 38, 56), 4)); // ink over blue

    // No camera: the short layout.
    const QImage flat = load("2-short-screen");
    ASSERT_EQ(flat.size(), QSize(824, 456));
    EXPECT_TRUE(near(card(flat, 366, 60), Color(0x1A1517)));
    EXPECT_TRUE(near(card(flat, 332, 77.5), disc));
    EXPECT_TRUE(near(card(flat, 5, 130), Color(0x3A3436)));

    // Folded while recording: red dot, stop sign, card colour round them.
    const QImage bar = load("4-bar-recording");
    ASSERT_EQ(bar.size(), QSize(704, 188));
    EXPECT_TRUE(near(card(bar, 16.5, 27), Color(0xFF3B30)));
    EXPECT_TRUE(near(card(bar, 240, 27), white));
    EXPECT_TRUE(near(card(bar, 240, 40), disc));
    EXPECT_TRUE(near(card(bar, 100, 4), Color(0x2A2426)));

    const QImage ready = load("5-bar-ready");
    ASSERT_EQ(ready.size(), QSize(704, 188));
    EXPECT_TRUE(near(card(ready, 16.5, 27), QColor(117, 113, 114), 2)); // white at 35 %
    EXPECT_TRUE(near(card(ready, 240, 27), disc));

    // The permission message under the short layout, with its button.
    const QImage trouble = load("6-trouble");
    EXPECT_EQ(trouble.width(), 824);
    EXPECT_GT(trouble.height(), (188 + 16 + 40) * 2);
    EXPECT_TRUE(near(card(trouble, 4, 125), Color(0x5A1A1A)));
    EXPECT_TRUE(near(card(trouble, 366, 60), Color(0x1A1517)));
    // "Open Settings": white at 16 % over the block, right-aligned 12 points in.
    EXPECT_TRUE(near(card(trouble, 372 - 12 - 4, 121 + 8 + 11.5), QColor(116, 63, 63), 3));
}

TEST(Snapshots, ReplacesOldFiles) {
    QTemporaryDir scratch;
    const QString folder = scratch.filePath("pictures");
    QDir().mkpath(folder);
    QFile old(QDir(folder).filePath("1-camera.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not a picture");
    old.close();
    EXPECT_EQ(writeSnapshots(folder, Config()).size(), 6);
    EXPECT_EQ(QImage(old.fileName()).size(), QSize(824, 988));
}

// The mode ends the process with status 0 whatever happened, even when no file can be
// written (the folder's parent is a file).
TEST(SnapshotsDeathTest, EndsWithStatusZero) {
    // Forked as is, so that the child writes where this test looks.
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir scratch;
    QFile blocker(scratch.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = scratch.filePath("file/pictures");
    EXPECT_EXIT(snapshots(blocked, Config()), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(QDir(blocked).exists());

    const QString fine = scratch.filePath("fine");
    EXPECT_EXIT(snapshots(fine, Config()), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(QDir(fine).entryList({"*.png"}, QDir::Files).size(), 6);
}

} // namespace
} // namespace vantrel::test
