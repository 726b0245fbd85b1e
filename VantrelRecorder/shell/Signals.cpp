/*
 * Passes termination signals from an async handler to the Qt event loop through a process-wide
 * Unix socket pair. install sets up the pair and the handlers. Each Signals object watches the
 * read end and hands every byte it reads, one signal number each, to its callback.
 */
#include "Signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

// [0] is read by the event loop, [1] written by the handler.
int pair[2] = {-1, -1};

void handler(int signal) {
    // The handler can interrupt code that is about to read errno, so the value write may change is
    // put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Never blocks: a full socket drops the signal, and one of the same kind is waiting.
    [[maybe_unused]] const ssize_t n = ::write(pair[1], &byte, 1);
    errno = saved;
}

} // namespace

bool Signals::install() {
    // Later calls reuse the existing pair and do not reinstall the handlers.
    if (pair[0] >= 0) return true;
    // Non-blocking, so neither the handler nor the draining loop can block.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, system calls that the signal interrupts could fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return true;
}

Signals::Signals(std::function<void(int)> arrived, QObject* parent)
    : QObject(parent), arrived_(std::move(arrived)) {
    // If install was not called, or failed, no notifier is made and the callback never runs.
    if (pair[0] < 0) return;
    notifier_ = new QSocketNotifier(pair[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Signals::read);
}

Signals::~Signals() = default;

void Signals::read() {
    unsigned char bytes[16];
    ssize_t n;
    // Reads until the non-blocking socket is empty, so one activation delivers every signal that
    // is waiting.
    while ((n = ::read(pair[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (arrived_) arrived_(bytes[i]);
}

const char* Signals::name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace vantrel
