/*
 * Tests a serial work queue. Posted jobs run in order on one thread that carries the queue's name,
 * and sync waits until jobs posted before it have run. A sync issued from the queue's own thread
 * does not deadlock, and exceptions thrown in a job reach the caller. Repeating timers stop once
 * cancelled and one more sync has run. onQueue lets a coroutine on a Qt event loop await a job on
 * the queue while that loop keeps turning, then resume back on the loop's thread.
 */
#include "media/Await.h"
#include "media/SerialQueue.h"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>

using namespace vantrel;
using namespace std::chrono_literals;

TEST(SerialQueue, SyncRunsInOrderOnItsOwnThread) {
    SerialQueue q("vantrel.samples");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        q.post([&seen, i] { seen.push_back(i); });
    char name[16] = {};
    // A thread name fits in 16 bytes including the terminator; "vantrel.samples" is 15 characters,
    // so it comes back whole.
    q.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "vantrel.samples");
    // Because sync returns only after the 100 earlier posts have run, the vector can be read here
    // without a lock.
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, SyncFromItsOwnThreadDoesNotDeadlock) {
    SerialQueue q("vantrel.samples");
    bool inner = false;
    q.sync([&] { q.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    EXPECT_EQ(q.syncResult([] { return 42; }), 42);
}

TEST(SerialQueue, SyncPassesExceptionsBack) {
    SerialQueue q("vantrel.samples");
    EXPECT_THROW(q.sync([] { throw std::runtime_error("no"); }), std::runtime_error);
}

TEST(SerialQueue, TimersRepeatAndStopOnCancel) {
    SerialQueue q("vantrel.samples");
    std::atomic<int> fired{0};
    auto id = q.every(5ms, [&] { ++fired; });
    std::this_thread::sleep_for(60ms);
    q.cancel(id);
    // A tick already queued when cancel runs may still fire. This sync waits it out so that
    // 'after' is final, and the 30 ms (six periods) that follow must then add nothing.
    q.sync([] {});
    const int after = fired.load();
    // 60 ms at 5 ms could give about twelve ticks; asking for two lets a slow machine pass.
    EXPECT_GE(after, 2);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired.load(), after);
}

namespace {
QCoro::Task<int> roundTrip(SerialQueue& q, bool* mainResumed, Qt::HANDLE main) {
    const int v = co_await onQueue(q, [&q] {
        EXPECT_TRUE(q.isCurrent());
        return 7;
    });
    *mainResumed = QThread::currentThreadId() == main;
    co_return v * 6;
}
} // namespace

TEST(SerialQueue, AwaitedFromTheEventLoopThreadWithoutBlockingIt) {
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    SerialQueue q("vantrel.samples");

    // The queue is held busy while the main loop keeps turning; a timer on the main
    // thread must fire meanwhile.
    std::atomic<bool> release{false};
    // Keeps the queue busy, so the awaited job cannot run until the main-thread timer fires at 20
    // ms. If awaiting blocked the main thread, that timer would never fire, and only the 5000 ms
    // guard would end the loop, leaving ticked false.
    q.post([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    bool ticked = false, resumedOnMain = false;
    int result = 0;
    QTimer::singleShot(20, [&] {
        ticked = true;
        release = true;
    });
    auto task = roundTrip(q, &resumedOnMain, QThread::currentThreadId());
    task.then([&](int v) {
        result = v;
        app.quit();
    });
    QTimer::singleShot(5000, &app, &QCoreApplication::quit);
    app.exec();
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(resumedOnMain);
    EXPECT_EQ(result, 42);

    // Exceptions come back to the awaiting coroutine.
    bool caught = false;
    auto failing = [](SerialQueue& q, bool* caught) -> QCoro::Task<> {
        try {
            co_await onQueue(q, [] { throw std::runtime_error("gone"); });
        } catch (const std::runtime_error&) {
            *caught = true;
        }
    };
    // Reuses the same application and queue; exec runs the loop again until the failing coroutine
    // finishes.
    failing(q, &caught).then([&] { app.quit(); });
    app.exec();
    EXPECT_TRUE(caught);
}
