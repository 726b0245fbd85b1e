#include <QCoreApplication>
#include <gtest/gtest.h>

// Network replies and coroutines need a Qt event loop; QCoro::waitFor spins it per test.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
