#include "media/Capture.h"
#include "Live.h"
#include "media/LinuxDevices.h"
#include "media/MicReader.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

const QString cameraText =
    "The camera could not be opened. It may be unplugged, or another app may be using it.";
const QString micText =
    "The microphone could not be opened. It may be unplugged, or another app may be using it.";

// A capture whose camera "test" is FFmpeg's test pattern at 30 pictures a second.
class CaptureFixture : public testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<Capture>(
            queue,
            [this](const SampleRef& s, Track t, MediaTime time) {
                auto& into = t == Track::camera ? cameraGot : t == Track::mic ? micGot : other;
                std::lock_guard guard(into.lock);
                into.entries.push_back({s, time, hostNow(), queue.isCurrent()});
            },
            [](const QString& id) -> std::optional<CameraInput> {
                if (id != "test") return std::nullopt;
                return CameraInput{
                    "lavfi", "testsrc2=size=1280x720:rate=30,format=yuyv422,realtime", {}};
            });
    }
    void TearDown() override { capture.reset(); }

    // set() and wait for its answer on this (the main) thread.
    std::optional<QStringList> set(const QString& cam, const QString& mic) {
        std::optional<QStringList> answer;
        bool onMain = false;
        capture->set(cam, mic, [&](QStringList problems) {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            answer = problems;
        });
        live::spinUntil([&] { return answer.has_value(); }, 10s);
        EXPECT_TRUE(onMain);
        return answer;
    }

    static QString defaultMic() {
        LinuxDevices devices;
        return devices.defaultMicrophone().value_or(QString());
    }

    SerialQueue queue{"vantrel.samples"};
    live::Received cameraGot, micGot, other;
    std::unique_ptr<Capture> capture;
};

// Channel 0 of a piece of 16-bit or float sound, as floats.
std::vector<float> firstChannel(const Sample& s) {
    const AudioFormat& f = *s.audioFormat();
    std::vector<float> out;
    for (int64_t i = 0; i < s.frames(); ++i) {
        const uint8_t* at = s.data() + i * f.bytesPerFrame();
        if (f.isFloat) {
            float v;
            std::memcpy(&v, at, 4);
            out.push_back(v);
        } else {
            int16_t v;
            std::memcpy(&v, at, 2);
            out.push_back(v / 32768.0f);
        }
    }
    return out;
}

} // namespace

TEST_F(CaptureFixture, MicrophoneDeliversTheToneOnTheHostClock) {
    NEED_ENV("PULSE_SERVER");
    const QString mic = defaultMic();
    ASSERT_FALSE(mic.isEmpty());
    const MediaTime before = hostNow();
    ASSERT_EQ(set("", mic), QStringList());
    EXPECT_TRUE(capture->micRunning());
    EXPECT_FALSE(capture->cameraRunning());
    live::spinFor(3s);
    capture->stop();
    ASSERT_TRUE(live::spinUntil([&] { return !capture->micRunning(); }, 5s));
    queue.sync([] {});
    const float level = capture->takeLevel();
    const auto got = micGot.copy();
    ASSERT_GT(got.size(), 50u);

    // As the device gives it: the test server's source is 16-bit stereo at 44100 Hz.
    const AudioFormat f = *got[0].sample->audioFormat();
    EXPECT_EQ(f, (AudioFormat{44100, 2, 16, false, true, false, true, true}));

    // Every piece on the samples queue, placed where it was captured: right after the
    // previous one, not after it arrived (but for the clock's leeway of a few ms), and the
    // whole run at the sample rate.
    std::vector<float> sound;
    int gaps = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].onQueue);
        EXPECT_GT(got[i].time, before);
        EXPECT_LE(got[i].time, got[i].at + MediaTime::nanos(10'000'000));
        if (i > 0) {
            const MediaTime step = got[i].time - got[i - 1].time;
            const MediaTime want = MediaTime::ratio(got[i - 1].sample->frames(), 44100);
            if (std::abs((step - want).ns) > 1) ++gaps;
        }
        const auto piece = firstChannel(*got[i].sample);
        sound.insert(sound.end(), piece.begin(), piece.end());
    }
    // Only where the clock had to be moved: sound the server lost on a busy machine, a first
    // piece that came late, or arrivals late for a whole drift window (the clock moves at most
    // once a second for that). Such a move may be of any size, so the whole run's length is
    // not held to the count of frames; the spacing above holds it to the sample rate.
    const double span = (got.back().time - got.front().time).seconds();
    EXPECT_LE(gaps, 2 + int(std::ceil(span)));

    // The tone: 440 Hz from the zero crossings, and its level.
    int crossings = 0;
    float loudest = 0;
    for (size_t i = 1; i < sound.size(); ++i) {
        if ((sound[i - 1] < 0) != (sound[i] < 0)) ++crossings;
        loudest = std::max(loudest, std::fabs(sound[i]));
    }
    EXPECT_NEAR(crossings / 2.0 / (double(sound.size()) / 44100), 440, 2);
    EXPECT_GT(loudest, 0.05f);
    EXPECT_NEAR(level, loudest, 0.02);
    EXPECT_FLOAT_EQ(capture->takeLevel(), 0); // nothing new since
}

TEST_F(CaptureFixture, UnknownCameraWithWorkingMicrophoneReportsTheCameraOnly) {
    NEED_ENV("PULSE_SERVER");
    EXPECT_EQ(set("/dev/v4l/by-id/no-such-camera", defaultMic()), QStringList{cameraText});
    EXPECT_FALSE(capture->cameraRunning());
    EXPECT_TRUE(capture->micRunning());
    EXPECT_TRUE(live::spinUntil([&] { return micGot.size() > 5; }, 3s));
}

TEST_F(CaptureFixture, UnknownMicrophoneIsReported) {
    EXPECT_EQ(set("", "no_such_source"), QStringList{micText});
    EXPECT_EQ(set("nope", "no_such_source"), (QStringList{cameraText, micText}));
    EXPECT_FALSE(capture->micRunning());
}

TEST_F(CaptureFixture, NothingChosenRunsNothing) {
    EXPECT_EQ(set("", ""), QStringList());
    EXPECT_FALSE(capture->cameraRunning());
    EXPECT_FALSE(capture->micRunning());
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        // What ran before stops.
        ASSERT_EQ(set("test", defaultMic()), QStringList());
        EXPECT_TRUE(capture->micRunning());
        EXPECT_EQ(set("", ""), QStringList());
        EXPECT_FALSE(capture->cameraRunning());
        EXPECT_FALSE(capture->micRunning());
        queue.sync([] {});
        const size_t after = micGot.size() + cameraGot.size();
        live::spinFor(300ms);
        queue.sync([] {});
        EXPECT_EQ(micGot.size() + cameraGot.size(), after);
    }
}

TEST_F(CaptureFixture, CameraPicturesReachTheSinkAndThePreview) {
    EXPECT_EQ(capture->latestPicture(), nullptr);
    ASSERT_EQ(set("test", ""), QStringList());
    EXPECT_TRUE(capture->cameraRunning());
    ASSERT_TRUE(live::spinUntil([&] { return cameraGot.size() >= 30; }, 5s));
    const SampleRef preview = capture->latestPicture();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->dims(), (VideoDims{1280, 720}));
    EXPECT_EQ(capture->takeLevel(), 0); // pictures leave the level alone

    // The same camera chosen again keeps running without a break.
    const auto reader = cameraGot.size();
    ASSERT_EQ(set("test", ""), QStringList());
    EXPECT_TRUE(capture->cameraRunning());
    EXPECT_TRUE(live::spinUntil([&] { return cameraGot.size() > reader + 3; }, 5s));

    // A busy samples queue: pictures that would wait are dropped, not piled up. Counted by
    // what was queued behind the busy second (a mark queued as it ends comes after them),
    // not by capture times: a busy machine may hand on a picture long after it was taken.
    // The queue stays busy until the camera has offered six pictures, so some must drop.
    size_t atBusy = 0;
    std::atomic<size_t> queuedWhileBusy{100000};
    const int64_t leftOutBefore = capture->picturesLeftOut();
    queue.post([&] {
        atBusy = cameraGot.size();
        const auto until = std::chrono::steady_clock::now() + 10s;
        SampleRef seen = capture->latestPicture();
        int offered = 0;
        std::this_thread::sleep_for(1s);
        while (offered < 6 && std::chrono::steady_clock::now() < until) {
            const SampleRef now = capture->latestPicture();
            if (now != seen) {
                ++offered;
                seen = now;
            }
            std::this_thread::sleep_for(2ms);
        }
        queue.post([&] { queuedWhileBusy = cameraGot.size() - atBusy; });
    });
    ASSERT_TRUE(live::spinUntil([&] { return queuedWhileBusy < 100000; }, 30s));
    EXPECT_LE(queuedWhileBusy.load(), 3u);
    // Counted, so the stop can say what the busy queue cost.
    EXPECT_GE(capture->picturesLeftOut() - leftOutBefore, 3);

    capture->stop();
    // Stopped, the preview has nothing to show.
    ASSERT_TRUE(live::spinUntil(
        [&] { return !capture->cameraRunning() && !capture->latestPicture(); }, 5s));
    const auto got = cameraGot.copy();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].onQueue);
        EXPECT_EQ(got[i].sample->pts(), got[i].time);
        if (i > 0) {
            EXPECT_GT(got[i].time, got[i - 1].time);
        }
    }
    EXPECT_TRUE(other.copy().empty());
}

// The sound server's own meter (the level's fallback) reads the tone, and a microphone that
// goes away ends its reading instead of moving to another source.
TEST(MicReader, ServerMeterAndASourceThatGoesAway) {
    NEED_ENV("PULSE_SERVER");
    live::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ok());
    std::atomic<int> pieces{0};
    auto mic =
        MicReader::open("vantrel_room.monitor", [&](const SampleRef&, MediaTime) { ++pieces; });
    ASSERT_TRUE(mic);
    ASSERT_TRUE(live::spinUntil([&] { return mic->serverLevel().has_value() && pieces > 10; }, 5s));
    live::spinFor(300ms);
    // module-sine plays at half of full scale.
    EXPECT_NEAR(*mic->serverLevel(), 0.5, 0.05);
    EXPECT_TRUE(mic->alive());

    ASSERT_EQ(pulse.pactl("unload-module module-null-sink"), 0);
    EXPECT_TRUE(live::spinUntil([&] { return !mic->alive(); }, 5s));
    EXPECT_FALSE(MicReader::open("vantrel_room.monitor", [](const SampleRef&, MediaTime) {}));
}

// A camera that goes away (its input ends) and comes back: gone while it is away, opened
// again by itself when it can be found, and its pictures reach the sink again.
TEST(Capture, ACameraThatComesBackIsReadAgain) {
    SerialQueue queue{"vantrel.samples"};
    live::Received got;
    std::atomic<bool> plugged{true};
    Capture capture(
        queue,
        [&](const SampleRef& s, Track, MediaTime time) {
            std::lock_guard guard(got.lock);
            got.entries.push_back({s, time, hostNow(), queue.isCurrent()});
        },
        [&](const QString& id) -> std::optional<CameraInput> {
            if (id != "test" || !plugged) return std::nullopt;
            // One second of pictures, then the input ends as an unplugged camera's does.
            return CameraInput{"lavfi", "testsrc2=size=320x240:rate=30:duration=1,realtime", {}};
        });
    std::optional<QStringList> problems;
    capture.set("test", "", [&](QStringList p) { problems = p; });
    ASSERT_TRUE(live::spinUntil([&] { return problems.has_value(); }, 10s));
    ASSERT_EQ(*problems, QStringList());
    ASSERT_TRUE(live::spinUntil([&] { return got.size() > 10; }, 10s));
    plugged = false;
    ASSERT_TRUE(live::spinUntil([&] { return capture.gone().camera; }, 10s));
    EXPECT_FALSE(capture.gone().mic); // no microphone chosen
    live::spinFor(1200ms);
    EXPECT_TRUE(capture.gone().camera);
    const size_t away = got.size();
    plugged = true;
    ASSERT_TRUE(live::spinUntil([&] { return got.size() > away + 10; }, 10s));
    EXPECT_TRUE(live::logText().contains("camera test went away"));
    EXPECT_TRUE(live::logText().contains("camera test is back"));
    // Chosen no longer: nothing is gone, nothing is opened again.
    std::optional<QStringList> cleared;
    capture.set("", "", [&](QStringList p) { cleared = p; });
    ASSERT_TRUE(live::spinUntil([&] { return cleared.has_value(); }, 10s));
    EXPECT_EQ(capture.gone(), CaptureSource::Gone{});
}
