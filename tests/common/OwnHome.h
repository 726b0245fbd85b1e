#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

// Points HOME and TMPDIR (and, when asked, XDG_RUNTIME_DIR) at a fresh folder of the test
// program's own, so settings, takes, the log and the recorders' meeting folder never touch
// the user's; the folder goes when the program ends.
class OwnHome {
public:
    explicit OwnHome(const char* name, bool runtime = false)
        : home_("/tmp/" + std::string(name) + "-XXXXXX") {
        if (!mkdtemp(home_.data())) {
            home_.clear();
            return;
        }
        setenv("HOME", home_.c_str(), 1);
        const std::string tmp = home_ + "/tmp";
        mkdir(tmp.c_str(), 0700);
        setenv("TMPDIR", tmp.c_str(), 1);
        if (runtime) {
            const std::string run = home_ + "/run";
            mkdir(run.c_str(), 0700);
            setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        }
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            unsetenv(v);
    }
    ~OwnHome() {
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

private:
    std::string home_;
};
