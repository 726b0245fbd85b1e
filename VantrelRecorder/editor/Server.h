#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantrel {

struct Outcome;
struct Upload;

// The recorder's one client of the editor's local HTTP server. Every call is a POST; an
// answer is either the JSON object of a success or an exception (see read()). The object
// must outlive every task it started. Its operations may run at the same time.
//
// A plain "http" base (the editor's loopback server) is served, JSON calls and files
// alike, by our own HTTP/1.1 client (Upload.h): one connection per call, "Connection:
// close", the request written once and never again (a call the editor drops fails with
// the transport's error; a repeated POST could make a second project or finish a take
// twice), a few interim 1xx answers skipped. An "https" base stays with the network access
// manager, which may still re-send a call whose connection closed before any answer.
// Either way no more than 1 MiB of an answer is read: a success status with a longer body
// fails with tooLongText(), an error status is read from its first 1 MiB.
class Server {
public:
    // `timeout` bounds every call: a JSON call's whole answer, an upload's body standing still,
    // and an upload's answer once its body is out (Upload.h). Tests shorten it.
    explicit Server(QUrl base, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // A POST request for path resolved against base (a path starting with "/" replaces
    // base's path, its query stays). Throws Problem when path is not a URL reference.
    QNetworkRequest request(const QString& path) const;

    // Posts body as compact JSON and gives the answer's JSON object. Session reports
    // use this too and drop its errors.
    QCoro::Task<QJsonObject> post(QString path, QJsonObject body = {});

    // post() on the calling thread, blocking it for at most `limit`, for an ending that has
    // no event loop left. Only a plain "http" base; any other throws PlatformError.
    QJsonObject postNow(const QString& path, const QJsonObject& body,
                        std::chrono::milliseconds limit);

    // Streams the file as the body (never read into memory whole); only errors matter. A
    // plain "http" base is served by our own client on a worker thread (see Upload.h); the
    // answer rules and texts are the same either way.
    QCoro::Task<> send(QString file, QString path);

    // Stops every call of our own client under way now, soon (within a fraction of a
    // second): each fails as a call the editor dropped would. Later calls go as usual.
    // Main thread only.
    void interrupt() {
        if (!gaveUp_) std::exchange(stop_, std::stop_source()).request_stop();
    }
    // interrupt(), and every later call fails at once: for a recorder that is going away.
    void giveUp() {
        gaveUp_ = true;
        stop_.request_stop();
    }

    // The answer's JSON object when status is a success (2xx); a redirect (3xx) throws
    // Problem naming its status; any other status (0 means "not HTTP") throws Problem with
    // the server's "error" text or a generic one.
    static QJsonObject read(const QByteArray& data, int status);

    // Idle limit for requests that do not set their own time-out, and the limit on one
    // whole movie upload.
    static constexpr std::chrono::seconds idleLimit{3600};
    static constexpr std::chrono::seconds transferLimit{86400};

private:
    // Waits for the reply and checks it; takes ownership.
    QCoro::Task<QJsonObject> answer(QNetworkReply* reply, bool json);
    // The exchange of our own client for request r.
    Upload exchange(const QNetworkRequest& r, QByteArray contentType, bool json) const;
    // What the answer rules make of how an exchange ended.
    static QJsonObject checked(const Outcome& outcome);

    QUrl base_;
    std::chrono::milliseconds timeout_;
    // Every request goes through this: no cookies, no cache, no remembered credentials.
    std::unique_ptr<QNetworkAccessManager> http_;
    std::stop_source stop_; // of the calls under way
    bool gaveUp_ = false;
};

} // namespace vantrel
