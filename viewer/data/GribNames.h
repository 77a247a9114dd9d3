#pragma once
// The viewer's GRIB parameter vocabulary: the GRIB1 parameter table (number, abbreviation, units),
// the edition-2 name map and the alias list that turns record names into request words. The tables
// are built on first use and never change afterwards; safe to read from any thread after that.

#include <QByteArray>

// Builds the tables; aliasFolder (with a trailing "/") may hold "GribNameList.txt", whose lines then
// replace the built-in alias lines. Later calls rebuild only the alias list.
void InitGribNameTables(const QByteArray& aliasFolder = QByteArray());

// Number of the abbreviation before any "/" (any case); 0 when unknown.
int GribNameToNumber(const QByteArray& name);
// Abbreviation for 1..255; the number as text when there is none.
QByteArray GribNumberToName(int number);
QByteArray GribNameToUnits(const QByteArray& name);
QByteArray GribNumberToUnits(int number);  // empty outside 1..255
// Edition-2 "discipline.category.number" to its abbreviation; empty when not in the map.
QByteArray Grib2NameToAbbreviation(const QByteArray& key);
// Comma list of record names to request words ("nil" drops a name, unknown names stay with "_").
QByteArray GribNamesToRequestWords(const QByteArray& names);

// An ECMWF GRIB1 parameter (local table 128 or the wave table 140) as the viewer's table-2 number,
// with the level forecasts give it (-1 = keep the message's) and the power of ten that turns its
// units into those of the table-2 parameter. False when the parameter has no table-2 counterpart.
struct TGribEcmwfParam {
    int Number = 0;
    int LevelType = -1;
    int Level = -1;
    int DecimalShift = 0;
};
bool GribEcmwfParam(int table, int param, TGribEcmwfParam& out);
