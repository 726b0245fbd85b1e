// How recorders find each other and ask each other to quit, within one process: each
// Instances here stands for one recorder.

#include "shell/Instances.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A running recorder that answers quit requests as told, and goes away (closing its
// socket as its process would) when it said yes.
struct Running {
    std::unique_ptr<Instances> instances;
    bool mayQuit = true;
    int asked = 0;
    std::vector<QUrl> links;
    int raised = 0;

    Running(const QString& folder, const QString& name)
        : instances(std::make_unique<Instances>(folder, name)) {
        instances->listen({[this] {
                               asked += 1;
                               if (mayQuit) QTimer::singleShot(0, [this] { instances.reset(); });
                               return mayQuit;
                           },
                           [this](const QUrl& link) { links.push_back(link); },
                           [this] { raised += 1; }});
    }
    bool gone() const { return !instances; }
};

// A socket file whose recorder died without removing it.
void deadSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(),
                std::min<size_t>(bytes.size(), sizeof(address.sun_path) - 1));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

void spin(std::chrono::milliseconds span) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(Instances, FindsTheOthersButNotItself) {
    QTemporaryDir dir;
    Instances newcomer(dir.path(), "200");
    EXPECT_TRUE(newcomer.others().isEmpty());

    Running first(dir.path(), "100");
    ASSERT_FALSE(first.instances->socket().isEmpty());
    EXPECT_EQ(newcomer.others(), QStringList{dir.filePath("100")});
    EXPECT_TRUE(first.instances->others().isEmpty());
}

TEST(Instances, DeadSocketsAreClearedOtherFilesLeftAlone) {
    QTemporaryDir dir;
    deadSocket(dir.filePath("4242"));
    QFile note(dir.filePath("notes.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();

    Instances newcomer(dir.path(), "200");
    EXPECT_TRUE(newcomer.others().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("4242")));
    EXPECT_TRUE(QFile::exists(dir.filePath("notes.txt")));
}

TEST(Instances, ARecorderThatMayQuitIsGoneAtOnce) {
    QTemporaryDir dir;
    Running first(dir.path(), "100");
    Instances newcomer(dir.path(), "200");
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(newcomer.askToQuit(newcomer.others(), 2000ms));
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(first.asked, 1);
    EXPECT_TRUE(first.gone());
}

TEST(Instances, ARecorderThatRefusesOutlastsTheWait) {
    QTemporaryDir dir;
    Running first(dir.path(), "100");
    Running second(dir.path(), "101");
    first.mayQuit = false;
    Instances newcomer(dir.path(), "200");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(newcomer.askToQuit(newcomer.others(), 600ms));
    EXPECT_GE(t.elapsed(), 550);
    // Every one was asked; the one that could quit did.
    EXPECT_EQ(first.asked, 1);
    EXPECT_EQ(second.asked, 1);
    EXPECT_FALSE(first.gone());
    EXPECT_TRUE(second.gone());
}

TEST(Instances, LinksArriveAndGarbageDoesNoHarm) {
    QTemporaryDir dir;
    Running first(dir.path(), "100");
    const QString socket = first.instances->socket();

    // A long line without an end, junk, a link that is no URL, then a real request.
    QLocalSocket junk;
    junk.connectToServer(socket);
    ASSERT_TRUE(junk.waitForConnected(1000));
    junk.write(QByteArray(100000, 'x'));
    junk.flush();
    spin(200ms);
    EXPECT_TRUE(Instances::tell(socket, "hello"));
    EXPECT_TRUE(Instances::tell(socket, "open ::not a link::"));
    EXPECT_TRUE(Instances::tell(socket, "open vantrel-recorder:?session=ab12&port=5000"));
    spin(200ms);
    ASSERT_EQ(first.links.size(), 1u);
    EXPECT_EQ(first.links[0], QUrl("vantrel-recorder:?session=ab12&port=5000"));
    EXPECT_EQ(first.asked, 0);
    EXPECT_EQ(first.raised, 0);
    EXPECT_TRUE(Instances::tell(socket, "raise"));
    spin(200ms);
    EXPECT_EQ(first.raised, 1);

    Instances newcomer(dir.path(), "200");
    EXPECT_TRUE(newcomer.askToQuit(newcomer.others(), 2000ms));
    EXPECT_TRUE(first.gone());
}

// One recorder per graphical session: the display names one session whatever screen of
// it is named, Wayland wins where both are set, two X displays are two sessions.
TEST(Instances, SessionNames) {
    const struct {
        const char* wayland;
        const char* x;
        const char* session;
    } cases[] = {
        {"", ":0", "x11:0"},
        {"", ":0.1", "x11:0"},
        {"", ":1", "x11:1"},
        {"", "unix:0", "x11:0"},
        {"", "host:10.0", "x11-host:10"},
        {"wayland-0", ":0", "wayland:wayland-0"},
        {"/run/user/1000/wayland-1", "", "wayland:wayland-1"},
        {"", "", "none"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env;
        if (*c.wayland) env.insert("WAYLAND_DISPLAY", c.wayland);
        if (*c.x) env.insert("DISPLAY", c.x);
        EXPECT_EQ(Instances::session(env), c.session) << c.wayland << " " << c.x;
    }
}

} // namespace
} // namespace vantrel
