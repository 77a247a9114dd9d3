/*
 * Holds the position window's rules apart from its widgets: reading and showing times, checking
 * the boxes before a report, and deciding on each timer tick what is due. ValidateReport trims the
 * boxes, collects the errors and names the box to focus; StaleWeatherNames then finds old weather
 * values to ask about. For the timer, PullStampsToClock first brings stamps from the future back
 * to the present, and ReportTimerDecisions then uses NextReportTime and the log rules to fill a
 * result. Nothing here posts a report or writes a log: the caller acts on the results. Times are
 * days with the time of day as the fraction.
 */
#include "PositionWindow.h"

#include "NavLogs.h"
#include "PositionSettings.h"

#include "DateTimeUtils.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// One minute as a fraction of a day. NextGridTime also uses the same number as a small rounding
// allowance.
constexpr double Minute = 1.0 / 1440;
constexpr char StampFormat[] = "yyyy/mm/dd hh:nn:ss";
const char* const CardinalPoints[] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                      "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};

bool HasDigit(const QByteArray& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A course or direction: degrees true 0..359, optionally followed by "T". Empty when fine.
QByteArray DirectionError(const QByteArray& text, const QByteArray& rangeError, const QByteArray& magneticError,
                          const QByteArray& restError)
{
    // TakeLeadingNumber takes the number off the front, so what is left in this copy is the suffix
    // to judge.
    QByteArray rest = text.toUpper();
    if (!HasDigit(rest))
        return rangeError;
    const double value = TakeLeadingNumber(rest);
    rest = TrimBlanks(rest);
    // The limit leaves room for decimals: 359.5 passes, while 360 is refused and must be entered
    // as 0.
    if (IsNoValue(value) || value < 0 || value > 359.5)
        return rangeError;
    // Tested before the general suffix check so that a magnetic course gets its own message.
    if (rest == "M")
        return magneticError;
    // The caller's message ends in an open quote; the suffix and the closing quote complete it, so
    // "045X" is reported with "X".
    if (!rest.isEmpty() && rest != "T")
        return restError + rest + '"';
    return {};
}

// The comparison is exact, so callers pass the text in upper case.
bool IsCardinal(const QByteArray& text)
{
    for (const char* point : CardinalPoints)
        if (text == point)
            return true;
    return false;
}

// Callers choose a fallback outside the allowed range, so that one range test also catches text
// that is no integer.
int IntOr(const QByteArray& text, int fallback)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

// With Fahrenheit, 50 gives (50 - 32) * 5 / 9 = 10. The fallback -999 used by the callers stays
// far below their lower limits in either unit.
double Celsius(int value, bool fahrenheit)
{
    return fahrenheit ? (value - 32) * 5.0 / 9.0 : value;
}

// The locale's date order from a pattern of d, m and y elements; reads digits groups in that order.
TDateTime ParsePatternDateTime(const QByteArray& pattern, const QByteArray& text)
{
    // Each letter counts at its first place only, so "dd.mm.yyyy" gives "dmy". ParseDisplayTime
    // passes a format that also holds the time part, and its "mm" adds nothing because the month
    // was seen before.
    QByteArray order;
    for (char c : pattern.toLower())
        if ((c == 'd' || c == 'm' || c == 'y') && !order.contains(c))
            order += c;
    if (order.size() != 3)
        return 0;
    const QByteArray trimmed = TrimBlanks(text);
    const qsizetype blank = trimmed.indexOf(' ');
    const QByteArray datePart = blank < 0 ? trimmed : trimmed.left(blank);
    const QByteArray timePart = blank < 0 ? QByteArray() : TrimBlanks(trimmed.mid(blank + 1));
    QList<int> numbers;
    QByteArray digits;
    // The added blank closes the last group of digits, which would otherwise never be appended.
    for (char c : datePart + ' ') {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (!digits.isEmpty()) {
            // A group of more than six digits becomes -1 instead of being converted, which keeps
            // toInt within range.
            numbers.append(digits.size() > 6 ? -1 : digits.toInt());
            digits.clear();
        } else {
            // Two separators in a row, or one at the start or end, make the date unreadable.
            // "01.05.2024." fails because the added blank follows the last dot.
            return 0;
        }
    }
    if (numbers.size() != 3)
        return 0;
    int day = 0, month = 0, year = 0;
    for (int i = 0; i < 3; ++i)
        (order[i] == 'd' ? day : order[i] == 'm' ? month : year) = numbers[i];
    // Two-digit years belong to this century: 24 becomes 2024 and 99 becomes 2099. A group
    // replaced by -1 is not shifted.
    if (year >= 0 && year < 100)
        year += 2000;
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        return 0;
    // A date alone stands for midnight of that day.
    if (timePart.isEmpty())
        return date;
    // Seconds may be left out, so "14:30" reads as 14:30:00, but an hour alone is refused.
    const QByteArrayList fields = timePart.split(':');
    if (fields.size() < 2 || fields.size() > 3)
        return 0;
    int h = 0, n = 0, s = 0;
    if (!TryStrToInt(fields[0], h) || !TryStrToInt(fields[1], n) || (fields.size() == 3 && !TryStrToInt(fields[2], s)))
        return 0;
    double fraction = 0;
    if (!TryEncodeTime(h, n, s, 0, fraction))
        return 0;
    return date + fraction;
}

// Conversion is needed only when the window shows local time while the program's times are UTC.
// When the program itself runs on local time, the values are already local and a second shift
// would make them wrong.
bool ConvertsToLocal()
{
    return ShowLocalTime.load() && !UseLocalTime.load();
}

} // namespace

// Changes the boxes in place, so the caller goes on with the trimmed texts and the length checks
// in ValidateReport count no outer blanks.
void TPositionData::TrimAll()
{
    for (QByteArray* text : {&Latitude, &Longitude, &DateTime, &Course, &Speed, &Comment, &YRCallsign, &MTMMSI})
        *text = TrimBlanks(*text);
    for (QByteArray& text : Weather)
        text = TrimBlanks(text);
}

// With no errors this still returns the heading, so call it only when Errors holds something.
QByteArray TValidationResult::MessageText() const
{
    return QByteArrayLiteral("The following errors need to be corrected:\r\n") + Errors.join("\r\n");
}

// Takes the locale's date pattern only if this program can read back what it writes with it. The
// present time is formatted and parsed again, and must return within 0.001388889 day, which is two
// minutes. Patterns with a month name are refused beforehand because the parser reads digits only.
// Otherwise the result keeps its default format.
TDisplayTimeFormat TDisplayTimeFormat::Choose(const QByteArray& shortDatePattern, TDateTime now)
{
    TDisplayTimeFormat result;
    bool usable = !shortDatePattern.toUpper().contains("MMM") && !shortDatePattern.isEmpty();
    if (usable) {
        const QByteArray pattern = shortDatePattern + QByteArrayLiteral(" hh:nn:ss");
        const TDateTime back = ParsePatternDateTime(shortDatePattern, FormatDateTimeFixed(pattern, now));
        usable = back != 0 && std::abs(back - now) <= 0.001388889;
    }
    if (usable) {
        result.LocaleFormat = true;
        result.Format = shortDatePattern + QByteArrayLiteral(" hh:mm:ss");
    }
    return result;
}

QByteArray TDisplayTimeFormat::DateLabel(bool showLocal) const
{
    return (showLocal ? QByteArrayLiteral("Date/Time (local, ") : QByteArrayLiteral("Date/Time (UTC, ")) + Format + ')';
}

// The label says local in both cases where the shown time is local: converted for display, or
// local from the start.
QByteArray TDisplayTimeFormat::DateLabel() const
{
    return DateLabel(ShowLocalTime.load() || UseLocalTime.load());
}

QByteArray TDisplayTimeFormat::FormatDisplayTime(TDateTime value) const
{
    // An unknown time stays empty (the stamp writer would show the present time for 0).
    if (value == 0)
        return {};
    if (ConvertsToLocal())
        value = UtcToLocal(value);
    return LocaleFormat ? FormatDateTimeFixed(Format, value) : FormatTimeStamp(true, false, value);
}

// The reverse of FormatDisplayTime: it uses the same format and the same conversion test, so a
// shown time reads back as the program's time.
TDateTime TDisplayTimeFormat::ParseDisplayTime(const QByteArray& text) const
{
    if (TrimBlanks(text).isEmpty())
        return 0;
    const TDateTime value = LocaleFormat ? ParsePatternDateTime(Format, text) : ParseDateTimeText(text);
    // An unreadable time must leave here as 0; a shift by the time zone would turn it into a value
    // that looks like a real time.
    if (value == 0)
        return 0;
    return ConvertsToLocal() ? LocalToUtc(value) : value;
}

// Report times lie on a grid of offset plus whole periods, and the result is the first grid point
// after the last report. With a period of 6 hours and an offset of 08:00 the offset shrinks to
// 02:00, so the points are 02:00, 08:00, 14:00 and 20:00. A last report at 09:00 then gives 14:00.
TDateTime TPositionWindowRules::NextGridTime(double offset, double period, TDateTime last) const
{
    if (period < Minute)
        period = Minute;
    // A last report more than a day before the window opened, or none at all (0), counts as the
    // opening time. Otherwise the loop below would step through every missed period, which from
    // day 0 is a very long way with short periods.
    if (WindowStart - 1 > last)
        last = WindowStart;
    // The lower limit on the period above is what guarantees that this loop ends.
    while (offset >= period)
        offset -= period;
    // The added 1/1440 of a period absorbs rounding. A report sent on a grid point but computed as
    // slightly before it would otherwise get the same point again. For 6 hours the allowance is 15
    // seconds.
    const double k = std::trunc((last - offset) / period + Minute);
    TDateTime t = offset + k * period + period;
    // The first time offered is at least one minute after the window opened, so opening it does
    // not send a report at once.
    while (t < WindowStart + Minute)
        t += period;
    return t;
}

TDateTime TPositionWindowRules::NextReportTime(const QByteArray& periodHours, const QByteArray& timeOfDay,
                                               const QByteArray& lastSent) const
{
    const TDateTime last = TrimBlanks(lastSent).isEmpty() ? 0 : ParseDateTimeText(lastSent);
    // A period that is no number counts as one hour. Zero or negative hours are raised to one
    // minute.
    double period = StrToFloatDefault(periodHours, false, 1) / 24;
    if (period < Minute)
        period = Minute;
    return NextGridTime(ParseTimeOfDay(timeOfDay), period, last);
}

// Checks go on after an error, so the user sees all of them in one message, and Focus stays on the
// box of the first. The order of the checks therefore decides where the focus goes. Weather boxes
// are checked only when weather is included, and the wave, swell and sea temperature ranges only
// for a marine report.
TValidationResult TPositionWindowRules::ValidateReport(const QByteArray& kind, TPositionData& d, TDateTime now) const
{
    d.TrimAll();
    TValidationResult r;
    auto add = [&r](TPositionField field, const QByteArray& error) {
        if (r.Errors.isEmpty())
            r.Focus = field;
        r.Errors.append(error);
    };
    if (kind == "Yotreps" && d.YRCallsign.isEmpty())
        add(TPositionField::YRCallsign, "Callsign/ID box cannot be blank");
    if (kind == "MarineTraffic") {
        if (d.MTMMSI.isEmpty())
            add(TPositionField::MTMMSI, "MMSI is required, enter the vessel's 9-digit MMSI number");
        else if (!IsFloatText(d.MTMMSI))
            add(TPositionField::MTMMSI, "MMSI must be numbers only, 9 digits");
        else if (d.MTMMSI.size() != 9)
            add(TPositionField::MTMMSI, "MMSI must be 9 digits, numbers only");
    }
    // Once one coordinate box is filled, both are parsed. With both empty, only a WL2K report may
    // still go, and only if it has a comment.
    if (!d.Latitude.isEmpty() || !d.Longitude.isEmpty()) {
        if (IsNoValue(ParseLatitude(d.Latitude)))
            add(TPositionField::Latitude, "Format error in latitude");
        if (IsNoValue(ParseLongitude(d.Longitude)))
            add(TPositionField::Longitude, "Format error in longitude");
    } else if (kind == "WL2K") {
        if (d.Comment.isEmpty())
            add(TPositionField::Latitude, "Lat/Lon and Comment cannot both be empty for WL2K reports");
    } else {
        add(TPositionField::Latitude, "Latitude and Longitude must be specified");
    }
    if (d.DateTime.isEmpty()) {
        add(TPositionField::DateTime, "Date/Time must be entered (click the \"Now\" button for current time");
    } else {
        const TDateTime t = DisplayFormat.ParseDisplayTime(d.DateTime);
        // A text that cannot be read gives 0, which lies far before now - 3, so this one test
        // covers bad formats and old times. Up to a day ahead is accepted.
        if (t > now + 1 || t < now - 3)
            add(TPositionField::DateTime, "Date/Time must be in the indicated format, and less than 3 days old");
    }
    if (!d.Speed.isEmpty()) {
        if (!IsFloatText(d.Speed))
            add(TPositionField::Speed, "Speed must be numeric digits only");
        else if (const double v = StrToFloatDefault(d.Speed, false, 0); v > 999 || v < 0)
            add(TPositionField::Speed, "Speed must be between 0 and 999 knots");
    }
    if (!d.Course.isEmpty()) {
        const QByteArray error = DirectionError(d.Course, "Course must be in degrees true, 0-359",
                                                "Course cannot be in magnetic degrees - convert to true)",
                                                "Course can be followed by \"T\" for degrees true, but not \"");
        if (!error.isEmpty())
            add(TPositionField::Course, error);
    }
    if ((kind == "WL2K" || kind == "Yotreps") && d.Comment.size() > 80)
        add(TPositionField::Comment, "Comment must be 80 characters or less");
    // Boxes that the report will not contain must not block it, so leftovers in them are ignored.
    if (!d.IncludeWeather)
        return r;

    const QByteArray& windDir = d.Box(TWeatherBox::WindDirection);
    // Compass points are tried first because DirectionError refuses a text without digits.
    if (!windDir.isEmpty() && !IsCardinal(windDir.toUpper())) {
        const QByteArray error = DirectionError(
            windDir, "Wind direction must be in cardinal points (N,NE,etc) or degrees true (0-359)",
            "Wind direction cannot be in degrees mag-- convert to degrees true",
            "Wind direction can be followed by \"T\" for degrees true, but not \"");
        if (!error.isEmpty())
            add(TPositionField::WindDirection, error);
    }
    // Text that is no number becomes -1 and fails the same comparison as a negative speed.
    if (const QByteArray& t = d.Box(TWeatherBox::WindSpeed); !t.isEmpty() && StrToFloatDefault(t, false, -1) < -0.5)
        add(TPositionField::WindSpeed, "Wind Speed must be numeric");
    if (const QByteArray& t = d.Box(TWeatherBox::Barometer); !t.isEmpty()) {
        // Both units share the box and are told apart by size: 1013 fits the first range and 29.92
        // the second. Unreadable text becomes 0 and fits neither.
        const double v = StrToFloatDefault(t, false, 0);
        if (!((v > 800 && v < 1200) || (v > 25 && v < 35)))
            add(TPositionField::Barometer,
                "Barometric pressure must be in mb/hPa (800-1200) OR in Inches of Mercury (25.0-35.0)");
    }
    if (const QByteArray& t = d.Box(TWeatherBox::BaroTrend); !t.isEmpty()) {
        const double v = StrToFloatDefault(t, false, -1000);
        if (v < -100 || v > 100)
            add(TPositionField::BaroTrend, "Barometer trend must the numerical change over 3 hours");
    }
    if (const QByteArray& t = d.Box(TWeatherBox::CloudCover); !t.isEmpty()) {
        const int v = IntOr(t, -1);
        if (v < 0 || v > 100)
            add(TPositionField::CloudCover, "Cloud cover must be numeric, 0-100 percent cloud cover");
    }
    // The limit counts characters, so the decimal point in "1.5" uses one of the three.
    if (const QByteArray& t = d.Box(TWeatherBox::Visibility); !t.isEmpty() && (!IsFloatText(t) || t.size() > 3))
        add(TPositionField::Visibility, "Visibility must be numeric, 3 digits max");
    const QByteArray& air = d.Box(TWeatherBox::AirTemp);
    const QByteArray& sea = d.Box(TWeatherBox::SeaTemp);
    // Without a unit the temperatures cannot be judged. The range checks below would then take the
    // value as Celsius, since only the Fahrenheit flag causes a conversion.
    if ((!air.isEmpty() || !sea.isEmpty()) && !d.Celsius && !d.Fahrenheit)
        add(TPositionField::Units, "Either \"Celsius\" or \"Farenheit\" must be selected");
    if (!air.isEmpty()) {
        const double c = Celsius(IntOr(air, -999), d.Fahrenheit);
        if (c < -100 || c > 50)
            add(TPositionField::AirTemp,
                "Air temperature must be numeric in degrees Farenheit or Celsius (as selected)");
    }
    if (!d.MarineReport)
        return r;
    const QByteArray& waveH = d.Box(TWeatherBox::WaveHeight);
    const QByteArray& swellH = d.Box(TWeatherBox::SwellHeight);
    if ((!waveH.isEmpty() || !swellH.isEmpty()) && !d.Feet && !d.Meters)
        add(TPositionField::Units, "Either \"Feet\" or \"Meters\" must be selected");
    struct Range { TWeatherBox box; TPositionField field; const char* error; };
    const Range ranges[] = {
        {TWeatherBox::WaveHeight, TPositionField::WaveHeight, "Wind-wave height must be numeric, in feet or meters (as selected)"},
        {TWeatherBox::WavePeriod, TPositionField::WavePeriod, "Wind-wave period must be numeric, in seconds"},
        {TWeatherBox::SwellHeight, TPositionField::SwellHeight, "Swell height must be numeric, in feet or meters (as selected)"},
        {TWeatherBox::SwellPeriod, TPositionField::SwellPeriod, "Swell period must be numeric, in seconds"},
    };
    for (const Range& range : ranges) {
        const QByteArray& t = d.Box(range.box);
        // An empty box also gives -1 here, so the test below must exclude it explicitly.
        const double v = StrToFloatDefault(t, false, -1);
        if (!t.isEmpty() && (v < 0 || v > 999))
            add(range.field, range.error);
    }
    const QByteArray& swellDir = d.Box(TWeatherBox::SwellDirection);
    if (!swellDir.isEmpty() && !IsCardinal(swellDir.toUpper())) {
        const QByteArray error = DirectionError(
            swellDir, "Swell direction must be in cardinal points (N,NE,etc) or degrees true (0-359)",
            "Swell direction cannot be in degrees mag- convert to true (or enter mag variation on data-Input window",
            "Swell direction can be followed by \"T\" for degrees true, but not \"");
        if (!error.isEmpty())
            add(TPositionField::SwellDirection, error);
    }
    if (!sea.isEmpty()) {
        // The lower limit is -20 Celsius whichever unit is chosen: 0 Fahrenheit is about -17.8 and
        // passes, while -5 is about -20.6 and fails.
        const double c = Celsius(IntOr(sea, -999), d.Fahrenheit);
        if (c < -20 || c > 50)
            add(TPositionField::SeaTemp,
                "Sea temperature must be numeric in degrees Farenheit or Celsius (as selected)");
    }
    return r;
}

// The changed array is indexed by the TWeatherBox value, not by the order of the list below, which
// sets the order of the names. firstStale may be null and is written only when a stale box is
// found.
QByteArrayList StaleWeatherNames(const TPositionData& data, const TDateTime (&changed)[WeatherBoxCount],
                                 TDateTime now, TWeatherBox* firstStale)
{
    QByteArrayList names;
    if (!data.IncludeWeather)
        return names;
    struct Item { TWeatherBox box; const char* name; bool marine; };
    const Item items[] = {
        {TWeatherBox::WindSpeed, "Wind Speed", false},       {TWeatherBox::WindDirection, "Wind Direction", false},
        {TWeatherBox::WaveHeight, "Wave Height", true},      {TWeatherBox::WavePeriod, "Wave Period", true},
        {TWeatherBox::SwellHeight, "Swell Height", true},    {TWeatherBox::SwellDirection, "Swell Direction", true},
        {TWeatherBox::SwellPeriod, "Swell Period", true},    {TWeatherBox::Barometer, "Barometric pressure", false},
        {TWeatherBox::BaroTrend, "Baro Trend", false},       {TWeatherBox::CloudCover, "Cloud Cover", false},
        {TWeatherBox::Visibility, "Visibility", false},      {TWeatherBox::AirTemp, "Air Temperature", false},
        {TWeatherBox::SeaTemp, "Sea Temperature", true},
    };
    for (const Item& item : items) {
        if (item.marine && !data.MarineReport)
            continue;
        // 0.125 day is 3 hours, and a value exactly that old still counts as fresh. A change time
        // of 0 makes a filled box stale.
        if (TrimBlanks(data.Box(item.box)).isEmpty() || changed[int(item.box)] >= now - 0.125)
            continue;
        if (names.isEmpty() && firstStale)
            *firstStale = item.box;
        names.append(item.name);
    }
    return names;
}

QByteArray StaleWeatherQuestion(const QByteArrayList& names)
{
    return QByteArrayLiteral("The following data is more than 3 hours old.\r\n"
                             "Is it still valid? (Click \"No\" to update before sending)\r\n")
           + names.join(", ");
}

// Joins the suffix to the number, so "045 t" becomes "045T". Just one blank before the letter is
// removed; DirectionError accepts any that remain.
QByteArray NormaliseCourseText(const QByteArray& text)
{
    QByteArray result = text;
    result.replace(" T", "T");
    result.replace(" t", "t");
    return result.toUpper();
}

// Splits at the first comma and leaves both outputs alone when there is none. The text must not be
// the same object as latitude, because it is read again after latitude has been assigned. Blanks
// around the latitude are kept.
bool SplitLatitudePaste(const QByteArray& text, QByteArray& latitude, QByteArray& longitude)
{
    const qsizetype comma = text.indexOf(',');
    if (comma < 0)
        return false;
    latitude = text.left(comma);
    longitude = TrimBlanks(text.mid(comma + 1));
    return true;
}

bool AutoMode(const TAutoModeInputs& in)
{
    return in.WL2KOnConnect || in.WL2KTimed || in.YRTimed || in.CRTimed || in.CROnConnect || in.DataInputActive;
}

QByteArray CloseButtonCaption(bool autoMode)
{
    return autoMode ? QByteArrayLiteral("Hide") : QByteArrayLiteral("Close");
}

// An empty result means the window may close without asking. Auto reporting is tested first, so
// its message wins when data input is active as well.
QByteArray PositionCloseQuestion(const TCloseQueryInputs& in)
{
    const QByteArray tail = QByteArrayLiteral("\r\nto leave this window active in the background.\r\n\r\n"
                                              "Are you sure you want to close this window?");
    if (in.AnyAutoReport)
        return QByteArrayLiteral("Auto reporting is enabled, use the \"Hide\" or \"minimize\" buttons") + tail;
    if (in.DataInputEnabled && in.DataInputWindowExists)
        return QByteArrayLiteral("Data input is active, use the \"Hide\" or \"minimize\" buttons") + tail;
    return {};
}

// An empty via matches whatever the callsign is. Otherwise it must equal the callsign or the
// resolved system name, in upper or lower case.
bool CustomReportViaMatches(const QByteArray& via, const QByteArray& callsign, const QByteArray& resolvedSystemName)
{
    const QByteArray v = TrimBlanks(via).toUpper();
    return v.isEmpty() || v == callsign.toUpper() || (!resolvedSystemName.isEmpty() && v == resolvedSystemName.toUpper());
}

// Cuts at the last dash only when nothing but digits follow: "AB1CDE-10" gives "AB1CDE", while
// "AB1CDE-" and "AB1CDE-X" stay whole.
QByteArray CallsignWithoutSsid(const QByteArray& callsign)
{
    const qsizetype dash = callsign.lastIndexOf('-');
    if (dash < 0 || dash + 1 >= callsign.size())
        return callsign;
    for (qsizetype i = dash + 1; i < callsign.size(); ++i)
        if (callsign[i] < '0' || callsign[i] > '9')
            return callsign;
    return callsign.left(dash);
}

// Works only from its inputs and returns what the caller should show, send and log. Due times are
// compared with the report time, not with the clock: with a next time of 14:00 nothing goes until
// the report time itself passes 14:00, however late it is.
TReportTickResult ReportTimerDecisions(const TPositionWindowRules& rules, const TReportTickInputs& in)
{
    // Both hint tables are indexed by report kind, so their order must match that of in.Reports.
    static const char* const dueHints[ReportKindCount] = {
        "Next Winlink report will be posted at: ",
        "Next Yotreps report will be posted at: ",
        "Next custom report will be created and posted at: ",
        "Next Keelnotes report will be created and posted at: ",
        "Next MarineTraffic Report will be created and posted at: ",
    };
    static const char* const idleHints[ReportKindCount] = {
        "Check this box to create and post a Winlink position report at the specified time and interval",
        "Check this box to create and post a position report automatically at the specified time and interval",
        "Check this box to create and post a custom position report at the specified time and interval",
        "Check this box to create and post a Keelnotes position report at the specified time and interval",
        "Check this box to create and post a MarineTraffic position report at the specified time and interval",
    };
    constexpr double Second = 1.0 / 86400;
    TReportTickResult out;
    if (in.DataInputEnabled) {
        // The label changes after 10 seconds without data, but the look ends only after 30. In
        // between, the input still counts as live for the report time below.
        out.DataInputLabel = in.Now - in.LastDataInput < 10 * Second ? QByteArrayLiteral("Data input active")
                                                                     : QByteArrayLiteral("No data input");
        out.EndDataInputLook = in.Now - in.LastDataInput > 30 * Second;
    }
    bool anyTimed = false;
    for (const TTimedReport& report : in.Reports)
        anyTimed = anyTimed || report.Enabled;
    TDateTime reportTime = in.ReportTime;
    // A stationary vessel's position stays good: an automatic Now every 5 minutes. Under way, a live
    // data input keeps the report time current (once a minute), so timed reports and the log run.
    const bool liveInput = in.DataInputEnabled && in.LastDataInput > 0 && in.Now - in.LastDataInput < 30 * Second;
    const bool stationary = in.CurrentSpeed < 0.001;
    // Logging alone does not renew the time of a stationary vessel; a timed report must be enabled
    // for that. Under way either one is enough, but the input must be live.
    if ((anyTimed || in.LogEnabled)
        && ((stationary && anyTimed && in.Now - in.LastAutoNow > 5 * Minute)
            || (!stationary && liveInput && in.Now - in.LastAutoNow >= 1 * Minute))) {
        out.DoAutoNow = true;
        // The decisions below already use the new time, so a report can fall due in the same tick
        // that asks for the automatic Now.
        reportTime = in.Now;
    }
    for (int k = 0; k < ReportKindCount; ++k) {
        const TTimedReport& report = in.Reports[k];
        if (!report.Enabled) {
            out.Hints[k] = idleHints[k];
            continue;
        }
        const TDateTime next = rules.NextReportTime(report.Period, report.Time, report.LastSent);
        out.NextDue[k] = FormatTimeStamp(true, false, next);
        out.Hints[k] = dueHints[k] + out.NextDue[k];
        // A report time ahead of the clock is from before it was set back: sent, it would stamp the
        // report ahead again.
        out.Send[k] = reportTime > next && reportTime <= in.Now;
    }
    if (in.LogEnabled) {
        out.LogHint = NavLogHint(true, NextNavLogTime(in.LastLogReportTime, reportTime, in.LogInterval));
        out.WriteLogEntry = NavLogEntryDue(reportTime, in.LogInterval, in.LastLogReportTime) && reportTime <= in.Now;
    } else {
        out.LogHint = QByteArrayLiteral("Check this box to create a log entry at the specified time interval");
    }
    return out;
}

// Meant to run before ReportTimerDecisions, for when the clock has been set back. Stamps left in
// the future would otherwise hold up reports and log entries until the clock caught up. Bit k of
// the result marks a changed LastSent, so 5 means kinds 0 and 2, and the caller can tell which
// stamps to save.
unsigned PullStampsToClock(TPositionWindowRules& rules, TReportTickInputs& in)
{
    if (rules.WindowStart > in.Now)
        rules.WindowStart = in.Now;
    // Set to 0 rather than to now, so the next automatic Now does not have to wait out its
    // interval. The log and report stamps become now instead, which keeps them from falling due at
    // once.
    if (in.LastAutoNow > in.Now)
        in.LastAutoNow = 0;
    if (in.LastLogReportTime > in.Now)
        in.LastLogReportTime = in.Now;
    unsigned changed = 0;
    for (int k = 0; k < ReportKindCount; ++k) {
        QByteArray& lastSent = in.Reports[k].LastSent;
        // An empty stamp means never sent and stays empty.
        if (!TrimBlanks(lastSent).isEmpty() && ParseDateTimeText(lastSent) > in.Now) {
            lastSent = PositionTimeStamp(in.Now);
            changed |= 1u << k;
        }
    }
    return changed;
}
