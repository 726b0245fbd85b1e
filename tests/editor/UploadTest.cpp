// Sending a file over plain HTTP through our own client: the bytes on the wire, answers
// however framed, answers that come early, peers that fail, and time-outs.
#include "Peer.h"

#include "base/Problem.h"
#include "editor/Server.h"
#include "editor/Upload.h"

#include "Outcome.h"
#include "Print.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vantrel;
using vantrel::test::outcome;
using vantrel::test::Peer;
using namespace std::chrono_literals;

namespace {

// Most cases send to this target, and its query must come through unchanged into the request line.
const QString mainPath = "/api/projects/p/record/main?seq=0";

// Files of given sizes in a folder of their own.
class Files {
public:
    // Byte i is (i*7 + seed*13) % 251. With seed 1 that gives 13, 20, 27 and so on, so a lost,
    // doubled or reordered stretch of the body changes what the peer receives. Size 0 leaves an
    // empty file.
    QString make(qint64 size, int seed = 1) {
        bytes = QByteArray(size, '\0');
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + seed * 13) % 251);
        // The counter gives each call its own name in the same folder, movie-1.mov then
        // movie-2.mov, so files made earlier stay on disk.
        const QString path = dir_.filePath(QStringLiteral("movie-%1.mov").arg(++made_));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Each call to make overwrites this, so a body can only be compared with the file made last.
    QByteArray bytes; // of the last file made

private:
    // A QTemporaryDir removes its folder and every file in it when it is destroyed, which happens
    // with the Files object at the end of each test.
    QTemporaryDir dir_;
    int made_ = 0;
};

// Listening on port 0 lets the system pick a free port. The probe closes when it goes out of
// scope, so a later connection to that port is refused.
QString elsewhere() {
    // A port that was just free: nobody listens there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

} // namespace

// The sizes sit on each edge of splitting the body into pieces of uploadPiece bytes: empty, one
// byte, one short of a piece, exactly one piece, one over, and three pieces plus 17. Each size
// gets a fresh peer, so exactly one request is expected.
TEST(ServerUpload, PutsExactlyTheFileOnTheWire) {
    Files files;
    for (const qint64 size : {qint64(0), qint64(1), uploadPiece - 1, uploadPiece, uploadPiece + 1,
                              3 * uploadPiece + 17}) {
        const QString file = files.make(size);
        Peer peer;
        peer.reply = Peer::answer(200, "application/json", "{}");
        Server server{peer.base()};
        EXPECT_EQ(outcome(server.send(file, mainPath)), "") << size;
        ASSERT_EQ(peer.requests.size(), 1u) << size;
        const Peer::Request& r = peer.requests[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, mainPath.toUtf8());
        // The host header must carry the peer's port, since the peer listens on a port the system
        // picked.
        EXPECT_EQ(r.headers.value("host"), "127.0.0.1:" + QByteArray::number(peer.base().port()));
        EXPECT_EQ(r.headers.value("content-type"), "application/octet-stream");
        EXPECT_EQ(r.headers.value("content-length"), QByteArray::number(size));
        EXPECT_EQ(r.headers.value("connection"), "close");
        EXPECT_TRUE(r.body == files.bytes) << size;
        // The byte count proves that the head and a plain body were all that arrived, with no
        // chunk framing and no trailing bytes.
        EXPECT_EQ(peer.received, r.headSize + size) << "nothing but head and body";
    }
}

// Each case sends the same path with post and then with send, and compares the second request with
// the first instead of with a fixed text. Whatever post does with dot segments, escapes, a base
// with or without a trailing slash, or a relative path, send must do the same.
TEST(ServerUpload, AddressesTheServerAsPostDoes) {
    Files files;
    const QString file = files.make(1000);
    struct Case {
        QString base; // {port} is the peer's
        QString path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:{port}", mainPath},
        {"http://127.0.0.1:{port}", "/api/a%20b/./c/../d?x=%2F&y=a+b&z"},
        {"http://127.0.0.1:{port}/editor/", "api/projects?seq=1"},
        {"http://127.0.0.1:{port}/editor", "?seq=2"},
        // A name with several addresses, of which only one listens.
        {"http://localhost:{port}", "/api/projects"},
        {"HTTP://127.0.0.1:{port}", "/x"},
    };
    for (const Case& c : cases) {
        Peer peer;
        peer.reply = Peer::answer(200, "application/json", "{}");
        QString base = c.base;
        // replace changes the string it is called on, so c.base is first copied into base, and the
        // peer's port is only known once the peer exists.
        Server server{QUrl(base.replace("{port}", QString::number(peer.base().port())))};
        EXPECT_EQ(outcome(server.post(c.path)), "") << c.path.toStdString();
        EXPECT_EQ(outcome(server.send(file, c.path)), "") << c.path.toStdString();
        ASSERT_EQ(peer.requests.size(), 2u) << c.path.toStdString();
        EXPECT_EQ(peer.requests[1].target, peer.requests[0].target) << c.path.toStdString();
        EXPECT_EQ(peer.requests[1].headers.value("host"), peer.requests[0].headers.value("host"));
        EXPECT_EQ(peer.requests[1].headers.value("content-type"), "application/octet-stream");
    }
}

// Each raw reply is fed to send. Where likePost is set, the same reply is also given to post,
// which must produce the identical text.
TEST(ServerUpload, AnswersBecomeObjectsOrProblems) {
    Files files;
    const QString file = files.make(100000);
    // 8 << 20 is 8,388,608 bytes, well past the 1 MB the successful "huge success" case is cut at.
    const QByteArray huge(8 << 20, 'x');
    const QByteArray generic500 = "Problem: Vantrel answered with an error (500).";
    struct Case {
        const char* name;
        QByteArray reply;
        QString expected;
        bool likePost; // the network access manager reads it the same way
    };
    const Case cases[] = {
        {"chunked success",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n",
         "", true},
        {"chunked error with its text",
         "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
         "6\r\n{\"erro\r\nE;x=1\r\nr\":\"No take.\"}\r\n0\r\n\r\n",
         "Problem: No take.", true},
        {"error body until the close", "HTTP/1.0 500 Oops\r\n\r\n<html>broken</html>", generic500,
         true},
        {"interim answer before the real one",
         "HTTP/1.1 100 Continue\r\n\r\n" +
             Peer::answer(413, "application/json", R"({"error":"Too big."})"),
         "Problem: Too big.", true},
        {"204", Peer::answer(204, {}, {}), "", true},
        {"a redirect", Peer::answer(307, "text/html", "moved", "Location: /x\r\n"),
         "Problem: Vantrel answered with a redirect (307), which the recorder does not follow.",
         true},
        {"huge error page", Peer::answer(500, "text/html", huge), generic500, true},
        // An answer longer than any the editor gives is not read to its end, nor believed.
        {"huge success", Peer::answer(200, "text/html", huge),
         "Problem: Vantrel's answer was longer than 1 MB, so the recorder stopped reading it.",
         true},
        {"cut success", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}",
         "PlatformError: Connection closed", true},
        {"cut error", "HTTP/1.1 500 OK\r\nContent-Length: 100\r\n\r\n{}", generic500, true},
        // Where our reading is stricter than the network access manager's, or holds less.
        {"an error text past the kept bytes",
         Peer::answer(404, "application/json",
                      R"({"error":"Lost.")" + QByteArray(2 << 20, ' ') + "}"),
         "Problem: Vantrel answered with an error (404).", false},
        {"not HTTP", "HELLO\r\n\r\n", "PlatformError: Data corrupted", false},
        {"chunk size no number",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         "PlatformError: Data corrupted", false},
    };
    for (const Case& c : cases) {
        Peer peer;
        peer.reply = c.reply;
        // The longer time-out leaves room for the large bodies here, which a short time-out could
        // cut before the answer is read.
        Server server{peer.base(), 5s};
        EXPECT_EQ(outcome(server.send(file, mainPath)), c.expected) << c.name;
        if (c.likePost) {
            EXPECT_EQ(outcome(server.post(mainPath)), c.expected) << c.name << " (post)";
        }
    }
}

// The 48 MiB body cannot be finished before the peer answers. peer.after sets how many bytes the
// peer takes before it replies, and keepReading sets whether it then drains the rest.
TEST(ServerUpload, AnAnswerBeforeTheEndOfTheBodyStopsIt) {
    Files files;
    const qint64 size = 48 << 20;
    const QString file = files.make(size);
    const QByteArray tooBig = Peer::answer(413, "application/json", R"({"error":"Too big."})");
    const QByteArray fine = Peer::answer(200, "application/json", "{}");
    struct Case {
        const char* name;
        qint64 after;
        QByteArray reply;
        bool keepReading;
        QString expected;
    };
    const Case cases[] = {
        {"refused at the head", 0, tooBig, false, "Problem: Too big."},
        {"refused after a few kB", 4096, tooBig, false, "Problem: Too big."},
        {"refused after some pieces", 3 * uploadPiece + 5, tooBig, false, "Problem: Too big."},
        {"refused, the server reading on", 4096, tooBig, true, "Problem: Too big."},
        // A success before the server had it all is only one once the rest went out.
        {"early success, then the close", 4096, fine, false, "PlatformError: Connection closed"},
        {"early success, the server reading on", 4096, fine, true, ""},
    };
    for (const Case& c : cases) {
        // The race between the answer and the refused body is the point: run each a few times.
        for (int round = 0; round < 5; ++round) {
            Peer peer;
            peer.after = c.after;
            peer.reply = c.reply;
            peer.keepReading = c.keepReading;
            Server server{peer.base(), 5s};
            EXPECT_EQ(outcome(server.send(file, mainPath)), c.expected) << c.name;
            ASSERT_EQ(peer.requests.size(), 1u) << c.name;
            // When an answer ends the upload, less than half of the 48 MiB (24 MiB) may have
            // reached the peer. The one success that reads on has to send everything, so it is
            // skipped here.
            if (!c.expected.isEmpty()) {
                EXPECT_LT(peer.received, size / 2) << c.name << ": the body went on";
            }
        }
    }
}

// A refused connection, an unresolvable name and a hang-up must each give the same text from send
// as from post.
TEST(ServerUpload, TransportFailuresReadAsOnThePostPath) {
    Files files;
    const QString file = files.make(16 << 20);
    {
        Server server{QUrl(elsewhere())};
        EXPECT_EQ(outcome(server.send(file, mainPath)), "PlatformError: Connection refused");
        EXPECT_EQ(outcome(server.post(mainPath)), "PlatformError: Connection refused");
    }
    {
        // The .invalid top-level domain never resolves. The 20 s allows for a slow resolver
        // answering no.
        Server server{QUrl("http://nonexistent.invalid:4747"), 20s};
        const QString text = outcome(server.send(file, mainPath));
        EXPECT_EQ(text, "PlatformError: Host nonexistent.invalid not found");
        EXPECT_EQ(outcome(server.post(mainPath)), text);
    }
    // A peer that closes without an answer: at once, or in the middle of the body.
    for (const qint64 after : {qint64(0), qint64(64 << 10), 2 * uploadPiece}) {
        Peer peer;
        peer.mode = Peer::Mode::HangUp;
        peer.after = after;
        Server server{peer.base(), 5s};
        EXPECT_EQ(outcome(server.send(file, mainPath)), "PlatformError: Connection closed")
            << after;
        // Post is only compared when the hang-up comes at once, where the body offset plays no
        // part.
        if (after == 0) {
            EXPECT_EQ(outcome(server.post(mainPath)), "PlatformError: Connection closed");
        }
    }
}

// Silent takes the whole body and never answers. Deaf never reads, so the 64 MiB stalls the
// sender. With a 300 ms time-out, at least 250 ms allows for timer slack, and under 5000 ms shows
// the wait was cut rather than left to hang.
TEST(ServerUpload, SilenceTimesOut) {
    Files files;
    struct Case {
        const char* name;
        Peer::Mode mode;
        qint64 size;
    };
    const Case cases[] = {
        {"the body arrived, no answer follows", Peer::Mode::Silent, 1 << 20},
        // Far more than the socket buffers hold, so the sending stalls.
        {"the peer never reads", Peer::Mode::Deaf, 64 << 20},
    };
    for (const Case& c : cases) {
        // This Files hides the outer one, so each case's file is removed when its loop pass ends.
        Files files;
        const QString file = files.make(c.size);
        Peer peer;
        peer.mode = c.mode;
        Server server{peer.base(), 300ms};
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(outcome(server.send(file, mainPath)), "PlatformError: Vantrel stopped answering.")
            << c.name;
        EXPECT_GE(clock.elapsed(), 250) << c.name;
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
    }
}

// What the editor sends while the body is going out does not keep an upload alive: only the
// body moving on does, and an error answer, once begun, must end within the time-out.
TEST(ServerUpload, TalkWithoutProgressTimesOut) {
    // After 4096 bytes the peer starts an answer and adds one drip every 80 ms, about five times
    // inside each 400 ms window. The drips alone must not hold off the time-out.
    Files files;
    const QString file = files.make(48 << 20);
    struct Case {
        const char* name;
        QByteArray reply;
        QByteArray drip;
        bool stopReading;
        QString expected;
    };
    const Case cases[] = {
        // The status is known: it is the answer, cut where the time ran out.
        {"an error answer trickles while its body is refused",
         "HTTP/1.1 413 Too Big\r\nContent-Length: 100000\r\n\r\n{", " ", false,
         "Problem: Vantrel answered with an error (413)."},
        {"the peer stops reading and trickles a header", "HTTP/1.1 200 OK\r\nX-Wait: ", "w", true,
         "PlatformError: Vantrel stopped answering."},
    };
    for (const Case& c : cases) {
        Peer peer;
        peer.after = 4096;
        peer.reply = c.reply;
        peer.drip = c.drip;
        peer.dripEvery = 80ms;
        peer.stopReading = c.stopReading;
        Server server{peer.base(), 400ms};
        QElapsedTimer clock;
        clock.start();
        // In the first case the status line has already come, so the cut answer still reads as a
        // 413. In the second the head never ends, so only the time-out text can come back.
        EXPECT_EQ(outcome(server.send(file, mainPath)), c.expected) << c.name;
        EXPECT_GE(clock.elapsed(), 350) << c.name;
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
    }
}

// At 64 KiB every 20 ms, the 4 MiB body takes 64 steps, about 1280 ms. That is more than three
// times the 400 ms time-out, so it can only pass if each step of progress restarts the clock.
TEST(ServerUpload, AnUploadThatKeepsMovingIsNotTimedOut) {
    Files files;
    const QString file = files.make(4 << 20);
    Peer peer;
    peer.pace = 64 << 10; // every 20 ms
    peer.reply = Peer::answer(200, "application/json", "{}");
    Server server{peer.base(), 400ms};
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(outcome(server.send(file, mainPath)), "");
    // Only worth anything if the whole took longer than the time-out.
    EXPECT_GT(clock.elapsed(), 800);
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_TRUE(peer.requests[0].body == files.bytes);
}

// At the peer's pace the 8 MiB body needs about 2.5 s. The file is emptied at 150 ms, well before
// the body ends, while steady progress keeps the 2 s time-out from firing first.
TEST(ServerUpload, AFileThatShrinksWhileItIsSentFails) {
    Files files;
    const QString file = files.make(8 << 20);
    Peer peer;
    peer.pace = 64 << 10; // every 20 ms: the body takes a few seconds
    peer.reply = Peer::answer(200, "application/json", "{}");
    Server server{peer.base(), 2s};
    QTimer::singleShot(150ms, [&] { QFile(file).resize(0); });
    EXPECT_EQ(outcome(server.send(file, mainPath)),
              "PlatformError: The file got shorter while it was being sent.");
    // An empty request list shows the peer never got a complete request, so a truncated file is
    // not passed off as a whole body.
    EXPECT_TRUE(peer.requests.empty()) << "the peer was told of a whole body";
}

TEST(ServerUpload, FilesThatCannotBeOpenedFailAsBefore) {
    QTemporaryDir dir;
    // One path does not exist and the other is a folder. Both fail to open for reading, and the
    // expected text is QFile's own error string for each.
    for (const QString& path : {QString("/nonexistent/main.mov"), dir.path()}) {
        Peer peer;
        Server server{peer.base()};
        QFile probe(path);
        ASSERT_FALSE(probe.open(QIODevice::ReadOnly));
        EXPECT_EQ(outcome(server.send(path, mainPath)), "PlatformError: " + probe.errorString());
        EXPECT_EQ(peer.received, 0) << "nothing sent";
    }
}

// The https scheme is pointed at a plain-text peer. Whatever reaches it must not begin as a plain
// POST, and the send must fail as a platform error.
TEST(ServerUpload, HttpsStaysWithTheNetworkAccessManager) {
    Files files;
    const QString file = files.make(1000);
    Peer peer;
    peer.mode = Peer::Mode::Silent;
    QUrl base = peer.base();
    base.setScheme("https");
    Server server{base, 500ms};
    const QString text = outcome(server.send(file, mainPath));
    EXPECT_TRUE(text.startsWith("PlatformError: ")) << text.toStdString();
    EXPECT_FALSE(peer.first.startsWith("POST")) << "sent as plain HTTP";
}
