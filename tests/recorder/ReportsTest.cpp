// Session reports go each on its own; a last report waits for the ones before it, but not
// for ever; reports still on their way when the recorder goes are ended, not left hanging.
#include "Fakes.h"

#include "Recorder/Reports.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace vantrel::test {
namespace {

// A peer that answers each report after the time given for its state (never, for a state
// not listed, until let go) and notes what it saw.
class SlowPeer : public QObject {
    Q_OBJECT
public:
    std::map<QString, int> answerAfter; // ms
    QStringList posted, answered;
    int inFlight = 0, most = 0, ended = 0;

    QCoro::Task<> post(QJsonObject body) {
        const QString state = body.value("state").toString();
        posted << state;
        most = std::max(most, ++inFlight);
        if (auto it = answerAfter.find(state); it != answerAfter.end()) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(it->second);
            co_await timer;
        } else {
            co_await qCoro(this, &SlowPeer::letGo);
        }
        --inFlight;
        answered << state;
        ++ended;
    }

signals:
    void letGo();
};

QCoro::Task<> sendAndNote(Reports& reports, QString state, QStringList& settled, bool last = false) {
    QCoro::Task<> sent = last ? reports.sendLast({{"state", state}}) : reports.send({{"state", state}});
    co_await sent;
    settled << state;
}

TEST(Reports, ASlowAnswerHoldsUpNoOtherReport) {
    SlowPeer peer;
    peer.answerAfter = {{"open", 1500}, {"recording", 10}};
    QStringList settled; // outlives the reports, which end theirs as they go
    Reports reports([&peer](QJsonObject body) { return peer.post(std::move(body)); });
    sendAndNote(reports, "open", settled);
    sendAndNote(reports, "recording", settled);
    // Both are with the peer at once, and the quick one is answered first.
    EXPECT_EQ(peer.posted, (QStringList{"open", "recording"}));
    EXPECT_EQ(peer.most, 2);
    ASSERT_TRUE(until([&] { return settled.size() == 2; }, 10));
    EXPECT_EQ(settled, (QStringList{"recording", "open"}));
}

TEST(Reports, TheLastReportLandsAfterEveryEarlierOne) {
    SlowPeer peer;
    peer.answerAfter = {{"open", 300}, {"recording", 100}, {"closed", 10}, {"done", 10}};
    QStringList settled; // outlives the reports, which end theirs as they go
    Reports reports([&peer](QJsonObject body) { return peer.post(std::move(body)); });
    sendAndNote(reports, "open", settled);
    sendAndNote(reports, "recording", settled);
    sendAndNote(reports, "closed", settled, true);
    EXPECT_EQ(peer.posted, (QStringList{"open", "recording"})); // "closed" waits
    ASSERT_TRUE(until([&] { return settled.size() == 3; }, 10));
    EXPECT_EQ(peer.posted, (QStringList{"open", "recording", "closed"}));
    EXPECT_EQ(peer.answered, (QStringList{"recording", "open", "closed"}));
    EXPECT_EQ(settled.last(), "closed");

    // Nothing before it: it goes at once.
    sendAndNote(reports, "done", settled, true);
    EXPECT_EQ(peer.posted.last(), "done");
    EXPECT_TRUE(until([&] { return settled.size() == 4; }, 10));
}

TEST(Reports, TheLastReportWaitsForAnUnansweredOneOnlyForAWhile) {
    SlowPeer peer;
    peer.answerAfter = {{"closed", 10}};
    QStringList settled; // outlives the reports, which end theirs as they go
    Reports reports([&peer](QJsonObject body) { return peer.post(std::move(body)); });
    sendAndNote(reports, "saving", settled); // never answered
    QElapsedTimer waited;
    waited.start();
    sendAndNote(reports, "closed", settled, true);
    ASSERT_TRUE(until([&] { return settled.contains("closed"); }, 20));
    EXPECT_GE(waited.elapsed(), Reports::settleLimit.count() - 50);
    EXPECT_EQ(peer.posted, (QStringList{"saving", "closed"}));
    emit peer.letGo();
}

// A report the peer never answers is ended when the reports go: its transport is told to
// give up and the report's coroutine runs to its end.
TEST(Reports, ReportsUnderWayEndWithTheirOwner) {
    SlowPeer peer;
    int stops = 0;
    QStringList settled;
    {
        Reports reports([&peer](QJsonObject body) { return peer.post(std::move(body)); },
                        [&] {
                            ++stops;
                            // The transport lets go from the event loop, as the network does.
                            QTimer::singleShot(30, &peer, [&] { emit peer.letGo(); });
                        });
        sendAndNote(reports, "recording", settled);
        sendAndNote(reports, "saving", settled);
        sendAndNote(reports, "closed", settled, true); // still waiting for the two
        ASSERT_EQ(reports.underWay(), 2);
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(peer.ended, 2);
    EXPECT_EQ(settled, (QStringList{"closed", "recording", "saving"}));
    EXPECT_EQ(peer.posted, (QStringList{"recording", "saving"})); // "closed" gave up
}

} // namespace
} // namespace vantrel::test

#include "ReportsTest.moc"
