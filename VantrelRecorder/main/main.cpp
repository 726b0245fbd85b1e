#include "shell/AppDelegate.h"
#include "shell/Desktop.h"
#include "shell/DisplayLoss.h"
#include "shell/Signals.h"
#include "base/SessionBus.h"
#include "base/Log.h"
#include "base/Args.h"
#include "base/Config.h"
#include "SelfTest.h"
#include "Snapshots.h"

#include <QApplication>
#include <QList>
#include <QUrl>

#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    using namespace vantrel;
    // Read once, before anything else runs; every run mode sees the same options.
    const Args args(argc, argv);
    // The encoders' chatter (settings banners, statistics) is not for the user; real
    // failures reach the log through the movie writer.
    av_log_set_level(AV_LOG_ERROR);
    const Config config(args);

    if (auto folder = args.value(QStringLiteral("--selftest"))) selfTest(*folder, args, config);
    if (auto folder = args.value(QStringLiteral("--snapshot"))) snapshots(*folder, config);

    // The normal application: the floating panel is its whole user interface.
    if (const auto missing = missingDisplay(argc, argv)) {
        std::fputs(missing->toLocal8Bit().constData(), stderr);
        std::fputc('\n', stderr);
        return 1;
    }
    // Nothing but the recorder itself is started: without a session bus, whoever asks for
    // one (keep-awake, Qt's accessibility bridge) finds none instead of starting one.
    withoutBusLaunch();
    // Logout, shutdown, kill and Ctrl-C wrap a take up instead of cutting it off.
    Signals::install();

    QApplication app(argc, argv);
    AppDelegate::Hooks hooks;
    hooks.cycle = args.has(QStringLiteral("--cycle"));
    AppDelegate delegate(config, std::move(hooks));
    Signals polite([&delegate](int signal) {
        delegate.leave(QStringLiteral("quit on ") + QString::fromLatin1(Signals::name(signal)));
    });
    // The X server's loss ends the process from inside Qt; the take is wrapped up first.
    watchDisplayLoss([&delegate] { delegate.leaveNow(QStringLiteral("quit on the X server's loss")); });
    // A link opened by the desktop arrives as an argument of a new process.
    QList<QUrl> links;
    for (const QString& token : args.list) {
        const QUrl url(token, QUrl::StrictMode);
        if (url.scheme() == QLatin1String("vantrel-recorder")) links << url;
    }
    delegate.open(links);
    if (!delegate.launch()) return 0;
    QApplication::exec();
    return 0;
}
