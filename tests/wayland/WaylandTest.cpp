// The screen of a Wayland desktop through its screen-cast portal and PipeWire, against the
// headless session of scripts/services.sh. The programs run as the session's user (sway will
// not run as root), from a folder of that user's own.

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

#define NEED_SESSION()                                                                             \
    do {                                                                                           \
        if (env("VANTREL_WAYLAND_BUS").isEmpty())                                                  \
            GTEST_SKIP() << "no Wayland session: services_start did not bring it up (see its "   \
                            "messages; needs sway, PipeWire, WirePlumber and the portal)";         \
    } while (0)

// A home of the session user's own, with the probe program copied into it.
struct Home {
    QTemporaryDir dir;
    uint uid = env("VANTREL_WAYLAND_USER").toUInt();
    Home() {
        QFile::copy(PROBE, dir.filePath("probe"));
        QDir(dir.path()).mkpath("config");
        QDir(dir.path()).mkpath("state");
        QProcess::execute("chown", {"-R", QString("%1:%1").arg(uid), dir.path()});
        chmod(dir.path().toUtf8().constData(), 0755);
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs the probe as the session's user; its standard output.
    QString probe(const QStringList& args, int ms = 90000) const {
        QProcess p;
        start(p, args);
        p.waitForFinished(ms);
        lastErrors = QString::fromUtf8(p.readAllStandardError());
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Starts the probe as the session's user.
    void start(QProcess& p, const QStringList& args) const {
        p.setProcessChannelMode(QProcess::SeparateChannels);
        const QString id = QString::number(uid);
        QStringList command{"--reuid=" + id, "--regid=" + id, "--clear-groups", "env", "-i",
                            "PATH=/usr/bin:/bin", "HOME=" + dir.path(),
                            "XDG_CONFIG_HOME=" + path("config"), "XDG_STATE_HOME=" + path("state"),
                            "XDG_RUNTIME_DIR=" + env("VANTREL_WAYLAND_RUNTIME"),
                            "WAYLAND_DISPLAY=" + env("VANTREL_WAYLAND_DISPLAY"),
                            "DBUS_SESSION_BUS_ADDRESS=" + env("VANTREL_WAYLAND_BUS"),
                            "DISPLAY=" + env("VANTREL_WAYLAND_X"), "XDG_SESSION_TYPE=wayland",
                            "XDG_CURRENT_DESKTOP=sway", path("probe")};
        p.setWorkingDirectory(dir.path());
        p.start("setpriv", command + args);
    }
    mutable QString lastErrors;
};

// Runs a program as the session's user, with the session's media server; its output.
QString asSessionUser(const QStringList& command) {
    const QString id = env("VANTREL_WAYLAND_USER");
    QProcess p;
    p.start("setpriv", QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", "env", "-i",
                                   "PATH=/usr/bin:/bin",
                                   "XDG_RUNTIME_DIR=" + env("VANTREL_WAYLAND_RUNTIME")} +
                           command);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The PipeWire nodes through which the desktop's screen-cast backend shares the screen.
QStringList castNodes() {
    QStringList ids;
    QString id;
    for (const QString& line : asSessionUser({"pw-cli", "ls", "Node"}).split('\n')) {
        const auto m = QRegularExpression("^\\s*id (\\d+), type").match(line);
        if (m.hasMatch()) id = m.captured(1);
        if (line.contains("node.name = \"xdg-desktop-portal-wlr\"") && !id.isEmpty()) ids << id;
    }
    return ids;
}

QJsonObject json(const QString& line) {
    return QJsonDocument::fromJson(line.section('\n', -1).toUtf8()).object();
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool near(const QJsonArray& rgb, QColor c, int slack = 6) {
    return rgb.size() == 3 && std::abs(rgb[0].toInt() - c.red()) <= slack &&
           std::abs(rgb[1].toInt() - c.green()) <= slack &&
           std::abs(rgb[2].toInt() - c.blue()) <= slack;
}

const QColor known("#d02040");

// A moving client and a still one: complete pictures of the monitor, on the samples queue,
// in time order, at a steady rate that never passes 30 a second, from shared memory.
TEST(WaylandFeed, PicturesOfAColouredClientAtMostThirtyASecond) {
    NEED_SESSION();
    Home home;
    struct Case {
        const char* what;
        bool animate;
    };
    for (const Case c : {Case{"moving", true}, Case{"still", false}}) {
        SCOPED_TRACE(c.what);
        QStringList args{"feed", "3", "--colour", "d02040"};
        if (c.animate) args << "--animate";
        const QString out = home.probe(args);
        const QJsonObject o = json(out);
        ASSERT_TRUE(o.value("started").toBool()) << out.toStdString() << home.lastErrors.toStdString();
        EXPECT_EQ(o.value("width").toInt(), 1920);
        EXPECT_EQ(o.value("height").toInt(), 1080);
        // Already the encoder's 4:2:0 form, converted out of PipeWire's buffer in one pass.
        EXPECT_EQ(o.value("format").toString(), "I420");
        EXPECT_TRUE(near(o.value("centre").toArray(), known) ||
                    near(o.value("centre").toArray(), known.darker(110)))
            << out.toStdString();
        EXPECT_EQ(o.value("notOnQueue").toInt(), 0);
        EXPECT_EQ(o.value("unordered").toInt(), 0);
        EXPECT_GT(o.value("shm").toDouble(), 0);
        EXPECT_TRUE(o.value("ends").toArray().isEmpty()) << out.toStdString();
        // Counted against real elapsed time: never more than 30 a second; a busy machine
        // may give fewer, but the repeats keep a still screen going.
        const double seconds = o.value("seconds").toDouble();
        const int pictures = o.value("pictures").toInt();
        EXPECT_LE(pictures, 30 * seconds + 2) << out.toStdString();
        EXPECT_GE(pictures, 15 * seconds) << out.toStdString();
        // Pictures are timed on a fixed 1/30 s schedule and a late tick fills what it
        // missed: from the first to the last, every slot has its picture (a stall of more
        // than half a second would be counted as left out).
        const double span = o.value("span").toDouble();
        EXPECT_EQ(pictures + o.value("skipped").toInt(), std::lround(span * 30) + 1)
            << out.toStdString();
        if (!c.animate) {
            // The desktop sends a still screen once (or a few times while it settles).
            EXPECT_LE(o.value("fresh").toDouble(), 10) << out.toStdString();
            EXPECT_GE(o.value("repeated").toDouble(), pictures - 10) << out.toStdString();
        } else {
            EXPECT_GE(o.value("fresh").toDouble(), 10) << out.toStdString();
        }
    }
}

// The desktop's answer is remembered: the restore token is kept in the settings and the
// next cast, which hands it back, is granted without asking.
TEST(WaylandFeed, RestoreTokenIsKeptAndUsedAgain) {
    NEED_SESSION();
    Home home;
    const QJsonObject first = json(home.probe({"feed", "1"}));
    ASSERT_TRUE(first.value("started").toBool()) << home.lastErrors.toStdString();
    const QString token = first.value("token").toString();
    EXPECT_FALSE(token.isEmpty());
    QFile conf(home.path("config/Vantrel/Vantrel Recorder.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains(("screenToken=" + token).toUtf8()));
    conf.close();

    const QJsonObject second = json(home.probe({"feed", "1"}));
    EXPECT_TRUE(second.value("started").toBool()) << home.lastErrors.toStdString();
    EXPECT_FALSE(second.value("token").toString().isEmpty());
}

// Times of the movie's pictures, in order.
std::vector<double> pictureTimes(const QString& movie) {
    std::vector<double> times;
    for (const QString& line : run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "packet=pts_time", "-of", "csv=p=0", movie})
                                   .split('\n', Qt::SkipEmptyParts))
        times.push_back(line.toDouble());
    std::sort(times.begin(), times.end());
    return times;
}

// "main.mov: 118 pictures, 3 pieces left out because the encoder was busy" → {118, 3}.
std::pair<int, int> written(const QJsonArray& log) {
    static const QRegularExpression line("main\\.mov: (\\d+) pictures(?:, (\\d+) pieces left out)?");
    for (const auto& v : log) {
        const auto m = line.match(v.toString());
        if (m.hasMatch()) return {m.captured(1).toInt(), m.captured(2).toInt()};
    }
    return {-1, -1};
}

// Slots the feed left empty after a stall of more than half a second (a busy machine): the
// movie holds the picture before across them.
int stalled(const QJsonArray& log) {
    static const QRegularExpression line("(\\d+) left out after a stall");
    int n = 0;
    for (const auto& v : log) {
        const auto m = line.match(v.toString());
        if (m.hasMatch()) n += m.captured(1).toInt();
    }
    return n;
}

// A take through the whole recorder: the portal's screen into a movie, read back. Moving or
// still, the movie gets a picture every 1/30 s of its length: the desktop's new pictures
// and repeats of the last one, on one schedule.
TEST(WaylandTake, ScreenTakeBecomesAMovie) {
    NEED_SESSION();
    struct Case {
        const char* what;
        bool still;
    };
    for (const Case c : {Case{"moving", false}, Case{"still", true}}) {
        SCOPED_TRACE(c.what);
        Home home;
        const QString movies = home.path("movies");
        QDir().mkpath(movies);
        QProcess::execute("chown", {QString("%1:%1").arg(home.uid), movies});
        QStringList args{"take", "4", movies, "--colour", "d02040"};
        if (c.still) args << "--still";
        const QString out = home.probe(args, 150000);
        const QJsonObject o = json(out);
        ASSERT_TRUE(o.value("saved").toBool()) << out.toStdString() << home.lastErrors.toStdString();
        const QString movie = movies + "/main.mov";
        ASSERT_TRUE(QFile::exists(movie));
        EXPECT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height", "-of", "csv=p=0", movie}),
                  "h264,1920,1080");
        const double duration = run("ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                                "-of", "csv=p=0", movie})
                                    .toDouble();
        const int frames = run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of",
                                           "csv=p=0", movie})
                               .toInt();
        EXPECT_GT(duration, 3.0);
        const auto [pictures, refused] = written(o.value("log").toArray());
        ASSERT_EQ(pictures, frames) << out.toStdString();
        // Every 1/30 s of the take had its picture handed to the writer: each one is in the
        // movie or was refused by a busy encoder, or the feed stalled past catching up (each
        // said so in the log).
        const int gaps = stalled(o.value("log").toArray());
        EXPECT_NEAR(frames + refused + gaps, duration * 30, 2.5)
            << frames << " pictures, " << refused << " refused and " << gaps << " after stalls in "
            << duration << " s";
        EXPECT_LE(frames / duration, 30.5) << frames << " pictures in " << duration << " s";
        EXPECT_GE(frames / duration, 10.0) << frames << " pictures in " << duration << " s";
        // On the schedule: after the first, pictures are whole steps of 1/30 s apart.
        const std::vector<double> times = pictureTimes(movie);
        ASSERT_EQ(static_cast<int>(times.size()), frames);
        int offGrid = 0;
        for (size_t i = 2; i < times.size(); ++i) {
            const double steps = (times[i] - times[i - 1]) * 30;
            if (steps < 0.9 || std::abs(steps - std::round(steps)) > 0.1) ++offGrid;
        }
        EXPECT_EQ(offGrid, 0);

        const QString png = home.path("frame.png");
        run("ffmpeg", {"-v", "error", "-y", "-ss", "2", "-i", movie, "-frames:v", "1", png});
        const QImage picture(png);
        ASSERT_FALSE(picture.isNull());
        const QColor px = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        // The client flips between its colour and a slightly darker one.
        const auto close = [&px](QColor k) {
            return std::abs(px.red() - k.red()) <= 12 && std::abs(px.green() - k.green()) <= 12 &&
                   std::abs(px.blue() - k.blue()) <= 12;
        };
        EXPECT_TRUE(close(known) || close(known.darker(110))) << px.name().toStdString();
    }
}

// The user stops sharing: the desktop takes the screen's stream away in the middle of a
// take (its PipeWire node is destroyed, as a desktop does when sharing is stopped). The
// recorder wraps the take up there, says why, and the movie up to that moment is kept.
TEST(WaylandTake, DesktopEndingTheCastWrapsTheTakeUp) {
    NEED_SESSION();
    Home home;
    const QString movies = home.path("movies");
    QDir().mkpath(movies);
    QProcess::execute("chown", {QString("%1:%1").arg(home.uid), movies});
    QProcess p;
    home.start(p, {"take", "40", movies, "--colour", "d02040"});
    QString out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("recording") && p.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        p.waitForReadyRead(500);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains("recording")) << out.toStdString() << p.readAllStandardError().toStdString();
    QThread::msleep(1500);
    const QStringList nodes = castNodes();
    ASSERT_FALSE(nodes.isEmpty());
    QElapsedTimer ending;
    ending.start();
    for (const QString& id : nodes) asSessionUser({"pw-cli", "destroy", id});
    ASSERT_TRUE(p.waitForFinished(60000));
    out += QString::fromUtf8(p.readAllStandardOutput());
    const QJsonObject o = json(out.trimmed());
    ASSERT_TRUE(o.value("saved").toBool()) << out.toStdString() << p.readAllStandardError().toStdString();
    EXPECT_TRUE(o.value("shown").toArray().contains(
        "The screen stopped being shared, so the recording was wrapped up there."))
        << out.toStdString();
    // Wrapped up when the stream went, not at the end of the 40 seconds asked for.
    EXPECT_LT(ending.elapsed(), 30000);
    const QString movie = movies + "/main.mov";
    const double duration = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                            "csv=p=0", movie})
                                .toDouble();
    EXPECT_GE(duration, 1.0);
    EXPECT_LT(duration, 30.0);
    const auto [pictures, refused] = written(o.value("log").toArray());
    EXPECT_GT(pictures, 0) << out.toStdString();
    EXPECT_NEAR(pictures + refused + stalled(o.value("log").toArray()), duration * 30, 2.5)
        << out.toStdString();

    // The desktop shares again for the next take.
    const QJsonObject again = json(home.probe({"feed", "1"}));
    EXPECT_TRUE(again.value("started").toBool()) << home.lastErrors.toStdString();
}

// The output the desktop's chooser picks for the casts asked for while this lives, as a
// person would pick it in the desktop's dialog.
struct DesktopChooses {
    QString file = env("VANTREL_WAYLAND_CHOICE");
    explicit DesktopChooses(const QString& output) {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly)) f.write(output.toUtf8() + "\n");
    }
    ~DesktopChooses() { QFile::remove(file); }
};

// "[x,y,w,h]", as a failure shows it.
std::string box(int x, int y, int w, int h) {
    return QJsonDocument(QJsonArray{x, y, w, h}).toJson(QJsonDocument::Compact).toStdString();
}

std::string text(const QJsonValue& v) {
    if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    return v.toString().toStdString();
}

// Two monitors; the panel chooses the first, the person picks the second in the desktop's
// dialog. Once the take records, the display choice and the outline are on the second
// monitor, the choice is remembered, and the movie is that monitor: its size, the window
// over it, and the outline along its edges.
TEST(WaylandTake, TheOutlineAndTheDisplayChoiceFollowTheMonitorTheDesktopShares) {
    NEED_SESSION();
    if (env("VANTREL_WAYLAND_CHOICE").isEmpty())
        GTEST_SKIP() << "the session's screen-cast backend has no chooser to tell (services.sh)";
    Home home;
    const QString movies = home.path("movies");
    QDir().mkpath(movies);
    QProcess::execute("chown", {QString("%1:%1").arg(home.uid), movies});
    const QColor second("#20a040");
    QString out;
    {
        DesktopChooses person("HEADLESS-2");
        out = home.probe({"panel", "3", movies, "--colour", "d02040", "--second", "20a040"}, 150000);
    }
    const QJsonObject o = json(out);
    ASSERT_TRUE(o.value("saved").toBool()) << out.toStdString() << home.lastErrors.toStdString();
    ASSERT_EQ(text(o.value("screens")), "[[0,0,1920,1080],[1920,0,1280,720]]") << out.toStdString();
    const QJsonObject before = o.value("before").toObject();
    EXPECT_EQ(text(before.value("frame")), box(0, 0, 1920, 1080)) << out.toStdString();
    EXPECT_EQ(text(before.value("outline")), box(0, 0, 1920, 1080)) << out.toStdString();
    const QJsonObject recording = o.value("recording").toObject();
    EXPECT_EQ(text(recording.value("frame")), box(1920, 0, 1280, 720)) << out.toStdString();
    EXPECT_EQ(text(recording.value("outline")), box(1920, 0, 1280, 720)) << out.toStdString();
    EXPECT_NE(text(recording.value("display")), text(before.value("display")));
    EXPECT_EQ(text(o.value("storedScreen")), text(recording.value("display")));
    bool logged = false;
    for (const auto& line : o.value("log").toArray())
        logged |= line.toString().contains("the outline and the display choice follow it");
    EXPECT_TRUE(logged) << out.toStdString();

    const QString movie = movies + "/main.mov";
    EXPECT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", movie}),
              "1280,720");
    const QString png = home.path("frame.png");
    run("ffmpeg", {"-v", "error", "-y", "-ss", "2", "-i", movie, "-frames:v", "1", png});
    const QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    const auto close = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
               std::abs(a.blue() - b.blue()) <= 12;
    };
    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_TRUE(close(centre, second) || close(centre, second.darker(110))) << centre.name().toStdString();
    // The outline, light blue over the window, along the left and the right edge.
    for (const int x : {0, picture.width() - 1}) {
        const QColor edge = picture.pixelColor(x, picture.height() / 2);
        EXPECT_GT(edge.blue(), second.blue() + 60) << x << " " << edge.name().toStdString();
        EXPECT_GT(edge.blue(), edge.green()) << x << " " << edge.name().toStdString();
    }
}

// A private session bus with a stand-in portal on it that refuses at one step.
struct RefusingPortal {
    QProcess bus, portal;
    QString address;
    // `answer`: the response code, or "hold" for none.
    RefusingPortal(const QString& step, const QString& answer) {
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        bus.waitForReadyRead(10000);
        address = QString::fromUtf8(bus.readLine()).trimmed();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DBUS_SESSION_BUS_ADDRESS", address);
        portal.setProcessEnvironment(e);
        portal.start(FAKE_PORTAL, {step, answer});
        portal.waitForReadyRead(10000);
        ready = portal.readLine().trimmed() == "ready";
    }
    ~RefusingPortal() {
        portal.kill();
        portal.waitForFinished();
        bus.kill();
        bus.waitForFinished();
    }
    QString calls() {
        QByteArray said;
        do said += portal.readAllStandardOutput();
        while (portal.waitForReadyRead(300));
        return QString::fromUtf8(said);
    }
    bool ready = false;
};

// A home whose remembered screen choice is "choice-of-yesterday", for the probe on the X
// server with the stand-in portal's bus.
struct PortalHome {
    QTemporaryDir home;
    QString confPath = home.filePath("config/Vantrel/Vantrel Recorder.conf");
    bool ready = false;
    PortalHome() {
        QDir(home.path()).mkpath("config/Vantrel");
        QFile conf(confPath);
        ready = conf.open(QIODevice::WriteOnly);
        conf.write("[General]\nscreenToken=choice-of-yesterday\n");
        conf.close();
        QDir(home.path()).mkpath("runtime");
        chmod(home.filePath("runtime").toUtf8().constData(), 0700);
    }
    QString path(const QString& name) const { return home.filePath(name); }
    // The probe's last line of output, once it ended (or gave up waiting).
    QString probe(const QString& bus, const QStringList& args) const {
        QProcess p;
        QProcessEnvironment e;
        e.insert("PATH", "/usr/bin:/bin");
        e.insert("HOME", home.path());
        e.insert("XDG_CONFIG_HOME", path("config"));
        e.insert("XDG_STATE_HOME", path("state"));
        e.insert("XDG_RUNTIME_DIR", path("runtime"));
        e.insert("DISPLAY", env("DISPLAY"));
        e.insert("XDG_SESSION_TYPE", "wayland");
        e.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(home.path());
        p.start(PROBE, args);
        if (!p.waitForFinished(90000)) return QString("probe did not end");
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QByteArray conf() const {
        QFile f(confPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The desktop says no (the user cancelled its dialog: 1) or fails ("other": 2, asked once
// more), at the choice of a monitor or at the start: the take goes back to setup with the
// words for each, and the remembered choice, which the desktop no longer honours, is dropped.
// Runs on the X server with a stand-in portal: no person can click "cancel" in a test.
TEST(WaylandRefusal, RefusedCastGoesBackToSetupAndForgetsTheChoice) {
    if (env("DISPLAY").isEmpty()) GTEST_SKIP() << "no X server (services_start)";
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    struct Case {
        const char* step;
        uint code;
    };
    for (const Case c : {Case{"select", 1}, Case{"select", 2}, Case{"start", 1}, Case{"start", 2}}) {
        SCOPED_TRACE(std::string(c.step) + " answered " + std::to_string(c.code));
        RefusingPortal desktop(c.step, QString::number(c.code));
        ASSERT_TRUE(desktop.ready) << desktop.portal.readAllStandardError().toStdString();
        PortalHome home;
        ASSERT_TRUE(home.ready);
        const QString out = home.probe(desktop.address, {"take", "2", home.path("movies")});
        const QJsonObject o = json(out);
        EXPECT_FALSE(o.value("saved").toBool()) << out.toStdString();
        EXPECT_EQ(o.value("phase").toInt(), 0) << out.toStdString(); // setup
        // The first sentence as on any desktop, then the desktop's own reason.
        const QString reason = "Sharing the screen was declined.";
        EXPECT_TRUE(o.value("shown").toArray().contains(
            c.code == 1
                ? "The screen could not be recorded. " + reason +
                      " Press record and allow Vantrel Recorder to share the screen when the "
                      "desktop asks."
                : QString("Recording could not start: The screen cannot be recorded: the "
                          "desktop's screen sharing failed.")))
            << out.toStdString();
        EXPECT_TRUE(o.value("token").toString().isEmpty()) << out.toStdString();
        // The remembered choice was offered, then forgotten; a failure was asked twice.
        const QString calls = desktop.calls();
        EXPECT_TRUE(calls.contains("SelectSources restore_token=choice-of-yesterday")) << calls.toStdString();
        EXPECT_EQ(calls.count("SelectSources"), c.code == 2 ? 2 : 1) << calls.toStdString();
        EXPECT_EQ(calls.contains("Start "), QString(c.step) == "start") << calls.toStdString();
        EXPECT_FALSE(home.conf().contains("choice-of-yesterday"));
        EXPECT_FALSE(QFile::exists(home.path("movies/main.mov")));
    }
}

// The desktop's dialog stays up (nobody answers Start): after a moment the folded panel
// unfolds and says where to look instead of only getting ready, and its cross, enabled then, withdraws the question:
// the held request is closed and the take goes back to setup with no message, the remembered
// choice kept.
TEST(WaylandRefusal, CrossWhileTheDesktopAsksWithdrawsTheQuestion) {
    if (env("DISPLAY").isEmpty()) GTEST_SKIP() << "no X server (services_start)";
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    RefusingPortal desktop("start", "hold");
    ASSERT_TRUE(desktop.ready) << desktop.portal.readAllStandardError().toStdString();
    PortalHome home;
    ASSERT_TRUE(home.ready);
    // Well inside the desktop's five minutes: the cross ended the wait.
    const QString out =
        home.probe(desktop.address, {"take", "2", home.path("movies"), "--cancel-when-asked"});
    const QJsonObject o = json(out);
    EXPECT_TRUE(o.value("asked").toBool()) << out.toStdString();
    const QStringList hints = o.value("hints").toVariant().toStringList();
    const qsizetype ready = hints.indexOf("Getting ready…");
    const qsizetype look = hints.indexOf("Choose the screen in the desktop's window");
    EXPECT_GE(ready, 0) << out.toStdString();
    EXPECT_GT(look, ready) << out.toStdString();
    EXPECT_FALSE(o.value("foldedWhenAsked").toBool(true)) << out.toStdString();
    EXPECT_TRUE(o.value("closeEnabled").toBool()) << out.toStdString();
    EXPECT_EQ(o.value("closeTip").toString(), "Cancel: do not share the screen");
    EXPECT_EQ(o.value("phase").toInt(), 0) << out.toStdString(); // setup
    EXPECT_FALSE(o.value("saved").toBool()) << out.toStdString();
    EXPECT_TRUE(o.value("shown").toArray().isEmpty()) << out.toStdString();
    EXPECT_EQ(o.value("token").toString(), "choice-of-yesterday") << out.toStdString();
    const QString calls = desktop.calls();
    EXPECT_TRUE(calls.contains("Close Start")) << calls.toStdString();
    EXPECT_EQ(calls.count("Start "), 1) << calls.toStdString();
    EXPECT_FALSE(QFile::exists(home.path("movies/main.mov")));
}

} // namespace
