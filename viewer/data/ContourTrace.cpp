/*
 * Turns a grid of values into short line segments where the field crosses the given levels.
 * TraceContours splits a cell into four triangles around its centre, looks each one up in the case
 * table by the signs of its vertices, and interpolates the segment's ends along the triangle's
 * sides. The segments are not joined here: ChainContourSegments does that, and its result depends
 * on the order they are written in. Nothing mutable is shared between calls, so bands of rows can
 * be traced at once, each into its own list.
 */
#include "ContourTrace.h"

#include "NumberText.h"

#include <algorithm>

namespace {

// Case of a triangle by the signs (below, on, above the level) of its vertices 1, 2 (the centre)
// and 3: 0 no line; 1-3 along a side between two vertices; 4-6 from a vertex to the opposite
// side; 7-9 between two sides.
constexpr int kCaseTable[3][3][3] = {
    {{0, 0, 8}, {0, 2, 5}, {7, 6, 9}},
    {{0, 3, 4}, {1, 3, 1}, {4, 3, 0}},
    {{9, 6, 7}, {5, 2, 0}, {8, 0, 0}},
};
// Corner offsets of vertices 1 to 4: (i, j), (i+1, j), (i+1, j+1), (i, j+1).
constexpr int kCornerI[4] = {0, 1, 1, 0};
constexpr int kCornerJ[4] = {0, 0, 1, 1};

// The comparison is exact, with no tolerance: a vertex lies on the level only when its height is
// exactly 0. The result plus 1 is an index into kCaseTable.
int SignOfHeight(double h)
{
    return h > 0 ? 1 : h < 0 ? -1 : 0;
}

}  // namespace

// The values are sized from columns_ and rows_, so the class must declare both ahead of values_.
// Negative sizes become 0 and give an empty matrix.
TContourMatrix::TContourMatrix(int columns, int rows, double fill)
    : columns_(std::max(columns, 0)), rows_(std::max(rows, 0)), values_(size_t(columns_) * size_t(rows_), fill)
{
}

// The bounds are indices of grid points, both ends included, so cells run to iub - 1 and jub - 1.
// Neighbouring bands share a row of points but no cells. The levels must ascend, for the binary
// search and the quick range test. Bounds outside the matrix or the coordinates give 0 and an
// empty list.
int TraceContours(const TContourMatrix& d, int ilb, int iub, int jlb, int jub, const std::vector<double>& x,
                  const std::vector<double>& y, const std::vector<double>& levels, TLineSegList& segments)
{
    segments.clear();
    const int nc = int(levels.size());
    if (nc == 0 || ilb < 0 || jlb < 0 || iub >= d.Columns() || jub >= d.Rows() || iub >= int(x.size()) ||
        jub >= int(y.size()))
        return 0;

    double h[5], xh[5], yh[5];
    int sh[5];
    // Rows run downwards; ComputeContours puts its bands in descending order too, so the joined
    // list is ordered as if traced in one call.
    for (int j = jub - 1; j >= jlb; --j) {
        for (int i = ilb; i <= iub - 1; ++i) {
            const double c1 = d(i, j), c2 = d(i + 1, j), c3 = d(i + 1, j + 1), c4 = d(i, j + 1);
            // One missing corner drops the whole cell, so lines end at the edge of a gap.
            if (IsNoValue(c1) || IsNoValue(c2) || IsNoValue(c3) || IsNoValue(c4))
                continue;
            const double dmin = std::min(std::min(c1, c4), std::min(c2, c3));
            const double dmax = std::max(std::max(c1, c4), std::max(c2, c3));
            if (dmax < levels[0] || dmin > levels[size_t(nc - 1)])
                continue;
            // The levels of this cell: above the smallest corner, not above the largest.
            const auto first = std::upper_bound(levels.begin(), levels.end(), dmin);
            // With corners 1016, 1016, 1020, 1020 the level 1020 is traced, with 1020, 1020, 1024,
            // 1024 it is not; a flat cell gives nothing.
            for (auto level = first; level != levels.end() && *level <= dmax; ++level) {
                const double z = *level;
                // Counts down so that the four corner heights are ready when the centre, vertex 0,
                // takes their mean.
                for (int m = 4; m >= 0; --m) {
                    if (m > 0) {
                        h[m] = d(i + kCornerI[m - 1], j + kCornerJ[m - 1]) - z;
                        xh[m] = x[size_t(i + kCornerI[m - 1])];
                        yh[m] = y[size_t(j + kCornerJ[m - 1])];
                    } else {
                        h[0] = 0.25 * (h[1] + h[2] + h[3] + h[4]);
                        xh[0] = 0.5 * (x[size_t(i)] + x[size_t(i + 1)]);
                        yh[0] = 0.5 * (y[size_t(j)] + y[size_t(j + 1)]);
                    }
                    sh[m] = SignOfHeight(h[m]);
                }
                // Linear interpolation to height 0: heights -1 and 3 at x 10 and 11 give (3 * 10 +
                // 1 * 11) / 4 = 10.25. The table asks for it only on sides whose ends have
                // opposite signs, so the divisor is never 0.
                const auto xsect = [&](int p1, int p2) { return (h[p2] * xh[p1] - h[p1] * xh[p2]) / (h[p2] - h[p1]); };
                const auto ysect = [&](int p1, int p2) { return (h[p2] * yh[p1] - h[p1] * yh[p2]) / (h[p2] - h[p1]); };
                // The four triangles: corner m, the centre, corner m + 1.
                for (int m = 1; m <= 4; ++m) {
                    const int m1 = m, m2 = 0, m3 = m == 4 ? 1 : m + 1;
                    // At level 1020, corners 1018 and 1022 with a centre of 1021 have signs -1, 1,
                    // 1 in vertex order, which is entry [0][2][2], case 9: from side 3-1 to side
                    // 1-2.
                    const int caseValue = kCaseTable[sh[m1] + 1][sh[m2] + 1][sh[m3] + 1];
                    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                    switch (caseValue) {
                    case 1:
                        x1 = xh[m1], y1 = yh[m1], x2 = xh[m2], y2 = yh[m2];
                        break;
                    case 2:
                        x1 = xh[m2], y1 = yh[m2], x2 = xh[m3], y2 = yh[m3];
                        break;
                    case 3:
                        x1 = xh[m3], y1 = yh[m3], x2 = xh[m1], y2 = yh[m1];
                        break;
                    case 4:
                        x1 = xh[m1], y1 = yh[m1], x2 = xsect(m2, m3), y2 = ysect(m2, m3);
                        break;
                    case 5:
                        x1 = xh[m2], y1 = yh[m2], x2 = xsect(m3, m1), y2 = ysect(m3, m1);
                        break;
                    case 6:
                        x1 = xh[m3], y1 = yh[m3], x2 = xsect(m1, m2), y2 = ysect(m1, m2);
                        break;
                    case 7:
                        x1 = xsect(m1, m2), y1 = ysect(m1, m2), x2 = xsect(m2, m3), y2 = ysect(m2, m3);
                        break;
                    case 8:
                        x1 = xsect(m2, m3), y1 = ysect(m2, m3), x2 = xsect(m3, m1), y2 = ysect(m3, m1);
                        break;
                    case 9:
                        x1 = xsect(m3, m1), y1 = ysect(m3, m1), x2 = xsect(m1, m2), y2 = ysect(m1, m2);
                        break;
                    // Case 0: the level misses the triangle or touches it at a single vertex;
                    // continue moves on to the next triangle.
                    default:
                        continue;
                    }
                    segments.push_back({float(z), float(x1), float(y1), float(x2), float(y2)});
                }
            }
        }
    }
    segments.shrink_to_fit();
    return int(segments.size());
}
