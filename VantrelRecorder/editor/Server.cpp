#include "Server.h"

#include "Answer.h"
#include "Upload.h"
#include "base/Problem.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>

#include <cmath>

#include <fcntl.h>

namespace vantrel {

namespace {

// Keeps nothing and offers nothing: the editor's server is not a web site.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool finite(const QJsonValue& v) {
    if (v.isDouble()) return std::isfinite(v.toDouble());
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!finite(it.value())) return false;
    }
    if (v.isArray()) {
        for (const QJsonValue& item : v.toArray())
            if (!finite(item)) return false;
    }
    return true;
}

// QJsonDocument writes NaN and infinity as null; a body that cannot be JSON is refused
// instead of silently sent with a different value.
QByteArray serialise(const QJsonObject& body) {
    if (!finite(body))
        throw PlatformError(Problem::Kind::notJson);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Whether the server's answer decides the outcome: an error status always does (Qt also
// flags it as an error, with codes that depend on the status); a success status only when
// the whole answer arrived. Anything else is the transport's failure.
bool answered(const QNetworkReply& reply, int status) {
    if (status >= 400) return true;
    return reply.error() == QNetworkReply::NoError;
}

bool plain(const QNetworkRequest& r) {
    return r.url().scheme() == QStringLiteral("http");
}

struct LaterDelete {
    void operator()(QObject* o) const { o->deleteLater(); }
};

} // namespace

Server::Server(QUrl base, std::chrono::milliseconds timeout)
    : base_(std::move(base)), timeout_(timeout), http_(std::make_unique<QNetworkAccessManager>()) {
    http_->setCookieJar(new NoCookies(http_.get()));
    http_->setCache(nullptr);
    http_->setTransferTimeout(int(std::chrono::milliseconds(idleLimit).count()));
}

Server::~Server() = default;

QNetworkRequest Server::request(const QString& path) const {
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid()) throw Problem(Problem::Kind::notAnAddress);
    QNetworkRequest r(base_.resolved(reference));
    r.setTransferTimeout(int(timeout_.count()));
    // The answer itself counts: a 3xx is not followed, and read() refuses it.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return r;
}

QCoro::Task<QJsonObject> Server::post(QString path, QJsonObject body) {
    QNetworkRequest r = request(path);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QByteArray data = serialise(body);
    if (plain(r)) {
        // (Named, not a temporary of the co_await: g++ 12 mishandles those.)
        QCoro::Task<Outcome> task =
            upload(std::move(data), exchange(r, QByteArrayLiteral("application/json"), true));
        co_return checked(co_await task);
    }
    co_return co_await answer(http_->post(r, data), true);
}

QJsonObject Server::postNow(const QString& path, const QJsonObject& body,
                            std::chrono::milliseconds limit) {
    QNetworkRequest r = request(path);
    if (!plain(r)) throw PlatformError(Problem::Kind::onlyPlainNow);
    Upload what = exchange(r, QByteArrayLiteral("application/json"), true);
    what.idle = std::min(what.idle, limit);
    what.answer = std::min(what.answer, limit);
    what.whole = std::min(what.whole, limit);
    return checked(uploadNow(serialise(body), std::move(what)));
}

QCoro::Task<> Server::send(QString file, QString path) {
    QNetworkRequest r = request(path);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    auto body = std::make_unique<QFile>(file);
    if (!body->open(QIODevice::ReadOnly)) throw PlatformError(body->errorString());
    if (plain(r)) {
        if (body->handle() < 0) {
            // A file without a descriptor (a resource) is read whole; movies never are.
            QByteArray bytes = body->readAll();
            QCoro::Task<Outcome> task =
                upload(std::move(bytes),
                       exchange(r, QByteArrayLiteral("application/octet-stream"), false));
            checked(co_await task);
            co_return;
        }
        // Streamed in large pieces by our own client (the network access manager hands an
        // upload to its thread 16 kB at a time, a fraction of what loopback carries).
        Fd handle(::fcntl(body->handle(), F_DUPFD_CLOEXEC, 0));
        if (!handle) throw PlatformError(qt_error_string(errno));
        body.reset();
        QCoro::Task<Outcome> task = upload(
            std::move(handle), exchange(r, QByteArrayLiteral("application/octet-stream"), false));
        checked(co_await task);
        co_return;
    }
    // A QFile is random-access with a known size, so the body is read in pieces as it goes.
    QNetworkReply* reply = http_->post(r, body.get());
    body.release()->setParent(reply);
    co_await answer(reply, false);
}

Upload Server::exchange(const QNetworkRequest& r, QByteArray contentType, bool json) const {
    const std::chrono::milliseconds limit = r.transferTimeout() > 0
                                                ? std::chrono::milliseconds(r.transferTimeout())
                                                : std::chrono::milliseconds(idleLimit);
    // A JSON body is a few bytes: the whole call gets what a movie's answer gets.
    return Upload{r.url(), std::move(contentType), limit, limit,
                  json ? limit : std::chrono::milliseconds(transferLimit), stop_.get_token()};
}

QJsonObject Server::checked(const Outcome& outcome) {
    if (!outcome.answered) throw PlatformError(outcome.error);
    if (outcome.cut && outcome.status >= 200 && outcome.status < 300)
        throw Problem(Problem::Kind::answerTooLong);
    return read(outcome.body, outcome.status);
}

QCoro::Task<QJsonObject> Server::answer(QNetworkReply* raw, bool json) {
    std::unique_ptr<QNetworkReply, LaterDelete> reply(raw);
    // The same bounds as our own client's: a JSON call whole within the time-out, a movie's
    // answer within it once the body is out (the transfer time-out alone restarts with every
    // byte the server trickles).
    QTimer whole, answering;
    for (QTimer* t : {&whole, &answering}) {
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, raw, &QNetworkReply::abort);
    }
    whole.start(json ? timeout_ : std::chrono::milliseconds(transferLimit));
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw,
                     [this, &answering](qint64 sent, qint64 total) {
                         if (sent == total && !answering.isActive()) answering.start(timeout_);
                     });
    // An answer longer than the editor ever gives is not read to its end.
    bool cut = false;
    raw->setReadBufferSize(Answer::keep + 1);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, &cut](qint64 got, qint64) {
        if (got > Answer::keep && !cut) {
            cut = true;
            raw->abort();
        }
    });
    co_await raw;
    whole.stop();
    answering.stop();
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = code.isValid() ? code.toInt() : 0;
    if (cut) {
        Outcome o{true, status, reply->read(Answer::keep), true, {}};
        co_return checked(o);
    }
    if (!answered(*reply, status)) {
        // Nothing here cancels a request except its time-outs, which Qt reports as a
        // cancellation; the user should read what happened.
        if (reply->error() == QNetworkReply::OperationCanceledError)
            throw PlatformError(Problem::Kind::timedOut);
        throw PlatformError(reply->errorString());
    }
    co_return read(reply->read(Answer::keep), status);
}

QJsonObject Server::read(const QByteArray& data, int status) {
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    if (status >= 200 && status < 300) return object;
    // An answer that points elsewhere has not taken the call; the recorder follows no
    // redirects (the editor's calls are POSTs, and only the editor's address is trusted).
    if (status >= 300 && status < 400)
        throw Problem(Problem::Kind::redirected, {QString::number(status)});
    const QJsonValue error = object.value(QStringLiteral("error"));
    // The editor's own words as it wrote them; only what could harm the display goes.
    if (error.isString()) throw Problem(Problem::Kind::editorSaid, {asWritten(error.toString())});
    throw Problem(Problem::Kind::editorStatus, {QString::number(status)});
}

} // namespace vantrel
