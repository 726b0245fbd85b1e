#pragma once

#include "base/Config.h"

#include <QString>
#include <QStringList>

namespace vantrel {

// The snapshot mode: draws the panel in six fixed states into PNG files in `folder` and
// ends the process with status 0, whatever happened. Needs no display: without a chosen
// Qt platform it draws off screen.
[[noreturn]] void snapshots(const QString& folder, Config config);

// The pictures alone, without ending the process; needs a QApplication. Returns the files
// written (a picture that cannot be made or written is left out).
QStringList writeSnapshots(const QString& folder, Config config);

} // namespace vantrel
