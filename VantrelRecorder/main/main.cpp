#include "Args.h"
#include "Config.h"
#include "SelfTest.h"

#if __has_include("Snapshots.h")
#include "Snapshots.h"
#define VANTREL_HAS_SNAPSHOTS 1
#endif

#include <cstdio>

int main(int argc, char** argv) {
    using namespace vantrel;
    // Read once, before anything else runs; every run mode sees the same options.
    const Args args(argc, argv);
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
