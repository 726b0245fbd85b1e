// The client's wire format and answer rules, against a raw socket peer.
#include "Peer.h"

#include "base/Problem.h"
#include "editor/Server.h"

#include "Outcome.h"
#include "Print.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantrel;
using vantrel::test::Peer;

using vantrel::test::outcome;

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
    Server near{peer.base()};
    EXPECT_EQ(outcome(near.post("/a b")), "Problem: That is not an address Vantrel has.");
    EXPECT_TRUE(peer.requests.empty());
}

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
    EXPECT_EQ(r.headers.value("content-length"), QByteArray::number(r.body.size()));
    EXPECT_FALSE(r.headers.contains("cookie"));
}

TEST(ServerWire, PostWithoutBodySendsAnEmptyObject) {
    Peer peer;
    peer.reply = Peer::answer(200, "application/json", "{}");
    Server server{peer.base()};
    EXPECT_EQ(outcome(server.post("/api/projects/p/record/discard?keep=1")), "");
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(peer.requests[0].target, "/api/projects/p/record/discard?keep=1");
    EXPECT_EQ(peer.requests[0].body, "{}");
}

TEST(ServerWire, SendStreamsTheFileAsOctetStream) {
    QTemporaryDir dir;
    QByteArray bytes;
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
    EXPECT_TRUE(r.body == bytes);
}

TEST(ServerWire, SendOfAMissingFileSendsNothing) {
    Peer peer;
    Server server{peer.base()};
    const QString text = outcome(server.send("/nonexistent/main.mov", "/api/x?seq=0"));
    EXPECT_TRUE(text.startsWith("PlatformError: ")) << text.toStdString();
    EXPECT_TRUE(peer.requests.empty());
}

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
        {"302 is a success and is not followed",
         Peer::answer(302, "text/html", "<a>moved</a>", "Location: /elsewhere\r\n"),
         "",
         {}},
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
        QJsonObject answer{{"untouched", true}};
        EXPECT_EQ(outcome(server.post("/api/projects"), &answer), c.expected) << c.name;
        if (c.expected.isEmpty()) {
            EXPECT_EQ(answer, c.object) << c.name;
        }
        EXPECT_EQ(peer.requests.size(), 1u) << c.name;
    }
}

TEST(ServerRead, StatusZeroIsAFailureWhateverTheBody) {
    EXPECT_EQ(Server::read(R"({"a":1})", 200), (QJsonObject{{"a", 1}}));
    EXPECT_EQ(Server::read("", 399), QJsonObject());
    try {
        Server::read(R"({"a":1})", 0);
        ADD_FAILURE() << "status 0 was taken as success";
    } catch (const Problem& e) {
        EXPECT_EQ(e.text(), "Vantrel answered with an error (0).");
    }
}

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
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    Server refused{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))};
    EXPECT_EQ(outcome(refused.post("/api/projects")), "PlatformError: Connection refused");

    Peer peer;
    peer.mode = Peer::Mode::HangUp;
    Server closed{peer.base()};
    const QString text = outcome(closed.post("/api/projects"));
    EXPECT_TRUE(text.startsWith("PlatformError: ")) << text.toStdString();
    EXPECT_GT(text.size(), QString("PlatformError: ").size());
}

TEST(ServerTransport, APeerThatNeverAnswersTimesOut) {
    Peer peer;
    peer.mode = Peer::Mode::Silent;
    Server server{peer.base(), std::chrono::milliseconds(300)};
    QElapsedTimer clock;
    clock.start();
    const QString text = outcome(server.post("/api/projects"));
    EXPECT_EQ(text, "PlatformError: The request timed out.");
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(peer.requests.size(), 1u);
}
