#pragma once
// The contour tracer: cuts every cell of a value matrix into line segments at the requested levels
// (the CONREC scheme: each cell split into four triangles around its centre). The GRIB record's
// contour lines (ContourLines.h) are chained from these segments. Pure computation, any thread.

#include <QtGlobal>

#include <vector>

// One traced segment: its level and two end points (x, y).
struct TLineSeg {
    float Level = 0;
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};
using TLineSegList = std::vector<TLineSeg>;

// Values d[i][j], i along x and j along y; the no-value 1e-37 (either precision) marks a missing
// value.
class TContourMatrix
{
public:
    TContourMatrix() = default;
    TContourMatrix(int columns, int rows, double fill);

    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    // Stored row by row (j), so the tracer's walk along i reads memory in order.
    double& operator()(int i, int j) { return values_[size_t(j) * size_t(columns_) + size_t(i)]; }
    double operator()(int i, int j) const { return values_[size_t(j) * size_t(columns_) + size_t(i)]; }

private:
    int columns_ = 0;
    int rows_ = 0;
    std::vector<double> values_;
};

// Traces the cells i = ilb..iub-1, j = jub-1 down to jlb (rows from the top, each from the left)
// at the ascending levels; x holds the coordinate of each i, y of each j. A cell with a missing
// corner is skipped; a level is traced in a cell when it is above the smallest corner and not
// above the largest. The list is replaced by the segments found, in tracing order; returns their
// count. Ranges that do not fit the matrix or the coordinate arrays give no segments.
int TraceContours(const TContourMatrix& d, int ilb, int iub, int jlb, int jub, const std::vector<double>& x,
                  const std::vector<double>& y, const std::vector<double>& levels, TLineSegList& segments);
