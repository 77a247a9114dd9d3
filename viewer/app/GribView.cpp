/*
 * Holds a GRIB file or a set of tracks as a stack of map layers and moves the visible area over
 * it. Opening builds a new TGribLayers, works out an area and hands it over; after that the View
 * edges in Layers are what panning and zooming change and what Render compares with the last
 * drawing. Zooming goes through Scale and PlaceAt, which restore the old values when the new view
 * cannot be drawn. Layers borrows pointers to Image and WorldMap, and Image drops its layers
 * before Layers is released.
 */
#include "GribView.h"

#include "Codepage.h"
#include "Coastline.h"
#include "DateTimeUtils.h"
#include "DelimitedFields.h"
#include "FaxPictureView.h"
#include "FileIO.h"
#include "Grib.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "Track.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

float FoldInto0To360(float longitude)
{
    // The guard bounds the loops: a float so large that 360 no longer changes it would otherwise
    // never leave them. 360 itself is kept and not folded to 0.
    int guard = 0;
    while (longitude > 360.0f && guard++ < 64)
        longitude -= 360.0f;
    while (longitude < 0.0f && guard++ < 128)
        longitude += 360.0f;
    return longitude;
}

// Degrees from one longitude east to another, 0 up to (not including) 360.
float EastwardDistance(float from, float to)
{
    // From 350 to 10 fmod gives -340, and the added turn makes it 20.
    const float d = std::fmod(to - from, 360.0f);
    return d < 0.0f ? d + 360.0f : d;
}

QByteArray JoinWithBoundaries(const QByteArrayList& items)
{
    // With a comma at both ends every item, the first and last included, can be searched for as
    // ",item,", so a name is not found inside a longer one.
    return ',' + items.join(',') + ',';
}

} // namespace

// Longitudes come out with West from 0 to 360 and East from West to West + 360, so East may lie
// above 360: -10 to 10 becomes 350 to 370. The guards limit this to values within some dozens of
// turns.
void NormaliseArea(TMapArea& area)
{
    if (area.North < area.South)
        std::swap(area.North, area.South);
    // The Mercator ordinate grows without bound towards the poles, hence the cut at 80 degrees.
    area.North = std::min(area.North, 80.0f);
    area.South = std::max(area.South, -80.0f);
    // A whole turn stays one wherever its western edge is folded to: -180..180 is not 180..180.
    const bool wholeTurn = std::fabs(area.East - area.West - 360.0f) < 0.001f;
    area.West = FoldInto0To360(area.West);
    if (wholeTurn) {
        // -180 to 180 becomes 180 to 540; folding each edge by itself would leave a width of 0.
        area.East = area.West + 360.0f;
        return;
    }
    int guard = 0;
    while (area.East < area.West && guard++ < 64)
        area.East += 360.0f;
    while (area.East > area.West + 360.0f && guard++ < 128)
        area.East -= 360.0f;
}

float AreaLongitudeSpan(const TMapArea& area)
{
    // Takes edges that are not normalised as well: 350 to 10 gives -340 and then 20.
    float span = area.East - area.West;
    int guard = 0;
    while (span < 0.0f && guard++ < 64)
        span += 360.0f;
    while (span > 360.0f && guard++ < 128)
        span -= 360.0f;
    return span;
}

// The union of the grids of all records that have rows and columns, widened by one grid step.
// Without such a record the result is false and area is left as it was.
bool GribArea(const TGrib& grib, TMapArea& area)
{
    bool any = false;
    double latStep = 0, lonStep = 0;
    for (int k = 0; k < grib.GetRecordCount(); ++k) {
        const TGribRecord* r = grib.Record(k);
        if (!r || r->Grid.Rows <= 0 || r->Grid.Cols <= 0)
            continue;
        const TGribGrid& g = r->Grid;
        // Filled in as if rows ran north and columns east; a negative step then swaps the pair it
        // concerns.
        TMapArea box{float(g.La2), float(g.La1), float(g.Lo1), float(g.Lo2)};
        if (g.DLat < 0)
            std::swap(box.North, box.South);
        if (g.DLon < 0)
            std::swap(box.West, box.East);
        // Columns that end where they began (-180 to 180 read as 180 and 180) go all round.
        if (g.Cols > 1 && std::fabs(std::remainder(double(box.East) - box.West, 360.0)) < 0.001)
            box.East = box.West + 360.0f;
        NormaliseArea(box);
        latStep = std::max(latStep, std::fabs(g.DLat));
        lonStep = std::max(lonStep, std::fabs(g.DLon));
        if (!any) {
            area = box;
            any = true;
            continue;
        }
        area.North = std::max(area.North, box.North);
        area.South = std::min(area.South, box.South);
        // Longitudes run round: the union is the shorter of the two spans that begin at either
        // box's west edge and reach past both boxes' east edges.
        const float areaSpan = AreaLongitudeSpan(area), boxSpan = AreaLongitudeSpan(box);
        // For an area 350 to 370 and a box 5 to 30, starting at the area takes 15 + 25 = 40
        // degrees and starting at the box 345 + 20 = 365, so West stays 350 and East becomes 390.
        const float fromArea = std::max(areaSpan, EastwardDistance(area.West, box.West) + boxSpan);
        const float fromBox = std::max(boxSpan, EastwardDistance(box.West, area.West) + areaSpan);
        if (fromBox < fromArea)
            area.West = box.West;
        area.East = area.West + std::min(std::min(fromArea, fromBox), 360.0f);
        NormaliseArea(area);
    }
    if (!any)
        return false;
    area.North += float(latStep);
    area.South -= float(latStep);
    // Without this test 0 to 359 at a step of 1 would grow to 361 degrees, which NormaliseArea
    // would then reduce to 1.
    if (AreaLongitudeSpan(area) < 354.0f) {
        area.West -= float(lonStep);
        area.East += float(lonStep);
    }
    NormaliseArea(area);
    return true;
}

TMapArea LastRequestArea(const TIniFile2& viewerIni)
{
    const QByteArray model = viewerIni.ReadString(LoggroveSection, "Grib Model", "GFS");
    const QByteArray parameters =
        viewerIni.ReadString(LoggroveSection, model + " Grib Parameters", "10,-10,000,000");
    // The request dialog keeps the bounds as texts such as 40N and 140W, the request map as numbers.
    const auto field = [&](int n, bool latitude, double fallback) {
        // Each bound falls back by itself, so one unreadable text does not discard the other
        // three.
        const QByteArray text = GetDelimitedField(parameters, n, ',').trimmed();
        const double value = latitude ? ParseLatitude(text) : ParseLongitude(text);
        return float(value == NoValue || !std::isfinite(value) ? fallback : value);
    };
    TMapArea area{field(1, true, 10), field(2, true, -10), field(3, false, 0), field(4, false, 0)};
    NormaliseArea(area);
    return area;
}

QByteArrayList ForecastHourItems(const TGrib& grib)
{
    // The set drops repeated hours and sorts them as numbers; sorted as texts, 12 would come
    // before 6. Offsets are in days, and rounding takes up their binary error.
    std::set<qint64> hours;
    for (int k = 0; k < grib.GetRecordCount(); ++k)
        if (const TGribRecord* r = grib.Record(k))
            hours.insert(RoundHalfEven(r->ForecastOffset * 24.0));
    QByteArrayList items;
    for (qint64 h : hours)
        items.append(QByteArray::number(h));
    return items;
}

int ItemHours(const QByteArray& item)
{
    return StrToIntDefault(item.trimmed(), 0);
}

int StepValidTime(const QByteArrayList& items, int current, TValidStep step)
{
    const int last = int(items.size()) - 1;
    if (last < 0)
        return -1;
    switch (step) {
    case TValidStep::First:
        return 0;
    case TValidStep::Last:
        return last;
    case TValidStep::Previous:
        // With nothing selected (-1) both Previous and Next lead to the first item.
        return std::max(current - 1, 0);
    case TValidStep::Next:
        return std::clamp(current + 1, 0, last);
    case TValidStep::DayBack:
    case TValidStep::DayOn: {
        const int hours = current >= 0 && current <= last ? ItemHours(items.at(current)) : 0;
        // Day steps look for the exact text: from "6", DayOn needs an item "30". If there is none
        // the result is -1, which CanStepValidTime uses as its answer.
        const QByteArray wanted = QByteArray::number(hours + (step == TValidStep::DayOn ? 24 : -24));
        return int(items.indexOf(wanted));
    }
    }
    return -1;
}

bool CanStepValidTime(const QByteArrayList& items, int current, TValidStep step)
{
    if (items.isEmpty())
        return false;
    switch (step) {
    case TValidStep::First:
    case TValidStep::Previous:
        // A current of -1 allows these steps, since StepValidTime then still leads to an item.
        return current != 0;
    case TValidStep::Next:
    case TValidStep::Last:
        return current != int(items.size()) - 1;
    case TValidStep::DayBack:
    case TValidStep::DayOn:
        return StepValidTime(items, current, step) >= 0;
    }
    return false;
}

TValidTimeTexts FormatValidTime(TDateTime valid, const QByteArray& fileName, const TLocalTimeFormatter& formatter)
{
    const QByteArray t = FormatDateTimeFixed("yyyy-mm-dd hh:nn", valid);
    // The bias is UTC minus local time, in days. With a bias of 5 hours, 02:00z is 21:00 on the
    // day before, so the local text needs its date.
    const TDateTime local = valid - TimeZoneBiasAt(valid);
    const bool withDate = std::floor(local) != std::floor(valid);
    QByteArray localText;
    if (formatter)
        localText = formatter(local, withDate);
    else
        localText = FormatDateTimeFixed(withDate ? "yyyy/mm/dd hh:nn" : "hh:nn", local);
    TValidTimeTexts texts;
    texts.Label = t + "z (" + localText + " local)";
    texts.Caption = "Grib valid: " + t + "z (" + fileName + ')';
    texts.Status = "Valid: " + t + " (utc)";
    return texts;
}

QSize FitWindowToArea(const TMapArea& area, double lonStep, int minWidth, int frameHeight, const QSize& workArea)
{
    // Written as a negated comparison so that NaN is refused together with 0, the step
    // FirstLongitudeStep gives without records. The result is then an invalid QSize.
    if (!(std::fabs(lonStep) > 0))
        return QSize();
    // A step of 1 degree gives s = 4 and 32 pixels per degree, so an area 20 degrees wide asks for
    // 640 pixels.
    const double s = 4.0 / std::fabs(lonStep);
    const double wanted = double(AreaLongitudeSpan(area)) * 8.0 * s;
    if (!(wanted > 0))
        return QSize();
    // The work area is applied last and so wins over the minimum width.
    const int width = int(std::min<double>(std::max<double>(wanted, minWidth), workArea.width()));
    const double mapHeight = double(TGribLayers::WorldMapLatToY(area.South) - TGribLayers::WorldMapLatToY(area.North));
    // The map's height follows the width really given: if 1920 was wanted and 960 is available, it
    // is halved too. The frame height is not scaled.
    const double height = frameHeight + mapHeight * s * (width / wanted);
    return QSize(width, int(std::min<double>(std::max(height, 0.0), workArea.height())));
}

QByteArray GribPropertiesText(const TGrib& grib, qint64 fileSize)
{
    const int count = grib.GetRecordCount();
    const TGribRecord* first = count > 0 ? grib.Record(0) : nullptr;
    if (!first)
        return QByteArray();
    QByteArrayList lines;
    lines << "File is " + QByteArray::number(count) + " records, " + QByteArray::number(fileSize) + " bytes";
    lines << "Date/Time= " + FormatTimeStamp(false, false, first->RefTime);
    const bool ncep = first->Centre == 7;
    QByteArray model = QByteArray::number(first->ProcessId);
    if (ncep && (first->ProcessId == 77 || first->ProcessId == 81 || first->ProcessId == 91 || first->ProcessId == 96))
        model = "AVN(" + model + ')';
    lines << "Center= " + (ncep ? QByteArray("NWS/NCEP") : QByteArray::number(first->Centre)) + ", Model= " + model;

    QByteArrayList names;
    std::set<qint64> hours;
    for (int k = 0; k < count; ++k) {
        const TGribRecord* r = grib.Record(k);
        const QByteArray name = r->GetParameterName() + '/' + QByteArray::number(r->LevelType) + '.' +
                                QByteArray::number(r->LevelValue);
        if (!names.contains(name))
            names << name;
        hours.insert(RoundHalfEven(r->ForecastOffset * 24.0));
    }
    QByteArray parameters = JoinWithBoundaries(names);
    static const char* const kReadable[][2] = {
        {"U GRD/105.10,V GRD/105.10", "Sfc Wind"}, {"U GRD/100.500,V GRD/100.500", "500mb Wind"},
        {"PRMSL/102.0", "Sfc Press"},              {"MSLET/102.0", "Sfc Press ETA"},
        {"HGT/100.500", "500mb Hgt"},
    };
    // ",U GRD/105.10,V GRD/105.10,PRMSL/102.0," becomes ",Sfc Wind,Sfc Press,". A wind pair is
    // replaced only where U and V stand next to each other in that order. Each replacement puts
    // its commas back, so the next pair can still match.
    for (const auto& pair : kReadable)
        parameters.replace(',' + QByteArray(pair[0]) + ',', ',' + QByteArray(pair[1]) + ',');
    lines << "Parameters= " + parameters.mid(1, parameters.size() - 2);
    QByteArrayList hourTexts;
    for (qint64 h : hours)
        hourTexts << QByteArray::number(h);
    lines << "Valid Times= " + hourTexts.join(',') + " hrs";
    return lines.join("\r\n");
}

// --- TGribView ----------------------------------------------------------------------------------

TGribView::TGribView() = default;

TGribView::~TGribView()
{
    // The layers go before the stack that points at them.
    Image.ClearLayers();
}

void TGribView::LoadWorldMap(const QByteArray& commonRoot, const QByteArray& programFolder)
{
    if (worldMapLoaded_)
        return;
    // Set before reading, so a missing or unreadable map is tried once and not at each call.
    worldMapLoaded_ = true;
    for (const QByteArray& folder : {commonRoot, programFolder}) {
        const QByteArray file = folder + WorldMapFileName;
        if (folder.isEmpty() || !StoredFileExists(file))
            continue;
        QImageReader reader(AnsiToUnicode(file));
        WorldMap = reader.read();
        // The first folder that has the file decides, even if the picture in it cannot be read.
        break;
    }
    // A failed read leaves a null image, whose size differs too, so after this call WorldMap has
    // the expected size in either case.
    if (WorldMap.size() != QSize(WorldMapWidth, WorldMapHeight)) {
        WorldMap = QImage(WorldMapWidth, WorldMapHeight, QImage::Format_RGB32);
        WorldMap.fill(0xFFFFFFFFu);
    }
}

void TGribView::NewStack(const QByteArray& file)
{
    // Close comes first: it takes the old layers out of Image before the new stack is made, and it
    // resets MapMode, which is set again below.
    Close();
    Layers = std::make_unique<TGribLayers>();
    Layers->Image = &Image;
    MapMode = true;
    FileName = file;
    ErrorText.clear();
}

void TGribView::ShowArea()
{
    // Needs Layers and a finished Area. The bitmap is passed as a pointer to this object's own
    // WorldMap, null when no map has been loaded.
    Layers->ViewNorth = Area.North;
    Layers->ViewSouth = Area.South;
    Layers->ViewWest = Area.West;
    Layers->ViewEast = Area.East;
    Layers->WorldBitmap = WorldMap.isNull() ? nullptr : &WorldMap;
    // The map switch: shapefile coastlines, borders and the labelled grid when they are installed.
    Layers->ShapefileCoastlines = CoastlinesInstalled();
}

bool TGribView::OpenGrib(const QByteArray& file, const TIniFile2& viewerIni)
{
    NewStack(file);
    const bool ok = Layers->LoadGribFile(file);
    if (!ok)
        ErrorText = Layers->ErrorText;
    // HasRecords goes first because GribArea dereferences Grib. A file that fails to load or has
    // no usable grid still gets a map, over the last requested area.
    if (!HasRecords() || !GribArea(*Layers->Grib, Area))
        Area = LastRequestArea(viewerIni);
    ShowArea();
    // The reference time and the hour items must be in place before SelectHour, which passes
    // ValidTime on to the layers.
    ReferenceTime = HasRecords() ? Layers->Grib->Record(0)->RefTime : 0;
    HourItems = HasRecords() ? ForecastHourItems(*Layers->Grib) : QByteArrayList();
    SelectHour(HourItems.isEmpty() ? -1 : 0);
    Layers->LoadSettings(&viewerIni);
    return ok;
}

bool TGribView::OpenTracks(const QByteArray& files)
{
    NewStack(files);
    auto tracks = std::make_shared<TTrackList>();
    const bool ok = tracks->LoadFromFiles(files);
    // The bounds are read while the local pointer still holds the list; the move below empties it.
    // They become the area even when loading reports failure.
    tracks->GetBounds(Area.North, Area.South, Area.West, Area.East);
    NormaliseArea(Area);
    Layers->Tracks = std::move(tracks);
    ShowArea();
    return ok;
}

void TGribView::Close()
{
    // Image points at layers of this stack, so they leave it before Layers is destroyed.
    Image.ClearLayers();
    Layers.reset();
    MapMode = false;
    Zoom = 1;
    HourItems.clear();
    HourIndex = -1;
    ReferenceTime = 0;
    // Lets the first Render of the next file record a new home area.
    homeTaken_ = false;
    pressed_ = false;
    drawnSize_ = QSize();
    LastRenderFull = false;
}

bool TGribView::HasRecords() const
{
    return Layers && Layers->Grib && Layers->Grib->GetRecordCount() > 0;
}

QByteArray TGribView::Caption() const
{
    return HasRecords() ? "Tovimar: " + ExtractNamePart(FirstOpenItem(FileName)) : QByteArray(MapCaption);
}

double TGribView::FirstLongitudeStep() const
{
    return HasRecords() ? Layers->Grib->Record(0)->Grid.DLon : 0;
}

void TGribView::SelectHour(int index)
{
    // An index outside the list becomes -1, for which ValidTime gives the reference time itself.
    HourIndex = index >= 0 && index < HourItems.size() ? index : -1;
    if (Layers)
        Layers->ViewValidTime = ValidTime();
}

TDateTime TGribView::ValidTime() const
{
    const int hours = HourIndex >= 0 ? ItemHours(HourItems.at(HourIndex)) : 0;
    // Times count in days; the division by 24.0 keeps the fraction, so 6 hours add 0.25.
    return ReferenceTime + hours / 24.0;
}

// Needs Layers, which Render checks beforehand. The edges are compared exactly, so the smallest
// pan counts as a change.
bool TGribView::ViewChangedSinceDrawn() const
{
    return Layers->ViewNorth != drawnView_.North || Layers->ViewSouth != drawnView_.South ||
           Layers->ViewWest != drawnView_.West || Layers->ViewEast != drawnView_.East;
}

bool TGribView::Render(const QSize& size, bool force)
{
    if (!Layers)
        return false;
    // Pan, zoom and GoHome need no flag of their own: they move the View edges, and that alone
    // brings a full drawing.
    const bool full = force || size != drawnSize_ || ViewChangedSinceDrawn() || !Layers->GridLayer;
    if (full) {
        Image.SetSize(size.width(), size.height());
        Layers->RenderLayers(Image, true);
    } else {
        Layers->RenderLayers(Image, false);
    }
    drawnSize_ = size;
    // Read after drawing, so if RenderLayers adjusts the edges, the next call compares with the
    // adjusted ones.
    drawnView_ = TMapArea{Layers->ViewNorth, Layers->ViewSouth, Layers->ViewWest, Layers->ViewEast};
    LastRenderFull = full;
    // Home is the view as first drawn after opening, not the Area handed to the layers.
    if (!homeTaken_) {
        HomeArea = drawnView_;
        homeTaken_ = true;
    }
    return true;
}

QImage TGribView::Compose() const
{
    return Image.Compose(0xFFFFFFFFu);
}

// Gives a cleared layer that matches the map layer in size, place and scale, or null while the map
// is not in the stack. The geometry is copied, so after the map has changed it has to be called
// again before drawing on the layer.
TMapLayer* TGribView::PrepareBoatLayer()
{
    TMapLayer* map = Layers ? Layers->MapLayer : nullptr;
    if (!map || Image.IndexOf(map) < 0)
        return nullptr;
    TMapLayer* boat = FindOrCreateMapLayer(Image, BoatLayerName);
    boat->Image = &Image;
    boat->SetSize(map->BitmapWidth(), map->BitmapHeight());
    boat->Location = map->Location;
    boat->PixelsPerDegree = map->PixelsPerDegree;
    boat->North = map->North;
    boat->South = map->South;
    boat->West = map->West;
    boat->East = map->East;
    boat->DrawMode = TLayerDrawMode::Blend;
    boat->MasterAlpha = 255;
    boat->MouseEvents = false;
    // White with alpha 0: under Blend the layer shows nothing until something is drawn on it.
    boat->Clear(0x00FFFFFFu);
    Image.BringToFront(boat);
    return boat;
}

bool TGribView::PointAt(const QPointF& pixel, double& latitude, double& longitude) const
{
    const TMapLayer* map = Layers ? Layers->MapLayer : nullptr;
    if (!map || map->PixelsPerDegree <= 0 || map->Location.width() <= 0 || map->Location.height() <= 0)
        return false;
    // A pixel of the control is first turned into one of the layer's bitmap, as the two can differ
    // in place and size.
    const QPointF at = map->ControlToBitmap(pixel);
    map->PixelToLatLon(float(at.x()), float(at.y()), latitude, longitude);
    // On false the two outputs are not to be used; they may hold values that are not finite.
    return std::isfinite(latitude) && std::isfinite(longitude);
}

void TGribView::Press(const QPointF& pixel)
{
    // Remembers the place on the ground under the pointer. A press where no place can be found
    // leaves pressed_ false, and PanTo and DoubleClickZoom then do nothing.
    pressed_ = PointAt(pixel, pressLatitude_, pressLongitude_);
    pressPixel_ = pixel;
}

bool TGribView::PanTo(const QPointF& pixel)
{
    if (!pressed_ || !Layers || Layers->Busy || !Layers->GridLayer)
        return false;
    // Puts the pressed place under the pointer again. Each move starts from the press and not from
    // the move before, so rounding does not add up during a drag.
    return PlaceAt(pixel, pressLatitude_, pressLongitude_);
}

bool TGribView::PlaceAt(const QPointF& pixel, double latitude, double longitude)
{
    const TMapArea before{Layers->ViewNorth, Layers->ViewSouth, Layers->ViewWest, Layers->ViewEast};
    Layers->PlaceLatLonAtPixel(float(pixel.x()), float(pixel.y()), float(latitude), float(longitude));
    // A view that single precision can no longer tell apart from a line, or whose edge lies on a
    // pole (no Mercator ordinate), cannot be drawn: the view stays where it was.
    if (Layers->ViewEast > Layers->ViewWest && Layers->ViewNorth > Layers->ViewSouth &&
        MercatorOrdinate(Layers->ViewNorth) != NoValueSingle && MercatorOrdinate(Layers->ViewSouth) != NoValueSingle)
        return true;
    // All four edges go back together, so a refused move leaves the view as it was before the
    // call.
    Layers->ViewNorth = before.North;
    Layers->ViewSouth = before.South;
    Layers->ViewWest = before.West;
    Layers->ViewEast = before.East;
    return false;
}

bool TGribView::Scale(double factor, const QPointF& anchorPixel, double latitude, double longitude)
{
    TMapLayer* grid = Layers ? Layers->GridLayer : nullptr;
    // The negated comparison refuses NaN as well as 0 and negative factors.
    if (!grid || !(factor > 0) || !std::isfinite(factor))
        return false;
    const float before = grid->PixelsPerDegree;
    // Zooming out (a zoom rectangle taller than the map too) stops at one turn of the world
    // across the map, as Zoom Out does.
    const double scale = before * factor;
    // A bitmap 720 wide needs at least 2 pixels per degree to stay within one turn: from 3, a
    // factor of 0.5 would give 1.5 and is raised to 2. Factors of 1 and above are not limited
    // here.
    grid->PixelsPerDegree = float(factor < 1 ? std::max(scale, grid->BitmapWidth() / 360.0) : scale);
    if (PlaceAt(anchorPixel, latitude, longitude))
        return true;
    // PlaceAt has put the edges back; the scale has to follow, or it would no longer fit them.
    grid->PixelsPerDegree = before;
    return false;
}

bool TGribView::ZoomToRectangle(const QRect& rectangle)
{
    const TMapLayer* map = Layers ? Layers->MapLayer : nullptr;
    // A click without a drag leaves the scale alone.
    if (!map || rectangle.height() <= 0 || rectangle.width() <= 0)
        return false;
    double latitude = 0, longitude = 0;
    // QRectF keeps half pixels in the centre, which QRect would round to whole ones.
    if (!PointAt(QRectF(rectangle).center(), latitude, longitude))
        return false;
    // Only the height sets the scale: a rectangle 150 high on a map 600 high gives 4. Its centre
    // goes to the middle of the map.
    const double factor = double(map->BitmapHeight()) / rectangle.height();
    if (!Scale(factor, QPointF(map->BitmapWidth() / 2.0, map->BitmapHeight() / 2.0), latitude, longitude))
        return false;
    Zoom *= factor;
    return true;
}

bool TGribView::DoubleClickZoom()
{
    // Doubles the scale around the last press, so the place under the pointer stays there.
    if (!pressed_ || !Scale(2, pressPixel_, pressLatitude_, pressLongitude_))
        return false;
    Zoom *= 2;
    return true;
}

bool TGribView::ZoomIn()
{
    const TMapLayer* map = Layers ? Layers->MapLayer : nullptr;
    double latitude = 0, longitude = 0;
    if (!map)
        return false;
    const QPointF middle(map->BitmapWidth() / 2.0, map->BitmapHeight() / 2.0);
    // The place in the middle is looked up first and used as the anchor, so the map grows around
    // it.
    if (!PointAt(middle, latitude, longitude) || !Scale(2, middle, latitude, longitude))
        return false;
    Zoom *= 2;
    return true;
}

bool TGribView::ZoomOut()
{
    const TMapLayer* grid = Layers ? Layers->GridLayer : nullptr;
    const TMapLayer* map = Layers ? Layers->MapLayer : nullptr;
    double latitude = 0, longitude = 0;
    // The scale is a divisor further down, so it must be above 0.
    if (!grid || !map || grid->PixelsPerDegree <= 0)
        return false;
    const QPointF middle(map->BitmapWidth() / 2.0, map->BitmapHeight() / 2.0);
    if (!PointAt(middle, latitude, longitude))
        return false;
    const double smallest = map->BitmapWidth() / 360.0;
    const double scale = std::max(grid->PixelsPerDegree / 2.0, smallest);
    // Scale takes a factor, so the limited scale is turned back into one: on a map 720 wide, 3
    // pixels per degree halve to 1.5, are raised to 2 and give 2/3. At the limit the factor is 1.
    if (!Scale(scale / grid->PixelsPerDegree, middle, latitude, longitude))
        return false;
    Zoom /= 2;
    return true;
}

bool TGribView::GoHome()
{
    if (!Layers)
        return false;
    Zoom = 1;
    // Only the edges are set; the next Render sees that they differ from the drawn ones and draws
    // in full.
    Layers->ViewNorth = HomeArea.North;
    Layers->ViewSouth = HomeArea.South;
    Layers->ViewWest = HomeArea.West;
    Layers->ViewEast = HomeArea.East;
    return true;
}
