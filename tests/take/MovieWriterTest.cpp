#include "take/MovieWriter.h"
#include "Env.h"
#include "Reader.h"
#include "Synth.h"
#include "base/Problem.h"
#include "media/Sample.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <optional>

using namespace vantrel;
using namespace vantrel::test;

namespace {

AudioFormat pcm(double rate, int channels) {
    AudioFormat f;
    f.rate = rate;
    f.channels = channels;
    f.bits = 16;
    return f;
}

// Pictures (30 a second) and 1024-frame tone buffers for the take times [from, to) (sound
// only in whole buffers), in time order, as sources deliver them.
struct Feeder {
    std::optional<VideoDims> dims;
    std::optional<AudioFormat> sound;
    int picture = 0;
    int64_t frames = 0;

    void run(MovieWriter& w, MediaTime from, MediaTime to) {
        const int rate = sound ? static_cast<int>(sound->rate) : 48000;
        for (;;) {
            const MediaTime p = from + MediaTime::ratio(picture, 30);
            const MediaTime s = from + MediaTime::ratio(frames, rate);
            const bool pictureDue = dims && p < to;
            const bool soundDue = sound && s + MediaTime::ratio(1024, rate) <= to;
            if (!pictureDue && !soundDue) break;
            if (pictureDue && (!soundDue || p <= s)) {
                w.append(test::picture(dims->width, dims->height, picture, p), Kind::video, p);
                ++picture;
            } else {
                w.append(tone(frames, 1024, s, rate, sound->channels), Kind::audio, s);
                frames += 1024;
            }
        }
    }
};

class MovieWriterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const {
        return QDir(dir.path()).filePath(name).toStdString();
    }
    QString url(const char* name) const { return QDir(dir.path()).filePath(name); }
};

} // namespace

TEST_F(MovieWriterTest, WritesTheSettingsOfTheTable) {
    struct Case {
        const char* name;
        VideoDims dims;
        std::optional<AudioFormat> hint;
        const char* preset;
        int rate, channels;
        int64_t soundBitrate;
    } cases[] = {
        {"mono48.mov", {320, 180}, pcm(48000, 1), "ultrafast", 48000, 1, 128000},
        {"stereo44.mov", {320, 180}, pcm(44100, 2), "ultrafast", 44100, 2, 192000},
        {"rate32.mov", {320, 180}, pcm(32000, 1), "ultrafast", 48000, 1, 128000},
        {"six.mov", {320, 180}, pcm(48000, 6), "ultrafast", 48000, 2, 192000},
        {"reordered.mov", {320, 180}, pcm(48000, 1), "veryfast", 48000, 1, 128000},
        {"none.mov", {320, 180}, std::nullopt, "superfast", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tuning tuning = offline();
        tuning.preset = c.preset;
        MovieWriter w(url(c.name), c.dims, 3'000'000, c.hint, tuning);
        Feeder feeder{c.dims, c.hint};
        feeder.run(w, sec(10), sec(12.5));
        w.finish(sec(12.5));
        EXPECT_EQ(w.refused(), 0);

        const MovieInfo m = readMovie(path(c.name));
        ASSERT_TRUE(m.ok) << m.error;
        ASSERT_EQ(m.video.size(), 1u);
        const TrackInfo& v = m.video[0];
        EXPECT_EQ(v.codec, "h264");
        EXPECT_EQ(v.profile, "High");
        EXPECT_EQ(v.width, 320);
        EXPECT_EQ(v.height, 180);
        EXPECT_EQ(v.pixelFormat, "yuv420p");
        EXPECT_EQ(v.colour, "bt709/bt709/smpte170m/tv");
        EXPECT_NE(v.settings.find("bitrate=3000 "), std::string::npos) << v.settings;
        EXPECT_NE(v.settings.find("keyint=60 "), std::string::npos) << v.settings;
        EXPECT_NEAR(v.start, 0, 1e-6);
        EXPECT_NEAR(v.end, 2.5, 1e-3);
        EXPECT_EQ(v.packets, 75);
        EXPECT_NEAR(m.duration, 2.5, 2e-3);
        if (!c.hint) {
            EXPECT_EQ(m.tracks, 1);
            continue;
        }
        ASSERT_EQ(m.audio.size(), 1u);
        const TrackInfo& a = m.audio[0];
        EXPECT_EQ(a.codec, "aac");
        EXPECT_EQ(a.profile, "LC");
        EXPECT_EQ(a.rate, c.rate);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_NEAR(a.bitrate, c.soundBitrate, c.soundBitrate / 10); // as measured by the muxer
        EXPECT_NEAR(a.start, 0, 1e-6);
        EXPECT_NEAR(a.end, 2.5, 1e-3);
    }
}

TEST_F(MovieWriterTest, PicturesOfEveryLayoutKeepTheirColoursAndShape) {
    struct Case {
        const char* name;
        AVPixelFormat format;
        VideoDims given;  // size of the delivered pictures
        VideoDims writer; // size the writer was made with
        bool holdable = false; // the writer may keep the picture itself
    } cases[] = {
        {"bgra", AV_PIX_FMT_BGRA, {320, 180}, {320, 180}},
        {"rgba", AV_PIX_FMT_RGBA, {320, 180}, {320, 180}},
        {"argb", AV_PIX_FMT_ARGB, {320, 180}, {320, 180}},
        {"rgb24", AV_PIX_FMT_RGB24, {320, 180}, {320, 180}},
        {"nv12", AV_PIX_FMT_NV12, {320, 180}, {320, 180}},
        {"yuyv", AV_PIX_FMT_YUYV422, {320, 180}, {320, 180}},
        {"uyvy", AV_PIX_FMT_UYVY422, {320, 180}, {320, 180}},
        {"i420", AV_PIX_FMT_YUV420P, {320, 180}, {320, 180}},
        {"j422", AV_PIX_FMT_YUVJ422P, {320, 180}, {320, 180}}, // swscale, full range
        {"odd", AV_PIX_FMT_BGRA, {321, 181}, {321, 181}},      // last column and row dropped
        {"larger", AV_PIX_FMT_BGRA, {640, 360}, {320, 180}},   // scaled
        {"larger-nv12", AV_PIX_FMT_NV12, {640, 360}, {320, 180}},
        {"smaller-yuyv", AV_PIX_FMT_YUYV422, {160, 90}, {320, 180}},
        {"i420-held", AV_PIX_FMT_YUV420P, {320, 180}, {320, 180}, true}, // taken as it is
        {"larger-i420-held", AV_PIX_FMT_YUV420P, {640, 360}, {320, 180}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = url(c.name) + ".mov";
        {
            MovieWriter w(file, c.writer, 2'000'000, std::nullopt, offline());
            for (int i = 0; i < 10; ++i) {
                const MediaTime t = sec(1) + MediaTime::ratio(i, 30);
                SampleRef p = picture(c.given.width, c.given.height, i, t, c.format);
                if (c.holdable)
                    p = Sample::picture(FramePtr(av_frame_clone(p->frame())), t, p->duration(), true);
                w.append(p, Kind::video, t);
            }
            w.finish(sec(1) + MediaTime::ratio(10, 30));
        }
        const MovieInfo m = readMovie(file.toStdString());
        ASSERT_TRUE(m.ok) << m.error;
        ASSERT_EQ(m.video.size(), 1u);
        EXPECT_EQ(m.video[0].width, c.writer.width & ~1);
        EXPECT_EQ(m.video[0].height, c.writer.height & ~1);

        // Picture 5: the bar's middle, the background beside it, the corner square.
        const Frame f = pictureAt(file.toStdString(), 5.0 / 30 + 0.001);
        ASSERT_EQ(f.width, c.writer.width & ~1);
        const double sx = static_cast<double>(f.width) / c.given.width;
        const int barMiddle = static_cast<int>((barX(c.given.width, 5) + c.given.width / 32) * sx);
        for (int y : {f.height / 4, f.height / 2, f.height - 3}) {
            EXPECT_TRUE(near(f.at(barMiddle, y), bar, 30)) << "bar at " << y;
            EXPECT_TRUE(near(f.at(f.width * 3 / 4, y), background, 30)) << "background at " << y;
        }
        EXPECT_TRUE(near(f.at(f.height / 16, f.height / 16), corner, 30));
    }
}

TEST_F(MovieWriterTest, AMovieWithPicturesStartsAtItsFirstPicture) {
    MovieWriter w(url("start.mov"), VideoDims{160, 90}, 1'000'000, pcm(48000, 1), offline());
    // Sound before any picture is dropped without counting.
    w.append(tone(0, 1024, sec(5)), Kind::audio, sec(5));
    w.append(tone(1024, 1024, sec(5.02)), Kind::audio, sec(5.02));
    EXPECT_FALSE(w.first());
    EXPECT_EQ(w.refused(), 0);

    Feeder feeder{VideoDims{160, 90}, std::nullopt};
    feeder.run(w, sec(5.5), sec(6.5));
    ASSERT_TRUE(w.first());
    EXPECT_EQ(*w.first(), sec(5.5));
    // Sound that follows the first picture is written, from the picture's time on.
    for (int k = 0; k < 46; ++k) {
        const MediaTime t = sec(5.5) + MediaTime::ratio(k * 1024, 48000);
        w.append(tone(k * 1024, 1024, t), Kind::audio, t);
    }
    w.finish(sec(6.5));
    const MovieInfo m = readMovie(path("start.mov"));
    ASSERT_EQ(m.audio.size(), 1u);
    EXPECT_NEAR(m.audio[0].start, 0, 1e-6);
    EXPECT_NEAR(m.audio[0].end, 1.0, 1e-3);
    int rate = 0;
    const std::vector<float> s = soundOf(path("start.mov"), &rate);
    ASSERT_GT(s.size(), 1000u);
    // The tone starts at once: the sound from before the first picture is not in the movie.
    float early = 0;
    for (size_t i = 0; i < 480; ++i)
        early = std::max(early, std::fabs(s[i]));
    EXPECT_GT(early, 0.3f);
}

// Pictures of a busy machine come at uneven times, and an encoder that reorders them hands
// out packets whose lengths it does not know. Fragments end wherever the sound or the
// pictures fill them: every picture keeps its own time across every fragment's end.
TEST_F(MovieWriterTest, UnevenPicturesKeepTheirTimesAcrossFragments) {
    Tuning tuning = offline();
    tuning.preset = "veryfast"; // reorders pictures
    MovieWriter w(url("uneven.mov"), VideoDims{320, 180}, 2'000'000, pcm(48000, 1), tuning);
    std::vector<double> fed;
    int64_t frames = 0;
    MediaTime p = sec(2);
    for (int i = 0; i < 150; ++i) {
        w.append(picture(320, 180, i, p), Kind::video, p);
        fed.push_back((p - sec(2)).seconds());
        p = p + ms(i % 3 == 0 ? 50 : 25);
        while (sec(2) + MediaTime::ratio(frames + 1024, 48000) <= p) {
            const MediaTime s = sec(2) + MediaTime::ratio(frames, 48000);
            w.append(tone(frames, 1024, s), Kind::audio, s);
            frames += 1024;
        }
    }
    w.finish(p);
    const MovieInfo m = readMovie(path("uneven.mov"));
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.video.size(), 1u);
    std::vector<double> times = m.video[0].times;
    ASSERT_EQ(times.size(), fed.size());
    for (size_t i = 0; i < fed.size(); ++i)
        EXPECT_NEAR(times[i] - times[0], fed[i], 1e-3) << "picture " << i;
}

TEST_F(MovieWriterTest, SoundOnlyMovieStartsAtItsFirstSound) {
    MovieWriter w(url("sound.mov"), std::nullopt, 0, pcm(44100, 1), offline());
    // Pictures have no input here and change nothing… except that nothing came first.
    Feeder feeder{std::nullopt, pcm(44100, 1)};
    feeder.run(w, sec(7), sec(9));
    EXPECT_EQ(*w.first(), sec(7));
    EXPECT_EQ(w.frames(), 0);
    w.finish(sec(9));
    const MovieInfo m = readMovie(path("sound.mov"));
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.tracks, 1);
    ASSERT_EQ(m.audio.size(), 1u);
    EXPECT_EQ(m.audio[0].rate, 44100);
    EXPECT_NEAR(m.audio[0].start, 0, 1e-6);
    EXPECT_NEAR(m.audio[0].end, 2.0, 1e-3);
    EXPECT_EQ(logLines("sound.mov: 0 pictures"), 1);
}

TEST_F(MovieWriterTest, CountersFollowTheAppendRules) {
    MovieWriter w(url("rules.mov"), VideoDims{160, 90}, 1'000'000, pcm(48000, 1), offline());
    w.append(picture(160, 90, 0, sec(2)), Kind::video, sec(2));
    w.append(picture(160, 90, 1, sec(2)), Kind::video, sec(2));     // same time: dropped
    w.append(picture(160, 90, 2, sec(1.9)), Kind::video, sec(1.9)); // earlier: dropped
    EXPECT_EQ(w.frames(), 1);
    EXPECT_EQ(w.refused(), 0);
    EXPECT_EQ(w.last(), sec(2) + MediaTime::ratio(1, 30));

    // Sound moves `last` but never the picture counters.
    w.append(tone(0, 4800, sec(2)), Kind::audio, sec(2));
    EXPECT_EQ(w.last(), sec(2.1));
    EXPECT_EQ(w.frames(), 1);

    // What cannot be placed or read is refused and counted.
    w.append(picture(160, 90, 3, sec(2.2))->withoutTiming(), Kind::video, sec(2.2));
    AudioFormat packed = pcm(48000, 1);
    packed.linearPCM = false;
    w.append(sound(packed, std::vector<uint8_t>(200), sec(2.2)), Kind::audio, sec(2.2));
    w.append(picture(160, 90, 4, sec(2.3)), Kind::video, MediaTime::invalid());
    EXPECT_EQ(w.refused(), 3);
    EXPECT_EQ(w.frames(), 1);

    w.append(picture(160, 90, 5, sec(2.4)), Kind::video, sec(2.4));
    EXPECT_EQ(w.frames(), 2);
    w.finish(sec(2.5));
    EXPECT_EQ(logLines("rules.mov: 2 pictures, 3 pieces left out because the encoder was busy"), 1);
    EXPECT_EQ(readMovie(path("rules.mov")).video.at(0).packets, 2);
}

// Sound that has to be stretched with silence or cut to stay on its stamps is told in the
// finish line, so a take with lost sound says so.
TEST_F(MovieWriterTest, FinishLineTellsOfSoundKeptInStep) {
    struct Case {
        const char* name;
        int64_t skipMs;   // the stamps jump by this after the fifth 100 ms piece
        const char* line; // what the finish line says
    };
    const Case cases[] = {
        {"steady.mov", 0, "steady.mov: 0 pictures"},
        {"lost.mov", 100,
         "lost.mov: 0 pictures, sound kept in step with 100 ms of silence put in and 0 ms left "
         "out"},
        {"early.mov", -40,
         "early.mov: 0 pictures, sound kept in step with 0 ms of silence put in and 40 ms left "
         "out"},
        {"jitter.mov", -10, "jitter.mov: 0 pictures"}, // within what is taken as jitter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieWriter w(url(c.name), std::nullopt, 0, pcm(48000, 1), offline());
        for (int i = 0; i < 10; ++i) {
            const MediaTime at = ms(100 * i + (i >= 5 ? c.skipMs : 0));
            w.append(tone(int64_t(i) * 4800, 4800, at), Kind::audio, at);
        }
        w.finish(sec(1.2));
        EXPECT_EQ(logLines(c.line), 1) << logText().toStdString();
        const QString noted = QString::fromUtf8(c.name) + ": 0 pictures, sound";
        EXPECT_EQ(logLines(noted), QString::fromUtf8(c.line).contains(", sound") ? 1 : 0);
    }
}

TEST_F(MovieWriterTest, EndsAtTheLaterOfEndAndTheLastSample) {
    struct Case {
        const char* name;
        double end;  // take time given to finish
        double want; // movie length
    } cases[] = {{"early.mov", 10.2, 1.0}, {"late.mov", 13.0, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieWriter w(url(c.name), VideoDims{160, 90}, 1'000'000, pcm(48000, 1), offline());
        Feeder feeder{VideoDims{160, 90}, pcm(48000, 1)};
        feeder.run(w, sec(10), sec(11));
        w.finish(sec(c.end));
        const MovieInfo m = readMovie(path(c.name));
        ASSERT_TRUE(m.ok);
        EXPECT_NEAR(m.duration, c.want, 2e-3);
        EXPECT_NEAR(m.video.at(0).end, c.want, 1e-3);
        EXPECT_NEAR(m.audio.at(0).end, c.want, 1e-3);
        // The last picture stays on show to the end; the sound after the tone is silence.
        EXPECT_TRUE(near(pictureAt(path(c.name), c.want - 0.01).at(120, 45), background));
    }
}

TEST_F(MovieWriterTest, FinishedMovieIsPlainAndSeeks) {
    MovieWriter w(url("plain.mov"), VideoDims{320, 180}, 2'000'000, pcm(48000, 2), offline());
    Feeder feeder{VideoDims{320, 180}, pcm(48000, 2)};
    feeder.run(w, sec(1), sec(13)); // long enough for two fragments while writing
    w.finish(sec(13));
    const MovieInfo m = readMovie(path("plain.mov"));
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(std::count(m.brands.begin(), m.brands.end(), "moof"), 0);
    EXPECT_EQ(std::count(m.brands.begin(), m.brands.end(), "moov"), 1);
    EXPECT_NEAR(m.duration, 12.0, 2e-3);
    for (double t : {2.0, 7.5, 11.9}) {
        const double at = seekLandsAt(path("plain.mov"), t);
        EXPECT_LE(at, t + 1e-6);
        EXPECT_GT(at, t - 2.01); // a key picture at least every 60 pictures
    }
    EXPECT_FALSE(QFile::exists(url("plain.mov") + ".flat"));
}

TEST_F(MovieWriterTest, NothingRecorded) {
    {
        MovieWriter w(url("empty.mov"), VideoDims{160, 90}, 1'000'000, pcm(48000, 1), offline());
        w.append(tone(0, 1024, sec(1)), Kind::audio, sec(1)); // dropped: pictures come first
        try {
            w.finish(sec(2));
            FAIL() << "finished";
        } catch (const Problem& p) {
            EXPECT_EQ(p.text(), "Nothing was recorded.");
        }
        EXPECT_FALSE(QFile::exists(url("empty.mov")));
    }
    {
        // Pictures came, but none could be read.
        MovieWriter w(url("unusable.mov"), VideoDims{160, 90}, 1'000'000, std::nullopt, offline());
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_VAAPI;
        frame->width = 160;
        frame->height = 90;
        w.append(Sample::picture(FramePtr(frame), sec(1), MediaTime::ratio(1, 30)), Kind::video,
                 sec(1));
        EXPECT_EQ(w.refused(), 1);
        try {
            w.finish(sec(2));
            FAIL() << "finished";
        } catch (const Problem& p) {
            EXPECT_EQ(p.text(), "Nothing was recorded.");
        }
        EXPECT_FALSE(QFile::exists(url("unusable.mov")));
    }
}

TEST_F(MovieWriterTest, ProblemsAtTheStart) {
    AudioFormat compressed = pcm(48000, 2);
    compressed.linearPCM = false;
    AudioFormat twelveBits = pcm(48000, 2);
    twelveBits.bits = 12;
    struct Case {
        std::optional<VideoDims> video;
        std::optional<AudioFormat> sound;
        const char* text;
    } cases[] = {
        {VideoDims{1, 1}, std::nullopt, "This computer cannot encode a 1 × 1 picture."},
        {VideoDims{0, 720}, std::nullopt, "This computer cannot encode a 0 × 720 picture."},
        {VideoDims{-4, 4}, std::nullopt, "This computer cannot encode a -4 × 4 picture."},
        {VideoDims{20000, 20000}, std::nullopt, "This computer cannot encode a 20000 × 20000 picture."},
        {VideoDims{16384, 16384}, std::nullopt, "This computer cannot encode a 16384 × 16384 picture."},
        {std::nullopt, compressed, "This computer cannot encode that microphone's sound."},
        {VideoDims{320, 180}, twelveBits, "This computer cannot encode that microphone's sound."},
        {std::nullopt, std::nullopt, "The recording file could not be started."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            MovieWriter w(url("bad.mov"), c.video, 1'000'000, c.sound, offline());
            FAIL() << "made";
        } catch (const Problem& p) {
            EXPECT_EQ(p.text(), QString::fromUtf8(c.text));
        }
        EXPECT_FALSE(QFile::exists(url("bad.mov")));
    }
    // A folder that is not there: the platform's own error.
    try {
        MovieWriter w(url("missing/main.mov"), VideoDims{320, 180}, 1'000'000, std::nullopt);
        FAIL() << "made";
    } catch (const Problem&) {
        FAIL() << "a Problem";
    } catch (const PlatformError& e) {
        EXPECT_TRUE(describe(e).contains("No such file or directory")) << describe(e).toStdString();
    }
}

TEST_F(MovieWriterTest, ABusyEncoderRefusesInsteadOfWaiting) {
    Tuning slow;
    slow.pictureDelay = std::chrono::milliseconds(30);
    slow.preset = "ultrafast";
    MovieWriter w(url("busy.mov"), VideoDims{160, 90}, 1'000'000, std::nullopt, slow);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
        const MediaTime t = sec(1) + MediaTime::ratio(i, 30);
        w.append(picture(160, 90, i, t), Kind::video, t);
    }
    // 60 pictures at 30 ms each would take 1.8 s; appending never waited for them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_GT(w.refused(), 40);
    EXPECT_EQ(w.frames() + w.refused(), 60);
    const int64_t frames = w.frames(), refused = w.refused();
    w.finish(sec(3));
    EXPECT_EQ(readMovie(path("busy.mov")).video.at(0).packets, frames);
    EXPECT_EQ(logLines(QStringLiteral("busy.mov: %1 pictures, %2 pieces left out because the "
                                      "encoder was busy")
                           .arg(frames)
                           .arg(refused)),
              1);
}

TEST_F(MovieWriterTest, CancelRemovesTheMovie) {
    MovieWriter w(url("gone.mov"), VideoDims{160, 90}, 1'000'000, pcm(48000, 1), offline());
    Feeder feeder{VideoDims{160, 90}, pcm(48000, 1)};
    feeder.run(w, sec(1), sec(2));
    w.cancel();
    EXPECT_FALSE(QFile::exists(url("gone.mov")));
    w.append(picture(160, 90, 99, sec(3)), Kind::video, sec(3)); // no longer writing
    EXPECT_EQ(w.frames(), 30);
    try {
        w.finish(sec(3));
        FAIL() << "finished";
    } catch (const Problem& p) {
        EXPECT_EQ(p.text(), "The recording stopped part-way.");
    }
}

namespace {

// One sample value in a layout's bytes.
void put(std::vector<uint8_t>& out, double v, const AudioFormat& f) {
    const int bytes = f.bits / 8;
    uint8_t b[8] = {};
    if (f.isFloat && bytes == 4) {
        const float x = static_cast<float>(v);
        std::memcpy(b, &x, 4);
    } else if (f.isFloat) {
        std::memcpy(b, &v, 8);
    } else {
        const double scale = std::ldexp(1.0, f.bits - 1) - 1;
        int64_t i = std::llround(v * scale);
        if (!f.isSigned) i += static_cast<int64_t>(scale) + 1;
        for (int k = 0; k < bytes; ++k)
            b[k] = static_cast<uint8_t>(static_cast<uint64_t>(i) >> (8 * k));
    }
    if (f.bigEndian) std::reverse(b, b + bytes);
    out.insert(out.end(), b, b + bytes);
}

// `frames` frames of a 440 Hz tone at half of full scale in the given layout.
std::vector<uint8_t> toneBytes(const AudioFormat& f, int64_t from, int frames) {
    std::vector<uint8_t> out;
    auto value = [&](int64_t n) { return 0.5 * std::sin(2 * M_PI * 440 * n / f.rate); };
    if (f.interleaved) {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < f.channels; ++c)
                put(out, value(from + i), f);
    } else {
        for (int c = 0; c < f.channels; ++c)
            for (int i = 0; i < frames; ++i)
                put(out, value(from + i), f);
    }
    return out;
}

} // namespace

TEST_F(MovieWriterTest, SoundOfEveryLayoutKeepsItsPitchAndLevel) {
    auto layout = [](double rate, int channels, int bits, bool isFloat, bool big,
                     bool interleaved = true, bool isSigned = true) {
        AudioFormat f;
        f.rate = rate;
        f.channels = channels;
        f.bits = bits;
        f.isFloat = isFloat;
        f.bigEndian = big;
        f.interleaved = interleaved;
        f.isSigned = isSigned;
        return f;
    };
    struct Case {
        const char* name;
        AudioFormat format;
        bool levelKept; // a downmix changes the level
    } cases[] = {
        {"s16le stereo", layout(48000, 2, 16, false, false), true},
        {"s16be", layout(48000, 1, 16, false, true), true},
        {"s24le", layout(48000, 1, 24, false, false), true},
        {"s24be 44.1k", layout(44100, 1, 24, false, true), true},
        {"s32le", layout(48000, 1, 32, false, false), true},
        {"u8", layout(48000, 1, 8, false, false, true, false), true},
        {"f32le 96k", layout(96000, 1, 32, true, false), true},
        {"f64be", layout(48000, 1, 64, true, true), true},
        {"s16 planar stereo", layout(48000, 2, 16, false, false, false), true},
        {"f32 planar 22.05k", layout(22050, 2, 32, true, false, false), true},
        {"s16 six channels", layout(48000, 6, 16, false, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = url("layout.mov");
        {
            MovieWriter w(file, std::nullopt, 0, c.format, offline());
            const int buffer = 960;
            for (int64_t n = 0; n < c.format.rate; n += buffer) {
                const MediaTime t =
                    sec(3) + MediaTime::ratio(n, static_cast<int64_t>(c.format.rate));
                w.append(sound(c.format, toneBytes(c.format, n, buffer), t), Kind::audio, t);
            }
            EXPECT_EQ(w.refused(), 0);
            w.finish(sec(4));
        }
        int rate = 0;
        const std::vector<float> s = soundOf(file.toStdString(), &rate);
        ASSERT_GE(s.size(), static_cast<size_t>(rate * 0.9));
        // The middle 0.8 s: level and pitch.
        double energy = 0;
        int crossings = 0;
        const size_t from = rate / 10, to = rate * 9 / 10;
        for (size_t i = from; i < to; ++i) {
            energy += s[i] * s[i];
            if (i > from && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
        }
        const double rms = std::sqrt(energy / static_cast<double>(to - from));
        EXPECT_NEAR(crossings, 2 * 440 * 0.8, 8);
        if (c.levelKept)
            EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.03);
        else
            EXPECT_GT(rms, 0.1);
    }
}

TEST_F(MovieWriterTest, OddSamplesNeverBreakTheMovie) {
    AudioFormat none = pcm(48000, 0); // a hint without channels: mono
    MovieWriter w(url("odd.mov"), VideoDims{320, 180}, 1'000'000, none, offline());
    struct Shape {
        int w, h;
        AVPixelFormat format;
    } shapes[] = {{1, 1, AV_PIX_FMT_BGRA},       {2, 2, AV_PIX_FMT_NV12},
                  {3, 1, AV_PIX_FMT_YUYV422},    {1, 720, AV_PIX_FMT_BGRA},
                  {3840, 2160, AV_PIX_FMT_NV12}, {1281, 721, AV_PIX_FMT_YUYV422},
                  {320, 180, AV_PIX_FMT_GRAY8},  {320, 180, AV_PIX_FMT_YUV420P10LE}};
    int i = 0;
    for (const Shape& s : shapes) {
        const MediaTime t = sec(1) + MediaTime::ratio(i, 30);
        w.append(picture(s.w, s.h, i, t, s.format), Kind::video, t);
        ++i;
    }
    // Sound with no whole frame, with a rate of 0, with no channels, and bytes left over.
    AudioFormat noRate = pcm(0, 1), noChannels = pcm(48000, 0);
    w.append(sound(pcm(48000, 1), {}, sec(1)), Kind::audio, sec(1));
    w.append(sound(noRate, std::vector<uint8_t>(100), sec(1.01)), Kind::audio, sec(1.01));
    w.append(sound(noChannels, std::vector<uint8_t>(100), sec(1.02)), Kind::audio, sec(1.02));
    w.append(sound(pcm(48000, 1), std::vector<uint8_t>(4801), sec(1.03)), Kind::audio, sec(1.03));
    EXPECT_EQ(w.frames() + w.refused(), 8 + 2);
    w.finish(sec(1.5));
    const MovieInfo m = readMovie(path("odd.mov"));
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.video.at(0).packets, w.frames());
    EXPECT_EQ(m.audio.at(0).channels, 1);
    EXPECT_NEAR(m.audio.at(0).end, 0.5, 1e-3);
}

namespace {

// A copy of a test picture in a buffer that says when its last holder lets go, like a
// screen grab's segment going back to the grabber.
SampleRef watchedPicture(int index, MediaTime at, std::atomic<bool>& released) {
    const SampleRef drawn = picture(160, 90, index, at);
    const AVFrame* in = drawn->frame();
    const int size = in->linesize[0] * in->height;
    auto* bytes = static_cast<uint8_t*>(av_malloc(size));
    std::memcpy(bytes, in->data[0], size);
    FramePtr frame(av_frame_alloc());
    av_frame_copy_props(frame.get(), in);
    frame->format = in->format;
    frame->width = in->width;
    frame->height = in->height;
    frame->linesize[0] = in->linesize[0];
    frame->buf[0] = av_buffer_create(
        bytes, size,
        [](void* flag, uint8_t* data) {
            av_free(data);
            static_cast<std::atomic<bool>*>(flag)->store(true);
        },
        &released, 0);
    frame->data[0] = bytes;
    return Sample::picture(std::move(frame), at, MediaTime::ratio(1, 30));
}

} // namespace

// A delivered picture goes back to its source once converted, without waiting for the next
// picture (a grab buffer held for nothing is one picture fewer the grabber may take); a
// picture its source still holds, and delivers again, is written again.
TEST_F(MovieWriterTest, APictureGoesBackToItsSourceOnceConverted) {
    Tuning fast;
    fast.preset = "ultrafast";
    MovieWriter w(url("back.mov"), VideoDims{160, 90}, 1'000'000, std::nullopt, fast);
    std::atomic<bool> alone{false}, kept{false};
    w.append(watchedPicture(0, sec(1), alone), Kind::video, sec(1));
    // Nothing else comes until it is back: it must not wait for a successor.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!alone.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(alone.load());

    const MediaTime t1 = sec(1) + MediaTime::ratio(1, 30), t2 = sec(1) + MediaTime::ratio(2, 30);
    const SampleRef held = watchedPicture(1, t1, kept);
    w.append(held, Kind::video, t1);
    w.append(held->retimed(t2), Kind::video, t2); // the same picture again, as a paced feed repeats
    w.finish(sec(2));
    EXPECT_FALSE(kept.load()); // still ours
    EXPECT_EQ(readMovie(path("back.mov")).video.at(0).packets, 3);
}

// A converted picture whose source still holds it keeps that source only while it may come
// again: with the encoder busy and its queue full, a different picture waiting behind it
// sends the held one back at once (a grab buffer, or a test feed's 8 MB picture, is not kept
// while the encoder catches up).
TEST_F(MovieWriterTest, AHeldPictureGoesBackOnceANewerOneWaits) {
    Tuning busy;
    busy.preset = "ultrafast";
    busy.waitForRoom = true;
    busy.pictureDelay = std::chrono::seconds(6); // the encoder stays on its first picture
    MovieWriter w(url("held.mov"), VideoDims{160, 90}, 1'000'000, std::nullopt, busy);
    auto at = [](int i) { return sec(1) + MediaTime::ratio(i, 30); };
    for (int i = 0; i < 7; ++i) // one being encoded, the converted queue full behind it
        w.append(picture(160, 90, i, at(i)), Kind::video, at(i));
    std::atomic<bool> back{false};
    SampleRef held = watchedPicture(7, at(7), back);
    SampleRef ours = held->retimed(at(7)); // its source still holds it, as a paced feed does
    w.append(held, Kind::video, at(7));
    held.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // converted while held
    ours.reset();
    w.append(picture(160, 90, 8, at(8)), Kind::video, at(8));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!back.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(back.load()); // back long before the encoder moves on
    EXPECT_EQ(w.refused(), 0);
    w.cancel();
}
