#include "Env.h"

#include "base/Log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The log lands in a folder of this run; its place is fixed at the first line.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    av_log_set_level(AV_LOG_ERROR);
    QCoreApplication app(argc, argv); // finishing a take resumes on this thread's event loop
    return RUN_ALL_TESTS();
}
