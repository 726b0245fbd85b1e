#pragma once

#include "analyst.h"

#include <cstdio>

namespace see {

// Answers every request line of `in` on `out`, one line each and in order, until `in`
// ends. Each answer is written whole, ending in a line feed; with `out` line-buffered it
// leaves at once.
void serve(std::FILE* in, std::FILE* out, Analyst& analyst);

} // namespace see
