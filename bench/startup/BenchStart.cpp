// Launch to first window mapped, for two programs in alternating rounds on the same X
// server: prints each round, the medians and their ratio.
//   bench-start ROUNDS ours-program [args…] -- peer-program [args…]
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds on the steady clock since its own epoch; only differences between two calls mean
// anything, as in `launch`.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds from the fork to the first top-level window mapped, or -1.
double launch(xcb_connection_t* c, const std::vector<std::string>& command) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e); // stale events
    // The clock starts before the fork, so the time counted includes creating the process, exec
    // and the program's own start-up.
    const double start = now();
    const pid_t pid = fork();
    // In the child, argv points into `command`'s strings, which outlive the exec. If execvp fails,
    // `_exit(127)` ends the child without running the parent's exit handlers or flushing its
    // copied stdio buffers.
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    double mapped = -1;
    const int fd = xcb_get_file_descriptor(c);
    // Waits at most 20 seconds. select wakes on X traffic or after 100 ms, so a child that exits
    // without a window is noticed within about 100 ms even when no events arrive.
    while (mapped < 0 && now() - start < 20) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 100000};
        select(fd + 1, &set, nullptr, nullptr, &tv);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // Masking with 0x7f drops the bit that marks events sent by another client, so those
            // count too. The first MapNotify for any child of the root is taken, whoever mapped
            // it.
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0) {
                mapped = now() - start;
                // With BENCH_START_SHOW set, the mapped window's size goes to stderr. The geometry
                // round trip happens after the time is taken, so it is not counted.
                if (getenv("BENCH_START_SHOW")) {
                    auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, m->window), nullptr);
                    if (g) std::fprintf(stderr, "mapped %u×%u\n", g->width, g->height);
                    std::free(g);
                }
            }
            std::free(e);
        }
        int status;
        // A child that exits before any window appears, such as a failed exec with status 127,
        // gives -1, and main leaves that round out of the medians.
        if (mapped < 0 && waitpid(pid, &status, WNOHANG) == pid) return -1;
    }
    // Once a window is mapped, or after 20 s, the program gets SIGTERM and up to 50 × 100 ms = 5 s
    // to exit. It then gets SIGKILL and a blocking wait, so it is reaped before the next round
    // starts.
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return mapped;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return mapped;
}

// Sorts its own copy. An even count averages the middle two, e.g. {1, 2, 3, 4} gives 2.5; an empty
// list gives -1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return -1;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench-start ROUNDS ours [args…] -- peer [args…]\n");
        return 2;
    }
    // atoi gives 0 for a non-number, which runs no rounds and prints medians of -1.
    const int rounds = std::atoi(argv[1]);
    std::vector<std::string> ours, peer;
    bool second = false;
    // Arguments before the first "--" form our command and all after it the peer's; a later "--"
    // is kept as a peer argument.
    for (int i = 2; i < argc; ++i) {
        if (!second && std::strcmp(argv[i], "--") == 0) {
            second = true;
            continue;
        }
        (second ? peer : ours).push_back(argv[i]);
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // SubstructureNotify on the root delivers a MapNotify whenever any client maps a top-level
    // window. The flush makes the selection take effect before the first launch.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which goes first, so neither always finds the caches warmer.
        for (int k = 0; k < 2; ++k) {
            // (r + k) % 2 puts ours first in even rounds and the peer first in odd ones: round 1
            // ours then peer, round 2 peer then ours.
            const bool isOurs = (r + k) % 2 == 0;
            const double t = launch(c, isOurs ? ours : peer);
            std::printf("round %d %-5s %.3f s\n", r + 1, isOurs ? "ours" : "peer", t);
            std::fflush(stdout);
            // Failed launches are printed as -1 but kept out of the medians.
            if (t >= 0) (isOurs ? a : b).push_back(t);
        }
    }
    const double ma = median(a), mb = median(b);
    // The ratio is ours over the peer's median, and 0 when the peer has no positive median, e.g.
    // when every peer launch failed.
    std::printf("launch to first window mapped, median of %d: ours %.3f s, peer %.3f s, "
                "ratio %.2f\n",
                rounds, ma, mb, mb > 0 ? ma / mb : 0.0);
    xcb_disconnect(c);
    return 0;
}
