// The "Grib Details" window on a fixture file: the index of its records, the numbers table of one
// record (north at the top, longitudes folded), raw and display values, and the mail information.

#include "FileIO.h"
#include "GribInfoForm.h"
#include "GribRecordTable.h"
#include "GribViewTestData.h"
#include "Position.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

TEST(GribInfo, IndexAndNumbersOfAFixtureFile)
{
    QTemporaryDir dir;
    TGrib grib;
    // 3 rows from 20N southwards, 4 columns from 170E eastwards by 10 degrees.
    const TMapTestGrid grid{20, 170, -10, 10, 3, 4};
    for (double hours : {0.0, 12.0}) {
        grib.AddRecord(MakeMapRecord("TMP", 105, 2, grid, 300, 45000, hours), false);
        grib.AddRecord(MakeMapRecord("U GRD", 105, 10, grid, 10, 45000, hours), false);
    }
    const QByteArray file = dir.path().toUtf8() + "/gfs.grb";
    ASSERT_TRUE(SaveGribToFile(grib, file, false));
    ASSERT_TRUE(WriteStringsToFile(file + ".hdr",
                                   {"X-Message: fetched for N0CALL", "Content-Type: application/octet-stream; name=\"gfs.grb.bzz\""},
                                   false));
    TGrib loaded;
    ASSERT_TRUE(loaded.LoadFile(file, nullptr, true, true, nullptr));

    tovimar::TGribInfoForm form(loaded, file, nullptr);
    form.show();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Grib Details: " + file));
    ASSERT_EQ(form.IndexGrid->rowCount(), 4);
    EXPECT_EQ(form.IndexGrid->columnCount(), GribIndexColumns);
    EXPECT_EQ(form.IndexGrid->item(0, 0)->text(), QStringLiteral("000"));
    EXPECT_EQ(form.IndexGrid->item(3, 0)->text(), QStringLiteral("003"));
    EXPECT_EQ(form.IndexGrid->item(0, 9)->text(), QStringLiteral("3"));
    EXPECT_EQ(form.IndexGrid->item(0, 13)->text(), QStringLiteral("4"));
    EXPECT_TRUE(form.GribFileLabel->isVisible());
    EXPECT_TRUE(form.GribFileLabel->text().contains(QStringLiteral("fetched for N0CALL")));
    EXPECT_TRUE(form.GribFileLabel->text().contains(QStringLiteral("File name: gfs.grb.bzz")));

    // The numbers: latitudes in file order (negative step), 190E shown as 170W.
    EXPECT_EQ(form.VHBox->count(), 2);
    EXPECT_TRUE(form.AutoloadBox->isChecked());
    form.ParamBox->setCurrentIndex(form.ParamBox->findText(QStringLiteral("TMP")));
    form.LoadButClick();
    ASSERT_GE(form.LoadedRecord(), 0);
    ASSERT_EQ(form.DataGrid->rowCount(), 3);
    ASSERT_EQ(form.DataGrid->columnCount(), 4);
    EXPECT_TRUE(form.DataGrid->verticalHeaderItem(0)->text().startsWith(QStringLiteral("20")));
    EXPECT_TRUE(form.DataGrid->verticalHeaderItem(2)->text().startsWith(QStringLiteral("00")) ||
                form.DataGrid->verticalHeaderItem(2)->text().startsWith(QStringLiteral("0")));
    EXPECT_TRUE(form.DataGrid->horizontalHeaderItem(2)->text().contains(QLatin1Char('W')));
    const QString shown = form.DataGrid->item(1, 1)->text();
    form.RawBox->setChecked(true);
    form.LoadButClick();
    const QString raw = form.DataGrid->item(1, 1)->text();
    EXPECT_TRUE(raw.startsWith(QStringLiteral("300"))) << raw.toStdString();
    EXPECT_NE(shown, raw);  // display units differ from kelvin
}

TEST(GribInfo, LayoutOrderAndAutoLoadLimit)
{
    TGribRecord* north = MakeMapRecord("PRMSL", 102, 0, TMapTestGrid{0, 0, 10, 10, 3, 2}, 1);
    const TGribDataLayout up = LayoutGribData(*north);
    EXPECT_TRUE(up.RowHeaders.first().startsWith("20"));  // positive step: north at the top
    EXPECT_TRUE(up.AutoLoad);
    delete north;
    TGribRecord* big = MakeMapRecord("PRMSL", 102, 0, TMapTestGrid{90, 0, -1, 1, 181, 361}, 1);
    EXPECT_FALSE(LayoutGribData(*big).AutoLoad);
    delete big;
    EXPECT_EQ(GribMailInformation({"content-type: text/plain; name=\"a b.txt\""}), " File name: a b.txt");
}

TEST(GribInfo, EveryCellOfTheNumbersShowsItsOwnPoint)
{
    // Columns eastwards or westwards, starting east or west of 180 (the headers fold into -180..180).
    const struct {
        const char* name;
        TMapTestGrid grid;
    } cases[] = {
        {"eastwards from 0", {60, 0, -30, 30, 5, 12}},
        {"eastwards from 180", {20, 180, -10, 10, 3, 4}},
        {"westwards from 330 all round", {-60, 330, 30, -30, 5, 12}},
        {"westwards from 200", {20, 200, -10, -10, 3, 4}},
        {"westwards from 20 over 0", {20, 20, -10, -10, 3, 5}},
        // Finer than a minute: neighbouring rows and columns share a header text.
        {"northwards by a hundredth", {0, 0, 0.01, 0.01, 5, 3}},
        {"southwards by a hundredth from 180", {10, 179.98, -0.01, 0.01, 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TGribRecord> r(MakeMapRecord("PRMSL", 102, 0, c.grid, 0));
        for (size_t k = 0; k < r->Values.size(); ++k)
            r->Values[k] = float(k + 1);
        const TGribDataLayout layout = LayoutGribData(*r);
        ASSERT_EQ(layout.RowHeaders.size(), c.grid.Rows);
        ASSERT_EQ(layout.ColumnHeaders.size(), c.grid.Cols);
        for (int row = 0; row < c.grid.Rows; ++row) {
            // North at the top.
            const int shown = c.grid.DLat > 0 ? c.grid.Rows - 1 - row : row;
            for (int column = 0; column < c.grid.Cols; ++column) {
                SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
                const QByteArray text = GribDataCellText(*r, shown, column, true);
                EXPECT_EQ(text.trimmed().toDouble(), row * c.grid.Cols + column + 1) << text.constData();
                // The headers name the point to the minute.
                EXPECT_NEAR(ParseLatitude(layout.RowHeaders[shown]), c.grid.La1 + row * c.grid.DLat, 1 / 120.0 + 1e-9);
                const double longitude = ParseLongitude(layout.ColumnHeaders[column]);
                const double east = c.grid.Lo1 + column * c.grid.DLon;
                EXPECT_NEAR(std::remainder(longitude - east, 360.0), 0, 1 / 120.0 + 1e-9);
            }
        }
    }
}

TEST(GribInfo, WindowShowsEachPointOfAGridFinerThanAMinute)
{
    // Rows 0.6' apart read back from whole-minute headers would repeat one row and drop the next.
    TGrib grib;
    TGribRecord* r = MakeMapRecord("PRMSL", 102, 0, TMapTestGrid{0, 0, 0.01, 0.01, 5, 3}, 0);
    for (size_t k = 0; k < r->Values.size(); ++k)
        r->Values[k] = float(k + 1);
    grib.AddRecord(r, false);
    tovimar::TGribInfoForm form(grib, QByteArray(), nullptr);
    form.show();
    form.RawBox->setChecked(true);
    form.LoadButClick();
    ASSERT_EQ(form.LoadedRecord(), 0);
    ASSERT_EQ(form.DataGrid->rowCount(), 5);
    ASSERT_EQ(form.DataGrid->columnCount(), 3);
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(form.DataGrid->item(4 - row, column)->text().toDouble(), row * 3 + column + 1)
                << "row " << row << " column " << column;
}

TEST(GribInfo, FarOffLongitudesFoldIntoTheTable)
{
    // Increments of a GRIB2 grid reach 4294 degrees: columns far past a turn fold at once, and a
    // longitude beyond stepping by 360 does not hang the table.
    TGribRecord* far = MakeMapRecord("PRMSL", 102, 0, TMapTestGrid{10, 10, -10, 360e12, 2, 3}, 1);
    const TGribDataLayout layout = LayoutGribData(*far);
    ASSERT_EQ(layout.ColumnHeaders.size(), 3);
    EXPECT_EQ(layout.ColumnHeaders[1], layout.ColumnHeaders[0]);
    EXPECT_EQ(layout.ColumnHeaders[2], layout.ColumnHeaders[0]);
    delete far;
    TGribRecord* huge = MakeMapRecord("PRMSL", 102, 0, TMapTestGrid{10, 1e20, -10, 4294.967295, 2, 3}, 1);
    EXPECT_EQ(LayoutGribData(*huge).ColumnHeaders.size(), 3);
    delete huge;
}

TEST(GribInfo, ParametersWithoutANumberOfTheirOwnShowTheirOwnNumbers)
{
    // Two edition-2 parameters outside the edition-1 table share the number 0; an edition-1 number
    // without a name is listed as the number itself.
    const TMapTestGrid grid{20, 0, -10, 10, 3, 4};
    TGrib grib;
    grib.AddRecord(MakeMapRecord("0.190.77", 1, 0, grid, 1), false);
    grib.AddRecord(MakeMapRecord("0.191.5", 1, 0, grid, 2), false);
    TGribRecord* numbered = MakeMapRecord("PRMSL", 1, 0, grid, 3);
    numbered->ParamName.clear();
    numbered->ParamNumber = 250;
    grib.AddRecord(numbered, false);
    tovimar::TGribInfoForm form(grib, QByteArray(), nullptr);
    form.show();
    ASSERT_EQ(form.ParamBox->count(), 3);
    for (int k = 0; k < 3; ++k) {
        const QString name = QString::fromLatin1(grib.Record(k)->GetParameterName());
        form.ParamBox->setCurrentIndex(form.ParamBox->findText(name));
        ASSERT_EQ(form.LevelBox->count(), 1) << name.toStdString();
        EXPECT_EQ(form.LevelBox->itemText(0), QStringLiteral("1.0"));
        form.LoadButClick();
        EXPECT_EQ(form.LoadedRecord(), k) << name.toStdString();
        EXPECT_EQ(form.DataGrid->item(1, 1)->text().toDouble(), k + 1.0) << name.toStdString();
    }
}

} // namespace
