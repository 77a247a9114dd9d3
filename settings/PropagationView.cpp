/*
 * Builds the data behind a propagation chart: stations with a position, frequency rows, cell looks
 * and a distance line. PropagationStations collects the stations and marks those in use;
 * SortPropagationStations then reorders such a list in place. The frequency rows share one text
 * form, made by PropagationRowText, so duplicates and order are settled on text alone. No-value
 * coordinates and readings are caught before anything is computed from them.
 */
#include "PropagationView.h"

#include <cmath>

#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "StationFrequencies.h"
#include "SystemsList.h"
#include "TextUtils.h"

QList<TPropagationStation> PropagationStations(const TSystemsList& systems)
{
    QList<TPropagationStation> stations;
    for (int i = 0; i < systems.Count(); ++i) {
        const TSystemsEntry* system = systems.Entry(i);
        // The settings pointer is tested here because the next step dereferences it.
        if (!system || system->Disabled || system->Deleted || !system->SystemIni)
            continue;
        const TIniFile2& ini = *system->SystemIni;
        // Read once per system; a blank value makes IsStationSelected count each station as
        // selected.
        const QByteArray selected = ini.ReadString(SystemFrequencySetupSection, FrequencySelectedKey, {});
        for (const QByteArray& key : ReadStationNames(ini)) {
            const TStationInfo info = ReadStationInfo(ini, key);
            // Without a decoded locator there are no coordinates for the distance sort or the info
            // line to work with.
            if (!info.HasPosition)
                continue;
            TPropagationStation station;
            station.System = system->Name;
            station.Key = key;
            station.Locator = info.Locator;
            station.Place = info.PlaceName;
            station.TreeText = system->UseStationAlias && !info.PlaceName.isEmpty() ? info.PlaceName : key;
            station.Selected = IsStationSelected(selected, key);
            station.Latitude = info.Latitude;
            station.Longitude = info.Longitude;
            stations.append(station);
        }
    }
    return stations;
}

void SortPropagationStations(QList<TPropagationStation>& stations, double ownLat, double ownLon)
{
    const bool known = !IsNoValue(ownLat) && !IsNoValue(ownLon);
    auto distance = [&](const TPropagationStation& s) {
        return known ? GreatCircleDistanceNm(ownLat, ownLon, s.Latitude, s.Longitude) : 0.0;
    };
    // The sort is stable, so equal stations keep their list order. With the own position unknown
    // each distance is 0 and just the in-use split applies.
    std::stable_sort(stations.begin(), stations.end(), [&](const TPropagationStation& a, const TPropagationStation& b) {
        if (a.Selected != b.Selected)
            return a.Selected;
        return distance(a) < distance(b);
    });
}

QByteArray PropagationRowText(double khz)
{
    return TrimBlanks(FloatToZeroPaddedWidth(9, 3, khz));
}

QByteArrayList PropagationFrequencyRows(const QByteArray& text)
{
    QByteArrayList rows;
    for (const QByteArray& part : text.split(','))
        for (const QByteArray& token : part.split(';')) {
            QByteArray rest = token;
            const double khz = TakeLeadingNumber(rest);
            if (khz > 100) {
                const QByteArray row = PropagationRowText(khz);
                if (!rows.contains(row))
                    rows.append(row);
            }
        }
    // Padding to five integer digits makes text order match number order below 100000 kHz:
    // "07050.000" comes before "14100.000".
    std::sort(rows.begin(), rows.end());
    return rows;
}

int SolarFluxFromSunspots(int ssn)
{
    return int(RoundHalfEven(0.00089 * ssn * ssn + 0.728 * ssn + 63.75));
}

int SunspotsFromSolarFlux(int sfi)
{
    // Solves the quadratic above for the sunspot number. Both ways round to whole numbers, so a
    // round trip can drift: 100 gives flux 145, which gives 99 back.
    return int(RoundHalfEven((std::sqrt(0.00358 * sfi + 0.3) - 0.727) / 0.00179));
}

TPropagationCell PropagationCellLook(bool snrMode, double value)
{
    TPropagationCell cell;
    if (IsNoValue(value))
        return cell;
    cell.ButtonFace = false;
    if (snrMode) {
        const double v = std::clamp(value, -20.0, 55.0);
        if (v < 5) {
            const int g = int(RoundHalfEven((v + 20) * 255 / 25)) / 2;
            cell.Red = cell.Green = cell.Blue = g;
        } else if (v < 25) {
            // w runs from 0 to 255 between 5 and 25. At 15 it is 128, giving 63, 95, 192; at 25
            // the colour meets the next branch at 0, 64, 255.
            const int w = int(RoundHalfEven((v - 5) * 255 / 20));
            cell.Red = 127 - w / 2;
            cell.Green = 127 - w / 4;
            cell.Blue = 128 + w / 2;
        } else {
            cell.Red = int(RoundHalfEven((v - 25) * 255 / 30));
            cell.Green = 64;
            cell.Blue = 255;
        }
        // Uses the unclamped value: 60 is printed as 60 in the colour of 55, while -20 or less
        // leaves the text empty.
        if (value > -20)
            cell.Text = TrimBlanks(FloatToFixedWidth(3, 0, value));
    } else {
        const double u = value * 100;
        const double w = std::clamp(u, 0.0, 100.0);  // the colour stops at 0 and 100 %
        if (w < 50) {
            cell.Red = 255;
            cell.Green = int(RoundHalfEven(w * 255 / 50));
            cell.Blue = 0;
        } else {
            // Past 50 % red fades while green stays full: 0.75 gives w = 75, 127.5 rounds to 128,
            // and red is 127.
            cell.Red = 255 - int(RoundHalfEven((w - 50) * 255 / 50));
            cell.Green = 255;
            cell.Blue = 0;
        }
        cell.Red = std::clamp(cell.Red, 0, 255);
        cell.Green = std::clamp(cell.Green, 0, 255);
        if (u > 0)
            cell.Text = TrimBlanks(FloatToFixedWidth(3, 0, u));
    }
    return cell;
}

QByteArray PropagationInfoText(const QByteArray& key, const QByteArray& place, double ownLat, double ownLon,
                               double stationLat, double stationLon)
{
    if (IsNoValue(ownLat) || IsNoValue(ownLon) || IsNoValue(stationLat) || IsNoValue(stationLon))
        return {};
    QByteArray text;
    if (!place.isEmpty())
        text = key + ", " + place + ": ";
    text += "Distance= " + FloatToFixedWidth(5, 0, GreatCircleDistanceNm(ownLat, ownLon, stationLat, stationLon)) +
            " NM at " + FloatToFixedWidth(3, 0, GreatCircleCourse(ownLat, ownLon, stationLat, stationLon)) +
            DegreeSign + 'T';
    return text;
}
