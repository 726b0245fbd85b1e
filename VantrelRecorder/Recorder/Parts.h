#pragma once

#include "base/Config.h"
#include "media/Platform.h"
#include "media/SerialQueue.h"
#include "take/Result.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class Server;
class Take;
struct Saved;

// One screen as the system lists it, before the recorder numbers equal names.
struct ScreenInfo {
    std::optional<uint32_t> number; // absent: not a real output, left out
    QString name;
    QRectF frame;
    double scale = 1;
};

// Everything the recorder takes from the machine, so that tests can hand it fakes. Any
// member left empty gets the recorder's own default (named after each); the three device
// facilities default to "no devices at all". The application uses linuxParts().
struct RecorderParts {
    // Made once by the recorder with its samples queue and the sink into its router.
    std::function<std::unique_ptr<CaptureSource>(SerialQueue&, SampleSink)> capture;
    std::function<std::unique_ptr<ScreenSource>(SerialQueue&, SampleSink)> screenFeed;
    std::unique_ptr<DeviceDirectory> devices;

    // The system's screens in its order. Default: the QScreen list.
    std::function<std::vector<ScreenInfo>()> screens;
    // Whether the screen may be recorded now, without asking. Default: whether the
    // X display can be grabbed.
    std::function<bool()> screenAllowed;
    // Ask the system for screen access. Default: nothing (X11 has no such question).
    std::function<void()> askScreen;
    // The desktop's screen-cast portal grants screen access, one take at a time (Wayland):
    // a refusal is told in the desktop's words, with no settings page to open.
    bool screenByPortal = false;

    // Where the device choice is remembered. Default: QSettings("Vantrel",
    // "Vantrel Recorder").
    std::unique_ptr<QSettings> store;

    // Seconds on a steady clock. Default: std::chrono::steady_clock.
    std::function<double()> now;
    // Waits on the main thread's event loop. Default: a Qt timer that also ends when the
    // recorder goes. A wait given here must end by itself when its maker goes.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;

    // Default: finish() of the take library.
    std::function<QCoro::Task<TakeResult>(std::shared_ptr<Take>, SerialQueue&)> finish;
    // Default: save() of the editor library.
    std::function<QCoro::Task<Saved>(TakeResult, Config, Server&)> save;

    // Default: QDesktopServices::openUrl.
    std::function<void(const QUrl&)> openUrl;
    // Opens the desktop's settings page for a privacy anchor ("Privacy_Camera",
    // "Privacy_Microphone", "Privacy_ScreenCapture"). Default: the desktop's own settings
    // program where one is known, else nothing.
    std::function<void(const QString& anchor)> openPane;
    // Whether openPane opens a page for the anchor on this desktop: a message offers the
    // settings button only then. Default: whether the desktop's settings program is known
    // for it and installed.
    std::function<bool(const QString& anchor)> hasPane;
    // Asks the application to terminate. Default: QCoreApplication::quit.
    std::function<void()> quit;
    // Keeps the machine and its display awake while on; called with false whenever a take
    // ends. Default: org.freedesktop.ScreenSaver Inhibit over the session bus.
    std::function<void(bool on)> keepAwake;
};

// Camera, microphone and screen capture, the device list and the screen check of the Linux
// desktop (only in builds that have the capture library).
RecorderParts linuxParts();

} // namespace vantrel
