#include "../common/OwnHome.h"

#include <QApplication>
#include <gtest/gtest.h>

// The shell's windows are made off screen.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const OwnHome home("vantrel-shell-tests", true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
