// bench-handover: streams one movie file to the editor's server the way the recorder hands a
// take over (Server::send), and prints the throughput and this process's peak memory.
//   bench-handover FILE [SERVER [TIMEOUT_MS]]   (SERVER defaults to http://127.0.0.1:4747;
//   a short TIMEOUT_MS shows that a long upload that keeps moving is not timed out)
#include "base/Problem.h"
#include "editor/Server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vantrel;

namespace {

// A line of /proc/self/status in kB, such as VmHWM (peak resident memory) or VmRSS.
long statusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

long peak() {
    return statusKb("VmHWM");
}

void report(double mb, double seconds, long before, long after) {
    std::printf("bench-handover: %.0f MB in %.3f s = %.1f MB/s; VmHWM %ld kB before, %ld kB "
                "after (+%ld kB); VmRSS %ld kB\n",
                mb, seconds, mb / seconds, before, after, after - before, statusKb("VmRSS"));
    std::fflush(stdout);
}

void complain(const std::exception& e) {
    std::fprintf(stderr, "bench-handover: %s\n", e.what());
}

// (g++ 12 fails to compile coroutines where a bare string literal converts to a Qt string
// type, hence QStringLiteral throughout.)
QCoro::Task<int> run(QString file, QUrl base, std::chrono::milliseconds timeout) {
    Server server{base, timeout};
    try {
        const QJsonObject body{{QStringLiteral("filename"), QStringLiteral("bench.mp4")}};
        const QJsonObject made = co_await server.post(QStringLiteral("/api/projects"), body);
        const QString project = made.value(QStringLiteral("id")).toString();
        const QString record = QStringLiteral("/api/projects/%1/record/").arg(project);

        const long before = peak();
        QElapsedTimer clock;
        clock.start();
        co_await server.send(file, record + QStringLiteral("main?seq=0"));
        const double seconds = clock.nsecsElapsed() / 1e9;
        const long after = peak();
        report(QFile(file).size() / 1e6, seconds, before, after);
        co_await server.post(record + QStringLiteral("discard"));
        co_return 0;
    } catch (const std::exception& e) {
        complain(e);
        co_return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-handover FILE [SERVER [TIMEOUT_MS]]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QUrl base(argc > 2 ? QString::fromLocal8Bit(argv[2]) : "http://127.0.0.1:4747");
    const std::chrono::milliseconds timeout(argc > 3 ? std::atol(argv[3]) : 60000);
    int status = 1;
    QTimer::singleShot(0, [&] {
        run(file, base, timeout).then([&](int s) {
            status = s;
            app.quit();
        });
    });
    app.exec();
    return status;
}
