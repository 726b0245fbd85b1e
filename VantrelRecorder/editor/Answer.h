#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vantrel {

// Reads an HTTP/1.1 answer as it arrives, in pieces of any size: status line, headers, then
// the body by Content-Length, chunked transfer coding or until the peer closes. Up to
// `interimLimit` interim 1xx answers are skipped; one more ends the reading as stalled() (a
// peer that keeps sending them has stopped answering). It holds no more than a bounded amount, whatever the peer
// sends: the body kept is cut at `keep` bytes, which also ends the answer and marks it cut()
// (the editor's answers are small JSON objects; anything longer is not worth waiting for).
class Answer {
public:
    static constexpr qsizetype keep = 1 << 20;
    // Status line and headers of one answer, and the trailers of a chunked body.
    static constexpr qsizetype headLimit = 64 << 10;
    // Interim answers ("100 Continue", "102 Processing") before the real one.
    static constexpr int interimLimit = 4;

    void feed(QByteArrayView data);
    // The peer closed its side: a body that runs until then is complete.
    void end();

    // The final status, once its headers are complete; 0 before.
    int status() const { return status_; }
    bool done() const { return stage_ == Stage::Done; }
    // Not HTTP, or a framing that cannot be trusted; or stalled().
    bool broken() const { return stage_ == Stage::Broken; }
    // More interim answers came than any real one needs.
    bool stalled() const { return interim_ > interimLimit; }
    const QByteArray& body() const { return body_; }
    // The body went on past `keep` bytes; body() holds only its first `keep`.
    bool cut() const { return cut_; }

private:
    enum class Stage { Status, Headers, Body, Size, Chunk, ChunkEnd, Trailers, Done, Broken };

    void line(QByteArrayView text);
    void statusLine(QByteArrayView text);
    void header(QByteArrayView text);
    void headEnd();
    void chunkSize(QByteArrayView text);
    // Takes body bytes; false when the kept body is full.
    bool take(QByteArrayView data);

    Stage stage_ = Stage::Status;
    QByteArray pending_; // bytes not yet taken apart
    qsizetype head_ = 0; // bytes of head (or trailers) so far
    int line_ = 0;       // status of the answer whose headers are being read
    int interim_ = 0;    // interim answers so far
    int status_ = 0;
    qint64 length_ = -1; // Content-Length, or -1
    bool coded_ = false; // a Transfer-Encoding was given
    bool chunked_ = false;
    qint64 left_ = -1; // body or chunk bytes still to come; -1 until the peer closes
    QByteArray body_;
    bool cut_ = false;
};

} // namespace vantrel
