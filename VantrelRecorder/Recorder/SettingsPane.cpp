/*
 * Turns a privacy anchor and the desktop's name into a command that opens that desktop's own
 * settings page, then checks for that command or starts it. settingsCommand depends only on its
 * two arguments. hasSettingsPane and openSettingsPane both read $XDG_CURRENT_DESKTOP and pass it
 * in. The first also checks that the program is on the PATH; the second starts it detached and
 * does not wait for it.
 */
#include "SettingsPane.h"

#include <QProcess>
#include <QStandardPaths>

namespace vantrel {

std::optional<QStringList> settingsCommand(const QString& anchor, const QString& desktop) {
    // "ubuntu:GNOME" becomes ["ubuntu", "gnome"], and empty pieces from "::" are dropped; each
    // piece must match a name exactly.
    const QStringList desktops = desktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto on = [&](const char* name) { return desktops.contains(QLatin1String(name)); };
    if (on("gnome") || on("unity") || on("budgie")) {
        // GNOME has camera and microphone switches; X11 screen capture needs no consent.
        if (anchor == QLatin1String("Privacy_Camera"))
            return QStringList{QStringLiteral("gnome-control-center"), QStringLiteral("camera")};
        if (anchor == QLatin1String("Privacy_Microphone"))
            return QStringList{QStringLiteral("gnome-control-center"),
                               QStringLiteral("microphone")};
        return std::nullopt;
    }
    if (on("kde")) {
        if (anchor == QLatin1String("Privacy_Microphone"))
            return QStringList{QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")};
        return std::nullopt;
    }
    // Any other desktop, or an empty variable, gets no command.
    return std::nullopt;
}

bool hasSettingsPane(const QString& anchor) {
    const auto command = settingsCommand(anchor, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    // Only the program is looked up; its arguments are not checked.
    return command && !QStandardPaths::findExecutable(command->first()).isEmpty();
}

void openSettingsPane(const QString& anchor) {
    const auto command = settingsCommand(anchor, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (!command) return;
    QStringList args = *command;
    // The first element is the program and the rest are its arguments.
    const QString program = args.takeFirst();
    QProcess::startDetached(program, args);
}

} // namespace vantrel
