#pragma once

#include <cstdio>

namespace vantrel::test {

// Whether a memory bound means anything in this build. Under AddressSanitizer
// (scripts/sanitize.sh) the figures measure its shadow memory and the quarantine of freed
// blocks more than ours: the bound is not checked there, and the output says so.
inline bool boundsMemory(const char* what) {
#if defined(__SANITIZE_ADDRESS__)
    std::printf("not checked under AddressSanitizer (its own memory would be measured): %s\n",
                what);
    return false;
#else
    (void)what;
    return true;
#endif
}

} // namespace vantrel::test
