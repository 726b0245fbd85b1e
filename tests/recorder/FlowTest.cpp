// Whole takes through the phase machine: synthetic sources, real take and movie files,
// handed over to the stand-in editor.

#include "Fakes.h"
#include "Standin.h"

#include "base/Messages.h"
#include "base/Problem.h"
#include "base/Log.h"
#include "panel/PanelLayout.h"
#include "take/Finish.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace vantrel::test {
namespace {

using Phase = Recorder::Phase;

QStringList reportStates(const QJsonArray& reports) {
    QStringList out;
    for (const auto& r : reports)
        out << r.toObject().value("state").toString();
    return out;
}

// The stream kinds and the duration of a movie, as ffprobe reads them.
struct Probe {
    QStringList streams;
    double duration = 0;
};

Probe probe(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                        "default=nw=1:nk=1", file});
    p.waitForFinished(30000);
    Probe out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        bool number = false;
        const double d = line.toDouble(&number);
        if (number)
            out.duration = d;
        else if (!line.isEmpty())
            out.streams << line;
    }
    return out;
}

// The movie files the stand-in holds.
QStringList storedMovies(const Standin& standin) {
    QStringList out;
    QDirIterator it(standin.store() + "/store", {"*.mp4"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

class Flow : public ::testing::Test {
protected:
    Standin standin;
    Rig rig;
    std::unique_ptr<Recorder> r;
    std::vector<int64_t> counts;
    std::vector<Phase> phases;

    Config config(bool test, const QString& preset = "camera",
                  std::optional<QString> session = std::nullopt) {
        Config c;
        c.server = standin.base();
        c.test = test;
        c.preset = preset;
        c.session = session;
        return c;
    }

    void make(const Config& c, std::unique_ptr<FakeDevices> devices = nullptr) {
        r = rig.make(c, std::move(devices));
        QObject::connect(r.get(), &Recorder::changed, [this] {
            if (r->count() != (counts.empty() ? 0 : counts.back())) counts.push_back(r->count());
            if (phases.empty() || phases.back() != r->phase()) phases.push_back(r->phase());
        });
    }

    // begin() through the countdown into a recording (the sources get real time to
    // deliver their first samples to the take, however long a busy machine takes).
    void record() {
        r->begin();
        ASSERT_TRUE(until([&] { return r->phase() == Phase::countdown; }))
            << r->error().toStdString();
        const Rig::Heard then = rig.heard(); // the take has been routed to by now
        spin(0.3);
        ASSERT_TRUE(until([&] { return rig.heardSince(then); }, 30));
        rig.time.advance(3);
        ASSERT_TRUE(until([&] { return r->phase() != Phase::countdown; }));
        ASSERT_EQ(r->phase(), Phase::recording) << r->error().toStdString();
    }

    // A take folder the recorder made, if one is left.
    QStringList takeFolders() {
        QStringList out;
        for (const QString& base : {QDir::tempPath() + "/vantrel-recorder-test",
                                    QDir::homePath() + "/Videos/Vantrel Recordings"})
            for (const QString& name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                out << base + "/" + name;
        return out;
    }

    void TearDown() override {
        r.reset();
        for (const QString& f : takeFolders())
            QDir(f).removeRecursively();
    }
};

TEST_F(Flow, FullTakeIsCountedInRecordedPausedStoppedAndHandedOver) {
    make(config(true, "camera", "s-full"));
    r->open();
    ASSERT_TRUE(
        until([&] { return reportStates(standin.reports("s-full")) == QStringList{"open"}; }));

    record();
    EXPECT_EQ(counts, (std::vector<int64_t>{3, 2, 1}));
    EXPECT_EQ(r->elapsed(), 0);
    EXPECT_TRUE(r->awake());
    EXPECT_EQ(rig.awake, std::vector<bool>{true});
    EXPECT_TRUE(r->hasTake());
    ASSERT_TRUE(
        until([&] { return reportStates(standin.reports("s-full")).contains("recording"); }));

    spin(0.6); // real pictures and sound for the movie
    rig.time.advance(4.6);
    r->toggle(); // the space bar pauses
    EXPECT_EQ(r->phase(), Phase::paused);
    EXPECT_NEAR(r->elapsed(), 4.6, 1e-9);
    rig.time.advance(10); // paused time never counts
    r->tick();
    r->tick();
    EXPECT_NEAR(r->elapsed(), 4.6, 1e-9);
    r->toggle();
    EXPECT_EQ(r->phase(), Phase::recording);
    rig.time.advance(0.3);
    EXPECT_NEAR(r->elapsed(), 4.6, 1e-9);
    rig.time.advance(0.2);
    ASSERT_TRUE(until([&] { return r->elapsed() >= 5; }, 1));
    EXPECT_LT(r->elapsed(), 5.0 + 2.0 / 30 + 0.05 + 1e-9);
    spin(0.6);

    rig.time.advance(0.25);
    const double ran = 4.6 + 0.75;
    r->press();
    EXPECT_EQ(r->phase(), Phase::saving);
    EXPECT_NEAR(r->elapsed(), ran, 1e-9);
    r->press(); // nothing while saving
    r->toggle();
    r->close();
    EXPECT_EQ(r->phase(), Phase::saving);

    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 60)) << r->error().toStdString();
    EXPECT_EQ(rig.quits, 1);
    EXPECT_TRUE(r->done());
    EXPECT_TRUE(r->mayQuit());
    EXPECT_EQ(r->phase(), Phase::saving);
    EXPECT_EQ(r->error(), "");
    EXPECT_FALSE(r->awake());
    EXPECT_EQ(rig.awake, (std::vector<bool>{true, false}));
    ASSERT_TRUE(r->result());
    EXPECT_FALSE(QFileInfo::exists(r->result()->dir)); // removed after the hand-over
    EXPECT_TRUE(rig.opened.empty());                   // started by the editor: no page

    const QJsonArray reports = standin.reports("s-full");
    const QStringList states = reportStates(reports);
    EXPECT_EQ(states.first(), "open");
    // "done" comes last: only a periodic report already on its way may land after it.
    EXPECT_EQ(states.count("done"), 1);
    EXPECT_GE(states.indexOf("done"), states.size() - 2);
    const QJsonObject last = reports.at(states.indexOf("done")).toObject();
    EXPECT_FALSE(last.value("project").toString().isEmpty());
    EXPECT_FALSE(last.contains("asset"));
    EXPECT_EQ(phases,
              (std::vector<Phase>{Phase::setup, Phase::starting, Phase::countdown, Phase::recording,
                                  Phase::paused, Phase::recording, Phase::saving}));

    // What the editor got is a movie with the test picture and tone.
    const QStringList movies = storedMovies(standin);
    ASSERT_EQ(movies.size(), 1);
    const Probe main = probe(movies.first());
    EXPECT_TRUE(main.streams.contains("h264")) << main.streams.join(",").toStdString();
    EXPECT_TRUE(main.streams.contains("aac")) << main.streams.join(",").toStdString();
    EXPECT_GT(main.duration, 0.8);
}

TEST_F(Flow, HandStartedRecorderOpensTheProjectPageAndSendsNoReports) {
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"m1", "Desk microphone"}};
    make(config(false, "audio"), std::move(d));
    r->open();
    ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
    record();
    spin(0.4);
    r->press();
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 60)) << r->error().toStdString();

    EXPECT_EQ(standin.requests("/api/recorder/sessions"), 0);
    ASSERT_EQ(rig.opened.size(), 1u);
    const QUrl page = rig.opened.front();
    EXPECT_EQ(page.host(), standin.base().host());
    EXPECT_EQ(page.port(), standin.base().port());
    EXPECT_TRUE(page.fragment().startsWith("/p/")) << page.toString().toStdString();
    const QString project = page.fragment().mid(3);
    EXPECT_TRUE(standin.state().value("projects").toObject().contains(project));
    EXPECT_TRUE(takeFolders().isEmpty());
}

TEST_F(Flow, TheDestinationChosenInThePanelDecidesWhereTheTakeGoes) {
    struct Case {
        bool started; // the layer flag the recorder was started with
        bool chosen;  // what the panel's destination menu chose before recording
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        const QString p = standin.makeProject();
        ASSERT_FALSE(p.isEmpty());
        Config cfg = config(true, "audio");
        cfg.into = p;
        cfg.layer = c.started;
        rig.quits = 0;
        make(cfg);
        r->open();
        r->chooseLayer(c.chosen);
        ASSERT_EQ(r->layer(), c.chosen);
        record();
        spin(0.4);
        rig.time.advance(1);
        r->press();
        ASSERT_TRUE(until([&] { return rig.quits > 0; }, 60)) << r->error().toStdString();
        const int takes = standin.requests("/api/projects/" + p + "/takes/");
        EXPECT_EQ(takes > 0, c.chosen) << "started " << c.started << ", chosen " << c.chosen;
        r.reset();
    }
}

TEST_F(Flow, FailingHandOverKeepsTheTakeAndTheMainButtonRetries) {
    make(config(true, "audio", "s-retry"));
    r->open();
    record();
    spin(0.4);
    standin.fail(
        {{"step", "projects"}, {"status", 503}, {"error", "The editor is busy."}, {"times", 1}});
    r->press();
    ASSERT_TRUE(until([&] { return r->phase() == Phase::failed; }, 60));
    // A test take is in the test mode's folder, and the message says so.
    EXPECT_EQ(r->error(), "Vantrel could not take the recording: The editor is busy. It is safe "
                          "in " + QDir::tempPath() + "/vantrel-recorder-test. Press the red "
                          "button to try again.");
    EXPECT_FALSE(r->settings());
    EXPECT_FALSE(r->awake());
    EXPECT_EQ(rig.quits, 0);
    EXPECT_TRUE(r->mayQuit());
    ASSERT_TRUE(r->result());
    const QString dir = r->result()->dir;
    EXPECT_TRUE(QFileInfo::exists(dir + "/main.mov"));
    // While it waits for a retry the session hears "saving".
    ASSERT_TRUE(
        until([&] { return reportStates(standin.reports("s-retry")).contains("saving"); }, 5));

    r->press();                // the fault is used up: this one goes through
    EXPECT_EQ(r->error(), ""); // cleared while it runs
    EXPECT_EQ(r->phase(), Phase::saving);
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 30)) << r->error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir));
    const QStringList states = reportStates(standin.reports("s-retry"));
    EXPECT_GE(states.indexOf("done"), states.size() - 2);
}

// The editor's own words reach the panel as it wrote them, with no full stop of ours.
TEST_F(Flow, TheEditorsWordsAreShownAsWritten) {
    make(config(true, "audio"));
    r->open();
    record();
    spin(0.4);
    standin.fail({{"step", "projects"}, {"status", 409}, {"error", "nope"}, {"times", 1}});
    r->press();
    ASSERT_TRUE(until([&] { return r->phase() == Phase::failed; }, 60));
    EXPECT_EQ(r->error(), "Vantrel could not take the recording: nope It is safe in " +
                              QDir::tempPath() + "/vantrel-recorder-test. Press the red button "
                              "to try again.");
}

// An editor that keeps the first report waiting still hears the next ones; the last word,
// "closed", waits for it only briefly and then goes, and nothing lands after it.
TEST_F(Flow, ASlowReportHoldsUpNoOther) {
    standin.fail({{"step", "sessions"}, {"hang", true}, {"status", 503}, {"times", 1}});
    make(config(true, "audio", "s-slow"));
    r->open(); // "open" at once: the editor holds it
    ASSERT_TRUE(
        until([&] { return reportStates(standin.reports("s-slow")).contains("open"); }, 10))
        << "the 2 s report waited behind the first";
    r->close();
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 10));
    const QStringList states = reportStates(standin.reports("s-slow"));
    EXPECT_EQ(states.last(), "closed") << states.join(" ").toStdString();
    r.reset(); // the held report ends with the recorder
}

// An editor answering a redirect stored nothing: the take stays for the next try, whatever the
// redirect's status, and the editor is told to throw away what it began to receive.
TEST_F(Flow, ARedirectIsAFailedHandOverAndKeepsTheTake) {
    make(config(true, "audio", "s-moved"));
    r->open();
    record();
    spin(0.4);
    int discards = 0;
    QString dir;
    for (const int status : {301, 302, 303, 307, 308}) {
        standin.fail({{"step", "record/finish"}, {"status", status}, {"times", 1}});
        r->press(); // stops the take, then tries again
        ASSERT_TRUE(until([&] { return r->phase() == Phase::failed; }, 60)) << status;
        EXPECT_TRUE(r->error().contains(
            QStringLiteral("Vantrel answered with a redirect (%1), which the recorder does not "
                           "follow. It is safe in ")
                .arg(status)))
            << r->error().toStdString();
        EXPECT_EQ(rig.quits, 0) << status;
        ASSERT_TRUE(r->result());
        dir = r->result()->dir;
        EXPECT_TRUE(QFileInfo::exists(dir + "/main.mov")) << status;
        int n = 0;
        for (const auto& q : standin.state().value("requests").toArray())
            if (q.toObject().value("path").toString().endsWith("/record/discard")) n += 1;
        EXPECT_EQ(n, ++discards) << status << ": no discard followed the redirect";
    }
    EXPECT_TRUE(standin.state().value("projects").toObject().isEmpty()) << "every try undone";

    r->press(); // the faults are used up: this one goes through
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 30)) << r->error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir));
}

// The cross during a recording: a second press within 6 s throws the take away and quits;
// later than that it only arms again.
TEST_F(Flow, ArmedCross) {
    struct Case {
        double gap;
        bool quits;
    };
    for (const Case c : {Case{3, true}, Case{6, true}, Case{7, false}}) {
        SCOPED_TRACE(c.gap);
        make(config(true, "audio", "s-cross"));
        r->open();
        r->begin();
        r->close(); // nothing in the countdown
        EXPECT_EQ(r->error(), "");
        spin(0.3);
        rig.time.advance(3);
        ASSERT_TRUE(until([&] { return r->phase() == Phase::recording; }));
        const QString dir = takeFolders().value(0);
        ASSERT_FALSE(dir.isEmpty());

        r->setMini(true);
        rig.time.t = 2000;
        r->close();
        EXPECT_EQ(r->error(), text::pressAgain());
        EXPECT_FALSE(r->mini());
        EXPECT_EQ(r->closeArmed(), 2000);
        EXPECT_EQ(r->phase(), Phase::recording);

        if (c.gap > 6) {
            rig.time.advance(6.05);
            EXPECT_EQ(r->error(), ""); // the message goes by itself
        }
        rig.time.t = 2000 + c.gap;
        r->close();
        if (c.quits) {
            ASSERT_TRUE(until([&] { return rig.quits > 0; }, 10));
            EXPECT_TRUE(r->done());
            EXPECT_TRUE(r->mayQuit());
            EXPECT_FALSE(r->hasTake());
            EXPECT_FALSE(QFileInfo::exists(dir));
            EXPECT_GE(rig.capture->stops, 1);
            // (A periodic report already on its way may still land after it.)
            EXPECT_TRUE(reportStates(standin.reports("s-cross")).contains("closed"));
        } else {
            EXPECT_EQ(r->error(), text::pressAgain());
            EXPECT_EQ(r->closeArmed(), 2007);
            EXPECT_EQ(r->phase(), Phase::recording);
            spin(0.1);
            EXPECT_EQ(rig.quits, 0);
            EXPECT_TRUE(QFileInfo::exists(dir));
            r->close(); // and now it goes
            ASSERT_TRUE(until([&] { return rig.quits > 0; }, 10));
        }
        TearDown();
        rig.quits = 0;
    }
}

TEST_F(Flow, PressAgainMessageOnlyClearsItself) {
    make(config(true, "audio"));
    r->open();
    record();
    rig.time.t = 2000;
    r->close();
    r->pose({.mic = true, .phase = Phase::recording, .error = "Something else."});
    rig.time.advance(6.05);
    EXPECT_EQ(r->error(), "Something else.");
    r->close(); // more than 6 s after arming: arms again
    EXPECT_EQ(r->error(), text::pressAgain());
    EXPECT_EQ(rig.quits, 0);
    r->close();
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 10));
}

TEST_F(Flow, CrossInSetupQuitsWithoutTellingAnEditorThatIsNotThere) {
    make(config(true, "audio"));
    r->open();
    r->close();
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 5));
    EXPECT_TRUE(r->done());
    EXPECT_EQ(standin.requests("/api"), 0);
}

TEST_F(Flow, FinishingThatFailsReturnsToSetup) {
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"m1", "Desk microphone"}};
    make(config(false, "audio"), std::move(d));
    rig.finish = [](std::shared_ptr<Take> take, SerialQueue& q) -> QCoro::Task<TakeResult> {
        co_await vantrel::finish(std::move(take), q);
        throw PlatformError("The disk is full.");
    };
    r->open();
    record();
    const QString dir = takeFolders().value(0);
    spin(0.3);
    const auto sets = rig.capture->sets.size();
    r->press();
    ASSERT_TRUE(until([&] { return r->phase() == Phase::setup; }, 60));
    EXPECT_EQ(r->error(), "The recording could not be finished properly: The disk is full. What "
                          "was written is in Videos, Vantrel Recordings.");
    EXPECT_FALSE(r->result());
    EXPECT_FALSE(r->hasTake());
    EXPECT_FALSE(r->awake());
    EXPECT_TRUE(QFileInfo::exists(dir + "/main.mov"));                   // left for the user
    ASSERT_TRUE(until([&] { return rig.capture->sets.size() > sets; })); // preview back
    EXPECT_EQ(rig.capture->sets.back(), std::make_pair(QString(), QString("m1")));
    EXPECT_EQ(rig.quits, 0);
    EXPECT_EQ(standin.requests("/api"), 0);
}

TEST_F(Flow, ScreenSharingEndingWhilePausedWrapsTheTakeUp) {
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"m1", "Desk microphone"}};
    rig.screens = {{5, "Studio", {0, 0, 1280, 720}, 1}};
    make(config(false, "screen"), std::move(d));
    r->open();
    EXPECT_EQ(r->screen(), 5u);
    record();
    EXPECT_EQ(rig.screen->starts, (std::vector<std::pair<uint32_t, double>>{{5, 1.0}}));
    spin(0.4);
    rig.time.advance(2.5);
    r->pause();
    rig.time.advance(5);
    ASSERT_TRUE(rig.screen->live);
    rig.screen->live->end();
    ASSERT_TRUE(until([&] { return r->phase() == Phase::saving; }, 5));
    EXPECT_EQ(r->error(), text::screenEnded());
    EXPECT_NEAR(r->elapsed(), 2.5, 1e-9);
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 60)) << r->error().toStdString();
    // Screen-only takes hand over one movie, with the picture.
    const QStringList movies = storedMovies(standin);
    ASSERT_EQ(movies.size(), 1);
    EXPECT_TRUE(probe(movies.first()).streams.contains("h264"));

    // The end of sharing outside a recording does nothing.
    Rig other;
    other.screens = rig.screens;
    auto idle = other.make(config(false, "screen"));
    idle->open();
    other.screen->live->end();
    spin(0.05);
    EXPECT_EQ(idle->phase(), Phase::setup);
    EXPECT_EQ(idle->error(), "");
}

TEST_F(Flow, FailedStarts) {
    struct Case {
        const char* name;
        bool screenFails, screenAllowed, cancel, micSilent;
        QString error;
        std::optional<QString> settings;
        bool portal = false;
    };
    const Case cases[] = {
        // X11 asks nobody: its own reason is the message.
        {"screen refused", true, false, false, false,
         "Recording could not start: The display went away.", QString("Privacy_ScreenCapture")},
        // A Wayland desktop's portal asked the user, who said no.
        {"screen refused by the portal", true, false, false, false,
         "The screen could not be recorded. The display went away. Press record and allow "
         "Vantrel Recorder to share the screen when the desktop asks.",
         std::nullopt, true},
        {"screen failing", true, true, false, false,
         "Recording could not start: The display went away.", std::nullopt},
        {"wait cancelled", false, true, true, false,
         "Recording could not start: The wait was cancelled.", std::nullopt},
        {"no first sound", false, true, false, true, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.screen->failure =
            c.screenFails ? std::optional<QString>("The display went away.") : std::nullopt;
        rig.screenAllowed = c.screenAllowed;
        rig.screenByPortal = c.portal;
        rig.capture->feeds = !c.micSilent;
        rig.screens = {{5, "Studio", {0, 0, 1280, 720}, 1}};
        auto d = std::make_unique<FakeDevices>();
        d->mics = {{"m1", "Desk microphone"}};
        make(config(false, c.screenFails ? "screen" : "audio"), std::move(d));
        r->open();
        ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
        r->pose({.mic = true, .screen = c.screenFails});
        r->begin();
        if (c.cancel) rig.time.cancel = "The wait was cancelled.";
        spin(0.2);
        rig.time.advance(3.5);
        ASSERT_TRUE(until([&] { return r->phase() == Phase::setup; }, 10));
        if (!c.error.isEmpty())
            EXPECT_EQ(r->error(), c.error);
        else
            EXPECT_TRUE(r->error().startsWith(text::couldNotStart(""))) << r->error().toStdString();
        EXPECT_EQ(r->settings(), c.settings);
        EXPECT_FALSE(r->hasTake());
        EXPECT_FALSE(r->awake());
        EXPECT_TRUE(takeFolders().isEmpty());
        EXPECT_GE(rig.screen->stops, 1);
        rig.time.cancel.reset();
        TearDown();
        rig.capture->sets.clear();
    }
}

// While the desktop asks the user to share the screen, the panel unfolds and says where to
// look; its cross withdraws the question and the
// take goes back to setup with no message.
TEST_F(Flow, CrossWhileTheDesktopAsksGivesTheTakeUpQuietly) {
    rig.screen->asks = true;
    rig.screenByPortal = true;
    rig.screens = {{5, "Studio", {0, 0, 1280, 720}, 1}};
    auto d = std::make_unique<FakeDevices>();
    d->mics = {{"m1", "Desk microphone"}};
    make(config(false, "screen"), std::move(d));
    r->open();
    ASSERT_TRUE(until([&] { return !rig.capture->sets.empty(); }));
    r->pose({.mic = true, .screen = true});
    r->setMini(true);
    r->begin();
    ASSERT_TRUE(until([&] { return r->asking(); }));
    EXPECT_EQ(r->phase(), Phase::starting);
    EXPECT_FALSE(r->mini());
    EXPECT_EQ(hint(*r), text::chooseScreen());
    const auto cross = layOut(*r, false).find(Control::close);
    ASSERT_TRUE(cross);
    EXPECT_TRUE(cross->enabled);
    r->close();
    ASSERT_TRUE(until([&] { return r->phase() == Phase::setup; }, 10));
    EXPECT_FALSE(r->asking());
    EXPECT_EQ(r->error(), "");
    EXPECT_FALSE(r->hasTake());
    EXPECT_TRUE(takeFolders().isEmpty());
    EXPECT_FALSE(r->done()); // the session goes on
}

// The desktop shares another monitor than the one chosen in the panel (its own dialog): the
// display choice moves to it, and is remembered, once the take starts. A desktop that does
// not say where its monitor lies leaves the choice as it was.
TEST_F(Flow, TheDisplayChoiceFollowsTheMonitorTheDesktopShares) {
    struct Case {
        const char* what;
        std::optional<SharedMonitor> sharing;
        uint32_t want;
    };
    const Case cases[] = {
        {"another monitor", SharedMonitor{QPoint(1920, 0), QSize(1280, 720)}, 8},
        {"another monitor, told at 0,0", SharedMonitor{QPoint(0, 0), QSize(1280, 720)}, 8},
        {"the one chosen", SharedMonitor{QPoint(0, 0), QSize(1920, 1080)}, 5},
        {"no place told", SharedMonitor{std::nullopt, QSize(1280, 720)}, 5},
        {"a place of no display", SharedMonitor{QPoint(7000, 0), QSize(640, 480)}, 5},
        {"not a portal (X11)", std::nullopt, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.screenByPortal = true;
        rig.screen->sharing = c.sharing;
        rig.screens = {{5, "Studio", {0, 0, 1920, 1080}, 1}, {8, "Side", {1920, 0, 1280, 720}, 1}};
        { // The panel's choice: the first display.
            auto store = rig.store();
            store->remove("screen");
        }
        make(config(false, "screen"));
        r->open();
        ASSERT_EQ(r->screen(), 5u);
        r->begin();
        ASSERT_TRUE(until([&] { return r->phase() == Phase::countdown; })) << r->error().toStdString();
        EXPECT_EQ(rig.screen->starts.back().first, 5u); // asked for the panel's choice
        EXPECT_EQ(r->screen(), c.want);
        ASSERT_TRUE(r->display());
        EXPECT_EQ(r->display()->id, c.want);
        spin(0.3);
        rig.time.advance(3.5);
        ASSERT_TRUE(until([&] { return r->phase() == Phase::recording; })) << r->error().toStdString();
        EXPECT_EQ(r->screen(), c.want);
        r->close(); // the armed cross, pressed twice, throws the take away
        r->close();
        ASSERT_TRUE(until([&] { return rig.quits > 0; }, 10));
        TearDown();
        rig.quits = 0;
        // The next opening starts from what the desktop shared.
        make(config(false, "screen"));
        r->open();
        EXPECT_EQ(r->screen(), c.want);
        TearDown();
    }
}

// A movie file that stops being written (here: the file-size limit of the process, as on a
// full disk) wraps the take up, and the message names the recorded time.
TEST_F(Flow, BrokenMovieFileWrapsTheTakeUp) {
    make(config(true, "camera"));
    r->open();
    record();
    const QString main = takeFolders().value(0) + "/main.mov";
    // What the panel showed when the take was wrapped up.
    std::optional<std::pair<QString, double>> wrapped;
    QObject::connect(r.get(), &Recorder::changed, [&] {
        if (!wrapped && r->error().startsWith("The recording file stopped being written, so the take was wrapped up at ")) wrapped = {r->error(), r->elapsed()};
    });

    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(QFileInfo(main).size()) + 16 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    // The tick looks at the files once per recorded second.
    for (int i = 0; i < 40 && r->phase() == Phase::recording; ++i) {
        until([&] { return r->phase() != Phase::recording; }, 0.5);
        if (r->phase() == Phase::recording) rig.time.advance(1);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->first, text::brokenAt(clock(wrapped->second)));
    EXPECT_TRUE(wrapped->first.startsWith("The recording file stopped being written, so the "
                                          "take was wrapped up at 0:"));
    EXPECT_TRUE(wrapped->first.endsWith(". What was recorded up to then is kept."));
    // What follows depends on what the writer kept: handed over, or back to setup with the
    // reason. Either way the recorder does not hang in saving.
    ASSERT_TRUE(until([&] { return rig.quits > 0 || r->phase() == Phase::setup; }, 60));
    if (r->phase() == Phase::setup) {
        EXPECT_TRUE(r->error().startsWith("The recording could not be finished properly: ")) << r->error().toStdString();
    }
}

TEST_F(Flow, TestModeStartsAndStopsByItself) {
    Config c = config(true, "camera");
    c.auto_ = 5;
    make(c);
    r->open();
    rig.time.advance(0.75);
    EXPECT_EQ(r->phase(), Phase::setup);
    rig.time.advance(0.1);
    ASSERT_EQ(r->phase(), Phase::countdown);
    spin(0.3);
    rig.time.advance(3);
    ASSERT_TRUE(until([&] { return r->phase() == Phase::recording; }));
    spin(0.3);
    rig.time.advance(4.9);
    EXPECT_EQ(r->phase(), Phase::recording);
    rig.time.advance(0.4);
    ASSERT_TRUE(until([&] { return r->phase() == Phase::saving; }, 2));
    EXPECT_GE(r->elapsed(), 5 - 1e-6);
    EXPECT_LE(r->elapsed(), 5.25);
    ASSERT_TRUE(until([&] { return rig.quits > 0; }, 60)) << r->error().toStdString();
    EXPECT_TRUE(rig.opened.empty()); // the test mode opens no page
}

} // namespace
} // namespace vantrel::test
