#pragma once

#include <QString>

#include <optional>

namespace vantrel {

// Why the panel cannot be shown here, as one line for standard error: no X or Wayland
// display is named, or the X display named cannot be reached. Absent when a display is
// there, or when Qt was told to use another platform (QT_QPA_PLATFORM=offscreen, or
// "-platform" on the command line), which needs none.
std::optional<QString> missingDisplay(int argc, char** argv);

} // namespace vantrel
