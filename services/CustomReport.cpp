/*
 * Turns position tags in mail text into time, coordinates, course, speed, wind and barometer
 * values. The values travel as texts in one struct, filled either from the position window's boxes
 * or from the stored settings. The expander scans a text once and asks TagValue about each tag,
 * which re-parses and formats time and coordinates and hands the other values on as they are. A
 * custom report expands a copy of its template before posting it, while a posted message first
 * gets its footer and is then expanded as a whole. Nothing is kept here between calls.
 */
#include "CustomReport.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageUtils.h"
#include "Position.h"
#include "PositionReports.h"
#include "PositionSettings.h"
#include "TextUtils.h"

#include <QDir>

#include <algorithm>

namespace {

// Fixed short forms: numbers and dates never follow the machine's locale here.
const char kShortDate[] = "yyyy/mm/dd";
// Minutes are "nn" in these formats, because "mm" is the month, as in the date form above.
const char kShortTime[] = "hh:nn";

bool IsAnyOf(const QByteArray& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// FormatLongitude with the minute formats the insert menu writes ("DDD\xB0MM.mmmmEW": hemisphere
// letters and an apostrophe after the minutes), which the foundation's format names refuse.
QByteArray TagLongitude(const QByteArray& format, double longitude)
{
    // Takes only three degree letters, one separator character and "MM"; a capital letter as
    // separator means some other layout, which goes on to FormatLongitude. For "DDD-MM.mm'EW" the
    // separator is "-", the loop counts 2 decimals, and the rest "'EW" holds only marks, so the
    // result has two minute decimals and an apostrophe.
    if (format.size() >= 6 && format.startsWith("DDD") && format.mid(4, 2) == "MM"
        && !(format[3] >= 'A' && format[3] <= 'Z')) {
        qsizetype i = 6;
        int decimals = 0;
        if (i < format.size() && format[i] == '.')
            for (++i; i < format.size() && format[i] == 'm'; ++i)
                ++decimals;
        const QByteArray rest = format.mid(i);
        const bool onlyMarks = std::all_of(rest.begin(), rest.end(), [](char c) {
            return c == '\'' || c == 'E' || c == 'W' || c == 'e' || c == 'w';
        });
        // Any other trailing character, or more than 5 decimals, leaves the format to
        // FormatLongitude instead of being half understood here.
        if (onlyMarks && decimals <= 5) {
            // A digit as separator would run into the degrees and minutes and be read as part of
            // the number, so a blank takes its place.
            const char separator = (format[3] >= '0' && format[3] <= '9') ? ' ' : format[3];
            return FormatLongitudeDM(decimals, rest.contains('\''), separator, longitude);
        }
    }
    return FormatLongitude(format, longitude);
}

// The value of one tag; false for an unknown name.
bool TagValue(const QByteArray& name, const QByteArray& format, const TPositionTagValues& v, QByteArray& value)
{
    // The return value tells whether the name is known, not whether there is data: a known tag
    // without a time still returns true, so the caller replaces it rather than leaving the raw tag
    // in the mail.
    const bool hasFormat = !format.isEmpty();
    if (IsAnyOf(name, {"date", "time", "localdate", "localtime"})) {
        TDateTime t = ParseDateTimeText(v.Time);
        if (t == 0) {
            value = QByteArrayLiteral("??");  // no time: never a made-up date
            return true;
        }
        // The stored time is UTC and must be shifted before formatting, since the shift can change
        // the date too: 23:30 UTC is 01:30 on the next day in a zone two hours ahead.
        if (name.startsWith("local"))
            t = UtcToLocal(t);
        const bool date = name.endsWith("date");
        value = FormatDateTimeFixed(hasFormat ? format : QByteArray(date ? kShortDate : kShortTime), t);
        return true;
    }
    // Without a format, "lat" gives degrees and minutes with 2 decimals and "declat" gives decimal
    // degrees; with a format the two names behave alike.
    if (name == "lat" || name == "declat") {
        const double latitude = ParseLatitude(v.Latitude);
        if (hasFormat)
            value = FormatLatitude(format, latitude);
        else
            value = name == "lat" ? FormatLatitudeDM(2, true, DegreeSign, latitude)
                                  : FormatLatitude(QByteArrayLiteral("DD.ddddd"), latitude);
        return true;
    }
    if (name == "lon" || name == "declon") {
        const double longitude = ParseLongitude(v.Longitude, 'E');
        if (hasFormat)
            value = TagLongitude(format, longitude);
        else
            value = name == "lon" ? FormatLongitudeDM(2, true, DegreeSign, longitude)
                                  : FormatLongitude(QByteArrayLiteral("DDD.ddddd"), longitude);
        return true;
    }
    if (IsAnyOf(name, {"cog", "course", "crs"}))
        value = v.Course;
    else if (IsAnyOf(name, {"sog", "speed", "spd"}))
        value = v.Speed;
    else if (name == "tws")
        value = v.WindSpeed;
    else if (name == "twd")
        value = v.WindDirection;
    else if (name == "baro")
        value = v.Barometer;
    else
        return false;
    return true;
}

QByteArray Key(const char* key, const TIniFile2& ini)
{
    return ini.ReadString(QByteArray(PositionReportSectionName), QByteArray(key), QByteArray());
}

} // namespace

QByteArray ExpandPositionTags(const QByteArray& text, const TPositionTagValues& values)
{
    // Built up in one pass: replacing each tag in place moved the rest of the text every time.
    QByteArray out;
    qsizetype from = 0;
    // Each round copies the plain text before a tag, then the value or the untouched tag, and
    // moves behind the ">". For "At <lat>." that is "At ", the latitude, and finally "." from the
    // append after the loop. A "<" with no ">" after it ends the loop, so that text also goes out
    // unchanged.
    while (from < text.size()) {
        const qsizetype open = text.indexOf('<', from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf('>', open + 1);
        if (close < 0)
            break;
        const QByteArray inside = text.mid(open + 1, close - open - 1);
        const qsizetype blank = inside.indexOf(' ');
        // Only the name is lowered. The format keeps its case because it decides the meaning
        // there: in "<Lon DDD-MM.mm>" the capitals are degrees and minutes, the small letters
        // decimals.
        const QByteArray name = AsciiLowerText(blank < 0 ? inside : inside.left(blank));
        const QByteArray format = blank < 0 ? QByteArray() : TrimBlanks(inside.mid(blank + 1));
        out.append(text.constData() + from, open - from);
        // The character before the tag is the last one written (a replaced value's own last one).
        const bool quoted = (!out.isEmpty() && out.back() == '"') || (close + 1 < text.size() && text.at(close + 1) == '"');
        QByteArray value;
        // The quote test comes first, so a tag written as "<lat>" inside double quotes is copied
        // with its brackets even though its name is known.
        if (quoted || !TagValue(name, format, values, value))
            out.append(text.constData() + open, close - open + 1);
        else
            out.append(value);
        from = close + 1;
    }
    out.append(text.constData() + from, text.size() - from);
    return out;
}

TPositionTagValues ReportTagValues(TDateTime boxTime, const QByteArray& latitudeBox, const QByteArray& longitudeBox,
                                   const QByteArray& course, const QByteArray& speed, const QByteArray& windSpeed,
                                   const QByteArray& windDirection, const QByteArray& barometer)
{
    TPositionTagValues v;
    v.Time = boxTime != 0 ? PositionTimeStamp(boxTime) : QByteArray();
    // The box text is parsed and written again in one fixed form, with more decimals than the
    // default tag shows, so rounding to 2 decimals happens only when the tag is expanded.
    v.Latitude = FormatLatitudeDM(5, true, DegreeSign, ParseLatitude(latitudeBox));
    v.Longitude = FormatLongitudeDM(5, true, DegreeSign, ParseLongitude(longitudeBox, 'E'));
    v.Course = course;
    v.Speed = speed;
    v.WindSpeed = windSpeed;
    v.WindDirection = windDirection;
    v.Barometer = barometer;
    return v;
}

TPositionTagValues StoredTagValues(const TIniFile2& ini)
{
    TPositionTagValues v;
    v.Time = Key(CurrentTimeKey, ini);
    v.Latitude = Key(CurrentLatitudeKey, ini);
    v.Longitude = Key(CurrentLongitudeKey, ini);
    v.Course = Key(CurrentCourseKey, ini);
    v.Speed = Key(CurrentSpeedKey, ini);
    v.WindSpeed = Key(WindSpeedKey, ini);
    v.WindDirection = Key(WindDirectionKey, ini);
    v.Barometer = Key(BarometerKey, ini);
    return v;
}

QByteArray CheckPositionTags(const QByteArray& text)
{
    // PosNoCase counts from 1 and gives 0 when nothing is found. Only the start of a tag is
    // searched, without the ">", so that "<Lat DD.ddd>" with a format counts as well.
    const bool lat = PosNoCase("<lat", text) > 0;
    const bool lon = PosNoCase("<lon", text) > 0;
    if (!lat && !lon)
        return QByteArray();
    if (lat && !lon)
        return QByteArrayLiteral("Latitude is included but not Longitude!");
    if (lon && !lat)
        return QByteArrayLiteral("Longitude is included but not Latitude!");
    if (PosNoCase("<date", text) == 0 && PosNoCase("<localdate", text) == 0)
        return QByteArrayLiteral("Lat/Lon are included, date and time should be included also.");
    return QByteArray();
}

QByteArray DefaultFooterText()
{
    return QByteArrayLiteral("-----\r\nAt <date> <time> (utc) our position was <lat> <lon>\r\n");
}

// The footer must be appended before the expansion below, because its own tags are filled in by
// the same pass over the body.
void ApplyFooterAndTags(TMail& message, const TIniFile2& ini, const QByteArray& userRoot)
{
    const QByteArray footer = message.GetHeader(QByteArrayLiteral("X-AddFooter"));
    if (!footer.isEmpty()) {
        const QByteArray own = userRoot + PositionFooterFile;
        // Both paths are cleaned before comparing, so a different spelling of the same place, such
        // as one with "/./" in it, still matches.
        if (QDir::cleanPath(QFile::decodeName(footer)) == QDir::cleanPath(QFile::decodeName(own))) {
            QByteArrayList lines;
            // The order matters: the message is decoded only once the footer is known to have
            // lines, so an unreadable or empty footer leaves its MIME text alone. Each failure is
            // logged and the message goes on without a footer.
            if (!ReadTextFileToStrings(own, lines))
                DebugLog("Footer not added: cannot read " + MakePrintable(own) + ": " + LastFileError());
            else if (!lines.isEmpty() && !DecodeMimeForAppending(message))
                DebugLog("Footer not added: the MIME text of the message could not be decoded");
            else
                message.Body.append(lines);
        } else {
            DebugLog("Footer not added: X-AddFooter names " + MakePrintable(footer) + ", not the position footer file");
        }
        // Cleared in every case, including after a failed append, so a later pass over the same
        // message does not add the footer again.
        message.SetHeader(QByteArrayLiteral("X-AddFooter"), QByteArray());
    }
    // Read once, so subject and body show the same position even though many lines are expanded.
    const TPositionTagValues values = StoredTagValues(ini);
    const QByteArray subject = message.GetHeader(QByteArrayLiteral("Subject"));
    if (subject.contains('<'))
        message.SetHeader(QByteArrayLiteral("Subject"), ExpandPositionTags(subject, values));
    for (QByteArray& line : message.Body)
        if (line.contains('<'))
            line = ExpandPositionTags(line, values);
}

std::unique_ptr<TMail> LoadCustomReportTemplate(const QByteArray& file)
{
    QByteArrayList lines;
    // The null result can be passed straight to SendCustomReport, which then returns false and
    // posts nothing.
    if (!ReadTextFileToStrings(file, lines))
        return nullptr;
    return TMail::CreateFromLines(lines);
}

bool SendCustomReport(const TMail* customTemplate, const TPositionTagValues& values, TDateTime reportTime,
                      const QByteArray& displayTime, QByteArray& lastSent, QByteArray& hint)
{
    if (!customTemplate)
        return false;
    // The template must keep its tags for the next report, so all changes are made to a copy.
    const auto copy = TMail::CreateCopy(*customTemplate, false);
    // Checked before anything is posted or recorded; on this return lastSent and hint keep their
    // old contents.
    if (TrimBlanks(copy->GetHeader(QByteArrayLiteral("To"))).isEmpty())
        return false;
    copy->FileName.clear();
    const QByteArray subject = copy->GetHeader(QByteArrayLiteral("Subject"));
    copy->SetHeader(QByteArrayLiteral("Subject"), ExpandPositionTags(subject, values));
    for (QByteArray& line : copy->Body)
        line = ExpandPositionTags(line, values);
    PostAutoMessage(*copy);
    // The send is recorded after the post, and the caller gets the new texts for its display from
    // that record.
    const TReportSendRecord record = RecordReportSend(QByteArray(CustomReportSendHint), reportTime, displayTime);
    lastSent = record.LastSent;
    hint = record.Hint;
    return true;
}
