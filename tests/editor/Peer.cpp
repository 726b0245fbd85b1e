#include "Peer.h"

#include <QTcpSocket>

namespace vantrel::test {

Peer::Peer() {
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
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        Request r;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.headers.value("content-length", "0").toLongLong();
        if (buffer->size() < end + 4 + length) return;
        r.body = buffer->mid(end + 4, length);
        buffer->clear();
        requests.push_back(r);
        if (mode == Mode::HangUp) {
            socket->abort();
        } else if (mode == Mode::Answer) {
            socket->write(reply);
            socket->disconnectFromHost();
        }
    });
}

} // namespace vantrel::test
