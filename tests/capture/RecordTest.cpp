#include "Live.h"
#include "media/Capture.h"
#include "media/Level.h"
#include "media/LinuxDevices.h"
#include "media/ScreenFeed.h"
#include "media/XDisplays.h"
#include "take/Finish.h"
#include "take/Take.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// "codec width height" of the first video stream, "codec" of the first sound stream, and the
// duration, as ffprobe reads them.
QString probe(const QString& movie, const char* stream, const char* entries) {
    return run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", entries,
                           "-of", "csv=p=0", movie});
}

QCoro::Task<> finishing(std::shared_ptr<Take> take, SerialQueue& queue,
                        std::optional<Take::Result>* out, QString* problem, bool* done) {
    try {
        *out = co_await finish(std::move(take), queue);
    } catch (const std::exception& e) {
        *problem = QString::fromUtf8(e.what());
    }
    *done = true;
}

// Starts the take once every source has delivered (the test server's sound comes late):
// empty, or why it would not start after 10 s.
QString startOnceDelivering(SerialQueue& samples, Take& take) {
    QString problem = "not started";
    live::spinUntil(
        [&] {
            samples.sync([&] {
                try {
                    take.start();
                    problem.clear();
                } catch (const std::exception& e) {
                    problem = QString::fromUtf8(e.what());
                }
            });
            return problem.isEmpty();
        },
        10s);
    return problem;
}

} // namespace

// A take recorded from the real sources: the test camera and the sound server's microphone
// into main.mov, an X display into screen.mov; the movies are read back with FFmpeg's tools.
TEST(Record, ATakeFromTheRealSourcesMakesMovies) {
    NEED_ENV("DISPLAY");
    NEED_ENV("PULSE_SERVER");
    QProcess x;
    x.start("Xvfb",
            {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(x.waitForReadyRead(20000));
    const QString xname = ":" + QString::fromUtf8(x.readLine()).trimmed();
    ASSERT_EQ(live::sh("export DISPLAY=" + xname +
                       "; xsetroot -solid '#ff0000' && xdotool mousemove 960 540"),
              0);
    xcb_connection_t* c = xcb_connect(xname.toUtf8().constData(), nullptr);
    const auto displays = xDisplays(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root);
    xcb_disconnect(c);
    ASSERT_EQ(displays.size(), 1u);

    SerialQueue samples{"vantrel.samples"};
    Router router;
    SampleSink sink = [&router](const SampleRef& s, Track t, MediaTime time) {
        router.feed(s, t, time);
    };
    Capture capture(samples, sink, [](const QString& id) -> std::optional<CameraInput> {
        if (id != "test") return std::nullopt;
        return CameraInput{"lavfi", "testsrc2=size=1280x720:rate=30,format=yuyv422,realtime", {}};
    });
    ScreenFeed screen(samples, sink, xname.toStdString());
    QString mic;
    {
        LinuxDevices devices;
        mic = devices.defaultMicrophone().value_or("");
    }
    ASSERT_FALSE(mic.isEmpty());

    QTemporaryDir root;
    const QString dir = QDir(root.path()).filePath("take");
    auto take = std::make_shared<Take>(dir, true, true, true);
    samples.sync([&] { router.take = take; });

    std::optional<QStringList> problems;
    capture.set("test", mic, [&](QStringList p) { problems = p; });
    ASSERT_TRUE(live::spinUntil([&] { return problems.has_value(); }, 10s));
    ASSERT_EQ(*problems, QStringList());
    QCoro::waitFor(screen.start(displays.front().id, 1.0));

    ASSERT_EQ(startOnceDelivering(samples, *take), QString());
    live::spinFor(3s);

    std::optional<Take::Result> result;
    QString problem;
    bool done = false;
    auto task = finishing(take, samples, &result, &problem, &done);
    ASSERT_TRUE(live::spinUntil([&] { return done; }, 60s));
    capture.stop();
    QCoro::waitFor(screen.stop());
    ASSERT_EQ(problem, QString());
    ASSERT_TRUE(result && result->second);

    // The main movie: the camera's pictures and the microphone's sound, about 3 s.
    EXPECT_EQ(probe(result->main, "v:0", "stream=codec_name,width,height"), "h264,1280,720");
    EXPECT_EQ(probe(result->main, "a:0", "stream=codec_name"), "aac");
    EXPECT_NEAR(probe(result->main, "v:0", "stream=duration").toDouble(), 3.0, 0.4);
    EXPECT_NEAR(probe(result->main, "a:0", "stream=duration").toDouble(), 3.0, 0.4);
    // The screen movie: the red display with its pointer.
    EXPECT_EQ(probe(*result->second, "v:0", "stream=codec_name,width,height"), "h264,1920,1080");
    EXPECT_NEAR(probe(*result->second, "v:0", "stream=duration").toDouble(), 3.0, 0.4);
    // At most 30 pictures a second; a busy machine grabs fewer.
    const double screenPictures = probe(*result->second, "v:0", "stream=nb_frames").toDouble();
    EXPECT_LE(screenPictures, 3.0 * 30 + 10);
    EXPECT_GE(screenPictures, 3.0);

    const QString still = QDir(root.path()).filePath("screen.png");
    run("ffmpeg", {"-v", "error", "-ss", "1.5", "-i", *result->second, "-frames:v", "1", still});
    QImage picture(still);
    ASSERT_FALSE(picture.isNull());
    const QColor corner = picture.pixelColor(40, 40);
    EXPECT_GT(corner.red(), 230);
    EXPECT_LT(corner.green() + corner.blue(), 40);
    int pointer = 0;
    for (int y = 530; y < 560; ++y)
        for (int xx = 950; xx < 980; ++xx)
            pointer += picture.pixelColor(xx, y).green() > 100;
    EXPECT_GT(pointer, 5); // the white outline of the pointer

    // The sound: the 440 Hz tone, decoded back from the movie.
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", result->main, "-map", "a:0", "-ac", "1", "-ar",
                            "44100", "-f", "s16le", "-"});
    decode.waitForFinished(60000);
    const QByteArray pcm = decode.readAllStandardOutput();
    const size_t n = size_t(pcm.size()) / 2;
    ASSERT_GT(n, 44100u * 2);
    std::vector<int16_t> sound(n);
    std::memcpy(sound.data(), pcm.constData(), n * 2);
    // The pitch is the strongest frequency near the tone's; a busy machine may make the sound
    // server lose a few pieces, which the take fills with silence, so the tone is looked for
    // as a spectrum peak and in most of the take rather than as an exact count of waves.
    const size_t from = 4410, to = n - 4410; // away from the ends
    auto power = [&](double hz) {
        const double w = 2 * M_PI * hz / 44100, k = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = from; i < to; ++i) {
            const double s0 = sound[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    double pitch = 0, best = -1;
    for (double hz = 400; hz <= 480; hz += 0.5)
        if (const double p = power(hz); p > best) best = p, pitch = hz;
    EXPECT_NEAR(pitch, 440, 2);
    int loud = 0, windows = 0;
    for (size_t i = from; i + 441 <= to; i += 441, ++windows) {
        int16_t peak = 0;
        for (size_t j = i; j < i + 441; ++j)
            peak = std::max<int16_t>(peak, int16_t(std::abs(sound[j])));
        loud += peak > 32767 / 10;
    }
    // Sound the server lost is put back as silence, and the take says how much: a stretch of
    // s ms quiets at most s / 10 + 2 pieces, at most 0.3 s of them for pieces of 10 ms or more.
    static const QRegularExpression filledLine(
        "main\\.mov: .* sound kept in step with (\\d+) ms of silence put in");
    const int filledMs = filledLine.match(live::logText()).captured(1).toInt();
    EXPECT_GT(loud + filledMs * 3 / 10, windows * 9 / 10)
        << "of " << windows << " 10 ms pieces, " << filledMs << " ms of silence put in";

    x.kill();
    x.waitForFinished();
}

// A microphone whose source is unloaded mid-take and loaded again: the take goes on, the
// capture says the microphone is gone while it is, opens it again when it is back, and the
// movie has the tone before, silence while it was gone and the tone again after.
TEST(Record, AMicrophoneThatGoesAwayAndComesBackIsRecordedAgain) {
    NEED_ENV("PULSE_SERVER");
    live::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ok());
    SerialQueue samples{"vantrel.samples"};
    Router router;
    std::atomic<int64_t> pieces{0}; // of sound, with a level: the tone
    Capture capture(samples, [&](const SampleRef& s, Track t, MediaTime time) {
        if (t == Track::mic && peak(*s).value_or(0) > 0.1f) ++pieces;
        router.feed(s, t, time);
    });
    QTemporaryDir root;
    auto take = std::make_shared<Take>(QDir(root.path()).filePath("take"), false, true, false);
    samples.sync([&] { router.take = take; });
    std::optional<QStringList> problems;
    capture.set("", "vantrel_room.monitor", [&](QStringList p) { problems = p; });
    ASSERT_TRUE(live::spinUntil([&] { return problems.has_value(); }, 10s));
    ASSERT_EQ(*problems, QStringList());
    ASSERT_EQ(startOnceDelivering(samples, *take), QString());
    const MediaTime started = hostNow();
    EXPECT_EQ(capture.gone(), CaptureSource::Gone{});
    live::spinFor(2s);

    ASSERT_EQ(pulse.pactl("unload-module module-null-sink"), 0);
    const double away = (hostNow() - started).seconds();
    ASSERT_TRUE(live::spinUntil([&] { return capture.gone().mic; }, 5s));
    live::spinFor(1500ms);
    EXPECT_TRUE(capture.gone().mic);
    ASSERT_EQ(pulse.pactl("load-module module-null-sink sink_name=vantrel_room >/dev/null"), 0);
    ASSERT_EQ(pulse.pactl("load-module module-sine sink=vantrel_room frequency=440 >/dev/null"), 0);
    const double loaded = (hostNow() - started).seconds();
    ASSERT_TRUE(live::spinUntil([&] { return !capture.gone().mic; }, 10s));
    const double back = (hostNow() - started).seconds();
    // A new stream on the test server's idle sink hears its first sound up to a couple of
    // seconds late: the take waits for a second of it.
    const int64_t before = pieces;
    ASSERT_TRUE(live::spinUntil([&] { return pieces > before + 50; }, 15s));
    const double flowing = (hostNow() - started).seconds();
    live::spinFor(1500ms);

    std::optional<Take::Result> result;
    QString problem;
    bool done = false;
    auto task = finishing(take, samples, &result, &problem, &done);
    ASSERT_TRUE(live::spinUntil([&] { return done; }, 60s));
    capture.stop();
    ASSERT_EQ(problem, QString());
    ASSERT_TRUE(result);
    EXPECT_TRUE(live::logText().contains("microphone vantrel_room.monitor went away"));
    EXPECT_TRUE(live::logText().contains("microphone vantrel_room.monitor is back"));

    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", result->main, "-map", "a:0", "-ac", "1", "-ar",
                            "48000", "-f", "s16le", "-"});
    decode.waitForFinished(60000);
    const QByteArray pcm = decode.readAllStandardOutput();
    const size_t n = size_t(pcm.size()) / 2;
    std::vector<int16_t> sound(n);
    std::memcpy(sound.data(), pcm.constData(), n * 2);
    // The share of 10 ms pieces that hold the tone, between two take times. The movie
    // starts with its first sound, a little after the start: the margins cover that.
    auto loud = [&](double from, double to) {
        int tone = 0, pieces = 0;
        for (size_t i = size_t(from * 48000); i + 480 <= std::min(n, size_t(to * 48000));
             i += 480, ++pieces) {
            int peak = 0;
            for (size_t j = i; j < i + 480; ++j)
                peak = std::max(peak, std::abs(int(sound[j])));
            tone += peak > 32767 / 10;
        }
        return pieces ? double(tone) / pieces : -1.0;
    };
    const double length = double(n) / 48000;
    std::string profile;
    for (double t = 0; t + 0.25 <= length; t += 0.25)
        profile += std::to_string(int(loud(t, t + 0.25) * 9)) ;
    SCOPED_TRACE("tone by quarter seconds (0-9): " + profile + " away " + std::to_string(away) +
                 " loaded " + std::to_string(loaded) + " back " + std::to_string(back) +
                 " flowing " + std::to_string(flowing));
    ASSERT_GT(length, flowing + 1.0);
    EXPECT_GT(loud(0.3, away - 0.3), 0.8) << "the tone before";
    EXPECT_EQ(loud(away + 0.4, loaded - 0.2), 0.0) << "silence while it was gone";
    EXPECT_GT(loud(flowing, length - 0.3), 0.8) << "the tone again after";
    RecordProperty("gone", QString::number(away, 'f', 2).toStdString() + " to " +
                               QString::number(back, 'f', 2).toStdString());
    std::cout << "tone by quarter seconds (0-9): " << profile << "\n";
}
