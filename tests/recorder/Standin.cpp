/*
 * Runs a separate server process for the tests, learns its port from the first line it prints, and
 * talks to it with blocking JSON calls over HTTP. The constructor must succeed before any call,
 * since every request resolves against the base URL it reads; the destructor ends the process. The
 * other methods are thin wrappers that post control or API requests or read its /state document.
 */
#include "Standin.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>

namespace vantrel::test {

Standin::Standin() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes takes its stand-in with it.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Port 0 lets the server choose a free port, which is why the port has to be read back from
    // its output.
    process_.start(QStringLiteral(STANDIN_PATH),
                   {"--port", "0", "--store", dir_.filePath(QStringLiteral("store"))});
    if (!process_.waitForStarted(5000)) throw std::runtime_error("the stand-in did not start");
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(5000))
            throw std::runtime_error("the stand-in did not say where it listens");
    const QString first = QString::fromUtf8(process_.readLine());
    const auto m = QRegularExpression(R"(http://127\.0\.0\.1:(\d+))").match(first);
    if (!m.hasMatch()) throw std::runtime_error("unexpected first line " + first.toStdString());
    base_ = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m.captured(1)));
    // Its journal lines are not read; let them go.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { process_.readAllStandardOutput(); });
}

Standin::~Standin() {
    process_.terminate();
    // SIGTERM gets 10 s to work before the process is killed.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

// Blocks in a local event loop until the reply finishes; any method other than GET is sent as a
// POST with the body. A reply that is not a JSON object yields an empty object.
QJsonObject Standin::call(const QByteArray& method, const QString& path, const QJsonObject& body) {
    QNetworkAccessManager http;
    QNetworkRequest request(base_.resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply =
        method == "GET" ? http.get(request) : http.post(request, QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const auto answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

void Standin::fail(const QJsonObject& fault) {
    call("POST", "/control/fail", fault);
}

QString Standin::makeProject() {
    return call("POST", "/api/projects", {{"filename", "Existing.mp4"}}).value("id").toString();
}

QJsonObject Standin::state() {
    return call("GET", "/state");
}

QJsonArray Standin::reports(const QString& session) {
    return state().value("sessions").toObject().value(session).toArray();
}

// An empty prefix counts every recorded request.
int Standin::requests(const QString& prefix) {
    int n = 0;
    for (const auto& r : state().value("requests").toArray())
        if (r.toObject().value("path").toString().startsWith(prefix)) n += 1;
    return n;
}

} // namespace vantrel::test
