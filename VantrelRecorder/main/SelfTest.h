#pragma once

#include "base/Args.h"
#include "base/Config.h"

#include <QString>

namespace vantrel {

// Records a short take from the test feed into folder, optionally hands it to the editor,
// prints one line (the JSON answer or "FAILED: …") and ends the process. Needs no display.
[[noreturn]] void selfTest(const QString& folder, const Args& args, const Config& config);

// The length of each half of the self-test's take, from its "--seconds" value.
double selfTestHalf(const std::optional<QString>& seconds);

} // namespace vantrel
