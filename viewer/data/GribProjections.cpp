#include "GribProjections.h"

#include "Grib.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDegToRad = M_PI / 180.0;
constexpr double kGribProjectionsRadToDeg = 180.0 / M_PI;
constexpr double kMercatorStep = 0.125;  // spacing of the Mercator target grid (degrees)
constexpr double kLambertStep = 0.025;   // Lambert target spacing is a multiple of this

// Difference of two longitudes folded into -180..180.
double LongitudeDifference(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d >= 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return d;
}

struct Cone {
    bool Ok = false;
    double N = 0, F = 0, Rho0 = 0, R = 0;
};

Cone ComputeCone(const TGribGrid& g)
{
    Cone c;
    if (!g.IsLambert || !(g.EarthRadius > 0))
        return c;
    c.R = g.EarthRadius;
    if (g.ConeN != 0) {
        c.N = g.ConeN;
        c.F = g.ConeF;
        c.Rho0 = g.Rho0;
    } else {
        const double phi1 = g.Latin1 * kDegToRad, phi2 = g.Latin2 * kDegToRad, phi0 = g.LaD * kDegToRad;
        if (std::fabs(phi1 - phi2) < 0.001)
            c.N = std::sin(phi1);
        else
            c.N = std::log(std::cos(phi1) / std::cos(phi2)) /
                  std::log(std::tan(M_PI / 4 + phi2 / 2) / std::tan(M_PI / 4 + phi1 / 2));
        c.F = std::cos(phi1) * std::pow(std::tan(M_PI / 4 + phi1 / 2), c.N) / c.N;
        c.Rho0 = c.R * c.F / std::pow(std::tan(M_PI / 4 + phi0 / 2), c.N);
    }
    c.Ok = c.N != 0 && std::isfinite(c.N) && std::isfinite(c.F) && std::isfinite(c.Rho0);
    return c;
}

bool Forward(const Cone& c, const TGribGrid& g, double longitude, double latitude, double& x, double& y)
{
    const double rho = c.R * c.F / std::pow(std::tan(M_PI / 4 + latitude * kDegToRad / 2), c.N);
    const double theta = c.N * LongitudeDifference(longitude, g.LoV) * kDegToRad;
    x = rho * std::sin(theta);
    y = c.Rho0 - rho * std::cos(theta);
    return std::isfinite(x) && std::isfinite(y);
}

bool Inverse(const Cone& c, const TGribGrid& g, double y, double x, double& latitude, double& longitude)
{
    const double s = c.N >= 0 ? 1.0 : -1.0;
    const double dy = c.Rho0 - y;
    const double rho = s * std::sqrt(x * x + dy * dy);
    // On the southern cone the angle is measured the other way round.
    const double theta = c.N >= 0 ? std::atan2(x, dy) : std::atan2(-x, -dy);
    latitude = (2 * std::atan(std::pow(c.R * c.F / rho, 1 / c.N)) - M_PI / 2) * kGribProjectionsRadToDeg;
    longitude = theta / c.N * kGribProjectionsRadToDeg + g.LoV;
    return std::isfinite(latitude) && std::isfinite(longitude);
}

double MercatorOrdinate(double latitude)
{
    return std::log(std::tan((latitude / 2 + 45) * kDegToRad)) * kGribProjectionsRadToDeg;
}

bool FailRemap(TGribRecord& r, const QByteArray& text)
{
    r.ErrorText = text;
    return false;
}

bool GridFits(TGribRecord& r, double rows, double cols)
{
    if (!(rows >= 1 && cols >= 1 && rows * cols <= double(GribMaxGridPoints)))
        return FailRemap(r, QByteArrayLiteral("Remapped grid out of range (") + QByteArray::number(rows) + " x " +
                                QByteArray::number(cols) + ')');
    return r.CheckPointsLeft(qint64(rows), qint64(cols));
}

bool SourceValuesReady(TGribRecord& r)
{
    r.UnpackValues();
    const qint64 points = qint64(r.Grid.Rows) * r.Grid.Cols;
    if (points <= 0 || qint64(r.Values.size()) != points)
        return FailRemap(r, QByteArrayLiteral("No values to remap"));
    return true;
}

// Bilinear value at a fractional source column and row; the no-value outside the source. A missing
// corner takes no part; too little weight left leaves the point missing.
float BlendSourcePoints(const TArrayOfSingle& v, int ni, int nj, double fx, double fy)
{
    if (!(fx >= 0 && fy >= 0 && fx <= ni - 1 && fy <= nj - 1))
        return GribNoValue;
    const int c = std::min(int(std::floor(fx)), std::max(ni - 2, 0));
    const int r = std::min(int(std::floor(fy)), std::max(nj - 2, 0));
    const double tx = fx - c, ty = fy - r;
    const int c1 = std::min(c + 1, ni - 1), r1 = std::min(r + 1, nj - 1);
    const float corners[4] = {v[size_t(r) * size_t(ni) + size_t(c)], v[size_t(r) * size_t(ni) + size_t(c1)],
                              v[size_t(r1) * size_t(ni) + size_t(c)], v[size_t(r1) * size_t(ni) + size_t(c1)]};
    const double weights[4] = {(1 - ty) * (1 - tx), (1 - ty) * tx, ty * (1 - tx), ty * tx};
    double sum = 0, weight = 0;
    for (int k = 0; k < 4; ++k) {
        if (corners[k] == GribNoValue)
            continue;
        sum += weights[k] * corners[k];
        weight += weights[k];
    }
    return weight > 0.33 ? float(sum / weight) : GribNoValue;
}

// The remapped record keeps only its values: packed data of the projected grid no longer applies.
void TakeRemapped(TGribRecord& r, const TGribGrid& grid, TArrayOfSingle&& values)
{
    r.Grid = grid;
    r.Values = std::move(values);
    r.PackedInts.clear();
    r.PackedData.clear();
    r.PackedCount = 0;
    r.HasBitmap = false;
    r.ColumnMajor = false;
    r.FilledValues.clear();
    r.FilledDone = false;
    r.ValuesUnpacked = true;
    r.ValuesChanged = false;
    r.Modified = true;  // the sections describe the source grid: a save re-encodes
    if ((r.ParamNumber == 33 || r.ParamNumber == 34) && r.LevelType == 105 && r.LevelValue == 10)
        r.FillGaps();
}

}  // namespace

void PrepareLambert(TGribGrid& grid)
{
    if (grid.ConeN != 0)
        return;
    const Cone c = ComputeCone(grid);
    if (!c.Ok)
        return;
    grid.ConeN = c.N;
    grid.ConeF = c.F;
    grid.Rho0 = c.Rho0;
}

bool LambertForward(const TGribGrid& grid, double longitude, double latitude, double& x, double& y)
{
    x = y = GribNoValueDouble;
    const Cone c = ComputeCone(grid);
    if (!c.Ok || !Forward(c, grid, longitude, latitude, x, y)) {
        x = y = GribNoValueDouble;
        return false;
    }
    return true;
}

double LambertX(const TGribGrid& grid, double longitude, double latitude)
{
    double x, y;
    LambertForward(grid, longitude, latitude, x, y);
    return x;
}

double LambertY(const TGribGrid& grid, double longitude, double latitude)
{
    double x, y;
    LambertForward(grid, longitude, latitude, x, y);
    return y;
}

bool LambertInverse(const TGribGrid& grid, double y, double x, double& latitude, double& longitude)
{
    const Cone c = ComputeCone(grid);
    if (!c.Ok || !Inverse(c, grid, y, x, latitude, longitude)) {
        latitude = longitude = GribNoValueDouble;
        return false;
    }
    return true;
}

double LambertLatitude(const TGribGrid& grid, double y, double x)
{
    double latitude, longitude;
    LambertInverse(grid, y, x, latitude, longitude);
    return latitude;
}

double LambertLongitude(const TGribGrid& grid, double y, double x)
{
    double latitude, longitude;
    LambertInverse(grid, y, x, latitude, longitude);
    return longitude;
}

double MercatorRowOfLatitude(const TGribGrid& grid, double latitude)
{
    return (MercatorOrdinate(latitude) - MercatorOrdinate(grid.La1)) / grid.DLat;
}

void ScatterToGrid(const TGribGrid& target, const TArrayOfSingle& values, const std::vector<double>& latitudes,
                   bool fillRows, TArrayOfSingle& out, const std::vector<double>& longitudes)
{
    out.clear();
    const qint64 rows = target.Rows, cols = target.Cols;
    if (rows <= 0 || cols <= 0 || rows * cols > GribMaxGridPoints || !(target.DLat > 0) || !(target.DLon > 0))
        return;
    const qint64 n = rows * cols;
    const double la1 = target.La1, la2 = target.La2, lo1 = target.Lo1;
    const double lo2 = target.Lo2 < lo1 ? target.Lo2 + 360 : target.Lo2;
    const double dLat = target.DLat, dLon = target.DLon;
    std::vector<double> sum(size_t(n), 0.0), weight(size_t(n), 0.0);
    const size_t count = values.size();
    const size_t lonCount = longitudes.size();
    const bool latEach = latitudes.size() == count;
    const bool lonEach = lonCount == count;
    if ((!latEach || !lonEach) && lonCount == 0)
        return;
    for (size_t k = 0; k < count; ++k) {
        const float v = values[k];
        if (v == GribNoValue || !(v > -1e6f && v < 1e6f))
            continue;
        const size_t latIndex = latEach ? k : k / lonCount;
        if (latIndex >= latitudes.size())
            continue;
        const double lat = latitudes[latIndex];
        double lon = longitudes[lonEach ? k : k % lonCount];
        if (!std::isfinite(lat) || !std::isfinite(lon))
            continue;
        // Into the turn the target starts at, so that a grid across 0 degrees keeps both sides.
        const double base = lo1 - 0.001;
        lon = base + std::fmod(std::fmod(lon - base, 360.0) + 360.0, 360.0);
        const double lat0 = std::floor(lat / dLat) * dLat, lon0 = std::floor(lon / dLon) * dLon;
        const double lat1 = lat0 + dLat, lon1 = lon0 + dLon;
        if (!(lat0 > la1 - 0.001 && lat1 < la2 + 0.001 && lon0 > lo1 - 0.001 && lon1 < lo2 + 0.001))
            continue;
        const double fy = (lat - lat0) / dLat, fx = (lon - lon0) / dLon;
        const qint64 q = std::llround((lon0 - lo1) / dLon) + std::llround((lat0 - la1) / dLat) * cols;
        if (q < 0 || q + cols + 1 >= n)
            continue;
        const qint64 corners[4] = {q, q + 1, q + cols, q + cols + 1};
        const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        for (int c = 0; c < 4; ++c) {
            sum[size_t(corners[c])] += weights[c] * v;
            weight[size_t(corners[c])] += weights[c];
        }
    }
    out.assign(size_t(n), GribNoValue);
    for (qint64 p = 0; p < n; ++p) {
        if (weight[size_t(p)] >= 0.01)
            out[size_t(p)] = float(sum[size_t(p)] / weight[size_t(p)]);
    }
    if (!fillRows)
        return;
    for (qint64 row = 0; row < rows; ++row) {
        float* line = out.data() + row * cols;
        std::vector<qint64> present;
        for (qint64 c = 0; c < cols; ++c) {
            if (line[c] != GribNoValue)
                present.push_back(c);
        }
        if (present.empty())
            continue;
        // Walk the row as a ring: each gap between two values, and the one across the row's end.
        for (size_t i = 0; i < present.size(); ++i) {
            const qint64 a = present[i];
            const qint64 b = i + 1 < present.size() ? present[i + 1] : present[0] + cols;
            const double va = line[a], vb = line[b % cols];
            for (qint64 k = a + 1; k < b; ++k)
                line[k % cols] = float(va + double(k - a) / double(b - a) * (vb - va));
        }
    }
}

bool RemapMercator(TGribRecord& r)
{
    TGribGrid source = r.Grid;
    if (!(source.EarthRadius > 0))
        return FailRemap(r, QByteArrayLiteral("Mercator grid without an earth radius"));
    if (!SourceValuesReady(r))
        return false;
    const double kmPerDegree = source.EarthRadius * 2 * M_PI / 360;
    const double step = std::fabs(source.DLon) / (std::cos(source.LaD * kDegToRad) * kmPerDegree);
    if (!(step > 0) || !std::isfinite(step))
        return FailRemap(r, QByteArrayLiteral("Mercator grid without increments"));
    // Rows run north or south from La1 by the sign of their increment; columns likewise.
    source.DLat = source.DLat < 0 ? -step : step;
    source.DLon = source.DLon < 0 ? -step : step;

    TGribGrid target = source;
    target.IsMercator = 0;
    const double south = std::min(source.La1, source.La2), north = std::max(source.La1, source.La2);
    const double west = source.DLon > 0 ? source.Lo1 : source.Lo2;
    double east = source.DLon > 0 ? source.Lo2 : source.Lo1;
    target.DLat = target.DLon = kMercatorStep;
    target.La1 = std::ceil(south / kMercatorStep) * kMercatorStep;
    target.La2 = std::floor(north / kMercatorStep) * kMercatorStep;
    target.Lo1 = std::ceil(west / kMercatorStep) * kMercatorStep;
    target.Lo2 = std::floor(east / kMercatorStep) * kMercatorStep;
    if (target.Lo2 < target.Lo1)
        target.Lo2 += 360;
    // La2 and Lo2 are the last row and column of the grid.
    const double rows = std::round((target.La2 - target.La1) / kMercatorStep) + 1;
    const double cols = std::round((target.Lo2 - target.Lo1) / kMercatorStep) + 1;
    if (!GridFits(r, rows, cols))
        return false;
    target.Rows = int(rows);
    target.Cols = int(cols);

    // Each target point is blended from the source points around it, so that a source coarser
    // than the target leaves no holes.
    TArrayOfSingle values(size_t(target.Rows) * size_t(target.Cols), GribNoValue);
    for (int i = 0; i < target.Rows; ++i) {
        const double fy = MercatorRowOfLatitude(source, target.La1 + i * kMercatorStep);
        for (int j = 0; j < target.Cols; ++j) {
            double turn = (target.Lo1 + j * kMercatorStep - source.Lo1) * (source.DLon > 0 ? 1 : -1);
            turn = std::fmod(std::fmod(turn, 360.0) + 360.0, 360.0);
            values[size_t(i) * size_t(target.Cols) + size_t(j)] =
                BlendSourcePoints(r.Values, source.Cols, source.Rows, turn / std::fabs(source.DLon), fy);
        }
    }
    TakeRemapped(r, target, std::move(values));
    return true;
}

bool RemapLambert(TGribRecord& r)
{
    TGribGrid source = r.Grid;
    PrepareLambert(source);
    const Cone cone = ComputeCone(source);
    if (!cone.Ok || source.DxKm == 0 || source.DyKm == 0)
        return FailRemap(r, QByteArrayLiteral("Lambert grid cannot be projected"));
    if (!SourceValuesReady(r))
        return false;
    const int ni = source.Cols, nj = source.Rows;
    const double dx = source.DxKm, dy = source.DyKm;
    double x0, y0;
    if (!Forward(cone, source, source.FirstLon, source.FirstLat, x0, y0))
        return FailRemap(r, QByteArrayLiteral("Lambert grid cannot be projected"));
    const double i0 = x0 / dx, j0 = y0 / dy;

    // Bounds: the latitude nearest the pole on the edge towards it (at x = 0), the latitude
    // farthest from it at the corners of the other edge, and the longitudes of the corners of the
    // edge towards the pole (where the grid is widest). The pole of a northern cone lies above the
    // grid, that of a southern cone below it.
    const double yBottom = std::min(j0 * dy, (nj + j0) * dy), yTop = std::max(j0 * dy, (nj + j0) * dy);
    const double xLeft = std::min(i0 * dx, (ni + i0) * dx), xRight = std::max(i0 * dx, (ni + i0) * dx);
    const bool north = cone.N > 0;
    const double yNear = north ? yTop : yBottom, yFar = north ? yBottom : yTop;
    double latA, latB, lonA, lonB, latPole, la1, la2, lo1, lo2, ignore;
    bool allRound = false;
    if (!Inverse(cone, source, yFar, xLeft, latA, ignore) || !Inverse(cone, source, yFar, xRight, latB, ignore) ||
        !Inverse(cone, source, yNear, 0, latPole, ignore) || !Inverse(cone, source, yNear, xLeft, ignore, lonA) ||
        !Inverse(cone, source, yNear, xRight, ignore, lonB))
        return FailRemap(r, QByteArrayLiteral("Lambert grid cannot be projected"));
    la1 = north ? std::min(latA, latB) : latPole;
    la2 = north ? latPole : std::max(latA, latB);
    lo1 = lonA;
    lo2 = lonB < lonA ? lonB + 360 : lonB;
    // A grid around the pole (at x = 0, y = rho0) reaches it and every longitude; its latitude
    // farthest from the pole is at one of the four corners.
    if (0 >= xLeft && 0 <= xRight && cone.Rho0 >= yBottom && cone.Rho0 <= yTop) {
        double cornerLat[4];
        if (!Inverse(cone, source, yBottom, xLeft, cornerLat[0], ignore) ||
            !Inverse(cone, source, yBottom, xRight, cornerLat[1], ignore) ||
            !Inverse(cone, source, yTop, xLeft, cornerLat[2], ignore) ||
            !Inverse(cone, source, yTop, xRight, cornerLat[3], ignore))
            return FailRemap(r, QByteArrayLiteral("Lambert grid cannot be projected"));
        la1 = north ? *std::min_element(cornerLat, cornerLat + 4) : -90;
        la2 = north ? 90 : *std::max_element(cornerLat, cornerLat + 4);
        lo1 = source.LoV - 180;
        lo2 = lo1 + 360;
        allRound = true;
    }

    // Target spacing: the projected spacing rounded down to a multiple of 0.025 degree (at least one).
    const double kmPerDegree = source.EarthRadius * 2 * M_PI / 360;
    const double dLon = std::max(1.0, std::floor(std::fabs(dx) * 40 / kmPerDegree)) * kLambertStep;
    const double dLat = std::max(1.0, std::floor(std::fabs(dy) * 40 / kmPerDegree)) * kLambertStep;
    const double rows = std::round((la2 - la1) / dLat) + 1;
    // All round, the column after the last is the first again.
    const double cols = std::round((lo2 - lo1) / dLon) + (allRound ? 0 : 1);
    if (!GridFits(r, rows, cols))
        return false;

    TGribGrid target = source;
    target.IsLambert = 0;
    target.La1 = la1;
    target.Lo1 = lo1;
    target.DLat = dLat;
    target.DLon = dLon;
    target.Rows = int(rows);
    target.Cols = int(cols);
    target.La2 = la1 + (target.Rows - 1) * dLat;
    target.Lo2 = lo1 + (target.Cols - 1) * dLon;

    const TArrayOfSingle& v = r.Values;
    TArrayOfSingle values(size_t(target.Rows) * size_t(target.Cols), GribNoValue);
    for (int i = 0; i < target.Rows; ++i) {
        const double latitude = la1 + i * dLat;
        for (int j = 0; j < target.Cols; ++j) {
            double x, y;
            if (!Forward(cone, source, lo1 + j * dLon, latitude, x, y))
                continue;
            values[size_t(i) * size_t(target.Cols) + size_t(j)] = BlendSourcePoints(v, ni, nj, x / dx - i0, y / dy - j0);
        }
    }
    // Only winds given relative to the grid need turning; earth-relative ones stay as they are.
    target.WindsGridRelative = (source.WindsGridRelative && (r.ParamNumber == 33 || r.ParamNumber == 34)) ? 1 : 0;
    TakeRemapped(r, target, std::move(values));
    return true;
}

namespace {

// Each Gaussian latitude costs a pass over the 2 n terms of the Legendre recurrence per Newton
// step: a grid is refused when its rows would cost more than a global grid of the largest size a
// record may have (N = 2048: 4096 rows of 2 n = 4096 terms), so that a short file cannot stall
// the load on a huge N.
constexpr qint64 kGaussianWorkLimit = qint64(4096) * 4096;

// Latitude (degrees) of row i (0 the northernmost) of the Gaussian grid with n parallels per
// hemisphere: a root of the Legendre polynomial of degree 2n, by Newton's method.
double GaussianLatitude(int n, int i)
{
    const int count = 2 * n;
    const bool south = i >= n;
    const int k = south ? count - 1 - i : i;
    double z = std::cos(M_PI * (k + 0.75) / (count + 0.5));
    for (int iteration = 0; iteration < 100; ++iteration) {
        double p1 = 1, p2 = 0;
        for (int j = 1; j <= count; ++j) {
            const double p3 = p2;
            p2 = p1;
            p1 = ((2.0 * j - 1) * z * p2 - (j - 1.0) * p3) / j;
        }
        const double derivative = count * (z * p1 - p2) / (z * z - 1);
        const double previous = z;
        z = previous - p1 / derivative;
        if (std::fabs(z - previous) < 1e-15)
            break;
    }
    const double latitude = std::asin(z) * kGribProjectionsRadToDeg;
    return south ? -latitude : latitude;
}

// The row of the Gaussian grid whose latitude lies nearest the given one (the northern of two
// as near); the latitudes fall from row to row.
int NearestGaussianRow(int n, double latitude)
{
    // First row at or south of the latitude.
    int low = 0, high = 2 * n;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (GaussianLatitude(n, middle) <= latitude)
            high = middle;
        else
            low = middle + 1;
    }
    if (low == 2 * n)
        return low - 1;
    if (low > 0 && std::fabs(GaussianLatitude(n, low - 1) - latitude) <= std::fabs(GaussianLatitude(n, low) - latitude))
        return low - 1;
    return low;
}

}  // namespace

std::vector<double> GaussianLatitudes(int n)
{
    const int count = 2 * n;
    std::vector<double> latitudes(size_t(std::max(count, 0)));
    for (int i = 0; i < n; ++i) {
        latitudes[size_t(i)] = GaussianLatitude(n, i);
        latitudes[size_t(count - 1 - i)] = -latitudes[size_t(i)];
    }
    return latitudes;
}

bool SetGaussianLatitudes(TGribRecord& r, int n)
{
    TGribGrid& g = r.Grid;
    if (n < 1 || n > 16384 || g.Rows > 2 * n || qint64(g.Rows) * 2 * n > kGaussianWorkLimit)
        return FailRemap(r, QByteArrayLiteral("Gaussian grid with ") + QByteArray::number(g.Rows) + " rows and N = " +
                                QByteArray::number(n));
    g.IsGaussian = 1;
    g.GaussianN = n;
    g.DLat = g.Rows < 2 ? 0 : (g.La2 - g.La1) / (g.Rows - 1);
    return true;
}

bool RemapGaussian(TGribRecord& r)
{
    TGribGrid source = r.Grid;
    if (!SourceValuesReady(r))
        return false;
    // Only the latitudes of the record's own rows are worked out. The first row is the Gaussian
    // latitude nearest La1; rows then run south or north from it.
    const int n = source.GaussianN;
    const int first = NearestGaussianRow(n, source.La1);
    const int step = source.La2 < source.La1 ? 1 : -1;
    const qint64 last = qint64(first) + qint64(step) * (source.Rows - 1);
    if (std::fabs(GaussianLatitude(n, first) - source.La1) > 0.01 || last < 0 || last >= 2 * qint64(n))
        return FailRemap(r, QByteArrayLiteral("Gaussian grid rows do not match N = ") + QByteArray::number(n));
    std::vector<double> rowLatitudes(size_t(source.Rows));
    for (int i = 0; i < source.Rows; ++i)
        rowLatitudes[size_t(i)] = GaussianLatitude(n, first + step * i);

    TGribGrid target = source;
    target.IsGaussian = 0;
    target.La1 = rowLatitudes.front();
    target.La2 = rowLatitudes.back();
    target.DLat = source.Rows < 2 ? 0 : (target.La2 - target.La1) / (source.Rows - 1);
    const int cols = source.Cols;
    const TArrayOfSingle& v = r.Values;
    TArrayOfSingle values(v.size(), GribNoValue);
    int k = 0;  // source rows k and k + 1 enclose the target row
    for (int i = 0; i < source.Rows; ++i) {
        const double latitude = target.La1 + i * target.DLat;
        while (k + 2 < source.Rows && (latitude - rowLatitudes[size_t(k + 1)]) * step < 0)
            ++k;
        const int k1 = std::min(k + 1, source.Rows - 1);
        const double span = rowLatitudes[size_t(k1)] - rowLatitudes[size_t(k)];
        const double t = span == 0 ? 0 : std::clamp((latitude - rowLatitudes[size_t(k)]) / span, 0.0, 1.0);
        const float* a = v.data() + size_t(k) * size_t(cols);
        const float* b = v.data() + size_t(k1) * size_t(cols);
        float* out = values.data() + size_t(i) * size_t(cols);
        for (int j = 0; j < cols; ++j) {
            if (a[j] == GribNoValue || b[j] == GribNoValue)
                out[j] = t < 0.5 ? a[j] : b[j];
            else
                out[j] = float(a[j] + t * (b[j] - a[j]));
        }
    }
    TakeRemapped(r, target, std::move(values));
    return true;
}

QByteArray GribGridTypeName(int type, int edition)
{
    const QByteArray number = edition == 1 ? QByteArray::number(type) : "3." + QByteArray::number(type);
    const char* name = nullptr;
    if (edition == 1) {
        switch (type) {
        case 1: name = "Mercator"; break;
        case 2: name = "Gnomonic"; break;
        case 3: name = "Lambert conformal"; break;
        case 4: name = "Gaussian"; break;
        case 5: name = "polar stereographic"; break;
        case 8: name = "Albers equal-area"; break;
        case 10: name = "rotated latitude/longitude"; break;
        case 13: name = "oblique Lambert conformal"; break;
        case 14: name = "rotated Gaussian"; break;
        case 20: name = "stretched latitude/longitude"; break;
        case 24: name = "stretched Gaussian"; break;
        case 30: name = "stretched and rotated latitude/longitude"; break;
        case 50: case 60: case 70: case 80: name = "spherical harmonics"; break;
        case 90: name = "space view"; break;
        default: break;
        }
    } else {
        switch (type) {
        case 1: name = "rotated latitude/longitude"; break;
        case 2: name = "stretched latitude/longitude"; break;
        case 3: name = "stretched and rotated latitude/longitude"; break;
        case 20: name = "polar stereographic"; break;
        case 31: name = "Albers equal-area"; break;
        case 40: name = "Gaussian"; break;
        case 41: name = "rotated Gaussian"; break;
        case 50: case 51: case 52: case 53: name = "spherical harmonics"; break;
        case 90: name = "space view"; break;
        default: break;
        }
    }
    QByteArray text = name ? QByteArray(name) + " (" + (edition == 1 ? "type " : "template ") + number + ')'
                           : (edition == 1 ? "type " : "template ") + number;
    return text;
}

bool RotateLambertWinds(TGrib& grib)
{
    bool any = false;
    const int count = grib.GetRecordCount();
    for (int k = 0; k < count; ++k) {
        TGribRecord* record = grib.GetRecord(k);
        if (!record->Grid.WindsGridRelative || (record->ParamNumber != 33 && record->ParamNumber != 34))
            continue;
        // The partner must be grid-relative too: a true-north wind of another grid is never turned.
        const int otherParam = record->ParamNumber == 33 ? 34 : 33;
        TGribRecord* partner = nullptr;
        for (int m = 0; m < count && !partner; ++m) {
            TGribRecord* other = grib.GetRecord(m);
            if (other->Grid.WindsGridRelative && other->ParamNumber == otherParam &&
                other->LevelType == record->LevelType && other->LevelValue == record->LevelValue &&
                std::fabs(other->GetValidTime() - record->GetValidTime()) < GribSameTimeDays &&
                other->Grid.Rows == record->Grid.Rows && other->Grid.Cols == record->Grid.Cols)
                partner = other;
        }
        if (!partner)
            continue;
        TGribRecord& u = record->ParamNumber == 33 ? *record : *partner;
        TGribRecord& v = record->ParamNumber == 33 ? *partner : *record;
        u.UnpackValues();
        v.UnpackValues();
        const TGribGrid& g = u.Grid;
        const double cone = std::sin(g.LaD * kDegToRad);
        for (int row = 0; row < g.Rows; ++row) {
            for (int column = 0; column < g.Cols; ++column) {
                const float uu = u.GetValue(row, column, false, true);
                const float vv = v.GetValue(row, column, false, true);
                if (uu == GribNoValue || vv == GribNoValue)
                    continue;
                const double alpha = cone * LongitudeDifference(g.Lo1 + column * g.DLon, g.LoV) * kDegToRad;
                const double ca = std::cos(alpha), sa = std::sin(alpha);
                u.SetValue(row, column, float(uu * ca + vv * sa));
                v.SetValue(row, column, float(vv * ca - uu * sa));
            }
        }
        for (TGribRecord* turned : {&u, &v}) {
            turned->Grid.WindsGridRelative = 0;
            // A gap-filled copy made from the grid-relative values is made again.
            if (turned->FilledDone) {
                turned->FilledDone = false;
                turned->FilledValues.clear();
                turned->FillGaps();
            }
        }
        any = true;
    }
    return any;
}
