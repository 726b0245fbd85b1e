#include "Upload.h"

#include "Answer.h"
#include "base/Messages.h"
#include "base/Problem.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes asked of the socket per read; the answer is small.
constexpr qsizetype readSize = 64 << 10;

// "POST /path?query HTTP/1.1" with the headers of a body of `size` bytes.
QByteArray head(const QUrl& url, const QByteArray& contentType, qint64 size) {
    QUrl::FormattingOptions format =
        QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded;
    QUrl target = url;
    if (target.path().isEmpty())
        target.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1) host += ':' + QByteArray::number(url.port());
    return "POST " + target.toEncoded(format) + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(size) +
           "\r\nConnection: close\r\n\r\n";
}

// The whole exchange, run on the worker thread: connect, send head and body while watching
// for an answer, read the answer.
class Exchange {
public:
    // The body is the file when it is open, else `bytes`.
    Exchange(Fd file, QByteArray bytes, Upload what, std::stop_token stop)
        : file_(std::move(file)), bytes_(std::move(bytes)), what_(std::move(what)),
          stop_(std::move(stop)) {}

    Outcome run();

private:
    void receive();
    void drain();
    void transmit();
    bool refill();
    void moved() { idleEnd_ = Clock::now() + what_.idle; }
    void acknowledged();
    // Starts the answer's time once nothing more of the body is on its way.
    void answering();
    bool decided() const {
        return answer_.broken() || (answer_.done() && (answer_.status() >= 400 || sent_));
    }
    Outcome outcome() const;

    Fd file_;
    QByteArray bytes_;
    Upload what_;
    std::stop_token stop_;
    Fd socket_;
    Deadline idleEnd_, wholeEnd_;
    std::optional<Deadline> answerEnd_;

    qint64 size_ = 0; // of the body
    qint64 read_ = 0; // bytes of the file read so far
    QByteArray head_; // sent before the first piece
    std::unique_ptr<char[]> piece_;
    const char* out_ = nullptr; // what is still to be sent of the head or the current piece
    qint64 outLeft_ = 0;
    int queued_ = 0;    // bytes the socket held, unacknowledged, when last asked
    bool sent_ = false; // every byte of the request went to the socket
    bool over_ = false; // the connection can carry nothing more
    bool timedOut_ = false;
    int error_ = 0; // the socket's
    QString fault_; // the file's

    Answer answer_;
    std::unique_ptr<char[]> in_;
};

Outcome Exchange::run() {
    const Deadline start = Clock::now();
    wholeEnd_ = start + what_.whole;
    idleEnd_ = start + what_.idle;

    if (file_) {
        struct stat info {};
        if (::fstat(file_.get(), &info) != 0) {
            fault_ = qt_error_string(errno);
            return outcome();
        }
        size_ = info.st_size;
    } else {
        size_ = bytes_.size();
    }

    Dialled dialled = dial(what_.url.host(QUrl::FullyEncoded), quint16(what_.url.port(80)),
                           std::min(idleEnd_, wholeEnd_), stop_);
    if (!dialled.socket) {
        Outcome o;
        o.error = dialled.timedOut ? timedOutText() : dialled.error;
        return o;
    }
    socket_ = std::move(dialled.socket);

    head_ = head(what_.url, what_.contentType, size_);
    out_ = head_.constData();
    outLeft_ = head_.size();
    if (file_)
        piece_ =
            std::make_unique<char[]>(size_t(std::min(uploadPiece, std::max<qint64>(size_, 1))));
    in_ = std::make_unique<char[]>(readSize);

    while (!decided() && !over_ && !stop_.stop_requested()) {
        acknowledged();
        answering();
        const Deadline end = std::min(answerEnd_.value_or(idleEnd_), wholeEnd_);
        if (Clock::now() >= end) {
            timedOut_ = true;
            break;
        }
        // An error answer has begun: the rest of the body is not wanted, only the answer.
        const bool sending = !sent_ && answer_.status() < 400;
        pollfd p{socket_.get(), short(POLLIN | (sending ? POLLOUT : 0)), 0};
        const int n = ::poll(&p, 1, until(end, 200ms));
        if (n < 0 && errno != EINTR) {
            error_ = errno;
            break;
        }
        if (n <= 0) continue;
        // The answer first: one that came early decides before another byte is sent.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) receive();
        if (sending && !decided() && !over_ && (p.revents & POLLOUT)) transmit();
    }
    return outcome();
}

// A slow reader takes the body from the socket's buffer long before the socket has room
// enough to accept another piece; what it takes is data moving all the same.
void Exchange::acknowledged() {
    int queued = 0;
    if (::ioctl(socket_.get(), SIOCOUTQ, &queued) != 0) return;
    if (queued < queued_) moved();
    queued_ = queued;
}

// Interim answers and trickled bytes do not move this on: an editor that keeps talking without
// finishing its answer is an editor that stopped answering.
void Exchange::answering() {
    if (answerEnd_) return;
    if ((sent_ && queued_ == 0) || answer_.status() >= 400)
        answerEnd_ = Clock::now() + what_.answer;
}

void Exchange::receive() {
    // A bounded number of reads, so a peer that keeps talking cannot keep the body waiting.
    for (int i = 0; i < 16 && !over_ && !decided(); ++i) {
        const ssize_t n = ::recv(socket_.get(), in_.get(), readSize, 0);
        if (n > 0) {
            answer_.feed(QByteArrayView(in_.get(), n));
            if (n < readSize) return;
        } else if (n == 0) {
            answer_.end();
            over_ = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno != EINTR) {
            error_ = errno;
            over_ = true;
        }
    }
}

// After the connection broke under a send, the peer's answer may still be waiting to be read:
// a server that refuses a body answers and closes without reading the rest.
void Exchange::drain() {
    while (!decided()) {
        const ssize_t n = ::recv(socket_.get(), in_.get(), readSize, MSG_DONTWAIT);
        if (n > 0) {
            answer_.feed(QByteArrayView(in_.get(), n));
            continue;
        }
        if (n == 0) answer_.end();
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// The rest of the current piece, or the next one, until the socket is full.
void Exchange::transmit() {
    if (outLeft_ == 0 && !refill()) return;
    while (outLeft_ > 0) {
        const ssize_t n = ::send(socket_.get(), out_, size_t(outLeft_), MSG_NOSIGNAL);
        if (n > 0) {
            moved();
            queued_ += int(n);
            out_ += n;
            outLeft_ -= n;
            sent_ = outLeft_ == 0 && read_ == size_;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error_ = errno;
            over_ = true;
            drain();
            return;
        } else {
            return;
        }
    }
}

bool Exchange::refill() {
    const qint64 want = std::min(uploadPiece, size_ - read_);
    if (!file_) {
        out_ = bytes_.constData() + read_;
        outLeft_ = want;
        read_ += want;
        return want > 0;
    }
    ssize_t n;
    do {
        n = ::pread(file_.get(), piece_.get(), size_t(want), read_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        fault_ = n == 0 ? failureText(Problem::Kind::fileShrank) : qt_error_string(errno);
        over_ = true;
        return false;
    }
    read_ += n;
    out_ = piece_.get();
    outLeft_ = n;
    return true;
}

Outcome Exchange::outcome() const {
    Outcome o;
    if (answer_.status() >= 400 || (answer_.done() && sent_)) {
        o.answered = true;
        o.status = answer_.status();
        o.body = answer_.body();
        o.cut = answer_.cut();
    } else if (!fault_.isEmpty()) {
        o.error = fault_;
    } else if (timedOut_ || answer_.stalled()) {
        o.error = timedOutText();
    } else if (answer_.broken()) {
        o.error = QStringLiteral("Data corrupted"); // the network library's words for it
    } else if (error_ != 0) {
        o.error = socketError(error_);
    } else if (stop_.stop_requested()) {
        o.error = failureText(Problem::Kind::requestStopped);
    } else {
        o.error = socketError(ECONNRESET);
    }
    return o;
}

} // namespace

namespace {

QCoro::Task<Outcome> exchange(Fd file, QByteArray bytes, Upload what) {
    QPromise<Outcome> promise;
    const QFuture<Outcome> future = promise.future();
    promise.start();
    // Joined when this frame goes: nothing of the exchange outlives its caller.
    const std::stop_token giveUp = what.stop;
    std::jthread worker([promise = std::move(promise), file = std::move(file),
                         bytes = std::move(bytes),
                         what = std::move(what)](std::stop_token stop) mutable {
        promise.addResult(
            Exchange(std::move(file), std::move(bytes), std::move(what), std::move(stop)).run());
        promise.finish();
    });
    // The caller's stop (its Server going) ends the exchange as the worker's own would.
    const std::stop_callback relay(giveUp, [&worker] { worker.request_stop(); });
    co_return co_await future;
}

} // namespace

QCoro::Task<Outcome> upload(Fd file, Upload what) {
    return exchange(std::move(file), {}, std::move(what));
}

QCoro::Task<Outcome> upload(QByteArray body, Upload what) {
    return exchange(Fd(), std::move(body), std::move(what));
}

Outcome uploadNow(QByteArray body, Upload what) {
    return Exchange(Fd(), std::move(body), std::move(what), std::stop_token()).run();
}

} // namespace vantrel
