/*
 * Checks how navigation log entries are built from the texts of the position boxes, appended to
 * GPX or CSV files, and timed by a report interval. Most tests make a TNavLogEntry first and hand
 * it to a writer with a path and, for GPX, a new-segment flag. The writers change both arguments:
 * the path gets the extension of the format, and the flag is cleared once a point is in the file.
 * Tests that write twice rely on that state being carried from call to call. Results are read back
 * from disk, by lines or as raw bytes where line ends matter.
 */
#include "NavLogs.h"

#include "DateTimeUtils.h"
#include "DelimitedFields.h"
#include "FileIO.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The clock stands at 2024-03-02 06:00, since the GPX header, the track name and the proposed file
// name take their date or time from it. gtest builds a new fixture for each test, so no log file
// is carried over from one test to the next.
class NavLogTest : public ::testing::Test {
protected:
    NavLogTest()
        : clock_(EncodeDateTime(2024, 3, 2, 6, 0))
    {
    }

    QByteArray Path(const char* name) const { return QFile::encodeName(dir_.path()) + '/' + name; }

    static QByteArrayList ReadLines(const QByteArray& path)
    {
        QByteArrayList lines;
        ReadFileToStrings(path, &lines);
        return lines;
    }

    // The entry's time is 05:30, half an hour before the test clock, so that a point's time cannot
    // be mistaken for the creation time in the header.
    static TNavLogEntry Entry(const char* speed = "10")
    {
        return MakeNavLogEntry("47 36.12N", "122 20.25W", EncodeDateTime(2024, 3, 2, 5, 30), "270T", speed);
    }

    ScopedTestClock clock_;
    QTemporaryDir dir_;
};

} // namespace

TEST_F(NavLogTest, EntryValuesFromTheBoxes)
{
    const TNavLogEntry e = Entry();
    // Degrees and minutes become signed decimal degrees: 47 + 36.12 / 60 = 47.602, and 122 + 20.25
    // / 60 = 122.3375, negative for west.
    EXPECT_EQ(e.Latitude, QByteArray("47.602000"));
    EXPECT_EQ(e.Longitude, QByteArray("-122.337500"));
    EXPECT_EQ(e.Course, QByteArray("270.0"));
    EXPECT_EQ(e.SpeedKnots, QByteArray("10"));
    // One knot is 1852 m in 3600 s, so 10 knots are 5.144 m/s, written with two decimals.
    EXPECT_EQ(e.SpeedMetres, QByteArray("5.14"));
    // Unreadable position and course texts give empty fields, but a speed that is no number still
    // gives 0.00 in metres per second.
    const TNavLogEntry empty = MakeNavLogEntry("", "x", 0, "", "fast");
    EXPECT_TRUE(empty.Latitude.isEmpty());
    EXPECT_TRUE(empty.Longitude.isEmpty());
    EXPECT_TRUE(empty.Course.isEmpty());
    EXPECT_EQ(empty.SpeedMetres, QByteArray("0.00"));
}

TEST(NavLogCreatorTest, NamesTheRunningProgramAndItsVersion)
{
    // Name and version belong to the whole process, so they are kept here and put back at the end
    // for the tests that run later. The checks between are EXPECT, not ASSERT, so a failure does
    // not skip the restoring.
    const QString name = QCoreApplication::applicationName(), version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(NavLogCreator(), QByteArray("Brevant 3.5"));
    QCoreApplication::setApplicationName(QStringLiteral("Brevant3"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.5.054"));
    EXPECT_EQ(NavLogCreator(), QByteArray("Brevant3 3.5.054"));
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
}

TEST_F(NavLogTest, FirstGpxEntryMakesTheFileWithOneTrackAndSegment)
{
    // The path starts with a .txt ending to show that the writer replaces it and hands the new
    // name back through the argument.
    QByteArray path = Path("log.txt");
    bool newSegment = true;
    ASSERT_TRUE(WriteGpxLogEntry(path, Entry(), newSegment, "Brevant 3.5.054"));
    EXPECT_TRUE(path.endsWith("/log.gpx"));
    EXPECT_FALSE(newSegment);

    const QByteArrayList lines = ReadLines(path);
    // 22 lines: 11 of header up to <time>, then 11 from <trk> to </gpx>, which are compared in
    // full below.
    ASSERT_EQ(lines.size(), 12 + 4 + 2 + 4);
    EXPECT_EQ(lines[0], QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"));
    EXPECT_EQ(lines[2], QByteArray("<gpx"));
    EXPECT_TRUE(lines[8].startsWith(" creator=\"Brevant 3.5.054 - "));
    EXPECT_EQ(lines[9], QByteArray("<name>Log Created 2024-03-02</name>"));
    EXPECT_EQ(lines[10], QByteArray("<time>2024-03-02T06:00:00Z</time>"));
    EXPECT_EQ(lines.mid(11),
              (QByteArrayList{"<trk>", " <name>Track started 2024-03-02 06:00:00 (utc)</name>", " <number>1</number>",
                              "<trkseg>", "<trkpt lat=\"47.602000\" lon=\"-122.337500\">",
                              " <time>2024-03-02T05:30:00Z</time>", " <course>270.0</course> <speed>5.14</speed>",
                              "</trkpt>", "</trkseg>", "</trk>", "</gpx>"}));
    // Checked on the raw bytes, because the list of lines no longer shows the CR LF after the last
    // tag.
    EXPECT_TRUE(ReadFileToString(path).endsWith("</gpx>\r\n"));
}

TEST_F(NavLogTest, LaterEntriesJoinTheSegmentAndANewSessionAddsASegment)
{
    QByteArray path = Path("log.gpx");
    bool newSegment = true;
    ASSERT_TRUE(WriteGpxLogEntry(path, Entry(), newSegment, "B"));
    // The first write has cleared the flag, so this point goes into the segment that is already
    // there.
    ASSERT_TRUE(WriteGpxLogEntry(path, Entry("5"), newSegment, "B"));
    QByteArrayList lines = ReadLines(path);
    EXPECT_EQ(lines.count("<trkseg>"), 1);
    EXPECT_EQ(lines.count("</trkpt>"), 2);

    newSegment = true;  // the position window opened again
    ASSERT_TRUE(WriteGpxLogEntry(path, Entry("6"), newSegment, "B"));
    lines = ReadLines(path);
    EXPECT_EQ(lines.count("<trk>"), 1);
    EXPECT_EQ(lines.count("<trkseg>"), 2);
    EXPECT_EQ(lines.count("</trkpt>"), 3);
    // The newest point sits in the second segment, just before its end.
    const qsizetype lastSegmentEnd = lines.lastIndexOf("</trkseg>");
    EXPECT_EQ(lines[lastSegmentEnd - 1], QByteArray("</trkpt>"));
    // 6 knots * 1852 / 3600 = 3.087 m/s, which marks this point as the third entry; the one before
    // it had 5 knots.
    EXPECT_TRUE(lines[lastSegmentEnd - 2].contains("<speed>3.09</speed>"));
    // Counting back from the segment's end come </trkpt>, course and speed, time and <trkpt>, so a
    // <trkseg> five lines back means the new segment holds this point alone.
    EXPECT_EQ(lines[lastSegmentEnd - 5], QByteArray("<trkseg>"));
}

TEST_F(NavLogTest, GpxFileWithoutTrackOrEndIsLeftAlone)
{
    QByteArray path = Path("other.gpx");
    // The file has neither </trk> nor </gpx>, so there is no place in front of which a point could
    // be inserted.
    ASSERT_TRUE(WriteStringToFile(path, "<gpx>\r\n<name>x</name>\r\n", false));
    bool newSegment = true;
    EXPECT_FALSE(WriteGpxLogEntry(path, Entry(), newSegment, "B"));
    EXPECT_EQ(ReadFileToString(path), QByteArray("<gpx>\r\n<name>x</name>\r\n"));
    // The flag stays set after a failed write; otherwise the next entry that succeeds would be
    // joined to the old segment.
    EXPECT_TRUE(newSegment);
}

// A log that is there but cannot be read is not written over with a new file of one point.
TEST_F(NavLogTest, UnreadableGpxFileIsNotWrittenOver)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the administrator reads any file";
    QByteArray path = Path("log.gpx");
    bool newSegment = true;
    ASSERT_TRUE(WriteGpxLogEntry(path, Entry(), newSegment, "B"));
    const QByteArray before = ReadFileToString(path);
    const QString name = QFile::decodeName(path);
    // The file can still be opened for writing, so only noticing the failed read keeps the writer
    // from replacing the log.
    ASSERT_TRUE(QFile::setPermissions(name, QFileDevice::WriteOwner));
    newSegment = true;
    EXPECT_FALSE(WriteGpxLogEntry(path, Entry("5"), newSegment, "B"));
    // Read access has to be back before the comparison, since the test reads the file itself.
    ASSERT_TRUE(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(ReadFileToString(path), before);
    EXPECT_TRUE(newSegment);
}

TEST_F(NavLogTest, GpxPointNeedsAPositionAndATimeIsWrittenAsUtc)
{
    QByteArray path = Path("log.gpx");
    bool newSegment = true;
    const TNavLogEntry noPosition = MakeNavLogEntry("", "", EncodeDateTime(2024, 3, 2, 5, 30), "", "");
    EXPECT_FALSE(WriteGpxLogEntry(path, noPosition, newSegment, "B"));
    // The position is checked before the file is made, so a refused entry does not leave a log
    // with a header only.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(path)));

    // Program time in local time (Berlin, UTC+1 in March): the point's time is still UTC.
    ScopedTestClock local(EncodeDateTime(2024, 3, 2, 6, 0), "Europe/Berlin", true);
    TNavLogEntry entry = Entry();
    entry.Time = EncodeDateTime(2024, 3, 2, 7, 0);
    ASSERT_TRUE(WriteGpxLogEntry(path, entry, newSegment, "B"));
    // The leading space belongs to a point's time element. The header's <time> line has none and
    // so cannot satisfy this check.
    EXPECT_TRUE(ReadLines(path).contains(" <time>2024-03-02T06:00:00Z</time>"));

    // Without a time the point has no time element.
    entry.Time = 0;
    ASSERT_TRUE(WriteGpxLogEntry(path, entry, newSegment, "B"));
    const QByteArrayList lines = ReadLines(path);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.contains("<time>"); }),
              2);  // the header's and the first point's
}

// GPX course is a number of 0..360: an empty element makes the file invalid for GPX readers.
TEST_F(NavLogTest, GpxPointWithoutCourseHasNoCourseElement)
{
    QByteArray path = Path("log.gpx");
    bool newSegment = true;
    // The time is 0 as well, so the speed is the only element left in the point: 4 knots * 1852 /
    // 3600 = 2.06 m/s.
    const TNavLogEntry entry = MakeNavLogEntry("47 36.12N", "122 20.25W", 0, "", "4");
    ASSERT_TRUE(WriteGpxLogEntry(path, entry, newSegment, "B"));
    const QByteArrayList lines = ReadLines(path);
    const qsizetype point = lines.indexOf("<trkpt lat=\"47.602000\" lon=\"-122.337500\">");
    ASSERT_GE(point, 0);
    EXPECT_EQ(lines.mid(point + 1, 2), (QByteArrayList{" <speed>2.06</speed>", "</trkpt>"}));
    EXPECT_FALSE(ReadFileToString(path).contains("course"));
}

// GPX courses lie in 0..360 with 360 outside: the course box's north as 360, a negative course and
// one that rounds up to 360.0 are written within it; the CSV keeps the course as read.
TEST_F(NavLogTest, GpxCourseStaysBelow360)
{
    struct Case { const char* box; const char* gpx; };
    // 359.96 rounds to 360.0 at one decimal and so becomes 0.0, while 359.9 stays. -10 + 360 =
    // 350, and 725 - 2 * 360 = 5.
    for (const Case& c : {Case{"360", "0.0"}, Case{"359.96T", "0.0"}, Case{"359.9", "359.9"},
                          Case{"-10", "350.0"}, Case{"725", "5.0"}, Case{"0", "0.0"}}) {
        SCOPED_TRACE(c.box);
        QByteArray path = Path("course.gpx");
        // The writer appends to an existing file, so without this a course left by an earlier
        // case, such as 0.0, could satisfy the check for a later one.
        QFile::remove(QString::fromLocal8Bit(path));
        bool newSegment = true;
        const TNavLogEntry entry = MakeNavLogEntry("47 36.12N", "122 20.25W", 0, c.box, "4");
        ASSERT_TRUE(WriteGpxLogEntry(path, entry, newSegment, "B"));
        EXPECT_TRUE(ReadLines(path).contains(QByteArray(" <course>") + c.gpx + "</course> <speed>2.06</speed>"))
            << ReadFileToString(path).constData();
    }
    // Time 0 leaves the date and time fields empty, but their commas stay.
    EXPECT_EQ(CsvLogLine(MakeNavLogEntry("47 36.12N", "122 20.25W", 0, "360", "4")),
              QByteArray(",,47.602000,-122.337500,360.0,4"));
}

TEST_F(NavLogTest, CsvLinesUnderTheirHeadings)
{
    QByteArray path = Path("log.gpx");
    ASSERT_TRUE(WriteCsvLogEntry(path, Entry()));
    EXPECT_TRUE(path.endsWith("/log.csv"));
    // Nothing but the speed can be read here. The line keeps its five commas, so the columns still
    // match the heading, and the blanks around 4.5 are dropped.
    ASSERT_TRUE(WriteCsvLogEntry(path, MakeNavLogEntry("bad", "", 0, "", " 4.5 ")));
    EXPECT_EQ(ReadFileToString(path), QByteArray("Date,Time,Latitude,Longitude,Course,Speed\r\n"
                                                 "2024/03/02,05:30:00,47.602000,-122.337500,270.0,10\r\n"
                                                 ",,,,,4.5\r\n"));
    // An existing empty file also gets the heading.
    QByteArray empty = Path("empty.csv");
    // The heading depends on the file having content, not on its existence.
    ASSERT_TRUE(WriteStringToFile(empty, QByteArray(), false));
    ASSERT_TRUE(WriteCsvLogEntry(empty, Entry()));
    EXPECT_TRUE(ReadFileToString(empty).startsWith("Date,Time,"));
}

// The speed is written as typed: a comma decimal or a quote must not add a column.
TEST_F(NavLogTest, CsvSpeedAsTypedStaysOneField)
{
    struct Case { const char* typed; const char* written; };
    // A field with a comma or a quote is put in quotes, and a quote inside it is doubled: 6" is
    // written as "6""".
    const Case cases[] = {{"5,5", "\"5,5\""}, {"6\"", "\"6\"\"\""}, {"7.5", "7.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QByteArray line = CsvLogLine(Entry(c.typed));
        EXPECT_TRUE(line.endsWith(QByteArray(",270.0,") + c.written));
        EXPECT_EQ(CsvFieldCount(line), CsvFieldCount(CsvLogHeader));
        // Fields count from 1, so 6 is the speed, and reading it back gives the text as typed.
        EXPECT_EQ(GetCsvField(line, 6), QByteArray(c.typed));
    }
}

TEST_F(NavLogTest, EntryIsDueOncePerReportTime)
{
    // The arguments are the report time, the interval in minutes as text, and the time of the last
    // entry, where 0 means none yet.
    const TDateTime report = EncodeDateTime(2024, 3, 2, 6, 0);
    const TDateTime minute = 1.0 / 1440;
    // The first report time is logged at once; later ones an interval after the last entry.
    EXPECT_TRUE(NavLogEntryDue(report, "10", 0));
    EXPECT_FALSE(NavLogEntryDue(report + 9 * minute, "10", report));
    EXPECT_TRUE(NavLogEntryDue(report + 10 * minute, "10", report));
    // Already logged at this report time: never again; no report time: nothing.
    EXPECT_FALSE(NavLogEntryDue(report, "10", report));
    EXPECT_FALSE(NavLogEntryDue(0, "10", 0));
    // An interval that is no number counts as 0.
    EXPECT_TRUE(NavLogEntryDue(report + minute / 10, "soon", report));
    // The interval counts from the last entry at 06:00, not from the later time in the second
    // argument, so the next entry is at 06:10.
    EXPECT_EQ(NextNavLogTime(report, report + minute, "10"), report + 10 * minute);
    EXPECT_EQ(NavLogHint(true, report + 10 * minute),
              QByteArray("Next log entry will be at 2024/03/02 06:10:00 (or next Lat-Lon update after that)"));
    EXPECT_EQ(ProposedNavLogFile("/logs/", false), QByteArray("/logs/NavLog2024-03-02.csv"));
}
