/*
 * Tests clock(), which turns seconds into "m:ss" or "h:mm:ss" by truncating and clamping negatives
 * to zero. It also tests stamp() for the shape of a recording name. log() must create the
 * directories under XDG_STATE_HOME/Logs and prefix each message with a UTC timestamp. Concurrent
 * writers must not split or lose lines.
 */
#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace vantrel;

TEST(Clock, Table) {
    struct Case {
        double seconds;
        const char* want;
    } cases[] = {{0, "0:00"},          {59.9, "0:59"},      {61, "1:01"}, {3599, "59:59"},
                 {3600, "1:00:00"},    {90000, "25:00:00"}, {-1, "0:00"}, {-0.5, "0:00"},
                 {3661.99, "1:01:01"}, {600, "10:00"}};
    // 59.9 truncates to "0:59", and hours appear only from 3600 on. 90000 gives "25:00:00" because
    // hours do not roll into days.
    for (const auto& c : cases)
        EXPECT_EQ(clock(c.seconds), c.want) << c.seconds;
}

TEST(Stamp, Shape) {
    EXPECT_TRUE(QRegularExpression("^Recording \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d$")
                    .match(stamp())
                    .hasMatch())
        << stamp().toStdString();
}

// The log file's place is fixed on first use, so this one test owns the whole story.
TEST(Log, FileLines) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    // The nested directories do not exist yet; logFilePath must create them.
    qputenv("XDG_STATE_HOME", (state.path() + "/deep/state").toUtf8());
    const QString path = logFilePath();
    EXPECT_EQ(path, state.path() + "/deep/state/Logs/Vantrel Recorder.log");
    EXPECT_TRUE(QDir(state.path() + "/deep/state/Logs").exists());

    log("first");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString first = QString::fromUtf8(f.readAll());
    f.close();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ first\\n$")
                    .match(first)
                    .hasMatch())
        << first.toStdString();

    // An empty message still writes a line ending in "Z ".
    log("");
    // The newline is written as is, so "lines ü" lands on its own line with no timestamp.
    log(QStringLiteral("two\nlines ü"));

    // Eight threads at once: every line whole, none lost, each thread's lines in order.
    constexpr int perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                log(QString("thread %1 line %2 %3").arg(t).arg(i).arg(QString(50, 'x')));
        });
    for (auto& t : threads)
        t.join();

    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The final newline leaves an empty last element, which the loop below skips.
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[1].endsWith("Z ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith("Z two"));
    EXPECT_EQ(lines[3], QString::fromUtf8("lines ü"));

    const QRegularExpression shape("^\\S+Z thread (\\d) line (\\d+) x{50}$");
    int next[8] = {};
    int count = 0;
    for (const QString& line : lines.mid(4)) {
        if (line.isEmpty()) continue;
        const auto m = shape.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        // Each thread's line numbers must appear in order, with no gaps.
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
        ++count;
    }
    EXPECT_EQ(count, 8 * perThread);
}
