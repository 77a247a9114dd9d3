#include "ContourTrace.h"
#include "NumberText.h"

#include <gtest/gtest.h>

namespace {

// A matrix from rows of values given top (largest j) first, as they read on paper.
TContourMatrix FromRows(const std::vector<std::vector<double>>& rowsTopFirst)
{
    const int rows = int(rowsTopFirst.size()), columns = int(rowsTopFirst.front().size());
    TContourMatrix d(columns, rows, NoValue);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            d(i, j) = rowsTopFirst[size_t(rows - 1 - j)][size_t(i)];
    return d;
}

std::vector<double> Coordinates(int n)
{
    std::vector<double> c;
    for (int k = 0; k < n; ++k)
        c.push_back(k);
    return c;
}

void ExpectSegment(const TLineSeg& s, float level, float x1, float y1, float x2, float y2)
{
    EXPECT_FLOAT_EQ(s.Level, level);
    EXPECT_FLOAT_EQ(s.X1, x1);
    EXPECT_FLOAT_EQ(s.Y1, y1);
    EXPECT_FLOAT_EQ(s.X2, x2);
    EXPECT_FLOAT_EQ(s.Y2, y2);
}

}  // namespace

TEST(ContourTrace, ExactSegmentsOfOneCell)
{
    // Values 0 at the bottom, 2 at the top: the level 1 runs through the centre, one segment from
    // the centre to each side.
    const TContourMatrix d = FromRows({{2, 2}, {0, 0}});
    TLineSegList segments;
    ASSERT_EQ(TraceContours(d, 0, 1, 0, 1, Coordinates(2), Coordinates(2), {1}, segments), 2);
    ASSERT_EQ(segments.size(), 2u);
    ExpectSegment(segments[0], 1, 0.5f, 0.5f, 1, 0.5f);
    ExpectSegment(segments[1], 1, 0.5f, 0.5f, 0, 0.5f);

    // A level equal to the smallest corner is not traced; one equal to the largest is, along the
    // cell's side.
    EXPECT_EQ(TraceContours(d, 0, 1, 0, 1, Coordinates(2), Coordinates(2), {0}, segments), 0);
    EXPECT_TRUE(segments.empty());
    ASSERT_EQ(TraceContours(d, 0, 1, 0, 1, Coordinates(2), Coordinates(2), {2}, segments), 1);
    ExpectSegment(segments[0], 2, 0, 1, 1, 1);

    // A sloping field on scaled, descending coordinates: every end lies where the field equals
    // the level (a quarter of the way from 10 to 30).
    const TContourMatrix slope = FromRows({{10, 30}, {10, 30}});
    ASSERT_EQ(TraceContours(slope, 0, 1, 0, 1, {100, 104}, {50, 48}, {15}, segments), 3);
    ExpectSegment(segments[0], 15, 101, 50, 101, 49.5f);
    ExpectSegment(segments[1], 15, 101, 48.5f, 101, 48);
    ExpectSegment(segments[2], 15, 101, 48.5f, 101, 49.5f);
}

TEST(ContourTrace, MissingCornersSkipOnlyTheirCells)
{
    for (double missing : {NoValue, double(NoValueSingle)}) {
        SCOPED_TRACE(missing);
        // Three cells side by side; the right corner of the top row is missing.
        const TContourMatrix d = FromRows({{2, 2, 2, missing}, {0, 0, 0, 0}});
        TLineSegList segments;
        ASSERT_EQ(TraceContours(d, 0, 3, 0, 1, Coordinates(4), Coordinates(2), {1}, segments), 4);
        for (const TLineSeg& s : segments) {
            EXPECT_LE(s.X1, 2);
            EXPECT_LE(s.X2, 2);
        }
    }
}

TEST(ContourTrace, RowsFromTheTopAndCellsFromTheLeft)
{
    // Two rows of cells: level 1 crosses the lower one, level 3 the upper one.
    const TContourMatrix d = FromRows({{4, 4, 4}, {2, 2, 2}, {0, 0, 0}});
    TLineSegList segments;
    ASSERT_EQ(TraceContours(d, 0, 2, 0, 2, Coordinates(3), Coordinates(3), {1, 3}, segments), 8);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const bool upper = k < 4;
        EXPECT_FLOAT_EQ(segments[size_t(k)].Level, upper ? 3 : 1);
        EXPECT_FLOAT_EQ(segments[size_t(k)].Y1, upper ? 1.5f : 0.5f);
        // Within a row the left cell comes first; each segment starts at its cell's centre.
        EXPECT_FLOAT_EQ(segments[size_t(k)].X1, (k % 4) < 2 ? 0.5f : 1.5f);
    }
}

TEST(ContourTrace, RangesOutsideTheDataGiveNothing)
{
    const TContourMatrix d = FromRows({{2, 2}, {0, 0}});
    TLineSegList segments{{1, 1, 1, 1, 1}};
    EXPECT_EQ(TraceContours(d, 0, 2, 0, 1, Coordinates(3), Coordinates(2), {1}, segments), 0);
    EXPECT_TRUE(segments.empty());
    EXPECT_EQ(TraceContours(d, 0, 1, 0, 1, Coordinates(1), Coordinates(2), {1}, segments), 0);
    EXPECT_EQ(TraceContours(d, 0, 1, 0, 1, Coordinates(2), Coordinates(2), {}, segments), 0);
    // Levels all above or all below the cell.
    EXPECT_EQ(TraceContours(d, 0, 1, 0, 1, Coordinates(2), Coordinates(2), {5, 6}, segments), 0);
    EXPECT_EQ(TraceContours(d, 0, 1, 0, 1, Coordinates(2), Coordinates(2), {-2, -1}, segments), 0);
}
