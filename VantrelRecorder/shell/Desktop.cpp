/*
 * Checks, before Qt starts, whether the panel can be shown. It takes the platform Qt was asked for
 * from the command line or QT_QPA_PLATFORM, keeps its bare name, and tests DISPLAY and
 * WAYLAND_DISPLAY for that platform, trying a real X connection when X is used; the result is a
 * message for standard error, or nothing.
 */
#include "Desktop.h"

#include <xcb/xcb.h>

#include <cstring>

namespace vantrel {

namespace {

QString platform(int argc, char** argv) {
    // The bound i + 1 < argc keeps argv[i + 1] in range, so a trailing "-platform" without a value
    // is ignored and the environment decides.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

std::optional<QString> unreachableX(const QString& display) {
    // A null display name makes xcb connect to the display named by DISPLAY; `display` only fills
    // the message.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!error) return std::nullopt;
    return QStringLiteral("VantrelRecorder cannot reach the X display %1: is its X server "
                          "running, and may this user use it?")
        .arg(display);
}

} // namespace

std::optional<QString> missingDisplay(int argc, char** argv) {
    // Options and fallbacks are cut off: "xcb:foo=bar" gives "xcb", "wayland;xcb" gives "wayland".
    const QString wanted = platform(argc, argv).section(QLatin1Char(':'), 0, 0).section(QLatin1Char(';'), 0, 0);
    const QString x = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString none = QStringLiteral(
        "VantrelRecorder shows its panel on the desktop, but no display is set here (neither "
        "DISPLAY nor WAYLAND_DISPLAY). Start it from the desktop session; --selftest and "
        "--snapshot need no display.");
    // No platform named: a Wayland display wins, else an X display must be named and reachable.
    if (wanted.isEmpty()) {
        if (!wayland.isEmpty()) return std::nullopt;
        if (x.isEmpty()) return none;
        return unreachableX(x);
    }
    if (wanted == QLatin1String("xcb")) {
        if (x.isEmpty()) return none;
        return unreachableX(x);
    }
    // Wayland without WAYLAND_DISPLAY is refused only when XDG_RUNTIME_DIR is unset as well; any
    // other platform, such as offscreen, needs no check.
    if (wanted.startsWith(QLatin1String("wayland")) && wayland.isEmpty() &&
        qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return none;
    return std::nullopt;
}

} // namespace vantrel
