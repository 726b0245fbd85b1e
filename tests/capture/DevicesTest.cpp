/*
 * Checks that LinuxDevices lists microphones from a PulseAudio server and cameras from a temporary
 * folder laid out as sys and dev, and that it calls onChange as they come and go. Tests that need
 * a sound server skip unless PULSE_SERVER is set, and each starts a PrivatePulse of its own so it
 * can load and unload devices. Changes are polled with spinUntil, which turns the event loop
 * between checks.
 */
#include "Live.h"
#include "media/LinuxDevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Matches on id only; the name is ignored.
bool has(const std::vector<DeviceInfo>& list, const QString& id) {
    return std::any_of(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.id == id; });
}

// Makes a camera as the device tree shows one: sys/class/video4linux/<video> with a name and an
// index of 0, plus an empty dev/<video> node. A failed ASSERT here returns from this helper only,
// not from the test.
void addCamera(const QString& root, const QString& video, const QString& name) {
    const QString sys = root + "/sys/class/video4linux/" + video;
    QDir().mkpath(sys);
    QDir().mkpath(root + "/dev");
    for (const auto& [file, text] : {std::pair{sys + "/name", name},
                                     {sys + "/index", QString("0")},
                                     {root + "/dev/" + video, QString()}}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
}

} // namespace

// The private server's script makes vantrel_room.monitor the default source, so it is the one
// microphone at the start.
TEST(LinuxDevices, MicrophonesAreTheSoundServersSourcesWithItsDefault) {
    NEED_ENV("PULSE_SERVER");
    live::PrivatePulse pulse; // devices come and go on a server of the test's own
    ASSERT_TRUE(pulse.ok());
    QTemporaryDir tree;
    // The empty temporary tree keeps the host's own cameras out of the list.
    LinuxDevices devices(V4l2Devices({tree.path() + "/sys", tree.path() + "/dev"}));
    // The only source is the monitor of the room; as the default it is listed.
    EXPECT_EQ(devices.defaultMicrophone(), QString("vantrel_room.monitor"));
    const auto mics = devices.microphones();
    ASSERT_EQ(mics.size(), 1u);
    EXPECT_EQ(mics[0].id, "vantrel_room.monitor");
    EXPECT_FALSE(mics[0].name.isEmpty());
    // allowed() is a coroutine task; waitFor runs it to the end here.
    EXPECT_TRUE(QCoro::waitFor(devices.allowed(Kind::audio)));

    // A microphone that comes and goes is noticed; a monitor that is not the default is not
    // a microphone.
    int changes = 0;
    devices.onChange = [&] { ++changes; };
    // pactl runs through sh, so the redirection works; this sink's monitor, vantrel_other.monitor,
    // is not the default.
    ASSERT_EQ(pulse.pactl("load-module module-null-sink sink_name=vantrel_other >/dev/null"), 0);
    ASSERT_EQ(pulse.pactl("load-module module-sine-source source_name=vantrel_tone >/dev/null"), 0);
    EXPECT_TRUE(live::spinUntil([&] { return has(devices.microphones(), "vantrel_tone"); }, 5s));
    // onChange is waited for on its own, with a shorter limit, after the list already shows the
    // tone.
    EXPECT_TRUE(live::spinUntil([&] { return changes > 0; }, 2s));
    EXPECT_FALSE(has(devices.microphones(), "vantrel_other.monitor"));

    // A new default is followed.
    ASSERT_EQ(pulse.pactl("set-default-source vantrel_tone"), 0);
    EXPECT_TRUE(live::spinUntil(
        [&] { return devices.defaultMicrophone() == QString("vantrel_tone"); }, 5s));
    // Once the default moves away, the room's monitor is an ordinary monitor and leaves the list.
    EXPECT_TRUE(
        live::spinUntil([&] { return !has(devices.microphones(), "vantrel_room.monitor"); }, 5s));

    const int before = changes;
    ASSERT_EQ(pulse.pactl("unload-module module-sine-source"), 0);
    EXPECT_TRUE(live::spinUntil([&] { return !has(devices.microphones(), "vantrel_tone"); }, 5s));
    EXPECT_TRUE(live::spinUntil([&] { return changes > before; }, 2s));
}

// stop() kills the server and start() brings it back at the same socket, so exactly one change is
// expected for each.
TEST(LinuxDevices, ASoundServerThatGoesAwayAndComesBackIsFollowed) {
    NEED_ENV("PULSE_SERVER");
    live::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ok());
    QTemporaryDir tree;
    LinuxDevices devices(V4l2Devices({tree.path() + "/sys", tree.path() + "/dev"}));
    ASSERT_EQ(devices.microphones().size(), 1u);
    int changes = 0;
    devices.onChange = [&] { ++changes; };
    pulse.stop();
    EXPECT_TRUE(live::spinUntil([&] { return devices.microphones().empty() && changes == 1; }, 5s));
    EXPECT_EQ(devices.defaultMicrophone(), std::nullopt);
    ASSERT_TRUE(pulse.start());
    EXPECT_TRUE(
        live::spinUntil([&] { return devices.microphones().size() == 1u && changes == 2; }, 8s));
}

// PULSE_SERVER points at a socket that cannot exist, and is put back afterwards.
TEST(LinuxDevices, NoSoundServerMeansNoMicrophonesAndNoAccess) {
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/vantrel-no-server");
    {
        QTemporaryDir tree;
        LinuxDevices devices(V4l2Devices({tree.path() + "/sys", tree.path() + "/dev"}));
        EXPECT_TRUE(devices.microphones().empty());
        EXPECT_EQ(devices.defaultMicrophone(), std::nullopt);
        EXPECT_FALSE(QCoro::waitFor(devices.allowed(Kind::audio)));
    }
    qputenv("PULSE_SERVER", previous);
}

// Needs no sound server: cameras come only from the temporary tree.
TEST(LinuxDevices, CamerasFromTheDeviceTreeAndTheirComingAndGoing) {
    QTemporaryDir tree;
    const QString root = tree.path();
    LinuxDevices devices(V4l2Devices({root + "/sys", root + "/dev"}));
    // No camera is no fault.
    EXPECT_TRUE(devices.cameras().empty());
    EXPECT_EQ(devices.defaultCamera(), std::nullopt);
    // With no camera, video access is still reported as allowed.
    EXPECT_TRUE(QCoro::waitFor(devices.allowed(Kind::video)));

    int changes = 0;
    devices.onChange = [&] { ++changes; };
    addCamera(root, "video0", "Desk camera");
    addCamera(root, "video2", "Room camera");
    ASSERT_TRUE(live::spinUntil([&] { return changes > 0; }, 5s));
    const auto cams = devices.cameras();
    ASSERT_EQ(cams.size(), 2u);
    // A camera's id is its dev path and its name comes from the sys name file; video0 sorts first
    // and is the default.
    EXPECT_EQ(cams[0], (DeviceInfo{root + "/dev/video0", "Desk camera"}));
    EXPECT_EQ(devices.defaultCamera(), root + "/dev/video0");
    EXPECT_TRUE(QCoro::waitFor(devices.allowed(Kind::video)));

    const int before = changes;
    // Only the dev node goes; its sys entry stays, yet the test expects the camera to leave the
    // list.
    QFile::remove(root + "/dev/video0");
    ASSERT_TRUE(live::spinUntil([&] { return changes > before; }, 5s));
    ASSERT_EQ(devices.cameras().size(), 1u);
    EXPECT_EQ(devices.cameras()[0].name, "Room camera");
}
