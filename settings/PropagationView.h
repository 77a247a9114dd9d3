#pragma once
// The rules of the propagation window that need no widgets: the stations it lists, the chart's
// frequency rows, the colours and texts of the chart cells, sunspot number and solar flux, and the
// distance and course line.
//
// Plain routines without state; main thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

class TSystemsList;

// One located station of an enabled system.
struct TPropagationStation
{
    QByteArray System;
    QByteArray TreeText;  // the place name for systems with station aliases, else the key
    QByteArray Key;       // the name in the system settings
    QByteArray Locator;
    QByteArray Place;
    bool Selected = true;
    double Latitude = 0;
    double Longitude = 0;
};

// The stations of every enabled system whose "Station Info" holds a valid locator, in list order.
QList<TPropagationStation> PropagationStations(const TSystemsList& systems);
// Sorted for the tree: stations in use first, then the nearer first (own position known).
void SortPropagationStations(QList<TPropagationStation>& stations, double ownLat, double ownLon);

// The chart's rows: each token's leading number above 100 kHz as "14100.000" / "07050.000",
// without duplicates, sorted.
QByteArrayList PropagationFrequencyRows(const QByteArray& text);
// A frequency text in the rows' form ("" for no number).
QByteArray PropagationRowText(double khz);

// Solar flux from a sunspot number and back (the window's two boxes).
int SolarFluxFromSunspots(int ssn);
int SunspotsFromSolarFlux(int sfi);

// A chart cell: colour (red, green, blue) and text; a no-value gives the button-face flag.
struct TPropagationCell
{
    bool ButtonFace = true;
    int Red = 0, Green = 0, Blue = 0;
    QByteArray Text;
};
TPropagationCell PropagationCellLook(bool snrMode, double value);

// "<key>, <place>: Distance= nnnnn NM at ccc°T" (the key part only with a place); empty when either
// position is unknown.
QByteArray PropagationInfoText(const QByteArray& key, const QByteArray& place, double ownLat, double ownLon,
                               double stationLat, double stationLon);
