/*
 * Replaces httplib's per-connection handling with a two-stage path. The library's accept loop
 * calls process_and_close_socket, which makes the socket non-blocking, queues it in fresh_ and
 * writes a byte to the wake pipe. The watcher thread moves fresh sockets into its own list, polls
 * them together with the pipe, reads until the head's blank line, then makes the socket blocking
 * again and hands it with the bytes read to the worker pool, where serve replays those bytes
 * through Connection and has the library answer one request. fresh_ and stopping_ are shared by
 * both threads under mutex_; the destructor stops the watcher before shutting the pool.
 */
#include "Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// The library's stream over a socket, starting with bytes already read from it.
class Connection : public httplib::Stream {
public:
    // already holds the head bytes the watcher consumed; reads replay them before touching the
    // socket.
    Connection(int socket, std::string already, int readMs, int writeMs)
        : socket_(socket), already_(std::move(already)), readMs_(readMs), writeMs_(writeMs) {}

    bool is_readable() const override { return at_ < already_.size() || ready(POLLIN, readMs_); }
    bool is_writable() const override { return ready(POLLOUT, writeMs_); }

    // Returns -1 when no data arrives within the read time-out, 0 when the peer has closed, and
    // retries recv after a signal interruption.
    ssize_t read(char* ptr, size_t size) override {
        if (at_ < already_.size()) {
            const size_t n = std::min(size, already_.size() - at_);
            std::memcpy(ptr, already_.data() + at_, n);
            at_ += n;
            return ssize_t(n);
        }
        if (!ready(POLLIN, readMs_)) return -1;
        ssize_t n;
        do {
            n = ::recv(socket_, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t write(const char* ptr, size_t size) override {
        if (!ready(POLLOUT, writeMs_)) return -1;
        ssize_t n;
        do {
            n = ::send(socket_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return socket_; }

private:
    // A time-out and a poll error both count as not ready.
    bool ready(short events, int ms) const {
        pollfd p{socket_, events, 0};
        int n;
        do {
            n = ::poll(&p, 1, ms);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }

    // get is getpeername or getsockname. On failure ip and port stay as they were; an address
    // family other than IPv4 or IPv6 leaves ip empty and port unchanged.
    template <typename Get> void address(Get get, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t size = sizeof a;
        if (get(socket_, reinterpret_cast<sockaddr*>(&a), &size) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int socket_;
    std::string already_;
    size_t at_ = 0;
    int readMs_;
    int writeMs_;
};

// Either a CRLF blank line or a bare LF blank line ends a head.
bool headEnds(const std::string& head) {
    return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

// Rounds a library time-out up to whole milliseconds for poll().
int milliseconds(time_t sec, time_t usec) {
    // Example: 5 seconds and 1 microsecond become 5001 milliseconds, so a time-out never rounds
    // down to 0.
    return int(sec * 1000 + (usec + 999) / 1000);
}

} // namespace

Listener::Listener(Limits limits) : limits_(limits), workers_(limits.workers) {
    // Both pipe ends are non-blocking, so a write never stalls the accepting thread and the
    // watcher's drain loop ends when the pipe is empty.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
    // Each accepted connection is handed straight to the watcher, on the accepting thread.
    struct Inline : httplib::TaskQueue {
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override {}
    };
    // The library asks new_task_queue for its queue; Inline runs each task on the calling thread,
    // so accepting never waits on a library worker.
    new_task_queue = [] { return new Inline; };
    set_keep_alive_max_count(1);
    // The watcher starts in the constructor, before run, and lives until the destructor joins it.
    watcher_ = std::thread([this] { watch(); });
}

Listener::~Listener() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // One byte is enough to wake poll; the result is ignored because a full pipe already means a
    // wake-up is pending.
    [[maybe_unused]] auto ignored = ::write(wake_[1], "x", 1);
    if (watcher_.joinable()) watcher_.join();
    // The pool shuts down only after the watcher is joined, so no task can be enqueued afterwards.
    workers_.shutdown();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Listener::widenBacklog() {
    // Calling listen again on the bound socket applies the longer queue length.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, limits_.backlog);
}

bool Listener::run() {
    return listen_after_bind();
}

bool Listener::process_and_close_socket(socket_t sock) {
    // Non-blocking while its head is awaited; served blocking, with time-outs.
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        // Once stopping, the watcher no longer empties fresh_, so the socket must be closed here
        // or it would leak.
        if (stopping_) {
            ::close(sock);
            return false;
        }
        // The deadline runs from acceptance, not from the first byte.
        fresh_.push_back({sock, Clock::now() + limits_.headTime, {}});
    }
    [[maybe_unused]] auto ignored = ::write(wake_[1], "x", 1);
    return true;
}

void Listener::drop(int socket, bool tellTimeOut) {
    if (tellTimeOut) {
        // A best-effort 408 sent without blocking; whether it arrives does not matter, since the
        // socket is closed right after.
        static const char answer[] = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                     "Content-Length: 0\r\n\r\n";
        [[maybe_unused]] auto ignored =
            ::send(socket, answer, sizeof answer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(socket);
}

void Listener::watch() {
    std::deque<Waiting> waiting; // oldest first
    // Sized to headBytes: each recv is limited to the room left, so a head never grows past the
    // limit.
    std::vector<char> buffer(limits_.headBytes);
    std::vector<pollfd> polls;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            for (auto& w : fresh_)
                waiting.push_back(std::move(w));
            fresh_.clear();
        }
        // Too many: the one that has waited longest makes room.
        while (waiting.size() > limits_.waiting) {
            // Connections are appended in arrival order, so the front one has waited longest.
            drop(waiting.front().socket, true);
            waiting.pop_front();
        }
        const auto now = Clock::now();
        // Without earlier deadlines, poll still wakes within a second to pick up newcomers and
        // check time.
        auto next = now + std::chrono::seconds(1);
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->deadline <= now) {
                drop(it->socket, true);
                it = waiting.erase(it);
            } else {
                next = std::min(next, it->deadline);
                ++it;
            }
        }

        // Slot 0 is always the wake pipe; slot i + 1 belongs to waiting[i].
        polls.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (const auto& w : waiting)
            polls.push_back({w.socket, POLLIN, 0});
        // Rounded up so poll does not wake just before a deadline and spin; a deadline already
        // past gives a wait of 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        const int n = ::poll(polls.data(), polls.size(), int(std::max<long>(0, wait.count())));
        // A time-out or poll error goes straight back to the deadline checks.
        if (n <= 0) continue;
        if (polls[0].revents) {
            char sink[256];
            // The pipe is read empty, or it would stay readable and poll would return at once on
            // every pass.
            while (::read(wake_[0], sink, sizeof sink) > 0) {
            }
        }
        // Indexes of `waiting` match polls[1..]; ready ones are read, finished ones leave.
        std::vector<bool> gone(waiting.size(), false);
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (!polls[i + 1].revents) continue;
            Waiting& w = waiting[i];
            const size_t room = limits_.headBytes - w.head.size();
            const ssize_t got = ::recv(w.socket, buffer.data(), room, 0);
            // Readiness with nothing to read leaves the connection waiting.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            // 0 means the peer closed and a negative value any other error; such connections are
            // closed without an answer.
            if (got <= 0) {
                drop(w.socket, false);
                gone[i] = true;
                continue;
            }
            w.head.append(buffer.data(), size_t(got));
            if (headEnds(w.head)) {
                const int socket = w.socket;
                ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
                workers_.enqueue([this, socket, head = std::move(w.head)]() mutable {
                    serve(socket, std::move(head));
                });
                gone[i] = true;
            } else if (w.head.size() >= limits_.headBytes) {
                drop(w.socket, false);
                gone[i] = true;
            }
        }
        // Removal is done after the loop so indexes stay aligned with polls while it runs.
        std::deque<Waiting> kept;
        for (size_t i = 0; i < waiting.size(); ++i)
            if (!gone[i]) kept.push_back(std::move(waiting[i]));
        waiting.swap(kept);
    }
    // Only connections still waiting for a head are closed here; those handed to workers belong to
    // serve.
    for (const auto& w : waiting)
        ::close(w.socket);
    std::lock_guard lock(mutex_);
    for (const auto& w : fresh_)
        ::close(w.socket);
    fresh_.clear();
}

void Listener::serve(int socket, std::string head) {
    Connection connection(socket, std::move(head), milliseconds(read_timeout_sec_, read_timeout_usec_),
                          milliseconds(write_timeout_sec_, write_timeout_usec_));
    bool closed = false;
    // SHUT_WR ends the response on the wire before the socket is closed.
    process_request(connection, true, closed, nullptr);
    ::shutdown(socket, SHUT_WR);
    ::close(socket);
}

} // namespace standin
