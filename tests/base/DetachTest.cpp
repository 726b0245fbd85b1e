#include "base/Detach.h"
#include "base/Log.h"

#include <QCoreApplication>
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

} // namespace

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
