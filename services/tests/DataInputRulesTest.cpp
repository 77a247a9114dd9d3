/*
 * Exercises the decisions behind data input with literal values: when closing needs a question,
 * which texts a position push carries, what a timer tick requests, and how ports, log lines and
 * capture names are built. Most rules are plain functions, so their checks stand alone. The ticker
 * and the log hold remember earlier calls, so their expectations depend on the order of the calls
 * before them. Times are passed in as arguments, which lets the tests jump ahead without waiting.
 */
#include "DataInputRules.h"

#include "DateTimeUtils.h"
#include "PositionWindow.h"

#include <gtest/gtest.h>

TEST(DataInputRules, ActiveInputsAndCloseQuestion)
{
    EXPECT_FALSE(IsInputActive({}));
    EXPECT_TRUE(IsInputActive({false, false, false, false, true}));
    EXPECT_TRUE(IsInputActive({true}));
    EXPECT_TRUE(DataInputCloseQuestion({}, false, false, false).isEmpty());
    // The fifth switch alone makes input active, as checked above, yet closing raises no question;
    // the first switch alone does raise one.
    EXPECT_TRUE(DataInputCloseQuestion({false, false, false, false, true}, false, false, false).isEmpty());
    EXPECT_TRUE(DataInputCloseQuestion({true}, false, false, false).startsWith("Data input is enabled"));
    EXPECT_TRUE(DataInputCloseQuestion({true}, true, false, false).isEmpty());
    EXPECT_TRUE(DataInputCloseQuestion({true}, false, false, true).isEmpty());
}

TEST(DataInputRules, PushTakesLatestPositionAndAveragedMotion)
{
    TDisplayTimeFormat format;
    TDataInputTexts t;
    // The literal is split because a hex escape takes in every hex digit that follows, so "\xB007"
    // would not be the byte B0 followed by "07".
    t.InputLatitude = QByteArray("48\xB0" "07.03'N");
    t.InputDateTime = QByteArrayLiteral("2024/03/01 12:00:05");
    t.AvgCourse = QByteArrayLiteral("045T");
    // The padding must be gone from the pushed speed.
    t.AvgSpeed = QByteArrayLiteral("   5.5");
    const TPositionPush p = PositionPushTexts(t, format);
    EXPECT_EQ(p.LatBox, t.InputLatitude);
    EXPECT_TRUE(p.LonBox.isEmpty());  // empty source: the position box keeps its text
    EXPECT_EQ(p.DateTimeBox, QByteArrayLiteral("2024/03/01 12:00:05"));
    EXPECT_EQ(p.CourseBox, QByteArrayLiteral("045T"));
    EXPECT_EQ(p.SpeedBox, QByteArrayLiteral("5.5"));
    EXPECT_TRUE(p.WindSpeedBox.isEmpty());
}

TEST(DataInputRules, TickClearsOnceAfterThirtySecondsWithoutFix)
{
    // TDateTime counts in days, so one second is 1/86400.
    const double second = 1.0 / 86400;
    const TDateTime start = EncodeDateTime(2024, 3, 1, 12, 0);
    TDataInputTicker ticker;
    const TDataInputSwitches nmea{true};
    TDataInputTickActions a = ticker.Tick(start, nmea, start, start);
    EXPECT_TRUE(a.ReadPorts);
    EXPECT_FALSE(a.ClearData);
    EXPECT_FALSE(ticker.Tick(start + 0.05 * second, nmea, start, start).ReadPorts);  // within 0.1 s
    a = ticker.Tick(start + 11 * second, nmea, start, start);
    EXPECT_TRUE(a.NoDataLabel);
    EXPECT_FALSE(a.ClearData);
    EXPECT_TRUE(ticker.Tick(start + 31 * second, nmea, start, start).ClearData);
    EXPECT_FALSE(ticker.Tick(start + 32 * second, nmea, start, start).ClearData);  // once
    ticker.ClearingArmed = true;  // a fix came and went again
    // The later times passed here leave a gap of 70 - 35 = 35 seconds, again over the limit, and
    // the re-armed flag permits a second clearing.
    EXPECT_TRUE(ticker.Tick(start + 70 * second, nmea, start + 35 * second, start + 35 * second).ClearData);
    // Simulation replaces the port reading; the modem is read once a second.
    const TDataInputSwitches sim{true, true, false, false, true};
    a = ticker.Tick(start + 80 * second, sim, start, start);
    EXPECT_FALSE(a.ReadPorts);
    EXPECT_TRUE(a.ReadModem);
    EXPECT_FALSE(ticker.Tick(start + 80.5 * second, sim, start, start).ReadModem);
}

TEST(DataInputRules, LabelsPortsLogAndCapture)
{
    EXPECT_EQ(NmeaLabelText(""), QByteArrayLiteral("No NMEA data"));
    EXPECT_EQ(NmeaLabelText("GPRMC,GPGGA"), QByteArrayLiteral("NMEA data: GPRMC,GPGGA"));
    EXPECT_EQ(ModemGpsPort(""), QByteArrayLiteral("COM1:38400,N,8,1"));
    // A port with only a speed gains the missing ",N,8,1", while the host address below stays
    // unchanged.
    EXPECT_EQ(ModemGpsPort("COM3:9600"), QByteArrayLiteral("COM3:9600,N,8,1"));
    EXPECT_EQ(ModemGpsPort("127.0.0.1:T4001"), QByteArrayLiteral("127.0.0.1:T4001"));

    TLogHold hold;
    EXPECT_EQ(hold.Take("a"), QByteArrayList({"a"}));
    hold.Frozen = true;
    EXPECT_TRUE(hold.Take("b").isEmpty());
    EXPECT_TRUE(hold.Take("c").isEmpty());
    hold.Frozen = false;
    // Lines held during the freeze come out first, in arrival order, followed by the new one.
    EXPECT_EQ(hold.Take("d"), QByteArrayList({"b", "c", "d"}));
    EXPECT_EQ(hold.HeldCount(), 0);
    // A long freeze holds the latest lines only.
    hold.Frozen = true;
    for (int i = 0; i < DataInputLogLines + 5; ++i)
        hold.Take(QByteArray::number(i));
    EXPECT_EQ(hold.HeldCount(), DataInputLogLines);
    hold.Frozen = false;
    const QByteArrayList shown = hold.Take("end");
    // The five oldest lines, 0 to 4, were dropped, and "end" adds one to the full hold. ASSERT
    // stops the test here on a mismatch, before first() and last() could run on an empty list.
    ASSERT_EQ(shown.size(), DataInputLogLines + 1);
    EXPECT_EQ(shown.first(), QByteArray::number(5));
    EXPECT_EQ(shown.last(), "end");

    const TDateTime t = EncodeDateTime(2024, 3, 1, 9, 5, 7);
    // The name stops at the minutes, so the 7 seconds are left out.
    EXPECT_EQ(CaptureProposedName("/data/Capture/", t), QByteArrayLiteral("/data/Capture/NMEA files/NMEA-20240301-0905.txt"));
    EXPECT_EQ(CaptureFileName("/x/run.LOG"), QByteArrayLiteral("/x/run.LOG"));
    // An extension that is not accepted is kept and ".txt" is appended, not substituted.
    EXPECT_EQ(CaptureFileName("/x/run.nmea"), QByteArrayLiteral("/x/run.nmea.txt"));
    EXPECT_EQ(CaptureLine(t, "$GPRMC,1*00"), QByteArrayLiteral("2024/03/01 09:05:07 $GPRMC,1*00"));
}

TEST(DataInputRules, QuickPortChoiceOnlyForOneComPortAt4800)
{
    // An empty list and a port without a speed both qualify; another speed, a network source or a
    // second port after "|" does not.
    const struct {
        const char* list;
        bool quick;
        const char* port;
    } cases[] = {
        {"", true, ""},
        {"COM3:4800;RMC,GGA", true, "COM3"},
        {"COM3;", true, "COM3"},
        {"/dev/ttyUSB0:4800,N,8,1;", true, "/dev/ttyUSB0"},
        {"COM3:38400;", false, ""},
        {"localhost:10110;", false, ""},
        {"U10110;", false, ""},
        {"COM3:4800;|COM4:4800;", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // Starting from a stale value proves that the port is overwritten even when the list is
        // refused.
        QByteArray port = "stale";
        EXPECT_EQ(QuickPortChoice(c.list, port), c.quick);
        EXPECT_EQ(port, QByteArray(c.port));
    }
    EXPECT_EQ(QuickPortList("COM5"), QByteArray("COM5:4800;"));
    EXPECT_EQ(QuickPortList(" "), QByteArray());
}
