#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vantrel {

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, kill, Ctrl-C, a closed terminal) handed to
// the event loop: the handler only writes the signal's number into a socket pair, and the
// loop reads it and calls `arrived` on the main thread.
class Signals : public QObject {
public:
    // Installs the handlers; from then on these signals no longer end the process. Call
    // early, before anything else starts threads; signals that come before the event loop
    // turns wait in the socket pair. Once per process.
    static bool install();

    // Starts passing the signals on; needs the application object.
    explicit Signals(std::function<void(int signal)> arrived, QObject* parent = nullptr);
    ~Signals() override;

    // "SIGTERM", "SIGINT", "SIGHUP"…
    static const char* name(int signal);

private:
    void read();

    std::function<void(int)> arrived_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vantrel
