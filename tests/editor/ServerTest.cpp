// The client's wire format and answer rules, against a raw socket peer.
#include "Peer.h"

#include "base/Problem.h"
#include "editor/Server.h"

#include "../common/Sanitizer.h"
#include "Outcome.h"
#include "Print.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantrel;
using vantrel::test::Peer;

using vantrel::test::outcome;

// Each case resolves a path against a base URL. A path with a leading slash replaces the base's
// own path, so "/editor/" is dropped. A path without one is appended after "/editor/". Every
// request built by a Server made with only a base must also carry a 60000 ms transfer time-out.
TEST(ServerRequest, ResolvesPathsAgainstTheBase) {
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4747", "/api/projects", "http://127.0.0.1:4747/api/projects"},
        {"http://127.0.0.1:4747", "/api/projects/p/record/main?seq=0",
         "http://127.0.0.1:4747/api/projects/p/record/main?seq=0"},
        {"http://127.0.0.1:4747/editor/", "/api/projects", "http://127.0.0.1:4747/api/projects"},
        {"http://127.0.0.1:4747/editor/", "api/projects",
         "http://127.0.0.1:4747/editor/api/projects"},
    };
    for (const auto& c : cases) {
        Server server{QUrl(c.base)};
        const QNetworkRequest r = server.request(c.path);
        EXPECT_EQ(r.url().toString(), c.url) << c.base << " + " << c.path;
        EXPECT_EQ(r.transferTimeout(), 60000);
    }
}

TEST(ServerRequest, RefusesWhatIsNotAnAddress) {
    Server server{QUrl("http://127.0.0.1:4747")};
    // The four strings are an empty path, a space inside a segment, a percent sign not followed by
    // two hex digits, and an unclosed IPv6 bracket. Each must throw a Problem with the same fixed
    // text.
    for (const char* path : {"", "/api/projects/a b/record/main", "/api/%zz", "http://[::1/x"}) {
        try {
            server.request(path);
            ADD_FAILURE() << path << " was taken as an address";
        } catch (const Problem& e) {
            EXPECT_EQ(e.text(), "That is not an address Vantrel has.") << path;
        }
    }
    // The same fault through post: thrown from the task, nothing sent.
    Peer peer;
    // The bad path also fails through post, so the task throws before connecting, and the live
    // peer records no request at all.
    Server near{peer.base()};
    EXPECT_EQ(outcome(near.post("/a b")), "Problem: That is not an address Vantrel has.");
    EXPECT_TRUE(peer.requests.empty());
}

// The peer answers with one JSON object. The checks then cover the request line, the Host header
// with the peer's own port, a compact body, a Content-Length that matches it, and no Cookie
// header.
TEST(ServerWire, PostSendsCompactJsonWithPathAndQuery) {
    Peer peer;
    peer.reply = Peer::answer(200, "application/json", R"({"id":"p1"})");
    Server server{peer.base()};
    QJsonObject answer;
    EXPECT_EQ(outcome(server.post("/api/projects?seq=0",
                                  {{"filename", "Recording 2025-03-04 17.05.mp4"}, {"group", "g"}}),
                      &answer),
              "");
    EXPECT_EQ(answer, (QJsonObject{{"id", "p1"}}));
    ASSERT_EQ(peer.requests.size(), 1u);
    const auto& r = peer.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/projects?seq=0");
    EXPECT_EQ(r.headers.value("host"), "127.0.0.1:" + QByteArray::number(peer.base().port()));
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"filename":"Recording 2025-03-04 17.05.mp4","group":"g"})");
    // The length is compared with the bytes the peer actually read, not with a count the client
    // could have computed differently.
    EXPECT_EQ(r.headers.value("content-length"), QByteArray::number(r.body.size()));
    EXPECT_FALSE(r.headers.contains("cookie"));
}

// post given only a path still sends a JSON body, the empty object, and keeps the query string in
// the request target.
TEST(ServerWire, PostWithoutBodySendsAnEmptyObject) {
    Peer peer;
    peer.reply = Peer::answer(200, "application/json", "{}");
    Server server{peer.base()};
    EXPECT_EQ(outcome(server.post("/api/projects/p/record/discard?keep=1")), "");
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(peer.requests[0].target, "/api/projects/p/record/discard?keep=1");
    EXPECT_EQ(peer.requests[0].body, "{}");
}

// A 300000-byte file goes up through send. The peer must see the whole file, typed
// application/octet-stream, with a Content-Length of exactly 300000. The JSON in the reply is
// never read because send's task yields no value.
TEST(ServerWire, SendStreamsTheFileAsOctetStream) {
    QTemporaryDir dir;
    QByteArray bytes;
    // i * 7 % 251 gives the bytes 0, 7, 14, ... wrapping at 251, so a body that was cut, padded or
    // shifted cannot compare equal.
    for (int i = 0; i < 300000; ++i)
        bytes += char(i * 7 % 251);
    QFile file(dir.filePath("main.mov"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    Peer peer;
    peer.reply = Peer::answer(200, "application/json", R"({"ignored":true})");
    Server server{peer.base()};
    EXPECT_EQ(outcome(server.send(file.fileName(), "/api/projects/p/record/main?seq=0")), "");
    ASSERT_EQ(peer.requests.size(), 1u);
    const auto& r = peer.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/projects/p/record/main?seq=0");
    EXPECT_EQ(r.headers.value("content-type"), "application/octet-stream");
    EXPECT_EQ(r.headers.value("content-length"), QByteArray::number(bytes.size()));
    // Comparing with == inside EXPECT_TRUE means a failure does not print both 300000-byte arrays.
    EXPECT_TRUE(r.body == bytes);
}

TEST(ServerWire, SendOfAMissingFileSendsNothing) {
    Peer peer;
    Server server{peer.base()};
    // A file that cannot be opened fails as a PlatformError before anything is sent. The wording
    // after the prefix comes from the platform, so only the prefix is checked.
    const QString text = outcome(server.send("/nonexistent/main.mov", "/api/x?seq=0"));
    EXPECT_TRUE(text.startsWith("PlatformError: ")) << text.toStdString();
    EXPECT_TRUE(peer.requests.empty());
}

// On a 2xx answer, answer receives the body only when it is a JSON object; an array, HTML or an
// empty body leaves it empty. Any other status becomes a Problem holding the body's "error"
// string, whatever the content type. Without such a string, the Problem holds the generic text
// with the status code.
TEST(ServerWire, AnswersBecomeObjectsOrProblems) {
    struct Case {
        const char* name;
        QByteArray reply;
        QString expected; // outcome text; "" means success
        QJsonObject object;
    };
    const Case cases[] = {
        {"200 with an object", Peer::answer(200, "application/json", R"({"id":"x","n":2})"), "",
         QJsonObject{{"id", "x"}, {"n", 2}}},
        {"204 empty", Peer::answer(204, {}, {}), "", {}},
        {"200 with an array", Peer::answer(200, "application/json", "[1,2]"), "", {}},
        {"200 with HTML", Peer::answer(200, "text/html", "<html></html>"), "", {}},
        {"404 with a string error",
         Peer::answer(404, "application/json", R"({"error":"There is no project p."})"),
         "Problem: There is no project p.",
         {}},
        {"401 with a string error",
         Peer::answer(401, "application/json", R"({"error":"Not yours."})",
                      "WWW-Authenticate: Basic realm=\"x\"\r\n"),
         "Problem: Not yours.",
         {}},
        {"500 with HTML",
         Peer::answer(500, "text/html", "<html><body>Internal Server Error</body></html>"),
         "Problem: Vantrel answered with an error (500).",
         {}},
        {"400 whose error is no string",
         Peer::answer(400, "application/json", R"({"error":{"text":"x"}})"),
         "Problem: Vantrel answered with an error (400).",
         {}},
        {"503 with an empty object",
         Peer::answer(503, "application/json", "{}"),
         "Problem: Vantrel answered with an error (503).",
         {}},
        {"409 with an error and no type",
         Peer::answer(409, {}, R"({"error":"Busy."})"),
         "Problem: Busy.",
         {}},
    };
    for (const auto& c : cases) {
        Peer peer;
        peer.reply = c.reply;
        Server server{peer.base()};
        // answer starts with a marker key, so an empty object expected after success proves the
        // call overwrote it rather than leaving it alone.
        QJsonObject answer{{"untouched", true}};
        EXPECT_EQ(outcome(server.post("/api/projects"), &answer), c.expected) << c.name;
        if (c.expected.isEmpty()) {
            EXPECT_EQ(answer, c.object) << c.name;
        }
        // Exactly one request per case, so no status, not even 401 with an authenticate header,
        // makes the client try again.
        EXPECT_EQ(peer.requests.size(), 1u) << c.name;
    }
}

// A redirect has not taken the call: an editor answering one stored nothing.
TEST(ServerWire, RedirectsAreFailuresAndAreNotFollowed) {
    // Every 3xx status, 304 included, must fail with the redirect text naming the code; 307, for
    // instance, gives "... a redirect (307), ...". The peer must still hold a single request, so
    // the Location header was not followed.
    for (const int status : {300, 301, 302, 303, 304, 307, 308}) {
        Peer peer;
        peer.reply =
            Peer::answer(status, "application/json", R"({"id":"p1"})", "Location: /elsewhere\r\n");
        Server server{peer.base()};
        EXPECT_EQ(outcome(server.post("/api/projects")),
                  QStringLiteral("Problem: Vantrel answered with a redirect (%1), which the "
                                 "recorder does not follow.")
                      .arg(status));
        EXPECT_EQ(peer.requests.size(), 1u) << status << ": followed";
    }
}

// read is static and takes a raw body and a status. A 200 with an object returns that object, and
// 299 with an empty body still counts as success and returns an empty object. Status 0 throws the
// generic error text even though its body is a valid object.
TEST(ServerRead, StatusZeroIsAFailureWhateverTheBody) {
    EXPECT_EQ(Server::read(R"({"a":1})", 200), (QJsonObject{{"a", 1}}));
    EXPECT_EQ(Server::read("", 299), QJsonObject());
    try {
        Server::read(R"({"a":1})", 0);
        ADD_FAILURE() << "status 0 was taken as success";
    } catch (const Problem& e) {
        EXPECT_EQ(e.text(), "Vantrel answered with an error (0).");
    }
}

// The first answer sets a cookie. The second request must go out without a Cookie header, so
// nothing from Set-Cookie is carried into later calls.
TEST(ServerWire, CookiesAreNeitherKeptNorSent) {
    Peer peer;
    peer.reply = Peer::answer(200, "application/json", "{}", "Set-Cookie: editor=1; Path=/\r\n");
    Server server{peer.base()};
    EXPECT_EQ(outcome(server.post("/a")), "");
    EXPECT_EQ(outcome(server.post("/b")), "");
    ASSERT_EQ(peer.requests.size(), 2u);
    EXPECT_FALSE(peer.requests[1].headers.contains("cookie"));
}

TEST(ServerTransport, FailuresCarryThePlatformDescription) {
    // A port that was just free: nobody listens there.
    quint16 port = 0;
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of the
        // block, leaving a port where nothing listens, so connecting to it is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    Server refused{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))};
    // The text has no full stop here; the full stop is added only where failures are shown through
    // describeCurrent (see ShownFailuresAreSentences).
    EXPECT_EQ(outcome(refused.post("/api/projects")), "PlatformError: Connection refused");

    Peer peer;
    // A HangUp peer closes the connection without answering. The platform chooses the wording, so
    // the test only asks for a non-empty description after the prefix.
    peer.mode = Peer::Mode::HangUp;
    Server closed{peer.base()};
    const QString text = outcome(closed.post("/api/projects"));
    EXPECT_TRUE(text.startsWith("PlatformError: ")) << text.toStdString();
    EXPECT_GT(text.size(), QString("PlatformError: ").size());
}

TEST(ServerTransport, APeerThatNeverAnswersTimesOut) {
    Peer peer;
    peer.mode = Peer::Mode::Silent;
    // With a 300 ms time-out and a peer that never answers, the call must end with the fixed
    // time-out text. It must take at least 250 ms and well under 5 s, and the request must still
    // have been sent once.
    Server server{peer.base(), std::chrono::milliseconds(300)};
    QElapsedTimer clock;
    clock.start();
    const QString text = outcome(server.post("/api/projects"));
    EXPECT_EQ(text, "PlatformError: Vantrel stopped answering.");
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(peer.requests.size(), 1u);
}

// An editor that keeps a call open by trickling its answer, or by saying "wait" again and
// again, has stopped answering: every call is bounded by the time-out, whatever arrives.
TEST(ServerTransport, AnEditorThatTricklesItsAnswerStopsAnswering) {
    QTemporaryDir dir;
    QFile file(dir.filePath("main.mov"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(200000, 'm'));
    file.close();
    // reply is written as soon as the request arrives. drip is then written every dripEvery, for
    // as long as the connection lasts.
    struct Case {
        const char* name;
        QByteArray reply; // at once
        QByteArray drip;  // then again and again
    };
    // The three cases are a body promised as 100000 bytes that arrives one space at a time, a
    // header value that never ends, and an endless series of 102 interim answers.
    const Case cases[] = {
        {"a byte of the body at a time",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{",
         " "},
        {"a byte of a header at a time", "HTTP/1.1 200 OK\r\nX-Wait: ", "w"},
        {"interim answers", {}, "HTTP/1.1 102 Processing\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // Each case runs once as a JSON post and once as a 200000-byte upload, both with a 400 ms
        // time-out. Bytes arriving every 80 ms must not restart the clock, so each run must fail
        // after at least 350 ms and within 5 s.
        for (const bool upload : {false, true}) {
            Peer peer;
            peer.reply = c.reply;
            peer.drip = c.drip;
            peer.dripEvery = std::chrono::milliseconds(80);
            Server server{peer.base(), std::chrono::milliseconds(400)};
            QElapsedTimer clock;
            clock.start();
            const QString text = upload ? outcome(server.send(file.fileName(), "/api/x?seq=0"))
                                        : outcome(server.post("/api/projects"));
            const std::string where = std::string(c.name) + (upload ? ", upload" : ", JSON call");
            EXPECT_EQ(text, "PlatformError: Vantrel stopped answering.") << where;
            EXPECT_GE(clock.elapsed(), 350) << where;
            EXPECT_LT(clock.elapsed(), 5000) << where;
        }
    }
}

namespace {

// One call of each kind the hand-over and the reports make.
QCoro::Task<> oneCall(Server& server, int kind, QString file) {
    // (Named tasks and bodies: g++ 12 mishandles temporaries in a co_await.)
    QJsonObject body;
    // kind picks one of four calls. 0 makes a project with a filename, 1 posts an empty finish, 2
    // reports a session as open, and 3 uploads file to the main recording at seq 0.
    if (kind == 0) body.insert("filename", "a");
    if (kind == 2) body.insert("state", "open");
    const QString paths[] = {"/api/projects", "/api/projects/p/record/finish",
                             "/api/recorder/sessions/s", "/api/projects/p/record/main?seq=0"};
    if (kind < 3) {
        QCoro::Task<QJsonObject> task = server.post(paths[kind], body);
        co_await task;
    } else {
        QCoro::Task<> task = server.send(file, paths[kind]);
        co_await task;
    }
}

// Lets the event loop run for ms milliseconds by awaiting a single-shot timer, so late traffic can
// still reach a peer.
QCoro::Task<> pause(int ms) {
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

} // namespace

// The HangUp peer reads each request in full and then closes. Each of the four kinds must fail
// with "Connection closed", and 300 ms later the peer must still hold one request, so no kind is
// retried.
TEST(ServerOnce, ADroppedCallIsSentExactlyOnce) {
    QTemporaryDir dir;
    QFile file(dir.filePath("main.mov"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100000, 'm'));
    file.close();
    const char* names[] = {"making a project", "a finish", "a session report", "an upload"};
    for (int kind = 0; kind < 4; ++kind) {
        Peer peer;
        peer.mode = Peer::Mode::HangUp; // reads the whole request, closes without a word
        // A 5 s time-out is far beyond the hang-up, so the failure seen is the closed connection,
        // not the clock.
        Server server{peer.base(), std::chrono::seconds(5)};
        EXPECT_EQ(outcome(oneCall(server, kind, file.fileName())),
                  "PlatformError: Connection closed")
            << names[kind];
        // Room for a second attempt to arrive, if one were made.
        test::wait(pause(300));
        EXPECT_EQ(peer.requests.size(), 1u) << names[kind];
    }
}

// The peer sends 100 Continue and 102 Processing ahead of the 200. The call must succeed with the
// final object, so neither 1xx answer is taken as the result.
TEST(ServerOnce, InterimAnswersBeforeTheRealOneAreSkipped) {
    Peer peer;
    peer.reply = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
                 Peer::answer(200, "application/json", R"({"id":"p1"})");
    Server server{peer.base()};
    QJsonObject answer;
    EXPECT_EQ(outcome(server.post("/api/projects"), &answer), "");
    EXPECT_EQ(answer, (QJsonObject{{"id", "p1"}}));
}

namespace {

// kB of the process's resident memory: now ("VmRSS") or at its peak ("VmHWM").
qint64 memory(const char* field) {
    // For the field "VmRSS:", a line such as "VmRSS:\t   12345 kB" drops the field and one more
    // character, trims to "12345 kB" and returns 12345. It returns -1 when the file cannot be
    // opened or has no such line.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ')[0].toLongLong();
    return -1;
}

// Answers one request with a success whose body claims 1.5 GB and streams it until the
// client stops reading; counts what went out.
class Flood {
public:
    // Binds a loopback socket on port 0 and reads the chosen port back with getsockname. It then
    // serves on its own thread so the blocking sends run while the test's event loop reads.
    Flood() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // join waits until serve returns, which happens once a send fails after the client goes away
    // or the whole claimed length has gone out.
    ~Flood() {
        thread_.join();
        ::close(listener_);
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }
    // Written by the serving thread and read by the test afterwards, so it is atomic.
    std::atomic<qint64> sent{0};

private:
    // Serves a single connection. It reads only until the blank line that ends the request head,
    // then writes a header claiming 1500000000 bytes and 256 KiB pieces of spaces. MSG_NOSIGNAL
    // turns a write to a closed socket into an error return instead of a SIGPIPE that would end
    // the test process.
    void serve() {
        const int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        char in[4096];
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(s, in, sizeof in, 0);
            if (n <= 0) break;
            head.append(in, n);
        }
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 1500000000\r\n\r\n";
        ::send(s, answer.constData(), answer.size(), MSG_NOSIGNAL);
        const std::string piece(256 << 10, ' ');
        while (sent < 1500000000) {
            const ssize_t n = ::send(s, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        ::close(s);
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

} // namespace

TEST(ServerOnce, AnAnswerTooLongFailsWithoutTheMemoryGrowing) {
    // The peak from here on (a kernel without the reset keeps the older peak, which only
    // makes the bound harder to meet).
    QFile reset("/proc/self/clear_refs");
    if (reset.open(QIODevice::WriteOnly)) reset.write("5");
    reset.close();
    // before is the resident size just ahead of the call, so peak - before is the growth that
    // reading the answer caused.
    const qint64 before = memory("VmRSS:");
    QString text;
    qint64 sent = 0;
    {
        Flood flood;
        // A 20 s time-out leaves the size limit, not the clock, as the only way for the call to
        // end early.
        Server server{flood.base(), std::chrono::seconds(20)};
        text = outcome(server.post("/api/projects", {{"filename", "a"}}));
        sent = flood.sent;
    }
    const qint64 peak = memory("VmHWM:");
    EXPECT_EQ(text, "Problem: " + tooLongText());
    // The limit is qint64(256) << 20, 268435456 bytes, so the flood must have been stopped far
    // short of its claimed 1.5 GB.
    EXPECT_LT(sent, qint64(256) << 20) << "the client read on past its limit";
    ASSERT_GT(before, 0);
    // The memory bound is checked only when test::boundsMemory agrees for this label. When
    // checked, 48 * 1024 kB allows 48 MiB of growth against the 1.5 GB the answer claims.
    if (test::boundsMemory("the peak while reading a 1.5 GB answer")) {
        EXPECT_LT(peak - before, 48 * 1024) << "kB more at the peak than before";
    }
    std::printf("answer of 1.5 GB: %lld bytes went out before the client stopped; peak %lld kB "
                "over %lld kB before\n",
                (long long)sent, (long long)(peak - before), (long long)before);
}

// The editor's "error" text is shown as the editor wrote it: nothing is added, and only what
// could harm the display goes.
TEST(ServerText, TheEditorsWordsAsWritten) {
    struct Case {
        const char* name;
        QString error; // the editor's "error" text
        QString shown;
    };
    const Case cases[] = {
        {"as it is", "There is no project p.", "There is no project p."},
        {"no full stop added", "nope", "nope"},
        {"spaces as written", "  two  spaces ", "  two  spaces "},
        {"line breaks and tabs", "First line\r\nsecond\tline.", "First line second line."},
        {"bidi controls", QString::fromUtf8("Safe \u202Egnp.exe\u202C and \u2066x\u2069\u200F."),
         "Safe gnp.exe and x."},
        {"escape sequences", "\x1b[31mRed\x1b[0m\x07!", "[31mRed [0m !"},
        {"nothing visible", "\n\u202E\t", ""},
        {"empty", "", ""},
        {"a closing quote after the stop", "It said \"no.\"", "It said \"no.\""},
        {"long but real", QString("a").repeated(1999), QString("a").repeated(1999)},
    };
    // Each text arrives in a 404 JSON answer and also goes through asWritten as an editorSaid
    // Problem; both routes must show the same thing. For example, "\r\n" and "\t" each come out as
    // one space, giving "First line second line.".
    for (const Case& c : cases) {
        Peer peer;
        peer.reply = Peer::answer(404, "application/json",
                                  QJsonDocument(QJsonObject{{"error", c.error}}).toJson());
        Server server{peer.base()};
        EXPECT_EQ(outcome(server.post("/a")), "Problem: " + c.shown) << c.name;
        // What the panel and the self-test show of it.
        try {
            // describeCurrent reads the exception being handled, so the Problem is thrown here and
            // described inside the catch.
            throw Problem(Problem::Kind::editorSaid, {asWritten(c.error)});
        } catch (...) {
            EXPECT_EQ(describeCurrent(), c.shown) << c.name;
        }
    }
    // Only a text far beyond any real message is cut, at a word.
    Peer peer;
    // "word " repeated 2000 times is 10000 characters. The shown text must end in "word…" and hold
    // between 1900 and 2001 characters after the prefix, so the cut lands near 2000 and ends on a
    // whole word. The 1999-character case above passes uncut.
    peer.reply = Peer::answer(
        404, "application/json",
        QJsonDocument(QJsonObject{{"error", QString("word ").repeated(2000)}}).toJson());
    Server server{peer.base()};
    const QString text = outcome(server.post("/a"));
    EXPECT_LE(text.size(), QString("Problem: ").size() + 2001);
    EXPECT_GT(text.size(), QString("Problem: ").size() + 1900);
    EXPECT_TRUE(text.endsWith(QString::fromUtf8("word\u2026"))) << text.toStdString();
}

// A platform failure gains a full stop only if it has none, "Why?" keeps its question mark, and an
// empty text becomes a fixed sentence.
TEST(ServerText, ShownFailuresAreSentences) {
    // What the panel and the self-test show of any failure: describeCurrent().
    const struct {
        const char* thrown;
        const char* shown;
    } cases[] = {
        {"Connection refused", "Connection refused."},
        {"Vantrel stopped answering.", "Vantrel stopped answering."},
        {"Why?", "Why?"},
        {"", "An unexpected error happened."},
    };
    for (const auto& c : cases) {
        try {
            throw PlatformError(c.thrown);
        } catch (...) {
            EXPECT_EQ(describeCurrent(), c.shown) << c.thrown;
        }
    }
}
