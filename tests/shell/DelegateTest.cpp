// The shell around a faked recorder: launch, placement on the (off-screen) desktop, the
// outline, the quit rule, the space bar, links, remembering the place and the cycle.

#include "shell/AppDelegate.h"
#include "shell/FloatPanel.h"
#include "shell/Instances.h"
#include "base/Log.h"
#include "shell/Placement.h"
#include "panel/PanelView.h"

#include "Print.h"

#include "../recorder/Fakes.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace vantrel::test {
namespace {

using Phase = Recorder::Phase;

// A delegate whose recorder has faked parts, whose settings and meeting folder are the
// test's own, and whose quit and new instances are only counted.
struct Shell {
    // Holds place.ini and the meet folder, so each Shell's remembered place and recorder sockets
    // vanish with it.
    QTemporaryDir dir;
    // Supplies the faked recorder parts; a test may set its screens before launch, as the outline
    // test does.
    Rig rig;
    // Counts calls of the quit hook in place of ending the process, so a test can check whether
    // the quit rule let a quit through.
    int quits = 0;
    // Each entry is the argument list the delegate would have started a new recorder process with.
    std::vector<QStringList> launched;
    // Declared last so it is destroyed first, while the rig, the counters and the folder that its
    // hooks reach through this still exist.
    std::unique_ptr<AppDelegate> delegate;

    QString placeFile() const { return dir.filePath("place.ini"); }
    // Returns a fresh QSettings over the same file on each call, so the delegate's store and a
    // test's read-back are separate objects over one file.
    std::unique_ptr<QSettings> place() const {
        return std::make_unique<QSettings>(placeFile(), QSettings::IniFormat);
    }

    explicit Shell(Config config, bool cycle = false) {
        AppDelegate::Hooks hooks;
        hooks.cycle = cycle;
        // The delegate calls this when it builds its recorder, so the recorder gets the rig's
        // faked parts.
        hooks.recorderParts = [this] { return rig.parts(); };
        hooks.launch = [this](const QStringList& a) { launched.push_back(a); };
        hooks.quit = [this] { quits += 1; };
        hooks.store = place();
        // The folder where Instances keeps its sockets; the socket tests build their newcomer on
        // this same path to find the delegate.
        hooks.meeting = dir.filePath("meet");
        delegate = std::make_unique<AppDelegate>(std::move(config), std::move(hooks));
    }
    // The tests call this only after launch().
    Recorder& r() { return *delegate->recorder(); }
};

// The test flag is what turns on the cycle, keeps moves unremembered and shows as "test" in the
// opening log line.
Config testConfig() {
    Config c;
    c.test = true;
    return c;
}

// The primary screen minus the areas the desktop reserves, which is what the default placement is
// measured against.
QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(Delegate, LaunchShowsThePanelAtTheBottomRight) {
    Shell s(testConfig());
    ASSERT_TRUE(s.delegate->launch());
    ASSERT_TRUE(s.delegate->panel());
    EXPECT_TRUE(s.delegate->panel()->isVisible());
    EXPECT_EQ(s.delegate->hosting()->parentWidget(), s.delegate->panel());
    // Placement finishes later than launch() returns, so the test waits for it and then lets the
    // geometry settle.
    ASSERT_TRUE(until([&] { return s.delegate->placed(); }));
    spin(0.1);

    // The card's own size, its bottom-right corner 24 points in from the free area's.
    const QRect frame = s.delegate->panel()->geometry();
    EXPECT_EQ(QSizeF(frame.size()), s.delegate->hosting()->arrangement().size);
    EXPECT_EQ(frame.x() + frame.width(), available().x() + available().width() - 24);
    EXPECT_EQ(frame.y() + frame.height(), available().y() + available().height() - 24);

    QFile log(logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("open: preset camera, composition, test"));
    // The panel is always 372 wide in the log; only its height is taken from the frame.
    EXPECT_TRUE(text.contains(QString::fromUtf8("panel 372 \u00D7 %1").arg(frame.height())));
}

TEST(Delegate, OutlineFollowsTheChosenDisplayAndThePhase) {
    Config config = testConfig();
    config.preset = "screen";
    Shell s(config);
    // Two displays side by side: 5 at the origin, 6 to its right at x 800 with a smaller size.
    s.rig.screens = {{5, "Left", {0, 0, 800, 600}, 1}, {6, "Right", {800, 0, 640, 480}, 1}};
    ASSERT_TRUE(s.delegate->launch());
    spin(0.05);

    struct Step {
        const char* name;
        std::function<void(Recorder&)> act;
        std::optional<Outline::Look> look;
    };
    // After each posed phase the table expects display 5's frame again, although display 6 was
    // chosen before; the border is 3 with alpha 0.95 while setting up or counting down, and 2 with
    // 0.7 while recording or paused.
    const Step steps[] = {
        {"setup: thick and nearly opaque", [](Recorder&) {},
         Outline::Look{{0, 0, 800, 600}, 3, 0.95}},
        {"another display", [](Recorder& r) { r.chooseScreen(6); },
         Outline::Look{{800, 0, 640, 480}, 3, 0.95}},
        {"recording: thin and lighter",
         [](Recorder& r) { r.pose({.screen = true, .phase = Phase::recording}); },
         Outline::Look{{0, 0, 800, 600}, 2, 0.7}},
        {"paused", [](Recorder& r) { r.pose({.screen = true, .phase = Phase::paused}); },
         Outline::Look{{0, 0, 800, 600}, 2, 0.7}},
        {"saving: hidden", [](Recorder& r) { r.pose({.screen = true, .phase = Phase::saving}); },
         std::nullopt},
        {"failed: hidden", [](Recorder& r) { r.pose({.screen = true, .phase = Phase::failed}); },
         std::nullopt},
        {"countdown: shown again",
         [](Recorder& r) { r.pose({.screen = true, .phase = Phase::countdown}); },
         Outline::Look{{0, 0, 800, 600}, 3, 0.95}},
        {"no display: hidden",
         [](Recorder& r) { r.pose({.screen = false, .phase = Phase::setup}); }, std::nullopt},
    };
    for (const Step& step : steps) {
        step.act(s.r());
        spin(0.05); // the outline follows from the event loop
        const auto look = s.delegate->outline().look();
        // ASSERT here ends the test on a mismatch, which keeps the dereference of step.look below
        // from touching an empty optional.
        ASSERT_EQ(look.has_value(), step.look.has_value()) << step.name;
        if (!look) continue;
        EXPECT_EQ(look->frame, step.look->frame) << step.name;
        EXPECT_EQ(look->border, step.look->border) << step.name;
        EXPECT_EQ(look->alpha, step.look->alpha) << step.name;
    }
}

TEST(Delegate, QuitIsRefusedWhileATakeIsRecordedPausedOrSaved) {
    // Quit is allowed in setup, starting, countdown and failed, and refused in recording, paused
    // and saving.
    const std::pair<Phase, bool> table[] = {{Phase::setup, true},     {Phase::starting, true},
                                            {Phase::countdown, true}, {Phase::recording, false},
                                            {Phase::paused, false},   {Phase::saving, false},
                                            {Phase::failed, true}};
    Shell s(testConfig());
    EXPECT_TRUE(s.delegate->terminate()); // before launch there is nothing to lose
    EXPECT_EQ(s.quits, 1);
    ASSERT_TRUE(s.delegate->launch());
    for (auto [phase, may] : table) {
        // Reset per row so each row's count is only that phase's quit.
        s.quits = 0;
        s.r().pose({.phase = phase});
        // Phase is an enum, so it is printed as its number to name the failing row.
        EXPECT_EQ(s.delegate->terminate(), may) << static_cast<int>(phase);
        EXPECT_EQ(s.quits, may ? 1 : 0) << static_cast<int>(phase);
    }
}

TEST(Delegate, RecorderClosingQuitsThroughTheRule) {
    Shell s(testConfig());
    ASSERT_TRUE(s.delegate->launch());
    s.r().close();
    // The quit comes through the event loop, so the test waits for it rather than checking at
    // once.
    EXPECT_TRUE(until([&] { return s.quits == 1; }));
    EXPECT_TRUE(s.r().done());
}

TEST(Delegate, OtherRecordersAskToQuitThroughTheSocket) {
    Shell s(testConfig());
    ASSERT_TRUE(s.delegate->launch());
    // Named "1" in the same folder, the newcomer sees the delegate's socket as the only other
    // recorder.
    Instances newcomer(s.dir.filePath("meet"), "1");
    const QStringList others = newcomer.others();
    ASSERT_EQ(others.size(), 1);

    // Recording, it refuses. The question is asked by hand and its answer read, so it is
    // settled before the phase changes: a wait that runs out on a busy machine would leave
    // it unread, to be answered in the next phase.
    s.r().pose({.phase = Phase::recording});
    QLocalSocket ask;
    ask.connectToServer(others.first());
    ASSERT_TRUE(ask.waitForConnected(5000));
    ask.write("quit\n");
    ask.flush();
    EXPECT_TRUE(until([&] { return ask.canReadLine(); }));
    EXPECT_EQ(ask.readLine().trimmed(), "no");
    EXPECT_EQ(s.quits, 0);
    ask.disconnectFromServer();

    s.r().pose({.phase = Phase::setup});
    // The count is checked right after, so the delegate's answer is served while askToQuit waits
    // up to 300 ms.
    newcomer.askToQuit(others, std::chrono::milliseconds(300));
    EXPECT_EQ(s.quits, 1);
}

// A second launch brings the running panel forward without taking the keyboard from the
// window the user is typing in (a space bar there must not start a take), and changes
// nothing of the recorder.
TEST(Delegate, ARaiseLeavesTheFocusAndTheRecorderAlone) {
    Shell s(testConfig());
    ASSERT_TRUE(s.delegate->launch());
    QWidget typing;
    typing.setGeometry(100, 100, 300, 200);
    typing.show();
    typing.activateWindow();
    ASSERT_TRUE(until([&] { return QGuiApplication::focusWindow() == typing.windowHandle(); }));
    // The error text works as a marker: if the raise reset the recorder, it would be gone.
    s.r().pose({.phase = Phase::setup, .error = "kept"});

    Instances newcomer(s.dir.filePath("meet"), "1");
    const QStringList others = newcomer.others();
    ASSERT_EQ(others.size(), 1);
    // "raise" is sent the way a second launch would send it, straight to the running recorder's
    // socket.
    ASSERT_TRUE(Instances::tell(others.first(), "raise"));
    spin(0.3);
    EXPECT_TRUE(s.delegate->panel()->isVisible());
    EXPECT_EQ(QGuiApplication::focusWindow(), typing.windowHandle());
    EXPECT_EQ(s.r().phase(), Phase::setup);
    EXPECT_EQ(s.r().error(), "kept");
    EXPECT_EQ(s.quits, 0);
}

TEST(Delegate, SpaceBarTogglesUnlessControlAltOrMetaIsHeld) {
    Shell s(testConfig());
    ASSERT_TRUE(s.delegate->launch());
    spin(0.05);
    // sendEvent delivers the key to the panel's contents synchronously; the spin that follows lets
    // the recorder act on it.
    const auto press = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Space, modifiers);
        QCoreApplication::sendEvent(s.delegate->hosting(), &e);
        spin(0.05);
    };
    press(Qt::MetaModifier);
    press(Qt::ControlModifier);
    press(Qt::AltModifier);
    EXPECT_EQ(s.r().phase(), Phase::setup);
    // Shift does not block the toggle, so this press leaves setup.
    press(Qt::ShiftModifier);
    EXPECT_NE(s.r().phase(), Phase::setup); // the take is starting
}

TEST(Delegate, LinkBeforeLaunchIsTheConfiguration) {
    Shell s(Config{});
    // Only a vantrel-recorder link is taken: the https one is skipped, and the later link with
    // session=other does not replace the first.
    s.delegate->open({QUrl("https://example.com/?test=1"),
                      QUrl("vantrel-recorder:?session=ab12&preset=audio&test=1&port=5000"),
                      QUrl("vantrel-recorder:?session=other&test=1")});
    EXPECT_EQ(s.delegate->config().session, QString("ab12"));
    EXPECT_EQ(s.delegate->config().preset, "audio");
    EXPECT_EQ(s.delegate->config().server, QUrl("http://127.0.0.1:5000"));
    ASSERT_TRUE(s.delegate->launch());
    EXPECT_EQ(s.r().config().session, QString("ab12"));
    // Before launch a link only configures this recorder; no new process is started.
    EXPECT_TRUE(s.launched.empty());
}

TEST(Delegate, LinkWhileRunningStartsANewRecorder) {
    Shell s(testConfig());
    ASSERT_TRUE(s.delegate->launch());
    s.r().pose({.phase = Phase::recording});

    // Neither link gives the recorder anything it can use, port 0 included, so nothing is
    // launched.
    s.delegate->open({QUrl("vantrel-recorder:?port=0"), QUrl("mailto:someone")});
    EXPECT_TRUE(s.launched.empty()); // nothing the recorder can take

    s.delegate->open({QUrl("vantrel-recorder:?session=zz9&preset=screen&port=6000")});
    ASSERT_EQ(s.launched.size(), 1u);
    // The argument list carries destination composition, though the link names none.
    EXPECT_EQ(s.launched[0], (QStringList{"--server", "http://127.0.0.1:6000", "--preset", "screen",
                                          "--dest", "composition", "--session", "zz9"}));
    // The running session is untouched.
    EXPECT_EQ(s.r().phase(), Phase::recording);
    // The running recorder keeps its empty session; the new link's session went only to the
    // launched process.
    EXPECT_FALSE(s.r().config().session);
    EXPECT_EQ(s.quits, 0);
}

TEST(Delegate, MovesAreRememberedOutsideTestRunsOnly) {
    for (bool test : {true, false}) {
        Config config;
        config.test = test;
        Shell s(config);
        ASSERT_TRUE(s.delegate->launch());
        ASSERT_TRUE(until([&] { return s.delegate->placed(); }));
        // This stands for the user moving the panel; the spin after it lets the delegate store the
        // move.
        s.delegate->panel()->move(100, 50);
        spin(0.1);
        auto store = s.place();
        if (test) {
            EXPECT_FALSE(store->contains("placeX"));
            continue;
        }
        // The bottom-right corner, y counted upwards from the primary screen's bottom.
        const QRect frame = s.delegate->panel()->geometry();
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        // The stored x is the right edge: with a frame 372 wide, 100 + 372 = 472.
        EXPECT_EQ(store->value("placeX").toDouble(), 100 + frame.width());
        // With a 720-high primary screen at y 0 and a 300-high frame, the stored y is 720 − 50 −
        // 300 = 370, the bottom edge counted upwards.
        EXPECT_EQ(store->value("placeY").toDouble(),
                  primary.y() + primary.height() - 50 - frame.height());
    }
}

TEST(Delegate, RememberedPlaceIsWhereTheNextPanelGoes) {
    Shell s(testConfig());
    {
        auto store = s.place();
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        store->setValue("placeX", 500);
        // On a 720-high primary screen this stores 220, which the delegate turns back into a
        // bottom edge at y 500.
        store->setValue("placeY", primary.y() + primary.height() - 500); // bottom at Qt y 500
    }
    ASSERT_TRUE(s.delegate->launch());
    ASSERT_TRUE(until([&] { return s.delegate->placed(); }));
    spin(0.1);
    const QRect frame = s.delegate->panel()->geometry();
    EXPECT_EQ(frame.x() + frame.width(), 500);
    EXPECT_EQ(frame.y() + frame.height(), 500);
}

// The desktop entry that makes the desktop hand "vantrel-recorder" links to a new
// recorder process as its argument.
TEST(Delegate, DesktopEntryRoutesRecorderLinks) {
    // DESKTOP_FILE is the path the build gives for the installed desktop entry.
    QFile file(DESKTOP_FILE);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> entry;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const qsizetype at = line.indexOf('=');
        // Lines without '=' or starting with it, such as a section header, are skipped; a later
        // key overwrites an earlier one.
        if (at > 0) entry[line.left(at)] = line.mid(at + 1);
    }
    EXPECT_EQ(entry["MimeType"], "x-scheme-handler/vantrel-recorder;");
    // %u makes the desktop pass the link as a single argument to the new process.
    EXPECT_TRUE(entry["Exec"].endsWith(" %u")) << entry["Exec"].toStdString(); // the link itself
    EXPECT_EQ(entry["Type"], "Application");
}

// What the panel shows at each change of the model, in order.
struct Seen {
    QString cam;
    bool mini;
    QString error;
    bool operator==(const Seen&) const = default;
};

// gtest uses this to print each Seen when the sequence comparison fails.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "\n  cam \"" << s.cam.toStdString() << "\"" << (s.mini ? " folded" : "") << " \""
        << s.error.toStdString() << "\"";
}

std::vector<Seen> watch(Shell& s, double seconds) {
    // The list starts with the state before the wait, so the first entry is what launch left.
    std::vector<Seen> seen{{s.r().cam(), s.r().mini(), s.r().error()}};
    QObject::connect(&s.r(), &Recorder::changed, [&] {
        const Seen now{s.r().cam(), s.r().mini(), s.r().error()};
        // Only changes of what is shown are kept; repeated signals with the same cam, fold and
        // error add nothing.
        if (seen.empty() || !(seen.back() == now)) seen.push_back(now);
    });
    spin(seconds);
    return seen;
}

TEST(Delegate, CycleTakesThePanelThroughItsFormsAndCloses) {
    Shell s(testConfig(), true);
    ASSERT_TRUE(s.delegate->launch());
    const auto seen = watch(s, 5.5);
    const QString message = "A test message that is long enough to run on to a second line of the "
                            "panel, to see it grow.";
    // The cycle clears the camera, folds, unfolds, brings the camera back, then shows a message
    // long enough to wrap onto a second line before quitting.
    EXPECT_EQ(seen, (std::vector<Seen>{{"test", false, ""},
                                       {"", false, ""},
                                       {"", true, ""},
                                       {"", false, ""},
                                       {"test", false, ""},
                                       {"test", false, message}}));
    EXPECT_EQ(s.quits, 1);
}

TEST(Delegate, CycleIsOnlyForTestRuns) {
    // Config{} leaves test off, so the cycle hook alone must not change the panel or quit.
    Shell s(Config{}, true);
    ASSERT_TRUE(s.delegate->launch());
    const QString cam = s.r().cam();
    for (const Seen& now : watch(s, 5.5)) {
        EXPECT_EQ(now.cam, cam);
        EXPECT_FALSE(now.mini);
        EXPECT_FALSE(now.error.startsWith("A test message"));
    }
    EXPECT_EQ(s.quits, 0);
}

} // namespace
} // namespace vantrel::test
