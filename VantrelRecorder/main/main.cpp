#include "Args.h"
#include "Config.h"
#include "SelfTest.h"

#if __has_include("Snapshots.h")
#include "Snapshots.h"
#define VANTREL_HAS_SNAPSHOTS 1
#endif

#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    using namespace vantrel;
    // Read once, before anything else runs; every run mode sees the same options.
    const Args args(argc, argv);
    // The encoders' chatter (settings banners, statistics) is not for the user; real
    // failures reach the log through the movie writer.
    av_log_set_level(AV_LOG_ERROR);
    const Config config(args);

    if (auto folder = args.value(QStringLiteral("--selftest"))) selfTest(*folder, args, config);
#ifdef VANTREL_HAS_SNAPSHOTS
    if (auto folder = args.value(QStringLiteral("--snapshot"))) snapshots(*folder, config);
#endif
    std::fputs("VantrelRecorder: the panel application is not part of this build yet; "
               "use --selftest <folder>.\n",
               stderr);
    return 0;
}
