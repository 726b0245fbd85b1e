#include "SessionBus.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace vantrel {

namespace {

// An address that no bus answers: D-Bus then reports "no bus" and launches nothing.
constexpr char nowhere[] = "unix:path=/nonexistent/vantrel-recorder-no-session-bus";

bool socketAt(const QByteArray& path) {
    struct stat s;
    return !path.isEmpty() && ::stat(path.constData(), &s) == 0 && S_ISSOCK(s.st_mode);
}

} // namespace

bool sessionBusPresent() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address != nowhere;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && socketAt(runtime + "/bus");
}

void withoutBusLaunch() {
    if (!sessionBusPresent()) qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere);
}

} // namespace vantrel
