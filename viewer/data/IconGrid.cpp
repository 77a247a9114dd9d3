#include "IconGrid.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "Grib2Decode.h"
#include "GribProjections.h"
#include "NetCdfRead.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>

#include <cmath>
#include <memory>

namespace {

bool IconGridFail(TGribRecord& r, const QByteArray& text)
{
    r.ErrorText = QByteArrayLiteral("ICON remap failed: ") + text;
    WriteDebugLog(2, QByteArrayLiteral("GRIB: ") + r.ErrorText);
    return false;
}

// The codes of all cells: the packed codes, spread over the cells by the bitmap when one applies
// (absent cells get the missing code). A constant field (0 bits) has code 0 everywhere.
bool CellCodes(const TGribRecord& r, TUnpackedArray& cells)
{
    TUnpackedArray packed = r.PackedInts;
    if (packed.empty() && r.BitsPerValue == 0 && r.PackedCount > 0)
        packed.assign(size_t(r.PackedCount), 0);
    if (!r.HasBitmap) {
        cells = std::move(packed);
        return true;
    }
    const qint64 n = ReadUIntBE(r.GetSection(3), 7, 4);  // number of data points of the grid
    if (n <= 0 || n > GribMaxGridPoints || qint64(r.Bitmap.size()) * 8 < n)
        return false;
    cells.assign(size_t(n), GribMissingCode);
    size_t next = 0;
    for (qint64 k = 0; k < n; ++k) {
        if (GribBitIsSet(r.Bitmap, k))
            cells[size_t(k)] = next < packed.size() ? packed[next++] : GribMissingCode;
    }
    return true;
}

float CellValue(const TGribRecord& r, qint32 code)
{
    if (code == GribMissingCode)
        return GribNoValue;
    return float((r.RefValue + std::ldexp(double(code), r.BinaryScale)) / std::pow(10.0, r.DecimalScale));
}

QByteArray WeightsPath(const TGribRecord& r, const QByteArray& folder)
{
    return folder + r.Grid.WeightsFile;
}

// The record now holds a latitude/longitude grid: nothing of the cells is kept.
void TakeValues(TGribRecord& r, TArrayOfSingle&& values)
{
    r.Values = std::move(values);
    r.Grid.IsIcon = 0;
    r.PackedInts.clear();
    r.PackedData.clear();
    r.PackedCount = 0;
    r.Bitmap.clear();
    r.HasBitmap = false;
    r.ColumnMajor = false;
    r.FilledValues.clear();
    r.FilledDone = false;
    r.ValuesUnpacked = true;
    r.ValuesChanged = false;
    if ((r.ParamNumber == 33 || r.ParamNumber == 34) && r.LevelType == 105 && r.LevelValue == 10)
        r.FillGaps();
}

// The weights file read once: all its variables the remaps use, or the failure to open it. It is
// read again only when its size or modification time changes, so a file set of many ICON fields
// (or a damaged weights file) costs one opening.
struct IconWeights {
    bool Opened = false;
    QHash<QByteArray, std::vector<int>> Ints;
    QHash<QByteArray, TArrayOfSingle> Floats;
    // Corners of the destination grid in degrees, from its point centres where the file has them.
    bool DestinationKnown = false;
    double FirstLat = 0, LastLat = 0, FirstLon = 0, SecondLon = 0;
};

// A file of links (src_address with dst_address, as CDO writes them) counts both from 1 and may
// list the points in any order or leave some out: its addresses become each destination point's
// cell from 0, -1 for none. The destination centres (radians) give the grid's corners; only those
// are kept.
void ResolveLinks(IconWeights& w)
{
    const std::vector<int> dims = w.Ints.value(QByteArrayLiteral("dst_grid_dims"));
    const std::vector<int> targets = w.Ints.take(QByteArrayLiteral("dst_address"));
    const TArrayOfSingle lat = w.Floats.take(QByteArrayLiteral("dst_grid_center_lat"));
    const TArrayOfSingle lon = w.Floats.take(QByteArrayLiteral("dst_grid_center_lon"));
    if (dims.size() < 2 || dims[0] < 1 || dims[1] < 2 || qint64(dims[0]) * dims[1] > GribMaxGridPoints)
        return;
    const qint64 cols = dims[0], rows = dims[1], points = cols * rows;
    if (qint64(lat.size()) == points && qint64(lon.size()) == points) {
        const double toDegrees = 180.0 / M_PI;
        w.FirstLat = lat[0] * toDegrees;
        w.LastLat = lat[size_t((rows - 1) * cols)] * toDegrees;
        w.FirstLon = lon[0] * toDegrees;
        w.SecondLon = cols > 1 ? lon[1] * toDegrees : w.FirstLon + 360;
        w.DestinationKnown = std::fabs(w.FirstLat) <= 90.001 && std::fabs(w.LastLat) <= 90.001 &&
                             std::fabs(w.LastLat - w.FirstLat) > 1e-4 && std::isfinite(w.FirstLon) &&
                             std::isfinite(w.SecondLon);
    }
    const auto sources = w.Ints.find(QByteArrayLiteral("src_address"));
    if (targets.empty() || sources == w.Ints.end())
        return;
    if (sources->size() != targets.size()) {
        w.Ints.erase(sources);
        return;
    }
    // Only one cell per point (nearest-neighbour weights): a point with several links does not fit.
    std::vector<int> byPoint(size_t(points), -1);
    std::vector<bool> linked(size_t(points), false);
    for (size_t k = 0; k < targets.size(); ++k) {
        const qint64 point = qint64(targets[k]) - 1;
        if (point < 0 || point >= points)
            continue;
        if (linked[size_t(point)]) {
            w.Ints.erase(sources);
            return;
        }
        linked[size_t(point)] = true;
        // Counted from 1: an address of 0 or below is no cell.
        const qint64 cell = qint64((*sources)[k]) - 1;
        byPoint[size_t(point)] = cell < 0 ? -1 : int(cell);
    }
    *sources = std::move(byPoint);
}

std::shared_ptr<const IconWeights> LoadIconWeights(const QByteArray& file)
{
    static QMutex lock;
    static QByteArray cachedStamp;
    static std::shared_ptr<const IconWeights> cached;
    const QFileInfo info(AnsiToUnicode(file));
    const QByteArray stamp = file + '|' + QByteArray::number(info.size()) + '|' +
                             QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    QMutexLocker locker(&lock);
    if (cached && stamp == cachedStamp)
        return cached;
    auto weights = std::make_shared<IconWeights>();
    weights->Opened = ReadNetCdfVariables(file,
                                          {QByteArrayLiteral("dst_grid_dims"), QByteArrayLiteral("src_address"),
                                           QByteArrayLiteral("src_grid_center_lat"),
                                           QByteArrayLiteral("src_grid_center_lon"), QByteArrayLiteral("dst_address"),
                                           QByteArrayLiteral("dst_grid_center_lat"),
                                           QByteArrayLiteral("dst_grid_center_lon")},
                                          weights->Ints, weights->Floats);
    ResolveLinks(*weights);
    cached = weights;
    cachedStamp = stamp;
    return cached;
}

}  // namespace

bool RemapIconByAddress(TGribRecord& r, const QByteArray& weightsFolder)
{
    const QByteArray file = WeightsPath(r, weightsFolder);
    const std::shared_ptr<const IconWeights> weights = LoadIconWeights(file);
    const std::vector<int> dims = weights->Ints.value(QByteArrayLiteral("dst_grid_dims"));
    if (dims.size() < 2)
        return IconGridFail(r, QByteArrayLiteral("no grid size in ") + file);
    const qint64 cols = dims[0], rows = dims[1];
    if (cols < 1 || rows < 2 || cols * rows > GribMaxGridPoints)
        return IconGridFail(r, QByteArrayLiteral("unusable grid size ") + QByteArray::number(cols) + " x " +
                           QByteArray::number(rows) + " in " + file);
    const auto found = weights->Ints.constFind(QByteArrayLiteral("src_address"));
    if (found == weights->Ints.constEnd() || qint64(found->size()) != rows * cols)
        return IconGridFail(r, QByteArrayLiteral("the addresses in ") + file + " do not fit the grid");
    TUnpackedArray cells;
    if (!CellCodes(r, cells))
        return IconGridFail(r, QByteArrayLiteral("the bitmap does not cover the cells"));

    TGribGrid& g = r.Grid;
    g.Cols = int(cols);
    g.Rows = int(rows);
    g.DLon = 360.0 / double(cols);
    g.Lo1 = 0;
    g.Lo2 = 360 - g.DLon;
    g.DLat = 180.0 / double(rows - 1);
    g.La1 = -90;
    g.La2 = 90;
    if (weights->DestinationKnown) {
        // Centres in float radians: degrees to 1e-4.
        const auto degrees = [](double d) { return std::round(d * 1e4) / 1e4; };
        double west = degrees(weights->FirstLon);
        if (west >= 180)
            west -= 360;
        const double step = degrees(std::fmod(weights->SecondLon - weights->FirstLon + 720.0, 360.0));
        if (step > 0)
            g.DLon = step;
        g.Lo1 = west;
        g.Lo2 = west + g.DLon * double(cols - 1);
        g.La1 = degrees(weights->FirstLat);
        g.La2 = degrees(weights->LastLat);
        g.DLat = (g.La2 - g.La1) / double(rows - 1);
    }
    // An address outside the cells (a weights file of another grid) is a missing point.
    const std::vector<int>& addresses = *found;
    TArrayOfSingle values(addresses.size(), GribNoValue);
    for (size_t p = 0; p < addresses.size(); ++p) {
        const int a = addresses[p];
        if (a >= 0 && size_t(a) < cells.size())
            values[p] = CellValue(r, cells[size_t(a)]);
    }
    TakeValues(r, std::move(values));
    return true;
}

bool RemapIconByCoordinates(TGribRecord& r, const QByteArray& weightsFolder)
{
    const QByteArray file = WeightsPath(r, weightsFolder);
    TUnpackedArray cells;
    if (!CellCodes(r, cells))
        return IconGridFail(r, QByteArrayLiteral("the bitmap does not cover the cells"));
    const std::shared_ptr<const IconWeights> weights = LoadIconWeights(file);
    const auto latFound = weights->Floats.constFind(QByteArrayLiteral("src_grid_center_lat"));
    const auto lonFound = weights->Floats.constFind(QByteArrayLiteral("src_grid_center_lon"));
    if (latFound == weights->Floats.constEnd() || lonFound == weights->Floats.constEnd())
        return IconGridFail(r, QByteArrayLiteral("no cell centres in ") + file);
    const TArrayOfSingle& lat = *latFound;
    const TArrayOfSingle& lon = *lonFound;
    if (lat.size() != cells.size() || lon.size() != cells.size())
        return IconGridFail(r, QByteArrayLiteral("the cell centres in ") + file + " do not fit the field (" +
                           QByteArray::number(qulonglong(cells.size())) + " cells)");
    const double toDegrees = 180.0 / M_PI;
    std::vector<double> latitudes(cells.size()), longitudes(cells.size());
    TArrayOfSingle values(cells.size());
    for (size_t k = 0; k < cells.size(); ++k) {
        latitudes[k] = lat[k] * toDegrees;
        longitudes[k] = lon[k] * toDegrees;
        values[k] = CellValue(r, cells[k]);
    }
    // The columns run from Lo1 to Lo2 inclusive.
    TGribGrid target = r.Grid;
    if (target.DLon > 0)
        target.Cols = int(std::lround((target.Lo2 - target.Lo1) / target.DLon)) + 1;
    TArrayOfSingle out;
    ScatterToGrid(target, values, latitudes, true, out, longitudes);
    if (out.empty())
        return IconGridFail(r, QByteArrayLiteral("the cells cannot be spread onto the grid"));
    r.Grid = target;
    TakeValues(r, std::move(out));
    return true;
}

void InstallIconRemaps(const QByteArray& weightsFolder)
{
    TGrib2Decoders decoders = Grib2Decoders();
    decoders.RemapIconByAddress = [weightsFolder](TGribRecord& r) { return RemapIconByAddress(r, weightsFolder); };
    decoders.RemapIconByCoordinates = [weightsFolder](TGribRecord& r) {
        return RemapIconByCoordinates(r, weightsFolder);
    };
    InstallGrib2Decoders(decoders);
}
