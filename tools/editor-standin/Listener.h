#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace standin {

// The HTTP server with a front door: every accepted connection first waits, on one thread
// for all of them, until its request head is complete; only then does a worker serve it.
// A head has `headTime` from the connection's acceptance and `headBytes` of room; at most
// `waiting` connections wait at once, and a newcomer beyond that pushes out the one that
// has waited longest. So connections that never finish their head cost a socket each and
// no worker, and cannot keep a real request waiting. Every connection carries one request.
class Listener : public httplib::Server {
public:
    struct Limits {
        std::chrono::milliseconds headTime{10000};
        std::size_t headBytes = 64 << 10;
        std::size_t waiting = 512;
        std::size_t workers = 64;
        int backlog = 1024;
    };

    explicit Listener(Limits limits);
    ~Listener() override;

    // After bind_to_port or bind_to_any_port: a listening queue long enough for a burst.
    void widenBacklog();
    // Serves until stop(); then lets go of waiting connections and joins the workers.
    bool run();

private:
    struct Waiting {
        int socket;
        std::chrono::steady_clock::time_point deadline;
        std::string head; // what has arrived so far
    };

    // Called by the library for each accepted connection, on its accepting thread.
    bool process_and_close_socket(socket_t sock) override;
    void watch();
    void serve(int socket, std::string head);
    void drop(int socket, bool tellTimeOut);

    Limits limits_;
    std::mutex mutex_;
    std::deque<Waiting> fresh_; // accepted, not yet watched
    bool stopping_ = false;
    int wake_[2] = {-1, -1};
    httplib::ThreadPool workers_;
    std::thread watcher_;
};

} // namespace standin
