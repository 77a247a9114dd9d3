// Whole netCDF variables read as singles or integers. The files are made here with the netCDF
// library itself.
#include "NetCdfRead.h"

#include "NetCdfHeader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netcdf.h>

namespace {

// A file with one variable of each kind the readers meet, in the given netCDF form.
QByteArray MakeFile(const QTemporaryDir& dir, int format = 0, const char* name = "vars.nc")
{
    // The netCDF C library takes a plain char path, so the directory name is encoded with
    // QFile::encodeName first and the file name is appended as bytes.
    const QByteArray path = QFile::encodeName(dir.path()) + "/" + name;
    int id = -1;
    // Failures are reported with EXPECT and not ASSERT, because an ASSERT macro returns without a
    // value and would not compile in a function that returns one. NC_CLOBBER lets a second call
    // with the same name replace the earlier file.
    EXPECT_EQ(nc_create(path.constData(), NC_CLOBBER | format, &id), NC_NOERR);
    int two, three, one, pair;
    nc_def_dim(id, "two", 2, &two);
    nc_def_dim(id, "three", 3, &three);
    nc_def_dim(id, "one", 1, &one);
    nc_def_dim(id, "pair", 2, &pair);
    int ints, floats, doubles, shorts, five, scalar;
    // Two rows of three, stored row by row, so a reader must return six values in the order of
    // intValues.
    const int grid[] = {two, three};
    nc_def_var(id, "ints", NC_INT, 2, grid, &ints);
    nc_def_var(id, "floats", NC_FLOAT, 1, &three, &floats);
    nc_def_var(id, "doubles", NC_DOUBLE, 1, &pair, &doubles);
    nc_def_var(id, "shorts", NC_SHORT, 1, &pair, &shorts);
    // Four of the five dimensions have length 1, so the variable holds only two ints. A refusal to
    // read it as int comes from its number of dimensions, not from its size or type.
    const int fiveDims[] = {one, one, one, one, pair};
    nc_def_var(id, "five", NC_INT, 5, fiveDims, &five);
    nc_def_var(id, "scalar", NC_DOUBLE, 0, nullptr, &scalar);
    // A classic file takes values only after define mode has ended, so this call must stand
    // between the definitions and the nc_put_var calls.
    EXPECT_EQ(nc_enddef(id), NC_NOERR);
    // The last value is the largest 32-bit int. A detour through a single would round it, so the
    // comparison after reading would fail.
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
    // Closing writes out what the library still buffers. The path may be handed to a reader only
    // after this.
    EXPECT_EQ(nc_close(id), NC_NOERR);
    return path;
}

}  // namespace

// Reads each supported kind by name through the file readers, then one variable through the
// readers that take an already open file.
TEST(NetCdfRead, WholeVariables)
{
    QTemporaryDir dir;
    const QByteArray file = MakeFile(dir);

    std::vector<int> ints(10, -1);  // resized to the variable
    ASSERT_TRUE(ReadNetCdfIntFile(file, "ints", ints));
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3, -4, 5, 2147483647}));

    // One array serves all the reads below. The results shrink from three values to two to one,
    // and the comparisons include the length, so a leftover element would show.
    TArrayOfSingle singles;
    ASSERT_TRUE(ReadNetCdfFloatFile(file, "floats", singles));
    EXPECT_EQ(singles, (TArrayOfSingle{0.5f, -1.25f, 3e6f}));
    ASSERT_TRUE(ReadNetCdfFloatFile(file, "doubles", singles));
    // Doubles are accepted and narrowed to single precision, so the expected value is 1/3 rounded
    // to a float.
    EXPECT_EQ(singles, (TArrayOfSingle{float(1.0 / 3.0), -2.5e-3f}));
    ASSERT_TRUE(ReadNetCdfFloatFile(file, "scalar", singles));
    EXPECT_EQ(singles, TArrayOfSingle{42});

    // The open-file readers, as the file readers use them.
    int id = -1, variable = -1;
    ASSERT_EQ(nc_open(file.constData(), NC_NOWRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(id, "floats", &variable), NC_NOERR);
    EXPECT_TRUE(ReadNetCdfFloatVar(id, variable, singles));
    EXPECT_EQ(singles.size(), 3u);
    // The type rule holds here too: a float variable is not converted to ints.
    EXPECT_FALSE(ReadNetCdfIntVar(id, variable, ints));
    nc_close(id);
}

// Each case must come back as false, whether the type, the shape, the name or the file itself is
// wrong.
TEST(NetCdfRead, RefusedReads)
{
    QTemporaryDir dir;
    const QByteArray file = MakeFile(dir);
    const QByteArray notNetCdf = QFile::encodeName(dir.path()) + "/text.nc";
    QFile text(QString::fromLocal8Bit(notNetCdf));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Begins with the letters CDF like a classic file, but has '?' where the version byte belongs.
    text.write("CDF? not really");
    text.close();
    struct Case {
        const char* name;
        QByteArray file;
        const char* variable;
        bool asInt;
    };
    // Of the numeric kinds, only doubles to singles is a permitted conversion. Ints are not read
    // as singles, and shorts are read as neither.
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

// Damaged files never reach the library's own reader: a classic header must fit its file, and a
// netCDF-4 file is first read in a child process, so one that crashes the reader is refused
// while the program goes on. Sound files of every form still read.
TEST(NetCdfRead, DamagedFilesAreRefused)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        int format;
    } forms[] = {{"classic.nc", 0}, {"offset64.nc", NC_64BIT_OFFSET}, {"cdf5.nc", NC_64BIT_DATA}, {"netcdf4.nc", NC_NETCDF4}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        std::vector<int> ints;
        EXPECT_TRUE(ReadNetCdfIntFile(MakeFile(dir, form.format, form.name), "ints", ints));
        EXPECT_EQ(ints.size(), 6u);
    }

    // Made with format 0, the classic form, whose header fields lie at fixed, computable places.
    // The patches below depend on that.
    QFile sound(QFile::decodeName(MakeFile(dir)));
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    const QByteArray bytes = sound.readAll();
    QByteArray reason;
    // The untouched bytes must pass first, otherwise the refusals below would prove nothing about
    // the patches.
    ASSERT_TRUE(CheckNetCdfClassicHeader(bytes, reason)) << reason.constData();
    // The "ints" variable: name, dimension count, two dimension ids, no attributes, type, size, begin.
    const qsizetype ints = bytes.indexOf("ints") + 4;
    // Returns a copy with four bytes replaced, highest byte first as classic headers store
    // numbers: 0x00FFFFFF becomes 00 FF FF FF. The sound bytes stay unchanged for the next case.
    auto patched = [&](qsizetype at, quint32 value) {
        QByteArray copy = bytes;
        for (int i = 0; i < 4; ++i)
            copy[at + i] = char(value >> (24 - 8 * i));
        return copy;
    };
    // In a classic header the dimension count is at byte 12 and the first name's length at byte
    // 16. Cutting at 14 therefore ends the file halfway through the count. Counting from the end
    // of the name "ints", the first dimension id is at 4, the type at 20 and the data offset at
    // 28.
    const struct {
        const char* name;
        QByteArray file;
        const char* reason;
    } cases[] = {
        {"unknown version", QByteArray(bytes).replace(3, 1, "\x03"), "unknown classic netCDF version"},
        {"dimension count past the file", patched(12, 0x7FFFFFF0), "list longer than the file"},
        {"name longer than any name", patched(16, 0x00FFFFFF), "bad name length"},
        {"negative count", patched(12, 0x80000000), "count out of range"},
        {"header cut short", bytes.left(14), "header ends early"},
        {"unknown dimension", patched(ints + 4, 77), "unknown dimension id"},
        {"unknown type", patched(ints + 20, 99), "unknown variable type"},
        {"data inside the header", patched(ints + 28, 8), "variable data inside the header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CheckNetCdfClassicHeader(c.file, reason));
        EXPECT_TRUE(reason.startsWith(c.reason)) << reason.constData();
        const QByteArray path = QFile::encodeName(dir.path()) + "/damaged.nc";
        QFile out(QFile::decodeName(path));
        // All cases share one file name, so truncation matters: the 14-byte case would otherwise
        // keep the tail of the longer file before it.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.file);
        out.close();
        std::vector<int> read;
        // The same bytes must also be refused through the normal read path, not just by the header
        // check alone.
        EXPECT_FALSE(ReadNetCdfIntFile(path, "ints", read));
    }
    // The check judges classic headers only. Bytes that do not start like one pass, so true does
    // not mean the file can be read.
    EXPECT_TRUE(CheckNetCdfClassicHeader(QByteArrayView("not netCDF at all"), reason));

    // A netCDF-4 file on which the HDF5 reader crashes.
    TArrayOfSingle singles;
    QHash<QByteArray, std::vector<int>> intVars;
    QHash<QByteArray, TArrayOfSingle> floatVars;
    EXPECT_FALSE(ReadNetCdfFloatFile(BREVANT_TEST_DATA "netcdf4-damaged.nc", "u", singles));
    // Reading several variables at once must refuse the file as well. Getting this far shows that
    // the test program survived the first read.
    EXPECT_FALSE(ReadNetCdfVariables(BREVANT_TEST_DATA "netcdf4-damaged.nc", {"u", "lat"}, intVars, floatVars));
}
