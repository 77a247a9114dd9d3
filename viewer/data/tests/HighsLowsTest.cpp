#include "HighsLows.h"
#include "LayerTestRecords.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

// A 12 x 12 pressure field rising gently southwards, with a peak of +8 hPa at row 6, column 6
// and a dip of -8 hPa at row 2, column 8.
std::unique_ptr<TGribRecord> PressureField(int missingRow = -1, int missingCol = -1, float missing = GribNoValue)
{
    TTestGrid grid{40, 100, -0.5, 0.5, 12, 12};
    std::vector<float> values;
    for (int r = 0; r < grid.Rows; ++r) {
        for (int c = 0; c < grid.Cols; ++c) {
            double hpa = 1010 + 0.1 * r;
            if (r == 6 && c == 6)
                hpa += 8;
            if (r == 2 && c == 8)
                hpa -= 8;
            values.push_back(r == missingRow && c == missingCol ? missing : float(hpa * 100));
        }
    }
    return std::unique_ptr<TGribRecord>(MakeTestRecord(2, 102, 0, grid, values));
}

}  // namespace

TEST(HighsLows, FoundAtTheExtremes)
{
    const THighLowList list = FindHighsLows(*PressureField());
    // The peak is inside one window only; the dip is in two and listed once.
    ASSERT_EQ(list.size(), 2u);
    const THighLow& low = list[0].Low ? list[0] : list[1];
    const THighLow& high = list[0].High ? list[0] : list[1];
    EXPECT_TRUE(high.High && !high.Low);
    EXPECT_DOUBLE_EQ(high.Latitude, 37);
    EXPECT_DOUBLE_EQ(high.Longitude, 103);
    EXPECT_NEAR(high.Value, 1018.6, 1e-3);
    EXPECT_TRUE(low.Low && !low.High);
    EXPECT_DOUBLE_EQ(low.Latitude, 39);
    EXPECT_DOUBLE_EQ(low.Longitude, 104);
    EXPECT_NEAR(low.Value, 1002.2, 1e-3);
}

TEST(HighsLows, WindowWithAMissingValueIsSkipped)
{
    // The missing point lies only in the window around row 6, column 6: the peak is lost, the dip
    // is still found by its other window. A value that is not a finite number counts as missing.
    for (float missing : {GribNoValue, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(missing);
        const THighLowList list = FindHighsLows(*PressureField(10, 10, missing));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list[0].Low);
        EXPECT_DOUBLE_EQ(list[0].Latitude, 39);
    }

    TGribRecord empty;
    EXPECT_TRUE(FindHighsLows(empty).empty());
}

TEST(HighsLows, NeighboursOfAboutTheSameValueMerge)
{
    struct Case {
        const char* Name;
        THighLowList In;
        THighLowList Out;
    };
    const Case cases[] = {
        {"one cell apart, 0.05 hPa",
         {{10, 20, 990.00, 0, 1}, {10.5, 20, 990.05, 0, 1}},
         {{10.25, 20, 990.00, 0, 1}}},
        {"0.2 hPa apart",
         {{10, 20, 990.0, 0, 1}, {10.5, 20, 990.2, 0, 1}},
         {{10, 20, 990.0, 0, 1}, {10.5, 20, 990.2, 0, 1}}},
        {"two cells apart",
         {{10, 20, 990.0, 0, 1}, {11, 20, 990.0, 0, 1}},
         {{10, 20, 990.0, 0, 1}, {11, 20, 990.0, 0, 1}}},
        {"a chain through a neighbour, whatever the flags",
         {{10, 20, 990.0, 0, 1}, {10, 20.5, 990.0, 1, 0}, {10, 21, 990.0, 0, 1}, {30, 30, 990.0, 0, 1}},
         {{10, 20.5, 990.0, 0, 1}, {30, 30, 990.0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        THighLowList list = c.In;
        MergeHighsLows(list, -0.5, 0.5);
        ASSERT_EQ(list.size(), c.Out.size());
        for (size_t k = 0; k < list.size(); ++k) {
            EXPECT_DOUBLE_EQ(list[k].Latitude, c.Out[k].Latitude);
            EXPECT_DOUBLE_EQ(list[k].Longitude, c.Out[k].Longitude);
            EXPECT_DOUBLE_EQ(list[k].Value, c.Out[k].Value);
            EXPECT_EQ(list[k].High, c.Out[k].High);
            EXPECT_EQ(list[k].Low, c.Out[k].Low);
        }
    }
}
