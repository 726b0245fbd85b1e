// The machine's own camera, microphone, screen and device list on the Linux desktop.

#include "Parts.h"

#include "media/Capture.h"
#include "media/Displays.h"
#include "media/LinuxDevices.h"
#include "media/ScreenFeed.h"

#include <QGuiApplication>
#include <QScreen>

namespace vantrel {

namespace {

std::vector<ScreenInfo> qtScreens() {
    std::vector<ScreenInfo> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    for (QScreen* screen : QGuiApplication::screens())
        out.push_back({displayNumber(*screen), screen->name(), QRectF(screen->geometry()),
                       screen->devicePixelRatio()});
    return out;
}

} // namespace

RecorderParts linuxParts() {
    RecorderParts parts;
    parts.capture = [](SerialQueue& queue, SampleSink sink) {
        return std::make_unique<Capture>(queue, std::move(sink));
    };
    parts.screenFeed = [](SerialQueue& queue, SampleSink sink) {
        return std::make_unique<ScreenFeed>(queue, std::move(sink));
    };
    parts.devices = std::make_unique<LinuxDevices>();
    parts.screens = qtScreens;
    return parts;
}

} // namespace vantrel
