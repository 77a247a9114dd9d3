#pragma once
// The world map of the GRIB request window: a Mercator bitmap of two copies of the world side by
// side (longitudes 0..720 east), the source rectangle that says which part of it the image shows,
// zoom, scrolling and panning of that rectangle, and the geometry of what is drawn over it (grid,
// model coverage areas, the request area and its moving boxes, the spot, the own position).
// Pure geometry: the drawing itself lives in ui/WorldMapDraw. Main thread only.

#include <QByteArray>
#include <QList>

struct TRequestArea;
struct TGribRequestState;

inline constexpr int WorldBitmapWidth = 5760;   // two copies of the 2880-pixel map
inline constexpr int WorldBitmapHeight = 2235;
inline constexpr int WorldMapFileWidth = 2880;  // "world8.bmp": 8 pixels a degree of longitude
inline constexpr char RequestWorldMapFileName[] = "world8.bmp";

// Edges included (a bitmap rectangle) or, for image rectangles, Right and Bottom one past.
struct TMapRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TMapRect&) const = default;
};

struct TMapPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TMapPoint&) const = default;
};

// Scroll bar values for one direction.
struct TMapScroll {
    int Maximum = 0;
    int Position = 0;
    int SmallChange = 1;
    int LargeChange = 1;
};

// Grid lines and labels over the visible area (longitudes possibly beyond 360).
struct TMapGrid {
    double Step = 0;
    double LabelStep = 0;
    double West = 0;
    double East = 0;
    QList<double> Latitudes;        // lines and labels
    QList<double> Longitudes;       // lines
    QList<double> LabelLongitudes;  // labels
};

// One box of the selection overlay; Filled boxes are painted in the highlight colour.
struct TSelectionBox {
    TMapRect Rect;
    bool Filled = false;
};

class TWorldMapView
{
public:
    TMapRect SourceRect{0, 0, WorldMapFileWidth, WorldBitmapHeight};
    double Zoom = 1;
    int ImageWidth = 0;   // W
    int ImageHeight = 0;  // H

    // Projection (8 pixels a degree; the equator on row 1117).
    static double LatToWorldY(double latitude);
    static double WorldYToLat(double row);
    static double LonToWorldX(double longitude);
    static double WorldXToLon(double column);
    static double NormalizeLongitude(double longitude);
    int WorldXToImageX(double column) const;
    int WorldYToImageY(double row) const;
    double ImageXToWorldX(double x) const;
    double ImageYToWorldY(double y) const;
    // Image position of a latitude / longitude.
    TMapPoint ImagePoint(double latitude, double longitude) const;
    void VisibleArea(double& north, double& south, double& west, double& east) const;

    // Keeps the centre and sets the size from the zoom and the image, then CheckSourceBounds.
    // Nothing while the image has no size.
    void FixSourceRect();
    // Orders the edges and keeps the rectangle on the bitmap (moving it by 360 degrees).
    void CheckSourceBounds();

    TMapScroll HorizontalScroll() const;
    TMapScroll VerticalScroll() const;
    void HorizontalScrollTo(int position);
    void VerticalScrollTo(int position);

    // Doubles the zoom and centres the rectangle on the area (the caller runs FixSourceRect).
    void ZoomIn(const TRequestArea& area);
    // Halves the zoom; false (nothing done) at zoom 1.01 or below.
    bool ZoomOut();
    // The rectangle of a pan from start after the pointer moved from (x0, y0) to (x, y).
    void PanFrom(const TMapRect& start, int x0, int y0, int x, int y);
    // Arrow keys: dx, dy in -1..1, one eighth of the width a step.
    void ScrollByEighth(int dx, int dy);

    // Image rectangles of an area text ("00n,50n,098w,030w", several areas one after another) at
    // the longitude offsets 0, 360 and 720, those reaching into the image.
    QList<TMapRect> ModelAreaRects(const QByteArray& areaText) const;
    // Of every member of the model's group (none for a model that is no group).
    QList<TMapRect> GroupAreaRects(const QByteArray& model) const;

    // Grid of a visible area.
    static TMapGrid MapGrid(double north, double south, double west, double east);

    // Moves the area (or spot) by 360 degrees onto the visible copy.
    void FitAreaLongitudes(TRequestArea& area) const;
    void FitSpotLongitude(double& longitude) const;

    // The boxes of the selection overlay for the request, in drawing order: one box a copy while
    // the speed is below 0.1 knot, else one a forecast hour (hour 0 first in the list, drawn last,
    // filled).
    QList<TSelectionBox> SelectionBoxes(const TGribRequestState& state) const;
    // The 25 x 25 rectangle of the spot marker.
    TMapRect SpotRect(double latitude, double longitude) const;
    // Image positions of the own position at every copy inside the image (none while unknown).
    QList<TMapPoint> OwnPositionPoints(double latitude, double longitude) const;
};
