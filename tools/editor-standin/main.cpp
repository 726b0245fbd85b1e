// vantrel-editor-standin: a local stand-in for the editor's HTTP server, so the recorder
// can be run and tested without the editor.
#include "Fault.h"
#include "Journal.h"
#include "Listener.h"
#include "Options.h"
#include "Routes.h"
#include "Store.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

std::string temporaryStore() {
    auto pattern =
        (std::filesystem::temp_directory_path() / "vantrel-editor-standin-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

} // namespace

int main(int argc, char** argv) {
    standin::Options options;
    try {
        options = standin::Options::parse({argv + 1, argv + argc});
    } catch (const std::exception& e) {
        std::cerr << "vantrel-editor-standin: " << e.what() << "\n" << standin::usage;
        return 2;
    }
    if (options.help) {
        std::cout << standin::usage;
        return 0;
    }

    // Stop cleanly on SIGINT and SIGTERM: one thread waits for them, the others never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        if (options.store.empty()) options.store = temporaryStore();
        standin::Store store(options.store);
        standin::Faults faults;
        for (const auto& [step, fault] : options.faults)
            faults.set(step, fault);
        standin::Gate gate;
        standin::Journal journal;
        standin::Context context{store, faults, gate, journal};

        // Connections waiting for their head each hold a socket: allow for many.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        // Requests told never to answer each hold a worker; leave room for them.
        standin::Listener server(standin::Listener::Limits{});
        server.set_read_timeout(60);
        server.set_write_timeout(60);
        standin::install(server, context);

        int port = options.port;
        if (port == 0) {
            port = server.bind_to_any_port("127.0.0.1");
            if (port < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
        } else if (!server.bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
        }

        server.widenBacklog();

        std::thread stopper([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            gate.close();
            server.stop();
        });

        std::printf("vantrel-editor-standin listening on http://127.0.0.1:%d store %s\n", port,
                    store.root().c_str());
        std::fflush(stdout);
        server.run();
        gate.close();
        // Wakes the waiting thread if the server ended on its own.
        kill(getpid(), SIGTERM);
        stopper.join();
        std::printf("vantrel-editor-standin stopped\n");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::cerr << "vantrel-editor-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
