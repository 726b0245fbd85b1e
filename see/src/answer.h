#pragma once

#include "analyst.h"
#include "entries.h"
#include "request.h"

namespace see {

// The answer to one request: the error for a malformed line, the error for a picture that
// cannot be read (looked at before the kind word), or the analysis the kind word asks for.
Answer answer(const Request& request, Analyst& analyst);

} // namespace see
