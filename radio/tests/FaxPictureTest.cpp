// Fax picture painting, the TIFF and sidecar files and the received-fax message.

#include "DateTimeUtils.h"
#include "PrintBytes.h"
#include "FaxPicture.h"
#include "IniFile2.h"
#include "Mail.h"
#include "NumberText.h"
#include "ProgramClock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a test that
// must prove a file is absent asks QFile::exists instead.
QByteArray ReadAll(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The zero defaults stay where the file lacks a tag. Rows keeps the scanlines still packed: 40
// pixels take 5 bytes at 1 bit and 40 bytes at 8 bits.
struct TiffFacts {
    bool Opened = false;
    quint32 Width = 0, Height = 0;
    quint16 Bits = 0, Compression = 0, Photometric = 0, Unit = 0;
    float XRes = 0;
    QByteArrayList Rows;
};

TiffFacts ReadTiff(const QByteArray& path)
{
    TiffFacts facts;
    TIFF* tiff = TIFFOpen(path.constData(), "r");
    if (!tiff)
        return facts;
    facts.Opened = true;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &facts.Width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &facts.Height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &facts.Bits);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &facts.Compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &facts.Photometric);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &facts.XRes);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &facts.Unit);
    QByteArray scan(TIFFScanlineSize(tiff), '\0');
    for (quint32 y = 0; y < facts.Height; ++y) {
        TIFFReadScanline(tiff, scan.data(), y, 0);
        // The list shares the buffer with scan until the next scan.data() detaches it, so each
        // stored row keeps its own pixels although one buffer is reused.
        facts.Rows += scan;
    }
    TIFFClose(tiff);
    return facts;
}

// Grey level of pixel x in a row as read (1-bit rows are white-is-zero).
int PixelOf(const TiffFacts& facts, int y, int x)
{
    const QByteArray& row = facts.Rows.at(y);
    if (facts.Bits == 8)
        return quint8(row.at(x));
    // The leftmost pixel is the high bit. For x = 30 this reads byte 3 with mask 0x02; a set bit
    // is black and gives 0, so both formats answer on the same scale.
    return (quint8(row.at(x / 8)) & (0x80 >> (x % 8))) ? 0 : 255;
}

// Gives each test a temporary folder, a fixed clock and a picture whose outgoing message is caught
// instead of sent. Members are destroyed in reverse order, so picture_ goes before settings_, to
// which it holds a plain pointer.
class FaxPictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path().toLocal8Bit() + '/';
        settings_ = std::make_unique<TIniFile2>(folder_ + "user.ini");
        picture_.Settings = settings_.get();
        picture_.MaxFaxLines = 100;
        picture_.Route = [this](TMail* message, const QByteArray& source, const QByteArray& event) {
            routedHeader_ = message->Header;
            routedBody_ = message->Body;
            routedSource_ = source + '/' + event;
            return true;
        };
    }
    // Rows of `width` samples: the first half black, the second white.
    void PaintRows(int rows, int width, int state, double grey = 0, double noise = 0)
    {
        // An odd width gives the extra sample to white. Row numbers start at 0 on each call, so a
        // second call paints over the same rows from the top.
        const QByteArray line = QByteArray(width / 2, '\0') + QByteArray(width - width / 2, char(255));
        for (int row = 0; row < rows; ++row)
            picture_.PaintLine(line, row, TFaxLineMeasures{state, grey, noise, 0.9});
    }

    ScopedTestClock clock_{EncodeDateTime(2026, 3, 5, 14, 7, 9)};
    QTemporaryDir dir_;
    QByteArray folder_;
    std::unique_ptr<TIniFile2> settings_;
    TFaxPicture picture_;
    QByteArrayList routedHeader_, routedBody_;
    QByteArray routedSource_;
};

// Keys match without regard to case. Setting lpm replaces LPM, new spelling included, and the
// empty value for status drops that line, so two of the three keys remain.
TEST_F(FaxPictureTest, SidecarKeepsOrderAndRemovesEmptyValues)
{
    TFaxSidecar sidecar;
    sidecar.SetValue("Start Mode", "Auto");
    sidecar.SetValue("Status", "Running");
    sidecar.SetValue("LPM", "0");
    sidecar.SetValue("lpm", "120");
    sidecar.SetValue("status", "");
    EXPECT_EQ(sidecar.GetValue("START MODE"), QByteArrayLiteral("Auto"));
    const QByteArray file = folder_ + "a.hdr";
    ASSERT_TRUE(sidecar.SaveTo(file));
    EXPECT_EQ(ReadAll(file), QByteArrayLiteral("Start Mode=Auto\r\nlpm=120\r\n"));
}

TEST_F(FaxPictureTest, StartPictureWritesFirstSidecar)
{
    picture_.Header.SetValue(FaxKeyStartTime, "2026/03/05 14:07:09");
    const QByteArray base = FaxPictureBasePath(folder_, ProgramNow());
    EXPECT_EQ(base, folder_ + "2603051407");
    // The start values are frequency, skew, IOC and LPM. Their keys follow the start time set
    // before, and the sidecar is on disk as soon as the call returns.
    picture_.StartPicture(base, 900, TFaxPictureStart{7880.0, -0.25, 0, 120});
    EXPECT_EQ(ReadAll(base + ".hdr"), "Start Time=2026/03/05 14:07:09\r\nFileName=" + base +
                                          "\r\nStatus=Running\r\nFreq= 7880.00\r\nSkew=-0.250\r\n"
                                          "Timer=Manual\r\nIOC=0\r\nLPM=120\r\n")
        << ReadAll(base + ".hdr").toStdString();
    EXPECT_EQ(settings_->ReadString("WxFax", "LastFax", ""), base);
    EXPECT_EQ(picture_.Width(), 900);
    EXPECT_EQ(picture_.Height(), 100);
    // A second picture in the same minute gets its own name.
    EXPECT_EQ(FaxPictureBasePath(folder_, ProgramNow()), base + "-2");
}

TEST_F(FaxPictureTest, PaintLineMapsContrastAndCommitsRows)
{
    picture_.StartPicture(folder_ + "p", 4, {});
    picture_.SetPalette(true);
    // 0x20 is stretched to black and 0xE0 to white, while 0x80 stays as it is.
    picture_.PaintLine(QByteArray("\x20\xE0\x80\x00", 4), 0, {});
    EXPECT_EQ(picture_.PixelIndex(0, 0), 128);  // not committed until the next row begins
    picture_.PaintLine(QByteArray("\xFF\xFF\xFF\xFF", 4), 1, {});
    EXPECT_EQ(picture_.ShownRow(0), QByteArray("\x00\xFF\x80\x00", 4));
    EXPECT_EQ(picture_.LastRow, 2);

    // In black and white a sample of 128 shows mid-grey.
    picture_.SetPalette(false);
    EXPECT_EQ(picture_.ShownRow(0), QByteArray("\x00\xFF\x80\x00", 4));

    // After a new left edge the samples past the right edge continue on the next row.
    picture_.NewLeftEdge(1);  // offset 3
    // With a width of 4, a left edge at column 1 shifts samples by 4 - 1 = 3. The first sample
    // lands in column 3 of row 2, the other three in columns 0 to 2 of row 3.
    picture_.PaintLine(QByteArray("\x20\x20\xE0\xE0", 4), 2, {});
    picture_.PaintLine(QByteArray("\xE0\xE0\xE0\xE0", 4), 4, {});
    EXPECT_EQ(quint8(picture_.ShownRow(2).at(3)), 0);
    EXPECT_EQ(picture_.ShownRow(3).left(3), QByteArray("\x00\xFF\xFF", 3));

    // Rows pushed past the bottom by the offset are dropped.
    picture_.LeftEdgeOffset = 7;
    // 99 * 4 + 7 = 403 is row 100, column 3, and the bitmap ends at row 99, so the whole line
    // falls outside.
    picture_.PaintLine(QByteArray(4, '\0'), 99, {});
    picture_.PaintLine(QByteArray(4, '\0'), 99, {});
    EXPECT_EQ(picture_.Height(), 100);
}

TEST_F(FaxPictureTest, GreyDisplayAfterFiftyGreyRows)
{
    picture_.StartPicture(folder_ + "p", 8, {});
    // Forty grey lines are too few to switch the display; the sixty that follow are enough, and an
    // equal measure on each line keeps the average at 0.6.
    PaintRows(40, 8, 5, 0.6);
    EXPECT_FALSE(picture_.GreyShown);
    PaintRows(60, 8, 5, 0.6);
    EXPECT_TRUE(picture_.GreyShown);
    EXPECT_NEAR(picture_.AverageGrayness, 0.6, 1e-9);
    PaintRows(3, 8, 2, 0.6);  // before phasing the averages restart
    EXPECT_EQ(picture_.AverageCount, 0);
}

TEST_F(FaxPictureTest, SavedFormatFollowsGreyAndNoise)
{
    struct Case {
        bool SaveGrey;
        double Grey, Noise;
        quint16 Bits, Compression, Photometric;
    };
    // Saving in 8 bits takes either SaveGrey or a high grey average with low noise. The third case
    // has the grey of the second but noise 0.7, so it becomes black and white; the last shows
    // SaveGrey overruling both measures.
    const Case cases[] = {
        {false, 0.1, 0.0, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
        {false, 0.6, 0.0, 8, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK},
        {false, 0.6, 0.7, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
        {true, 0.1, 0.9, 8, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        picture_.SaveGrey = c.SaveGrey;
        const QByteArray base = folder_ + "s" + QByteArray::number(n++);
        picture_.StartPicture(base, 40, {});
        PaintRows(12, 40, 5, c.Grey, c.Noise);
        QByteArray path = base;
        // path goes in as the base and comes back with .tif added. Twelve rows were painted but 10
        // are asked for, so the argument limits the file's height.
        ASSERT_TRUE(picture_.SavePicture(path, 10, false));
        EXPECT_EQ(path, base + ".tif");
        EXPECT_EQ(picture_.Height(), 100);  // an intermediate save leaves the bitmap alone
        const TiffFacts facts = ReadTiff(path);
        ASSERT_TRUE(facts.Opened);
        EXPECT_EQ(facts.Width, 40u);
        EXPECT_EQ(facts.Height, 10u);
        EXPECT_EQ(facts.Bits, c.Bits);
        EXPECT_EQ(facts.Compression, c.Compression);
        EXPECT_EQ(facts.Photometric, c.Photometric);
        EXPECT_EQ(facts.XRes, 300.0f);
        EXPECT_EQ(facts.Unit, RESUNIT_INCH);
        EXPECT_EQ(PixelOf(facts, 5, 3), 0);
        EXPECT_EQ(PixelOf(facts, 5, 30), 255);
        EXPECT_EQ(picture_.Header.GetValue(FaxKeyFileName), path);
    }
    QByteArray none = folder_ + "none";
    EXPECT_FALSE(picture_.SavePicture(none, 0, true));
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(folder_ + "none.tif")));
}

TEST_F(FaxPictureTest, FileReceptionRoutesMessageAndClosesPicture)
{
    const QByteArray base = folder_ + "2603051407";
    picture_.Header.SetValue(FaxKeyStartMode, "Auto");
    picture_.StartPicture(base, 16, TFaxPictureStart{4610.0, 0, 576, 120});
    PaintRows(6, 16, 5);
    EXPECT_TRUE(picture_.FileReception());
    EXPECT_EQ(routedSource_, QByteArrayLiteral("Fax/Received"));
    ASSERT_EQ(routedHeader_.size(), 5);
    EXPECT_EQ(routedHeader_.at(0), QByteArrayLiteral("X-Received: with Rarura id 2603051407; Thu, 05 Mar 2026 14:07:09 -0000"));
    EXPECT_EQ(routedHeader_.at(1), QByteArrayLiteral("X-From: Rarura"));
    EXPECT_EQ(routedHeader_.at(3), QByteArrayLiteral("X-Type: InMsg; Bulletin"));
    EXPECT_EQ(routedHeader_.at(4), QByteArrayLiteral("Subject: Fax received 2026/03/05 14:07:09"));
    EXPECT_EQ(routedBody_.first(), QByteArrayLiteral("Fax received:"));
    EXPECT_TRUE(routedBody_.contains(QByteArrayLiteral("Status: Running")));
    EXPECT_TRUE(routedBody_.contains(QByteArrayLiteral("Freq:  4610.00")));
    EXPECT_EQ(routedBody_.last(), "[Attachment: 2603051407.tif<" + base + ".tif>]");
    const TiffFacts facts = ReadTiff(base + ".tif");
    ASSERT_EQ(facts.Height, 6u);  // every row painted, the last one too
    EXPECT_EQ(PixelOf(facts, 5, 2), 0);
    EXPECT_EQ(PixelOf(facts, 5, 12), 255);
    const QByteArray sidecar = ReadAll(base + ".hdr");
    // The message body above still lists the status, but the sidecar of a filed picture must not,
    // and its FileName now carries the extension.
    EXPECT_FALSE(sidecar.contains("Status="));
    EXPECT_TRUE(sidecar.contains("FileName=" + base + ".tif\r\n"));
    EXPECT_TRUE(picture_.PictureBase.isEmpty());
    EXPECT_TRUE(picture_.Header.Lines().isEmpty());
    EXPECT_FALSE(picture_.FileReception());  // nothing left to file
}

TEST_F(FaxPictureTest, EmptyPictureAndTextReceptionStillSendMessage)
{
    picture_.Header.SetValue(FaxKeyComment, "Wx chart");
    // No row is painted, so no TIFF is made, yet the message goes out; the comment in the header
    // takes the place of the usual subject.
    picture_.StartPicture(folder_ + "e", 16, {});
    EXPECT_TRUE(picture_.FileReception());
    EXPECT_EQ(routedHeader_.at(4), QByteArrayLiteral("Subject: Wx chart"));
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(folder_ + "e.tif")));

    picture_.TextFileName = folder_ + "navtex.txt";
    picture_.Header.SetValue(FaxKeyStatus, "Running");
    picture_.TextLines = {"ZCZC", "NNNN"};
    EXPECT_TRUE(picture_.FileReception());
    EXPECT_EQ(routedHeader_.at(0).left(27), QByteArrayLiteral("X-Received: with Rarura id "));
    EXPECT_EQ(routedBody_.mid(routedBody_.size() - 2), QByteArrayList({"ZCZC", "NNNN"}));
    EXPECT_EQ(ReadAll(folder_ + "navtex.txt"), QByteArrayLiteral("ZCZC\r\nNNNN\r\n"));
    // Status is the one key this test sets for the text, and filing removes it. An absent sidecar
    // and an empty one both pass here.
    EXPECT_EQ(ReadAll(folder_ + "navtex.hdr"), QByteArray());
}

TEST_F(FaxPictureTest, IntermediateSavesFollowSaveInterval)
{
    settings_->WriteInteger("WxFax", "Save Interval", 4);
    const QByteArray base = folder_ + "i";
    picture_.StartPicture(base, 16, {});
    PaintRows(3, 16, 5);
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(base + ".tif")));
    // Rows are numbered from 0 again, so this paints 0 to 4. When row 4 begins, rows 0 to 3 are
    // complete, which makes up the interval of 4, and they are saved.
    PaintRows(5, 16, 5);
    EXPECT_EQ(picture_.LastSavedRow, 4);
    EXPECT_EQ(ReadTiff(base + ".tif").Height, 4u);
    EXPECT_EQ(picture_.PictureBase, base + ".tif");
    EXPECT_TRUE(ReadAll(base + ".hdr").contains("Status=Running"));
}

// A full disk: libtiff keeps the last strip (a black-and-white picture is a single strip) and the
// directory until the file is closed, and the close reports no error. The failed save counted as
// written and its truncated file replaced the picture saved before. (A file size limit stands in
// for the full disk: writes past it fail.)
TEST_F(FaxPictureTest, ASaveOnAFullDiskFailsAndKeepsThePictureSavedBefore)
{
    // Writing past the limit raises SIGXFSZ, which by default ends the process; ignored, it lets
    // the write fail with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey);
        picture_.SaveGrey = grey;
        const QByteArray base = folder_ + (grey ? "g" : "b");
        picture_.StartPicture(base, 40, {});
        PaintRows(12, 40, 5);
        QByteArray path = base;
        ASSERT_TRUE(picture_.SavePicture(path, 10, false));
        const QByteArray saved = ReadAll(path);
        ASSERT_FALSE(saved.isEmpty());

        rlimit full = old;
        // Only the soft limit is lowered: a process without privileges may raise it again up to
        // the hard limit, which the restore below depends on.
        full.rlim_cur = 16;  // room for the TIFF header only
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        // path already ends in .tif from the first save. Asking for 12 rows instead of 10 makes a
        // replaced file visible in the height check.
        const bool written = picture_.SavePicture(path, 12, false);
        // The limit holds for the whole process, so it is lifted before the checks, whose own
        // output may go to a file; the result waits in written.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadAll(path), saved);
        EXPECT_EQ(ReadTiff(path).Height, 10u);
        EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(path + ".part")));
    }
    std::signal(SIGXFSZ, oldHandler);
}

}  // namespace
