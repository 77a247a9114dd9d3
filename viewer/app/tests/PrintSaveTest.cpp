/*
 * Checks that saved pictures and GRIB files hold what the program promised, by reading them back
 * with other code than the code that wrote them. Files go into a temporary folder made by each
 * test that needs one, so no test depends on another's output. TIFF tags are read through libtiff,
 * since they show compression and sample layout directly, while pixels and the other formats go
 * through Qt's readers. The naming, filter and page fitting rules are checked on plain values
 * without touching the disk.
 */
#include "PrintSave.h"

#include "FileIO.h"
#include "GribViewTestData.h"
#include "IniFile2.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QTemporaryDir>

#include <tiffio.h>

namespace {

// White with a black line that drops one row for every two columns: x = 63 lands on row 31, the
// last of the 32, so setPixel stays inside the picture.
QImage FaxPicture()
{
    QImage picture(64, 32, QImage::Format_ARGB32);
    picture.fill(0xFFFFFFFFu);
    for (int x = 0; x < 64; ++x)
        picture.setPixel(x, x / 2, 0xFF000000u);
    return picture;
}

// A tag that could not be read stays -1, which no expected value equals, so the comparison in the
// test fails by itself.
struct TTiffTags {
    int Compression = -1;
    int BitsPerSample = -1;
    int SamplesPerPixel = -1;
};

TTiffTags ReadTiffTags(const QByteArray& file)
{
    TTiffTags tags;
    TIFF* tiff = TIFFOpen(file.constData(), "r");
    if (!tiff)
        return tags;
    quint16 value = 0;
    // The variable must be 16 bits wide, because libtiff writes these tags through an untyped
    // variable argument. Compression is read without a default, so a missing tag shows as -1; the
    // other two fall back to the TIFF default when absent.
    if (TIFFGetField(tiff, TIFFTAG_COMPRESSION, &value))
        tags.Compression = value;
    if (TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &value))
        tags.BitsPerSample = value;
    if (TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &value))
        tags.SamplesPerPixel = value;
    TIFFClose(tiff);
    return tags;
}

} // namespace

TEST(PrintSavePicture, TiffCarriesTheResolutionOfThePicture)
{
    // Without the resolution fields readers took every saved TIFF for 72 dpi (or refused it).
    QTemporaryDir dir;
    QImage grey(40, 20, QImage::Format_ARGB32);
    grey.fill(0xFF808080u);
    QImage fax = FaxPicture();
    // Dots per metre are whole numbers, so 7874 * 0.0254 gives 199.9996 dpi; hence the tolerance
    // of 0.1 below. The axes differ so that swapped fields would be noticed.
    fax.setDotsPerMeterX(7874);  // 200 dpi
    fax.setDotsPerMeterY(3937);  // 100 dpi
    struct Case {
        const char* name;
        QImage picture;
        float x, y;
    } cases[] = {{"fax.tif", fax, 200, 100}, {"grey.tif", grey, 96, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = dir.path().toUtf8() + '/' + c.name;
        ASSERT_TRUE(SavePicture(c.picture, file));
        TIFF* tiff = TIFFOpen(file.constData(), "r");
        // Stops the test here, as the tag calls below need an open file.
        ASSERT_NE(tiff, nullptr);
        float x = 0, y = 0;
        quint16 unit = 0;
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y), 1);
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
        TIFFClose(tiff);
        EXPECT_NEAR(x, c.x, 0.1);
        EXPECT_NEAR(y, c.y, 0.1);
        EXPECT_EQ(unit, RESUNIT_INCH);
    }
}

TEST(PrintSaveNames, FilterIndexAndTarget)
{
    // Filter indexes count from 1 and the extension matches in either case. The last argument is
    // the current index, returned when the extension is empty or not in the filter.
    EXPECT_EQ(FilterIndexForExtension(PictureSaveFilter, "PNG", 1), 4);
    EXPECT_EQ(FilterIndexForExtension(PictureSaveFilter, "tif", 3), 1);
    EXPECT_EQ(FilterIndexForExtension(PictureSaveFilter, "gif", 3), 3); // stays as it was
    EXPECT_EQ(FilterIndexForExtension(PictureSaveFilter, "", 2), 2);
    EXPECT_EQ(FilterExtension(PictureSaveFilter, 4), ".png");
    EXPECT_EQ(FilterExtension(PictureSaveFilter, 6), "");
    EXPECT_EQ(DialogFilterText(GribSaveFilter), "Grib File (*.grb);;Text File (*.txt)");

    struct Case {
        const char* typed;
        const char* extension;
        const char* target;
    };
    // Known extensions are taken off the end one after another before the new one is added:
    // "d.wav.txt.png" shrinks to "d" and becomes "d.tif". An unknown one such as ".doc" counts as
    // part of the name.
    const Case cases[] = {
        {"a.tif.jpg", ".png", "a.png"},
        {"/fax/Chart.TIF", ".jpg", "/fax/Chart.jpg"},
        {"b.doc", ".bmp", "b.doc.bmp"},
        {"c", ".tif", "c.tif"},
        {"d.wav.txt.png", ".tif", "d.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(PictureSaveTarget(c.typed, c.extension), c.target);
    }
}

TEST(PrintSaveNames, StoredFolders)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/Tovimar.ini");
    EXPECT_FALSE(SaveAsFolder(ini, LastGribSaveAsFolderKey).isEmpty()); // the documents folder
    // A whole file path goes in, but only its folder is kept, with the closing slash.
    StoreSaveAsFolder(ini, LastGribSaveAsFolderKey, "/data/grib/gfs.grb");
    EXPECT_EQ(SaveAsFolder(ini, LastGribSaveAsFolderKey), "/data/grib/");
    EXPECT_EQ(ini.ReadString(FilesSection, LastGribSaveAsFolderKey, ""), "/data/grib/");
}

TEST(PrintSavePicture, FaxPicturesStayBlackAndWhite)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8() + '/';
    const QImage fax = FaxPicture();
    ASSERT_TRUE(IsBlackAndWhite(fax));

    // A received fax as TIFF: one bit a pixel, Group 4, the same pixels back.
    ASSERT_TRUE(SavePicture(fax, folder + "fax.tif"));
    TTiffTags tags = ReadTiffTags(folder + "fax.tif");
    EXPECT_EQ(tags.Compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(tags.BitsPerSample, 1);
    // QImage comparison also compares the pixel format, so the one-bit picture must be converted
    // before it can equal the ARGB original.
    const QImage back = QImage(QString::fromUtf8(folder + "fax.tif")).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(back, fax);

    // The same picture as JPEG stays true colour; as PNG it is stored with one bit a pixel.
    ASSERT_TRUE(SavePicture(fax, folder + "fax.jpg"));
    EXPECT_EQ(QImageReader(QString::fromUtf8(folder + "fax.jpg")).imageFormat(), QImage::Format_RGB32);
    ASSERT_TRUE(SavePicture(fax, folder + "fax.png"));
    EXPECT_EQ(QImageReader(QString::fromUtf8(folder + "fax.png")).read().depth(), 1);

    // A colour picture as TIFF: PackBits, three samples.
    QImage colour = fax;
    // One pixel that is neither black nor white is enough to leave the fax path. PackBits is
    // lossless, so the exact colour can be expected back.
    colour.setPixel(3, 3, 0xFF2080C0u);
    EXPECT_FALSE(IsBlackAndWhite(colour));
    ASSERT_TRUE(SavePicture(colour, folder + "colour.tif"));
    tags = ReadTiffTags(folder + "colour.tif");
    EXPECT_EQ(tags.Compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(tags.SamplesPerPixel, 3);
    EXPECT_EQ(QImage(QString::fromUtf8(folder + "colour.tif")).pixel(3, 3), 0xFF2080C0u);

    // No writer for the extension, or no folder to write into: false, nothing left behind.
    EXPECT_FALSE(SavePicture(fax, folder + "fax.xyz"));
    EXPECT_FALSE(SavePicture(fax, folder + "missing/fax.tif"));
    EXPECT_FALSE(SavePicture(fax, folder + "missing/fax.png"));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(folder + "fax.xyz")));
}

TEST(PrintSaveGrib, TextDumpOrGribByTheName)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8() + '/';
    TGrib grib;
    grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, {}, 101300), false);
    ASSERT_TRUE(SaveGribAs(grib, folder + "forecast.grb"));
    EXPECT_TRUE(ReadFileToString(folder + "forecast.grb").startsWith("GRIB"));
    // The upper-case extension shows that the choice between text and GRIB ignores case.
    ASSERT_TRUE(SaveGribAs(grib, folder + "forecast.TXT"));
    const QByteArray dump = ReadFileToString(folder + "forecast.TXT");
    EXPECT_FALSE(dump.startsWith("GRIB"));
    EXPECT_GT(dump.indexOf("PRMSL"), -1);
    EXPECT_FALSE(SaveGribAs(grib, folder + "missing/forecast.grb"));

    // The smaller of the two scales wins: min(1000/200, 1000/100) = 5 gives 1000 x 500, kept at
    // the top of the page. In the next case the 500 wide result is centred across: 10 + (1000 -
    // 500) / 2 = 260.
    EXPECT_EQ(FitPictureToPage(QSize(200, 100), QRect(0, 0, 1000, 1000)), QRect(0, 0, 1000, 500));
    EXPECT_EQ(FitPictureToPage(QSize(100, 200), QRect(10, 10, 1000, 1000)), QRect(260, 10, 500, 1000));
}
