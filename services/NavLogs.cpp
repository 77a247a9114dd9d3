/*
 * Turns the texts of the position window's boxes into log entries, decides when the next one is
 * due and adds it to a GPX or CSV file. MakeNavLogEntry formats an entry's values once, and both
 * writers use those texts as they stand. The GPX writer reads the whole file, inserts the point
 * before a closing tag and writes everything back, while the CSV writer only appends. The schedule
 * functions keep no state: the caller holds the last entry's report time and the new-segment flag
 * and passes them in.
 */
#include "NavLogs.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "NumberText.h"
#include "Position.h"
#include "PositionSettings.h"
#include "TextUtils.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// One knot is 1852 m in 3600 s.
constexpr double kKnotsToMetresPerSecond = 0.514444444;
const char kGpxNamespace[] = "http://www.topografix.com/GPX/1/0";

// The path with its extension (the part after the last "." of the name) replaced.
QByteArray WithExtension(const QByteArray& path, const char* extension)
{
    const qsizetype slash = path.lastIndexOf('/');
    // The dot counts only after the last slash, so a folder such as "logs.d/track" keeps its name
    // and the extension is added at the end. With neither in the path both are -1 and the whole
    // path is the stem.
    const qsizetype dot = path.lastIndexOf('.');
    const QByteArray stem = dot > slash ? path.left(dot) : path;
    return stem + extension;
}

QByteArray XmlAttributeText(const QByteArray& text)
{
    QByteArray out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// GPX times are UTC whatever the program's time base.
QByteArray GpxTime(TDateTime programTime)
{
    return FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd\"T\"hh:nn:ss\"Z\""), ProgramTimeToUtc(programTime));
}

// A GPX course lies in 0..360 with 360 itself outside: a course box of 360 (north) or -10, or one
// that rounds up to 360.0, is written within it.
QByteArray GpxCourseText(const QByteArray& course)
{
    // fmod keeps the sign, so -10 stays -10 and becomes 350, while 360 becomes 0.
    double value = StrToFloatDefault(course, false, 0);
    value = std::fmod(value, 360.0);
    if (value < 0)
        value += 360;
    // Rounding can reach 360 again after the wrap: 359.97 prints as "360.0", hence the comparison
    // on the finished text.
    QByteArray text = TrimBlanks(FloatToFixedWidth(6, 1, value));
    return text == "360.0" ? QByteArrayLiteral("0.0") : text;
}

// Index of the last line whose trimmed text begins with the tag (without regard to case); -1 when none.
qsizetype FindLastTagLine(const QByteArrayList& lines, const QByteArray& tag)
{
    // Searched from the end, so that a file with several tracks or segments is continued in its
    // last one.
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (AsciiLowerText(TrimBlanks(lines.at(i))).startsWith(AsciiLowerText(tag)))
            return i;
    return -1;
}

// Counts lines, not occurrences. The ">" in the tag matters: "<trk>" must not match "<trkseg>" or
// "<trkpt".
int CountTagLines(const QByteArrayList& lines, const QByteArray& tag)
{
    int n = 0;
    for (const QByteArray& line : lines)
        if (AsciiLowerText(TrimBlanks(line)).startsWith(AsciiLowerText(tag)))
            ++n;
    return n;
}

} // namespace

TNavLogEntry MakeNavLogEntry(const QByteArray& latitudeBox, const QByteArray& longitudeBox, TDateTime time,
                             const QByteArray& courseBox, const QByteArray& speedBox)
{
    TNavLogEntry entry;
    // An unreadable box ends as an empty text here, which WriteGpxLogEntry tests before it touches
    // the file.
    entry.Latitude = TrimBlanks(FloatToFixedWidth(10, 6, ParseLatitude(latitudeBox)));
    entry.Longitude = TrimBlanks(FloatToFixedWidth(11, 6, ParseLongitude(longitudeBox, 'E')));
    entry.Time = time;
    entry.Course = TrimBlanks(FloatToFixedWidth(6, 1, LeadingNumberOrNone(courseBox)));
    entry.SpeedKnots = TrimBlanks(speedBox);
    // A speed box without a number counts as 0 and gives "0.00", unlike the course, which stays
    // empty. 6.5 knots give "3.34".
    const double knots = StrToFloatDefault(entry.SpeedKnots, false, 0);
    entry.SpeedMetres = TrimBlanks(FloatToFixedWidth(8, 2, knots * kKnotsToMetresPerSecond));
    return entry;
}

QByteArray NavLogCreator()
{
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        return QByteArrayLiteral("Brevant 3.5");
    return UnicodeToAnsi(QCoreApplication::applicationName() + QLatin1Char(' ') + version);
}

QByteArrayList GpxLogHeaderLines(const QByteArray& creator)
{
    // The closing "</gpx>" must stay on a line of its own, because WriteGpxLogEntry finds its
    // place by the start of a line. No track is included; the first entry adds it.
    const QByteArray ns(kGpxNamespace);
    const TDateTime now = ProgramNow();
    return {
        QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"),
        QByteArrayLiteral("<?xml-stylesheet type=\"text/xsl\" href=\"details.xsl\"?>"),
        QByteArrayLiteral("<gpx"),
        " xmlns=\"" + ns + '"',
        QByteArrayLiteral(" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""),
        " xsi:schemaLocation=\"" + ns,
        "   " + ns + "/gpx.xsd\"",
        QByteArrayLiteral(" version=\"1.0\""),
        " creator=\"" + XmlAttributeText(creator) + " - " + NavLogMakerAddress + "\">",
        "<name>Log Created " + FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd"), ProgramTimeToUtc(now)) + "</name>",
        "<time>" + GpxTime(now) + "</time>",
        QByteArrayLiteral("</gpx>"),
    };
}

// The caller's path is changed to the name really used. From the search on, `at` is the index of
// the closing tag before which the next lines go.
bool WriteGpxLogEntry(QByteArray& path, const TNavLogEntry& entry, bool& newSegment, const QByteArray& creator)
{
    path = WithExtension(path, ".gpx");
    if (entry.Latitude.isEmpty() || entry.Longitude.isEmpty()) {
        // A point without coordinates would make the whole file unreadable for charting programs.
        DebugLog("GPX log: no readable position, no entry written to " + path);
        return false;
    }
    QByteArrayList lines;
    // A read that fails because there is no file yet is no error: the lines stay empty and the
    // header is used.
    if (!ReadFileToStrings(path, &lines) && StoredFileExists(path)) {
        // Written back with only the new point, the log kept so far would be lost.
        DebugLog("GPX log: cannot read " + path + ", no entry written");
        return false;
    }
    if (lines.isEmpty())
        lines = GpxLogHeaderLines(creator);

    qsizetype at = FindLastTagLine(lines, "</trkseg>");
    // For a new segment the last "</trk>" is looked up even when a segment exists, so the segment
    // joins the last track.
    if (at < 0 || newSegment) {
        at = FindLastTagLine(lines, "</trk>");
        if (at < 0) {
            // Counted before the insertion, so a file without tracks gets number 1.
            const int tracks = CountTagLines(lines, "<trk>");
            at = FindLastTagLine(lines, "</gpx>");
            if (at < 0) {
                DebugLog("GPX log: " + path + " has no track and no </gpx> line, no entry written");
                return false;
            }
            const QByteArray started =
                FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd hh:nn:ss\" (utc)\""), UtcNow());
            lines.insert(at, QByteArrayLiteral("<trk>"));
            lines.insert(at + 1, " <name>Track started " + started + "</name>");
            lines.insert(at + 2, " <number>" + QByteArray::number(tracks + 1) + "</number>");
            lines.insert(at + 3, QByteArrayLiteral("</trk>"));
            // Moves from "<trk>" to the "</trk>" just inserted, so the segment lands inside the
            // track, after its name and number.
            at += 3;
        }
        lines.insert(at, QByteArrayLiteral("<trkseg>"));
        lines.insert(at + 1, QByteArrayLiteral("</trkseg>"));
        // Now at the new "</trkseg>", the same position as when an existing segment is continued.
        at += 1;
        newSegment = false;
    }

    QByteArrayList point;
    point.append("<trkpt lat=\"" + entry.Latitude + "\" lon=\"" + entry.Longitude + "\">");
    if (entry.Time != 0)
        point.append(" <time>" + GpxTime(entry.Time) + "</time>");
    // An empty course element is no number for GPX readers: without a course there is none.
    const QByteArray speed = "<speed>" + entry.SpeedMetres + "</speed>";
    // GPX 1.0 fixes the order of the elements: time, then course, then speed.
    point.append(entry.Course.isEmpty() ? ' ' + speed
                                        : " <course>" + GpxCourseText(entry.Course) + "</course> " + speed);
    point.append(QByteArrayLiteral("</trkpt>"));
    // Each line goes one further down, which keeps the point's lines in order and pushes the
    // closing tag behind them.
    for (qsizetype i = 0; i < point.size(); ++i)
        lines.insert(at + i, point.at(i));

    if (!WriteStringsToFile(path, lines, false)) {
        DebugLog("GPX log: cannot write " + path);
        return false;
    }
    return true;
}

// The line has no line end; WriteCsvLogEntry adds it. An entry without a readable position is
// still written, with empty fields.
QByteArray CsvLogLine(const TNavLogEntry& entry)
{
    // No time: two empty fields, so the values stay under their headings.
    QByteArray line = entry.Time != 0 ? FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd,hh:nn:ss"), entry.Time)
                                      : QByteArrayLiteral(",");
    // Without a time the line is now "," and the next comma makes it ",,", so the latitude is
    // still the third field.
    line += ',' + entry.Latitude + ',' + entry.Longitude + ',' + entry.Course;
    // The speed is as typed: a "," or '"' in it is quoted so the line keeps its six fields.
    SetCsvField(entry.SpeedKnots, line, 6);
    return line;
}

bool WriteCsvLogEntry(QByteArray& path, const TNavLogEntry& entry)
{
    path = WithExtension(path, ".csv");
    // The header is written as a complete file, so this must happen only while there is nothing to
    // lose.
    if (GetStoredFileSize(path) == 0 && !WriteStringToFile(path, QByteArray(CsvLogHeader) + "\r\n", false)) {
        DebugLog("CSV log: cannot write " + path);
        return false;
    }
    // Nothing has to follow the last CSV line, so appending is enough and earlier lines are not
    // rewritten.
    if (!AppendStringToFile(path, CsvLogLine(entry) + "\r\n")) {
        DebugLog("CSV log: cannot append to " + path);
        return false;
    }
    return true;
}

// Times count in days, so minutes are divided by 1440: an interval of 15 adds 0.0104.
TDateTime NextNavLogTime(TDateTime lastEntryReportTime, TDateTime reportTime, const QByteArray& intervalMinutes)
{
    // With no entry so far the next time is the report time itself, which makes the first report
    // due at once.
    if (lastEntryReportTime == 0)
        return reportTime;
    return lastEntryReportTime + StrToFloatDefault(TrimBlanks(intervalMinutes), false, 0) / 1440.0;
}

// A report time equal to the last entry's is refused even at interval 0, where the comparison
// alone would log the same report again and again. With a last entry at 12:00 and 15 minutes, a
// report of 12:10 is passed over and one of 12:16 is logged; the next is then due from 12:31, not
// 12:30.
bool NavLogEntryDue(TDateTime reportTime, const QByteArray& intervalMinutes, TDateTime lastEntryReportTime)
{
    return reportTime != 0 && reportTime != lastEntryReportTime
           && reportTime >= NextNavLogTime(lastEntryReportTime, reportTime, intervalMinutes);
}

QByteArray NavLogHint(bool enabled, TDateTime next)
{
    if (!enabled)
        return QByteArrayLiteral("Check this box to create a log entry at the specified time interval");
    return "Next log entry will be at " + FormatTimeStamp(true, false, next) + " (or next Lat-Lon update after that)";
}

// The folder is joined as it stands, so it must end with its separator. The date is in the
// program's time base, not UTC as inside the GPX file.
QByteArray ProposedNavLogFile(const QByteArray& logsFolder, bool gpx)
{
    return logsFolder + "NavLog" + FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd"), ProgramNow())
           + (gpx ? ".gpx" : ".csv");
}
