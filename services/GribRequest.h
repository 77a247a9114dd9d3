#pragma once
// The request lines sent to the Loggrove request service: a GRIB request for an area and a spot
// request for one point, built from the request state of the GRIB request window; and the viewer's
// forms of both lines, built from its dialogs' texts. A line holds no blanks unless a parameter name
// does; fields are separated by "," and groups of fields by "|". Free of state, any thread (the GRIB
// line reads ProgramNow for its time stamp).

#include <QByteArray>

#include <functional>

// The area in degrees (West 0..720, East above West) and the grid spacing; a negative DLat stands
// for the Maxsea option.
struct TRequestArea {
    double North = 0;
    double South = 0;
    double West = 0;
    double East = 0;
    double DLat = 2;
    double DLon = 2;
};

// The request state the GRIB request window holds and its parameter dialogs edit.
struct TGribRequestState {
    bool GribMode = true;                                  // false: spot request
    QByteArray ModelName;
    TRequestArea RequestArea;
    QByteArray ValidTimes = QByteArrayLiteral("24,48,72"); // expanded hour list
    int ForecastDays = 4;                                  // spot: length in days
    int ForecastInterval = 12;                             // spot: hours between forecasts
    QByteArray Parameters = QByteArrayLiteral("WIND,PRMSL");
    double Course = 0;                                     // degrees, for moving-area requests
    double Speed = 0;                                      // knots
    double SpotLat = 0;
    double SpotLon = 0;                                    // 0..720
};

// An open area whose two latitudes, or whose western and eastern edges, would be written as one
// whole degree (one latitude reads as no area, one meridian as all longitudes) takes the whole
// degrees round it instead. The functions give the whole degree a bound is written as (a longitude
// folded into -180..180).
void KeepNarrowAreaOpen(double& north, double& south, double& west, double& east,
                        const std::function<double(double)>& wholeLatitude,
                        const std::function<double(double)>& wholeLongitude);

// The whole-degree bound texts ("40N", "140W") the viewer's GRIB dialog shows for an area, a narrow
// area kept open as above (the boxes are read back into the area).
struct TWholeDegreeBounds {
    QByteArray North, South, West, East;
};
TWholeDegreeBounds WholeDegreeBounds(double north, double south, double west, double east);
// The bounds as the GRIB request line writes them: latitudes within 89 degrees, whole degrees
// with a half to the even one, a narrow area kept open. The station's dialog shows these, so its
// boxes say what is sent.
TWholeDegreeBounds GribLineBounds(double north, double south, double west, double east);

// "GFS:40N,30N,140W,120W|0.5,0.5|0,3..12|WIND,PRMSL" (bounds in whole degrees) and, from 0.9 knots on,
// "|speed,course,yyyymmddhh" with the program clock's time.
QByteArray BuildGribRequest(const TGribRequestState& state);
// "Spot(NAM):40.5N,140.0W|3,6|WIND,PRMSL" ("Spot:" for GFS or no model) and, above 1 knot,
// "|speed,course".
QByteArray BuildSpotRequest(const TGribRequestState& state);

// The viewer's GRIB dialog, its texts as entered.
struct TViewerGribLineTexts {
    QByteArray ModelName;
    QByteArray North, South, West, East;
    bool Maxsea = false;
    QByteArray DLat, DLon;
    QByteArray Hours;       // the ticked hours joined by ","
    QByteArray Parameters;  // the ticked names joined by ","
    QByteArray Speed, Course;
};

// The viewer's spot dialog, its texts as entered.
struct TViewerSpotLineTexts {
    QByteArray ModelName;
    QByteArray Latitude, Longitude;
    QByteArray Days, Interval;
    QByteArray Parameters;
    QByteArray Speed, Course;
};

// "GFS:40N,30N,140W>120W|0.5,0.5|24,48,72|WIND" with the bounds and spacings as entered, and
// "|speed,course" above 1 knot (no time stamp); a decimal comma in a number is written as ".".
// Empty when a bound cannot be read, the two latitudes are equal (no area selected), a spacing
// is no number other than 0, or the speed group's course is no number.
QByteArray BuildViewerGribLine(const TViewerGribLineTexts& texts);
// The spot line with the position read from the texts and written as the main program does; the
// speed group above 0.1 knot; a decimal comma in a number written as ".". Empty when the position
// cannot be read, or the days, the interval or the speed group's course is no number.
QByteArray BuildViewerSpotLine(const TViewerSpotLineTexts& texts);
