#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

// The shell's windows are made off screen; settings, the log, takes and the recorders'
// meeting folder go to a home folder of the test's own.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string home = "/tmp/vantrel-shell-tests-XXXXXX";
    if (mkdtemp(home.data())) {
        setenv("HOME", home.c_str(), 1);
        const std::string tmp = home + "/tmp";
        mkdir(tmp.c_str(), 0700);
        setenv("TMPDIR", tmp.c_str(), 1);
        const std::string runtime = home + "/run";
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            unsetenv(name);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (home.find("XXXXXX") == std::string::npos) std::system(("rm -rf '" + home + "'").c_str());
    return status;
}
