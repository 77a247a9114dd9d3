#pragma once
// The rules of the viewer's map display, free of widgets: the map area of a GRIB file (or of the
// last request when it holds no record), the valid-time items and their stepping, the texts that
// show the valid time, the window size that fits the area, the properties box of a GRIB file, and
// TGribView, the map state of the window (layer stack, area, zoom, the point under the mouse) with
// its redraw, zoom and pan. Layers draw into a TMapImage that the window composes and shows at
// 1:1. Main thread only.

#include "GribModels.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class TGrib;
class TIniFile2;

inline constexpr char MapCaption[] = "Tovimar: Map";
inline constexpr char BoatLayerName[] = "boatlayer";
// Opaque magenta of the own boat.
inline constexpr quint32 BoatFillColour = 0xFFFF00FFu;

struct TMapArea {
    float North = 0;
    float South = 0;
    float West = 0;
    float East = 0;
};

// North and south ordered and kept within 80 degrees; west folded into 0..360; east moved by whole
// turns until west <= east <= west + 360.
void NormaliseArea(TMapArea& area);
// Longitude span of an area folded into 0..360.
float AreaLongitudeSpan(const TMapArea& area);
// The union of the records' grids, widened by the largest grid steps (across only when it spans
// less than 354 degrees); false when no record has a grid.
bool GribArea(const TGrib& grib, TMapArea& area);
// The area of the last request: [Loggrove] "<model> Grib Parameters" for "Grib Model" (default
// "GFS"), its first four comma fields north, south, west, east (defaults 10, -10, 0, 0).
TMapArea LastRequestArea(const TIniFile2& viewerIni);

// The distinct forecast offsets of the records in whole hours, as texts sorted by number.
QByteArrayList ForecastHourItems(const TGrib& grib);
// An item's whole number of hours; 0 when it is not one.
int ItemHours(const QByteArray& item);

enum class TValidStep { First, Previous, Next, Last, DayBack, DayOn };
// The item selected after a step from `current` (-1: none). Day steps look for the item 24 hours
// before or after (hours counting 0 without a selection) and give -1 when there is none.
int StepValidTime(const QByteArrayList& items, int current, TValidStep step);
// Whether a step has somewhere to go (a day step: the item exists).
bool CanStepValidTime(const QByteArrayList& items, int current, TValidStep step);

// Formats a local time: only the time when withDate is false. Empty: "hh:nn" and "yyyy/mm/dd hh:nn".
using TLocalTimeFormatter = std::function<QByteArray(TDateTime local, bool withDate)>;

struct TValidTimeTexts {
    QByteArray Label;   // the tool bar's label
    QByteArray Caption; // the window caption
    QByteArray Status;  // status panel 0
};
// valid is UTC; the local time is valid minus the zone's bias at that time.
TValidTimeTexts FormatValidTime(TDateTime valid, const QByteArray& fileName,
                                const TLocalTimeFormatter& formatter = TLocalTimeFormatter());

// The window's size that shows the area at 32 pixels a grid step (lonStep degrees): the width at
// least minWidth and at most the work area's; the height that of the frame (what the window adds
// above and below the map) plus the map's, scaled like the width, at most the work area's. An
// invalid size when the step or the span is 0.
QSize FitWindowToArea(const TMapArea& area, double lonStep, int minWidth, int frameHeight, const QSize& workArea);

// The information box of the Properties command for a GRIB file of fileSize bytes (CR LF lines);
// empty without records.
QByteArray GribPropertiesText(const TGrib& grib, qint64 fileSize);

class TGribView
{
public:
    TGribView();
    ~TGribView();
    TGribView(const TGribView&) = delete;
    TGribView& operator=(const TGribView&) = delete;

    std::unique_ptr<TGribLayers> Layers;
    TMapImage Image;
    QImage WorldMap;
    bool MapMode = false;
    TMapArea Area;
    TMapArea HomeArea;
    TDateTime ReferenceTime = 0;
    double Zoom = 1;
    QByteArrayList HourItems;
    int HourIndex = -1;
    QByteArray FileName;
    QByteArray ErrorText;
    // What the last Render did.
    bool LastRenderFull = false;

    // Loads "world8.bmp" from the common root, else the program folder, once; a missing or
    // wrong-sized bitmap becomes a white one of the world map's size.
    void LoadWorldMap(const QByteArray& commonRoot, const QByteArray& programFolder);
    bool WorldMapLoaded() const { return worldMapLoaded_; }

    // Opens a GRIB file into a new layer stack: area (of the records, else of the last request),
    // world map, reference time, the hour items (the first selected) and the styles. False with
    // ErrorText when the file could not be read; the map is set up either way.
    bool OpenGrib(const QByteArray& file, const TIniFile2& viewerIni);
    // Opens one or more track files (a comma list) into a new layer stack; their bounds become
    // the area. False when no file could be read; the map is set up either way.
    bool OpenTracks(const QByteArray& files);
    // Frees the stack; map mode ends.
    void Close();
    bool HasRecords() const;
    // "Tovimar: Map" without records, else "Tovimar: " and the file name.
    QByteArray Caption() const;
    // The first record's longitude step, 0 without records.
    double FirstLongitudeStep() const;

    // Selects an item (-1: none) and sets the stack's valid time from it.
    void SelectHour(int index);
    TDateTime ValidTime() const;

    // Draws at the size: a full redraw when forced, when the size changed or when the view moved
    // since the last drawing, else only the layers over the base map. The home area is taken
    // after the first drawing of an open. False without a stack.
    bool Render(const QSize& size, bool force);
    // The layers over white, at the image's size.
    QImage Compose() const;

    // The boat layer made (or found) over the map layer with its geometry, cleared to transparent
    // white and in front; nullptr before the base layers exist.
    TMapLayer* PrepareBoatLayer();

    // Latitude and longitude of a pixel of the map (mouse position); false without a map layer.
    bool PointAt(const QPointF& pixel, double& latitude, double& longitude) const;
    // Left button pressed: the pixel and the point under it are kept.
    void Press(const QPointF& pixel);
    // Pan: the kept point placed at the pixel; false while the stack is drawing, without a press,
    // or when the view would reach a pole.
    bool PanTo(const QPointF& pixel);
    // Zoom rectangle released (map pixels): the scale grows by the map's height over the
    // rectangle's and the rectangle's middle comes to the middle; false for a rectangle of no
    // height or width.
    // Every zoom gives false and changes nothing where single precision can no longer tell the
    // view's edges apart.
    bool ZoomToRectangle(const QRect& rectangle);
    // Double click: zoom doubles and the kept point stays at the press pixel.
    bool DoubleClickZoom();
    bool ZoomIn();
    // Halves the scale but not below the map's width / 360 pixels a degree.
    bool ZoomOut();
    // Esc: zoom 1 and the home area.
    bool GoHome();
    bool Zoomed() const { return Zoom != 1; }

private:
    // A new, empty layer stack for the file; map mode on.
    void NewStack(const QByteArray& file);
    // The stack shows Area over the world map, with the coastlines when installed.
    void ShowArea();
    // The point placed at the pixel (pan and zoom); false, the view unchanged, when the
    // new view could not be drawn.
    bool PlaceAt(const QPointF& pixel, double latitude, double longitude);
    // The scale multiplied by the factor (zooming out no further than one turn of the world
    // across the map) and the point placed at the pixel; false, nothing changed, when the view
    // could not be drawn.
    bool Scale(double factor, const QPointF& anchorPixel, double latitude, double longitude);
    bool ViewChangedSinceDrawn() const;

    bool worldMapLoaded_ = false;
    bool homeTaken_ = false;
    bool pressed_ = false;
    QPointF pressPixel_;
    double pressLatitude_ = 0;
    double pressLongitude_ = 0;
    QSize drawnSize_;
    TMapArea drawnView_;
};
