/*
 * Fills in a TGribRecord by hand, already unpacked, so layer tests need neither a file nor a
 * decoder. The record comes from new, and the caller has to hand it on or delete it.
 */
#pragma once
// Records built in memory for the layer tests: a regular grid with given values (raw units).

#include "Grib.h"
#include "GribRecord.h"

#include <vector>

struct TTestGrid {
    double La1 = 10, Lo1 = 0, DLat = -10, DLon = 10;
    int Rows = 2, Cols = 2;
};

inline TGribRecord* MakeTestRecord(int param, int levelType, int level, const TTestGrid& grid,
                                   const std::vector<float>& values, TDateTime refTime = 45000,
                                   double offsetDays = 0)
{
    auto* r = new TGribRecord;
    r->Edition = 1;
    r->ParamNumber = param;
    r->LevelType = levelType;
    r->LevelValue = level;
    r->RefTime = refTime;
    r->ForecastOffset = offsetDays;
    r->P1 = offsetDays;
    r->TimeUnit = 1.0 / 24;
    r->Grid.La1 = grid.La1;
    r->Grid.Lo1 = grid.Lo1;
    r->Grid.DLat = grid.DLat;
    r->Grid.DLon = grid.DLon;
    r->Grid.Rows = grid.Rows;
    r->Grid.Cols = grid.Cols;
    // The last point follows from the first: 10 + (2 - 1) * -10 gives latitude 0 for the default
    // grid.
    r->Grid.La2 = grid.La1 + (grid.Rows - 1) * grid.DLat;
    r->Grid.Lo2 = grid.Lo1 + (grid.Cols - 1) * grid.DLon;
    r->Values.assign(values.begin(), values.end());
    // A short list is filled up with missing points and a long one is cut, so Values always
    // matches the grid.
    r->Values.resize(size_t(grid.Rows * grid.Cols), GribNoValue);
    r->ValuesUnpacked = true;
    return r;
}

// A field of one value everywhere.
inline std::vector<float> Uniform(const TTestGrid& grid, float value)
{
    return std::vector<float>(size_t(grid.Rows * grid.Cols), value);
}
