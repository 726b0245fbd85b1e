#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vantrel {

// The program and arguments that open the desktop's own settings page for a privacy anchor
// ("Privacy_Camera", "Privacy_Microphone", "Privacy_ScreenCapture"), given the desktop's
// name as $XDG_CURRENT_DESKTOP gives it; absent where no page is known.
std::optional<QStringList> settingsCommand(const QString& anchor, const QString& desktop);

// Whether that program exists here (on the PATH) for the anchor on the current desktop.
bool hasSettingsPane(const QString& anchor);

// Starts that program, if there is one; failures are ignored.
void openSettingsPane(const QString& anchor);

} // namespace vantrel
