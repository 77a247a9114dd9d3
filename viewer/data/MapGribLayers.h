#pragma once
// TGribLayers: the display state of one opened GRIB (or track) file: the GRIB file set, the view
// bounds and valid time, the style list and the two base layers ("GridLayer", "MapLayer") of a
// TMapImage. The window creates one per opened file, sets the view, loads the settings and calls
// RenderLayers. Main thread only; the busy flag only guards against re-entry during a render. The
// passes share their work out to the drawing threads (ForEachRowBand, MapLayer.h) and return when
// it is done; meanwhile they only read the file set.

#include "Grib.h"
#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

class QImage;
class TIniFile2;
class TMapImage;
class TMapLayer;
class TTrackList;
class TContourCache;

// The fixed world map: 8 pixels per degree, Mercator, 0 degrees east at column 0, 80 N to 80 S.
inline constexpr int WorldMapWidth = 2880;
inline constexpr int WorldMapHeight = 2235;
inline constexpr char WorldMapFileName[] = "world8.bmp";

// Longitude span of a view: east - west, or east + 360 - west when west is not below east.
float ViewLongitudeSpan(float west, float east);

class TGribLayers
{
public:
    TGribLayers();
    ~TGribLayers();
    TGribLayers(const TGribLayers&) = delete;
    TGribLayers& operator=(const TGribLayers&) = delete;

    std::unique_ptr<TGrib> Grib;  // created on the first load
    bool Busy = false;
    TMapLayer* MapLayer = nullptr;   // not owned: the image owns its layers
    TMapLayer* GridLayer = nullptr;
    QByteArray FileName;
    bool DataBoundsSet = false;
    TMapImage* Image = nullptr;
    TDateTime ViewValidTime = 0;
    float ViewSouth = 0, ViewNorth = 0, ViewWest = 0, ViewEast = 0;
    const QImage* WorldBitmap = nullptr;  // WorldMapWidth x WorldMapHeight, not owned
    std::shared_ptr<TTrackList> Tracks;   // set when a track file was opened
    QByteArrayList ParameterList;         // "PRMSL/102.0", ...
    QByteArrayList StyleList;             // style lines (LayerStyles.h)
    QByteArray ErrorText;
    // The window chose shapefile coastlines: the base layers get coastlines, borders and the grid
    // (through the coastline hook) instead of the world map.
    bool ShapefileCoastlines = false;
    // Contour lines and highs and lows traced per record of the set (ContourDraw.h).
    std::shared_ptr<TContourCache> ContourCache;

    // Opens the file, or the files of a comma list (names in double quotes where they hold
    // commas), into the set (nothing is reloaded for the current text); view bounds become the data
    // bounds and all records share the earliest reference time. False with ErrorText when the open
    // failed. Drops any track list.
    bool LoadGribFile(const QByteArray& fileName);

    // Styles (LayerStyles.cpp).
    static void BuildDefaultStyles(const QByteArrayList& parameters, QByteArrayList& styles);
    void LoadSettings(const TIniFile2* settings);
    void SaveSettings(TIniFile2* settings);

    // Rendering (RenderPasses.cpp): no-op when the image is empty or a render runs.
    void RenderLayers(TMapImage& image, bool rebuild);
    void BuildBaseLayers(TMapImage& image);
    TMapLayer* CreateLayer(int width, int height, const QByteArray& name, TMapImage& image);
    void DrawWorldMap();
    void DrawGrid();
    // Sets the view so that the point lies at that pixel of the grid layer at its present scale.
    void PlaceLatLonAtPixel(float x, float y, float latitude, float longitude);
    static int WorldMapLatToY(float latitude);
    static int WorldMapLonToX(float longitude);

    // Fills (GradientPasses.cpp).
    void DrawGradient(const QByteArray& name, const QByteArray& spacing, int alpha, TMapLayer& layer,
                      const QByteArray& colour);
    void DrawShading(const QByteArray& name, const QByteArray& colour, int alpha, TMapLayer& layer);

    // The record of the name at the view valid time, nullptr when none.
    const TGribRecord* FindViewRecord(const QByteArray& name) const;
};

// Data bounds of a set of records: south, north, west, east (0..360, north at most 80, south at
// least -80); false when the set holds no record with a grid.
bool GribDataBounds(const TGrib& grib, float& south, float& north, float& west, float& east);
// Gives every record the earliest reference time of the set, keeping its valid time.
void RebaseReferenceTimes(TGrib& grib);
