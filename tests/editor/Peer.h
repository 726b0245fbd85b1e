#pragma once

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <vector>

namespace vantrel::test {

// A bare HTTP peer on a raw socket: records each request exactly as it arrived and answers
// with the bytes it is given, so the client's wire format is checked without any server
// library in between. One request per connection.
class Peer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        qsizetype headSize = 0;                // request line and headers, blank line included
        QByteArray body;                       // what had arrived of it when the peer acted
    };
    enum class Mode {
        Answer, // answers with `reply`
        Silent, // reads on, never answers
        HangUp, // closes at once, without an answer
        Deaf,   // accepts and never reads a byte
    };

    Peer();
    QUrl base() const;

    Mode mode = Mode::Answer;
    QByteArray reply;
    // Acts once this many body bytes arrived (an early answer or hang-up); -1 waits for the
    // whole body as its Content-Length gives it.
    qint64 after = -1;
    // After answering, reads on instead of closing.
    bool keepReading = false;
    // Once it acted, reads nothing more (a body that stalls).
    bool stopReading = false;
    // Reads at most this many bytes every 20 ms instead of all there is (0: all there is).
    qint64 pace = 0;
    // After `reply`, writes `drip` every `dripEvery` until the client goes (an editor that
    // trickles its answer); empty: nothing more.
    QByteArray drip;
    std::chrono::milliseconds dripEvery{0};

    std::vector<Request> requests;
    qint64 received = 0; // bytes that arrived, over every connection
    QByteArray first;    // the first bytes that ever arrived

    // A complete HTTP/1.1 answer that closes the connection.
    static QByteArray answer(int status, const QByteArray& contentType, const QByteArray& body,
                             const QByteArray& moreHeaders = {});

private:
    struct Connection;
    void serve(QTcpSocket* socket);
    void take(QTcpSocket* socket, Connection& c);

    QTcpServer server_;
};

} // namespace vantrel::test
