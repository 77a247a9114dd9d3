/*
 * Turns a position into the texts of the entry boxes, takes such texts back, and stores them in
 * the ini file. A missing value becomes an empty text on the way out. On the way in, latitude,
 * longitude and time must read, while course and speed fall back to 0. The ini file gets the texts
 * as they stand, not the parsed numbers.
 */
#include "PositionEntry.h"

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"

namespace {
constexpr char PositionEntrySection[] = "Position";
constexpr char PositionDegreeSign = '\xB0';
} // namespace

TPositionTexts FormatPositionTexts(const TViewerPosition& position, TDateTime now)
{
    TPositionTexts texts;
    if (position.Latitude != NoValue)
        texts.Latitude = FormatLatitudeDM(4, true, PositionDegreeSign, position.Latitude);
    if (position.Longitude != NoValue)
        texts.Longitude = FormatLongitudeDM(4, true, PositionDegreeSign, position.Longitude);
    // A time of 0 stands for no time here, and ApplyPositionTexts refuses it for the same reason.
    texts.DateTime = FormatTimeStamp(true, false, position.Time == 0 ? now : position.Time);
    if (position.Course != NoValue)
        texts.Course = FloatToZeroPaddedWidth(3, 0, position.Course) + 'T';
    if (position.Speed != NoValue)
        texts.Speed = FloatToFixedWidth(5, 1, position.Speed).trimmed();
    return texts;
}

bool ApplyPositionTexts(const TPositionTexts& texts, TViewerPosition& position)
{
    const double latitude = ParseLatitude(texts.Latitude);
    const double longitude = ParseLongitude(texts.Longitude);
    const TDateTime time = ParseDateTimeText(texts.DateTime);
    // Checked before the first assignment, so a refused entry never leaves the position half
    // changed.
    if (latitude == NoValue || longitude == NoValue || time == 0)
        return false;
    position.Latitude = latitude;
    position.Longitude = longitude;
    position.Time = time;
    position.Speed = StrToFloatDefault(texts.Speed, false, 0);
    // Worked on as a copy because texts is const; only the leading number counts, so 045T gives
    // 45, and a text without one gives 0, not NoValue.
    QByteArray course = texts.Course;
    const double leading = TakeLeadingNumber(course);
    position.Course = leading == NoValue ? 0 : leading;
    return true;
}

void WritePositionTexts(TIniFile2& ini, const TPositionTexts& texts, bool useBrevant, bool showWeather)
{
    ini.WriteBool(PositionEntrySection, "Use Brevant Position", useBrevant);
    ini.WriteString(PositionEntrySection, "Current Latitude", texts.Latitude);
    ini.WriteString(PositionEntrySection, "Current Longitude", texts.Longitude);
    ini.WriteString(PositionEntrySection, "Current Course", texts.Course);
    ini.WriteString(PositionEntrySection, "Current Speed", texts.Speed);
    ini.WriteString(PositionEntrySection, "Current Time", texts.DateTime);
    ini.WriteBool(PositionEntrySection, "Show Weather", showWeather);
}
