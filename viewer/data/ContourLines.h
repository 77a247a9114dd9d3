#pragma once
// Contour lines of a GRIB record: the levels for a spacing, the tracer's segments (ContourTrace.h)
// chained into lines, and a record's lines in display units. Pure computation on a record that is
// not changed meanwhile; main thread in the viewer. Tracing and chaining share their work out to the
// drawing threads (ForEachRowBand, MapLayer.h) and return when it is done.

#include "ContourTrace.h"

#include <vector>

class TGribRecord;

struct TLatLonPoint {
    double Latitude = 0;
    double Longitude = 0;
};
// The points of one line, in drawing order.
using TNoodle = std::vector<TLatLonPoint>;

struct TContourLine {
    double Level = 0;
    TNoodle Points;
};
using TContours = std::vector<TContourLine>;

// End points closer than this in both coordinates are the same point.
inline constexpr double ContourJoinTolerance = 0.001;

// Most levels one record is traced at; a finer spacing gives none.
inline constexpr double MaxContourLevels = 1000000;
// Most crossings of a level through a grid cell one record is traced at (each gives up to four
// segments); a field of wilder values gives none.
inline constexpr qint64 MaxContourCrossings = 10000000;

// Levels for values from minimum to maximum: ceil(minimum / spacing) * spacing, then every spacing,
// trunc((maximum - minimum) / spacing) + 1 levels; none for a spacing <= 0, an empty range or more
// than MaxContourLevels levels.
std::vector<double> ContourLevels(double minimum, double maximum, double spacing);

// Groups the segments (x = longitude, y = latitude) by level (within spacing / 2 of a level) and
// chains each group into lines: a line starts with the first segment left and takes, scan after
// scan in list order, every segment with an end at its first point (put in front) or at its last
// point (appended). Each line has the level of its group's first segment.
TContours ChainContourSegments(const TLineSegList& segments, const std::vector<double>& levels, double spacing);

// The record's contour lines at the spacing, from its values in display units (rows at
// La1 + i * DLat, columns at Lo1 + j * DLon). None for a spacing <= 0, a record without values or
// more than MaxContourCrossings crossings.
TContours ComputeContours(const TGribRecord& record, double spacing);
