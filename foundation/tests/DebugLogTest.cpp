/*
 * Checks the debug, startup and trace logs by writing into a temporary folder and comparing the
 * raw bytes that arrive there. Lines first enter a queue and reach the disk on a flush, so the
 * tests look at both the queue length and the file. Level, file name and queues are shared by the
 * whole process, so the fixture saves, clears and restores them around each test that uses it. A
 * pinned clock makes the stamps predictable where exact text is compared.
 */
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "ProgramClock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Gives an empty array both for a file that can't be opened and for an empty one.
QByteArray Raw(const QByteArray& path)
{
    QFile f(AnsiToUnicode(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A log file in a temporary folder; level, file name and queue restored afterwards.
class DebugLogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        dir_ = UnicodeToAnsi(tmp_.path()) + '/';
        log_ = dir_ + DebugLogFileBaseName;
        oldLevel_ = DebugLevel;
        oldName_ = DebugLogFileName();
        // Emptied before the switch, so lines left by earlier code neither reach the new file nor
        // upset the counts.
        ClearDebugLogQueue();
        SetDebugLogFileName(log_);
    }
    void TearDown() override
    {
        // Leftover lines must go before the old name comes back, or a later flush could write them
        // to that file.
        ClearDebugLogQueue();
        DebugLevel = oldLevel_;
        SetDebugLogFileName(oldName_);
        // Lets the next test start without a trace queue, whatever order the tests run in.
        FreeTraceQueue();
    }

    QTemporaryDir tmp_;
    QByteArray dir_;
    QByteArray log_;
    int oldLevel_ = 0;
    QByteArray oldName_;
};

TEST_F(DebugLogFileTest, LevelsFilterAndLinesCarryTheStamp)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9));
    struct Case
    {
        int threshold, level;
        bool written;
    };
    // A line is kept when its level is not above the threshold: 19 passes at 20, while 4 is
    // dropped at 3.
    const Case cases[] = {{3, 3, true}, {3, 4, false}, {0, 0, true}, {0, 1, false}, {20, 19, true}, {1, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << "/" << c.level);
        DebugLevel = c.threshold;
        WriteDebugLog(c.level, "message");
        EXPECT_EQ(QueuedDebugLogLines(), c.written ? 1 : 0);
        ClearDebugLogQueue();
    }
    DebugLevel = 1;
    DebugLog("first");
    // The third argument flushes at once, and "first", still queued, goes out ahead of "second".
    WriteDebugLog(1, "second", true);
    EXPECT_EQ(QueuedDebugLogLines(), 0);
    EXPECT_EQ(Raw(log_), "2024/03/05 14:07:09 first\r\n2024/03/05 14:07:09 second\r\n");

    QueueDebugLogLine("as is");
    FlushDebugLog(false);
    EXPECT_TRUE(Raw(log_).endsWith("second\r\nas is\r\n"));

    // Without a file name nothing is queued at all, whatever the level.
    SetDebugLogFileName({});
    DebugLevel = 20;
    WriteDebugLog(0, "lost");
    QueueDebugLogLine("lost too");
    EXPECT_EQ(QueuedDebugLogLines(), 0);
}

TEST_F(DebugLogFileTest, LockedFileKeepsTheLinesQueued)
{
    DebugLevel = 1;
    // The file has to exist already, as open() without O_CREAT won't make it.
    ASSERT_TRUE(WriteStringToFile(log_, "", false));
    const int fd = ::open(log_.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file, not to the process, so it also conflicts with a lock
    // sought through another open in this same program.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    DebugLog("a");
    DebugLog("b");
    const auto start = std::chrono::steady_clock::now();
    FlushDebugLog(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(QueuedDebugLogLines(), 2);

    // A forced flush keeps retrying the first line; here the file comes free after a moment.
    std::thread releaser([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
    });
    FlushDebugLog(true);
    releaser.join();
    EXPECT_EQ(QueuedDebugLogLines(), 0);
    const QByteArray text = Raw(log_);
    // More than two line ends would mean that a retry had written a line again.
    EXPECT_EQ(text.count('\n'), 2);
    EXPECT_TRUE(text.contains(" a\r\n"));
    EXPECT_TRUE(text.endsWith(" b\r\n"));
}

TEST_F(DebugLogFileTest, ConcurrentFlushesWriteEveryLineOnceInOrder)
{
    DebugLevel = 2;
    constexpr int Writers = 8;
    constexpr int Lines = 400;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < Lines; ++i)
                WriteDebugLog(1, "w" + QByteArray::number(w) + " " + QByteArray::number(i));
        });
    std::vector<std::thread> flushers;
    for (int f = 0; f < 2; ++f)
        flushers.emplace_back([f, &done] {
            for (int i = 0; !done; ++i)
                WriteDebugLog(2, "f" + QByteArray::number(f) + " " + QByteArray::number(i), true);
        });
    for (int i = 0; i < 50; ++i) {
        FlushDebugLog(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : threads)
        t.join();
    // Set only after the writers are joined, so forced flushes go on for as long as writer lines
    // are being queued.
    done = true;
    for (auto& t : flushers)
        t.join();
    FlushDebugLog(true);
    EXPECT_EQ(QueuedDebugLogLines(), 0);

    // Slots 0 to 7 count the writers, 8 and 9 the flushers: "f1" lands in 8 + 1 = 9.
    QList<int> next(Writers + 2, 0);
    int writerLines = 0;
    for (const QByteArray& line : Raw(log_).split('\n')) {
        if (line.isEmpty())
            continue;
        ASSERT_TRUE(line.endsWith('\r'));
        const QList<QByteArray> parts = line.chopped(1).split(' ');
        ASSERT_EQ(parts.size(), 4) << line.constData();
        const QByteArray who = parts[2];
        const int n = parts[3].toInt();
        const int slot = who.startsWith('w') ? who.mid(1).toInt() : Writers + who.mid(1).toInt();
        // Each thread numbers its lines from 0, so a gap, a repeat or a swap all show here: 0, 1,
        // 3 fails at 3, where 2 is due.
        ASSERT_EQ(n, next[slot]) << "line out of order or repeated: " << line.constData();
        ++next[slot];
        writerLines += who.startsWith('w');
    }
    // Lines missing from a writer's end leave no gap for the order check, so the total of 8 * 400
    // = 3200 is compared too.
    EXPECT_EQ(writerLines, Writers * Lines);
}

TEST(DebugLogStamp, LogTimeStampForms)
{
    const TDateTime t = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
    // The first flag adds milliseconds, the second the date; the blank at the end is part of the
    // stamp.
    EXPECT_EQ(LogTimeStamp(false, false, t), "14:07:09 ");
    EXPECT_EQ(LogTimeStamp(false, true, t), "2024/03/05 14:07:09 ");
    EXPECT_EQ(LogTimeStamp(true, true, t), "2024/03/05 14:07:09.250 ");
    EXPECT_EQ(LogTimeStamp(true, false, t), "14:07:09.250 ");
    ScopedTestClock clock(EncodeDateTime(2001, 2, 3, 4, 5, 6));
    EXPECT_EQ(LogTimeStamp(false, true), "2001/02/03 04:05:06 ");
}

TEST_F(DebugLogFileTest, StartupLogBesideTheProgram)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9));
    DebugLevel = 0;
    StartStartupLog(dir_);
    EXPECT_EQ(DebugLevel, 20);
    EXPECT_EQ(DebugLogFileName(), dir_ + "Startup.log");
    // The line is on disk without a flush from the test, and the level has risen from 0 to 20.
    EXPECT_EQ(Raw(dir_ + "Startup.log"), "2024/03/05 14:07:09 Set debug level=20\r\n");
}

TEST_F(DebugLogFileTest, TraceLogDoesNothingUntilItsQueueExists)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9));
    const QByteArray trace = dir_ + "Trace.log";
    AddTraceLine("ignored");
    FlushTraceLog(trace, true);
    EXPECT_FALSE(TraceQueueExists());
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(trace)));

    CreateTraceQueue();
    AddTraceLine("one");
    AddTraceLine("two");
    // The folder doesn't exist, so the write fails; the lines must stay queued with either value
    // of the flag.
    FlushTraceLog(dir_ + "missing/Trace.log", true);
    EXPECT_EQ(QueuedTraceLines(), 2);
    FlushTraceLog(dir_ + "missing/Trace.log", false);
    EXPECT_EQ(QueuedTraceLines(), 2);
    FlushTraceLog(trace, true);
    EXPECT_EQ(QueuedTraceLines(), 0);
    EXPECT_EQ(Raw(trace), "2024/03/05 14:07:09.000 one\r\n2024/03/05 14:07:09.000 two\r\n");
    AddTraceLine("three");
    FlushTraceLog(trace, false);
    EXPECT_TRUE(Raw(trace).endsWith("09.000 two\r\n2024/03/05 14:07:09.000 three\r\n"));
}

}  // namespace
