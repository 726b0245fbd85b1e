/*
 * Generates test pictures and a sine tone from repeating timers on a SerialQueue, handing each
 * sample to the sink with its track and time. start makes one timer per chosen source and keeps
 * its id in timers_ under lock_; stop cancels them all. Each picture timer owns a shared
 * PictureGenerator with its own FramePool, and the tone timer keeps a shared buffer counter so
 * each step knows how many buffers it still owes.
 */
#include "TestFeed.h"
#include "FramePool.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantrel {

namespace {

using namespace std::chrono_literals;

constexpr int toneRate = 48000;
constexpr int toneFrames = 1024;

struct PictureGenerator {
    Track track;
    QString label;
    int width, height;
    QColor background;
    QFont font;
    MediaTime start;
    std::shared_ptr<FramePool> pool;

    // Paints straight into a pooled buffer through a QImage that wraps it without copying; if the
    // painter cannot start, the frame goes out unpainted.
    SampleRef make() const {
        const MediaTime now = hostNow();
        const double elapsed = (now - start).seconds();
        AVFrame* frame = av_frame_alloc();
        if (!frame) return nullptr;
        frame->format = AV_PIX_FMT_BGRA;
        frame->width = width;
        frame->height = height;
        frame->buf[0] = pool->get();
        if (!frame->buf[0]) {
            av_frame_free(&frame);
            return nullptr;
        }
        frame->data[0] = frame->buf[0]->data;
        // Rows are exactly width×4 bytes, matching the pool's w·h·4 buffer size.
        frame->linesize[0] = width * 4;

        // BGRA in memory is ARGB32 in a little-endian word.
        QImage image(frame->data[0], width, height, frame->linesize[0],
                     QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        if (p.isActive()) {
            p.fillRect(image.rect(), background);
            // The bar sweeps left to right at 160 pixels a second and re-enters at the left;
            // its bottom edge sits 12 % above the bottom of the picture.
            const double x = std::fmod(elapsed * 160.0, width + 120.0) - 120.0;
            const double bottom = height - height * 0.12;
            p.fillRect(QRectF(x, bottom - 60.0, 120.0, 60.0), Qt::white);
            p.setFont(font);
            p.setPen(Qt::white);
            p.setRenderHint(QPainter::TextAntialiasing);
            const QString text = QString::asprintf("%.1f  ", elapsed) + label;
            p.drawText(QPointF(width * 0.06, height - height * 0.45), text);
            p.end();
        }
        return Sample::picture(FramePtr(frame), now, MediaTime::ratio(1, 30));
    }
};

QFont helveticaBold(int pixels) {
    // fontconfig answers Helvetica with its metric twin (Nimbus Sans).
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setStyleHint(QFont::Helvetica);
    return font;
}

AudioFormat monoFormat(bool isFloat) {
    AudioFormat f;
    f.rate = toneRate;
    f.channels = 1;
    f.bits = isFloat ? 32 : 16;
    f.isFloat = isFloat;
    return f;
}

} // namespace

TestFeed::TestFeed(SerialQueue& queue, SampleSink sink) : queue_(queue), sink_(std::move(sink)) {}

TestFeed::~TestFeed() {
    stop();
}

void TestFeed::stop() {
    std::lock_guard guard(lock_);
    for (auto id : timers_)
        queue_.cancel(id);
    timers_.clear();
}

void TestFeed::start(bool camera, bool mic, bool screen) {
    // stop() takes lock_ itself, so it must run before the guard below is taken.
    stop();
    std::lock_guard guard(lock_);
    const auto frameInterval = std::chrono::nanoseconds(1000000000LL / 30);

    // Captured by reference only while start() runs; the timer step holds gen and a copy of the
    // sink by value.
    auto picture = [&](Track track, const char* label, int w, int h, QColor bg, int fontPx) {
        auto gen = std::make_shared<PictureGenerator>(
            PictureGenerator{track, QString::fromUtf8(label), w, h, bg, helveticaBold(fontPx),
                             hostNow(), std::make_shared<FramePool>(size_t(w) * h * 4)});
        timers_.push_back(queue_.every(frameInterval, [gen, sink = sink_] {
            if (auto s = gen->make()) sink(s, gen->track, s->pts());
        }));
    };
    if (camera)
        picture(Track::camera, "Camera test", 1280, 720, QColor::fromRgbF(0.23f, 0.37f, 0.66f),
                180);
    if (screen)
        picture(Track::screen, "Screen test", 1920, 1080, QColor::fromRgbF(0.18f, 0.49f, 0.31f),
                270);
    if (mic) {
        const MediaTime start = hostNow();
        auto counter = std::make_shared<int64_t>(0);
        // 1024 frames at 48 kHz is about 21.3 ms per timer step.
        const auto interval = std::chrono::nanoseconds(1000000000LL * toneFrames / toneRate);
        timers_.push_back(queue_.every(interval, [start, counter, sink = sink_] {
            const double elapsed = (hostNow() - start).seconds();
            // Buffers owed since start: at 0.1 s, 48000·0.1/1024 = 4.69, so 4 are due; the first
            // step, at about 0 s, sends none.
            const auto due = static_cast<int64_t>(std::floor(toneRate * elapsed / toneFrames));
            // A late step catches up with every buffer it missed, so the tone has no holes.
            while (*counter < due) {
                int16_t pcm[toneFrames];
                for (int i = 0; i < toneFrames; ++i) {
                    // The sample index runs on across buffers, so the sine phase carries from one
                    // buffer to the next; 0.15 of full scale is a peak of about 4915.
                    const double n = double(*counter * toneFrames + i);
                    pcm[i] = static_cast<int16_t>(
                        std::trunc(std::sin(n * 2 * M_PI * 440 / toneRate) * 0.15 * 32767));
                }
                // Times come from the counter, not the clock, so consecutive buffers abut exactly
                // however late the step ran.
                const MediaTime pts = start + MediaTime::ratio(*counter * toneFrames, toneRate);
                auto s = Sample::sound(monoFormat(false), pcm, sizeof pcm, pts);
                // The counter advances even when no sample could be made, so that buffer is
                // skipped rather than retried.
                ++*counter;
                if (s) sink(s, Track::mic, pts);
            }
        }));
    }
}

SampleRef TestFeed::sound(const std::vector<float>& samples, bool isFloat) {
    if (isFloat)
        return Sample::sound(monoFormat(true), samples.data(), samples.size() * sizeof(float),
                             hostNow());
    std::vector<int16_t> pcm;
    pcm.reserve(samples.size());
    for (float v : samples) {
        // Values outside -1…1 are clamped rather than wrapped round.
        const double scaled = std::clamp(double(v), -1.0, 1.0) * 32767.0;
        // Truncation toward zero: 0.5 becomes 16383.5, then 16383.
        pcm.push_back(static_cast<int16_t>(std::trunc(scaled)));
    }
    return Sample::sound(monoFormat(false), pcm.data(), pcm.size() * sizeof(int16_t), hostNow());
}

} // namespace vantrel
