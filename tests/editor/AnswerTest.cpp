// Reading an HTTP answer however it is framed and however it is cut into pieces.
#include "editor/Answer.h"

#include <gtest/gtest.h>

using vantrel::Answer;

namespace {

// One expected outcome per wire. When `broken` is set, the other expected fields are never
// compared, so their values in broken cases carry no meaning. `done` is judged after every byte
// was fed and, if `closes` is set, after the close.
struct Case {
    const char* name;
    QByteArray wire;
    bool closes = false; // the peer closes after the wire bytes
    bool done = true;
    bool broken = false;
    int status = 0;
    QByteArray body;
};

// Feeds the wire in pieces of `step` bytes (0: at once).
Answer read(const Case& c, qsizetype step) {
    Answer a;
    if (step == 0) {
        a.feed(c.wire);
    } else {
        // The last piece is shorter when the wire size is no multiple of `step`. A 10-byte wire
        // with step 3 is fed as pieces starting at 0, 3, 6 and 9, and the last piece is 1 byte
        // long.
        for (qsizetype at = 0; at < c.wire.size(); at += step)
            a.feed(QByteArrayView(c.wire).sliced(at, std::min(step, c.wire.size() - at)));
    }
    // end() comes only after every byte was fed, so a wire that stops short of its promised length
    // (the "cut" cases) is seen as a close mid-message and must leave done false.
    if (c.closes) a.end();
    return a;
}

// Initializers follow the field order of Case: name, wire, closes, done, broken, status, body. The
// broken cases give an empty body that is never compared.
const Case cases[] = {
    {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}", false, true, false,
     200, "{\"a\":1}"},
    {"bytes after the body are not the body",
     "HTTP/1.1 201 Created\r\ncontent-length: 2\r\n\r\n{}GARBAGE", false, true, false, 201, "{}"},
    {"chunked, with extensions, upper-case hex and trailers",
     "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
     "5;name=value\r\n{\"err\r\nA\r\nor\":\"gone\"\r\n1 \r\n}\r\n0\r\nX-Trailer: 1\r\n\r\n",
     false, true, false, 404, "{\"error\":\"gone\"}"},
    {"chunked wins over a Content-Length",
     "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
     "2\r\n{}\r\n0\r\n\r\n",
     false, true, false, 200, "{}"},
    {"no length: the body runs until the close", "HTTP/1.0 500 Oops\r\n\r\n<html></html>", true,
     true, false, 500, "<html></html>"},
    {"until the close, but not closed yet", "HTTP/1.0 200 OK\r\n\r\n{}", false, false, false, 200,
     "{}"},
    {"a coding other than chunked runs until the close",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz", true, true, false, 200, "xyz"},
    {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, true, false,
     204, ""},
    {"interim answers are skipped",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
     "HTTP/1.1 413 Too Big\r\nContent-Length: 2\r\n\r\n{}",
     false, true, false, 413, "{}"},
    {"bare line feeds, no reason, blank lines first", "\r\n\nHTTP/1.1 200\nContent-Length: 2\n\n{}",
     false, true, false, 200, "{}"},
    {"a repeated equal length",
     "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\n{}", false, true, false,
     200, "{}"},
    {"folded lines are passed over",
     "HTTP/1.1 200 OK\r\nX-A: 1\r\n  more\r\nContent-Length: 0\r\n\r\n", false, true, false, 200,
     ""},
    {"cut inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}", true, false, false,
     200, "{}"},
    {"no status before the head is complete", "HTTP/1.1 500 X\r\nContent-Le", true, false, false, 0,
     ""},
    {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{}", true,
     false, false, 200, "{}"},
    {"nothing at all", "", true, false, false, 0, ""},
    {"not HTTP", "HELLO\r\n\r\n", false, false, true, 0, {}},
    {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, false, true, 0, {}},
    {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, false, true, 0, {}},
    {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", false, false, true, 0, {}},
    {"length is no number",
     "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{}",
     false,
     false,
     true,
     0,
     {}},
    {"negative length",
     "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\n{}",
     false,
     false,
     true,
     0,
     {}},
    {"lengths that disagree",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
     false,
     false,
     true,
     0,
     {}},
    {"header without a colon",
     "HTTP/1.1 200 OK\r\nContent-Length 2\r\n\r\n{}",
     false,
     false,
     true,
     0,
     {}},
    {"blank inside a header name",
     "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\n{}",
     false,
     false,
     true,
     0,
     {}},
    {"chunk size is no number",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
     false,
     false,
     true,
     0,
     {}},
    {"chunk longer than its size",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n",
     false,
     false,
     true,
     0,
     {}},
};

} // namespace

// Every case runs at six piece sizes, single bytes included, so line ends, chunk-size lines and
// the head/body boundary fall across feed calls; every size must give the same result.
TEST(ServerAnswer, ReadsEveryFramingInPiecesOfAnySize) {
    for (const Case& c : cases) {
        for (const qsizetype step : {0, 1, 2, 3, 7, 64}) {
            const Answer a = read(c, step);
            const std::string where = std::string(c.name) + ", pieces of " + std::to_string(step);
            EXPECT_EQ(a.broken(), c.broken) << where;
            // For a broken answer only broken() is checked; its done, status and body are passed
            // over.
            if (c.broken) continue;
            EXPECT_EQ(a.done(), c.done) << where;
            EXPECT_EQ(a.status(), c.status) << where;
            // Both bodies are compared as std::string so that GoogleTest prints them as text on a
            // mismatch.
            EXPECT_EQ(a.body().toStdString(), c.body.toStdString()) << where;
        }
    }
}

TEST(ServerAnswer, HoldsABoundedAmountWhateverThePeerSends) {
    // 3 << 20 is 3,145,728 bytes, the figure written into the Content-Length below.
    const QByteArray mega(3 << 20, 'x');
    // Every framing of a 3 MiB body: the first `keep` bytes are kept and the answer ends.
    struct Big {
        const char* name;
        QByteArray wire;
    };
    QByteArray chunked = "HTTP/1.1 500 X\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 48 chunks of 0x10000 (65,536) bytes also make 3 MiB. No final zero-size chunk follows, and
    // no end() is called for "until close", so done can only come from reaching the kept amount.
    for (int i = 0; i < 48; ++i)
        chunked += "10000\r\n" + mega.left(0x10000) + "\r\n";
    const Big bigs[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n" + mega},
        {"until close", "HTTP/1.1 200 OK\r\n\r\n" + mega},
        {"chunked", chunked},
    };
    for (const Big& b : bigs) {
        Answer a;
        // The wire is fed in 64 KiB pieces, as a socket would deliver it, rather than as one 3 MiB
        // call.
        for (qsizetype at = 0; at < b.wire.size(); at += 65536)
            a.feed(
                QByteArrayView(b.wire).sliced(at, std::min<qsizetype>(65536, b.wire.size() - at)));
        EXPECT_TRUE(a.done()) << b.name;
        EXPECT_EQ(a.body().size(), Answer::keep) << b.name;
    }

    // A head that never ends, or a line that never ends, is refused once over the limit
    // instead of being held.
    const QByteArray longHeader = "X-Long: " + QByteArray(Answer::headLimit, 'a') + "\r\n";
    // Three heads that go past headLimit: a header line that does end but is longer than the
    // limit, a header line that never ends, and 5000 zeros standing as a chunk-size line with no
    // line end.
    const QByteArray heads[] = {
        "HTTP/1.1 200 OK\r\n" + longHeader + "\r\n",
        "HTTP/1.1 200 OK\r\nX-Endless: " + QByteArray(Answer::headLimit + 10, 'a'),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(5000, '0'),
    };
    for (const QByteArray& h : heads) {
        Answer a;
        // The 1000-byte pieces make the limit be crossed over several feed calls rather than
        // within a single one.
        for (qsizetype at = 0; at < h.size(); at += 1000)
            a.feed(QByteArrayView(h).sliced(at, std::min<qsizetype>(1000, h.size() - at)));
        // The first 40 bytes of the head name the failing case in the message.
        EXPECT_TRUE(a.broken()) << h.left(40).toStdString();
    }
}

// Exactly interimLimit interim answers are waited through. One more stalls and breaks the answer,
// even though the real 200 follows in the same feed.
TEST(ServerAnswer, OnlyAFewInterimAnswersAreWaitedThrough) {
    const QByteArray interim = "HTTP/1.1 102 Processing\r\n\r\n";
    const QByteArray real = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    Answer few;
    few.feed(interim.repeated(Answer::interimLimit) + real);
    EXPECT_TRUE(few.done());
    EXPECT_FALSE(few.stalled());
    EXPECT_EQ(few.status(), 200);

    Answer many;
    many.feed(interim.repeated(Answer::interimLimit + 1) + real);
    EXPECT_TRUE(many.stalled());
    EXPECT_TRUE(many.broken());
    // No status is reported from the interim answers, nor from the 200 that came after the stall.
    EXPECT_EQ(many.status(), 0);
}
