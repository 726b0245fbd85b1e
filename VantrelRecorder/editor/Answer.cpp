/*
 * Implements Answer as a line-driven state machine: feed() appends bytes to pending_ and loops,
 * handing each complete line of the head, a chunk size, a chunk end or the trailers to line().
 * line() dispatches by stage_ to statusLine(), header(), headEnd() and chunkSize(), while body and
 * chunk bytes go straight to take(). Each line is held to a byte budget even before its newline
 * arrives, so a peer that never sends one still hits a limit. Done and Broken are final: feed()
 * ignores anything after them and drops what was pending.
 */
#include "Answer.h"

#include <algorithm>

namespace vantrel {

namespace {

// A chunk-size line, extensions included.
constexpr qsizetype sizeLimit = 4096;

// Digits only (no sign, no blanks), at most `most` of them; -1 otherwise.
qint64 number(QByteArrayView text, int base, int most) {
    // Refusing long digit runs up front keeps n inside qint64: 18 decimal digits stay below
    // 9.2e18, and 15 hex digits reach at most 2^60 - 1.
    if (text.isEmpty() || text.size() > most) return -1;
    qint64 n = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return -1;
        n = n * base + digit;
    }
    return n;
}

bool named(QByteArrayView name, QByteArrayView wanted) {
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

} // namespace

void Answer::feed(QByteArrayView data) {
    if (stage_ == Stage::Done || stage_ == Stage::Broken) return;
    pending_.append(data);
    qsizetype at = 0;
    while (stage_ != Stage::Done && stage_ != Stage::Broken) {
        if (stage_ == Stage::Body || stage_ == Stage::Chunk) {
            qsizetype n = pending_.size() - at;
            // With left_ at -1 (body until close) everything pending is body; otherwise no byte
            // past the current length or chunk is taken, leaving the CRLF after a chunk to the
            // line stages.
            if (left_ >= 0) n = qsizetype(std::min<qint64>(n, left_));
            if (n == 0) break;
            const bool room = take(QByteArrayView(pending_).sliced(at, n));
            at += n;
            if (left_ >= 0) left_ -= n;
            // A full kept body ends the answer even in the middle of a chunk; at left_ zero a
            // length body is complete, but a chunk still owes its blank line.
            if (!room)
                stage_ = Stage::Done;
            else if (left_ == 0)
                stage_ = stage_ == Stage::Body ? Stage::Done : Stage::ChunkEnd;
            continue;
        }
        const bool head =
            stage_ == Stage::Status || stage_ == Stage::Headers || stage_ == Stage::Trailers;
        // The head stages share one budget across all their lines, while each size or chunk-end
        // line gets sizeLimit on its own. Example: after 65000 bytes of headers, the next line may
        // hold at most 536 bytes, newline included.
        const qsizetype budget = head ? headLimit - head_ : sizeLimit;
        const qsizetype eol = pending_.indexOf('\n', at);
        const qsizetype size = (eol < 0 ? pending_.size() : eol + 1) - at;
        // Checked before the newline is seen too, so an unterminated line longer than the budget
        // breaks at once instead of growing pending_.
        if (size > budget) {
            stage_ = Stage::Broken;
            break;
        }
        if (eol < 0) break;
        if (head) head_ += size;
        QByteArrayView text = QByteArrayView(pending_).sliced(at, eol - at);
        at = eol + 1;
        // Both CRLF and bare LF line endings are accepted.
        if (text.endsWith('\r')) text.chop(1);
        line(text);
    }
    // Consumed bytes are removed once per feed(), since at only indexes into pending_ during the
    // loop.
    if (stage_ == Stage::Done || stage_ == Stage::Broken)
        pending_.clear();
    else
        pending_.remove(0, at);
}

void Answer::end() {
    // Only a body of unknown length is ended by the close; a close during a Content-Length body, a
    // chunk or the head leaves the answer neither done nor broken.
    if (stage_ == Stage::Body && left_ < 0) stage_ = Stage::Done;
}

void Answer::line(QByteArrayView text) {
    switch (stage_) {
    case Stage::Status:
        // Blank lines before a status line are tolerated, within the head's budget.
        if (!text.isEmpty()) statusLine(text);
        break;
    case Stage::Headers:
        if (text.isEmpty())
            headEnd();
        else
            header(text);
        break;
    case Stage::Size:
        chunkSize(text);
        break;
    case Stage::ChunkEnd:
        // The CRLF that must follow a chunk's data; any text there means the chunk sizes were
        // wrong.
        stage_ = text.isEmpty() ? Stage::Size : Stage::Broken;
        break;
    case Stage::Trailers:
        // Trailer lines count against headLimit but are otherwise ignored.
        if (text.isEmpty()) stage_ = Stage::Done;
        break;
    default:
        break;
    }
}

// "HTTP/1.x 200 Reason" (the reason may be missing).
void Answer::statusLine(QByteArrayView text) {
    // "HTTP/1.1 200" is exactly 12 characters: the code sits at 9 to 11, and anything after it
    // must begin with a space. A code below 100 or a non-digit breaks the answer.
    const bool version = text.size() >= 12 && text.startsWith("HTTP/1.") && text[7] >= '0' &&
                         text[7] <= '9' && text[8] == ' ';
    const qint64 code = version ? number(text.sliced(9, 3), 10, 3) : -1;
    if (code < 100 || (text.size() > 12 && text[12] != ' ')) {
        stage_ = Stage::Broken;
        return;
    }
    // Every status line resets the framing, so headers of a skipped 1xx answer never carry over
    // into the final one.
    line_ = int(code);
    length_ = -1;
    coded_ = chunked_ = false;
    stage_ = Stage::Headers;
}

void Answer::header(QByteArrayView text) {
    // A folded line continues a header this reader has no use for.
    if (text.startsWith(' ') || text.startsWith('\t')) return;
    const qsizetype colon = text.indexOf(':');
    // colon > 0 rejects both a line with no colon (-1) and one that starts with a colon.
    const QByteArrayView name = colon > 0 ? text.first(colon) : QByteArrayView();
    if (name.isEmpty() || name.contains(' ') || name.contains('\t')) {
        stage_ = Stage::Broken;
        return;
    }
    const QByteArrayView value = text.sliced(colon + 1).trimmed();
    if (named(name, "content-length")) {
        // "n" or a list of the same n; anything else leaves the body's end unknown.
        qsizetype from = 0;
        // Looping while from <= size makes an empty value or a trailing comma yield an empty
        // piece, which number() refuses. Example: "5, 5" gives 5, while "5, 6" or "5," breaks; a
        // second Content-Length header must also agree, since length_ persists.
        while (from <= value.size()) {
            qsizetype comma = value.indexOf(',', from);
            if (comma < 0) comma = value.size();
            const qint64 n = number(value.sliced(from, comma - from).trimmed(), 10, 18);
            if (n < 0 || (length_ >= 0 && n != length_)) {
                stage_ = Stage::Broken;
                return;
            }
            length_ = n;
            from = comma + 1;
        }
    } else if (named(name, "transfer-encoding")) {
        // Only a final "chunked" frames the body; any other coding runs until the close.
        coded_ = true;
        // With no comma, lastIndexOf gives -1 and the whole value is compared; "gzip, chunked"
        // counts as chunked.
        const qsizetype comma = value.lastIndexOf(',');
        chunked_ = named(value.sliced(comma + 1).trimmed(), "chunked");
    }
}

void Answer::headEnd() {
    // The budget restarts for the next head, whether another answer's or the trailers.
    head_ = 0;
    if (line_ < 200) { // interim: the real answer follows
        // The fifth interim answer breaks the reading, which is what stalled() then reports.
        stage_ = ++interim_ > interimLimit ? Stage::Broken : Stage::Status;
        return;
    }
    status_ = line_;
    left_ = -1;
    // 204 and 304 carry no body, whatever their headers say.
    if (status_ == 204 || status_ == 304) {
        stage_ = Stage::Done;
    } else if (coded_) {
        stage_ = chunked_ ? Stage::Size : Stage::Body;
    } else if (length_ >= 0) {
        left_ = length_;
        stage_ = left_ == 0 ? Stage::Done : Stage::Body;
    } else {
        stage_ = Stage::Body;
    }
}

void Answer::chunkSize(QByteArrayView text) {
    const qsizetype semicolon = text.indexOf(';');
    // Chunk extensions after ';' are ignored; "1a;x=y" gives 26.
    const QByteArrayView digits = (semicolon < 0 ? text : text.first(semicolon)).trimmed();
    const qint64 n = number(digits, 16, 15);
    if (n < 0) {
        stage_ = Stage::Broken;
    } else if (n == 0) {
        stage_ = Stage::Trailers;
    } else {
        left_ = n;
        stage_ = Stage::Chunk;
    }
}

bool Answer::take(QByteArrayView data) {
    // room may be zero, which appends nothing but still marks the cut; a body of exactly keep
    // bytes is not cut.
    const qsizetype room = keep - body_.size();
    if (data.size() > room) {
        body_.append(data.first(room));
        cut_ = true;
        return false;
    }
    body_.append(data);
    return true;
}

} // namespace vantrel
