#pragma once
// A check of the header of a classic netCDF file (the "CDF" 1, 2 and 5 forms) before the netCDF
// library opens it: every count, name, type, dimension id and data place must fit the file, so a
// damaged or hostile file is refused with a reason instead of reaching the library's own reader.
// Other forms (netCDF-4 on HDF5) pass unchecked. Any thread.

#include <QByteArray>
#include <QByteArrayView>

// True when the bytes are not a classic netCDF file or hold a sound classic header; false with
// the reason otherwise.
bool CheckNetCdfClassicHeader(QByteArrayView file, QByteArray& reason);
// The same for a file on disk (mapped, only the header is read); false with the reason when it
// cannot be read.
bool CheckNetCdfClassicFile(const QByteArray& path, QByteArray& reason);
