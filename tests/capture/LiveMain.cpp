/*
 * Implements the helpers declared in Live.h and the test program's main. spinUntil turns the Qt
 * event loop in short slices until a condition holds. PrivatePulse runs a pulseaudio process from
 * a script in a temporary folder, points PULSE_SERVER at its socket while it lives and puts the
 * previous value back when destroyed. main sets XDG_STATE_HOME to a temporary folder before
 * anything else, and logText reads the log from there.
 */
#include "Live.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vantrel::live {

// done() is checked first, so a condition already true returns at once without turning the loop;
// past the deadline it returns false.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // Each slice handles events for up to 20 ms and then sleeps 5 ms, so the deadline may be
        // overrun by about one slice.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void spinFor(std::chrono::milliseconds span) {
    // The condition never holds, so this always runs for the whole span.
    spinUntil([] { return false; }, span);
}

QString logText() {
    QFile f(qEnvironmentVariable("XDG_STATE_HOME") + "/Logs/Vantrel Recorder.log");
    // A log that does not exist yet reads as empty text.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

int sh(const QString& command) {
    // QProcess::execute gives the exit code, or a negative value when the shell cannot be started
    // or crashes.
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
}

struct PrivatePulse::Impl {
    QTemporaryDir dir;
    QProcess server;
    QByteArray previous;
    QString address;
};

PrivatePulse::PrivatePulse() : impl_(new Impl) {
    // The socket path matches the one the server script loads, so it stays the same across stop()
    // and start().
    impl_->address = "unix:" + impl_->dir.path() + "/native";
    impl_->previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", impl_->address.toUtf8());
    ok_ = start();
}

// PULSE_SERVER is put back before the server is killed.
PrivatePulse::~PrivatePulse() {
    qputenv("PULSE_SERVER", impl_->previous);
    stop();
    delete impl_;
}

bool PrivatePulse::start() {
    const QString dir = impl_->dir.path();
    QFile script(dir + "/server.pa");
    if (!script.open(QIODevice::WriteOnly)) return false;
    // Anonymous access on the folder's socket, a null sink named vantrel_room, a 440 Hz sine
    // played into it, and its monitor as the default source.
    script.write(("load-module module-native-protocol-unix socket=" + dir +
                  "/native auth-anonymous=1\n"
                  "load-module module-null-sink sink_name=vantrel_room\n"
                  "load-module module-sine sink=vantrel_room frequency=440\n"
                  "set-default-source vantrel_room.monitor\n")
                     .toUtf8());
    script.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and XDG_RUNTIME_DIR point into the temporary folder, so the server keeps its state
    // there.
    env.insert("HOME", dir);
    env.insert("XDG_RUNTIME_DIR", dir);
    // Drops the address the constructor set, so the server does not read it.
    env.remove("PULSE_SERVER");
    // No D-Bus: the shared test server may hold the sound server's bus name already.
    env.remove("DISPLAY");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    impl_->server.setProcessEnvironment(env);
    impl_->server.start("pulseaudio", {"-n", "-F", script.fileName(), "--daemonize=no",
                                       "--exit-idle-time=-1", "--system=false", "--disallow-exit",
                                       "--use-pid-file=no", "--log-target=file:" + dir + "/log"});
    // The server is up once pactl info succeeds against its socket; it gets 10 s.
    const bool up =
        spinUntil([this] { return pactl("info >/dev/null 2>&1") == 0; }, std::chrono::seconds(10));
    if (!up) {
        QFile log(dir + "/log");
        log.open(QIODevice::ReadOnly);
        fprintf(stderr, "sound server did not start: %s\n%s\n",
                qPrintable(impl_->server.errorString()), log.readAll().constData());
    }
    return up;
}

void PrivatePulse::stop() {
    impl_->server.kill();
    // Waits for the process to end, so start() can be called again on the same folder.
    impl_->server.waitForFinished();
}

int PrivatePulse::pactl(const QString& arguments) {
    // The address goes on the command line, so pactl reaches this server whatever PULSE_SERVER
    // holds.
    return sh("PULSE_SERVER=" + impl_->address + " pactl " + arguments);
}

} // namespace vantrel::live

int main(int argc, char** argv) {
    // The log goes to a folder of the test's own.
    QTemporaryDir state;
    // Set before the application and the tests exist, so everything they log goes to this folder.
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    testing::InitGoogleTest(&argc, argv);
    // With an X server the screens are real (the display numbers are checked against them).
    std::unique_ptr<QCoreApplication> app;
    // With DISPLAY set, a QGuiApplication on xcb is made; otherwise a plain QCoreApplication.
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
