/*
 * Converts between calendar fields, text and a TDateTime, a double that counts days from
 * 1899-12-30 with the time of day as its fraction. Encoding goes through DaysFromCivil;
 * DecodeDateTime rounds to whole milliseconds and goes back through CivilFromDays. The formatters
 * build on DecodeDateTime, and the parsers of full dates on TryEncodeDate and TryEncodeTime. The
 * value 0 doubles as "no date": failed parses return it, and several formatters give it a meaning
 * of its own. UseLocalTime and ShowLocalTime, set elsewhere, decide when a zone conversion
 * applies. The last two functions check lists of times and turn version text into a comparable
 * number.
 */
#include "DateTimeUtils.h"

#include "Codepage.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <array>
#include <climits>
#include <cmath>

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kDay0FromUnix = -25569; // 1899-12-30 in days since 1970-01-01

// Fixed English names, so patterns and mail dates come out the same under every system language.
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Index 0 is Sunday, the numbering that DecodeDateTime gives dayOfWeek.
constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 DaysFromCivil(qint64 y, int m, int d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end, where it shifts no other month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
    // first moved down by 399 to round toward the earlier era.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // Five months from March on take 31+30+31+30+31 = 153 days, and this integer formula follows
    // that pattern. January 1 gives (153 * 10 + 2) / 5 = 306 days after March 1.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 the sum is 4 * 146097
    // + 135080 = 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(qint64 z, int& year, int& month, int& day)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era, 146096, a February 29: without it the year would come out as 400 instead of 399.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    // Needs month to be set already: January and February go back to the following civil year.
    year = int(yoe + era * 400 + (month <= 2));
}

// Pads with zeros on the left up to width. A longer number is kept whole, so Digits(123, 2) gives
// "123".
QByteArray Digits(int value, int width)
{
    QByteArray text = QByteArray::number(value);
    if (text.size() < width)
        text.prepend(QByteArray(width - text.size(), '0'));
    return text;
}

// Leading "d" run (either case) etc.: the length of the run of `c` at i, case-insensitive.
int RunLength(const QByteArray& pattern, qsizetype i, char lower)
{
    int n = 0;
    while (i + n < pattern.size() && AsciiLower(pattern[i + n]) == lower)
        ++n;
    return n;
}

// Lowers the case of text but not of what, so what has to be given in lower case. A text that ends
// too early does not match.
bool StartsWithNoCase(const QByteArray& text, qsizetype at, const char* what)
{
    for (qsizetype k = 0; what[k]; ++k) {
        if (at + k >= text.size() || AsciiLower(text[at + k]) != what[k])
            return false;
    }
    return true;
}

bool IsAllDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Value of a digits-only text, capped at `cap`; 0 for a text that is not all digits.
qint64 DigitsValueCapped(const QByteArray& text, qint64 cap)
{
    if (!IsAllDigits(text))
        return 0;
    qint64 value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // Stopping at the cap keeps value small however long the text is, so the multiplication
        // cannot overflow when caps are as low as those used here.
        if (value >= cap)
            return cap;
    }
    return value;
}

// The fallback of 0 makes a missing field look like a written 0; callers rely on that for optional
// minutes and seconds.
int IntOrZero(const QByteArray& text)
{
    return StrToIntDefault(text, 0);
}

// 24:00 and a leap second (second 60) are refused.
bool TimeFieldsValid(int h, int n, int s, int ms)
{
    return h >= 0 && h < 24 && n >= 0 && n < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

// Every element of `parts` an integer; false when any is not.
bool ReadInts(const QByteArrayList& parts, int* values)
{
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!IsIntegerText(parts[i]))
            return false;
        bool ok = false;
        // The text may look like an integer and still not fit an int, hence the second test.
        // Callers check the number of parts first, because values must have room for all of them;
        // elements before a bad one have already been written.
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The 0 for a bad month is what makes TryEncodeDate refuse it: no day from 1 up is within a month
// of 0 days.
int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Accepts years 1 to 9999 and leaves value untouched on failure. 1900-01-01 is day -25567 from
// 1970, which less -25569 gives 2.
bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month))
        return false;
    value = double(DaysFromCivil(year, month, day) - kDay0FromUnix);
    return true;
}

// The fraction is below 1, as 23:59:59.999 is the latest time accepted; 12:00 gives 43200000 /
// 86400000 = 0.5. On failure fraction is left as it was.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, double& fraction)
{
    if (!TimeFieldsValid(hour, minute, second, millisecond))
        return false;
    fraction = double(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / double(kMsPerDay);
    return true;
}

// One bad field makes the whole result 0, which is also the value of 1899-12-30 00:00. Before day
// 0 the time still counts forward: 1899-12-29 06:00 is -1 + 0.25 = -0.75, and DecodeDateTime reads
// it back that way.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond)
{
    TDateTime date = 0;
    double time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, millisecond, time))
        return 0;
    return date + time;
}

DateTimeFields DecodeDateTime(TDateTime value)
{
    DateTimeFields f;
    if (!std::isfinite(value))
        return f;
    // Limits the value to the years 1 to 9999. The upper bound stops short of the full day, so
    // that rounding cannot carry into year 10000.
    value = std::clamp(value, -693593.0, 2958465.999);
    // Rounds once, before the split into fields, so a value just under midnight carries into the
    // next day rather than showing 60 seconds or 24 hours.
    const qint64 total = std::llround(value * double(kMsPerDay));
    qint64 days = total / kMsPerDay;
    qint64 ms = total % kMsPerDay;
    // The remainder of a negative total is negative, so a day is borrowed. For -0.75 the total is
    // -64800000 ms: days 0 becomes -1 and ms becomes 21600000, which is 06:00.
    if (ms < 0) {
        ms += kMsPerDay;
        --days;
    }
    CivilFromDays(days + kDay0FromUnix, f.year, f.month, f.day);
    f.millisecond = int(ms % 1000);
    f.second = int(ms / 1000 % 60);
    f.minute = int(ms / 60000 % 60);
    f.hour = int(ms / 3600000);
    // Day 0 was a Saturday, hence the 6. The remainder of a negative count lies between -6 and 0,
    // and adding 7 keeps the sum positive. Day 2, 1900-01-01, gives 15 % 7 = 1, Monday.
    f.dayOfWeek = int(((days % 7) + 7 + 6) % 7);
    return f;
}

// Fills a pattern of d, m, y, h, n and s runs. A value of 0 gives an empty text when the pattern
// contains a "d", even a quoted one; without it 0 is formatted, as midnight in a pattern of times.
QByteArray FormatDateTimeFixed(const QByteArray& pattern, TDateTime value)
{
    if (value == 0 && (pattern.contains('d') || pattern.contains('D')))
        return {};
    const DateTimeFields f = DecodeDateTime(value);
    // Looked up ahead of the main loop because the hour usually stands before the am/pm mark that
    // changes how it is written.
    bool twelveHour = false;
    for (qsizetype i = 0; i < pattern.size() && !twelveHour; ++i)
        twelveHour = StartsWithNoCase(pattern, i, "am/pm");

    QByteArray out;
    bool afterHour = false; // the last element was an hour: "m" means minutes
    qsizetype i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char lower = AsciiLower(c);
        if (c == '"') {
            // Quoted text is copied without its quotes. If the closing quote is missing, the rest
            // of the pattern is taken as text.
            const qsizetype close = pattern.indexOf('"', i + 1);
            const qsizetype end = close < 0 ? pattern.size() : close;
            out += pattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (lower == 'a' && StartsWithNoCase(pattern, i, "am/pm")) {
            // Copies the two letters from the pattern itself, which keeps their case: at hour 15
            // "AM/PM" gives "PM" and "am/pm" gives "pm".
            out += pattern.mid(f.hour < 12 ? i : i + 3, 2);
            i += 5;
            afterHour = false;
            continue;
        }
        // Other characters are copied and leave afterHour alone, so the colon in "hh:mm" does not
        // stop "mm" from meaning minutes.
        if (lower != 'd' && lower != 'm' && lower != 'y' && lower != 'h' && lower != 'n' && lower != 's') {
            out += c;
            ++i;
            continue;
        }
        const int n = RunLength(pattern, i, lower);
        i += n;
        switch (lower) {
        case 'd':
            if (n <= 2)
                out += Digits(f.day, n);
            else
                out += n == 3 ? kShortDays[f.dayOfWeek] : kLongDays[f.dayOfWeek];
            break;
        case 'm':
            // One or two letters right after an hour are minutes, otherwise the month; three or
            // more are always a month name. In "yyyy/mm/dd hh:mm" the first "mm" is the month and
            // the second the minutes.
            if (afterHour && n <= 2)
                out += Digits(f.minute, n);
            else if (n <= 2)
                out += Digits(f.month, n);
            else
                out += n == 3 ? kShortMonths[f.month - 1] : kLongMonths[f.month - 1];
            break;
        case 'y':
            out += n <= 2 ? Digits(f.year % 100, 2) : Digits(f.year, 4);
            break;
        case 'h': {
            int hour = f.hour;
            if (twelveHour) {
                // Hours 0 and 12 both show as 12, and 15 shows as 3.
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += Digits(hour, std::min(n, 2));
            break;
        }
        case 'n':
            out += Digits(f.minute, std::min(n, 2));
            break;
        case 's':
            out += Digits(f.second, std::min(n, 2));
            break;
        }
        afterHour = lower == 'h';
    }
    return out;
}

// Text for the user, in the system's own date and time style, so it varies between machines. The
// test for 0 comes before the zone conversion, which would otherwise turn "no date" into a real
// moment. With UseLocalTime set the value is already local and is not converted.
QByteArray FormatDateTimeDisplay(bool toLocal, TDateTime value)
{
    if (value == 0)
        return {};
    if (toLocal && !UseLocalTime)
        value = UtcToLocal(value);
    const DateTimeFields f = DecodeDateTime(value);
    const QLocale locale = QLocale::system();
    const QString text = locale.toString(QDate(f.year, f.month, f.day), QLocale::LongFormat)
                         + QLatin1Char(' ')
                         + locale.toString(QTime(f.hour, f.minute, f.second), QLocale::ShortFormat);
    return UnicodeToAnsi(text);
}

// A value of 0 means the current time. Without seconds the milliseconds are left out too, whatever
// withMilliseconds says.
QByteArray FormatTimeStamp(bool withSeconds, bool withMilliseconds, TDateTime value)
{
    // The counter's base is kept in UTC; the stamp is converted with the offset in force now.
    if (value == 0 && withMilliseconds)
        value = UtcToProgramTime(HighResUtcNow());
    if (value == 0)
        value = ProgramNow();
    if (!withSeconds)
        return FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn"), value);
    QByteArray text = FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), value);
    // DecodeDateTime rounds the same way here as inside FormatDateTimeFixed, so the milliseconds
    // belong to the seconds already written.
    if (withMilliseconds)
        text += DecimalSeparator + Digits(DecodeDateTime(value).millisecond, 3);
    return text;
}

// Writes a form like "15 Mar 2024 09:30:00 +0100". The value is local time when UseLocalTime is
// set and UTC otherwise; ShowLocalTime shifts a UTC value for display.
QByteArray FormatMailDate(TDateTime value)
{
    const bool useLocal = UseLocalTime;
    const bool showLocal = ShowLocalTime;
    TDateTime shown = value;
    if (showLocal && !useLocal)
        shown = UtcToLocal(value);
    const DateTimeFields f = DecodeDateTime(shown);
    QByteArray text = Digits(f.day, 2) + ' ' + kShortMonths[f.month - 1] + ' ' + Digits(f.year, 4)
                      + ' ' + Digits(f.hour, 2) + ':' + Digits(f.minute, 2) + ':' + Digits(f.second, 2);
    double bias = 0;
    // The bias is looked up for a UTC moment, so a local value is converted first. With both
    // switches off it stays 0 and the zone reads " -0000".
    if (useLocal || showLocal)
        bias = TimeZoneBiasAt(useLocal ? LocalToUtc(value) : value);
    // The bias is in days and positive west of UTC, the reverse of the sign in the text. A bias of
    // 5/24 is 300 minutes and gives " -0500"; -5.5/24 is 330 and gives " +0530".
    const qint64 minutes = std::llround(std::fabs(bias) * 1440.0);
    text += bias >= 0 ? " -" : " +";
    text += Digits(int(minutes / 60), 2) + Digits(int(minutes % 60), 2);
    return text;
}

QByteArray MailDateNow()
{
    return FormatMailDate(ProgramNow());
}

double ParseTimeOfDay(const QByteArray& text)
{
    QByteArray rest = text;
    // Four digits without a colon are hours and minutes: "0930" becomes "09:30".
    if (!rest.contains(':') && rest.size() == 4 && IsFloatText(rest))
        rest.insert(2, ':');
    const int hours = IntOrZero(NextToken(rest, QByteArrayLiteral(":.")));
    const int minutes = IntOrZero(NextToken(rest, QByteArrayLiteral(":.")));
    const int seconds = IntOrZero(NextToken(rest, QByteArrayLiteral(":.")));
    return hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
}

TDateTime ParseDateTimeText(const QByteArray& text)
{
    QByteArray rest = TrimBlanks(text);
    if (rest.isEmpty())
        return 0;
    const QByteArray blank(1, ' ');
    QByteArray datePart;
    QByteArray timePart = NextToken(rest, blank);
    // A first word with a colon is a time without a date; otherwise it is the date and the next
    // word, which may be missing, is the time.
    if (!timePart.contains(':')) {
        datePart = timePart;
        timePart = NextToken(rest, blank);
    }
    if (datePart.isEmpty())
        return ParseTimeOfDay(timePart);

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    // The compact form, "20240315 093000", is cut at fixed positions. Positions past the end give
    // empty pieces, which read as 0.
    if (IsAllDigits(datePart)) {
        year = IntOrZero(datePart.mid(0, 4));
        month = IntOrZero(datePart.mid(4, 2));
        day = IntOrZero(datePart.mid(6, 2));
        hour = IntOrZero(timePart.mid(0, 2));
        minute = IntOrZero(timePart.mid(2, 2));
        second = IntOrZero(timePart.mid(4, 2));
        ms = IntOrZero(timePart.mid(6, 2));
    } else {
        char separator = 0;
        const int a = IntOrZero(NextTokenAndDelimiter(datePart, QByteArrayLiteral("/-."), separator));
        const int b = IntOrZero(NextToken(datePart, QByteArrayLiteral("/-.")));
        const int c = IntOrZero(NextToken(datePart, blank));
        // The separator picks the order: "15.3.2024" is day first, "2024-3-15" year first. With a
        // slash, a first number above 1900 is the year; otherwise the month leads, as in
        // "3/15/2024".
        if (separator == '.') {
            day = a, month = b, year = c;
        } else if (separator == '-' || a > 1900) {
            year = a, month = b, day = c;
        } else {
            month = a, day = b, year = c;
        }
        hour = IntOrZero(NextToken(timePart, QByteArrayLiteral(":")));
        minute = IntOrZero(NextToken(timePart, QByteArrayLiteral(":")));
        second = IntOrZero(NextToken(timePart, QByteArrayLiteral(".")));
        ms = IntOrZero(TrimBlanks(timePart));
    }
    TDateTime result = 0;
    // A date with a zero part is skipped and leaves the time alone, while a complete but
    // impossible date, such as February 30, gives 0.
    if (year != 0 && month != 0 && day != 0 && !TryEncodeDate(year, month, day, result))
        return 0;
    double time = 0;
    // An invalid time does not spoil the date, which is returned as midnight.
    if (!TryEncodeTime(hour, minute, second, ms, time))
        return result;
    return result + time;
}

// Stricter than ParseDateTimeText: a malformed date or time makes the whole result 0. A missing
// time is allowed and means midnight.
TDateTime ParseSlashDateTime(const QByteArray& text)
{
    QByteArray rest = text;
    const QByteArray blank(1, ' ');
    const QByteArray datePart = NextToken(rest, blank);
    const QByteArray timePart = NextToken(rest, blank);

    const QByteArrayList dateFields = datePart.split('/');
    int d[3] = {0, 0, 0};
    if (dateFields.size() != 3 || !ReadInts(dateFields, d))
        return 0;
    TDateTime date = 0;
    // A first number up to 1990 is read as the month of month/day/year, a larger one as the year
    // of year/month/day.
    const bool ok = d[0] <= 1990 ? TryEncodeDate(d[2], d[0], d[1], date)
                                 : TryEncodeDate(d[0], d[1], d[2], date);
    if (!ok)
        return 0;
    if (timePart.isEmpty())
        return date;
    const QByteArrayList timeFields = timePart.split(':');
    int t[3] = {0, 0, 0};
    double time = 0;
    // The count is tested before ReadInts because t holds three numbers. With two fields the
    // seconds keep their 0.
    if (timeFields.size() < 2 || timeFields.size() > 3 || !ReadInts(timeFields, t)
        || !TryEncodeTime(t[0], t[1], t[2], 0, time))
        return 0;
    return date + time;
}

namespace {

int MailMonth(const QByteArray& token)
{
    // A numeric month is returned without a range check; ParseMailDate makes it.
    if (IsIntegerText(token))
        return IntOrZero(token);
    struct Names { int month; const char* names[4]; };
    static const Names kNames[] = {
        {1, {"Jan", "gen"}},          {2, {"Feb"}},
        {3, {"Mar", "mrt", "m\xE4r"}}, {4, {"Apr"}},
        {5, {"May", "mai", "maj", "mag"}}, {6, {"Jun", "giu"}},
        {7, {"Jul", "lug"}},          {8, {"Aug", "ago"}},
        {9, {"Sep", "set"}},          {10, {"Oct", "okt", "ott"}},
        {11, {"Nov"}},                {12, {"Dec", "dez", "dic"}}};
    for (const Names& entry : kNames) {
        for (const char* name : entry.names) {
            // Entries with fewer than four spellings end in null pointers, which have to be
            // skipped.
            if (name && TextEquals(token, QByteArray(name)))
                return entry.month;
        }
    }
    return 0;
}

// Hours east of UTC named by a mail date's zone token.
double MailZoneOffset(const QByteArray& zone)
{
    struct Zone { const char* text; int hours; };
    static const Zone kZones[] = {{"UT", 0},  {"GMT", 0}, {"EDT", -4}, {"EST", -5}, {"CDT", -5},
                                  {"CST", -6}, {"MDT", -6}, {"MST", -7}, {"PDT", -7}, {"PST", -8}};
    for (const Zone& z : kZones) {
        // The name may stand anywhere in the token, so "(EST)" is recognised as well.
        if (PosNoCase(QByteArray(z.text), zone) > 0)
            return z.hours;
    }
    QByteArray rest = zone;
    const int hhmm = TakeLeadingInt(rest);
    // Division and remainder both truncate toward zero, so the minutes keep the sign of the hours:
    // 530 gives 5 + 0.5, and -330 gives -3 - 0.5.
    return hhmm / 100 + (hhmm % 100) / 60.0;
}

} // namespace

// Returns UTC, or 0 when the date or time cannot be read. "Fri, 15 Mar 2024 09:30:00 +0100" loses
// its weekday at the comma and ends up as 08:30 that day.
TDateTime ParseMailDate(const QByteArray& text)
{
    QByteArray rest = text;
    if (rest.isEmpty())
        return 0;
    const qsizetype comma = rest.indexOf(',');
    if (comma >= 0)
        rest = TrimBlanks(rest.mid(comma + 1));

    const QByteArray dayEnd = QByteArrayLiteral(" -.");
    const QByteArray blank(1, ' ');
    const int day = IntOrZero(NextToken(rest, dayEnd));
    const int month = MailMonth(NextToken(rest, dayEnd));
    const QByteArray yearText = NextToken(rest, blank);
    const QByteArray timeText = NextToken(rest, blank);
    const QByteArray zoneText = NextToken(rest, blank);

    // One or two digits: 90-99 are 199x, the rest 20xx. A longer year stands as written.
    int year = IntOrZero(yearText);
    // A sign is left out of the digit count, so it cannot make a two-digit year look longer.
    const QByteArray yearDigits =
        yearText.startsWith('+') || yearText.startsWith('-') ? yearText.mid(1) : yearText;
    if (yearDigits.size() <= 2) {
        year += 1900;
        if (year < 1990)
            year += 100;
    }
    // Years up to 1990 are refused. The day test here is coarse; TryEncodeDate later rejects days
    // such as February 30.
    if (day < 1 || day > 31 || month < 1 || month > 12 || year <= 1990)
        return 0;

    const QByteArrayList timeFields = timeText.split(':');
    int t[3] = {0, 0, 0};
    TDateTime date = 0;
    double time = 0;
    if (timeFields.size() < 2 || timeFields.size() > 3 || !ReadInts(timeFields, t)
        || !TryEncodeTime(t[0], t[1], t[2], 0, time) || !TryEncodeDate(year, month, day, date))
        return 0;
    const double offset = zoneText.isEmpty() ? 0.0 : MailZoneOffset(zoneText);
    // The offset is hours east of UTC, so it is subtracted. A missing zone counts as UTC.
    return date + time - offset / 24.0;
}

// Accepts times separated by commas or semicolons, such as "8;12:30,1745". Empty items are passed
// over, but an empty text is refused.
bool IsTimeListText(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    QByteArray list = text;
    list.replace(',', ';');
    for (const QByteArray& raw : list.split(';')) {
        const QByteArray item = TrimBlanks(raw);
        for (char c : item) {
            if ((c < '0' || c > '9') && c != ':')
                return false;
        }
        if (item.isEmpty())
            continue;
        const qsizetype colon = item.indexOf(':');
        if (colon >= 0) {
            // The cap of 100 lies above both limits, so an overlong number still fails. An empty
            // side counts as 0, which lets ":30" pass.
            if (DigitsValueCapped(item.left(colon), 100) >= 24
                || DigitsValueCapped(item.mid(colon + 1), 100) >= 60)
                return false;
        } else {
            const qint64 value = DigitsValueCapped(item, 10000);
            // One or two digits are an hour, up to 23; longer items are read as hhmm and must be
            // below 2360.
            if (item.size() <= 2 ? value > 23 : value >= 2360)
                return false;
        }
    }
    return true;
}

// Builds major * 1000000 + minor * 10000 + build, so versions compare as numbers: "2.5.3b" gives
// 2000000 + 50000 + 302 = 2050302. Text with a slash is a date, and its whole day number is the
// result: "2024/3/15" gives 45366. A major part that is not an integer gives 0.
qint64 VersionTextToNumber(const QByteArray& text)
{
    if (text.contains('/'))
        return qint64(ParseDateTimeText(text));

    // Caps keep the sum inside 64 bits: major < 2^31 (x 1e6), minor < 1e9 (x 1e4), build < 1e15.
    constexpr qint64 kMinorCap = 1000000000;
    constexpr qint64 kBuildCap = 1000000000000000;
    const QByteArray upper = AsciiUpperText(text);
    const qsizetype dot = upper.indexOf('.');
    const QByteArray majorText = dot < 0 ? upper : upper.left(dot);
    if (!IsIntegerText(majorText))
        return 0;
    const QByteArray trimmedMajor = majorText.trimmed();
    const bool negative = trimmedMajor.startsWith('-');
    const QByteArray majorDigits =
        trimmedMajor.startsWith('-') || trimmedMajor.startsWith('+') ? trimmedMajor.mid(1) : trimmedMajor;
    qint64 major = DigitsValueCapped(majorDigits, INT_MAX);
    if (negative)
        major = -major;
    qint64 result = major * 1000000;
    if (dot < 0)
        return result;

    qsizetype i = dot + 1;
    qint64 minor = 0;
    for (; i < upper.size() && upper[i] >= '0' && upper[i] <= '9'; ++i)
        minor = std::min(minor * 10 + (upper[i] - '0'), kMinorCap);
    result += minor * 10000;

    if (i < upper.size() && upper[i] == '.')
        ++i;
    // The word is skipped so that its letters do not add to the build number: "2.5BETA3" gives the
    // same result as "2.5.3".
    if (upper.mid(i, 4) == "BETA")
        i += 4;
    qint64 build = 0;
    for (; i < upper.size(); ++i) {
        const char c = upper[i];
        // Digits count in hundreds, which leaves the units for a letter, A as 1 to Z as 26: "12"
        // goes from 100 to 1200. The bound is tested before multiplying, so the new value stays
        // below the cap.
        if (c >= '0' && c <= '9')
            build = build >= (kBuildCap - 900) / 10 ? kBuildCap : build * 10 + (c - '0') * 100;
        else if (c >= 'A' && c <= 'Z')
            build = std::min(build + (c - 'A' + 1), kBuildCap);
    }
    return result + build;
}
