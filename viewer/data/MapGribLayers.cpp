/*
 * Loads GRIB data, derives the view from its area, and lays out the grid and map layers with their
 * background. LoadGribFile sets the view box; BuildBaseLayers fits it to the image's shape and
 * stores the resulting edges and scale in GridLayer. CreateLayer copies that geometry into further
 * layers, so the grid layer has to be finished first. One scale serves both directions, because
 * vertical distances are measured in Mercator ordinates. PlaceLatLonAtPixel changes only the view
 * fields, which reach the layers at the next BuildBaseLayers.
 */
#include "MapGribLayers.h"

#include "MapLayer.h"
#include "NumberText.h"
#include "Position.h"
#include "RenderPasses.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// a lies west (east) of b by less than half a turn, across the 0/360 seam too.
// Stand-in for the viewer's IsWestOf/IsEastOf, which live above this library.
bool LonWestOf(float a, float b)
{
    // One operand is tried a turn up and a turn down: 350 against 10 succeeds as -10, which is 20
    // degrees west. Equal longitudes, and those exactly half a turn apart, give false.
    for (float k : {0.0f, 360.0f, -360.0f}) {
        const float shifted = a + k;
        if (shifted < b && b - shifted < 180.0f)
            return true;
    }
    return false;
}

bool LonEastOf(float a, float b)
{
    for (float k : {0.0f, 360.0f, -360.0f}) {
        const float shifted = a + k;
        if (shifted > b && shifted - b < 180.0f)
            return true;
    }
    return false;
}

// Into 0 .. 360 (360 kept, a whole number of turns above it gives 360) in one step: a longitude
// far out of range (a damaged grid) no longer steps for ever; one that is no number gives 0.
float Into0To360(float longitude)
{
    if (!std::isfinite(longitude))
        return 0.0f;
    if (longitude > 360.0f) {
        longitude = std::fmod(longitude, 360.0f);
        return longitude == 0.0f ? 360.0f : longitude;
    }
    if (longitude < 0.0f) {
        // The remainder keeps the sign of the longitude: -370 leaves -10 and becomes 350, while
        // -360 leaves a zero that is not below 0 and gives 0.
        longitude = std::fmod(longitude, 360.0f);
        return longitude < 0.0f ? longitude + 360.0f : 0.0f;
    }
    return longitude;
}

void NormaliseBox(float& south, float& north, float& west, float& east)
{
    if (south > north)
        std::swap(south, north);
    // Mercator ordinates grow without bound towards the poles, so the box ends at 80 degrees.
    north = std::min(north, 80.0f);
    south = std::max(south, -80.0f);
    west = Into0To360(west);
    east = Into0To360(east);
}

bool GuiAvailable()
{
    // Without an application object the cast gets null and the answer is false.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

float ViewLongitudeSpan(float west, float east)
{
    // 350 to 10 gives 20 degrees. Equal edges count as a full turn of 360, which keeps the span
    // from becoming zero as a divisor.
    return west < east ? east - west : east + 360.0f - west;
}

TGribLayers::TGribLayers() = default;
TGribLayers::~TGribLayers() = default;

// Joins the areas of the records that have a grid. When there is none it returns false and leaves
// the four outputs untouched.
bool GribDataBounds(const TGrib& grib, float& south, float& north, float& west, float& east)
{
    bool any = false;
    for (int k = 0; k < grib.GetRecordCount(); ++k) {
        const TGribRecord* r = grib.Record(k);
        if (!r || r->Grid.Rows <= 0 || r->Grid.Cols <= 0)
            continue;
        const TGribGrid& g = r->Grid;
        float s = float(g.La1), n = float(g.La2), w = float(g.Lo1), e = float(g.Lo2);
        // A negative step means the grid runs from its northern row down or from its eastern
        // column back, so first and last change places.
        if (g.DLat < 0)
            std::swap(s, n);
        if (g.DLon < 0)
            std::swap(w, e);
        NormaliseBox(s, n, w, e);
        if (!any) {
            south = s, north = n, west = w, east = e;
            any = true;
            continue;
        }
        south = std::min(south, s);
        north = std::max(north, n);
        // Plain minimum and maximum would fail across the seam: 350..10 joined with 5..30 gives
        // 350..30, since 5 is not west of 350 but 30 is east of 10.
        if (LonWestOf(w, west))
            west = w;
        if (LonEastOf(e, east))
            east = e;
    }
    if (any)
        NormaliseBox(south, north, west, east);
    return any;
}

void RebaseReferenceTimes(TGrib& grib)
{
    const int count = grib.GetRecordCount();
    if (count == 0)
        return;
    TDateTime earliest = grib.Record(0)->RefTime;
    for (int k = 1; k < count; ++k)
        earliest = std::min(earliest, grib.Record(k)->RefTime);
    for (int k = 0; k < count; ++k) {
        TGribRecord* r = grib.GetRecord(k);
        // The offset grows by what the reference time loses, so their sum stays the same: 06:00
        // plus 6 hours becomes 00:00 plus 12 hours. A second run adds zero, which matters because
        // LoadGribFile repeats this for a file already loaded.
        r->ForecastOffset += r->RefTime - earliest;
        r->RefTime = earliest;
    }
}

bool TGribLayers::LoadGribFile(const QByteArray& fileName)
{
    if (!Grib)
        Grib = std::make_unique<TGrib>();
    bool result = true;
    // The same name is not read again, but the view below still returns to the data's area.
    if (fileName != FileName) {
        Grib->Clear();
        ContourCache.reset();
        ParameterList.clear();
        // The set takes a comma list: a single name goes in quotes, its own quotes doubled.
        QByteArray listed;
        // Existence is tested first, so a file with a comma in its name counts as one file and not
        // as a list. A name that is neither an existing file nor a list leaves the set empty.
        if (QFileInfo::exists(QString::fromLocal8Bit(fileName))) {
            listed = fileName;
            listed.replace('"', QByteArrayLiteral("\"\""));
            listed = '"' + listed + '"';
        } else if (fileName.contains(',') || fileName.startsWith('"')) {
            listed = fileName;
        }
        if (!listed.isEmpty()) {
            if (!Grib->LoadFiles(listed, true, true, true)) {
                ErrorText = Grib->ErrorText;
                result = false;
            }
        }
        FileName = fileName;
    }
    if (Grib->GetRecordCount() > 0) {
        float south = 0, north = 0, west = 0, east = 0;
        if (GribDataBounds(*Grib, south, north, west, east)) {
            ViewSouth = south, ViewNorth = north, ViewWest = west, ViewEast = east;
            DataBoundsSet = true;
        }
        RebaseReferenceTimes(*Grib);
    }
    ParameterList.clear();
    // Splitting an empty text yields one empty item, which must not become a parameter.
    for (const QByteArray& item : Grib->GetParameterList(-1, true).split(','))
        if (!item.isEmpty())
            ParameterList.append(item);
    Tracks.reset();
    return result;
}

// Gives null both before anything is loaded and when no record fits the name at the view's time.
const TGribRecord* TGribLayers::FindViewRecord(const QByteArray& name) const
{
    if (!Grib)
        return nullptr;
    const int index = Grib->FindRecordByName(name, ViewValidTime);
    return index >= 0 ? Grib->Record(index) : nullptr;
}

TMapLayer* TGribLayers::CreateLayer(int width, int height, const QByteArray& name, TMapImage& image)
{
    TMapLayer* layer = FindOrCreateMapLayer(image, name);
    layer->Image = &image;
    layer->SetSize(width, height);
    layer->Location = QRectF(0, 0, width, height);
    // White with zero alpha: in blend mode, whatever is not drawn on lets the layers below show
    // through.
    layer->Clear(0x00FFFFFFu);
    layer->DrawMode = TLayerDrawMode::Blend;
    if (GridLayer && GridLayer != layer) {
        layer->South = GridLayer->South;
        layer->North = GridLayer->North;
        layer->West = GridLayer->West;
        layer->East = GridLayer->East;
        layer->PixelsPerDegree = GridLayer->PixelsPerDegree;
    }
    return layer;
}

void TGribLayers::BuildBaseLayers(TMapImage& image)
{
    // Both pointers are cleared before the image drops its layers, so CreateLayer cannot copy
    // edges from an old grid layer.
    MapLayer = nullptr;
    GridLayer = nullptr;
    image.ClearLayers();
    Image = &image;

    TMapLayer* grid = CreateLayer(image.Width(), image.Height(), GridLayerName, image);
    grid->MouseEvents = true;
    const int w = grid->BitmapWidth(), h = grid->BitmapHeight();
    const float aspectArea = float(h) / float(w);
    grid->South = ViewSouth, grid->North = ViewNorth, grid->West = ViewWest, grid->East = ViewEast;
    const float span = ViewLongitudeSpan(ViewWest, ViewEast);
    // A first scale that fits the width; the data's height in pixels at this scale then decides
    // which direction limits the view.
    grid->PixelsPerDegree = float(w) / span;
    const float heightPx = std::fabs(grid->LatToPixelY(ViewNorth) - grid->LatToPixelY(ViewSouth));
    const float aspectData = heightPx / float(w);
    if (aspectData < aspectArea) {
        // Wider than the window: the bottom row gives the south edge.
        grid->West = ViewWest;
        grid->East = ViewEast < ViewWest ? ViewEast + 360.0f : ViewEast;
        grid->North = ViewNorth;
        grid->South = grid->PixelYToLat(float(image.Height()));
    } else {
        // Taller: scale to the height and centre the span.
        grid->PixelsPerDegree *= float(h) / heightPx;
        grid->North = ViewNorth;
        grid->South = ViewSouth;
        // The spare width is split between both sides. With 800 x 400 pixels, a view of 350..10
        // and a data height of 800, the scale falls from 40 to 20; 40 degrees then fit, so West
        // becomes 340 and East 380. East is read last because West and the scale have just
        // changed.
        grid->West = ViewWest - (float(w) / grid->PixelsPerDegree - span) / 2.0f;
        grid->East = grid->PixelXToLon(float(image.Width()));
    }
    GridLayer = grid;

    TMapLayer* map = CreateLayer(w, h, MapLayerName, image);
    map->PixelsPerDegree = grid->PixelsPerDegree;
    map->South = map->MapSouth = grid->South;
    map->North = map->MapNorth = grid->North;
    map->West = map->MapWest = grid->West;
    map->East = map->MapEast = grid->East;
    MapLayer = map;

    // Coastlines come from a hook that may be unset. The degree lines go on the grid layer, which
    // is then raised above the map; with the world picture no degree lines are drawn here.
    if (ShapefileCoastlines) {
        if (MapDrawHooks().DrawCoastlines)
            MapDrawHooks().DrawCoastlines(*this, *map, *grid);
        DrawGrid();
        image.BringToFront(grid);
    } else {
        DrawWorldMap();
    }
}

int TGribLayers::WorldMapLonToX(float longitude)
{
    // A wide window can show more than a turn each side: west edges fold into 0..360, east edges
    // (above 360) into 0..360 with 360 kept, whatever the number of turns.
    if (longitude < 0.0f) {
        longitude = std::fmod(longitude, 360.0f);
        if (longitude < 0.0f)
            longitude += 360.0f;
    } else if (longitude > 360.0f) {
        longitude = std::fmod(longitude, 360.0f);
        if (longitude == 0.0f)
            longitude = 360.0f;
    }
    // The world picture has 8 pixels per degree: -10 gives 2800, 380 gives 160 and 360 gives 2880.
    // Were 360 folded to 0, a strip ending there would have no width and be skipped.
    return RoundToPixel(longitude * 8.0f);
}

int TGribLayers::WorldMapLatToY(float latitude)
{
    const float ordinate = MercatorOrdinate(latitude);
    // The equator lies on row 1117 and rows count downwards, so 80N comes out at row 0. A latitude
    // without an ordinate falls on the equator's row.
    return RoundToPixel(1117.0f - 8.0f * (ordinate == NoValueSingle ? 0.0f : ordinate));
}

void TGribLayers::DrawWorldMap()
{
    if (!MapLayer || !Image)
        return;
    TMapLayer& layer = *MapLayer;
    if (!WorldBitmap || WorldBitmap->isNull()) {
        layer.Clear(0xFFFFFFFFu);
        Image->SendToBack(&layer);
        return;
    }
    const float south = std::max(layer.South, -80.0f), north = std::min(layer.North, 80.0f);
    const int sourceTop = WorldMapLatToY(north), sourceBottom = WorldMapLatToY(south);
    const int destTop = RoundToPixel(layer.LatToPixelY(north)), destBottom = RoundToPixel(layer.LatToPixelY(south));
    int sourceLeft = WorldMapLonToX(layer.West);
    int destLeft = 0;
    QPainter painter(&layer.Bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Reads sourceLeft and destLeft by reference, so each call uses the values as the loop last
    // moved them. Empty strips are skipped.
    const auto copyStrip = [&](int sourceRight, int destRight) {
        if (sourceRight <= sourceLeft || destRight <= destLeft || sourceBottom <= sourceTop || destBottom <= destTop)
            return;
        painter.drawImage(QRect(destLeft, destTop, destRight - destLeft, destBottom - destTop), *WorldBitmap,
                          QRect(sourceLeft, sourceTop, sourceRight - sourceLeft, sourceBottom - sourceTop));
    };
    // Each wrap point of the view starts a new strip from the left edge of the world.
    const int worldWidth = WorldBitmap->width();
    // First multiple of 360 at or east of the west edge. For 340..380 at 20 pixels per degree,
    // source 2720..2880 fills columns 0..400, and the strip after the loop puts 0..160 into
    // 400..800. A west edge of exactly 0 or 360 makes the first strip empty and just resets the
    // source to 0.
    double wrap = std::ceil(double(layer.West) / 360.0) * 360.0;
    // Bounds the work when a tiny scale makes the view many turns wide.
    int guard = 0;
    while (double(layer.East) > wrap && guard++ < 8) {
        const int destRight = RoundToPixel((wrap - double(layer.West)) * double(layer.PixelsPerDegree));
        copyStrip(worldWidth, destRight);
        sourceLeft = 0;
        destLeft = std::max(destLeft, destRight);
        wrap += 360.0;
    }
    copyStrip(WorldMapLonToX(layer.East), layer.BitmapWidth());
    painter.end();
    Image->SendToBack(&layer);
}

void TGribLayers::DrawGrid()
{
    if (!GridLayer)
        return;
    TMapLayer& layer = *GridLayer;
    const int width = layer.BitmapWidth(), height = layer.BitmapHeight();
    if (width <= 0 || height <= 0)
        return;
    // The lines cover what the layer shows: the window can show more than the view asked for (the
    // data's area in a window of another shape).
    const float span = ViewLongitudeSpan(layer.West, layer.East);
    const double step = span >= 100 ? 20 : span >= 50 ? 10 : span >= 20 ? 5 : span >= 10 ? 2 : 1;
    const double south = std::min(layer.South, layer.North), north = std::max(layer.South, layer.North);

    struct Line {
        double Degrees;
        int Pixel;
    };
    std::vector<Line> latitudes, longitudes;
    // The small allowance keeps a line on the south or north edge despite rounding.
    for (double lat = std::ceil(south / step - step * 0.0001) * step;
         lat <= north + step * 0.0001 && latitudes.size() < 1000; lat += step)
        latitudes.push_back({lat, RoundToPixel(layer.LatToPixelY(float(lat)))});
    // Here the allowance works the other way and leaves out a line on the left edge: from 340 with
    // step 5 the first is 345. Longitudes count on past 360, so columns keep growing across the
    // seam; the cap of 1000 ends the loop if a zero scale never reaches the right edge.
    for (double lon = std::ceil(layer.PixelXToLon(0) / step + step * 0.0001) * step; longitudes.size() < 1000;
         lon += step) {
        const int column = RoundToPixel((lon - double(layer.West)) * double(layer.PixelsPerDegree));
        if (column >= width)
            break;
        longitudes.push_back({lon, column});
    }

    QPainter painter(&layer.Bitmap);
    painter.setPen(QColor(0, 0, 0, 255));
    for (const Line& line : latitudes)
        painter.drawLine(0, line.Pixel, width - 1, line.Pixel);
    for (const Line& line : longitudes)
        painter.drawLine(line.Pixel, 0, line.Pixel, height - 1);

    // Labels need the platform's fonts, which only a GUI application has.
    if (!GuiAvailable())
        return;
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QFontMetrics metrics(painter.font());
    // The opaque box hides the lines behind the text, and the extra blank in the measured width
    // leaves a margin.
    const auto label = [&](const QByteArray& text, int left, int centreY, bool centreX) {
        const QString shown = QString::fromLatin1(text);
        const int boxWidth = metrics.horizontalAdvance(shown + QLatin1Char(' '));
        const int boxHeight = metrics.height();
        const int x = centreX ? left - boxWidth / 2 : left;
        const QRect box(x, centreY - boxHeight / 2, boxWidth, boxHeight);
        painter.fillRect(box, QColor(255, 255, 255, 255));
        painter.drawText(box, Qt::AlignCenter, shown);
    };
    for (const Line& line : latitudes)
        if (line.Degrees <= north + 0.001)
            label(FormatLatitudeDM(-2, false, ' ', line.Degrees), 1, line.Pixel, false);
    for (const Line& line : longitudes) {
        // Lines may lie beyond one turn: 365 is labelled as 5 and 190 as -170, while 180 stays as
        // it is.
        double folded = std::fmod(line.Degrees, 360.0);
        if (folded > 180.0)
            folded -= 360.0;
        else if (folded < -180.0)
            folded += 360.0;
        label(FormatLongitudeDM(-2, false, ' ', folded), line.Pixel, height - metrics.height() / 2, true);
    }
}

void TGribLayers::PlaceLatLonAtPixel(float x, float y, float latitude, float longitude)
{
    if (!GridLayer || GridLayer->PixelsPerDegree <= 0)
        return;
    const float ordinate = MercatorOrdinate(latitude);
    if (ordinate == NoValueSingle)
        return;
    const float scale = GridLayer->PixelsPerDegree;
    const float width = float(GridLayer->BitmapWidth()), height = float(GridLayer->BitmapHeight());
    // Solves the projection for the edges at the present scale. With 20 pixels per degree and a
    // width of 800, longitude 10 at x 400 gives West 350 and East 390. East is not folded, so a
    // view wider than a turn keeps its width.
    ViewWest = Into0To360(longitude - x / scale);
    ViewEast = ViewWest + width / scale;
    // Rows grow southwards, so y pixels above the point add to its ordinate: y of 0 makes the
    // latitude the north edge, and y equal to the height makes it the south edge.
    ViewNorth = InverseMercatorOrdinate(ordinate + y / scale);
    ViewSouth = InverseMercatorOrdinate(ordinate + (y - height) / scale);
}
