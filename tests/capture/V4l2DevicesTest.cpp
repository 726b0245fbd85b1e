/*
 * Checks V4l2Devices against a device tree it builds in a temporary folder: FakeTree writes sysfs
 * name and index files, empty node files and by-id or by-path links, then passes both roots to
 * V4l2Devices. The tests expect how cameras are listed and found, how a probe filters nodes, and
 * when camerasAllowed refuses.
 */
#include "media/V4l2Devices.h"
#include "media/LinuxDevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// A device tree on disk: sysfs entries under sys/, nodes and their links under dev/.
class FakeTree : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    V4l2Roots roots() const { return {dir.path() + "/sys", dir.path() + "/dev"}; }

    // With withNode false only the sysfs entry is written, with no file under dev/, like a device
    // that has gone.
    void node(const QString& video, const QString& name, int index, bool withNode = true) {
        const QString sys = dir.path() + "/sys/class/video4linux/" + video;
        QDir().mkpath(sys);
        write(sys + "/name", name + "\n");
        write(sys + "/index", QString::number(index) + "\n");
        QDir().mkpath(dir.path() + "/dev");
        if (withNode) write(dir.path() + "/dev/" + video, "");
    }
    void link(const QString& kind, const QString& name, const QString& video) {
        QDir().mkpath(dir.path() + "/dev/v4l/" + kind);
        // The target is relative, so from dev/v4l/KIND/ it resolves to dev/VIDEO in the same tree.
        QFile::link("../../" + video, dir.path() + "/dev/v4l/" + kind + "/" + name);
    }
    QString path(const QString& rel) const { return dir.path() + "/" + rel; }

    // A failed open is recorded by ASSERT_TRUE, which returns from this helper only; the calling
    // test carries on.
    static void write(const QString& file, const QString& text) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

    QTemporaryDir dir;
};

} // namespace

// Expected: video1 (index 1) and video3 (no node) are left out, video10 comes after video2 by
// number rather than text order, and the id is the by-id link, else the by-path link, else the
// node path.
TEST_F(FakeTree, ListsPictureNodesInNumberOrderWithStableIds) {
    node("video0", "HD Pro Webcam C920", 0);
    node("video1", "HD Pro Webcam C920", 1); // its metadata node
    node("video10", "Loopback", 0);
    node("video2", "USB Capture HDMI", 0);
    node("video3", "Gone", 0, false); // sysfs entry without a node
    link("by-id", "usb-046d_HD_Pro_Webcam_C920_A1B2C3-video-index0", "video0");
    link("by-id", "usb-046d_HD_Pro_Webcam_C920_A1B2C3-video-index1", "video1");
    link("by-path", "pci-0000:00:14.0-usb-0:2:1.0-video-index0", "video2");

    const auto cams = V4l2Devices(roots()).list();
    const std::vector<V4l2Camera> want = {
        {path("dev/v4l/by-id/usb-046d_HD_Pro_Webcam_C920_A1B2C3-video-index0"),
         "HD Pro Webcam C920", path("dev/video0")},
        {path("dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"), "USB Capture HDMI",
         path("dev/video2")},
        {path("dev/video10"), "Loopback", path("dev/video10")},
    };
    EXPECT_EQ(cams, want);

    // Lookup takes the id that list reports; an unknown id finds nothing.
    const auto found = V4l2Devices(roots()).find(want[1].id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->node, path("dev/video2"));
    EXPECT_FALSE(V4l2Devices(roots()).find("/dev/v4l/by-id/nothing"));
}

TEST_F(FakeTree, NodesThatDoNotCaptureAreLeftOut) {
    node("video0", "Codec", 0);
    node("video1", "Camera", 0);
    // The probe is given each node path and replaces the default capture check.
    const V4l2Devices devices(roots(), [](const QString& n) {
        return n.endsWith("video0") ? V4l2Devices::Probe::other : V4l2Devices::Probe::capture;
    });
    const auto cams = devices.list();
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_EQ(cams[0].name, "Camera");
}

TEST_F(FakeTree, NoTreeAtAllIsNoCamera) {
    EXPECT_TRUE(V4l2Devices(roots()).list().empty());
    EXPECT_TRUE(camerasAllowed(V4l2Devices(roots()))); // nothing to refuse
}

TEST_F(FakeTree, ACameraThatCannotBeOpenedIsRefused) {
    node("video0", "Camera", 0, false);
    // A folder in place of the node file lets the camera be listed while opening it fails.
    QDir().mkpath(path("dev/video0")); // exists, but opening it for reading and writing fails
    ASSERT_EQ(V4l2Devices(roots()).list().size(), 1u);
    EXPECT_FALSE(camerasAllowed(V4l2Devices(roots())));
    // Adding a second camera whose node is an openable file makes camerasAllowed true again.
    node("video1", "Second camera", 0);
    EXPECT_TRUE(camerasAllowed(V4l2Devices(roots())));
}
