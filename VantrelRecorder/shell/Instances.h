#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace vantrel {

// How the recorders of one graphical session find each other: each running recorder
// listens on a local socket of its own, named by its process id, in the session's folder.
// A recorder answers three requests, one line each:
//   "quit"          asks it to quit; it answers "yes" (and goes on to quit) or "no"
//   "open LINK"     a recorder link for it, as if opened while it runs
//   "raise"         show the panel in front: a newcomer gave way to it
class Instances : public QObject {
public:
    struct Answers {
        std::function<bool()> quit;            // true: this process will quit
        std::function<void(const QUrl&)> open; // a link arrived
        std::function<void()> raise;           // a newcomer gave way
    };

    // `folder` empty: defaultFolder(). `name` empty: this process's id; recorders that
    // share a process (tests) need names of their own.
    explicit Instances(QString folder = {}, QString name = {}, QObject* parent = nullptr);
    ~Instances() override;

    // The graphical session this process belongs to, as a file name: "wayland:wayland-0",
    // "x11:1", "x11-host:0"; "none" without a display. Two X displays of one user are two
    // sessions; screens of one display (":0.1") are one.
    static QString session(const QProcessEnvironment& env);
    // "vantrel-recorder/SESSION" in the user's runtime folder ($XDG_RUNTIME_DIR), or in
    // the temporary folder under a name with the user's, when there is no runtime folder.
    static QString defaultFolder();

    // The sockets of the other recorders that answer now; those of recorders that died
    // without closing theirs are cleared away.
    QStringList others() const;

    // Asks each of them to quit, then waits until all are gone or `limit` has passed,
    // turning the event loop in steps of 0.1 s meanwhile. Tells whether all are gone.
    bool askToQuit(const QStringList& sockets, std::chrono::milliseconds limit) const;

    // Starts answering other recorders; false when the socket cannot be made.
    bool listen(Answers answers);
    // This process's socket (empty until listening).
    QString socket() const;

    // Sends one request line to a recorder's socket; false when nobody took it.
    static bool tell(const QString& socket, const QByteArray& line);

private:
    void accept();
    void read(QLocalSocket* connection);

    QString folder_;
    QString name_;
    QLocalServer* server_ = nullptr;
    Answers answers_;
};

} // namespace vantrel
