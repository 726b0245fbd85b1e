#include "SelfTest.h"

#include "base/Log.h"
#include "base/Problem.h"
#include "editor/Save.h"
#include "editor/Server.h"
#include "media/Await.h"
#include "media/Level.h"
#include "media/SerialQueue.h"
#include "media/TestFeed.h"
#include "take/Finish.h"
#include "take/Take.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantrel {

namespace {

using namespace std::chrono_literals;

constexpr double sourcesWait = 10.0; // seconds for every synthetic source to send something

// The process ends from inside the script, with the worker threads still running: leave
// without running static destructors under their feet.
[[noreturn]] void end(const QByteArray& line, int status) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(nullptr);
    std::_Exit(status);
}

// What is left of `seconds` after `from`, in whole milliseconds rounded up, never less
// than nothing.
std::chrono::milliseconds untilAfter(MediaTime from, double seconds) {
    const double left = std::max(0.0, seconds - (hostNow() - from).seconds());
    return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(left * 1000)));
}

// Sleeps until `seconds` have passed since `from`: a coarse timer may wake a little early.
QCoro::Task<> sleepPast(MediaTime from, double seconds) {
    for (auto left = untilAfter(from, seconds); left.count() > 0; left = untilAfter(from, seconds))
        co_await QCoro::sleepFor(left);
}

QString measured(const SampleRef& s) {
    const auto p = s ? peak(*s) : std::nullopt;
    return QString::asprintf("%.3f", p ? double(*p) : -1.0);
}

struct Run {
    Args args;
    Config config;
    SerialQueue queue{"vantrel.samples"};
    Router router;
    std::unique_ptr<TestFeed> feed;
    std::shared_ptr<Take> take;
    // Which sources have sent anything yet; touched on the samples queue only.
    std::array<bool, 3> heard{};
};

// Whether every source the take records has sent something; on the samples queue.
bool allHeard(const Run& run) {
    const auto heard = [&](Track t) { return run.heard[size_t(t)]; };
    return (!run.take->camera() || heard(Track::camera)) &&
           (!run.take->mic() || heard(Track::mic)) && (!run.take->screen() || heard(Track::screen));
}

QCoro::Task<> script(Run& run) {
    try {
        co_await onQueue(run.queue, [&] { run.router.take = run.take; });

        log(QStringLiteral("level check: ") +
            measured(TestFeed::sound({0.0f, 0.5f, -0.25f, 0.1f}, false)) +
            QStringLiteral(" (want 0.500), ") +
            measured(TestFeed::sound({0.0f, 0.05f, -0.9f, 0.1f}, true)) +
            QStringLiteral(" (want 0.900)"));

        run.feed->start(run.take->camera(), run.take->mic(), run.take->screen());
        // Half a second of lead-in, and then until every source has sent something: on a
        // busy machine the first pictures (fonts being loaded) hold up the first sound on
        // the queue for longer than that. A source that stays silent is still reported, by
        // start(), once the wait runs out.
        const MediaTime fed = hostNow();
        co_await QCoro::sleepFor(500ms);
        for (;;) {
            const bool heard = co_await onQueue(run.queue, [&] { return allHeard(run); });
            if (heard || (hostNow() - fed).seconds() >= sourcesWait) break;
            co_await QCoro::sleepFor(20ms);
        }

        const double half = selfTestHalf(run.args.value(QStringLiteral("--seconds")));
        // Each half is measured from the moment the take really (re)started on the samples
        // queue, so a slow hop onto the queue does not lengthen the take.
        // On a busy machine a half ends later than asked; the take ends in the same step
        // on the queue that measures it (a paused take ends where it paused), and the log
        // tells how long each half really was.
        MediaTime mark, first, second;
        co_await onQueue(run.queue, [&] {
            run.take->start();
            mark = hostNow();
        });
        co_await sleepPast(mark, half);
        co_await onQueue(run.queue, [&] {
            run.take->pause();
            first = hostNow() - mark;
        });
        co_await QCoro::sleepFor(1s);
        co_await onQueue(run.queue, [&] {
            run.take->resume();
            mark = hostNow();
        });
        co_await sleepPast(mark, half);
        co_await onQueue(run.queue, [&] {
            run.take->pause();
            second = hostNow() - mark;
        });
        log(QStringLiteral("self-test halves: %1 s and %2 s")
                .arg(first.seconds(), 0, 'f', 3)
                .arg(second.seconds(), 0, 'f', 3));

        const Take::Result result = co_await finish(run.take, run.queue);
        run.feed->stop();

        QJsonObject answer;
        answer.insert(QStringLiteral("main"), result.main);
        answer.insert(QStringLiteral("offset"), result.offset);
        if (result.second) answer.insert(QStringLiteral("second"), *result.second);

        if (run.args.value(QStringLiteral("--server"))) {
            Server server(run.config.server);
            const Saved saved = co_await save(result, run.config, server);
            const QJsonObject keys = saved.keys();
            for (auto it = keys.begin(); it != keys.end(); ++it)
                answer.insert(it.key(), it.value());
        }
        // QJsonObject keeps its keys sorted; compact form has no white space.
        end(QJsonDocument(answer).toJson(QJsonDocument::Compact), 0);
    } catch (...) {
        end("FAILED: " + describeCurrent().toUtf8(), 1);
    }
}

} // namespace

double selfTestHalf(const std::optional<QString>& seconds) {
    const auto value = seconds ? parseNumber(*seconds) : std::nullopt;
    // A negative, infinite or not-a-number length cannot be waited for: such a value counts
    // as not given. A day per half is more than any check needs.
    if (!value || !std::isfinite(*value) || *value < 0) return 2.0;
    return std::min(*value * 0.5, 86400.0);
}

void selfTest(const QString& folder, const Args& args, const Config& config) {
    // No window is ever shown: draw the test pictures without a display server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "VantrelRecorder";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);

    static Run run;
    run.args = args;
    run.config = config;

    QStringList tracks;
    for (const QString& piece : args.value(QStringLiteral("--mix"))
                                    .value_or(QStringLiteral("camera,mic,screen"))
                                    .split(u','))
        if (!piece.isEmpty()) tracks << piece;

    run.feed = std::make_unique<TestFeed>(
        run.queue, [](const SampleRef& s, Track t, MediaTime h) {
            if (s) run.heard[size_t(t)] = true;
            run.router.feed(s, t, h);
        });
    run.take = std::make_shared<Take>(QDir(folder).absolutePath(), tracks.contains(u"camera"),
                                      tracks.contains(u"mic"), tracks.contains(u"screen"));

    QTimer::singleShot(0, [] { script(run); });
    app.exec();
    end("FAILED: the event loop ended", 1);
}

} // namespace vantrel
