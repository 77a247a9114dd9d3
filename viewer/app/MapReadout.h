#pragma once
// What the map tells at the mouse and where the own boat is: the cursor and weather readouts of the
// status bar, the lines of the tool tip, and the boat drawn on its own layer with its dead-reckoned
// track, the symbol where it will be at the shown time and the callout with wind and waves there.
// Values come from the GRIB set at a point (latitude, longitude, valid time); a value of the
// no-value 1e-37 leaves its item out. Free of widgets; main thread only.

#include "Grib.h"
#include "ProgramClock.h"
#include "ViewerHelpers.h"
#include "ViewerStart.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QPointF>
#include <QPolygon>
#include <QPolygonF>

#include <vector>

class TMapLayer;

// Status panel 1: "Cursor: " latitude, two blanks, longitude (degrees and whole minutes).
QByteArray CursorReadout(double latitude, double longitude);

// The style list of the stack decides what is "listed" (the name anywhere in its text, any case)
// and "shown" (a line beginning with the name whose first character after "=" is "1").
bool ParameterListed(const QByteArrayList& styles, const QByteArray& name);
bool ParameterShown(const QByteArrayList& styles, const QByteArray& name);

// What the readouts need besides the point.
struct TReadoutContext {
    const TGrib* Grib = nullptr;
    QByteArrayList Styles;
    TDateTime ReferenceTime = 0;
    TDateTime Now = 0;
};

// Status panel 2: the weather items joined by two blanks; empty when no value exists.
QByteArray WeatherReadout(const TReadoutContext& context, const TGribPoint& point);
// The tool tip's lines.
QByteArrayList WeatherHintLines(const TReadoutContext& context, const TGribPoint& point);
// Rain rate (mm/h) of a radar reflectivity in dBZ.
double RainRateFromReflectivity(double dbz);

// The dead-reckoned track: the position itself, then one point at the first valid time not
// earlier than the position's time and at each later valid time (sorted). Only the start when the
// speed is not above 0.5 knots.
std::vector<TTimedPosition> BoatTrack(const TViewerPosition& position, std::vector<TDateTime> validTimes);
// Where the boat will be at the displayed time: the last track point before displayed + 0.01 day,
// when the speed is above 0.5 knots and the position's time lies before the displayed time; else
// the position itself.
TTimedPosition BoatAtTime(const TViewerPosition& position, const std::vector<TTimedPosition>& track,
                          TDateTime displayed);
// The valid times of the set, sorted.
std::vector<TDateTime> GribValidTimes(const TGrib& grib);

// The hull outline turned to the course (0 up, 90 right) around p.
QPolygonF BoatHull(const QPointF& p, double course);
// The callout box W by H with its pointer at p, on the side away from the course and flipped to
// stay on a layer of the given width; textOrigin gets where its first text line starts.
QPolygon CalloutPolygon(const QPointF& p, int width, int height, double course, int layerWidth,
                        QPoint* textOrigin = nullptr);
// The callout's two texts ("wind:..." and "waves:..."), each empty when its value is missing.
QByteArrayList CalloutTexts(const TReadoutContext& context, const TGribPoint& point);

// Draws the boat on the (cleared) boat layer; nothing without a known latitude and longitude or
// without a GRIB set. displayed: the valid time on show.
void DrawBoat(TMapLayer& layer, const TReadoutContext& context, const TViewerPosition& position,
              TDateTime displayed, quint32 fillColour, bool withCallout);
