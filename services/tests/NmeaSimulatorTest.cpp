/*
 * Checks the replay of recorded NMEA text by giving the simulator capture files and clock times
 * made up on the spot. The fixture writes lines to a file in a temporary directory, the simulator
 * loads it, and each Step call passes the time as an argument, so no test has to wait. What a step
 * returns is compared together with the state it leaves in the simulator: position, running flag
 * and remaining lines.
 */
#include "NmeaSimulator.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "NmeaFields.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The two zeros stand in for the checksum digits, since NmeaChecksum is handed a whole line here.
// Padding keeps a small sum at two digits: 7 becomes "07".
QByteArray SimSentence(const QByteArray& body)
{
    const QByteArray line = '$' + body + '*';
    return line + QByteArray::number(NmeaChecksum(line + "00"), 16).toUpper().rightJustified(2, '0');
}

class NmeaSimulatorTest : public ::testing::Test
{
protected:
    // A failed write is reported with EXPECT, as ASSERT cannot be used in a function that returns
    // a value.
    QByteArray Write(const QByteArrayList& lines)
    {
        const QByteArray file = UnicodeToAnsi(dir_.filePath(QStringLiteral("capture.txt")));
        EXPECT_TRUE(WriteStringToFile(file, lines.join("\r\n") + "\r\n", false));
        return file;
    }

private:
    QTemporaryDir dir_;
};

} // namespace

TEST(NmeaSimulatorTimes, LineTimeTexts)
{
    // Times are fractions of a day: a bare number counts milliseconds, so 43200000 of 86400000
    // gives 0.5.
    EXPECT_DOUBLE_EQ(SimLineTime("86400000"), 1.0);
    EXPECT_DOUBLE_EQ(SimLineTime("43200000 extra"), 0.5);
    EXPECT_DOUBLE_EQ(SimLineTime("2024/03/01 12:00:00"), EncodeDateTime(2024, 3, 1, 12, 0));
    EXPECT_EQ(SimLineTime("nonsense"), 0);
    EXPECT_EQ(SimLineTime(""), 0);
}

// A capture of the data input window replays at the pace it was recorded; bad checksums are
// skipped; the end stops the replay unless it loops.
TEST_F(NmeaSimulatorTest, ReplaysACaptureAtItsPace)
{
    const QByteArray rmc1 = SimSentence("GPRMC,120000,A,4736.1234,N,12220.2500,W,5.0,045.0,010324,,");
    const QByteArray rmc2 = SimSentence("GPRMC,120002,A,4736.1300,N,12220.2400,W,5.0,045.0,010324,,");
    const QByteArray file = Write({"2024/03/01 12:00:00 " + rmc1, "2024/03/01 12:00:00 $GPGLL,bad*00",
                                   "2024/03/01 12:00:02 " + rmc2});
    TNmeaSimulator sim;
    ASSERT_TRUE(sim.Load(file));
    const TDateTime start = EncodeDateTime(2026, 1, 1, 8, 0);
    TNmeaSimulator::TStep step = sim.Step(start, false, false);
    // The line with the bad checksum counts as played but is missing from Sentences.
    EXPECT_EQ(step.Played, 2);  // the third line is two seconds ahead
    EXPECT_EQ(step.Sentences, QByteArrayList({rmc1}));
    EXPECT_EQ(step.TimeText, QByteArray("2024/03/01 12:00:00"));
    EXPECT_EQ(sim.Index, 2);
    EXPECT_EQ(sim.Step(start + 1.0 / 86400, false, false).Played, 0);
    EXPECT_EQ(sim.Step(start + 2.0 / 86400, true, false).Played, 0);  // paused
    // A requested step gets through the pause. It plays the last line, and without looping that
    // ends the replay and empties Lines.
    sim.StepRequested = true;
    step = sim.Step(start + 2.0 / 86400, true, false);
    EXPECT_EQ(step.Sentences, QByteArrayList({rmc2}));
    EXPECT_TRUE(step.Stopped);
    EXPECT_FALSE(sim.Running);
    EXPECT_TRUE(sim.Lines.isEmpty());
}

TEST_F(NmeaSimulatorTest, UntimedLinesOnePerTickAndLooping)
{
    const QByteArray vtg = SimSentence("GPVTG,045.0,T,,M,5.0,N,9.3,K");
    const QByteArray file = Write({vtg, vtg});
    TNmeaSimulator sim;
    ASSERT_TRUE(sim.Load(file));
    // Both calls pass the same time, so it is the call that moves an untimed replay on, not the
    // clock.
    EXPECT_EQ(sim.Step(1, false, true).Played, 1);
    EXPECT_EQ(sim.Step(1, false, true).Played, 1);
    EXPECT_EQ(sim.Index, 0);  // looped
    EXPECT_TRUE(sim.Running);
    // A failed load also stops the replay that was running.
    EXPECT_FALSE(sim.Load(file + ".missing"));
    EXPECT_FALSE(sim.Running);
}
