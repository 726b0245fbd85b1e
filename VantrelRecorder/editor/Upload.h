#pragma once

#include "Socket.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <stop_token>

namespace vantrel {

// One POST to an "http" URL, over a connection of its own: sent once, never again, whatever
// becomes of the connection.
struct Upload {
    QUrl url;
    QByteArray contentType;
    // While the body goes out: none of it moving on for this long ends the exchange (what the
    // peer sends meanwhile does not count).
    std::chrono::milliseconds idle;
    // Once the peer has taken the whole body, or an error answer stopped it: the whole answer
    // must be in within this long, however the peer trickles it.
    std::chrono::milliseconds answer;
    std::chrono::milliseconds whole; // the limit on the whole exchange
    std::stop_token stop{};          // gives the exchange up soon after a stop is requested
};

// How an upload ended. `answered` when the answer decides the outcome: an error status
// whenever it came (even while the body was still going, or cut short after its headers),
// a success status only when the whole body went out and the whole answer came back.
// Otherwise `error` says what went wrong, in the network library's words.
struct Outcome {
    bool answered = false;
    int status = 0;
    QByteArray body;  // at most Answer::keep bytes
    bool cut = false; // the answer's body went on past Answer::keep bytes
    QString error;
};

// Bytes of the file read and handed to the socket at a time, and sent between two looks for an
// answer that came early; with the socket's own buffer this is all that is ever held of the
// body. (Against the stand-in editor, 1 MB pieces did better than 64 kB ones, which are
// faster only when the receiver is not the limit.)
constexpr qint64 uploadPiece = 1 << 20;

// Sends `file` (open for reading; its size now is the Content-Length) in pieces and reads the
// answer, on a worker thread of its own, so neither the network nor the disk ever holds up
// the caller's thread. An answer that arrives early stops the sending.
QCoro::Task<Outcome> upload(Fd file, Upload what);

// The same for a body held in memory (a JSON call).
QCoro::Task<Outcome> upload(QByteArray body, Upload what);

// The same on the calling thread, blocking it until the exchange ends (for an ending that
// has no event loop left).
Outcome uploadNow(QByteArray body, Upload what);

} // namespace vantrel
