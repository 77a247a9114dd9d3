#pragma once
// The small part of netCDF the viewer uses: a whole variable of a file read as singles or as
// integers. Files are opened read-only and closed again before each call returns.

#include "GribArrays.h"

#include <QByteArray>
#include <QHash>

#include <vector>

// Most elements a variable may have; a larger one is refused before memory is sized by it.
inline constexpr long long NetCdfMaxElements = 1LL << 25;

// Opens the file read-only, finds the variable by name, reads it whole (float, or double
// converted to singles), closes the file. False when any step fails.
bool ReadNetCdfFloatFile(const QByteArray& fileName, const QByteArray& variable, TArrayOfSingle& out);
// The same for a variable of type int.
bool ReadNetCdfIntFile(const QByteArray& fileName, const QByteArray& variable, std::vector<int>& out);
// A variable (at most four dimensions) of an open file; out is resized to its element count.
bool ReadNetCdfFloatVar(int fileId, int variableId, TArrayOfSingle& out);
bool ReadNetCdfIntVar(int fileId, int variableId, std::vector<int>& out);

// Every variable of the given names that the file holds, in one opening: integer variables into
// ints, float or double ones into floats. False (with a debug-log line) only when the file cannot
// be opened; missing or unreadable variables are simply absent from the results.
bool ReadNetCdfVariables(const QByteArray& fileName, const QList<QByteArray>& names,
                         QHash<QByteArray, std::vector<int>>& ints, QHash<QByteArray, TArrayOfSingle>& floats);
