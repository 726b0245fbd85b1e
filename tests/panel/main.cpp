/*
 * Runs the panel tests under Qt's offscreen platform, set before QApplication exists, with a
 * private home.
 */
#include "../common/OwnHome.h"

#include <QApplication>
#include <gtest/gtest.h>

// The panel draws off screen.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const OwnHome home("vantrel-panel-tests");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
