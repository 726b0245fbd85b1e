#include "Env.h"
#include "Reader.h"
#include "Synth.h"
#include "take/MovieWriter.h"
#include "take/Take.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;

namespace {

SampleRef flat(int w, int h, uint8_t level, MediaTime pts) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_BGRA;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h; ++y)
        std::fill(f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + w * 4, level);
    return Sample::picture(FramePtr(f), pts, MediaTime::ratio(1, 30));
}

} // namespace

// Ten minutes fed faster than real time. Every 10 s a white picture and a beep start
// together. The microphone's clock runs 80 ppm slow against the host clock (48 ms over the
// take), its stamps jitter by up to 2 ms, and five of its buffers are lost: the beeps must
// still land on their pictures, and the tracks must end together.
TEST(SoundAndPictures, StayInStepOverTenMinutesOfDriftJitterAndLoss) {
    QTemporaryDir dir;
    const std::string file = QDir(dir.path()).filePath("sync.mov").toStdString();
    constexpr double length = 600, drift = 80e-6, beep = 0.06;
    constexpr int rate = 48000, buffer = 1024;
    const std::set<int64_t> lost{1000, 5000, 9001, 20000, 26000};
    const MediaTime origin = sec(1000);
    auto mark = [](double t) { // the flash and beep nearest before t
        return std::floor((t - 0.5) / 10) * 10 + 0.5;
    };

    MovieWriter w(QString::fromStdString(file), VideoDims{64, 36}, 300'000, AudioFormat{},
                  offline());
    int picture = 0;
    int64_t k = 0; // sound buffer
    uint32_t jitter = 12345;
    std::vector<int16_t> samples(buffer);
    for (;;) {
        const double p = picture / 30.0;
        const double s = static_cast<double>(k * buffer) / rate * (1 + drift);
        if (p >= length && s + buffer * (1 + drift) / rate > length) break;
        if (p < length && p <= s) {
            const bool flash = std::fabs(mark(p + 1e-9) - p) < 1e-9;
            w.append(flat(64, 36, flash ? 255 : 20, origin + sec(p)), Kind::video, origin + sec(p));
            ++picture;
            continue;
        }
        if (!lost.count(k)) {
            for (int i = 0; i < buffer; ++i) {
                const int64_t n = k * buffer + i;
                const double t = static_cast<double>(n) / rate * (1 + drift);
                const bool on = t >= 0.5 && t - mark(t) < beep;
                samples[i] =
                    on ? static_cast<int16_t>(std::sin(2 * M_PI * 440 * n / rate) * 16000) : 0;
            }
            jitter = jitter * 1103515245 + 12345;
            const double wobble =
                (static_cast<double>(jitter >> 16 & 0x7fff) / 0x7fff - 0.5) * 0.004;
            const MediaTime at = origin + sec(s + (k ? wobble : 0));
            AudioFormat f;
            w.append(Sample::sound(f, samples.data(), samples.size() * 2, at), Kind::audio, at);
        }
        ++k;
    }
    w.finish(origin + sec(length));
    EXPECT_EQ(w.refused(), 0);

    const MovieInfo m = readMovie(file);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_LT(std::fabs(m.audio.at(0).end - m.video.at(0).end), 1.0 / 30);
    EXPECT_NEAR(m.video.at(0).end, length, 1e-3);

    std::vector<double> flashes;
    for (const auto& [t, frame] : allPictures(file))
        if (frame.mean() > 128) flashes.push_back(t);
    ASSERT_EQ(flashes.size(), 60u);
    int soundRate = 0;
    const std::vector<float> sound = soundOf(file, &soundRate);
    ASSERT_EQ(soundRate, rate);
    double worst = 0;
    for (double flash : flashes) {
        const size_t from = static_cast<size_t>(std::max(0.0, flash - 0.3) * rate);
        const size_t to = std::min(sound.size(), static_cast<size_t>((flash + 0.3) * rate));
        size_t onset = to;
        for (size_t i = from; i < to; ++i)
            if (std::fabs(sound[i]) > 0.2f) {
                onset = i;
                break;
            }
        ASSERT_LT(onset, to) << "no beep near " << flash;
        worst = std::max(worst, std::fabs(static_cast<double>(onset) / rate - flash));
    }
    EXPECT_LT(worst, 0.02) << "a beep is off its picture by " << worst << " s";
    RecordProperty("worstOffsetMs", static_cast<int>(worst * 1000));
}

// A pause cuts the sound at a piece's edge: the last piece before it runs up to 20 ms past
// the pause, the first one after it starts up to 20 ms after the resume. The sound after a
// resume is placed at its own time, so a beep lands on its flash, not up to 20 ms beside it.
TEST(SoundAndPictures, TheBeepAfterAResumeLandsOnItsFlash) {
    struct Case {
        double before, after; // how far the sound runs past the pause, starts after the resume
    } cases[] = {{0.012, 0.003}, {0.0, 0.011}, {0.019, 0.0}};
    constexpr int rate = 48000, buffer = 960;
    constexpr double cut = 2.0, flashAt = 3.0, length = 4.0, beep = 0.06;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.after);
        QTemporaryDir dir;
        const std::string file = QDir(dir.path()).filePath("resume.mov").toStdString();
        MovieWriter w(QString::fromStdString(file), VideoDims{64, 36}, 300'000, AudioFormat{},
                      offline());
        const MediaTime origin = sec(50);
        std::vector<int16_t> samples(buffer);
        auto sound = [&](double start) {
            for (int i = 0; i < buffer; ++i) {
                const double t = start + static_cast<double>(i) / rate;
                const bool on = t >= flashAt && t < flashAt + beep;
                samples[i] = on ? static_cast<int16_t>(std::sin(2 * M_PI * 440 * t) * 16000) : 0;
            }
            AudioFormat f;
            const MediaTime at = origin + sec(start);
            w.append(Sample::sound(f, samples.data(), samples.size() * 2, at), Kind::audio, at);
        };
        double s = cut + c.before - 0.02 * 100; // 100 pieces, the last one over the pause
        bool resumed = false;
        for (int picture = 0; picture < length * 30; ++picture) {
            const double p = picture / 30.0;
            if (!resumed && p >= cut) {
                w.resumed();
                resumed = true;
                s = cut + c.after;
            }
            const MediaTime at = origin + sec(p);
            w.append(flat(64, 36, std::fabs(p - flashAt) < 1e-9 ? 255 : 20, at), Kind::video, at);
            while (s + 0.02 <= p + 1.0 / 30 && (resumed || s < cut)) {
                sound(s);
                s += 0.02;
            }
        }
        w.finish(origin + sec(length));

        double flash = -1;
        for (const auto& [t, frame] : allPictures(file))
            if (frame.mean() > 128) flash = t;
        ASSERT_NEAR(flash, flashAt, 1e-3);
        int soundRate = 0;
        const std::vector<float> track = soundOf(file, &soundRate);
        ASSERT_EQ(soundRate, rate);
        size_t onset = track.size();
        for (size_t i = static_cast<size_t>((flash - 0.3) * rate); i < track.size(); ++i)
            if (std::fabs(track[i]) > 0.2f) {
                onset = i;
                break;
            }
        ASSERT_LT(onset, track.size()) << "no beep";
        const double off = static_cast<double>(onset) / rate - flash;
        EXPECT_LT(std::fabs(off), 0.002) << "the beep is off its flash by " << off << " s";
    }
}

// The same through a take paused and resumed on the host clock: the beep after the resume
// lands within one piece of sound of its flash (here exactly, pieces being 20 ms).
TEST(SoundAndPictures, ATakeResumedPutsItsBeepOnItsFlash) {
    QTemporaryDir dir;
    Take take(QDir(dir.path()).filePath("take"), true, true, false);
    constexpr int rate = 48000, buffer = 960;
    std::vector<int16_t> samples(buffer);
    MediaTime beepAt = MediaTime::invalid();
    auto sound = [&](MediaTime at) {
        for (int i = 0; i < buffer; ++i) {
            const MediaTime t = at + MediaTime::ratio(i, rate);
            const bool on = beepAt.valid && t >= beepAt && t < beepAt + sec(0.06);
            samples[i] = on ? static_cast<int16_t>(std::sin(2 * M_PI * 440 * i / rate) * 16000) : 0;
        }
        AudioFormat f;
        take.feed(Sample::sound(f, samples.data(), samples.size() * 2, at), Track::mic, at);
    };
    // Samples are stamped ahead of the clock and fed at once: the take places them by
    // their stamps, so a busy machine changes nothing here.
    auto run = [&](MediaTime from, double seconds, double soundOffset, int flashPicture) {
        int k = 0;
        for (int i = 0; i < seconds * 30; ++i) {
            const MediaTime p = from + MediaTime::ratio(i, 30);
            take.feed(flat(64, 36, i == flashPicture ? 255 : 20, p), Track::camera, p);
            for (; k * 0.02 < std::min((i + 1) / 30.0, seconds - soundOffset); ++k)
                sound(from + sec(soundOffset + k * 0.02));
            std::this_thread::sleep_for(std::chrono::milliseconds(3)); // the encoder's turn
        }
    };
    MediaTime t = hostNow();
    take.feed(flat(64, 36, 20, t), Track::camera, t);
    sound(t);
    take.start();
    const MediaTime started = hostNow() + sec(0.01);
    run(started, 1.0, 0.012, -1); // the last piece runs 12 ms past the pause
    while (hostNow() < started + sec(1.0))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    take.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    take.resume();
    const MediaTime resumed = hostNow() + sec(0.001);
    beepAt = resumed + MediaTime::ratio(15, 30);
    run(resumed, 1.0, 0.003, 15);
    while (hostNow() < resumed + sec(1.0))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Take::Halted h = take.halt();
    h.main->finish(h.end);

    const std::string file = h.main->url().toStdString();
    double flash = -1;
    for (const auto& [p, frame] : allPictures(file))
        if (frame.mean() > 128) flash = p;
    ASSERT_GT(flash, 0);
    int soundRate = 0;
    const std::vector<float> track = soundOf(file, &soundRate);
    size_t onset = track.size();
    for (size_t i = static_cast<size_t>((flash - 0.3) * soundRate); i < track.size(); ++i)
        if (std::fabs(track[i]) > 0.2f) {
            onset = i;
            break;
        }
    ASSERT_LT(onset, track.size()) << "no beep";
    const double off = static_cast<double>(onset) / soundRate - flash;
    EXPECT_LT(std::fabs(off), 0.002) << "the beep is off its flash by " << off << " s";
}
