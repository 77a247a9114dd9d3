#pragma once
// ICON fields (GRIB2 grid template 3.101: one value per cell of the triangular ICON grid) onto
// regular latitude/longitude grids, with the remap-weights file that lies in the common data root
// (the record's Grid.WeightsFile). The file is read afresh for each field and closed again.

#include "GribRecord.h"

#include <QByteArray>

// By address: the weights file's "dst_grid_dims" (columns, rows) sizes a global grid from 90S
// and 0E; "src_address" names the cell of each of its points. False when the file does not fit.
bool RemapIconByAddress(TGribRecord& record, const QByteArray& weightsFolder);
// By coordinates: the cell centres "src_grid_center_lat"/"src_grid_center_lon" (radians) are
// spread onto the record's global 0.125-degree grid with bilinear weights and row gap filling.
bool RemapIconByCoordinates(TGribRecord& record, const QByteArray& weightsFolder);

// Installs both remaps into the GRIB2 decoder's seam, reading the weights file from the folder
// (the common data root, ending in "/").
void InstallIconRemaps(const QByteArray& weightsFolder);
