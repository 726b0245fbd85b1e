#include "DisplayLoss.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace vantrel {

namespace {

// Handlers of exit() and of Qt's messages take no context: what they need lives here, set
// once by watchDisplayLoss() before either can run.
struct Watch {
    std::function<void()> gone;
    xcb_connection_t* connection = nullptr;
    std::thread::id main;
    QtMessageHandler previous = nullptr;
    std::atomic<bool> ran{false};
};

Watch& watch() {
    static Watch* w = new Watch; // never destroyed: exit() handlers still read it
    return *w;
}

// On the main thread, once, and only when Qt's own connection is broken: then nothing of
// Qt's will run after this but its exit(). The process then ends at once with Qt's status:
// exit()'s destructors would run under the worker threads still going, which can crash
// it, and everything of the take is on disk already (the log is written unbuffered).
void wrapUp() {
    Watch& w = watch();
    if (!w.connection || std::this_thread::get_id() != w.main) return;
    if (xcb_connection_has_error(w.connection) == 0) return;
    if (w.ran.exchange(true)) return;
    if (w.gone) w.gone();
    std::fflush(nullptr);
    ::_exit(1);
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Watch& w = watch();
    if (w.previous) w.previous(type, context, text);
    // Qt writes "The X11 connection broke…" and then exits; any message it writes once the
    // connection is broken is as good a moment, and the text is not relied upon.
    wrapUp();
}

void onExit() {
    wrapUp();
}

} // namespace

void watchDisplayLoss(std::function<void()> gone) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    Watch& w = watch();
    w.gone = std::move(gone);
    w.connection = x11->connection();
    w.main = std::this_thread::get_id();
    // Once the loop has ended the take has been dealt with, and the connection is soon
    // closed and freed: from then on there is nothing to watch.
    const auto disarm = [] { watch().connection = nullptr; };
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, disarm);
    QObject::connect(qGuiApp, &QObject::destroyed, disarm);
    w.previous = qInstallMessageHandler(onMessage);
    // For a Qt that exits without a word (its warnings filtered out, or another version).
    std::atexit(onExit);
}

} // namespace vantrel
