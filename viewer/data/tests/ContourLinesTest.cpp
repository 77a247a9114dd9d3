#include "ContourLines.h"
#include "LayerTestRecords.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

void ExpectPoints(const TContourLine& line, const std::vector<std::pair<double, double>>& latLon)
{
    ASSERT_EQ(line.Points.size(), latLon.size());
    for (size_t k = 0; k < latLon.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(line.Points[k].Latitude, latLon[k].first, 1e-6);
        EXPECT_NEAR(line.Points[k].Longitude, latLon[k].second, 1e-6);
    }
}

}  // namespace

TEST(ContourLines, LevelsForARange)
{
    struct Case {
        double Minimum, Maximum, Spacing;
        std::vector<double> Levels;
    };
    const Case cases[] = {
        {1003.2, 1021.7, 4, {1004, 1008, 1012, 1016, 1020}},
        {1000, 1008, 4, {1000, 1004, 1008}},
        {-7.5, 2, 5, {-5, 0}},
        {5, 5, 2, {6}},  // one level, above the flat field
        {1000, 1010, 0, {}},
        {1000, 1010, -4, {}},
        {900, 1100, 1e-6, {}},  // 200 million levels: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Minimum);
        SCOPED_TRACE(c.Spacing);
        EXPECT_EQ(ContourLevels(c.Minimum, c.Maximum, c.Spacing), c.Levels);
    }
}

TEST(ContourLines, SegmentsChainIntoLines)
{
    const std::vector<double> levels{4, 8};
    // Lon/lat ends: A and B share an end within 0.0005; C joins A's first point from behind; X
    // only joins once B is on the line (a second scan); D lies apart; E is another level; F is
    // on no level.
    const TLineSegList segments{
        {4, 0, 0, 1, 1},                // A
        {4, 3, 3, 4, 4},                // X
        {4, 1.0005f, 1.0004f, 3, 3},    // B
        {4, -1, -1, 0, 0},              // C
        {4, 10, 10, 11, 11},            // D
        {8, 0, 5, 1, 5},                // E
        {6, 0, 0, 1, 0},                // F
        {4, 11.0015f, 11, 12, 12},      // just beyond the tolerance of D's end
    };
    const TContours lines = ChainContourSegments(segments, levels, 4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Level, 4);
    ExpectPoints(lines[0], {{-1, -1}, {0, 0}, {1, 1}, {3, 3}, {4, 4}});
    ExpectPoints(lines[1], {{10, 10}, {11, 11}});
    ExpectPoints(lines[2], {{11, 11.0015f}, {12, 12}});
    EXPECT_EQ(lines[3].Level, 8);
    ExpectPoints(lines[3], {{5, 0}, {5, 1}});

    EXPECT_TRUE(ChainContourSegments(segments, {}, 4).empty());
}

TEST(ContourLines, RecordLinesInDisplayUnits)
{
    // Pressure rising 2 hPa a column eastwards: 1004 along the third column, 1008 along the last;
    // 1000 lies on the smallest values and is not traced.
    TTestGrid grid{10, 20, -1, 0.5, 3, 5};
    std::vector<float> values;
    for (int r = 0; r < grid.Rows; ++r)
        for (int c = 0; c < grid.Cols; ++c)
            values.push_back((1000 + 2 * c) * 100.0f);
    std::unique_ptr<TGribRecord> record(MakeTestRecord(2, 102, 0, grid, values));
    const TContours lines = ComputeContours(*record, 4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Level, 1004);
    ExpectPoints(lines[0], {{8, 21}, {9, 21}, {10, 21}});
    EXPECT_EQ(lines[1].Level, 1008);
    ExpectPoints(lines[1], {{8, 22}, {9, 22}, {10, 22}});

    EXPECT_TRUE(ComputeContours(*record, 0).empty());
    TGribRecord empty;
    EXPECT_TRUE(ComputeContours(empty, 4).empty());
}

TEST(ContourLines, RingAroundAPeakCloses)
{
    TTestGrid grid{2, 0, -1, 1, 3, 3};
    std::vector<float> values(9, 0.0f);
    values[4] = 10;  // the middle point
    values[0] = GribNoValue;  // a missing corner drops the ring's part in its cell
    std::unique_ptr<TGribRecord> record(MakeTestRecord(11, 1, 0, grid, values));  // 10 degC, not Kelvin
    const TContours lines = ComputeContours(*record, 5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Level, 5);
    // Three of the four cells remain: an open line of six segments around the peak.
    ASSERT_EQ(lines[0].Points.size(), 7u);
    EXPECT_GT(std::fabs(lines[0].Points.front().Latitude - lines[0].Points.back().Latitude) +
                  std::fabs(lines[0].Points.front().Longitude - lines[0].Points.back().Longitude),
              0.1);

    values[0] = 0;
    record.reset(MakeTestRecord(11, 1, 0, grid, values));
    const TContours ring = ComputeContours(*record, 5);
    ASSERT_EQ(ring.size(), 1u);
    ASSERT_EQ(ring[0].Points.size(), 9u);
    EXPECT_NEAR(ring[0].Points.front().Latitude, ring[0].Points.back().Latitude, 1e-9);
    EXPECT_NEAR(ring[0].Points.front().Longitude, ring[0].Points.back().Longitude, 1e-9);
    for (const TLatLonPoint& p : ring[0].Points) {
        EXPECT_LE(std::fabs(p.Latitude - 1), 0.5 + 1e-6);
        EXPECT_LE(std::fabs(p.Longitude - 1), 0.5 + 1e-6);
    }
}

TEST(ContourLines, WildFieldGivesNoLinesInsteadOfExhaustingMemory)
{
    // A checkerboard of +-100000 hPa at spacing 1: every cell crosses 200000 levels, hundreds of
    // millions of segments in all. The record gives no lines; a tame field on the same grid does.
    const TTestGrid grid{10, 0, -1, 1, 20, 20};
    std::vector<float> wild(size_t(grid.Rows * grid.Cols));
    for (int r = 0; r < grid.Rows; ++r)
        for (int c = 0; c < grid.Cols; ++c)
            wild[size_t(r * grid.Cols + c)] = (r + c) % 2 == 0 ? 1e7f : -1e7f;  // Pa
    const std::unique_ptr<TGribRecord> record(MakeTestRecord(2, 102, 0, grid, wild));
    EXPECT_TRUE(ComputeContours(*record, 1).empty());
    for (float& value : wild)
        value = value > 0 ? 200.0f : -200.0f;
    const std::unique_ptr<TGribRecord> tame(MakeTestRecord(2, 102, 0, grid, wild));
    EXPECT_FALSE(ComputeContours(*tame, 1).empty());
}
