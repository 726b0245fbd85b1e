/*
 * Accepts connections on a local port and buffers each connection's bytes until the request head,
 * and as much of the body as it wants, have arrived. It then records the request and acts as the
 * public fields say: it answers, hangs up, stays silent or drips more bytes. serve() chooses
 * whether reading is driven by readyRead or by a 20 ms pacing timer, and take() does the parsing
 * and acting. Each connection's state lives in one Connection shared by the lambdas that call
 * take().
 */
#include "Peer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace vantrel::test {

struct Peer::Connection {
    QByteArray buffer; // head and body, until the peer acts
    Request request;
    qint64 length = -1; // of the body, once the head is read
    // Once set, later bytes still count toward received and first but are no longer buffered or
    // parsed.
    bool acted = false;
};

Peer::Peer() {
    // Port 0 lets the system pick a free port, which base() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection())
            serve(s);
    });
}

QUrl Peer::base() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

QByteArray Peer::answer(int status, const QByteArray& contentType, const QByteArray& body,
                        const QByteArray& moreHeaders) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Whatever\r\n";
    if (status != 204) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
    out += moreHeaders;
    out += "Connection: close\r\n\r\n";
    return out + (status == 204 ? QByteArray() : body);
}

void Peer::serve(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (mode == Mode::Deaf) {
        // Qt reads ahead into its own buffer unless it is bounded.
        socket->setReadBufferSize(1);
        return;
    }
    // The shared_ptr copies held by the lambdas keep this state alive for as long as the socket
    // that owns the connection.
    auto c = std::make_shared<Connection>();
    if (pace > 0) {
        // Capping the read buffer at pace means each timer tick's readAll returns at most pace
        // bytes.
        socket->setReadBufferSize(pace);
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, c] { take(socket, *c); });
        timer->start(20);
    } else {
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket, c] { take(socket, *c); });
    }
}

void Peer::take(QTcpSocket* socket, Connection& c) {
    const QByteArray data = socket->readAll();
    received += data.size();
    if (first.size() < 64) first += data.left(64 - first.size());
    if (c.acted) return;
    c.buffer += data;

    Request& r = c.request;
    // A negative length means the head is still unread. It is parsed once, when the blank line has
    // arrived.
    if (c.length < 0) {
        const qsizetype end = c.buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = c.buffer.left(end).split('\n');
        const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
        r.method = words.value(0);
        r.target = words.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // colon > 0 passes over lines without a colon and lines that begin with one.
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        }
        r.headSize = end + 4;
        // A missing Content-Length counts as 0, so a request with no body is taken as soon as its
        // head is complete.
        c.length = r.headers.value("content-length", "0").toLongLong();
    }
    // With after = 10 and a 100-byte body, the peer acts once 10 body bytes are in. body then
    // holds whatever had arrived by then, up to the length.
    const qint64 wanted = after >= 0 ? std::min(after, c.length) : c.length;
    if (c.buffer.size() - r.headSize < wanted) return;

    r.body = c.buffer.mid(r.headSize, c.length);
    c.buffer.clear();
    c.acted = true;
    requests.push_back(r);
    if (stopReading) {
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        socket->setReadBufferSize(1);
    }
    if (mode == Mode::HangUp) {
        socket->abort();
    } else if (mode == Mode::Answer) {
        socket->write(reply);
        if (!drip.isEmpty()) {
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket,
                             [this, socket] { socket->write(drip); });
            timer->start(dripEvery);
        } else if (!keepReading) {
            socket->disconnectFromHost();
        }
    }
}

} // namespace vantrel::test
