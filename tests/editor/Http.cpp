/*
 * Sends one HTTP request through Qt's network stack, waits in a local event loop until it
 * finishes, and copies status, body and content type into a plain value; json() parses that body
 * as a JSON object.
 */
#include "Http.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vantrel::test {

QJsonObject Answer::json() const {
    return QJsonDocument::fromJson(body).object();
}

Answer call(const QByteArray& method, const QUrl& url, const QByteArray& contentType,
            const QByteArray& body) {
    QNetworkAccessManager http;
    QNetworkRequest request(url);
    if (!contentType.isEmpty()) request.setRawHeader("Content-Type", contentType);
    QNetworkReply* reply = http.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Checked after connecting, so a reply that has already finished does not leave loop.exec()
    // waiting for a signal that never comes.
    if (!reply->isFinished()) loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    reply->deleteLater();
    return a;
}

} // namespace vantrel::test
