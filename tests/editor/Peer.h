#pragma once

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QUrl>

#include <vector>

namespace vantrel::test {

// A bare HTTP peer on a raw socket: records each request exactly as it arrived and answers
// with the bytes it is given, so the client's wire format is checked without any server
// library in between.
class Peer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    enum class Mode { Answer, Silent, HangUp };

    Peer();
    QUrl base() const;

    // What to do with every request: answer with `reply`, never answer, or close at once.
    Mode mode = Mode::Answer;
    QByteArray reply;
    std::vector<Request> requests;

    // A complete HTTP/1.1 answer that closes the connection.
    static QByteArray answer(int status, const QByteArray& contentType, const QByteArray& body,
                             const QByteArray& moreHeaders = {});

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
};

} // namespace vantrel::test
