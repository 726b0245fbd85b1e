/*
 * Lets the recorders of one graphical session find and talk to each other through local sockets in
 * one folder per session. listen() creates the folder and this process's socket, named name_, and
 * read() turns each incoming line into a call to one of the Answers callbacks. others() probes the
 * other sockets in the folder, removing dead ones, and askToQuit() and tell() are the client side.
 * socket() stays empty until listen() succeeds.
 */
#include "Instances.h"

#include "base/Detach.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vantrel {

namespace {

// Longer lines are no request of ours: the connection is dropped.
constexpr qint64 longestLine = 8192;
// This one wait bounds every connect, write and disconnect below.
constexpr int connectWait = 500; // ms; a local socket that listens connects at once

} // namespace

// Naming by process id keeps socket names numeric, which others() relies on to tell them from
// other files.
Instances::Instances(QString folder, QString name, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? defaultFolder() : std::move(folder)),
      name_(name.isEmpty() ? QString::number(QCoreApplication::applicationPid())
                           : std::move(name)) {}

Instances::~Instances() = default;

QString Instances::session(const QProcessEnvironment& env) {
    QString name;
    // Wayland is checked first: "/run/user/1000/wayland-0" becomes "wayland:wayland-0", keeping
    // only the file name.
    if (const QString wayland = env.value(QStringLiteral("WAYLAND_DISPLAY")); !wayland.isEmpty())
        name = QStringLiteral("wayland:") + QFileInfo(wayland).fileName();
    else if (QString x = env.value(QStringLiteral("DISPLAY")); !x.isEmpty()) {
        // ":0" and ":0.0" are one display; "unix:0" is ":0" too.
        static const QRegularExpression screen(QStringLiteral("\\.\\d+$"));
        // ":0.1" loses its screen number and becomes ":0".
        x.remove(screen);
        // "unix:0" becomes ":0" by dropping the four letters before the colon.
        if (x.startsWith(QLatin1String("unix:"))) x = x.mid(4);
        // ":1" gives "x11:1"; "host:0.0" gives "x11-host:0".
        name = QStringLiteral("x11") + (x.startsWith(QLatin1Char(':')) ? x : QLatin1Char('-') + x);
    } else {
        return QStringLiteral("none");
    }
    // Any slash left is replaced, so the result is a single path component.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

QString Instances::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is set and is an existing directory.
    if (base.isEmpty() || !QFileInfo(base).isDir()) {
        // A shared folder: the user's name keeps users apart.
        base = QDir::tempPath() + QStringLiteral("/vantrel-recorder-") +
               QString::number(::getuid());
        QDir().mkpath(base);
        // Owner-only access to the fallback folder, since the temporary folder is shared with
        // other users.
        QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
    }
    return base + QStringLiteral("/vantrel-recorder/") +
           session(QProcessEnvironment::systemEnvironment());
}

QStringList Instances::others() const {
    QStringList out;
    const QDir dir(folder_);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.fileName().toLongLong(&number);
        // Only numeric names count, so a recorder given a non-numeric name is never listed; this
        // process's own socket is skipped.
        if (!number || entry.fileName() == name_) continue;
        QLocalSocket probe;
        probe.connectToServer(entry.absoluteFilePath());
        // A listening recorder connects at once; the probe is closed straight away and counted.
        if (probe.waitForConnected(connectWait)) {
            out << entry.absoluteFilePath();
            probe.disconnectFromServer();
        } else if (probe.error() == QLocalSocket::ConnectionRefusedError ||
                   probe.error() == QLocalSocket::ServerNotFoundError) {
            // Left behind by a recorder that did not end cleanly.
            QFile::remove(entry.absoluteFilePath());
        }
    }
    return out;
}

bool Instances::askToQuit(const QStringList& sockets, std::chrono::milliseconds limit) const {
    const QDeadlineTimer deadline(limit);
    // The connections stay open, since a recorder's exit is seen as its socket closing.
    std::vector<std::unique_ptr<QLocalSocket>> asked;
    for (const QString& path : sockets) {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(path);
        // The deadline started before these connects, so their waits come out of `limit`.
        if (!s->waitForConnected(connectWait)) continue; // already gone
        s->write("quit\n");
        s->flush();
        asked.push_back(std::move(s));
    }
    // A recorder is gone when its end of the connection closes with its process.
    const auto running = [&] {
        return std::any_of(asked.begin(), asked.end(), [](const auto& s) {
            // The "yes" or "no" answer is read away and discarded; only the disconnection counts.
            s->readAll();
            return s->state() != QLocalSocket::UnconnectedState;
        });
    };
    runEventsUntil([&] { return !running(); }, deadline, std::chrono::milliseconds(100),
                   QEventLoop::AllEvents);
    // Checked once more, as the loop may have stopped at the deadline.
    return !running();
}

bool Instances::listen(Answers answers) {
    answers_ = std::move(answers);
    // The session folder is created here, owner-only, before the server is made.
    if (!QDir().mkpath(folder_)) return false;
    QFile::setPermissions(folder_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A second call replaces the earlier server.
    delete server_;
    server_ = new QLocalServer(this);
    // UserAccessOption lets only this user connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QDir(folder_).filePath(name_);
    QLocalServer::removeServer(name); // a socket of an earlier process with our number
    if (!server_->listen(name)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &Instances::accept);
    return true;
}

QString Instances::socket() const {
    return server_ ? server_->fullServerName() : QString();
}

void Instances::accept() {
    while (QLocalSocket* c = server_->nextPendingConnection()) {
        connect(c, &QLocalSocket::readyRead, this, [this, c] { read(c); });
        connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected are read now, or they would wait for
        // more data.
        if (c->bytesAvailable() > 0) read(c);
    }
}

void Instances::read(QLocalSocket* c) {
    // Only whole lines are handled; a partial line stays buffered until its newline arrives.
    while (c->canReadLine()) {
        const QByteArray line = c->readLine(longestLine).trimmed();
        if (line == "quit") {
            // Without a quit callback the answer is "no".
            const bool yes = answers_.quit && answers_.quit();
            c->write(yes ? "yes\n" : "no\n");
            c->flush();
        } else if (line == "raise") {
            if (answers_.raise) answers_.raise();
        } else if (line.startsWith("open ")) {
            // "open " is cut off and the rest parsed strictly; an invalid link is dropped without
            // an answer.
            const QUrl link(QString::fromUtf8(line.mid(5)), QUrl::StrictMode);
            if (link.isValid() && answers_.open) answers_.open(link);
        }
    }
    // More than longestLine bytes without a newline are not a request of ours, so the connection
    // is cut.
    if (c->bytesAvailable() > longestLine) c->abort();
}

bool Instances::tell(const QString& socket, const QByteArray& line) {
    QLocalSocket s;
    s.connectToServer(socket);
    if (!s.waitForConnected(connectWait)) return false;
    s.write(line + '\n');
    // Sent when the write finished in time or nothing was left in the buffer.
    const bool sent = s.waitForBytesWritten(connectWait) || s.bytesToWrite() == 0;
    s.disconnectFromServer();
    // The socket is waited on until closed, so the line goes out before it is destroyed.
    if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(connectWait);
    return sent;
}

} // namespace vantrel
