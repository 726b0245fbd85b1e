#include "base/Detach.h"
#include "base/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantrel;

namespace {

QCoro::Task<> failLater(bool* reached) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    *reached = true;
    throw std::runtime_error("The disk went away.");
}

QCoro::Task<> failAtOnce() {
    throw std::runtime_error("Nothing to start.");
    co_return;
}

QCoro::Task<> succeed(bool* reached) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    *reached = true;
}

// Sleeps three times in a row, then notes that it got through.
QCoro::Task<> sleepThrice(Waits* waits, std::chrono::milliseconds span, int* through) {
    for (int i = 0; i < 3; ++i)
        co_await waits->sleep(span);
    ++*through;
}

} // namespace

// A wait ends by its timer while its owner lives, and at once, without the event loop,
// when the owner goes: a coroutine woken so, sleeping again in the going Waits, is not
// held there either, and no detached coroutine is left running.
TEST(Detach, WaitsEndWithTheirOwner) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    ASSERT_EQ(detachedRunning(), 0);

    auto owner = std::make_unique<QObject>();
    auto* waits = new Waits(owner.get());
    int quick = 0, slow = 0;
    detach(sleepThrice(waits, std::chrono::milliseconds(1), &quick), QStringLiteral("quick"));
    detach(sleepThrice(waits, std::chrono::hours(1), &slow), QStringLiteral("slow"));
    EXPECT_EQ(detachedRunning(), 2);
    EXPECT_EQ(waits->asleep(), 2);
    const QDeadlineTimer deadline(30'000); // a busy machine's timers fire late
    while (quick == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    ASSERT_EQ(quick, 1);
    EXPECT_EQ(slow, 0);
    EXPECT_EQ(detachedRunning(), 1);
    EXPECT_EQ(waits->asleep(), 1);

    owner.reset();
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(detachedRunning(), 0);
}

// A coroutine nobody awaits still runs to its end, and what escapes it reaches the log with
// what it was doing, whether it fails before or after its first suspension.
TEST(Detach, WhatEscapesIsLogged) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    int argc = 0;
    QCoreApplication app(argc, nullptr);

    bool failed = false, done = false;
    detach(failLater(&failed), QStringLiteral("the test step"));
    detach(failAtOnce(), QStringLiteral("the early step"));
    detach(succeed(&done), QStringLiteral("the quiet step"));
    for (int i = 0; i < 2000 && !(failed && done); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(done);

    QFile f(logFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("the test step failed: The disk went away.")) << text.toStdString();
    EXPECT_TRUE(text.contains("the early step failed: Nothing to start.")) << text.toStdString();
    EXPECT_FALSE(text.contains("the quiet step")) << text.toStdString();
}
