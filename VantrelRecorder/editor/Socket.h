#pragma once

#include "base/Fd.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <stop_token>

namespace vantrel {

// What a connection attempt gave: a connected non-blocking TCP socket, or why there is none.
struct Dialled {
    Fd socket;
    QString error;
    bool timedOut = false;
};

using Deadline = std::chrono::steady_clock::time_point;

// Connects to host (a name or an address) and port, trying each address the name has, until
// deadline. Blocks, so it belongs on a worker thread; gives up soon after stop is requested.
Dialled dial(const QString& host, quint16 port, Deadline deadline, std::stop_token stop);

// The words the network library uses for a socket error, so a failure reads the same
// whichever way a request went.
QString socketError(int error);

// Milliseconds from now to deadline for poll(): at least 0, at most `slice`.
int until(Deadline deadline, std::chrono::milliseconds slice);

} // namespace vantrel
