// Packet settings: offered types, shown values, type-dependent controls and what OK writes.

#include "PacketSettings.h"

#include "IniFile2.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Supplies an ini file in a temporary directory for the tests that load or save. The directory is
// declared first, so it outlives the ini object.
class PacketSettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ini_ = std::make_unique<TIniFile2>(QFile::encodeName(dir_.path()) + "/Brevant.ini");
    }

    QTemporaryDir dir_;
    std::unique_ptr<TIniFile2> ini_;
};

}  // namespace

TEST(PacketSettingsRules, TypesPerSection)
{
    const QByteArrayList server = TPacketSettings::DecoderTypes("Packet Server");
    const QByteArrayList client = TPacketSettings::DecoderTypes("Packet Client");
    EXPECT_EQ(server.size(), 10);
    EXPECT_FALSE(server.contains("KAM+"));
    // The client list must begin with the server's types in the same order; the nine extra ones
    // follow from index 10.
    EXPECT_EQ(client.mid(0, 10), server);
    EXPECT_EQ(client.mid(10).join(','), "KAM+,KAM-98,KAM-XL,KPC-3,PK-232,PK-900,DSP-1232,DSP-2232,AGW-PE");
}

TEST(PacketSettingsRules, TypeDecidesControls)
{
    // Only PTC-II and PTC-IIpro have a second port here. The PTC types and the DR-7400 offer
    // "R300" ahead of the plain rates, and the transmit level is greyed for KAM+ and AGW-PE.
    struct Case
    {
        const char* type;
        const char* baud;
        bool port2, txLevel;
        const char* radioBaud;
    } cases[] = {
        {"PTC-II", "57600", true, true, "R300,300,1200,9600,19200"},
        {"PTC-IIex", "57600", false, true, "R300,300,1200,9600,19200"},
        {"PTC-IIpro", "57600", true, true, "R300,300,1200,9600,19200"},
        {"PTC-IIusb", "115200", false, true, "R300,300,1200,9600,19200"},
        {"DR-7400", "115200", false, true, "R300,300,1200,9600,19200"},
        {"KAM+", "115200", false, false, "300,1200,9600,19200"},
        {"KAM-XL", "115200", false, true, "300,1200,9600,19200"},
        {"AGW-PE", "115200", false, false, "300,1200,9600,19200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(TPacketSettings::DefaultBaud(c.type), QByteArray(c.baud));
        EXPECT_EQ(TPacketSettings::ShowsPort2(c.type), c.port2);
        EXPECT_EQ(TPacketSettings::TxLevelEnabled(c.type), c.txLevel);
        EXPECT_EQ(TPacketSettings::RadioBaudItems(c.type).join(','), QByteArray(c.radioBaud));
    }
}

TEST_F(PacketSettingsFile, LoadDefaultsFromHardware)
{
    ini_->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    // The key name is built from the type, "<type> Port". The packet section itself is empty, so
    // type and port both come from Hardware, and as this value has no speed the rate becomes the
    // type's default of 115200.
    ini_->WriteString("Hardware", "PTC-IIusb Port", "COM33");
    TPacketSettings settings("Packet Client");
    settings.Load(*ini_);
    EXPECT_EQ(settings.DecoderType, "PTC-IIusb");
    EXPECT_EQ(settings.ComPort, "COM33");
    EXPECT_EQ(settings.BaudRate, "115200");
    EXPECT_FALSE(settings.ShowLinkMessages);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TPacketPortFields& p = settings.Port[i];
        EXPECT_EQ(p.TxDelay, "500");
        EXPECT_EQ(p.Persistence, "63");
        EXPECT_EQ(p.MaxFrames, "4");
        // Shown in seconds; the file unit is milliseconds, so this default is stored as 300000.
        EXPECT_EQ(p.CheckTime, "300");
        EXPECT_EQ(p.RadioBaud, "1200");
        EXPECT_EQ(p.TxLevel, "500");
        EXPECT_EQ(p.PacketLength, "128");
    }
}

TEST_F(PacketSettingsFile, SaveWritesSharedKeysAndUnits)
{
    TPacketSettings settings("Packet Server");
    // Loading from the empty file fills every field with its default, so the lines below need to
    // set only what the test is about.
    settings.Load(*ini_);
    settings.DecoderType = "PTC-II";
    settings.ComPort = "COM5:9600";  // a typed description keeps only its port
    settings.BaudRate = "38400";
    settings.ShowLinkMessages = true;
    settings.Port[0].MaxFrames = "7";
    settings.Port[0].CheckTime = "120";
    settings.Port[0].TxLevel = "abc";
    settings.Port[1].MaxFrames = "2";  // the greyed port-2 copy is not what is stored
    settings.Port[1].TxDelay = "250";
    settings.Port[1].RadioBaud = "9600";
    settings.Save(*ini_);

    const QByteArray s = "Packet Server";
    // The 9600 typed with the port is dropped in favour of BaudRate, and the fixed ",N,8,1" is
    // added.
    EXPECT_EQ(ini_->ReadString(s, "Port Settings", ""), "COM5:38400,N,8,1");
    EXPECT_TRUE(ini_->ReadBool(s, "Show Link Messages", false));
    // Frame limit and check time are shared: port 1's fields fill both keys, so the 2 put into
    // Port[1] above is lost. Transmit delay and radio rate are kept per port.
    EXPECT_EQ(ini_->ReadInteger(s, "Max Frames", 0), 7);
    EXPECT_EQ(ini_->ReadInteger(s, "Max Frames 2", 0), 7);
    EXPECT_EQ(ini_->ReadInteger(s, "Check Time", 0), 120000);
    EXPECT_EQ(ini_->ReadInteger(s, "Check Time 2", 0), 120000);
    // "abc" is no number, so the default is stored in place of zero or the raw text.
    EXPECT_EQ(ini_->ReadInteger(s, "Tx Level", 0), 500);
    EXPECT_EQ(ini_->ReadInteger(s, "Tx Delay", 0), 500);
    EXPECT_EQ(ini_->ReadInteger(s, "Tx Delay 2", 0), 250);
    EXPECT_EQ(ini_->ReadString(s, "Radio Baud 2", ""), "9600");

    TPacketSettings again("Packet Server");
    again.Load(*ini_);
    EXPECT_EQ(again.ComPort, "COM5");
    EXPECT_EQ(again.BaudRate, "38400");
    EXPECT_EQ(again.Port[0].CheckTime, "120");
    // Comes back as 7 and not as the 2 set before saving, because the second key was written from
    // the first port.
    EXPECT_EQ(again.Port[1].MaxFrames, "7");
    EXPECT_EQ(again.Port[1].TxDelay, "250");
}

TEST_F(PacketSettingsFile, BadNumbersStoreDefaults)
{
    TPacketSettings settings("Packet Client");
    settings.Load(*ini_);
    settings.ComPort = "COM1";
    // Both ports get unusable text, one group with a letter and the other empty, since each kind
    // must lead to the default.
    for (TPacketPortFields& p : settings.Port) {
        p.TxDelay = p.Persistence = p.SlotTime = p.MaxFrames = p.FrackTime = p.MaxTries = p.ResponseDelay = "x";
        p.PacketLength = p.TxLevel = "";
    }
    // 99999999 s would be 99,999,999,000 ms, far above the 2,147,483,647 a 32-bit integer holds.
    // The default of 300 s is stored instead, in both check time keys.
    settings.Port[0].CheckTime = "99999999";  // seconds beyond what milliseconds can hold
    settings.Save(*ini_);
    const QByteArray s = "Packet Client";
    struct Expect
    {
        const char* key;
        int value;
    } expects[] = {{"Tx Delay", 500},     {"Persistence 2", 63}, {"Slot Time", 100},       {"Max Frames", 4},
                   {"Max Frames 2", 4},   {"Frack Time", 5000},  {"Max Tries 2", 10},      {"Response Delay", 500},
                   {"Check Time", 300000}, {"Check Time 2", 300000}, {"Tx Level 2", 500}, {"Packet Length", 128}};
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.key);
        // The fallback of -1 is no expected value, so a key that Save failed to write shows up as
        // an error.
        EXPECT_EQ(ini_->ReadInteger(s, e.key, -1), e.value);
    }
}

// A packet engine reached over the network keeps its address and port through OK and the next load.
TEST_F(PacketSettingsFile, NetworkEnginePortKeepsItsAddress)
{
    struct Case
    {
        const char* typed;
        const char* stored;
        const char* shown;
    } cases[] = {
        {"127.0.0.1:T8000", "127.0.0.1:T8000:115200,N,8,1", "127.0.0.1:T8000"},
        {"192.168.1.20:8000:9600,N,8,1", "192.168.1.20:8000:115200,N,8,1", "192.168.1.20:8000"},
        {"T8000", "T8000:115200,N,8,1", "T8000"},
        {"COM3", "COM3:115200,N,8,1", "COM3"},
        // An engine on another computer by name: the port layer resolves the name.
        {"agwpc:8000", "agwpc:8000:115200,N,8,1", "agwpc:8000"},
        {"engine.lan:T8001:9600,N,8,1", "engine.lan:T8001:115200,N,8,1", "engine.lan:T8001"},
        // A serial port or a local engine port typed with a speed keeps only the port.
        {"COM3:9600", "COM3:115200,N,8,1", "COM3"},
        {"/dev/ttyUSB0:9600", "/dev/ttyUSB0:115200,N,8,1", "/dev/ttyUSB0"},
        {"T8000:57600", "T8000:115200,N,8,1", "T8000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TPacketSettings settings("Packet Client");
        // All rows share one file, so from the second row on this reads the previous row's port,
        // which is then overwritten below.
        settings.Load(*ini_);
        settings.DecoderType = "AGW-PE";
        settings.ComPort = c.typed;
        // The same rate for each row, so any other speed in the stored text could only have come
        // from the typed port.
        settings.BaudRate = "115200";
        settings.Save(*ini_);
        EXPECT_EQ(ini_->ReadString("Packet Client", "Port Settings", ""), c.stored);
        // A fresh object shows that the port survives the file: the line settings are cut off
        // again, but a network port number is not.
        TPacketSettings again("Packet Client");
        again.Load(*ini_);
        EXPECT_EQ(again.ComPort, c.shown);
    }
}
