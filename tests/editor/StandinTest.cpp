// The stand-in itself: bad requests get clear 4xx answers and never bring it down.
#include "Standin.h"

#include "base/Problem.h"
#include "editor/Server.h"

#include "Print.h"
#include "Wait.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QThread>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantrel;
using vantrel::test::call;
using vantrel::test::Standin;

namespace {

class StandinPeer : public vantrel::test::WithStandin {
protected:
    // Writes raw bytes on a fresh connection and gives whatever comes back.
    QByteArray raw(const QByteArray& bytes, bool closeWriting = false) {
        QTcpSocket s;
        s.connectToHost(standin_->base().host(), standin_->base().port());
        EXPECT_TRUE(s.waitForConnected(3000));
        s.write(bytes);
        s.waitForBytesWritten(3000);
        // Hangs up right after writing, so the server is left with a request cut short; nothing is
        // read back.
        if (closeWriting) {
            s.disconnectFromHost();
            return {};
        }
        QByteArray got;
        // Reading stops after a second with nothing new, so raw returns soon after the server
        // closes or goes quiet.
        while (s.waitForReadyRead(1000))
            got += s.readAll();
        return got;
    }
};

} // namespace

// Wrong methods get 405, unknown paths 404 (a trailing slash included), malformed or wrongly
// shaped JSON 400, wrong content types 415, and unknown projects 404. Also, seq=3 with nothing
// sent gets 409, and finish before any main piece gets 409 while finish with "mov" gets 400. Each
// answer must carry a string "error".
TEST_F(StandinPeer, RefusesBadRequestsClearly) {
    const QString p = standin_->makeProject();
    struct Case {
        QByteArray method;
        QString path;
        QByteArray type;
        QByteArray body;
        int status;
    };
    const QString project = "/api/projects/" + p;
    const Case cases[] = {
        {"GET", "/api/projects", {}, {}, 405},
        {"PUT", project + "/record/main?seq=0", "application/octet-stream", "xx", 405},
        {"DELETE", project + "/record/discard", {}, {}, 405},
        {"GET", "/nowhere", {}, {}, 404},
        {"POST", "/nowhere", "application/json", "{}", 404},
        {"POST", "/api/projects/", "application/json", "{}", 404},
        {"POST", "/api/projects", "application/json", "{not json", 400},
        {"POST", "/api/projects", "application/json", "[]", 400},
        {"POST", "/api/projects", "application/json", R"({"filename":3})", 400},
        {"POST", "/api/projects", "application/json", R"({"filename":"a","group":[]})", 400},
        {"POST", "/api/projects", "text/plain", R"({"filename":"a"})", 415},
        {"POST", "/api/projects/nope/record/main?seq=0", "application/octet-stream", "xx", 404},
        {"POST", "/api/projects/nope/record/finish", "application/json", R"({"main":"mp4"})", 404},
        {"POST", project + "/record/main", "application/octet-stream", "xx", 400},
        {"POST", project + "/record/main?seq=x", "application/octet-stream", "xx", 400},
        {"POST", project + "/record/main?seq=3", "application/octet-stream", "xx", 409},
        {"POST", project + "/record/main?seq=0", "application/json", "{}", 415},
        {"POST", project + "/record/finish", "application/json", R"({"main":"mp4"})", 409},
        {"POST", project + "/record/finish", "application/json", R"({"main":"mov"})", 400},
        {"POST", project + "/takes/a.b?seq=0", "application/octet-stream", "xx", 400},
        {"POST", project + "/takes/abc/finish", "application/json", R"({"ext":"mp4","name":"n"})",
         409},
        {"POST", project + "/takes/abc/discard", "application/json", "{}", 404},
        {"POST", "/api/recorder/sessions/s1", "application/json", R"({"state":"asleep"})", 400},
        {"POST", "/api/recorder/sessions/s1", "application/json", R"({"state":"done","asset":1})",
         400},
        {"POST", "/api/recorder/sessions/a.b", "application/json", R"({"state":"open"})", 400},
        {"POST", "/control/fail", "application/json", R"({"step":"nothing","status":500})", 400},
        {"POST", "/control/fail", "application/json", R"({"step":"projects","status":"x"})", 400},
        {"POST", "/control/fail", "application/json", R"({"step":"projects","status":900})", 400},
    };
    for (const auto& c : cases) {
        const auto a = call(c.method, standin_->url(c.path), c.type, c.body);
        EXPECT_EQ(a.status, c.status) << c.method.constData() << " " << c.path.toStdString();
        if (c.method != "HEAD") {
            EXPECT_TRUE(a.json().value("error").isString())
                << c.method.constData() << " " << c.path.toStdString() << ": "
                << a.body.constData();
        }
    }
    // Nothing of that was kept.
    const QJsonObject held = standin_->state()["projects"][p].toObject();
    EXPECT_TRUE(held["incoming"].toObject().isEmpty());
    EXPECT_TRUE(held["takes"].toObject().isEmpty());
    EXPECT_TRUE(standin_->state()["sessions"].toObject().isEmpty());
    EXPECT_EQ(call("GET", standin_->url("/state")).status, 200);
}

TEST_F(StandinPeer, SurvivesBrokenConnections) {
    const QString p = standin_->makeProject();
    // Garbage instead of HTTP.
    EXPECT_TRUE(raw("NONSENSE\r\n\r\n").startsWith("HTTP/1.1 400"));
    // A movie body that stops half way: nothing half-received is kept.
    raw("POST /api/projects/" + p.toUtf8() +
            "/record/main?seq=0 HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n" +
            QByteArray(5000, 'x'),
        true);
    // The pause gives the server time to notice the dropped connection before its state is read.
    QThread::msleep(300);
    EXPECT_EQ(call("GET", standin_->url("/state")).status, 200);
    EXPECT_TRUE(standin_->state()["projects"][p]["incoming"].toObject().isEmpty());
    // No partial main.part file is left in the project's incoming folder.
    EXPECT_FALSE(QFile::exists(QDir(standin_->store()).filePath(p + "/incoming/main.part")));
}

// With Expect: 100-continue, the server must answer 100 Continue before the body is sent. After
// the four body bytes it must answer 200, and the project's incoming main must count 4 bytes.
TEST_F(StandinPeer, AnswersExpectContinue) {
    const QString p = standin_->makeProject();
    QTcpSocket s;
    s.connectToHost(standin_->base().host(), standin_->base().port());
    ASSERT_TRUE(s.waitForConnected(3000));
    s.write("POST /api/projects/" + p.toUtf8() +
            "/record/main?seq=0 HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: 4\r\n"
            "Expect: 100-continue\r\n\r\n");
    ASSERT_TRUE(s.waitForReadyRead(3000));
    EXPECT_TRUE(s.readAll().startsWith("HTTP/1.1 100 Continue"));
    s.write("abcd");
    QByteArray answer;
    // Reads until the blank line followed by the JSON body's opening brace has arrived.
    while (!answer.contains("\r\n\r\n{") && s.waitForReadyRead(3000))
        answer += s.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    EXPECT_EQ(standin_->state()["projects"][p]["incoming"]["main"]["bytes"].toInt(), 4);
}

TEST_F(StandinPeer, FaultsAnswerAsToldAndCountDown) {
    // This fault applies once: the first project request gets a 503 with an HTML body, and the
    // next one succeeds.
    standin_->fail({{"step", "projects"}, {"status", 503}, {"html", true}, {"times", 1}});
    auto a =
        call("POST", standin_->url("/api/projects"), "application/json", R"({"filename":"a"})");
    EXPECT_EQ(a.status, 503);
    EXPECT_TRUE(a.contentType.startsWith("text/html"));
    EXPECT_TRUE(a.body.contains("<html>"));
    a = call("POST", standin_->url("/api/projects"), "application/json", R"({"filename":"a"})");
    EXPECT_EQ(a.status, 200) << "a fault for one request is used up";

    // A hung request comes back once the stand-in is reset.
    standin_->fail({{"step", "sessions"}, {"hang", true}});
    // The 300 ms time-out makes the hung session call fail quickly as a PlatformError. reset then
    // releases it, and /state must still answer.
    Server server{standin_->base(), std::chrono::milliseconds(300)};
    try {
        vantrel::test::wait(server.post("/api/recorder/sessions/s9", {{"state", "open"}}));
        ADD_FAILURE() << "a hung request was answered";
    } catch (const PlatformError&) {
    }
    standin_->reset();
    EXPECT_EQ(call("GET", standin_->url("/state")).status, 200);
}

TEST_F(StandinPeer, KeepsSessionReports) {
    Server server{standin_->base()};
    const QJsonObject asset{{"id", "t1"}, {"name", "Recording.mp4"}};
    // Two reports are accepted. The third, with an unknown state, is refused with a message naming
    // the allowed states and is not kept. sessions/ab12.json on disk must hold the same two
    // reports.
    vantrel::test::wait(server.post("/api/recorder/sessions/ab12", {{"state", "open"}}));
    vantrel::test::wait(server.post("/api/recorder/sessions/ab12",
                                    {{"state", "done"}, {"project", "p1"}, {"asset", asset}}));
    try {
        vantrel::test::wait(server.post("/api/recorder/sessions/ab12", {{"state", "dozing"}}));
        ADD_FAILURE() << "an unknown state was accepted";
    } catch (const Problem& e) {
        EXPECT_TRUE(e.text().contains("\"state\" must be one of")) << e.text().toStdString();
    }
    const QJsonArray reports = standin_->state()["sessions"][QStringLiteral("ab12")].toArray();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[1].toObject(),
              (QJsonObject{{"state", "done"}, {"project", "p1"}, {"asset", asset}}));
    QFile file(QDir(standin_->store()).filePath("sessions/ab12.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).array(), reports);
}

TEST_F(StandinPeer, DiscardRemovesWhatItNames) {
    const QString kept = standin_->makeProject("Kept.mp4");
    const QString gone = standin_->makeProject("Gone.mp4");
    // Each project gets a main recording and finishes it, which puts its named file, such as
    // Kept.mp4, in the project folder.
    for (const QString& p : {kept, gone}) {
        ASSERT_EQ(call("POST", standin_->url("/api/projects/" + p + "/record/main?seq=0"),
                       "application/octet-stream", "movie")
                      .status,
                  200);
        ASSERT_EQ(call("POST", standin_->url("/api/projects/" + p + "/record/finish"),
                       "application/json", R"({"main":"mp4"})")
                      .status,
                  200);
    }
    const QDir store(standin_->store());
    EXPECT_TRUE(QFile::exists(store.filePath(kept + "/Kept.mp4")));
    call("POST", standin_->url("/api/projects/" + kept + "/record/discard?keep=1"),
         "application/json", "{}");
    call("POST", standin_->url("/api/projects/" + gone + "/record/discard"), "application/json",
         "{}");
    // discard?keep=1 keeps the project and its project.json but removes the recording file and
    // clears "recording". A plain discard removes the project and its whole folder.
    const QJsonObject projects = standin_->state()["projects"].toObject();
    EXPECT_TRUE(projects.contains(kept));
    EXPECT_TRUE(projects[kept]["recording"].isNull());
    EXPECT_FALSE(QFile::exists(store.filePath(kept + "/Kept.mp4")));
    EXPECT_TRUE(QFile::exists(store.filePath(kept + "/project.json")));
    EXPECT_FALSE(projects.contains(gone));
    EXPECT_FALSE(QDir(store.filePath(gone)).exists());
}

TEST(StandinRestart, ReadsItsStoreBack) {
    QTemporaryDir keep;
    QString p;
    {
        Standin first;
        p = first.makeProject("Again.mp4");
        ASSERT_TRUE(first.stop());
        QDir().mkpath(keep.path());
        // Carry the store over to a second stand-in.
        QDir(first.store()).rename(first.store() + "/" + p, keep.path() + "/" + p);
    }
    // A stand-in started on that store knows the project.
    QProcess second;
    second.start(QStringLiteral(STANDIN_PATH), {QStringLiteral("--port"), QStringLiteral("0"),
                                                QStringLiteral("--store"), keep.path()});
    ASSERT_TRUE(second.waitForReadyRead(5000));
    const QString line = QString::fromUtf8(second.readLine());
    const QString port = line.section(':', 2).section(' ', 0, 0);
    const auto a = call("GET", QUrl("http://127.0.0.1:" + port + "/state"));
    EXPECT_TRUE(a.json()["projects"].toObject().contains(p)) << a.body.constData();
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
}

TEST_F(StandinPeer, DeeplyNestedJsonIsRefusedNotFatal) {
    for (const QByteArray& open : {QByteArray("["), QByteArray("{\"a\":")}) {
        // 400 KB of nesting: far past any stack the parser could recurse through.
        const QByteArray body = open.repeated(400000 / open.size());
        for (const char* path : {"/api/projects", "/api/recorder/sessions/s1", "/control/fail"}) {
            const auto a = call("POST", standin_->url(path), "application/json", body);
            EXPECT_EQ(a.status, 400) << path;
            EXPECT_TRUE(a.json().value("error").toString().contains("nests deeper")) << path;
        }
    }
    // Brackets inside strings are only text; 64 levels are fine.
    EXPECT_EQ(call("POST", standin_->url("/api/projects"), "application/json",
                   R"({"filename":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})")
                  .status,
              200);
    // One object holding 63 nested arrays makes 64 levels, which must be accepted.
    EXPECT_EQ(call("POST", standin_->url("/api/recorder/sessions/s1"), "application/json",
                   R"({"state":"open","x":)" + QByteArray("[").repeated(63) + QByteArray("]").repeated(63) + "}")
                  .status,
              200);
    EXPECT_TRUE(standin_->running());
}

TEST_F(StandinPeer, HalfSentHeadsDoNotKeepARealRequestWaiting) {
    // Many connections that never finish their head (the test process needs a socket each).
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit on open files to 8192, or to the hard limit if that is lower, because
    // each idle connection is a descriptor in this process.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &files);
    // Leaves 200 descriptors spare. A hard limit of 1024 gives a soft limit of 1024 and 824 wanted
    // connections, while 8192 gives the full 3000.
    const int wanted = int(std::min<rlim_t>(3000, files.rlim_cur - 200));
    std::vector<int> idle;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(standin_->base().port()));
    for (int i = 0; i < wanted; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) break;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            break;
        }
        // The head stops inside a header name and never reaches the blank line, so each connection
        // stays waiting for its head.
        const char half[] = "POST /api/projects HTTP/1.1\r\nHost: x\r\nContent-Ty";
        ::send(s, half, sizeof half - 1, MSG_NOSIGNAL);
        idle.push_back(s);
    }
    // At least min(wanted, 1000) connections must have opened for the load to mean anything.
    EXPECT_GE(int(idle.size()), std::min(wanted, 1000));
    // A real request is answered long before any head's time is up (10 s).
    QElapsedTimer clock;
    clock.start();
    const auto a1 = call("POST", standin_->url("/api/projects"), "application/json",
                         R"({"filename":"Real.mp4"})");
    EXPECT_EQ(a1.status, 200);
    EXPECT_LT(clock.elapsed(), 8000);
    std::printf("%zu half-sent heads open; a real request answered in %lld ms\n", idle.size(),
                (long long)clock.elapsed());
    for (const int s : idle)
        ::close(s);
    EXPECT_TRUE(standin_->running());
}

TEST_F(StandinPeer, ASessionKeepsOnlyItsLatestReports) {
    Server server{standin_->base()};
    const int sent = 300;
    // Of 300 reports, only the last is "done". At most 64 may be kept, the newest among them, and
    // the file on disk must match the kept list and stay under 256 KiB.
    for (int i = 0; i < sent; ++i)
        vantrel::test::wait(server.post("/api/recorder/sessions/long",
                                        {{"state", i + 1 == sent ? "done" : "recording"}}));
    const QJsonArray reports = standin_->state()["sessions"][QStringLiteral("long")].toArray();
    EXPECT_LE(reports.size(), 64);
    EXPECT_GE(reports.size(), 1);
    EXPECT_EQ(reports.last().toObject().value("state"), "done") << "the newest is kept";
    QFile file(QDir(standin_->store()).filePath("sessions/long.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).array(), reports);
    EXPECT_LT(file.size(), 256 << 10);
}

// Paths arrive percent-decoded, so they may be any bytes: the stand-in answers them with a
// clear error, and its request list (JSON, which holds only valid text) keeps answering.
TEST_F(StandinPeer, PathsThatAreNoValidTextAreHeldAsText) {
    const QByteArray p = standin_->makeProject().toUtf8();
    // Resetting after making the project empties the request list, so only the four raw requests
    // below are in it.
    standin_->reset();
    struct Case {
        QByteArray target;
        int status;
    };
    const Case cases[] = {
        {"/api/recorder/sessions/%c0%ae", 400},
        {"/api/projects/%ff%fe/record/finish", 404},
        {"/api/projects/" + p + "/takes/%e2%82/finish", 400},
        {"/nowhere/%c3%28%ed%a0%80", 404},
    };
    const QByteArray body = R"({"state":"open"})";
    for (const Case& c : cases) {
        const QByteArray got =
            raw("POST " + c.target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                "Content-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
        EXPECT_TRUE(got.startsWith("HTTP/1.1 " + QByteArray::number(c.status)))
            << c.target.constData() << ": " << got.left(200).constData();
        const QJsonObject error =
            QJsonDocument::fromJson(got.mid(got.indexOf("\r\n\r\n") + 4)).object();
        EXPECT_TRUE(error.value("error").isString()) << c.target.constData();
    }
    const auto state = call("GET", standin_->url("/state"));
    ASSERT_EQ(state.status, 200) << state.body.left(300).constData();
    QStringList paths;
    for (const auto& r : state.json().value("requests").toArray())
        paths << r.toObject().value("path").toString();
    // Each target's bytes that are not valid UTF-8 come back as U+FFFD in the list; the last
    // target keeps its "(" between them.
    const QString bad = QString(QChar(0xFFFD));
    EXPECT_EQ(paths, (QStringList{"/api/recorder/sessions/" + bad + bad,
                                  "/api/projects/" + bad + bad + "/record/finish",
                                  "/api/projects/" + p + "/takes/" + bad + bad + "/finish",
                                  "/nowhere/" + bad + "(" + bad + bad + bad}));
}

// A long session of large reports: the request list keeps the latest calls, not all of them.
TEST_F(StandinPeer, TheRequestListHoldsABoundedAmount) {
    Server server{standin_->base()};
    // 200 reports with a 60 KiB pad each are about 12 MB. The held list must stay within 8 MiB
    // plus 64 KiB of compact JSON, hold over 100 calls, and end with the "done" report.
    const QString pad(60 << 10, 'x');
    const int sent = 200; // 12 MB of bodies
    for (int i = 0; i < sent; ++i)
        vantrel::test::wait(server.post("/api/recorder/sessions/big",
                                        {{"state", "recording"}, {"pad", pad}, {"n", i}}));
    vantrel::test::wait(server.post("/api/recorder/sessions/big", {{"state", "done"}}));
    const auto state = call("GET", standin_->url("/state"));
    ASSERT_EQ(state.status, 200);
    const QJsonArray requests = state.json().value("requests").toArray();
    const qsizetype held = QJsonDocument(requests).toJson(QJsonDocument::Compact).size();
    EXPECT_LE(held, (8 << 20) + (64 << 10)) << requests.size() << " calls held";
    EXPECT_GT(requests.size(), 100) << "the latest calls are all there";
    EXPECT_EQ(requests.last()["json"]["state"], "done") << "the newest is kept";
    // The held calls must be an unbroken newest run. If 130 are held, they are n = 71 to 199 plus
    // "done", so the first n plus the count is 71 + 130 = 201.
    EXPECT_EQ(requests.first()["json"]["n"].toInt() + requests.size(), sent + 1)
        << "the oldest went first";
    std::printf("%lld calls of %d held, %lld bytes of JSON; state answer %lld bytes\n",
                (long long)requests.size(), sent + 1, (long long)held,
                (long long)state.body.size());
}
