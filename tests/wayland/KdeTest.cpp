// A screen take on KDE Plasma's Wayland desktop (kwin_wayland on a virtual screen,
// xdg-desktop-portal-kde), started from Debian packages by scripts/kde-wayland.sh. The
// desktop asks before it shares the screen; a person answers its dialog (person.py: the
// accessibility bus to read it and press its buttons, kwin's fake input to click the
// screen's card). The second take hands the desktop's restore token back and is granted
// without a dialog. kwin 5.27's virtual screen reports no finished frames, so its casts get
// pictures only with tests/wayland/kwin-frames.cpp preloaded into it (the script does so).
// Skipped, saying why, where the desktop cannot start.

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "DesktopScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The desktop's parts, in a process group of their own, ended with it.
struct Session : DesktopScript {
    bool start() {
        // The script itself waits 90 s at most.
        return DesktopScript::start(QStringLiteral(KDE_SCRIPT),
                                    {QStringLiteral(HANDS), QStringLiteral(FRAMES)},
                                    std::chrono::seconds(120));
    }
    QString log(const QString& part) const {
        QFile f(vars.value("logs") + "/" + part + ".log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(2000) : QString();
    }
};

// A home of the session user's own, with the probe and the person copied into it.
struct Home {
    QTemporaryDir dir;
    const Session& session;
    uint uid;
    explicit Home(const Session& s) : session(s), uid(s.vars.value("user").toUInt()) {
        QFile::copy(PROBE, dir.filePath("probe"));
        QFile::copy(PERSON, dir.filePath("person.py"));
        QDir(dir.path()).mkpath("config");
        QDir(dir.path()).mkpath("state");
        QDir(dir.path()).mkpath("movies");
        QProcess::execute("chown", {"-R", QString("%1:%1").arg(uid), dir.path()});
        chmod(dir.path().toUtf8().constData(), 0755);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Starts a program as the session's user, in the session.
    void start(QProcess& p, const QStringList& command) const {
        const QString id = QString::number(uid);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setWorkingDirectory(dir.path());
        p.start("setpriv",
                QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", "env", "-i",
                            "PATH=/usr/bin:/bin", "HOME=" + dir.path(),
                            "XDG_CONFIG_HOME=" + path("config"), "XDG_STATE_HOME=" + path("state"),
                            "XDG_RUNTIME_DIR=" + session.vars.value("runtime"),
                            "WAYLAND_DISPLAY=" + session.vars.value("display"),
                            "DBUS_SESSION_BUS_ADDRESS=" + session.vars.value("bus"),
                            "DISPLAY=" + session.vars.value("x"), "XDG_SESSION_TYPE=wayland",
                            "XDG_CURRENT_DESKTOP=KDE"} +
                    command);
    }
};

QJsonObject lastJson(const QByteArray& out) {
    return QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A take through the whole recorder while the person does `what` ("share" or "watch")
// with the desktop's dialog. The probe's JSON and the person's.
struct Take {
    QJsonObject probe, person;
    QString errors;
};
Take take(const Home& home, const QString& what) {
    QProcess probe, person;
    home.start(probe, {home.path("probe"), "take", "4", home.path("movies"), "--colour", "d02040",
                       "--corner"});
    QStringList args{"/usr/bin/python3", "-W", "ignore", home.path("person.py"), what, "90"};
    if (what == "share") args << home.session.vars.value("hands");
    home.start(person, args);
    Take t;
    if (what == "share") {
        // A person whose dialog went away before Share took (the desktop's portal crashed)
        // closes the recorder rather than wait on it.
        person.waitForFinished(150000);
        t.person = lastJson(person.readAllStandardOutput());
        if (!t.person.value("shared").toBool()) {
            probe.terminate();
            if (!probe.waitForFinished(10000)) probe.kill();
        }
    }
    probe.waitForFinished(240000);
    if (what == "watch") {
        person.terminate();
        person.waitForFinished(10000);
        t.person = lastJson(person.readAllStandardOutput());
    }
    t.probe = lastJson(probe.readAllStandardOutput());
    t.errors = QString::fromUtf8(probe.readAllStandardError().right(1500) +
                                 "\nperson: " + person.readAllStandardError().right(1500));
    return t;
}

const QColor known("#d02040");
const QString noPicture =
    "Recording could not start: The screen cannot be recorded: the desktop sent no picture of it.";
const QString desktopFailed =
    "Recording could not start: The screen cannot be recorded: the desktop's screen sharing failed.";

// A shared take as a person makes it. On a busy machine xdg-desktop-portal-kde may crash
// starting a cast (the bus starts it again): when its dialog went away before Share took, or
// the portal failed twice and the panel said so, the person records again, at most three
// times.
Take sharedTake(const Home& home) {
    for (int tries = 1;; ++tries) {
        Take t = take(home, "share");
        const bool failed = !t.person.value("shared").toBool() ||
                            t.probe.value("shown").toArray().contains(desktopFailed);
        if (tries == 3 || !failed) return t;
        std::cout << "the desktop's dialog or screen sharing failed; recording again" << std::endl;
    }
}

bool logSays(const QJsonObject& probe, const QString& what) {
    for (const auto& line : probe.value("log").toArray())
        if (line.toString().contains(what)) return true;
    return false;
}

QString dump(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson());
}

#define START_SESSION(session)                                                                     \
    if (QString(HANDS).isEmpty())                                                                  \
        GTEST_SKIP() << "no hands for the person: kwin's fake-input protocol or the Wayland "      \
                        "client library was missing at build time (plasma-wayland-protocols, "     \
                        "libwayland-dev)";                                                         \
    Session session;                                                                               \
    if (!session.start()) GTEST_SKIP() << "KDE Plasma on Wayland " << session.reason().toStdString()

// The desktop asks in its "Screen Sharing" dialog while the panel says where to look; the
// person chooses the screen and shares it; the desktop's restore token is kept. The next take
// hands it back and the desktop shares the same screen without asking again.
TEST(KdePlasmaWayland, APersonSharesTheScreenAndTheTokenSparesTheDialogNextTime) {
    START_SESSION(session);
    Home home(session);

    const Take first = sharedTake(home);
    ASSERT_TRUE(first.person.value("shared").toBool())
        << dump(first.person).toStdString() << first.errors.toStdString()
        << session.log("portal-kde").toStdString();
    EXPECT_TRUE(logSays(first.probe, "screen: no answer from the desktop within 1 s; it may be asking the user which screen to share"))
        << dump(first.probe).toStdString();
    // The person reads the dialog for 2 s: the panel says where to look meanwhile.
    EXPECT_TRUE(first.probe.value("hints").toVariant().toStringList().contains(
        "Choose the screen in the desktop's window"))
        << dump(first.probe).toStdString();
    // Granted: a take, or (kwin 5.27 on a virtual screen) a stream without pictures; never a
    // refusal.
    if (!first.probe.value("saved").toBool()) {
        EXPECT_EQ(first.probe.value("shown").toArray(), QJsonArray{noPicture})
            << dump(first.probe).toStdString();
    }
    const QString token = first.probe.value("token").toString();
    ASSERT_FALSE(token.isEmpty()) << dump(first.probe).toStdString();

    const Take second = take(home, "watch");
    EXPECT_FALSE(second.person.value("asked").toBool(true)) << dump(second.person).toStdString();
    EXPECT_EQ(second.probe.value("saved").toBool(), first.probe.value("saved").toBool())
        << dump(second.probe).toStdString();
    EXPECT_FALSE(second.probe.value("token").toString().isEmpty())
        << dump(second.probe).toStdString();
}

// After the person's consent, a take through the whole recorder shows the virtual screen:
// the known client that fills it, not a black picture.
TEST(KdePlasmaWayland, ATakeAfterConsentShowsTheVirtualScreen) {
    START_SESSION(session);
    Home home(session);
    const QString movie = home.path("movies/main.mov");
    const Take t = sharedTake(home);
    ASSERT_TRUE(t.person.value("shared").toBool())
        << dump(t.person).toStdString() << t.errors.toStdString();
    if (!t.probe.value("saved").toBool() &&
        t.probe.value("shown").toArray() == QJsonArray{noPicture})
        GTEST_SKIP() << "kwin_wayland "
                     << run("dpkg-query", {"-W", "-f=${Version}", "kwin-wayland"}).toStdString()
                     << " sends no pictures of a virtual screen (its virtual backend never reports "
                        "a finished frame, which is what a cast waits for) and the library that "
                        "reports them did not take; the recorder said: "
                     << noPicture.toStdString();
    ASSERT_TRUE(t.probe.value("saved").toBool())
        << dump(t.probe).toStdString() << t.errors.toStdString();
    EXPECT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height", "-of", "csv=p=0", movie}),
              "h264,1920,1080");
    const double duration =
        run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie})
            .toDouble();
    EXPECT_GT(duration, 3.0);
    const QString png = home.path("frame.png");
    run("ffmpeg", {"-v", "error", "-y", "-ss", "2", "-i", movie, "-frames:v", "1", png});
    const QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    picture.save(QDir::temp().filePath("vantrel-desktop-kde-wayland-frame.png"));
    // The client: its colour (flipping to a slightly darker one), a white block in its top
    // left quarter (480 × 270), so that a picture turned or mirrored shows.
    const auto near = [](QColor px, QColor k) {
        return std::abs(px.red() - k.red()) <= 12 && std::abs(px.green() - k.green()) <= 12 &&
               std::abs(px.blue() - k.blue()) <= 12;
    };
    int right = 0, samples = 0;
    for (int y = 40; y < picture.height(); y += 80)
        for (int x = 40; x < picture.width(); x += 80, ++samples) {
            const QColor px = picture.pixelColor(x, y);
            if (x < 480 && y < 270 ? near(px, Qt::white)
                                   : near(px, known) || near(px, known.darker(110)))
                ++right;
        }
    EXPECT_GE(right, samples * 95 / 100)
        << right << " of " << samples << " samples show the client";
    std::cout << "figures kde-wayland: recorder CPU per second of take "
              << t.probe.value("recordCpu").toDouble() / t.probe.value("recordSeconds").toDouble()
              << " s" << std::endl;
}

} // namespace
