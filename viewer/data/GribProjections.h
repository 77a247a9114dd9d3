#pragma once
// Mercator and Lambert conformal grids onto latitude/longitude: the spherical Lambert conformal
// conic projection, the two remaps of a record, the turning of grid-relative Lambert winds to true
// north and the scatter of points onto a regular grid (shared with the ICON remap).

#include "GribRecord.h"

#include <vector>

class TGrib;

// Lambert constants (ConeN, ConeF, Rho0) of a Lambert grid, computed once and kept in the grid.
void PrepareLambert(TGribGrid& grid);
// Projected x and y (km) of a position; false (no-value) when the grid is not Lambert or the
// position cannot be projected. Works without PrepareLambert (computes the constants then).
bool LambertForward(const TGribGrid& grid, double longitude, double latitude, double& x, double& y);
double LambertX(const TGribGrid& grid, double longitude, double latitude);
double LambertY(const TGribGrid& grid, double longitude, double latitude);
bool LambertInverse(const TGribGrid& grid, double y, double x, double& latitude, double& longitude);
double LambertLatitude(const TGribGrid& grid, double y, double x);
double LambertLongitude(const TGribGrid& grid, double y, double x);

// Fractional row of a latitude on a Mercator grid whose DLat is in degrees of Mercator ordinate.
double MercatorRowOfLatitude(const TGribGrid& grid, double latitude);

// Accumulates values with a position each onto the target grid (positive increments, aligned to
// multiples of them) with bilinear weights. Latitudes and longitudes are per value, or one per row
// and one per column. With fillRows, gaps of each row are bridged (as a ring).
void ScatterToGrid(const TGribGrid& target, const TArrayOfSingle& values, const std::vector<double>& latitudes,
                   bool fillRows, TArrayOfSingle& out, const std::vector<double>& longitudes);

// Replace Values and Grid by a latitude/longitude grid; false with ErrorText when the record
// cannot be remapped (no earth radius, a grid too large).
bool RemapMercator(TGribRecord& record);
bool RemapLambert(TGribRecord& record);

// Latitudes (degrees, north to south) of the 2 n rows of a Gaussian grid with n parallels per hemisphere.
std::vector<double> GaussianLatitudes(int n);
// Marks a decoded grid as regular Gaussian with n parallels per hemisphere; false with ErrorText
// when the rows cannot lie on such a grid.
bool SetGaussianLatitudes(TGribRecord& record, int n);
// Puts the rows of a Gaussian record on evenly spaced latitudes between its first and last row.
bool RemapGaussian(TGribRecord& record);

// Text naming a grid type that is not read: GRIB1 data representation type or GRIB2 template 3.x.
QByteArray GribGridTypeName(int type, int edition);

// Turns the grid-relative U and V winds of Lambert records to true north; true when a pair turned.
bool RotateLambertWinds(TGrib& grib);
