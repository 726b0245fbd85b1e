// The recorder on the machine's own devices (whatever this machine has: often no camera and
// no sound server) opens, keeps its lists and stays in setup without a crash.

#include "Fakes.h"

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

TEST(RecorderOnThisMachine, OpensWithWhateverDevicesThereAre) {
    QTemporaryDir dir;
    RecorderParts parts = linuxParts();
    parts.store = std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat);
    parts.quit = [] {};
    parts.keepAwake = [](bool) {};
    Config config;
    config.preset = "screen";
    Recorder r(config, std::move(parts));
    r.open();
    spin(1.0);
    EXPECT_EQ(r.phase(), Recorder::Phase::setup);
    for (const auto& d : r.displays())
        EXPECT_GT(d.frame.width(), 0);
    r.press(); // records whatever was found, or says nothing is chosen
    spin(0.5);
    EXPECT_NE(r.phase(), Recorder::Phase::failed);
}

} // namespace
} // namespace vantrel::test
