#pragma once

#include "Sample.h"

#include <optional>

namespace vantrel {

// The loudest sample of a stretch of sound as a fraction of full scale (0 to 1), or
// nothing when its format cannot be measured. No state; any thread.
std::optional<float> peak(const Sample& sample);

} // namespace vantrel
