#pragma once
// GRIB records built in memory for the map tests, and a file written from them.

#include "Grib.h"
#include "GribNames.h"
#include "GribRecord.h"
#include "GribWriter.h"

#include <vector>

struct TMapTestGrid {
    double La1 = 10, Lo1 = 0, DLat = -10, DLon = 10;
    int Rows = 2, Cols = 2;
};

// One parameter (by its abbreviation) at a level, the same value everywhere.
inline TGribRecord* MakeMapRecord(const char* name, int levelType, int level, const TMapTestGrid& grid, float value,
                                  TDateTime refTime = 45000, double offsetHours = 0)
{
    InitGribNameTables();
    auto* r = new TGribRecord;
    r->Edition = 1;
    r->ParamNumber = GribNameToNumber(name);
    r->ParamName = name;
    r->LevelType = levelType;
    r->LevelValue = level;
    r->RefTime = refTime;
    r->ForecastOffset = offsetHours / 24.0;
    r->P1 = offsetHours / 24.0;
    r->TimeUnit = 1.0 / 24;
    r->Centre = 7;
    r->ProcessId = 81;
    r->Grid.La1 = grid.La1;
    r->Grid.Lo1 = grid.Lo1;
    r->Grid.DLat = grid.DLat;
    r->Grid.DLon = grid.DLon;
    r->Grid.Rows = grid.Rows;
    r->Grid.Cols = grid.Cols;
    r->Grid.La2 = grid.La1 + (grid.Rows - 1) * grid.DLat;
    r->Grid.Lo2 = grid.Lo1 + (grid.Cols - 1) * grid.DLon;
    r->Values.assign(size_t(grid.Rows * grid.Cols), value);
    r->ValuesUnpacked = true;
    return r;
}
