#pragma once
// Wind barbs, arrows and direction arrows of the map layers: vector fields (wind, scatterometer
// wind, ocean current) and wave directions drawn as symbols on a thinned grid. Screen convention:
// x to the right, y down, north up; a direction in degrees (clockwise from north) has the unit
// vector (sin, -cos). Values are read once in display units (m/s become knots). Main thread only;
// a pass paints bands of its layer on the drawing threads (ForEachRowBand, MapLayer.h).

#include <QByteArray>
#include <QPolygonF>
#include <QtGlobal>

class QPainter;
class TGribLayers;
class TMapLayer;
struct TGribGrid;
struct TLayerDrawRequest;

// Opaque speed colour: blue for a calm, green at half of full, red at full, magenta from 1.5 full.
quint32 VariableColor(double value, double full);

// Pixels between two grid columns on the layer: at least 1.
int SymbolCellPixels(const TMapLayer& layer, const TGribGrid& grid);

// Symbol outlines around the station (x, y). h is 1 for feathers of the northern hemisphere
// and -1 for the southern; length is the barb's shaft length L; speed in knots; direction where
// the wind comes from. Speeds above MaxBarbKnots (a damaged field) are drawn as that speed.
inline constexpr double MaxBarbKnots = 1000;
QPolygonF BarbPolygon(double h, double length, double speed, double direction, double y, double x);
QPolygonF StationDotPolygon(double length, double y, double x);
// The same two shapes added to the end of a polygon (for one reused buffer).
void AppendBarbPolygon(QPolygonF& points, double h, double length, double speed, double direction, double y, double x);
void AppendStationDotPolygon(QPolygonF& points, double length, double y, double x);
// Seven points, tail-left to tail-right, the tip at station + length in the direction.
QPolygonF ArrowShapePolygon(double direction, double length, double y, double x);
// The open arrow: the shaft (station to tip) and the head (one side, the tip, the other side).
void SimpleArrowLines(double direction, double length, double y, double x, QPolygonF& shaft, QPolygonF& head);

// One symbol each, in an opaque ARGB colour.
void DrawBarb(QPainter& painter, quint32 colour, double h, double length, double speed, double direction, double y,
              double x);
void DrawStationDot(QPainter& painter, quint32 colour, double length, double y, double x);
void DrawArrowShape(QPainter& painter, quint32 colour, double direction, double length, double y, double x);
void DrawSimpleArrow(QPainter& painter, quint32 colour, double direction, double length, double y, double x);

// The passes (hooks of RenderPasses.h). The request's name may hold a second name after "," or
// ";" (the V component or a magnitude); each sets the layer's master alpha to the request's.
void DrawBarbs(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request);
void DrawArrows(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request);
void DrawSimpleArrows(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request);

// Installs the three passes into the map drawing hooks; once at start-up.
void InstallWindSymbols();
