// Runs the recorder's self-test as a user would and reads its movies back with ffprobe.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;
    QString out;
    QJsonObject answer;
    QString log;
};

// Runs the self-test into dir with a private log folder.
Outcome selfTest(const QString& dir, QStringList extra) {
    QTemporaryDir state;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state.path());
    env.remove("DISPLAY"); // it must not need one
    p.setProcessEnvironment(env);
    p.start(RECORDER, QStringList{"--selftest", dir} + extra);
    p.waitForFinished(240000);
    Outcome o;
    o.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    o.answer = QJsonDocument::fromJson(o.out.toUtf8()).object();
    QFile log(state.path() + "/Logs/Vantrel Recorder.log");
    if (log.open(QIODevice::ReadOnly)) o.log = QString::fromUtf8(log.readAll());
    return o;
}

struct Probe {
    QJsonArray streams;
    double duration = 0;
    QJsonObject stream(const QString& type) const {
        for (const auto& s : streams)
            if (s.toObject()["codec_type"].toString() == type) return s.toObject();
        return {};
    }
};

Probe probe(const QString& file) {
    QProcess p;
    p.start("ffprobe",
            {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file});
    p.waitForFinished(120000);
    const auto doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    return {doc["streams"].toArray(), doc["format"].toObject()["duration"].toString().toDouble()};
}

// The boxes ffprobe reads in a movie, nested ones included, in order.
QStringList boxes(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "trace", file});
    p.waitForFinished(120000);
    static const QRegularExpression type("type:'(....)'");
    QStringList out;
    auto it = type.globalMatch(QString::fromUtf8(p.readAllStandardError()));
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

// A finished movie is an ordinary one: one index, no fragments (written fragmented, it was
// rewritten at the stop).
void expectPlain(const QString& file) {
    const QStringList b = boxes(file);
    EXPECT_EQ(b.count("moov"), 1) << file.toStdString() << ": " << b.join(' ').toStdString();
    EXPECT_EQ(b.count("mdat"), 1) << file.toStdString();
    EXPECT_EQ(b.count("moof"), 0) << file.toStdString();
    EXPECT_EQ(b.count("mvex"), 0) << file.toStdString();
}

double fps(const QJsonObject& video) {
    return video["nb_read_frames"].toString().toDouble() / video["duration"].toString().toDouble();
}

// How long the take really recorded, from the self-test's log: on a busy machine each half
// may run longer than asked, never shorter.
double recorded(const Outcome& o, double half) {
    static const QRegularExpression re("self-test halves: ([0-9.]+) s and ([0-9.]+) s");
    const auto m = re.match(o.log);
    EXPECT_TRUE(m.hasMatch()) << o.log.toStdString();
    const double first = m.captured(1).toDouble(), second = m.captured(2).toDouble();
    EXPECT_GE(first, half - 0.001);
    EXPECT_GE(second, half - 0.001);
    return first + second;
}

// The pictures a movie writer took, from its closing log line.
int written(const Outcome& o, const QString& file) {
    const QRegularExpression re(QRegularExpression::escape(file) + ": (\\d+) pictures");
    const auto m = re.match(o.log);
    EXPECT_TRUE(m.hasMatch()) << o.log.toStdString();
    return m.captured(1).toInt();
}

// A movie of the synthetic pictures holds every picture its writer took, no more than one
// per 1/30 s (the feed's cadence; a slow machine makes fewer) but for held ones.
void expectPictures(const Outcome& o, const QString& file, const QJsonObject& video,
                    double length) {
    EXPECT_EQ(video["nb_read_frames"].toString().toInt(), written(o, file)) << file.toStdString();
    // One per step in each half of the recorded length, and the screen's held picture
    // written again at the start and at the resume.
    EXPECT_LE(video["nb_read_frames"].toString().toDouble(), 30 * length + 4)
        << file.toStdString();
    EXPECT_GE(fps(video), 1.0) << file.toStdString();
}

// The stand-in editor on a free port, for one test.
struct Editor {
    QProcess process;
    QString server;
    QTemporaryDir store;

    explicit Editor(QStringList extra = {}) {
        process.start(STANDIN, QStringList{"--port", "0", "--store", store.path()} + extra);
        static const QRegularExpression address("http://127\\.0\\.0\\.1:\\d+");
        for (int i = 0; i < 100 && server.isEmpty(); ++i) {
            process.waitForReadyRead(100);
            server = address.match(QString::fromUtf8(process.peek(4096))).captured();
        }
    }
    ~Editor() {
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
    }
    QStringList received() const {
        QStringList files;
        QDir d(store.path());
        for (const auto& info : d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const auto& f : QDir(info.filePath()).entryList(QDir::Files))
                files << info.fileName() + "/" + f;
        return files;
    }
};

} // namespace

TEST(SelfTest, DefaultTake) {
    QTemporaryDir dir;
    const Outcome o = selfTest(dir.path() + "/take", {});
    ASSERT_EQ(o.status, 0) << o.out.toStdString();
    EXPECT_EQ(o.answer.keys(), QStringList({"main", "offset", "second"}));
    EXPECT_FALSE(o.out.contains(' ')) << "compact JSON";
    EXPECT_EQ(o.answer["main"].toString(), dir.path() + "/take/main.mov");
    EXPECT_EQ(o.answer["second"].toString(), dir.path() + "/take/screen.mov");
    EXPECT_LT(std::abs(o.answer["offset"].toDouble()), 0.5);
    EXPECT_TRUE(o.log.contains("level check: 0.500 (want 0.500), 0.900 (want 0.900)"))
        << o.log.toStdString();

    const Probe main = probe(o.answer["main"].toString());
    ASSERT_EQ(main.streams.size(), 2);
    const auto v = main.stream("video"), a = main.stream("audio");
    EXPECT_EQ(v["codec_name"].toString(), "h264");
    EXPECT_EQ(v["profile"].toString(), "High");
    EXPECT_EQ(v["width"].toInt(), 1280);
    EXPECT_EQ(v["height"].toInt(), 720);
    const double length = recorded(o, 2.0);
    expectPictures(o, "main.mov", v, length);
    EXPECT_EQ(a["codec_name"].toString(), "aac");
    EXPECT_EQ(a["sample_rate"].toString(), "48000");
    EXPECT_EQ(a["channels"].toInt(), 1);
    EXPECT_NEAR(main.duration, length, 0.2) << "the pause is cut out";
    // The pictures end with the last one taken: on a busy machine that makes fewer, up to
    // one picture's interval before the sound ends.
    EXPECT_NEAR(v["duration"].toString().toDouble(), a["duration"].toString().toDouble(),
                0.1 + 1 / fps(v));

    const Probe screen = probe(o.answer["second"].toString());
    ASSERT_EQ(screen.streams.size(), 1);
    const auto s = screen.stream("video");
    EXPECT_EQ(s["codec_name"].toString(), "h264");
    EXPECT_EQ(s["width"].toInt(), 1920);
    EXPECT_EQ(s["height"].toInt(), 1080);
    expectPictures(o, "screen.mov", s, length);
    EXPECT_NEAR(screen.duration, length, 0.2);
    expectPlain(o.answer["main"].toString());
    expectPlain(o.answer["second"].toString());
}

TEST(SelfTest, SoundOnly) {
    QTemporaryDir dir;
    const Outcome o = selfTest(dir.path(), {"--mix", "mic,,nonsense", "--seconds", "1"});
    ASSERT_EQ(o.status, 0) << o.out.toStdString();
    EXPECT_EQ(o.answer.keys(), QStringList({"main", "offset"}));
    EXPECT_FALSE(QFile::exists(dir.path() + "/screen.mov"));
    const Probe main = probe(o.answer["main"].toString());
    ASSERT_EQ(main.streams.size(), 1);
    EXPECT_EQ(main.stream("audio")["codec_name"].toString(), "aac");
    EXPECT_NEAR(main.duration, recorded(o, 0.5), 0.2);
    expectPlain(o.answer["main"].toString());
}

TEST(SelfTest, ScreenOnlyWithUnreadableSeconds) {
    QTemporaryDir dir;
    const Outcome o = selfTest(dir.path(), {"--mix", "screen", "--seconds", "-3"});
    ASSERT_EQ(o.status, 0) << o.out.toStdString();
    EXPECT_EQ(o.answer.keys(), QStringList({"main", "offset"}));
    const Probe main = probe(o.answer["main"].toString());
    ASSERT_EQ(main.streams.size(), 1);
    EXPECT_EQ(main.stream("video")["width"].toInt(), 1920);
    EXPECT_NEAR(main.duration, recorded(o, 2.0), 0.2) << "a negative length counts as not given";
}

TEST(SelfTest, HandOverToTheEditor) {
    Editor editor;
    ASSERT_FALSE(editor.server.isEmpty());
    QTemporaryDir dir;
    const Outcome o = selfTest(dir.path(), {"--server", editor.server, "--seconds", "2"});
    ASSERT_EQ(o.status, 0) << o.out.toStdString();
    EXPECT_EQ(o.answer.keys(), QStringList({"main", "offset", "project", "second"}));
    const QString project = o.answer["project"].toString();
    EXPECT_FALSE(project.isEmpty());
    // The editor files the main movie under the recording's name and the screen movie
    // under its own name, both byte for byte as recorded.
    const QStringList got = editor.received().filter(project + "/");
    const QStringList named =
        got.filter(QRegularExpression("/Recording \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.mp4$"));
    ASSERT_EQ(named.size(), 1) << got.join(' ').toStdString();
    ASSERT_TRUE(got.contains(project + "/Screen.mp4")) << got.join(' ').toStdString();
    auto bytes = [](const QString& f) {
        QFile file(f);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_EQ(bytes(editor.store.path() + "/" + named.first()), bytes(dir.path() + "/main.mov"));
    EXPECT_EQ(bytes(editor.store.path() + "/" + project + "/Screen.mp4"),
              bytes(dir.path() + "/screen.mov"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/main.mov")) << "the self-test never cleans up";
}

TEST(SelfTest, FailingEditorKeepsTheTake) {
    Editor editor({"--fail", "record/main=500:html"});
    ASSERT_FALSE(editor.server.isEmpty());
    QTemporaryDir dir;
    const Outcome o = selfTest(dir.path(), {"--server", editor.server, "--seconds", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "FAILED: Vantrel answered with an error (500).");
    EXPECT_TRUE(o.log.contains("level check: 0.500"));
    const double length = recorded(o, 0.5);
    for (const char* name : {"main.mov", "screen.mov"}) {
        const Probe p = probe(dir.path() + "/" + name);
        EXPECT_GE(p.streams.size(), 1) << name;
        EXPECT_NEAR(p.duration, length, 0.2) << name;
    }
}

// The editor's own words are printed as it wrote them, with no full stop of ours.
TEST(SelfTest, TheEditorsOwnWordsAsWritten) {
    Editor editor({"--fail", "record/main=409:nope"});
    ASSERT_FALSE(editor.server.isEmpty());
    QTemporaryDir dir;
    const Outcome o = selfTest(dir.path(), {"--server", editor.server, "--seconds", "1", "--mix", "mic"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "FAILED: nope");
}

TEST(SelfTest, EditorNotRunning) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString server = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    QTemporaryDir dir;
    const Outcome o = selfTest(dir.path(), {"--server", server, "--seconds", "1", "--mix", "mic"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.startsWith("FAILED: ")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("refused", Qt::CaseInsensitive)) << o.out.toStdString();
    EXPECT_TRUE(QFile::exists(dir.path() + "/main.mov"));
}
