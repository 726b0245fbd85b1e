#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QUrl>

namespace vantrel::test {

// A plain HTTP exchange for tests that must send what the recorder never sends.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QJsonObject json() const;
};

Answer call(const QByteArray& method, const QUrl& url, const QByteArray& contentType = {},
            const QByteArray& body = {});

} // namespace vantrel::test
