#pragma once

#include "media/Sample.h"

#include <string>

namespace vantrel {

// How hard x264 works on one picture track. Two writers may run at once (camera and
// screen), and both have to keep up in real time on a small machine, so the setting
// follows the picture size and the cores this process may use.
struct Speed {
    std::string preset; // x264 preset
    std::string params; // extra x264 parameters
    int threads = 1;
};

// Cores this process may run on (its CPU affinity, so `taskset` is honoured).
int usableCores();

Speed chooseSpeed(VideoDims dims, int cores);
// The settings that go with a given preset (threads for `cores`).
Speed speedFor(const std::string& preset, int cores);

} // namespace vantrel
