#include "../common/OwnHome.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// The recorder reads screens and runs coroutines on the Qt event loop; no window system
// is needed.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const OwnHome home("vantrel-recorder-tests");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
