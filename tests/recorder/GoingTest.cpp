// A recorder that goes while its coroutines wait leaves none of them suspended: a
// coroutine nobody resumes holds its memory, and whatever it holds, for ever.
#include "Fakes.h"

#include "base/Detach.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::test {
namespace {

using Phase = Recorder::Phase;

// Each case leaves the recorder waiting in its own timers (the default sleep), not in a
// fake's: the countdown's second, the armed cross's six seconds, the automatic start's
// lead, and a last report held up behind one the editor never answers.
TEST(RecorderGoes, NothingIsLeftWaiting) {
    QTcpServer silent; // takes connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    struct Case {
        const char* name;
        std::function<void(Config&)> configure;
        std::function<void(Recorder&)> act;
        Phase phase;
    };
    const Case cases[] = {
        {"countdown", [](Config& c) { c.test = true; }, [](Recorder& r) { r.begin(); },
         Phase::countdown},
        {"armed cross", [](Config&) {},
         [](Recorder& r) {
             Recorder::Pose recording;
             recording.phase = Phase::recording;
             r.pose(recording);
             r.close();
             EXPECT_TRUE(r.armed());
         },
         Phase::recording},
        {"automatic start",
         [](Config& c) {
             c.test = true;
             c.auto_ = 5;
         },
         [](Recorder&) {}, Phase::setup},
        {"last report",
         [&](Config& c) {
             c.session = "s-going";
             c.server = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
         },
         [](Recorder& r) { r.close(); }, Phase::setup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = detachedRunning();
        Rig rig;
        Config config;
        c.configure(config);
        RecorderParts parts = rig.parts();
        parts.sleep = nullptr; // the recorder's own waits
        auto r = std::make_unique<Recorder>(config, std::move(parts));
        r->open();
        c.act(*r);
        spin(0.1);
        EXPECT_EQ(r->phase(), c.phase);
        EXPECT_GT(detachedRunning(), before); // it does wait
        r.reset();
        EXPECT_EQ(detachedRunning(), before);
    }
}

} // namespace
} // namespace vantrel::test
