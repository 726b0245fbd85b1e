// The machine's own camera, microphone, screen and device list on the Linux desktop.

#include "Parts.h"

#include "media/Capture.h"
#include "media/Displays.h"
#include "media/LinuxDevices.h"
#include "media/PortalScreen.h"
#include "media/PortalScreenFeed.h"
#include "media/ScreenFeed.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <atomic>

namespace vantrel {

namespace {

// Without a QGuiApplication there are no Qt screens, so the list is empty.
std::vector<ScreenInfo> qtScreens() {
    std::vector<ScreenInfo> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    for (QScreen* screen : QGuiApplication::screens())
        out.push_back({displayNumber(*screen), screen->name(), QRectF(screen->geometry()),
                       screen->devicePixelRatio()});
    return out;
}

} // namespace

// Builds the machine's parts: the capture library for camera and microphone, the portal screen
// feed on Wayland and the direct one otherwise, the Linux device list and Qt's screens. Members
// not set here stay empty and get the recorder's defaults.
RecorderParts linuxParts() {
    RecorderParts parts;
    parts.capture = [](SerialQueue& queue, SampleSink sink) {
        return std::make_unique<Capture>(queue, std::move(sink));
    };
    if (waylandSession()) {
        // Only the desktop's portal may record a Wayland screen; it asks the user at the
        // first take, so access counts as granted until the desktop has said no.
        auto refused = std::make_shared<std::atomic<bool>>(false);
        parts.screenFeed = [refused](SerialQueue& queue, SampleSink sink) {
            // Each token read or write opens its own QSettings with the same names as the
            // recorder's default store, keeping the token under "screenToken" there.
            const auto settings = [] {
                return std::make_shared<QSettings>(QStringLiteral("Vantrel"),
                                                   QStringLiteral("Vantrel Recorder"));
            };
            PortalScreenFeed::Tokens tokens{
                [settings] { return settings()->value(QStringLiteral("screenToken")).toString(); },
                [settings](const QString& token) {
                    auto store = settings();
                    // An empty token removes the key rather than storing an empty string.
                    if (token.isEmpty())
                        store->remove(QStringLiteral("screenToken"));
                    else
                        store->setValue(QStringLiteral("screenToken"), token);
                }};
            return std::make_unique<PortalScreenFeed>(queue, std::move(sink), std::move(tokens),
                                                      refused);
        };
        parts.screenAllowed = [refused] { return !refused->load(); };
        parts.screenByPortal = true;
    } else {
        parts.screenFeed = [](SerialQueue& queue, SampleSink sink) {
            return std::make_unique<ScreenFeed>(queue, std::move(sink));
        };
    }
    parts.devices = std::make_unique<LinuxDevices>();
    parts.screens = qtScreens;
    return parts;
}

} // namespace vantrel
