// Whole netCDF variables read as singles or integers. The files are made here with the netCDF
// library itself.
#include "NetCdfRead.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netcdf.h>

namespace {

// A file with one variable of each kind the readers meet.
QByteArray MakeFile(const QTemporaryDir& dir)
{
    const QByteArray path = QFile::encodeName(dir.path()) + "/vars.nc";
    int id = -1;
    EXPECT_EQ(nc_create(path.constData(), NC_CLOBBER, &id), NC_NOERR);
    int two, three, one, pair;
    nc_def_dim(id, "two", 2, &two);
    nc_def_dim(id, "three", 3, &three);
    nc_def_dim(id, "one", 1, &one);
    nc_def_dim(id, "pair", 2, &pair);
    int ints, floats, doubles, shorts, five, scalar;
    const int grid[] = {two, three};
    nc_def_var(id, "ints", NC_INT, 2, grid, &ints);
    nc_def_var(id, "floats", NC_FLOAT, 1, &three, &floats);
    nc_def_var(id, "doubles", NC_DOUBLE, 1, &pair, &doubles);
    nc_def_var(id, "shorts", NC_SHORT, 1, &pair, &shorts);
    const int fiveDims[] = {one, one, one, one, pair};
    nc_def_var(id, "five", NC_INT, 5, fiveDims, &five);
    nc_def_var(id, "scalar", NC_DOUBLE, 0, nullptr, &scalar);
    EXPECT_EQ(nc_enddef(id), NC_NOERR);
    const int intValues[] = {1, 2, 3, -4, 5, 2147483647};
    const float floatValues[] = {0.5f, -1.25f, 3e6f};
    const double doubleValues[] = {1.0 / 3.0, -2.5e-3};
    const short shortValues[] = {7, 8};
    const int fiveValues[] = {9, 10};
    const double scalarValue = 42;
    nc_put_var_int(id, ints, intValues);
    nc_put_var_float(id, floats, floatValues);
    nc_put_var_double(id, doubles, doubleValues);
    nc_put_var_short(id, shorts, shortValues);
    nc_put_var_int(id, five, fiveValues);
    nc_put_var_double(id, scalar, &scalarValue);
    EXPECT_EQ(nc_close(id), NC_NOERR);
    return path;
}

}  // namespace

TEST(NetCdfRead, WholeVariables)
{
    QTemporaryDir dir;
    const QByteArray file = MakeFile(dir);

    std::vector<int> ints(10, -1);  // resized to the variable
    ASSERT_TRUE(ReadNetCdfIntFile(file, "ints", ints));
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3, -4, 5, 2147483647}));

    TArrayOfSingle singles;
    ASSERT_TRUE(ReadNetCdfFloatFile(file, "floats", singles));
    EXPECT_EQ(singles, (TArrayOfSingle{0.5f, -1.25f, 3e6f}));
    ASSERT_TRUE(ReadNetCdfFloatFile(file, "doubles", singles));
    EXPECT_EQ(singles, (TArrayOfSingle{float(1.0 / 3.0), -2.5e-3f}));
    ASSERT_TRUE(ReadNetCdfFloatFile(file, "scalar", singles));
    EXPECT_EQ(singles, TArrayOfSingle{42});

    // The open-file readers, as the file readers use them.
    int id = -1, variable = -1;
    ASSERT_EQ(nc_open(file.constData(), NC_NOWRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(id, "floats", &variable), NC_NOERR);
    EXPECT_TRUE(ReadNetCdfFloatVar(id, variable, singles));
    EXPECT_EQ(singles.size(), 3u);
    EXPECT_FALSE(ReadNetCdfIntVar(id, variable, ints));
    nc_close(id);
}

TEST(NetCdfRead, RefusedReads)
{
    QTemporaryDir dir;
    const QByteArray file = MakeFile(dir);
    const QByteArray notNetCdf = QFile::encodeName(dir.path()) + "/text.nc";
    QFile text(QString::fromLocal8Bit(notNetCdf));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("CDF? not really");
    text.close();
    struct Case {
        const char* name;
        QByteArray file;
        const char* variable;
        bool asInt;
    };
    const Case cases[] = {
        {"floats as int", file, "floats", true},     {"doubles as int", file, "doubles", true},
        {"ints as float", file, "ints", false},      {"shorts as float", file, "shorts", false},
        {"shorts as int", file, "shorts", true},     {"five dimensions", file, "five", true},
        {"missing variable", file, "nothing", false}, {"missing file", file + ".gone", "ints", true},
        {"not netCDF", notNetCdf, "ints", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> ints;
        TArrayOfSingle singles;
        EXPECT_FALSE(c.asInt ? ReadNetCdfIntFile(c.file, c.variable, ints)
                             : ReadNetCdfFloatFile(c.file, c.variable, singles));
    }
}
