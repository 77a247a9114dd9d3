#include "TerminalGps.h"

#include "TerminalTestSupport.h"

#include "NmeaFields.h"
#include "NumberText.h"
#include "PositionSettings.h"
#include "ProgramClock.h"
#include "DateTimeUtils.h"

namespace {

QByteArray WithChecksum(const QByteArray& body)
{
    const QByteArray line = '$' + body + '*';
    return line + QByteArray::number(NmeaChecksum(line + "00"), 16).rightJustified(2, '0').toUpper() + "\r\n";
}

class TerminalGpsTest : public TerminalFixture
{
protected:
    void SetUp() override
    {
        TerminalFixture::SetUp();
        gps_ = std::make_unique<TTerminalGps>(*core_);
        gps_->Install();
        gps_->DataInputOpen = [this] { return dataInputOpen_; };
        gps_->FixStored = [this] { ++fixes_; };
        ClearCurrentPosition();
    }
    void TearDown() override
    {
        core_.reset();
        gps_.reset();
        ClearCurrentPosition();
        TerminalFixture::TearDown();
    }
    std::unique_ptr<TTerminalGps> gps_;
    bool dataInputOpen_ = false;
    int fixes_ = 0;
};

}  // namespace

TEST_F(TerminalGpsTest, RmcWinsGgaAndGllOnlyUntilThen)
{
    StartTerminal();
    TFakeModem& modem = *LastModem;
    // An invalid RMC stores nothing and keeps GGA in use.
    modem.NMEAQueue.Add(WithChecksum("GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
    modem.NMEAQueue.Add(WithChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
    gps_->ReadGpsInput();
    EXPECT_FALSE(gps_->RmcSeen);
    EXPECT_TRUE(gps_->GgaSeen);
    ASSERT_EQ(fixes_, 1);
    EXPECT_NEAR(CurrentLatitude, 48 + 7.03 / 60, 1e-9);
    EXPECT_NEAR(CurrentLongitude, 11 + 31.0 / 60, 1e-9);
    EXPECT_TRUE(IsNoValue(CurrentSpeed));
    EXPECT_TRUE(gps_->GpsOk() || CurrentPositionTime > 0);

    // A GLL after a GGA is ignored; a bad checksum is skipped.
    modem.NMEAQueue.Add(WithChecksum("GPGLL,4916.45,N,12311.12,W,225444,A"));
    modem.NMEAQueue.Add("$GPRMC,1,A,0000.00,N,00000.00,E,1,1,010100*00\r\n");
    gps_->ReadGpsInput();
    EXPECT_EQ(fixes_, 1);

    modem.NMEAQueue.Add(WithChecksum("GPRMC,123520,A,5000.500,S,00130.250,W,010.0,090.0,230394,003.1,W"));
    gps_->ReadGpsInput();
    ASSERT_EQ(fixes_, 2);
    EXPECT_TRUE(gps_->RmcSeen);
    EXPECT_NEAR(CurrentLatitude, -(50 + 0.5 / 60), 1e-9);
    EXPECT_NEAR(CurrentLongitude, -(1 + 30.25 / 60), 1e-9);
    EXPECT_DOUBLE_EQ(CurrentSpeed, 10.0);
    EXPECT_DOUBLE_EQ(CurrentCourse, 90.0);
    // Once an RMC was seen, GGA sentences are no longer used.
    modem.NMEAQueue.Add(WithChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
    gps_->ReadGpsInput();
    EXPECT_EQ(fixes_, 2);

    // With the data input window open nothing is read.
    dataInputOpen_ = true;
    modem.NMEAQueue.Add(WithChecksum("GPRMC,123521,A,1000.000,N,01000.000,E,1,1,230394,,"));
    gps_->ReadGpsInput();
    EXPECT_EQ(fixes_, 2);
}

// With the program on local time (Berlin, summer: UTC+2) the GPS's UTC fix time is stored as local
// time: the fix is recent ("gps ok") and the reports give its true time. It was stored as it came,
// two hours early, so a live GPS never showed as ok and every report dated the fix wrongly.
TEST_F(TerminalGpsTest, FixTimeIsInTheProgramsTimeBase)
{
    StartTerminal();
    ScopedTestClock local(EncodeDateTime(2024, 5, 10, 12, 0, 10), "Europe/Berlin", true);
    LastModem->NMEAQueue.Add(WithChecksum("GPRMC,120000,A,4807.038,N,01131.000,E,0.0,0.0,100524,,"));
    gps_->ReadGpsInput();
    ASSERT_EQ(fixes_, 1);
    EXPECT_EQ(CurrentPositionTime, EncodeDateTime(2024, 5, 10, 14, 0, 0));
    EXPECT_TRUE(gps_->GpsOk());
    AdvanceTestClock(61);
    EXPECT_FALSE(gps_->GpsOk());
}

TEST_F(TerminalGpsTest, MarineRadioSentencesAreReadAfterTheModems)
{
    StartTerminal();
    TQuietRadio radio;
    core_->RadioThread = &radio;
    // The radio's sentences come after the modem's, so the radio's RMC gives the fix.
    LastModem->NMEAQueue.Add(WithChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,1,1,230394,,"));
    radio.RadioPositionSentences.Add(WithChecksum("GPRMC,123520,A,1000.000,S,01000.000,W,2,3,230394,,"));
    gps_->ReadGpsInput();
    ASSERT_EQ(fixes_, 1);
    EXPECT_NEAR(CurrentLatitude, -10, 1e-9);
    EXPECT_DOUBLE_EQ(CurrentSpeed, 2.0);
    EXPECT_EQ(radio.RadioPositionSentences.Count(), 0);

    // The radio alone is a source too.
    radio.RadioPositionSentences.Add(WithChecksum("GPRMC,123521,A,2000.000,N,02000.000,E,1,1,230394,,"));
    gps_->ReadGpsInput();
    ASSERT_EQ(fixes_, 2);
    EXPECT_NEAR(CurrentLatitude, 20, 1e-9);
    core_->RadioThread = nullptr;
}

// Receivers that lost their fix repeat the last position in a GGA of fix quality 0 or a GLL of
// status V: neither is stored as the station's position.
TEST_F(TerminalGpsTest, SentencesWithoutAFixStoreNoPosition)
{
    StartTerminal();
    TFakeModem& modem = *LastModem;
    modem.NMEAQueue.Add(WithChecksum("GPGLL,4916.45,N,12311.12,W,225444,V,N"));
    gps_->ReadGpsInput();
    modem.NMEAQueue.Add(WithChecksum("GPGGA,123519,4807.038,N,01131.000,E,0,00,,,M,,M,,"));
    gps_->ReadGpsInput();
    EXPECT_EQ(fixes_, 0);
    EXPECT_TRUE(IsNoValue(CurrentLatitude));

    modem.NMEAQueue.Add(WithChecksum("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
    gps_->ReadGpsInput();
    ASSERT_EQ(fixes_, 1);
    EXPECT_NEAR(CurrentLatitude, 48 + 7.03 / 60, 1e-9);
}

// Garbled position fields (minutes of 60 or more, a longitude beyond 180, a sign, no hemisphere)
// store nothing: they were taken as positions elsewhere (4875.038 as 49.25 degrees, 18500 E as 185,
// -4807 N in the south, an empty hemisphere as north). The edges of the globe are still positions.
TEST_F(TerminalGpsTest, GarbledPositionFieldsStoreNothing)
{
    StartTerminal();
    const char* garbled[] = {
        "GPRMC,123519,A,4875.038,N,01131.000,E,1,1,230394,,",
        "GPRMC,123519,A,4807.038,N,18500.000,E,1,1,230394,,",
        "GPRMC,123519,A,-4807.038,N,01131.000,E,1,1,230394,,",
        "GPRMC,123519,A,4807.038,,01131.000,E,1,1,230394,,",
        "GPRMC,123519,A,4807.038,N,01131.000,,1,1,230394,,",
        "GPRMC,123519,A,9100.000,N,00000.000,W,1,1,230394,,",
        "GPGGA,123519,4807.038,N,01160.000,E,1,08,0.9,545.4,M,46.9,M,,",
    };
    for (const char* body : garbled) {
        LastModem->NMEAQueue.Add(WithChecksum(body));
        gps_->ReadGpsInput();
        EXPECT_EQ(fixes_, 0) << body;
    }
    EXPECT_TRUE(IsNoValue(CurrentLatitude));
    EXPECT_TRUE(IsNoValue(CurrentLongitude));

    LastModem->NMEAQueue.Add(WithChecksum("GPRMC,123519,A,9000.000,S,18000.000,W,1,1,230394,,"));
    gps_->ReadGpsInput();
    ASSERT_EQ(fixes_, 1);
    EXPECT_DOUBLE_EQ(CurrentLatitude, -90);
    EXPECT_DOUBLE_EQ(CurrentLongitude, -180);
}
