/*
 * Composes position reports and blog journal entries as mail messages and hands them over for
 * sending. The Winlink and YOTREPS reports share AddReportLines, which works from the texts in
 * TReportInputs; the MarineTraffic and blog reports take numbers from a TCurrentFix, and their
 * builders return null when that fix is not usable. The report senders post through
 * PostAutoMessage and then fill a TReportSendRecord with the time stamp and hint. Journal entries
 * borrow the opening lines of the blog report but go through the RouteMessage hook and report
 * failures as error text.
 */
#include "PositionReports.h"

#include "Addresses.h"
#include "DateTimeUtils.h"
#include "Mail.h"
#include "MessageUtils.h"
#include "NumberText.h"
#include "Position.h"
#include "PositionSettings.h"
#include "StoreSeams.h"
#include "TextUtils.h"

#include <cmath>

namespace {

constexpr double kInHgToHpa = 0.02952998;  // inches of mercury per hPa
// Marks an empty or unreadable trend, because 0 is a real reading (steady pressure).
constexpr double kNoTrend = -1000;

QByteArray Trimmed(double value, int width, int decimals)
{
    return TrimBlanks(FloatToFixedWidth(width, decimals, value));
}

// Whole numbers when the fraction is small, else one decimal. Uses the size of the fraction so
// that a negative value keeps its decimal like a positive one.
QByteArray PressureText(double hpa)
{
    // With a limit of 0.06, 1013.04 is written as "1013" while 1013.4 keeps its decimal.
    const double fraction = std::fabs(hpa - std::trunc(hpa));
    return fraction < 0.06 ? Trimmed(hpa, 4, 0) : Trimmed(hpa, 6, 1);
}

QByteArray HeightText(const QByteArray& box, bool feet)
{
    double height = LeadingNumberOrNone(box);
    if (IsNoValue(height))
        return QByteArray();
    // Feet become metres before the size is tested, so the decimals follow the metric value: 20 ft
    // is 6.1 and gives "6.1M", 40 ft is 12.2 and gives "12M".
    if (feet)
        height *= 0.305;
    return (height <= 9.9 ? Trimmed(height, 3, 1) : Trimmed(height, 3, 0)) + 'M';
}

QByteArray TemperatureText(const QByteArray& box, bool fahrenheit)
{
    double t = LeadingNumberOrNone(box);
    if (IsNoValue(t))
        return QByteArray();
    if (fahrenheit)
        t = (t - 32) * 5 / 9;
    return Trimmed(t, 4, 1) + 'C';
}

QByteArray SpeedLineText(double speed)
{
    // One decimal up to 9.9, whole numbers up to 999. A negative, larger or NaN speed passes
    // neither test and gives an empty text.
    if (speed >= 0 && speed <= 9.9)
        return Trimmed(speed, 3, 1);
    if (speed > 9.9 && speed <= 999)
        return Trimmed(speed, 3, 0);
    return QByteArray();
}

void AddLine(QByteArrayList& body, const char* key, const QByteArray& value)
{
    body.append(QByteArray(key) + ": " + value);
}

void AddIfNotEmpty(QByteArrayList& body, const char* key, const QByteArray& value)
{
    if (!value.isEmpty())
        AddLine(body, key, value);
}

} // namespace

QByteArray ReportCommentText(const QByteArray& comment)
{
    // Line breaks are replaced before the cut, so the comment stays on one body line and the
    // inserted "; " count towards the 80 characters.
    return LeftChars(ReplacedAllNoCase(QByteArrayLiteral("\r\n"), QByteArrayLiteral("; "), comment), 80);
}

// Appends to the body and never clears it, so the callers decide what stands before and after
// these lines. The texts come straight from input boxes, and an unreadable number falls back to a
// default that suppresses its line.
void AddReportLines(const TReportInputs& in, QByteArrayList& body)
{
    AddLine(body, "TIME", FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn"), in.DataTime));

    bool positionWritten = false;
    if (!in.Latitude.isEmpty()) {
        AddLine(body, "LATITUDE", FormatLatitudeDM(2, false, '-', ParseLatitude(in.Latitude)));
        // The E is the hemisphere passed to the parser along with the text; the latitude alone
        // decides whether both lines are written.
        AddLine(body, "LONGITUDE", FormatLongitudeDM(2, false, '-', ParseLongitude(in.Longitude, 'E')));
        positionWritten = true;
    }
    // Course and speed are written as a pair, and only below a position. At 0.5 or less, or with
    // an unreadable speed, both are left out.
    if (positionWritten && !in.Speed.isEmpty() && !in.Course.isEmpty()) {
        const double speed = StrToFloatDefault(TrimBlanks(in.Speed), false, 0);
        if (speed > 0.5) {
            QByteArray course = in.Course;
            // A bare number is marked as a true course, "270" becoming "270T"; a text such as
            // "270M" is not a number and stays as it is.
            if (IsFloatText(TrimBlanks(course)))
                course = TrimBlanks(course) + 'T';
            AddLine(body, "COURSE", course);
            AddLine(body, "SPEED", SpeedLineText(speed));
        }
    }

    if (!in.IncludeWeather)
        return;
    // Wind counts only with both speed and direction. Waves, swell, visibility or sea temperature
    // alone do not start the weather part.
    const bool hasWeather = (!in.WindSpeed.isEmpty() && !in.WindDirection.isEmpty()) || !in.Barometer.isEmpty()
                            || !in.CloudCover.isEmpty() || !in.AirTemp.isEmpty();
    if (!hasWeather)
        return;
    AddLine(body, "MARINE", in.MarineReport ? QByteArrayLiteral("YES") : QByteArrayLiteral("NO"));
    // The default of -1 keeps a missing wind speed apart from a calm, which is written as 0.
    const double windSpeed = StrToFloatDefault(TrimBlanks(in.WindSpeed), false, -1);
    if (windSpeed >= 0)
        AddLine(body, "WIND_SPEED", Trimmed(windSpeed, 3, 0));
    AddIfNotEmpty(body, "WIND_DIR", in.WindDirection);
    // Waves and swell belong to marine reports only, even when a land station's boxes still hold
    // values.
    if (in.MarineReport) {
        if (!in.WaveHeight.isEmpty())
            AddIfNotEmpty(body, "WAVE_HT", HeightText(in.WaveHeight, in.Feet));
        AddIfNotEmpty(body, "WAVE_PER", in.WavePeriod);
        AddIfNotEmpty(body, "SWELL_DIR", in.SwellDirection);
        if (!in.SwellHeight.isEmpty())
            AddIfNotEmpty(body, "SWELL_HT", HeightText(in.SwellHeight, in.Feet));
        AddIfNotEmpty(body, "SWELL_PER", in.SwellPeriod);
    }
    if (!in.CloudCover.isEmpty())
        AddLine(body, "CLOUDS", in.CloudCover + '%');
    AddIfNotEmpty(body, "VISIBILITY", in.Visibility);

    double baro = StrToFloatDefault(TrimBlanks(in.Barometer), false, 0);
    if (!(baro > 0))
        return;
    // A value below 40 can only be inches of mercury. 29.92 divided by 0.02952998 is about 1013.2
    // hPa.
    const bool inches = baro < 40;
    if (inches)
        baro /= kInHgToHpa;
    AddLine(body, "BARO", PressureText(baro));
    double trend = StrToFloatDefault(TrimBlanks(in.BaroTrend), false, kNoTrend);
    if (trend != kNoTrend) {
        // The trend has no unit of its own and follows the barometer's: with inches, -0.03 becomes
        // about -1.02 hPa and is written as "-1".
        if (inches)
            trend /= kInHgToHpa;
        AddLine(body, "TREND", trend == 0 ? QByteArrayLiteral("0") : PressureText(trend));
    }
    if (!in.AirTemp.isEmpty())
        AddIfNotEmpty(body, "AIR_TEMP", TemperatureText(in.AirTemp, in.Fahrenheit));
    if (in.MarineReport && !in.SeaTemp.isEmpty())
        AddIfNotEmpty(body, "SEA_TEMP", TemperatureText(in.SeaTemp, in.Fahrenheit));
}

std::unique_ptr<TMail> BuildWinlinkReport(const TReportInputs& in)
{
    auto mail = std::make_unique<TMail>();
    mail->SetHeader("X-To", "QTH");
    mail->SetHeader("Subject", "POSITION REPORT");
    mail->SetHeader("X-Type", "Radio; Outmail");
    mail->SetHeader("X-Via", "WL2K");
    mail->SetHeader("X-WL2K-Type", "Position Report");
    // This line goes in front of the report lines, so it must be added before AddReportLines runs.
    if (in.CopyToYotreps)
        mail->Body.append(QByteArrayLiteral("YOTREPS: YES"));
    AddReportLines(in, mail->Body);
    // The comment line closes the report and is written even when the comment is empty.
    mail->Body.append("COMMENT: " + ReportCommentText(in.Comment));
    return mail;
}

bool YotrepsReportUsable(const TReportInputs& in)
{
    // The length is taken after trimming, just as the IDENT line is written, so blanks around the
    // identifier do not use up its 8 characters.
    const qsizetype idLength = TrimBlanks(in.YotrepsId).size();
    return IsEmailAddressList(in.YotrepsSendTo) && idLength >= 1 && idLength <= 8;
}

std::unique_ptr<TMail> BuildYotrepsReport(const TReportInputs& in)
{
    const QByteArray caption(YotrepsTabCaption);
    // Without a data time the subject carries the current program time.
    const TDateTime subjectTime = in.DataTime != 0 ? in.DataTime : ProgramNow();
    auto mail = std::make_unique<TMail>();
    mail->SetHeader("To", in.YotrepsSendTo);
    mail->SetHeader("Subject", caption + " Report: " + PositionTimeStamp(subjectTime));
    mail->SetHeader("X-Type", "Email; Outmail");
    mail->Body.append("BREVANT " + caption);
    mail->Body.append("IDENT: " + TrimBlanks(in.YotrepsId));
    AddReportLines(in, mail->Body);
    mail->Body.append("COMMENT: " + ReportCommentText(in.Comment));
    return mail;
}

// With a report time of 0 the stamp is taken from the clock and the hint keeps its plain start;
// otherwise the hint also names the display time.
TReportSendRecord RecordReportSend(const QByteArray& hintStart, TDateTime reportTime, const QByteArray& displayTime)
{
    TReportSendRecord record;
    record.LastSent = PositionTimeStamp(reportTime != 0 ? reportTime : ProgramNow());
    record.Hint = reportTime == 0 ? hintStart : hintStart + ". The last report was posted at " + displayTime;
    return record;
}

bool SendWinlinkReport(const TReportInputs& in, TDateTime reportTime, const QByteArray& displayTime,
                       TReportSendRecord& record)
{
    const auto mail = BuildWinlinkReport(in);
    const bool placed = PostAutoMessage(*mail);
    record = RecordReportSend(QByteArray(WinlinkSendHint), reportTime, displayTime);
    return placed;
}

bool SendYotrepsReport(const TReportInputs& in, TDateTime reportTime, const QByteArray& displayTime,
                       TReportSendRecord& record)
{
    // Leaving here keeps the caller's record as it was, so the hint still shows the earlier
    // report.
    if (!YotrepsReportUsable(in))
        return false;
    const auto mail = BuildYotrepsReport(in);
    PostAutoMessage(*mail);
    record = RecordReportSend(QByteArray(YotrepsSendHint), reportTime, displayTime);
    return true;
}

// --- MarineTraffic report and blog position post ---------------------------------------------------

TCurrentFix TCurrentFix::FromCurrent()
{
    // Copies the shared current values into one object, so that the check and all lines of a
    // report use the same numbers.
    TCurrentFix fix{CurrentLatitude, CurrentLongitude, CurrentCourse, CurrentSpeed, CurrentPositionTime};
    return fix;
}

TDateTime FixTimeUtc(TDateTime programTime)
{
    // Program time is local or UTC depending on the setting, while these reports state UTC. Zero
    // means no time and must skip the conversion, which could turn it into a seemingly real date.
    return programTime != 0 && UseLocalTime.load() ? LocalToUtc(programTime) : programTime;
}

namespace {

bool ReportFixKnown(const TCurrentFix& fix)
{
    // The range tests also refuse NaN, since every comparison with it is false.
    return !IsNoValue(fix.Latitude) && !IsNoValue(fix.Longitude) && fix.Time != 0 && std::fabs(fix.Latitude) <= 90
           && std::fabs(fix.Longitude) <= 180;
}

bool ReportValueKnown(double value)
{
    // Speed and course are optional in a report: an unknown, infinite or negative value drops its
    // part and not the whole message.
    return !IsNoValue(value) && std::isfinite(value) && value >= 0;
}

} // namespace

bool MarineTrafficReportUsable(const QByteArray& sendTo, const QByteArray& mmsi)
{
    return !TrimBlanks(sendTo).isEmpty() && IsEmailAddressList(sendTo) && IsIntegerText(TrimBlanks(mmsi));
}

bool BlogReportUsable(const QByteArray& sendTo, const QByteArray& subjectKey)
{
    return !TrimBlanks(sendTo).isEmpty() && IsEmailAddressList(sendTo) && !TrimBlanks(subjectKey).isEmpty();
}

// Callers must test for null before posting.
std::unique_ptr<TMail> BuildMarineTrafficReport(const QByteArray& sendTo, const QByteArray& mmsi, const TCurrentFix& fix)
{
    if (!ReportFixKnown(fix))
        return nullptr;
    auto mail = std::make_unique<TMail>();
    mail->SetHeader("To", sendTo);
    mail->SetHeader("Subject", "Position Report to MarineTraffic");
    mail->SetHeader("X-Via", "Tidewick");
    mail->SetHeader("X-Type", "Email; Outmail");
    mail->Body.append("MMSI=" + TrimBlanks(mmsi));
    mail->Body.append("LAT=" + FormatLatitude("DD.ddddd", fix.Latitude));
    mail->Body.append("LON=" + FormatLongitude("DDD.ddddd", fix.Longitude));
    // Speed and course are independent lines here, so one can appear without the other.
    if (ReportValueKnown(fix.Speed))
        mail->Body.append("SPEED=" + TrimBlanks(FloatToFixedWidth(5, 1, fix.Speed)));
    // The course is padded to three digits, so 5 is written as "005".
    if (ReportValueKnown(fix.Course))
        mail->Body.append("COURSE=" + FloatToZeroPaddedWidth(3, 0, fix.Course));
    mail->Body.append("TIMESTAMP=" + FormatDateTimeFixed("yyyy-mm-dd hh:nn", FixTimeUtc(fix.Time)));
    mail->Body.append(QByteArray());
    mail->Body.append("no-footer");
    return mail;
}

std::unique_ptr<TMail> BuildBlogReport(const QByteArray& sendTo, const QByteArray& subjectKey, const TCurrentFix& fix,
                                       bool includeWeather, const QByteArray& windSpeed, const QByteArray& windDirection)
{
    if (!ReportFixKnown(fix))
        return nullptr;
    auto mail = std::make_unique<TMail>();
    mail->SetHeader("To", sendTo);
    mail->SetHeader("Subject", subjectKey);
    mail->SetHeader("X-Type", "Email; Outmail");
    mail->Body.append("[s]");
    // The degree sign is the single byte 0xB0 of Latin-1, not the two bytes of UTF-8.
    mail->Body.append("[c1]p:" + FormatLatitudeDM(2, true, char(0xB0), fix.Latitude) + ':'
                      + FormatLongitudeDM(2, true, char(0xB0), fix.Longitude));
    // These values are told apart by their place between the bars, so course and speed must both
    // be known. Course 87, speed 6.2 and wind 15 from 240 give "[c2]pd:087|6.2|15.0|240".
    if (ReportValueKnown(fix.Course) && ReportValueKnown(fix.Speed)) {
        QByteArray line = "[c2]pd:" + FloatToZeroPaddedWidth(3, 0, fix.Course) + '|'
                          + TrimBlanks(FloatToFixedWidth(5, 1, fix.Speed));
        const QByteArray speedText = TrimBlanks(windSpeed), directionText = TrimBlanks(windDirection);
        // Wind is added only when both texts are numbers; one alone would leave the line a value
        // short.
        if (includeWeather && IsFloatText(speedText) && IsFloatText(directionText))
            line += '|' + TrimBlanks(FloatToFixedWidth(5, 1, StrToFloatDefault(speedText, false, 0))) + '|'
                    + TrimBlanks(FloatToZeroPaddedWidth(3, 0, StrToFloatDefault(directionText, false, 0)));
        mail->Body.append(line);
    }
    // The Z marks UTC, which holds because FixTimeUtc has converted the time.
    mail->Body.append("[d]" + FormatDateTimeFixed("yyyy-mm-dd hh:nn", FixTimeUtc(fix.Time)) + 'Z');
    return mail;
}

bool SendMarineTrafficReport(const QByteArray& sendTo, const QByteArray& mmsi, const TCurrentFix& fix,
                             TDateTime reportTime, const QByteArray& displayTime, TReportSendRecord& record)
{
    if (!MarineTrafficReportUsable(sendTo, mmsi))
        return false;
    const auto mail = BuildMarineTrafficReport(sendTo, mmsi, fix);
    // The inputs can be in order while the fix is not; nothing is posted then and the record stays
    // unchanged.
    if (!mail)
        return false;
    PostAutoMessage(*mail);
    record = RecordReportSend(QByteArray(MarineTrafficSendHint), reportTime, displayTime);
    return true;
}

bool SendBlogReport(const QByteArray& sendTo, const QByteArray& subjectKey, const TCurrentFix& fix, bool includeWeather,
                    const QByteArray& windSpeed, const QByteArray& windDirection, TDateTime reportTime,
                    const QByteArray& displayTime, TReportSendRecord& record)
{
    if (!BlogReportUsable(sendTo, subjectKey))
        return false;
    const auto mail = BuildBlogReport(sendTo, subjectKey, fix, includeWeather, windSpeed, windDirection);
    if (!mail)
        return false;
    // The record is filled after the message has been handed over, so none of the early exits
    // above can claim a report.
    PostAutoMessage(*mail);
    record = RecordReportSend(QByteArray(BlogSendHint), reportTime, displayTime);
    return true;
}

// Gives null with the reason in error. The checks run in the order address, subject key, then
// position or date, and the first failure is the one reported.
std::unique_ptr<TMail> BuildJournalEntryMessage(const TJournalEntry& entry, const TCurrentFix& fix, QByteArray& error)
{
    // An entry without an address would sit in the Outbox with nowhere to go.
    if (!BlogReportUsable(entry.SendTo, "key")) {
        error = "Enter the blog's posting address in \"Send To:\" (Change...).";
        return nullptr;
    }
    // The check above is given a fixed key so that it tests the address alone; a missing subject
    // key gets its own message here.
    if (TrimBlanks(entry.SubjectKey).isEmpty()) {
        error = "Enter the subject key of the blog (Change...).";
        return nullptr;
    }
    QByteArrayList lines;
    if (entry.IncludePosition) {
        // Only the body of this message is used, for its position and date lines. Address and key
        // have passed the same check already, so null can only mean an unusable fix.
        const auto post = BuildBlogReport(entry.SendTo, entry.SubjectKey, fix, false, QByteArray(), QByteArray());
        if (!post) {
            error = "There is no current position to include.";
            return nullptr;
        }
        lines = post->Body;
    } else {
        // The entry's own date matters only without a position; with one, the date line shows the
        // time of the fix.
        if (entry.Date == 0) {
            error = "The date cannot be read.";
            return nullptr;
        }
        lines = {"[s]", "[d]" + FormatDateTimeFixed("yyyy-mm-dd hh:nn", FixTimeUtc(entry.Date)) + 'Z'};
    }
    // The "[b]" tag has to come last here, because the entry's text follows it directly and runs
    // up to the "###" line.
    lines << "[t]" + entry.Title << "[l]" + entry.Location << "[a]" + entry.Author << "[b]";
    lines += entry.Body;
    lines << "###";
    auto mail = std::make_unique<TMail>();
    mail->SetHeader("To", TrimBlanks(entry.SendTo));
    mail->SetHeader("Subject", TrimBlanks(entry.SubjectKey));
    mail->SetHeader("X-Type", "Email; Outmail");
    mail->Body = lines;
    return mail;
}

bool SendJournalEntry(const TJournalEntry& entry, const TCurrentFix& fix, QByteArray& error)
{
    const auto mail = BuildJournalEntryMessage(entry, fix, error);
    if (!mail)
        return false;
    const auto& route = StoreSeams().RouteMessage;
    // The automatic rules are asked first and the user's rules only if those decline, so one entry
    // is not routed twice.
    if (route && (route(*mail, "auto", "Post") || route(*mail, "user", "Post")))
        return true;
    // An unset RouteMessage hook ends here too.
    error = "No routing rule took the entry.";
    return false;
}
