/*
 * Holds the station's own position in five globals and mirrors it as texts in one ini section. At
 * start-up LoadCurrentPosition fills the globals from that section. Later StorePosition and
 * WriteSetupPosition change globals and keys together, while WritePositionUpdate only writes
 * texts, which PositionUpdateTexts makes from globals that are already set. NoValue marks an
 * unknown coordinate, course or speed, and 0 marks an unknown time; the globals carry no lock. The
 * Read functions work out a setting's default from another key, the default system, a folder or
 * the clock.
 */
#include "PositionSettings.h"

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <QMutexLocker>

#include <algorithm>

double CurrentLatitude = NoValue;
double CurrentLongitude = NoValue;
double CurrentCourse = NoValue;
double CurrentSpeed = NoValue;
TDateTime CurrentPositionTime = 0;

namespace {

QByteArray Section()
{
    return QByteArray(PositionReportSectionName);
}

bool PositionSettingsKnown(double value)
{
    return !IsNoValue(value);
}

} // namespace

// The digit test comes first, so an empty box or a lone "T" never reaches TakeLeadingNumber. That
// function takes the number off the text it is given, hence the copy.
double LeadingNumberOrNone(const QByteArray& text)
{
    if (!std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return NoValue;
    QByteArray rest = text;
    return TakeLeadingNumber(rest);
}

QByteArray YotrepsKey(const QByteArray& suffix)
{
    return QByteArray(YotrepsTabCaption) + suffix;
}

void ClearCurrentPosition()
{
    CurrentLatitude = CurrentLongitude = CurrentCourse = CurrentSpeed = NoValue;
    CurrentPositionTime = 0;
}

bool KnownCurrentPosition(double& latitude, double& longitude)
{
    if (CurrentLatitude == NoValue || CurrentLongitude == NoValue)
        return false;
    latitude = CurrentLatitude;
    longitude = CurrentLongitude;
    return true;
}

// Time and coordinates are parsed into locals and checked together, so a half-readable section
// leaves the whole position unknown instead of mixing old and new values.
bool LoadCurrentPosition(const TIniFile2& ini)
{
    ClearCurrentPosition();
    const TDateTime time = ParseDateTimeText(ini.ReadString(Section(), CurrentTimeKey, QByteArray()));
    const double latitude = ParseLatitude(ini.ReadString(Section(), CurrentLatitudeKey, QByteArray()));
    const double longitude = ParseLongitude(ini.ReadString(Section(), CurrentLongitudeKey, QByteArray()));
    if (time == 0 || !PositionSettingsKnown(latitude) || !PositionSettingsKnown(longitude))
        return false;
    CurrentLatitude = latitude;
    CurrentLongitude = longitude;
    CurrentPositionTime = time;
    CurrentSpeed = StrToFloatDefault(TrimBlanks(ini.ReadString(Section(), CurrentSpeedKey, QByteArray())), false, 0);
    CurrentCourse = LeadingNumberOrNone(ini.ReadString(Section(), CurrentCourseKey, QByteArray()));
    return true;
}

QByteArray PositionTimeStamp(TDateTime time)
{
    return FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), time);
}

bool StorePosition(TIniFile2& ini, const QByteArray& latitudeText, const QByteArray& longitudeText,
                   TDateTime time, const QByteArray& courseText, const QByteArray& speedText)
{
    const double latitude = ParseLatitude(latitudeText);
    const double longitude = ParseLongitude(longitudeText, 'E');
    // All tests run before the first assignment, so a refused position changes neither a global
    // nor a key.
    if (!PositionSettingsKnown(latitude) || latitude == 0 || !PositionSettingsKnown(longitude) || longitude == 0 || time == 0)
        return false;
    CurrentLatitude = latitude;
    CurrentLongitude = longitude;
    CurrentPositionTime = time;
    CurrentSpeed = StrToFloatDefault(TrimBlanks(speedText), false, 0);
    CurrentCourse = LeadingNumberOrNone(courseText);
    ini.WriteString(Section(), CurrentLatitudeKey, latitudeText);
    ini.WriteString(Section(), CurrentLongitudeKey, longitudeText);
    ini.WriteString(Section(), CurrentCourseKey, courseText);
    ini.WriteString(Section(), CurrentSpeedKey, speedText);
    ini.WriteString(Section(), CurrentTimeKey, PositionTimeStamp(time));
    return true;
}

// Only course and speed are tested for unknown; latitude and longitude go to the formatter as they
// are, so a position should be set before this is called.
TPositionBoxTexts PositionUpdateTexts()
{
    TPositionBoxTexts texts;
    texts.Latitude = FormatLatitudeDM(4, true, DegreeSign, CurrentLatitude);
    texts.Longitude = FormatLongitudeDM(4, true, DegreeSign, CurrentLongitude);
    if (PositionSettingsKnown(CurrentCourse))
        texts.Course = TrimBlanks(FloatToZeroPaddedWidth(3, 0, CurrentCourse)) + 'T';
    // Empty like the course when unknown (a fix without speed, or a satellite terminal's position).
    if (PositionSettingsKnown(CurrentSpeed))
        texts.Speed = FloatToTextDecimals(0, CurrentSpeed);
    return texts;
}

// The time comes from the global and not from the texts, so CurrentPositionTime must be set first.
// Empty course and speed texts are written too, which keeps an older course from staying beside a
// newer position.
void WritePositionUpdate(TIniFile2& ini, const TPositionBoxTexts& texts)
{
    ini.WriteString(Section(), CurrentLatitudeKey, texts.Latitude);
    ini.WriteString(Section(), CurrentLongitudeKey, texts.Longitude);
    ini.WriteString(Section(), CurrentCourseKey, texts.Course);
    ini.WriteString(Section(), CurrentSpeedKey, texts.Speed);
    ini.WriteString(Section(), CurrentTimeKey, PositionTimeStamp(CurrentPositionTime));
}

// Unlike StorePosition this checks nothing and accepts 0 as a coordinate. Course and speed keep
// their values and keys. The keys hold hundredths of a minute, so a position loaded back can
// differ slightly from the one set here.
void WriteSetupPosition(TIniFile2& ini, double latitude, double longitude, TDateTime time)
{
    CurrentLatitude = latitude;
    CurrentLongitude = longitude;
    CurrentPositionTime = time;
    ini.WriteString(Section(), CurrentLatitudeKey, FormatLatitudeDM(2, true, DegreeSign, latitude));
    ini.WriteString(Section(), CurrentLongitudeKey, FormatLongitudeDM(2, true, DegreeSign, longitude));
    ini.WriteString(Section(), CurrentTimeKey, PositionTimeStamp(time));
}

QByteArray ReadYotrepsId(const TIniFile2& ini)
{
    // The fallbacks are worked out from the inside out: the callsign is the default for the ID,
    // and that result is the default for the Yotreps ID. Without a default system the last
    // fallback is empty.
    QByteArray fallback;
    if (const TSystemsEntry* system = DefaultSystem.load())
        fallback = system->Callsign;
    const QByteArray id = ini.ReadString(Section(), StationIdKey, fallback);
    return ini.ReadString(Section(), YotrepsIdKey, id);
}

bool ReadAutoMode(const TIniFile2& ini)
{
    return ini.ReadBool(Section(), AutoModeKey, ini.ReadBool(Section(), DataInputEnabledKey, false));
}

QByteArray ReadCustomReportFilename(const TIniFile2& ini, const QByteArray& userRoot)
{
    return ini.ReadString(Section(), CustomReportFilenameKey, userRoot + CustomReportFileName);
}

QByteArray ReadLogFile(const TIniFile2& ini, const QByteArray& logsFolder)
{
    // The default name is made anew at each call, so while the key is not set the log file changes
    // with the date.
    const QByteArray fallback =
        logsFolder + "Log" + FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd"), ProgramNow()) + ".gpx";
    return ini.ReadString(Section(), LogFileKey, fallback);
}

TDateTime ReadLastSent(const TIniFile2& ini, const QByteArray& key)
{
    return ParseDateTimeText(ini.ReadString(Section(), key, QByteArray()));
}

bool OnConnectIntervalPassed(TDateTime lastSent, const QByteArray& noMoreOftenHours, TDateTime now)
{
    // The division by 24.0 turns hours into a fraction of a day: "6" gives 0.25, so a report sent
    // at 10:00 may go again after 16:00. A last-sent time of 0 lets the report go at once.
    return now > lastSent + StrToIntDefault(TrimBlanks(noMoreOftenHours), 0) / 24.0;
}

TPositionStack::~TPositionStack()
{
    // The locker is a local, so it releases lock_ before the members are destroyed.
    QMutexLocker locker(&lock_);
    records_.clear();
}

void TPositionStack::Load(const QByteArray& fileName)
{
    Q_UNUSED(fileName);
}

int TPositionStack::Count() const
{
    QMutexLocker locker(&lock_);
    return int(records_.size());
}
