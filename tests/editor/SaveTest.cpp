// The take hand-over against a running stand-in: every mode, every failing step.
#include "Standin.h"

#include "base/Problem.h"
#include "editor/Save.h"
#include "editor/Upload.h"
#include "base/Log.h"

#include "Print.h"
#include "Wait.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace vantrel;
using vantrel::test::Standin;

namespace {

// Deterministic bytes that differ by seed, so the two movies differ and a swapped or cut stored
// file shows. For i = 1 and seed 1 the byte is (31 + 17) % 253 = 48; values stay between 0 and
// 252.
QByteArray pattern(int size, int seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 17) % 253);
    return b;
}

// Every test starts with two movie files in a temporary directory and a running Standin from
// WithStandin. run() drives save() against it, and calls() turns the recorded requests into
// strings that can be compared.
class HandOver : public vantrel::test::WithStandin {
protected:
    void SetUp() override {
        WithStandin::SetUp();
        // If the base SetUp failed fatally, the movie files are not written.
        if (HasFatalFailure()) return;
        // Several of the client's pieces, the last one short.
        mainBytes_ = pattern(int(uploadPiece * 5 / 2) + 7, 1);
        secondBytes_ = pattern(150000, 2);
        write("main.mov", mainBytes_);
        write("screen.mov", secondBytes_);
    }

    void write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        // An ASSERT here ends only this helper; SetUp goes on to write the next file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The screen movie is named only when second is set; the offset and directory are passed
    // through as given.
    TakeResult take(bool second, double offset = 0) const {
        TakeResult r;
        r.main = dir_.filePath("main.mov");
        if (second) r.second = dir_.filePath("screen.mov");
        r.offset = offset;
        r.dir = dir_.path();
        return r;
    }

    // Runs save to its end: the answer, or the text of what it threw.
    struct Outcome {
        std::optional<Saved> saved;
        QString error;
        bool problem = false;
    };
    // A Problem is kept with problem set. Any other std::exception keeps only its text through
    // describe(), so tests tell the two apart by problem.
    Outcome run(const TakeResult& result, const Config& config,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        // The timeout defaults to 60 seconds; the failure cases that hang a step pass 400 ms.
        Server server{standin_->base(), timeout};
        Outcome o;
        try {
            o.saved = vantrel::test::wait(save(result, config, server));
        } catch (const Problem& e) {
            o.error = e.text();
            o.problem = true;
        } catch (const std::exception& e) {
            o.error = describe(e);
        }
        return o;
    }

    // The calls that reached the stand-in, as "path?query", with the project id written {P}
    // and the take id {T}.
    QStringList calls(const QString& project = {}) {
        QStringList out;
        QString p = project;
        const QRegularExpression projectId("^/api/projects/([^/]+)/");
        const QRegularExpression takeId("/takes/([a-z0-9]{8})(/|$)");
        for (const auto& v : standin_->requests()) {
            const QJsonObject r = v.toObject();
            QString call = r.value("path").toString();
            // When no project is passed in, the first path of the form /api/projects/<id>/
            // supplies it.
            if (p.isEmpty()) {
                const auto m = projectId.match(call);
                if (m.hasMatch()) p = m.captured(1);
            }
            // Set on every recorded call, so after calls() returns, project_ names the project the
            // save made even when the save failed.
            project_ = p;
            if (!p.isEmpty()) call.replace("/api/projects/" + p + "/", "/api/projects/{P}/");
            const auto t = takeId.match(call);
            if (t.hasMatch()) {
                // The first take id seen is kept in take_, and every later one must equal it.
                // Tests that save twice clear take_ between the saves.
                if (take_.isEmpty()) take_ = t.captured(1);
                EXPECT_EQ(t.captured(1), take_) << "one save uses one take id";
                call.replace("/takes/" + t.captured(1), "/takes/{T}");
            }
            const QString query = r.value("query").toString();
            out << (query.isEmpty() ? call : call + "?" + query);
        }
        return out;
    }

    // Looks up the first recorded request with exactly this path, which has real ids and no query.
    // It returns an empty object when none matches.
    QJsonObject jsonOf(const QString& path) {
        for (const auto& v : standin_->requests())
            if (v.toObject().value("path").toString() == path)
                return v.toObject().value("json").toObject();
        return {};
    }

    QByteArray stored(const QString& project, const QString& file) {
        QFile f(QDir(standin_->store()).filePath(project + "/" + file));
        // "(missing)" in place of the content makes a file that is not there compare unequal to
        // any movie's bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

    QTemporaryDir dir_;
    QByteArray mainBytes_, secondBytes_;
    QString take_;
    QString project_; // the project id seen by calls()
};

bool isName(const QString& name) {
    static const QRegularExpression re("^Recording \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.mp4$");
    return re.match(name).hasMatch();
}

} // namespace

TEST_F(HandOver, NewProjectWithTheMainMovieOnly) {
    // The name carries only hours and minutes (see isName), so stamp() is read before and after
    // the save; the name must match one of the two, in case the minute turns over during the save.
    const QString before = stamp() + ".mp4";
    const auto o = run(take(false), Config{});
    const QString after = stamp() + ".mp4";
    ASSERT_TRUE(o.saved) << o.error.toStdString();
    ASSERT_TRUE(o.saved->project);
    EXPECT_FALSE(o.saved->asset);
    const QString p = *o.saved->project;

    EXPECT_EQ(calls(p), (QStringList{"/api/projects", "/api/projects/{P}/record/main?seq=0",
                                     "/api/projects/{P}/record/finish"}));
    const QJsonObject made = jsonOf("/api/projects");
    // Without into, the create request carries a filename and nothing else.
    EXPECT_EQ(made.keys(), QStringList{"filename"}) << "no group without into";
    const QString name = made.value("filename").toString();
    EXPECT_TRUE(isName(name)) << name.toStdString();
    EXPECT_TRUE(name == before || name == after) << name.toStdString();
    EXPECT_EQ(jsonOf("/api/projects/" + p + "/record/finish"), (QJsonObject{{"main", "mp4"}}));
    // EXPECT_TRUE on == prints only the expression on failure, not megabytes of movie bytes.
    EXPECT_TRUE(stored(p, name) == mainBytes_);
}

TEST_F(HandOver, NewProjectWithTheScreenMovie) {
    const auto o = run(take(true, 0.4), Config{});
    ASSERT_TRUE(o.saved) << o.error.toStdString();
    const QString p = *o.saved->project;
    EXPECT_EQ(calls(p), (QStringList{"/api/projects", "/api/projects/{P}/record/main?seq=0",
                                     "/api/projects/{P}/record/second?seq=0",
                                     "/api/projects/{P}/record/finish"}));
    EXPECT_EQ(
        jsonOf("/api/projects/" + p + "/record/finish"),
        (QJsonObject{
            {"main", "mp4"}, {"second", "mp4"}, {"offset", 0.4}, {"secondName", "Screen.mp4"}}));
    const QJsonObject project = standin_->state()["projects"][p].toObject();
    EXPECT_EQ(project["recording"]["finish"]["offset"].toDouble(), 0.4);
    EXPECT_TRUE(stored(p, "Screen.mp4") == secondBytes_);
    EXPECT_TRUE(stored(p, project["filename"].toString()) == mainBytes_);

    // The stand-in's state file says the same as its state call.
    QFile file(QDir(standin_->store()).filePath(p + "/project.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(), project);
}

TEST_F(HandOver, GroupAndModeFollowIntoAndLayer) {
    struct Case {
        const char* name;
        bool layer;
        std::optional<QString> into;
        std::optional<QString> group; // expected in the project request
    };
    const Case cases[] = {
        {"into without layer files the new project under into", false, "g42", "g42"},
        {"layer without into is project mode without group", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case resets the Standin and take_ so that calls() sees only this case's requests.
        standin_->reset();
        take_.clear();
        Config config;
        config.layer = c.layer;
        config.into = c.into;
        const auto o = run(take(false), config);
        ASSERT_TRUE(o.saved && o.saved->project) << c.name << ": " << o.error.toStdString();
        EXPECT_EQ(calls(*o.saved->project).value(0), "/api/projects") << c.name;
        const QJsonObject made = jsonOf("/api/projects");
        EXPECT_EQ(made.contains("group"), c.group.has_value()) << c.name;
        if (c.group) {
            EXPECT_EQ(made.value("group").toString(), *c.group) << c.name;
        }
    }
}

TEST_F(HandOver, FillSuppliesAnExistingProject) {
    // reset() drops the recorded requests, but the project made here stays; the later check on its
    // stored bytes relies on that.
    const QString p = standin_->makeProject("Existing.mp4");
    standin_->reset();
    Config config;
    config.fill = p;
    // into is set as well, yet the expected calls contain no project creation: with fill, the
    // existing project is used.
    config.into = "ignored-group";
    const auto o = run(take(true, 1.5), config);
    ASSERT_TRUE(o.saved) << o.error.toStdString();
    EXPECT_EQ(o.saved->project, p);
    EXPECT_EQ(calls(p), (QStringList{"/api/projects/{P}/record/main?seq=0",
                                     "/api/projects/{P}/record/second?seq=0",
                                     "/api/projects/{P}/record/finish"}));
    EXPECT_TRUE(stored(p, "Existing.mp4") == mainBytes_);
}

TEST_F(HandOver, LayerSendsOnlyTheMainMovieAsATake) {
    const QString p = standin_->makeProject();
    standin_->reset();
    Config config;
    config.layer = true;
    config.into = p;
    const QString before = stamp() + ".mp4";
    const auto o = run(take(true, 0.4), config);
    const QString after = stamp() + ".mp4";
    ASSERT_TRUE(o.saved) << o.error.toStdString();
    // In layer mode the result holds the asset and no project.
    EXPECT_FALSE(o.saved->project);
    ASSERT_TRUE(o.saved->asset);

    EXPECT_EQ(calls(p), (QStringList{"/api/projects/{P}/takes/{T}?seq=0",
                                     "/api/projects/{P}/takes/{T}/finish"}));
    const QJsonObject finish = jsonOf("/api/projects/" + p + "/takes/" + take_ + "/finish");
    EXPECT_EQ(finish.value("ext"), "mp4");
    EXPECT_TRUE(finish.value("name") == before || finish.value("name") == after);
    // The finish body has exactly two keys, ext and name. No offset or second movie goes with a
    // layer take, although this take has a second movie.
    EXPECT_EQ(finish.size(), 2);

    // The asset is the editor's whole answer, unchanged.
    const QJsonObject held = standin_->state()["projects"][p]["takes"][take_]["asset"].toObject();
    EXPECT_EQ(*o.saved->asset, held);
    EXPECT_EQ(held.value("bytes").toInteger(), mainBytes_.size());
    EXPECT_TRUE(stored(p, "takes/" + take_ + ".mp4") == mainBytes_);

    // A second hand-over of the same take draws a new take id.
    const QString first = take_;
    standin_->reset();
    take_.clear();
    ASSERT_TRUE(run(take(true), config).saved);
    // Called only to fill take_ with the second save's id.
    calls(p);
    EXPECT_NE(take_, first);
}

// 2000 ids of 8 characters make 16,000 draws. All 36 characters of a–z and 0–9 must turn up, and
// no id may repeat.
TEST(TakeId, EightCharactersFromLettersAndDigits) {
    static const QRegularExpression re("^[a-z0-9]{8}$");
    QSet<QChar> seen;
    QSet<QString> ids;
    for (int i = 0; i < 2000; ++i) {
        const QString id = takeId();
        ASSERT_TRUE(re.match(id).hasMatch()) << id.toStdString();
        for (QChar c : id)
            seen.insert(c);
        ids.insert(id);
    }
    EXPECT_EQ(seen.size(), 36) << "every character of the alphabet turns up";
    EXPECT_EQ(ids.size(), 2000);
}

// Which step fails, how, and what must follow.
struct Failure {
    const char* name;
    // New makes a fresh project. Fill and Layer first make one on the Standin; Fill hands it over
    // as fill, and Layer sets layer with into pointing at it.
    enum Mode { New, Fill, Layer } mode;
    bool second;
    QJsonObject fault;      // set on the stand-in before the save
    QJsonObject otherFault; // a second fault, e.g. on the undo itself
    QStringList calls;      // every call that reaches the stand-in
    QString error;          // what the caller sees
    bool problem = true;    // a Problem, not a transport error
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

namespace {

// Builds the object the Standin's fail() takes: the step to hit, the status to answer with, times,
// and an optional error text.
QJsonObject fault(const char* step, int status, const char* error = nullptr) {
    QJsonObject f{{"step", step}, {"status", status}, {"times", 1}};
    if (error) f["error"] = error;
    return f;
}
QJsonObject html(const char* step, int status) {
    QJsonObject f = fault(step, status);
    f["html"] = true;
    return f;
}
QJsonObject answers(const char* step, const QJsonObject& body) {
    QJsonObject f = fault(step, 200);
    f["body"] = body;
    return f;
}
// A step told to hang gets no answer at all; reset() lets the hanging request go.
QJsonObject hang(const char* step) {
    return {{"step", step}, {"hang", true}, {"times", 1}};
}

// Expected calls in the form calls() produces. keep is the discard that leaves the project in
// place, which filling uses.
const QString made = "/api/projects";
const QString main_ = "/api/projects/{P}/record/main?seq=0";
const QString second = "/api/projects/{P}/record/second?seq=0";
const QString finish = "/api/projects/{P}/record/finish";
const QString discard = "/api/projects/{P}/record/discard";
const QString keep = "/api/projects/{P}/record/discard?keep=1";
const QString takeUp = "/api/projects/{P}/takes/{T}?seq=0";
const QString takeFinish = "/api/projects/{P}/takes/{T}/finish";
const QString takeDiscard = "/api/projects/{P}/takes/{T}/discard";
const QString noProject = "Vantrel did not make a project for this recording.";
const QString generic500 = "Vantrel answered with an error (500).";

// New cases expect a discard after any step past making the project, and a failure while making it
// leaves nothing to undo. Fill cases expect discard?keep=1, and Layer cases the take's discard.
const Failure failures[] = {
    {"making the project fails",
     Failure::New,
     true,
     fault("projects", 500, "The disk is full."),
     {},
     {made},
     "The disk is full."},
    {"the project answer has no id",
     Failure::New,
     false,
     answers("projects", {}),
     {},
     {made},
     noProject},
    {"the project id is no string",
     Failure::New,
     false,
     answers("projects", {{"id", 7}}),
     {},
     {made},
     noProject},
    {"main upload fails with HTML",
     Failure::New,
     true,
     html("record/main", 500),
     {},
     {made, main_, discard},
     generic500},
    {"second upload fails",
     Failure::New,
     true,
     fault("record/second", 404, "No room for the screen."),
     {},
     {made, main_, second, discard},
     "No room for the screen."},
    {"record finish fails",
     Failure::New,
     true,
     fault("record/finish", 409, "Bad finish."),
     {},
     {made, main_, second, finish, discard},
     "Bad finish."},
    {"record finish fails without a second movie",
     Failure::New,
     false,
     html("record/finish", 502),
     {},
     {made, main_, finish, discard},
     "Vantrel answered with an error (502)."},
    {"a failing discard does not hide the step's error",
     Failure::New,
     false,
     fault("record/main", 500, "Main broke."),
     fault("record/discard", 500, "Discard broke."),
     {made, main_, discard},
     "Main broke."},
    {"filling: main upload fails, the project is kept",
     Failure::Fill,
     false,
     fault("record/main", 500, "Main broke."),
     {},
     {main_, keep},
     "Main broke."},
    {"filling: second upload fails",
     Failure::Fill,
     true,
     html("record/second", 500),
     {},
     {main_, second, keep},
     generic500},
    {"filling: record finish fails",
     Failure::Fill,
     true,
     fault("record/finish", 400, "No."),
     {},
     {main_, second, finish, keep},
     "No."},
    {"layer: take upload fails",
     Failure::Layer,
     true,
     fault("takes/upload", 413, "Too big."),
     {},
     {takeUp, takeDiscard},
     "Too big."},
    {"layer: take finish fails with HTML",
     Failure::Layer,
     false,
     html("takes/finish", 500),
     {},
     {takeUp, takeFinish, takeDiscard},
     generic500},
    {"layer: a failing discard does not hide the step's error",
     Failure::Layer,
     false,
     fault("takes/finish", 500, "Finish broke."),
     html("takes/discard", 500),
     {takeUp, takeFinish, takeDiscard},
     "Finish broke."},
    {"a step that never answers times out and is undone",
     Failure::New,
     false,
     hang("record/finish"),
     {},
     {made, main_, finish, discard},
     "Vantrel stopped answering.",
     false,
     std::chrono::milliseconds(400)},
    {"a layer take that never finishes times out and is undone",
     Failure::Layer,
     false,
     hang("takes/finish"),
     {},
     {takeUp, takeFinish, takeDiscard},
     "Vantrel stopped answering.",
     false,
     std::chrono::milliseconds(400)},
};

} // namespace

// Lets GoogleTest name a parameter by its case text instead of dumping its fields.
void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.name;
}

class HandOverFails : public HandOver, public ::testing::WithParamInterface<Failure> {};

TEST_P(HandOverFails, UndoesAndReportsTheFailingStep) {
    const Failure& f = GetParam();
    Config config;
    QString p;
    // Fill and Layer need a project to exist first. reset() then clears its creation from the
    // recorded calls, so the expected calls start at the upload.
    if (f.mode != Failure::New) {
        p = standin_->makeProject();
        standin_->reset();
        if (f.mode == Failure::Fill) config.fill = p;
        if (f.mode == Failure::Layer) {
            config.layer = true;
            config.into = p;
        }
    }
    standin_->fail(f.fault);
    if (!f.otherFault.isEmpty()) standin_->fail(f.otherFault);

    const auto o = run(take(f.second, 0.25), config, f.timeout);
    EXPECT_FALSE(o.saved);
    EXPECT_EQ(o.error, f.error);
    EXPECT_EQ(o.problem, f.problem);
    // p is empty for New, so calls() picks up the project from the paths and sets project_.
    EXPECT_EQ(calls(p), f.calls);
    standin_->reset(); // lets a request told to hang go

    // What a working discard removed is gone; a broken discard (otherFault) leaves it.
    if (!f.otherFault.isEmpty()) return;
    const QJsonObject projects = standin_->state()["projects"].toObject();
    if (f.mode == Failure::New) {
        // Only a New save that reached its discard made a project that must now be gone.
        if (f.calls.contains(discard)) {
            EXPECT_FALSE(projects.contains(project_));
        }
    } else {
        EXPECT_TRUE(projects.contains(p)) << "the project that was there stays";
        // After the undo, the kept project holds no recording, no incoming data and no takes.
        EXPECT_TRUE(projects[p]["recording"].isNull());
        EXPECT_TRUE(projects[p]["incoming"].toObject().isEmpty());
        EXPECT_TRUE(projects[p]["takes"].toObject().isEmpty());
    }
}

// GoogleTest test names allow only letters, digits and underscores, so every other character
// becomes '_'. For example, "layer: take upload fails" becomes "layer__take_upload_fails".
std::string caseName(const ::testing::TestParamInfo<Failure>& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, HandOverFails, ::testing::ValuesIn(failures), caseName);

namespace {

// Every redirect status at every step that can fail after the editor began to receive: a
// failure like any other (an editor that answered one stored nothing), undone the same way.
std::vector<Failure> redirects() {
    struct Step {
        const char* step;
        Failure::Mode mode;
        QStringList calls;
    };
    const Step steps[] = {
        {"record/main", Failure::New, {made, main_, discard}},
        {"record/second", Failure::New, {made, main_, second, discard}},
        {"record/finish", Failure::New, {made, main_, second, finish, discard}},
        {"takes/upload", Failure::Layer, {takeUp, takeDiscard}},
        {"takes/finish", Failure::Layer, {takeUp, takeFinish, takeDiscard}},
    };
    // Failure keeps only a const char*, so this static vector owns the strings. reserve(25), for 5
    // steps times 5 statuses, keeps push_back from reallocating and moving strings whose pointers
    // are already stored.
    static std::vector<std::string> names; // the cases keep pointers into it
    names.reserve(25);
    std::vector<Failure> out;
    for (const Step& s : steps) {
        for (const int status : {301, 302, 303, 307, 308}) {
            names.push_back(std::string(s.step) + " answers " + std::to_string(status));
            QJsonObject f = fault(s.step, status);
            // Even with a JSON body holding an id, the outcome expected is the redirect error.
            f["body"] = QJsonObject{{"id", "elsewhere"}};
            // second is always true here, so the record/second step is reached in New mode.
            out.push_back(
                {names.back().c_str(), s.mode, true, f, {}, s.calls,
                 QStringLiteral(
                     "Vantrel answered with a redirect (%1), which the recorder does not follow.")
                     .arg(status)});
        }
    }
    return out;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Redirects, HandOverFails, ::testing::ValuesIn(redirects()), caseName);

TEST_F(HandOver, AnOffsetThatIsNoNumberFailsTheFinishAndIsUndone) {
    // The offset is NaN. The expected outcome is a failure that is not a Problem, and the finish
    // request never goes out.
    const auto o = run(take(true, std::numeric_limits<double>::quiet_NaN()), Config{});
    EXPECT_FALSE(o.saved);
    EXPECT_FALSE(o.problem);
    EXPECT_FALSE(o.error.isEmpty());
    // The finish body never left; the discard did.
    EXPECT_EQ(calls(), (QStringList{made, main_, second, discard}));
}

TEST(HandOverTransport, NoEditorMeansTheTransportErrorAndNothingElse) {
    quint16 port = 0;
    {
        // Nothing listens on this port once probe is destroyed at the end of the block, so the
        // save's connection is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    Server server{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))};
    TakeResult r;
    // The main file does not exist, yet the refused connection is the only error expected.
    r.main = "/nonexistent/main.mov";
    try {
        vantrel::test::wait(save(r, Config{}, server));
        ADD_FAILURE() << "saved without an editor";
    } catch (const PlatformError& e) {
        EXPECT_EQ(describe(e), "Connection refused");
    }
}

TEST_F(HandOver, AProjectIdThatIsNoPlainTokenNeverReachesAPath) {
    // Each id in turn comes back from the project step. The save must fail with the no-project
    // text, and the create call must be the only recorded path, so the id never appears in a later
    // path. The 41 x's are one past the 40 a's accepted below.
    for (const QString& id : {QString("../../evil"), QString("a/b"), QString("a?b"), QString("a#b"),
                             QString("%2e%2e"), QString("a b"), QString(""), QString("x").repeated(41),
                             QString::fromUtf8("caf\u00e9"), QString("p\n1")}) {
        standin_->reset();
        standin_->fail({{"step", "projects"}, {"status", 200}, {"body", QJsonObject{{"id", id}}},
                        {"times", 1}});
        const auto o = run(take(true), Config{});
        EXPECT_FALSE(o.saved) << id.toStdString();
        EXPECT_EQ(o.error, "Vantrel did not make a project for this recording.") << id.toStdString();
        QStringList paths;
        for (const auto& v : standin_->requests())
            paths << v.toObject().value("path").toString();
        EXPECT_EQ(paths, QStringList{"/api/projects"}) << id.toStdString();
    }
    // The longest plain token is used as it is.
    standin_->reset();
    const QString p = standin_->makeProject();
    // An id made by the Standin itself must pass isToken, as must 40 plain letters.
    EXPECT_TRUE(isToken(p));
    EXPECT_TRUE(isToken(QString("a").repeated(40)));
}
