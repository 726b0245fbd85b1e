/*
 * Resolves a host and port to stream addresses and tries each in turn with a non-blocking socket,
 * waiting in short poll slices so that a stop request or the deadline is noticed within about 100
 * ms. dial fills a Dialled with the connected socket, an error text, or timedOut. settle returns
 * -1 when it gives up for time or stop, and dial uses that to end its loop. socketError turns an
 * errno into a message, and until turns the deadline into a poll timeout.
 */
#include "Socket.h"

#include <QtGlobal>

#include <cerrno>
#include <memory>
#include <utility>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int until(Deadline deadline, std::chrono::milliseconds slice) {
    const auto left = deadline - Clock::now();
    // A deadline already passed gives 0, so poll returns at once instead of blocking.
    if (left <= Clock::duration::zero()) return 0;
    // Rounding up keeps a short remainder from becoming 0: 40.2 ms left gives 41, while 250.4 ms
    // left with a 100 ms slice gives 100.
    return int(std::min(std::chrono::ceil<std::chrono::milliseconds>(left), slice).count());
}

QString socketError(int error) {
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("Connection refused");
    case ECONNRESET:
    case EPIPE:
        return QStringLiteral("Connection closed");
    case ETIMEDOUT:
        return QStringLiteral("Connection timed out");
    case ENETUNREACH:
        return QStringLiteral("Network unreachable");
    case EHOSTUNREACH:
        return QStringLiteral("Host unreachable");
    case EACCES:
    case EPERM:
        return QStringLiteral("Permission denied");
    case EADDRNOTAVAIL:
        return QStringLiteral("The address is not available");
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QStringLiteral("Out of resources");
    default:
        return qt_error_string(error);
    }
}

namespace {

// Waits for a non-blocking connect to end; 0 when connected, else the error (0 never means
// time-out: that is told by the deadline having passed).
int settle(int socket, Deadline deadline, const std::stop_token& stop) {
    while (!stop.stop_requested() && Clock::now() < deadline) {
        pollfd p{socket, POLLOUT, 0};
        // The 100 ms slice lets the loop check the stop token between waits even when the deadline
        // is far off.
        const int n = ::poll(&p, 1, until(deadline, 100ms));
        if (n < 0 && errno != EINTR) return errno;
        if (n <= 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        // SO_ERROR holds the result of the pending connect, and 0 means it succeeded.
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
    // -1 is never an errno value, so dial can tell giving up apart from a refused or failed
    // address.
    return -1;
}

} // namespace

Dialled dial(const QString& host, quint16 port, Deadline deadline, std::stop_token stop) {
    Dialled out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port goes in as a decimal string, so no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                      &found) != 0 ||
        !found) {
        out.error = QStringLiteral("Host %1 not found").arg(host);
        return out;
    }
    // From here on the address list is freed on every return.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    int last = ECONNREFUSED;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        Fd socket(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!socket) {
            last = errno;
            continue;
        }
        // The last piece of a body should not wait for an acknowledgement of the one before.
        const int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        int error = ::connect(socket.get(), a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // EINPROGRESS is the normal reply for a non-blocking connect, and settle waits for the
        // real result.
        if (error == EINPROGRESS) error = settle(socket.get(), deadline, stop);
        if (error == 0) {
            out.socket = std::move(socket);
            return out;
        }
        // A failed address moves on to the next one, but running out of time or being stopped ends
        // the search.
        if (error < 0) break; // out of time, or stopped
        last = error;
    }
    // The deadline is checked first, so a stop that comes after the deadline reads as a time-out.
    if (Clock::now() >= deadline)
        out.timedOut = true;
    else if (stop.stop_requested())
        out.error = QStringLiteral("The request was stopped.");
    else
        out.error = socketError(last);
    return out;
}

} // namespace vantrel
