#pragma once

#include "Fault.h"

#include <string>
#include <utility>
#include <vector>

namespace standin {

struct Options {
    int port = 4747;   // 0 picks a free port
    std::string store; // empty: a new folder in the temporary directory
    std::vector<std::pair<std::string, Fault>> faults;
    bool help = false;

    // Throws std::invalid_argument with a readable reason.
    static Options parse(const std::vector<std::string>& args);
};

extern const char* const usage;

} // namespace standin
