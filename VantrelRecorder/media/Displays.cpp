#include "Displays.h"
#include "ScreenSize.h"

#include <QScreen>

namespace vantrel {

// On X11 a screen's name is the name of its RandR monitor or output, which is also what the
// screen feed looks displays up by.
std::optional<uint32_t> displayNumber(const QScreen& screen) {
    const QByteArray name = screen.name().toUtf8();
    if (name.isEmpty()) return std::nullopt;
    return displayId(std::string_view(name.constData(), static_cast<size_t>(name.size())));
}

} // namespace vantrel
