/*
 * Translates between the text stored in a system's settings and the station data used by the
 * program. Channel lists and station records are parsed and formatted by functions that touch no
 * file, and the Read and Write functions wrap them with the right section and key. Three sections
 * work together: the frequency list supplies the station names, the station info is looked up by
 * those names, and the setup section holds the selection and scan settings. The scan station is a
 * special name whose channels live in the setup section.
 */
#include "StationFrequencies.h"

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "ModeNames.h"
#include "NumberText.h"
#include "Position.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

const QByteArray kFrequencyList(FrequencyListSection);
const QByteArray kStationInfo(StationInfoSection);
const QByteArray kFrequencySetup(SystemFrequencySetupSection);

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number at the start of a channel text ("14100.0#" -> 14100.0); false when it has none.
bool LeadingKhz(const QByteArray& text, double& khz)
{
    // Takes the leading run of digits and points, so a marker or note after the number does not
    // disturb it. At least one digit is required: "." alone is refused before any conversion.
    qsizetype end = 0;
    bool digits = false;
    while (end < text.size() && (IsDigit(text[end]) || text[end] == '.')) {
        digits = digits || IsDigit(text[end]);
        ++end;
    }
    if (!digits)
        return false;
    khz = StrToFloatDefault(text.left(end), false, NoValue);
    return !IsNoValue(khz);
}

TChannelMarker MarkerOf(const QByteArray& text)
{
    // Only the end of the text is examined, so the marker must be the last thing in a trimmed
    // channel text.
    if (text.endsWith('"'))
        return TChannelMarker::Pactor2;
    if (text.endsWith('#') || (text.size() >= 4 && TextEquals(text.right(4), QByteArrayLiteral("(P3)"))))
        return TChannelMarker::Pactor3;
    return TChannelMarker::None;
}

bool IsScanStation(const QByteArray& station)
{
    return TextEquals(station, QByteArray(ScanStationName));
}

}  // namespace

QList<TStationFrequency> ParseFrequencyList(const QByteArray& value)
{
    QList<TStationFrequency> channels;
    // Counts the semicolons passed so far: "7050,14100;10145" gives groups 0, 0 and 1. An empty
    // group still counts, so "7050;;10145" gives 0 and 2.
    int group = 0;
    QByteArray item;
    // Ends the current item. The buffer is cleared before the early return, or a rejected item
    // would run into the next one. Items without a leading number are dropped.
    auto flush = [&] {
        const QByteArray text = TrimBlanks(item);
        item.clear();
        TStationFrequency channel;
        if (text.isEmpty() || !LeadingKhz(text, channel.Khz))
            return;
        channel.Text = text;
        channel.Marker = MarkerOf(text);
        channel.Group = group;
        channels.append(channel);
    };
    for (char c : value) {
        if (c == ',' || c == ';') {
            // The item is stored before the group advances, as it belongs to the group that the
            // semicolon closes.
            flush();
            if (c == ';')
                ++group;
        } else {
            item.append(c);
        }
    }
    // The last item has no separator after it and would be lost without this call.
    flush();
    return channels;
}

QByteArray FormatBulletinFrequency(double khz, TChannelMarker marker)
{
    QByteArray text = FloatToZeroPaddedWidth(9, 3, khz);
    // Drops surplus zeros but leaves at least one decimal: "14100.000" becomes "14100.0" and
    // "07050.125" stays. The test for the point does this for longer numbers, where "145000.0"
    // still has 8 characters.
    while (text.size() >= 8 && text.endsWith('0') && text.at(text.size() - 2) != '.')
        text.chop(1);
    if (marker == TChannelMarker::Pactor2)
        text.append('"');
    else if (marker == TChannelMarker::Pactor3)
        text.append('#');
    return text;
}

TStationInfo ParseStationInfo(const QByteArray& value)
{
    TStationInfo info;
    // The form is "locator:place;modes;description". Only the first two semicolons divide it, so
    // later ones stay in the description.
    const qsizetype first = value.indexOf(';');
    const QByteArray field1 = first < 0 ? value : value.left(first);
    if (first >= 0) {
        const QByteArray rest = value.mid(first + 1);
        const qsizetype second = rest.indexOf(';');
        info.Modes = TrimBlanks(second < 0 ? rest : rest.left(second));
        if (second >= 0)
            info.Description = TrimBlanks(rest.mid(second + 1));
    }
    const qsizetype colon = field1.indexOf(':');
    // Without a colon the whole first field is the place, and the station has no position.
    if (colon < 0) {
        info.PlaceName = TrimBlanks(field1);
        return info;
    }
    info.PlaceName = TrimBlanks(field1.mid(colon + 1));
    const QByteArray locator = AsciiUpperText(TrimBlanks(field1.left(colon)));
    double latitude = 0, longitude = 0;
    // The conversion fills local variables first, so a failed one leaves no half-set position. The
    // place name is kept even when the locator is refused.
    if (IsLocator(locator) && LocatorToLatLon(locator, latitude, longitude)) {
        info.Locator = locator;
        info.HasPosition = true;
        info.Latitude = latitude;
        info.Longitude = longitude;
    }
    return info;
}

QByteArray FormatStationInfo(const QByteArray& locator, const QByteArray& place, const QByteArray& modes,
                             const QByteArray& description)
{
    // ";" ends the place field: a place typed with one would take the modes' place.
    QByteArray placeField = place;
    placeField.replace(';', ',');
    return locator + ':' + placeField + ';' + modes + ';' + description;
}

QByteArray FormatBulletinStationInfo(const QByteArray& locator, const QByteArray& place, const QByteArray& former)
{
    // Replaces locator and place but carries over what follows the first semicolon: former
    // "A:Old;P2;Note" with B and New gives "B:New;P2;Note".
    const qsizetype first = former.indexOf(';');
    return locator + ':' + place + ';' + (first < 0 ? QByteArray() : former.mid(first + 1));
}

TDecoderModes StationModeSet(const TStationInfo& info, const TSystemsEntry& system)
{
    // The station's own modes take precedence; the system's modes stand in when it names none.
    if (!info.Modes.isEmpty())
        return ModeSetFromText(info.Modes);
    return ModeSetFromText(SystemsEntryField(&system, &TSystemsEntry::Modes));
}

bool IsStationSelected(const QByteArray& selected, const QByteArray& station)
{
    // A blank selection means that no choice was stored, so each station is in use.
    if (TrimBlanks(selected).isEmpty())
        return true;
    const QByteArray name = TrimBlanks(station);
    for (const QByteArray& item : selected.split(',')) {
        if (TextEquals(TrimBlanks(item), name))
            return true;
    }
    return false;
}

QByteArray SelectedStationsText(const QByteArrayList& inUse, qsizetype stationCount)
{
    // The counterpart of IsStationSelected. The full set is stored as empty text, so stations
    // added later are in use too. Only the counts are compared, so inUse must be drawn from the
    // counted stations.
    if (inUse.size() == stationCount)
        return {};
    // No station in use needs a text that is not blank, since blank means all. "," splits into two
    // empty items, which match no named station.
    return inUse.isEmpty() ? QByteArrayLiteral(",") : inUse.join(',');
}

TFrequencySetup ReadFrequencySetup(const TIniFile2& ini, bool server)
{
    TFrequencySetup setup;
    setup.Selected = ini.ReadString(kFrequencySetup, FrequencySelectedKey, {});
    setup.ScanList = ini.ReadString(kFrequencySetup, FrequencyScanListKey, {});
    setup.StandbyScanList = ini.ReadString(kFrequencySetup, FrequencyStandbyScanListKey, {});
    // An absent key follows the caller: automatic scanning starts by default on a server and not
    // otherwise.
    setup.AutoScanStart = ini.ReadBool(kFrequencySetup, FrequencyAutoScanStartKey, server);
    setup.ScanInterval = ini.ReadInteger(kFrequencySetup, FrequencyScanIntervalKey, 2);
    setup.ScanDelay = ini.ReadInteger(kFrequencySetup, FrequencyScanDelayKey, 10);
    setup.CallTimeA = ini.ReadInteger(kFrequencySetup, FrequencyCallTimeAKey, 0);
    setup.CallTimeB = ini.ReadInteger(kFrequencySetup, FrequencyCallTimeBKey, 0);
    setup.DisplayCenter = ini.ReadBool(kFrequencySetup, FrequencyDisplayCenterKey, true);
    setup.ListCenter = ini.ReadBool(kFrequencySetup, FrequencyListCenterKey, true);
    setup.ListDate = ini.ReadString(kFrequencySetup, FrequencyListDateKey, {});
    setup.Files = ini.ReadString(kFrequencySetup, FrequencyFilesKey, {});
    return setup;
}

bool WriteFrequencyListDate(TIniFile2& ini, TDateTime fileDate)
{
    return ini.WriteString(kFrequencySetup, FrequencyListDateKey, FormatTimeStamp(true, false, fileDate));
}

QByteArrayList ReadStationNames(const TIniFile2& ini)
{
    QByteArrayList names;
    ini.ReadSection(kFrequencyList, names);
    return names;
}

QByteArrayList StationNamesOf(const TIniFile2& ini)
{
    QByteArrayList lines;
    // Takes the names from the raw lines, cutting each at its first "=". Lines without one, or
    // with nothing before it, are skipped.
    ini.ReadWholeSection(kFrequencyList, lines);
    QByteArrayList names;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            names.append(line.left(eq));
    }
    return names;
}

QList<TStationFrequency> ReadStationFrequencies(const TIniFile2& ini, const QByteArray& station)
{
    // Must match the same test in WriteStationFrequencies, or the scan list would be written in
    // one place and read from another.
    if (IsScanStation(station))
        return ParseFrequencyList(ini.ReadString(kFrequencySetup, FrequencyScanListKey, {}));
    return ParseFrequencyList(ini.ReadString(kFrequencyList, station, {}));
}

bool WriteStationFrequencies(TIniFile2& ini, const QByteArray& station, const QByteArrayList& channels)
{
    // Channels are joined with commas, so they read back as one group unless a text itself holds a
    // semicolon.
    const QByteArray value = channels.join(',');
    if (IsScanStation(station))
        return ini.WriteString(kFrequencySetup, FrequencyScanListKey, value);
    return ini.WriteString(kFrequencyList, station, value);
}

TStationInfo ReadStationInfo(const TIniFile2& ini, const QByteArray& station)
{
    return ParseStationInfo(ini.ReadString(kStationInfo, station, {}));
}

bool WriteStationInfo(TIniFile2& ini, const QByteArray& station, const QByteArray& value)
{
    return ini.WriteString(kStationInfo, station, value);
}

QByteArrayList ReadSelectedStations(const TIniFile2& ini)
{
    const QByteArray selected = ini.ReadString(kFrequencySetup, FrequencySelectedKey, {});
    QByteArrayList stations;
    // Walks the frequency list rather than the selection, so the result has the list's order and
    // selected names that no longer exist drop out.
    for (const QByteArray& name : ReadStationNames(ini)) {
        if (IsStationSelected(selected, name))
            stations.append(name);
    }
    return stations;
}
