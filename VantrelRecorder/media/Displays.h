#pragma once

#include <QString>
#include <cstdint>
#include <optional>

class QScreen;

namespace vantrel {

// The stable 32-bit number of a connected screen, the same number the screen feed looks
// displays up by; absent for a screen that is not a real output.
std::optional<uint32_t> displayNumber(const QScreen& screen);

} // namespace vantrel
