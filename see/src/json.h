#pragma once
// Compact JSON for answers. Our own writer rather than a library's: answers are a fixed,
// tiny shape, a number that JSON cannot hold must fail instead of turning into null, and
// text must come out as valid UTF-8.

#include "entries.h"

#include <optional>
#include <string>

namespace see {

// The answer object in compact form, or nothing when it cannot be written (a NaN or an
// infinity).
std::optional<std::string> serialise(const Answer& answer);

// The answer line without its line feed: the serialised object, or the fixed line for an
// answer that could not be written.
std::string answerLine(const Answer& answer);

} // namespace see
