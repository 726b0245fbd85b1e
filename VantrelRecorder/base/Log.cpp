#include "Log.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vantrel {

namespace {

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

// The log file's place and the lock that orders writes to it, made on first use.
struct LogFile {
    std::mutex lock;
    std::string path;

    LogFile() {
        QString state = qEnvironmentVariable("XDG_STATE_HOME");
        if (state.isEmpty() || !QDir::isAbsolutePath(state))
            state = QDir::homePath() + QStringLiteral("/.local/state");
        const QString dir = state + QStringLiteral("/Logs");
        QDir().mkpath(dir); // failure shows up as lines that only reach standard error
        path = (dir + QStringLiteral("/Vantrel Recorder.log")).toStdString();
    }

    static LogFile& shared() {
        static LogFile file;
        return file;
    }
};

} // namespace

void log(std::string_view message) {
    std::string line = isoNow();
    line += ' ';
    line += message;
    line += '\n';
    writeAll(STDERR_FILENO, line);

    LogFile& file = LogFile::shared();
    std::lock_guard guard(file.lock);
    // Opened per line so nothing stays open between calls; a missing file is created.
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, line);
    ::close(fd);
}

void log(const QString& message) {
    log(std::string_view(message.toStdString()));
}

QString logFilePath() {
    return QString::fromStdString(LogFile::shared().path);
}

QString stamp() {
    return QStringLiteral("Recording ") +
           QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH.mm"));
}

QString clock(double seconds) {
    // Only finite elapsed times reach here; anything else reads as nothing elapsed.
    if (!std::isfinite(seconds) || seconds < 0) return QStringLiteral("0:00");
    const double whole = std::trunc(seconds);
    const int64_t s = whole >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(whole);
    if (s < 3600)
        return QString::asprintf("%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(s / 3600),
                             static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60));
}

} // namespace vantrel
