// The fax window's rules: stations and frequencies, modem yield, first mode, and the tick's
// picture start and stop with the decoder and the picture behind them.

#include "Decoder.h"
#include "PrintBytes.h"
#include "DateTimeUtils.h"
#include "FaxDecoder.h"
#include "FaxReception.h"
#include "FaxTextModes.h"
#include "IniFile2.h"
#include "Mail.h"
#include "ProgramClock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FaxTestDecoder : public TDecoder
{
public:
    FaxTestDecoder() : TDecoder(QByteArrayLiteral("PTC-IIex")) { Port.Settings = QByteArrayLiteral("57600,n,8,1"); }
    bool Initialize(int) override { return true; }
    bool IsFaxHostStream() override { return true; }
};

QByteArray FaxReceptionReadAll(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FaxReceptionRules, FrequencyEntries)
{
    struct Case {
        const char* Entry;
        int Mode, RadioMode;
        bool Valid;
        double KHz;
        int ExpectedRadioMode;
    };
    const Case cases[] = {
        {"99.9", 13, 2, true, 99.9, 2},         {"30000.1", 13, 2, false, 0, 0},
        {"30000.09", 13, 2, true, 30000.09, 2}, {"99.8", 13, 2, false, 0, 0},
        {"-7880", 13, 2, true, 7880, 3},        {" 4610,5 ", 13, 2, true, 4610.5, 2},
        {"abc", 13, 2, false, 0, 0},            {"-518", 16, 7, true, 518, 2},
        {"8416.5", 17, 4, true, 8416.5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry);
        const TFaxTuning tuning = FaxTuningForEntry(c.Entry, c.Mode, c.RadioMode);
        EXPECT_EQ(tuning.Valid, c.Valid);
        if (c.Valid) {
            EXPECT_DOUBLE_EQ(tuning.FrequencyKHz, c.KHz);
            EXPECT_EQ(tuning.RadioMode, c.ExpectedRadioMode);
            EXPECT_EQ(tuning.ModemMode, c.Mode);
        }
    }
    EXPECT_EQ(FaxDialFrequencyText("7880.0, 9999", 0, -1.9, 2), QByteArrayLiteral("Dial freq=  7878.10 USB"));
    EXPECT_EQ(FaxDialFrequencyText("3650", 0.5, 0, 1), QByteArrayLiteral("Dial freq=  3650.50 ???"));
    EXPECT_EQ(FaxDialFrequencyText("", 0, 0, 2), QByteArray());
}

TEST(FaxReceptionRules, StationLists)
{
    QTemporaryDir dir;
    TIniFile2 stations(dir.path().toLocal8Bit() + "/WxFax.ini");
    stations.WriteString("Fax Frequencies", "Boston", "4235, 6340.5,,-9110");
    stations.WriteString("Fax Frequencies", "Halifax", "4271");
    stations.WriteString("Morse Frequencies", "Boston", "500");
    EXPECT_EQ(FaxStations(stations, "Fax"), QByteArrayList({"Boston", "Halifax"}));
    const QByteArrayList frequencies = FaxStationFrequencies(stations, "Fax", "Boston");
    EXPECT_EQ(frequencies, QByteArrayList({"4235", "6340.5", "-9110"}));
    EXPECT_EQ(FaxChooseEntry(frequencies, "-9110"), 2);
    EXPECT_EQ(FaxChooseEntry(FaxStations(stations, "Fax"), "Gone"), 0);
    EXPECT_EQ(FaxChooseEntry({}, "x"), -1);
    EXPECT_EQ(FaxLastStationKey("Morse"), QByteArrayLiteral("Last Morse Station"));
    EXPECT_EQ(FaxLastFrequencyKey("Boston", "Fax"), QByteArrayLiteral("Last Boston Fax Frequency"));
}

TEST(FaxReceptionRules, ModesYieldAndSlowPort)
{
    EXPECT_EQ(FaxInitialModeFromArguments({QStringLiteral("rtty")}, "Fax"), QByteArrayLiteral("rtty"));
    EXPECT_EQ(FaxInitialModeFromArguments({QStringLiteral("Mail"), QStringLiteral("/Mode= CW ")}, "Fax"), QByteArrayLiteral("CW"));
    EXPECT_EQ(FaxInitialModeFromArguments({QStringLiteral("Morse")}, "FEC"), QByteArrayLiteral("FEC"));
    EXPECT_EQ(FaxModeFromInitialWord("Morse"), FaxModeFax);
    EXPECT_EQ(FaxModeFromInitialWord("cw"), FaxModeCW);
    EXPECT_EQ(FaxInitialModeWord(FaxModeCW), QByteArrayLiteral("CW"));
    EXPECT_EQ(FaxModeListName(FaxModeCW), QByteArrayLiteral("Morse"));

    EXPECT_TRUE(FaxCanYieldModem(0, fsOff));
    EXPECT_TRUE(FaxCanYieldModem(FaxModeFax, fsIdle));
    EXPECT_FALSE(FaxCanYieldModem(FaxModeFax, fsStarting));
    EXPECT_FALSE(FaxCanYieldModem(FaxModeFEC, fsIdle));
    EXPECT_FALSE(FaxCanYieldModem(FaxModeCW, fsOff));

    EXPECT_EQ(FaxSlowPortText(true, 19200, true),
              QByteArrayLiteral("Modem Baud Rate must be at least 38400 for Fax mode!\r\n"
                                "(Change this in Brevant's Options window)"));
    EXPECT_TRUE(FaxSlowPortText(true, 38400, false).isEmpty());
    EXPECT_TRUE(FaxSlowPortText(false, 9600, false).isEmpty());

    // The firmware reminder: PTC-II family below 3.5 only, the baud advice at 115200 on a serial port.
    const QByteArray reminder = FaxFirmwareReminderText("PTC-IIusb", "3.4", true, 115200);
    EXPECT_TRUE(reminder.startsWith("For best FAX performance it is recommended that the PTC-IIusb\r\n"));
    EXPECT_TRUE(reminder.contains("set the modem baud-rate to 57600 baud, not 115200"));
    EXPECT_FALSE(FaxFirmwareReminderText("PTC-IIusb", "3.4", true, 57600).contains("57600 baud"));
    EXPECT_TRUE(FaxFirmwareReminderText("PTC-IIusb", "3.5", true, 57600).isEmpty());
    EXPECT_TRUE(FaxFirmwareReminderText("PTC-IIusb", "", true, 57600).isEmpty());
    EXPECT_TRUE(FaxFirmwareReminderText("DR-7800", "3.0", true, 57600).isEmpty());
    EXPECT_TRUE(FaxFirmwareReminderText("KAM", "3.0", true, 57600).isEmpty());
}

class FaxReceptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder_ = dir_.path().toLocal8Bit() + '/';
        fax_.Decoder = &driver_;
        fax_.InitReception();
        picture_.MaxFaxLines = 200;
        picture_.Route = [this](TMail* message, const QByteArray&, const QByteArray&) {
            subjects_ += message->GetHeader("Subject");
            bodies_ += message->Body;
            return true;
        };
        reception_.FaxFilesFolder = folder_;
        reception_.FrequencyKHz = 4235;
    }
    // `lines` lines of grey samples, then one tick.
    TFaxTickResult FeedAndTick(int lines)
    {
        if (lines > 0)
            driver_.RawDataQueue.Add(QByteArray(fax_.SamplesPerLine * lines, char(128)));
        AdvanceTestClock(0.05);
        return reception_.Tick();
    }

    ScopedTestClock clock_{EncodeDateTime(2026, 3, 5, 14, 7, 9)};
    QTemporaryDir dir_;
    QByteArray folder_;
    FaxTestDecoder driver_;
    TFaxControl fax_;
    TFaxPicture picture_;
    TFaxReception reception_{fax_, picture_};
    QByteArrayList subjects_;
    QList<QByteArrayList> bodies_;
};

TEST_F(FaxReceptionTest, ManualStartAndStopFilePicture)
{
    reception_.StartRequested = true;
    TFaxTickResult result = FeedAndTick(0);
    EXPECT_TRUE(result.PictureStarted);
    EXPECT_EQ(result.Caption, QByteArrayLiteral("Fax: 2603051407"));
    EXPECT_TRUE(reception_.PictureActive);
    EXPECT_TRUE(reception_.StopAllowed());
    const QByteArray base = folder_ + "2603051407";
    EXPECT_TRUE(FaxReceptionReadAll(base + ".hdr").startsWith("Start Mode=Manual\r\nStart Time=2026/03/05 14:07:09\r\n"));

    result = FeedAndTick(12);
    EXPECT_EQ(result.StatusText, QByteArrayLiteral("Phasing: 6"));
    EXPECT_GT(picture_.LastRow, 4);

    reception_.StopRequested = true;
    result = FeedAndTick(0);
    EXPECT_TRUE(result.PictureFiled);
    EXPECT_EQ(result.StatusText, QByteArrayLiteral("Fax idle"));
    EXPECT_FALSE(reception_.PictureActive);
    ASSERT_EQ(bodies_.size(), 1);
    const QByteArrayList& body = bodies_.first();
    const int stopMode = int(body.indexOf("Stop Mode: Manual"));
    const int stopTime = int(body.indexOf("Stop Time: 2026/03/05 14:07:09"));
    ASSERT_GE(stopMode, 0);
    EXPECT_GT(stopTime, stopMode);  // a forced stop writes the mode first
    EXPECT_TRUE(body.contains("Average Grayness: 2.00"));  // grey samples
    EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(base + ".tif")));
    EXPECT_FALSE(FaxReceptionReadAll(base + ".hdr").contains("Status="));
}

TEST_F(FaxReceptionTest, SizeLimitStopsOnceAndNextPictureClearsIt)
{
    reception_.LineLimit = 5;
    reception_.StartRequested = true;
    FeedAndTick(0);
    FeedAndTick(14);  // 7 lines kept at 900 samples a line
    EXPECT_TRUE(reception_.Oversize);
    ASSERT_EQ(bodies_.size(), 1);
    EXPECT_TRUE(bodies_.first().contains("Stop Mode: Oversize"));
    FeedAndTick(4);
    EXPECT_EQ(bodies_.size(), 1);

    reception_.StartRequested = true;
    FeedAndTick(0);
    EXPECT_FALSE(reception_.Oversize);
    EXPECT_TRUE(reception_.PictureActive);
}

TEST_F(FaxReceptionTest, DecoderStartAndStopAreAuto)
{
    fax_.StartedEvent = true;  // as the decoder sets it at a start tone
    fax_.Receiving = true;
    fax_.State = fsRunning;
    FeedAndTick(0);
    EXPECT_TRUE(reception_.PictureActive);
    FeedAndTick(4);
    fax_.StoppedEvent = true;  // stop tone heard: still receiving
    FeedAndTick(0);
    EXPECT_TRUE(reception_.PictureActive);
    fax_.StoppedEvent = true;  // end of the stop tone
    fax_.Receiving = false;
    FeedAndTick(0);
    ASSERT_EQ(bodies_.size(), 1);
    const QByteArrayList& body = bodies_.first();
    EXPECT_TRUE(body.contains("Start Mode: Auto"));
    const int stopTime = int(body.indexOf("Stop Time: 2026/03/05 14:07:09"));
    EXPECT_GT(int(body.indexOf("Stop Mode: Auto")), stopTime);  // a decoder stop writes the time first
    EXPECT_GE(stopTime, 0);
}

TEST_F(FaxReceptionTest, StartDuringPictureFilesItFirst)
{
    reception_.StartRequested = true;
    FeedAndTick(0);
    FeedAndTick(6);
    AdvanceTestClock(60);
    reception_.StartRequested = true;
    FeedAndTick(0);
    ASSERT_EQ(bodies_.size(), 1);
    EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(folder_ + "2603051407.tif")));
    EXPECT_TRUE(reception_.PictureActive);
    EXPECT_EQ(picture_.PictureBase, folder_ + "2603051408");
    EXPECT_EQ(picture_.Header.GetValue("Start Mode"), QByteArrayLiteral("Manual"));
}

// "Max fax lines" lowered in the settings dialog while fax mode is on: the next picture's bitmap
// has the new height, and the picture must stop there; it ran on to the limit taken when fax mode
// started, and every row past the bitmap was thrown away.
TEST_F(FaxReceptionTest, PictureStopsAtItsBitmapWhenTheLimitWasLowered)
{
    reception_.LineLimit = 200;  // as fax mode started
    picture_.MaxFaxLines = 6;    // lowered since
    reception_.StartRequested = true;
    FeedAndTick(0);
    ASSERT_EQ(picture_.Height(), 6);
    FeedAndTick(30);  // 15 lines kept at 900 samples a line
    EXPECT_TRUE(reception_.Oversize);
    ASSERT_EQ(bodies_.size(), 1);
    EXPECT_TRUE(bodies_.first().contains("Stop Mode: Oversize"));
}

// The fax folder removed while the station runs: pictures and text receptions were written into
// nothing (each message named a file that did not exist); the folder is made again.
TEST_F(FaxReceptionTest, AMissingFaxFolderIsMadeAgain)
{
    reception_.FaxFilesFolder = folder_ + "gone/fax/";
    reception_.StartRequested = true;
    FeedAndTick(0);
    FeedAndTick(12);
    reception_.StopRequested = true;
    FeedAndTick(0);
    ASSERT_EQ(bodies_.size(), 1);
    const QByteArray picture = folder_ + "gone/fax/2603051407";
    EXPECT_TRUE(FaxReceptionReadAll(picture + ".tif").startsWith("II*"));
    EXPECT_TRUE(FaxReceptionReadAll(picture + ".hdr").contains("Stop Mode=Manual\r\n"));

    TFaxTextReception text(picture_);
    text.Start(*FaxTextModeOf(FaxModeFEC), folder_ + "gone/text/", ProgramNow(), 518, 0);
    text.Append("ZCZC\r\n");
    EXPECT_TRUE(text.File());
    EXPECT_EQ(FaxReceptionReadAll(folder_ + "gone/text/2603051407.txt"), QByteArrayLiteral("ZCZC\r\n"));
    EXPECT_TRUE(FaxReceptionReadAll(folder_ + "gone/text/2603051407.hdr").startsWith("Decoder Mode=FEC\r\n"));
}

// Start pressed while a picture ends (its stop tone heard, the decoder still receiving): the
// picture is filed and the manual one starts. The old stop event stayed pending, so the new
// picture never started and a later Stop started one out of nothing.
TEST_F(FaxReceptionTest, StartDuringTheStopToneStartsTheNextPicture)
{
    fax_.StartedEvent = true;  // a start tone
    fax_.Receiving = true;
    fax_.State = fsRunning;
    FeedAndTick(0);
    FeedAndTick(4);
    fax_.StoppedEvent = true;  // the stop tone: still receiving until it ends
    fax_.State = fsStopping;
    FeedAndTick(0);
    ASSERT_TRUE(reception_.PictureActive);
    AdvanceTestClock(60);
    reception_.StartRequested = true;
    const TFaxTickResult result = FeedAndTick(0);
    EXPECT_EQ(bodies_.size(), 1);
    EXPECT_TRUE(result.PictureStarted);
    EXPECT_TRUE(reception_.PictureActive);
    EXPECT_EQ(picture_.PictureBase, folder_ + "2603051408");
    EXPECT_EQ(picture_.Header.GetValue("Start Mode"), QByteArrayLiteral("Manual"));
    EXPECT_TRUE(picture_.Header.GetValue("Stop Time").isEmpty());

    reception_.StopRequested = true;
    FeedAndTick(0);
    ASSERT_EQ(bodies_.size(), 2);
    EXPECT_TRUE(bodies_.last().contains("Stop Mode: Manual"));
    FeedAndTick(0);
    EXPECT_FALSE(reception_.PictureActive);  // nothing starts by itself
    EXPECT_EQ(bodies_.size(), 2);
}

}  // namespace
