// Prints the x264 settings a movie writer chooses, for benchmarks that give a peer the same:
//   bench-take-speed WIDTH HEIGHT CORES  ->  preset<TAB>x264 params<TAB>threads
#include "take/Speed.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench-take-speed WIDTH HEIGHT CORES\n");
        return 2;
    }
    const vantrel::Speed s = vantrel::chooseSpeed({std::atoi(argv[1]), std::atoi(argv[2])},
                                                  std::atoi(argv[3]));
    std::printf("%s\t%s\t%d\n", s.preset.c_str(), s.params.c_str(), s.threads);
    return 0;
}
