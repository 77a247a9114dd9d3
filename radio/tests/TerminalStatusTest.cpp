/*
 * Feeds fixed inputs to the terminal's status helpers and compares the text, width or colour that
 * comes back. Two of the helpers are objects that remember earlier calls, the smoothed reading and
 * the transient notice. Their tests pass the time in as an argument, so the calls within one test
 * build on each other and must stay in order.
 */
#include "TerminalStatus.h"

#include <gtest/gtest.h>

namespace {

// Times are counted in days, so a second is 1/86400.
constexpr double kStatusSecond = 1.0 / 86400.0;

TEST(TerminalStatusTest, SmoothingWeighsReadingsByTheirGap)
{
    const double t0 = 46000.5;
    TSmoothedReading signal;
    EXPECT_DOUBLE_EQ(signal.Update(50, t0), 50);  // first reading counts in full
    // 50 + 0.4 * (100 - 50) = 70. The tolerance is wide because a double near 46000 resolves only
    // about 0.6 microseconds when it counts days, which shifts a gap of 0.1 s slightly.
    EXPECT_NEAR(signal.Update(100, t0 + 0.1 * kStatusSecond), 70, 1e-3);  // 40 % of the way
    EXPECT_NEAR(signal.Update(10, t0 + 1.1 * kStatusSecond), 10, 1e-9);  // a second's gap: unsmoothed
    // The next reading comes only 0.05 s after the last one; getting exactly 80 shows that the 10
    // before it no longer weighs in.
    signal.Clear();  // no reading for a while
    EXPECT_DOUBLE_EQ(signal.Update(80, t0 + 1.15 * kStatusSecond), 80);
}

TEST(TerminalStatusTest, HostRatesShowOnlyWhenSlowOrDebugging)
{
    // The two 45/44 rows differ only in the debug level: 1 hides the normal rate, 2 shows it. 11.6
    // is rounded to 12, and zero rates stay blank even at level 5.
    struct Case {
        double frames, replies;
        int debug;
        const char* text;
    } cases[] = {
        {12, 11.6, 1, "io=12/12"}, {45, 44, 1, ""}, {45, 44, 2, "io=45/44"}, {0, 0, 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalHostRateText(c.frames, c.replies, c.debug), QByteArray(c.text)) << c.frames << c.debug;
}

TEST(TerminalStatusTest, SpeedItemJoinsModeErrorAndSpeed)
{
    // A positive error gets its plus sign, -1000 drops the Freq part, and an empty speed empties
    // the whole item.
    EXPECT_EQ(TerminalSpeedItem("P3", 12, "1800"), "P3: Freq= +12: 1800");
    EXPECT_EQ(TerminalSpeedItem("P3", -7, "1800"), "P3: Freq= -7: 1800");
    EXPECT_EQ(TerminalSpeedItem("P3", -1000, "1800"), "P3: 1800");
    EXPECT_EQ(TerminalSpeedItem("P3", 5, ""), "");
}

TEST(TerminalStatusTest, SpeedBarWidthAndColour)
{
    // 80 * 3 / 6 = 40.
    EXPECT_EQ(TerminalSpeedBarWidth(3, 6, 80), 40);
    EXPECT_EQ(TerminalSpeedBarWidth(0, 6, 80), 20);  // nil level: a quarter
    EXPECT_EQ(TerminalSpeedBarWidth(3, 0, 80), 20);  // no maximum
    EXPECT_EQ(TerminalSpeedBarColour("Pactor: Receive: Traffic"), tbcLime);
    EXPECT_EQ(TerminalSpeedBarColour("Pactor: Idle"), tbcLime);
    EXPECT_EQ(TerminalSpeedBarColour("Pactor: Request"), tbcYellow);
    EXPECT_EQ(TerminalSpeedBarColour("Pactor: Send: Retry"), tbcRed);
    EXPECT_EQ(TerminalSpeedBarColour("Port ERROR"), tbcRed);
    EXPECT_EQ(TerminalSpeedBarColour("Decoder disabled"), tbcFace);
    // This is the same wording the first colour check takes, so the two have to change together.
    EXPECT_EQ(TerminalLinkStatusText("Pactor", 3, 2, 3), "Pactor: Receive: Traffic");
    EXPECT_EQ(TerminalLinkStatusText("Packet", 1, 2, 7), "Packet");
}

}  // namespace

namespace {

TEST(TerminalStatusTest, DriverNoticeShowsTenSecondsAndClearsOnlyItsOwnText)
{
    constexpr double second = 1.0 / 86400;
    const double t0 = 46000.5;
    TTransientNotice notice;
    QByteArray panel = "Connected to W1AW";
    EXPECT_FALSE(notice.Update({}, 0, t0, panel, panel));  // nothing posted yet
    ASSERT_TRUE(notice.Update("PTC-II CRC error, retry", t0, t0 + second, panel, panel));
    EXPECT_EQ(panel, "PTC-II CRC error, retry");
    EXPECT_FALSE(notice.Update("PTC-II CRC error, retry", t0, t0 + 10 * second, panel, panel));
    // 11.5 s is past the limit; the panel ends up empty, and the earlier "Connected to W1AW" is
    // not put back.
    ASSERT_TRUE(notice.Update("PTC-II CRC error, retry", t0, t0 + 11.5 * second, panel, panel));
    EXPECT_TRUE(panel.isEmpty());
    // Shown once: the same notice does not come back.
    EXPECT_FALSE(notice.Update("PTC-II CRC error, retry", t0, t0 + 30 * second, panel, panel));

    // A panel text set meanwhile by the link stays when the notice runs out.
    ASSERT_TRUE(notice.Update("PTC-II not answering, retry", t0 + 40 * second, t0 + 40 * second, panel, panel));
    // The panel now differs from the notice's text, so running out after 51 - 40 = 11 s must not
    // touch it.
    panel = "Connect from W1AW (Pactor-3)";
    EXPECT_FALSE(notice.Update("PTC-II not answering, retry", t0 + 40 * second, t0 + 51 * second, panel, panel));
    EXPECT_EQ(panel, "Connect from W1AW (Pactor-3)");
}

TEST(TerminalStatusTest, LockPictureOnlyForConnectedEncryptedLinks)
{
    EXPECT_TRUE(TerminalPanelShowsLock(true, "Connected to W1AW"));
    EXPECT_FALSE(TerminalPanelShowsLock(false, "Connected to W1AW"));
    // "Connect from" shares its first word stem with "Connected to", so a check for "Connect"
    // alone would fail here.
    EXPECT_FALSE(TerminalPanelShowsLock(true, "Connect from W1AW (Pactor-3)"));
    EXPECT_FALSE(TerminalPanelShowsLock(true, "Autocall: Calling"));
}

TEST(TerminalStatusTest, FontSettingRoundTrips)
{
    const TTerminalFontSetting written{"Courier New", 11, true, false};
    const QByteArray text = FormatTerminalFont(written);
    EXPECT_EQ(text, "Courier New,11,Bold");
    const TTerminalFontSetting read = ParseTerminalFont(text);
    EXPECT_EQ(read.Name, "Courier New");
    EXPECT_EQ(read.Size, 11);
    EXPECT_TRUE(read.Bold);
    EXPECT_FALSE(read.Italic);

    // Blanks around a field, letter case and the order of the styles must not matter.
    const TTerminalFontSetting odd = ParseTerminalFont("Mono, big ,ITALIC,bold");
    EXPECT_EQ(odd.Name, "Mono");
    EXPECT_EQ(odd.Size, 0);  // not a number: default size
    EXPECT_TRUE(odd.Bold);
    EXPECT_TRUE(odd.Italic);
}

}  // namespace
