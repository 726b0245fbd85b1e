// Session reports leave one at a time and in order; a waiting one is replaced by a newer.
#include "Fakes.h"

#include "Recorder/Reports.h"

#include <QCoro/QCoroTimer>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::test {
namespace {

// A peer that takes 60 ms to answer each report and notes what it saw.
struct SlowPeer {
    QStringList posted;
    int inFlight = 0;
    int most = 0;

    QCoro::Task<> post(QJsonObject body) {
        posted << body.value("state").toString();
        most = std::max(most, ++inFlight);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(60);
        co_await timer;
        --inFlight;
    }
};

QCoro::Task<> sendAndNote(Reports& reports, QString state, QStringList& settled) {
    QCoro::Task<> sent = reports.send({{"state", state}});
    co_await sent;
    settled << state;
}

TEST(Reports, LeaveOneAtATimeInOrderAndTheNewestReplacesAWaitingOne) {
    auto peer = std::make_shared<SlowPeer>();
    Reports reports([peer](QJsonObject body) { return peer->post(std::move(body)); });
    QStringList settled;
    // The timer's "open", then the new take's "recording" at once, then more while they wait.
    sendAndNote(reports, "open", settled);
    sendAndNote(reports, "recording", settled);
    sendAndNote(reports, "saving", settled);
    ASSERT_TRUE(until([&] { return settled.size() == 3; }, 10));
    EXPECT_EQ(peer->most, 1) << "two reports were on their way at once";
    // "recording" never left: "saving" replaced it while "open" was on its way.
    EXPECT_EQ(peer->posted, (QStringList{"open", "saving"}));
    // Each caller hears back only once its report, or a newer one, has been answered.
    EXPECT_EQ(settled, (QStringList{"open", "recording", "saving"}));

    // A later report waits for nothing that has gone before.
    sendAndNote(reports, "done", settled);
    ASSERT_TRUE(until([&] { return settled.size() == 4; }, 10));
    EXPECT_EQ(peer->posted.last(), "done");
    EXPECT_EQ(peer->most, 1);
}

} // namespace
} // namespace vantrel::test
