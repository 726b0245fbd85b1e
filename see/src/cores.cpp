/*
 * Counts the cores the affinity mask allows, lowers that by an environment limit, and clamps the
 * result to the caller's ceiling.
 */
#include "cores.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace see {

int coresToUse(int most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // One core when the affinity query fails.
    int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (const char* limit = std::getenv("VANTREL_SEE_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(limit, &end, 10);
        // A limit that is not a whole number of at least 1, such as 0 or 4x, is ignored.
        if (end != limit && *end == '\0' && n >= 1) cores = int(std::min<long>(cores, n));
    }
    return std::clamp(cores, 1, std::max(1, most));
}

} // namespace see
