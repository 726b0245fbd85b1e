// Screen takes on GNOME's Wayland session as Debian ships it: mutter headless, PipeWire and
// xdg-desktop-portal-gnome, started by `scripts/desktop.sh gnome-wayland` on a bus of its own. The
// desktop's "Screen Share" dialog is answered as a person would, through the accessibility
// bus (consent.py: choose the monitor, keep "Remember this selection", press Share). Skipped,
// saying why, where the session cannot start here.

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>

#include "DesktopScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

QJsonObject json(const QString& text) {
    return QJsonDocument::fromJson(text.trimmed().section('\n', -1).toUtf8()).object();
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// CPU seconds used so far by every process of a process group.
double groupCpu(pid_t group) {
    double ticks = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/" + pid + "/stat");
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = f.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // After the name: state, ppid, pgrp, ... utime (14th field), stime (15th).
        if (fields.size() > 12 && fields[2].toInt() == group)
            ticks += fields[11].toDouble() + fields[12].toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The session's parts in a process group of their own, ended with it.
struct Session : DesktopScript {
    QProcessEnvironment env; // the session's variables, as the script printed them
    QTemporaryDir logs;

    bool start() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "VANTREL_DESKTOP_BUS"})
            e.remove(name);
        // The script waits 30 s per part.
        if (!DesktopScript::start(QStringLiteral(DESKTOP_SCRIPT), {"gnome-wayland", logs.path()},
                                  std::chrono::seconds(200), e))
            return false;
        for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_RUNTIME_DIR", "XAUTHORITY"})
            if (vars.contains(name)) env.insert(name, vars.value(name));
        return true;
    }
    QString log(const QString& part) const {
        QFile f(logs.filePath(part + ".log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    ~Session() {
        // A failure's evidence: the parts' logs stay.
        if (::testing::Test::HasFailure()) {
            logs.setAutoRemove(false);
            std::cout << "the desktop's logs are kept in " << logs.path().toStdString() << std::endl;
        }
    }
};

// A program in the session (its bus, displays and runtime folder), with a home of its own.
struct InSession {
    QProcess process;
    QString out;
    // `merged`: standard error read with the output (the recorder's log).
    InSession(const Session& s, const QString& home, const QString& program, const QStringList& args,
              bool merged = false) {
        QProcessEnvironment e;
        e.insert("PATH", "/usr/bin:/bin");
        e.insert("LANG", "C.UTF-8");
        e.insert("HOME", home);
        e.insert("XDG_CONFIG_HOME", home + "/config");
        e.insert("XDG_STATE_HOME", home + "/state");
        e.insert("XDG_SESSION_TYPE", "wayland");
        e.insert("XDG_CURRENT_DESKTOP", "GNOME");
        for (const QString& k : s.env.keys()) e.insert(k, s.env.value(k));
        process.setProcessEnvironment(e);
        process.setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
        process.setWorkingDirectory(home);
        process.start(program, args);
    }
    // Waits until the output has a line with this text (`part`: a line holding it); false
    // when the time runs out or the program ends without it.
    bool waitFor(const QString& line, int ms, bool part = false) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            out += QString::fromUtf8(process.readAllStandardOutput());
            if (part ? out.contains(line) : out.split('\n').contains(line)) return true;
            if (process.state() == QProcess::NotRunning) return false;
            process.waitForReadyRead(200);
        }
        return false;
    }
    // The whole output once the program ended.
    QString finish(int ms) {
        process.waitForFinished(ms);
        out += QString::fromUtf8(process.readAllStandardOutput());
        return out;
    }
    QString errors() { return QString::fromUtf8(process.readAllStandardError()); }
    // What the output says after the first `text`, to the end of that line.
    QString after(const QString& text) const { return out.section(text, 1).section('\n', 0, 0); }
    ~InSession() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

const QColor known("#d02040");

bool near(QColor c, QColor k) {
    return std::abs(c.red() - k.red()) <= 12 && std::abs(c.green() - k.green()) <= 12 &&
           std::abs(c.blue() - k.blue()) <= 12;
}

// How much of each quarter of the picture shows the client's colour there (top left: its
// colour, flipping to a slightly darker one; then green, blue, yellow), 8 pixels in from the
// quarters' edges, where the codec blends them.
std::vector<double> quarters(const QImage& picture) {
    const QColor colours[4][2] = {{known, known.darker(110)},
                                  {QColor("#20c040"), QColor("#20c040")},
                                  {QColor("#2040d0"), QColor("#2040d0")},
                                  {QColor("#e0c020"), QColor("#e0c020")}};
    std::vector<double> out;
    const int w = picture.width() / 2, h = picture.height() / 2;
    for (int q = 0; q < 4; ++q) {
        const QRect r = QRect((q % 2) * w, (q / 2) * h, w, h).adjusted(8, 8, -8, -8);
        long hits = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                if (near(c, colours[q][0]) || near(c, colours[q][1])) ++hits;
            }
        out.push_back(picture.isNull() ? 0 : double(hits) / double(r.width() * r.height()));
    }
    return out;
}

std::string text(const std::vector<double>& shares) {
    std::string out;
    for (const double s : shares) out += std::to_string(std::lround(s * 1000) / 10.0).substr(0, 5) + " % ";
    return out;
}

#define NEED_GNOME(session)                                                                        \
    do {                                                                                           \
        if (QStandardPaths::findExecutable("python3", {"/usr/bin"}).isEmpty() ||                  \
            QProcess::execute("/usr/bin/python3", {"-c", "import pyatspi"}) != 0)                  \
            GTEST_SKIP() << "no python3-pyatspi: the desktop's dialog cannot be answered";        \
        if (!(session).start()) GTEST_SKIP() << "GNOME on Wayland: " << (session).reason().toStdString(); \
    } while (0)

struct Home {
    QTemporaryDir dir;
    Home() {
        for (const char* sub : {"config", "state", "movies1", "movies2"}) QDir(dir.path()).mkpath(sub);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
};

// The person answers each "Screen Share" dialog the desktop shows until the take records
// (`recording`, a text of its output) or ends; the answers, in order. GNOME 43's backend now
// and then fails starting the cast on a busy machine (it crashes; the portal answers
// "other"), and the recorder then asks once more: a second dialog.
// With `failed`, it also stops once the output says that once more than before.
QJsonArray answerUntilRecording(const Session& session, const QString& home, InSession& take,
                                const QString& recording, const QString& failed = {}) {
    QJsonArray answers;
    QElapsedTimer t;
    t.start();
    const qsizetype failures = failed.isEmpty() ? 0 : take.out.count(failed);
    while (t.elapsed() < 240000 && !take.waitFor(recording, 100, true) &&
           take.process.state() != QProcess::NotRunning &&
           (failed.isEmpty() || take.out.count(failed) == failures)) {
        InSession person(session, home, "/usr/bin/python3", {CONSENT, "answer", "5"});
        const QJsonObject o = json(person.finish(60000));
        if (o.value("answered").toBool()) answers.append(o);
    }
    return answers;
}

// How often the recorder asked again after the desktop's screen sharing failed.
qsizetype askedAgain(const QString& log) {
    return log.count("Asking once more.");
}

const QString desktopFailed =
    "Recording could not start: The screen cannot be recorded: the desktop's screen sharing failed.";

// A take through the probe, each dialog answered. When GNOME's backend failed twice and the
// recorder said so, the person records again (at most three times). `desktopCpu`: the
// session's CPU per second from the start of the recording until the take was saved. With
// `readsPanel` the person first waits for the panel to say where to look.
struct Take {
    QJsonObject result;
    QJsonArray answers; // of the last try
    QString out;
    double desktopCpu = 0;
};
Take takeWithConsent(const Session& session, const QString& home, const QStringList& args,
                     bool readsPanel) {
    Take t;
    for (int tries = 1;; ++tries) {
        InSession take(session, home, PROBE, args);
        if (readsPanel) take.waitFor("asked", 120000);
        t.answers = answerUntilRecording(session, home, take, "recording\n");
        const double from = groupCpu(session.group());
        QElapsedTimer wall;
        wall.start();
        t.out = take.finish(180000);
        t.desktopCpu = (groupCpu(session.group()) - from) / (double(wall.elapsed()) / 1000);
        t.result = json(t.out);
        if (tries == 3 || !t.result.value("shown").toArray().contains(desktopFailed)) return t;
        std::cout << "the desktop's screen sharing failed twice; recording again" << std::endl;
    }
}

// The person records, the desktop asks, the person shares the monitor and keeps the choice:
// the panel said where to look while the dialog was up, the movie shows the monitor. The next
// take hands the remembered choice back and records with no dialog at all.
TEST(GnomeWayland, SharedInTheDesktopsDialogThenRememberedWithoutAsking) {
    Session session;
    NEED_GNOME(session);
    Home home;

    const Take one = takeWithConsent(session, home.dir.path(),
                                     {"take", "4", home.path("movies1"), "--colour", "d02040", "--quadrants"}, true);
    const QJsonObject& first = one.result;
    ASSERT_TRUE(first.value("saved").toBool()) << one.out.toStdString();
    // One dialog, or a second after the desktop failed once.
    ASSERT_GE(one.answers.size(), 1) << one.out.toStdString();
    EXPECT_LE(one.answers.size(), 1 + askedAgain(one.out)) << one.out.toStdString();
    const QJsonObject answered = one.answers.last().toObject();
    EXPECT_FALSE(answered.value("monitors").toArray().isEmpty());
    EXPECT_TRUE(answered.value("remember").toBool()) << "the restore token was asked for";
    EXPECT_TRUE(answered.value("closed").toBool());
    EXPECT_TRUE(first.value("hints").toVariant().toStringList().contains(
        "Choose the screen in the desktop's window"))
        << one.out.toStdString();
    EXPECT_TRUE(first.value("shown").toArray().isEmpty()) << one.out.toStdString();
    const QString token = first.value("token").toString();
    EXPECT_FALSE(token.isEmpty());

    const QString movie = home.path("movies1/main.mov");
    EXPECT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height", "-of", "csv=p=0", movie}),
              "h264,1920,1080");
    const double length =
        run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie}).toDouble();
    EXPECT_GT(length, 3.0);
    // The virtual monitor as it is: the full-screen client's four quarters, each in its
    // place and colour.
    for (const double at : {1.0, length - 0.5}) {
        const QString png = home.path(QString("frame-%1.png").arg(at));
        run("ffmpeg", {"-v", "error", "-y", "-ss", QString::number(at), "-i", movie, "-frames:v", "1", png});
        const QImage picture(png);
        ASSERT_FALSE(picture.isNull()) << at;
        const std::vector<double> right = quarters(picture);
        std::cout << "at " << at << " s, right in each quarter: " << text(right) << std::endl;
        for (const double share : right) EXPECT_GT(share, 0.99) << "at " << at << " s: " << text(right);
        if (HasFailure()) picture.save(QDir::temp().filePath(QString("vantrel-gnome-wayland-%1.png").arg(at)));
    }
    const double recordSeconds = first.value("recordSeconds").toDouble();
    std::cout << "figures gnome-wayland: recorder CPU "
              << first.value("recordCpu").toDouble() / std::max(recordSeconds, 0.001)
              << " s per second of take; the desktop's (mutter, Xwayland, PipeWire, portals) "
              << one.desktopCpu << " s per second; dialog listed "
              << QJsonDocument(answered.value("monitors").toArray()).toJson(QJsonDocument::Compact).toStdString()
              << std::endl;

    // The remembered choice: no dialog, unless the desktop's backend failed and the recorder
    // asked again without it (each dialog shown is answered, or the take would wait for it).
    const Take two = takeWithConsent(session, home.dir.path(),
                                     {"take", "2", home.path("movies2"), "--colour", "d02040", "--quadrants"}, false);
    const QJsonObject& second = two.result;
    const QJsonArray& dialogs = two.answers;
    EXPECT_TRUE(second.value("saved").toBool()) << two.out.toStdString();
    EXPECT_LE(dialogs.size(), askedAgain(two.out)) << two.out.toStdString();
    if (dialogs.isEmpty()) {
        EXPECT_EQ(second.value("token").toString(), token);
    }
    std::cout << "dialogs: " << one.answers.size() << " for the first take, " << dialogs.size()
              << " for the remembered one" << std::endl;
    const QImage picture(
        [&] {
            const QString png = home.path("again.png");
            run("ffmpeg", {"-v", "error", "-y", "-ss", "1", "-i", home.path("movies2/main.mov"),
                           "-frames:v", "1", png});
            return png;
        }());
    for (const double share : quarters(picture)) EXPECT_GT(share, 0.99) << text(quarters(picture));
}

// The person changes their mind while the desktop's dialog is up and presses the panel's
// cross: the question is withdrawn (the dialog goes away), the panel is back in setup without
// a message and nothing is recorded. GNOME 43's backend ends when a question is withdrawn this
// way (it crashes closing its dialog); the bus starts it again, so the next take is asked
// again and records.
TEST(GnomeWayland, CrossWhileTheDialogIsUpWithdrawsItAndTheNextTakeAsksAgain) {
    Session session;
    NEED_GNOME(session);
    Home home;

    InSession take(session, home.dir.path(), PROBE,
                   {"take", "2", home.path("movies1"), "--cancel-when-asked", "--on-input"});
    ASSERT_TRUE(take.waitFor("asked", 120000)) << take.finish(1000).toStdString() << take.errors().toStdString();
    InSession shown(session, home.dir.path(), "/usr/bin/python3", {CONSENT, "until", "shown", "90"});
    ASSERT_TRUE(json(shown.finish(120000)).value("shown").toBool()) << shown.out.toStdString() << shown.errors().toStdString();
    take.process.write("cross\n");
    const QJsonObject o = json(take.finish(120000));
    EXPECT_EQ(o.value("phase").toInt(), 0) << take.out.toStdString(); // setup
    EXPECT_TRUE(o.value("closeEnabled").toBool()) << take.out.toStdString();
    EXPECT_FALSE(o.value("saved").toBool()) << take.out.toStdString();
    EXPECT_TRUE(o.value("shown").toArray().isEmpty()) << take.out.toStdString();
    EXPECT_TRUE(o.value("hints").toVariant().toStringList().contains("Choose the screen in the desktop's window"))
        << take.out.toStdString();
    EXPECT_FALSE(QFile::exists(home.path("movies1/main.mov")));
    InSession gone(session, home.dir.path(), "/usr/bin/python3", {CONSENT, "until", "gone", "60"});
    EXPECT_TRUE(json(gone.finish(90000)).value("gone").toBool()) << gone.out.toStdString() << gone.errors().toStdString();

    const Take again = takeWithConsent(session, home.dir.path(), {"take", "2", home.path("movies2"), "--quadrants"}, true);
    // Asked again: its first request may fail while the bus starts the backend anew, and the
    // recorder asks once more.
    EXPECT_GE(again.answers.size(), 1) << again.out.toStdString();
    EXPECT_LE(again.answers.size(), 1 + askedAgain(again.out)) << again.out.toStdString();
    ASSERT_TRUE(again.result.value("saved").toBool()) << again.out.toStdString();
    const QString png = home.path("again.png");
    run("ffmpeg", {"-v", "error", "-y", "-ss", "1", "-i", home.path("movies2/main.mov"), "-frames:v", "1", png});
    const std::vector<double> right = quarters(QImage(png));
    for (const double share : right) EXPECT_GT(share, 0.99) << text(right);
}

// CPU seconds the process has used.
double cpu(qint64 pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK)) : 0;
}

// The real program as a person uses it: the panel comes up on Xwayland over mutter's own
// background, the space bar records, the desktop asks and the person shares, the stop button
// ends the take and the editor gets the movie. The portal records the whole monitor: the
// movie shows mutter's background and the panel where it stands.
TEST(GnomeWayland, TakeThroughThePanelShowsTheDesktopAndThePanel) {
    Session session;
    NEED_GNOME(session);
    for (const char* tool : {"xdotool", "ffmpeg", "ffprobe"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "no " << tool;
    Home home;
    InSession editor(session, home.dir.path(), STANDIN, {"--port", "0", "--store", home.path("editor")});
    ASSERT_TRUE(editor.waitFor("listening on", 30000, true)) << editor.errors().toStdString();
    const QString server = editor.after("listening on ").section(' ', 0, 0);
    InSession recorder(session, home.dir.path(), RECORDER, {"--preset", "screen", "--server", server}, true);
    ASSERT_TRUE(recorder.waitFor(QString::fromUtf8("panel 372 \u00D7 "), 60000, true)) << recorder.out.toStdString();
    const auto xdotool = [&](const QStringList& args) {
        InSession x(session, home.dir.path(), "xdotool", args);
        return x.finish(30000).trimmed();
    };
    QString panel;
    for (int i = 0; i < 300 && panel.isEmpty(); ++i, QThread::msleep(100))
        panel = xdotool({"search", "--onlyvisible", "--name", "^Vantrel Recorder$"}).section('\n', 0, 0);
    ASSERT_FALSE(panel.isEmpty());
    QRect at;
    for (const QString& line : xdotool({"getwindowgeometry", "--shell", panel}).split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("X=")) at.moveLeft(value.toInt());
        if (line.startsWith("Y=")) at.moveTop(value.toInt());
        if (line.startsWith("WIDTH=")) at.setWidth(value.toInt());
        if (line.startsWith("HEIGHT=")) at.setHeight(value.toInt());
    }
    ASSERT_EQ(at.width(), 372);

    // The space bar records; the person answers once the panel says where to look, and
    // records again when GNOME's backend failed twice and the panel said so.
    const QString asks = "screen: no answer from the desktop within 1 s; it may be asking the user which screen to share";
    QJsonArray answers;
    for (int tries = 0; tries < 3 && !recorder.out.contains("recording: "); ++tries) {
        const qsizetype asked = recorder.out.count(asks);
        xdotool({"windowfocus", "--sync", panel, "key", "space"});
        QElapsedTimer t;
        t.start();
        while (recorder.out.count(asks) == asked && t.elapsed() < 120000) recorder.waitFor(asks, 200, true);
        ASSERT_GT(recorder.out.count(asks), asked) << recorder.out.toStdString();
        answers = answerUntilRecording(session, home.dir.path(), recorder, "recording: ", desktopFailed);
    }
    ASSERT_TRUE(recorder.waitFor("recording: ", 1000, true)) << recorder.out.toStdString();
    EXPECT_GE(answers.size(), 1) << recorder.out.toStdString();
    EXPECT_LE(answers.size(), 1 + askedAgain(recorder.out)) << recorder.out.toStdString();
    const double cpuFrom = cpu(recorder.process.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(4000); // the take's length
    const double cpuPerSecond = (cpu(recorder.process.processId()) - cpuFrom) / (double(wall.elapsed()) / 1000);
    xdotool({"mousemove", QString::number(at.left() + 332), QString::number(at.top() + 78), "click", "1"});
    ASSERT_TRUE(recorder.waitFor("saved: ", 60000, true)) << recorder.out.toStdString();
    EXPECT_TRUE(recorder.out.contains("own windows not left out")) << recorder.out.toStdString();
    // Nothing claims our windows are left out of the take on Wayland.
    EXPECT_TRUE(recorder.out.contains("the recorder's own included")) << recorder.out.toStdString();
    EXPECT_FALSE(recorder.out.contains("takes leave them out")) << recorder.out.toStdString();

    QStringList movies;
    for (const QString& project : QDir(home.path("editor")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& m : QDir(home.path("editor/" + project)).entryList({"*.mp4", "*.mov"}, QDir::Files))
            movies << home.path("editor/" + project + "/" + m);
    ASSERT_EQ(movies.size(), 1) << recorder.out.toStdString();
    const double length = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                          "csv=p=0", movies.front()})
                              .toDouble();
    ASSERT_GT(length, 3.0);
    const QString png = home.path("frame.png");
    run("ffmpeg", {"-v", "error", "-y", "-ss", QString::number(length - 1), "-i", movies.front(),
                   "-frames:v", "1", png});
    const QImage frame = QImage(png).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frame.size(), QSize(1920, 1080));
    // mutter's background is a blue gradient; the panel is dark grey. Away from the edges
    // (the outline) and the panel, every pixel is the background's blue; within the panel
    // nearly none is.
    const auto blue = [](QRgb p) { return qBlue(p) > 50 && qBlue(p) > qRed(p) + 25; };
    long desk = 0, deskBlue = 0, inPanel = 0, panelBlue = 0;
    double brightness = 0;
    for (int y = 8; y < frame.height() - 8; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 8; x < frame.width() - 8; ++x) {
            const bool panelHere = at.adjusted(8, 8, -8, -8).contains(x, y);
            if (!panelHere && at.adjusted(-8, -8, 8, 8).contains(x, y)) continue; // its rim
            (panelHere ? inPanel : desk) += 1;
            if (blue(line[x])) (panelHere ? panelBlue : deskBlue) += 1;
            if (!panelHere) brightness += qGray(line[x]);
        }
    }
    const double deskShare = double(deskBlue) / double(desk), panelShare = double(panelBlue) / double(inPanel);
    std::cout << "figures gnome-wayland panel: background blue in " << deskShare * 100
              << " % of its pixels (mean grey " << brightness / double(desk) << "), in the panel "
              << panelShare * 100 << " %; recorder CPU " << cpuPerSecond << " s per second of take"
              << std::endl;
    EXPECT_GT(deskShare, 0.99);
    EXPECT_GT(brightness / double(desk), 20.0) << "the take is black";
    EXPECT_LT(panelShare, 0.1) << "the panel is not in the take where it stands";
    if (HasFailure()) frame.save(QDir::temp().filePath("vantrel-gnome-wayland-panel.png"));
    recorder.process.terminate();
    recorder.process.waitForFinished(30000);
}

} // namespace
