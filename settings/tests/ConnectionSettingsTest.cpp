// Modem and radio connection of a settings section: the type tables, the conversions at load and
// the keys written on OK.

#include "ConnectionSettings.h"
#include "OptionRules.h"
#include "AdvancedModemSettings.h"

#include "IniFile2.h"
#include "RadioControl.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how a settings section becomes connection values and how they go back to the file. The
// table tests call the free functions directly; the fixture's tests write raw keys into a
// temporary ini file, load a settings object, sometimes edit it, save it and read the raw keys
// again. The order of these steps matters, because both Load and Save can change or remove keys
// that a later step in the same test reads.
class ConnectionFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ini_ = std::make_unique<TIniFile2>(QFile::encodeName(dir_.path()) + "/Brevant.ini");
    }
    TConnectionSettings Loaded(const QByteArray& section = "Hardware")
    {
        TConnectionSettings s;
        s.Load(*ini_, section);
        return s;
    }
    QByteArray Hw(const char* key) const { return ini_->ReadString("Hardware", key, "<none>"); }

    QTemporaryDir dir_;
    // Declared after dir_, so the ini object is destroyed before its folder is removed.
    std::unique_ptr<TIniFile2> ini_;
};

}  // namespace

// Types are matched without regard to case, and "KAM" maps to the list entry "KAM+". An unknown
// type such as "Modem-X" has an empty list entry but still gets a center tone of 1500 and level 4.
// A range of 0 to 0 stands for a type without amplitude limits, for which AmplitudeRange returns
// false.
TEST(ConnectionTables, ModemTypeRows)
{
    struct Case
    {
        const char* type;
        const char* entry;
        const char* tone;
        int level;
        int low, high;
        bool viaModem;
    } cases[] = {
        {"PTC-II", "PTC-II", "1500", 4, 10, 1000, true},
        {"ptc-iie", "PTC-IIe", "1500", 4, 20, 2000, false},
        {"PTC-IIex", "PTC-IIex", "1500", 4, 30, 3000, false},
        {"DR-7800", "DR-7800", "1500", 4, 30, 6000, true},
        {"PTC-1", "PTC-1", "1300", 1, 0, 0, false},
        {"KAM", "KAM+", "1500", 4, 0, 0, false},
        {"PK-232", "PK-232", "2210", 4, 0, 0, false},
        {"MFJ-1278B", "MFJ-1278B", "2210", 1, 0, 0, false},
        {"DXP38", "DXP38", "2250", 4, 0, 0, false},
        {"Modem-X", "", "1500", 4, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const TModemTypeInfo info = ModemTypeInfo(c.type);
        EXPECT_EQ(ModemTypeListEntry(c.type), QByteArray(c.entry));
        EXPECT_STREQ(info.CenterTone, c.tone);
        EXPECT_EQ(info.MaxProtocolLevel, c.level);
        int low = 0, high = 0;
        EXPECT_EQ(AmplitudeRange(c.type, low, high), c.high > 0);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(info.RadioViaModem, c.viaModem);
    }
    // Pins the size of the list; adding or removing a modem type means changing this number too.
    EXPECT_EQ(ModemTypeList().size(), 24);
    EXPECT_EQ(ModemBaudList("PTC-IIusb").join(','), "9600,19200,38400,57600,115200");
}

// The limits are inclusive: for the PTC-II, with 10 to 1000, "1000" passes and "1001" does not.
// "***" passes although it is no number, and the PK-232 has no range, so "99999" passes as well.
TEST(ConnectionTables, AmplitudeAndToneChecks)
{
    struct Case
    {
        const char* type;
        const char* text;
        bool passes;
    } cases[] = {
        {"PTC-II", "1000", true},  {"PTC-II", "1001", false}, {"PTC-IIe", "2000", true}, {"DR-7800", "25", false},
        {"DR-7800", "6000", true}, {"PTC-II", "***", true},   {"PK-232", "99999", true}, {"PTC-II", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.type) + " " + c.text).constData());
        EXPECT_EQ(CheckAmplitude(c.type, c.text, false).Result == TOptionCheck::Pass, c.passes);
    }
    // The last argument selects the PSK wording of the message.
    EXPECT_EQ(CheckAmplitude("PTC-II", "5", true).Text, "For the PTC-II modem, PSK amplitude must be between 10 and 1000");
    EXPECT_EQ(CheckCenterFrequency("2701").Result, TOptionCheck::Refuse);
    EXPECT_EQ(CheckCenterFrequency("300").Result, TOptionCheck::Pass);
    // An unusual rate gets an advisory and is not refused, while the Local Loop accepts 1200
    // without a remark.
    EXPECT_EQ(CheckModemBaud("COM3", "PK-232", "2400").Result, TOptionCheck::Advisory);
    EXPECT_EQ(CheckModemBaud("COM3", "PK-232", "fast").Text, "\"fast\" is not a proper baud rate, must be numeric.");
    EXPECT_EQ(CheckModemBaud("COM3", "Local Loop", "1200").Result, TOptionCheck::Pass);
    // The rate depends on both the type and the port's device name: Bluetooth lowers the PTC-IIusb
    // from 115200 to 38400, while the PTC-IIpro gets 57600 here whatever the name.
    EXPECT_EQ(DefaultBaudForPort("PTC-IIusb", "USB Bluetooth serial"), "38400");
    EXPECT_EQ(DefaultBaudForPort("PTC-IIpro", "anything"), "57600");
    EXPECT_EQ(DefaultBaudForPort("PTC-IIusb", "SCS PTC-IIusb"), "115200");
}

TEST(ConnectionTables, RadioTypeConversions)
{
    EXPECT_EQ(LoadedRadioType("Icom", ""), "Icom-CIV");
    // The second argument matters for "Icom-NMEA": "20" turns it into the M803, "05" leaves it
    // alone.
    EXPECT_EQ(LoadedRadioType("Icom-NMEA", "20"), "Icom-M803");
    EXPECT_EQ(LoadedRadioType("Icom-NMEA", "05"), "Icom-NMEA");
    EXPECT_EQ(LoadedRadioType("Kenwood*", ""), "Kenwood");
    EXPECT_EQ(StoredRadioType("Icom-CIV"), "Icom");
    // Not reversible by name alone: the M710 is stored as "Icom-NMEA", which can load as
    // "Icom-NMEA" again.
    EXPECT_EQ(StoredRadioType("Icom-M710"), "Icom-NMEA");
    EXPECT_EQ(StoredRadioType("Icom-M802"), "Icom-M802");
    // The Yaesu-817 needs the line format with two stop bits written out; the CI-V port takes the
    // rate alone, and an empty rate leaves no colon behind.
    EXPECT_EQ(RadioPortSpec("Yaesu-817", "COM4", "4800"), "COM4:4800,N,8,2");
    EXPECT_EQ(RadioPortSpec("Icom-CIV", "COM4", "4800"), "COM4:4800");
    EXPECT_EQ(RadioPortSpec("Icom-CIV", "COM4", ""), "COM4");

    struct Case
    {
        const char* fskMode;
        const char* radio;
        int mode, filters;
        bool dial;
    } cases[] = {
        {"LSB N", "Kenwood", 3, 1, false},
        {"USB", "Kenwood", 2, 2, false},
        {"FSK", "Icom-M710", 5, 2, true},
        {"FSK", "Kenwood", 4, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fskMode);
        const TFSKmodeConversion conv = ConvertFSKmode(c.fskMode, c.radio);
        EXPECT_EQ(conv.RadioMode, c.mode);
        EXPECT_EQ(conv.Filters, c.filters);
        EXPECT_EQ(conv.DialCenter, c.dial);
    }
}

TEST_F(ConnectionFile, RadioDefaultsPerType)
{
    // A stored "<type> baud" key overrides the built-in rate for that type.
    ini_->WriteString("Hardware", "Kenwood baud", "9600");
    const TRadioDefaults m802 = RadioTypeDefaults("Icom-M802", *ini_);
    EXPECT_EQ(m802.Address, "08");
    EXPECT_EQ(m802.Baud, "4800");
    EXPECT_TRUE(m802.Marine);
    const TRadioDefaults kenwood = RadioTypeDefaults("Kenwood", *ini_);
    EXPECT_EQ(kenwood.Baud, "9600");
    EXPECT_EQ(kenwood.RS232, 1);
    EXPECT_EQ(RadioTypeDefaults("Yaesu-817", *ini_).RS232, 0);
    EXPECT_EQ(RadioTypeDefaults("Icom-CIV", *ini_).Baud, "1200");
    // An unlisted type is reported through Known.
    EXPECT_FALSE(RadioTypeDefaults("Homebrew", *ini_).Known);
}

TEST_F(ConnectionFile, LoadConversionsAndDefaults)
{
    ini_->WriteString("Hardware", "DecoderType", "KAM");
    ini_->WriteString("Hardware", "RadioType", "SG-2000");
    ini_->WriteInteger("Hardware", "Control Mode", 1);
    ini_->WriteString("Hardware", "FSKmode", "LSB N");
    TConnectionSettings s = Loaded();
    // Load keeps the type as stored; only the lookup for the list turns it into "KAM+".
    EXPECT_EQ(s.ModemType, "KAM");
    EXPECT_EQ(ModemTypeListEntry(s.ModemType), "KAM+");
    EXPECT_EQ(s.RadioType, "SGC-2000");
    EXPECT_EQ(s.RadioMode, RadioModeLSB);
    // Load writes to the file: the old FSKmode key is emptied once its "N" has moved to "Radio
    // Filters", so the conversion is not repeated at the next load.
    EXPECT_EQ(Hw("FSKmode"), "");
    EXPECT_EQ(Hw("Radio Filters"), "1");
    EXPECT_EQ(s.CenterTone, "1500");

    // Nothing stored: no modem for the station, LSB, tune on.
    TIniFile2 empty(QFile::encodeName(dir_.path()) + "/Empty.ini");
    TConnectionSettings none;
    none.Load(empty, "Hardware");
    EXPECT_EQ(none.ModemType, "");
    EXPECT_EQ(none.RadioMode, DefaultRadioMode);
    // A channel section without a type reads the station's modem from [Hardware].
    TConnectionSettings channel;
    channel.Load(*ini_, "HF Terminal-1");
    EXPECT_EQ(channel.ModemType, "KAM");
    EXPECT_EQ(channel.ReadSection, "Hardware");
    // With no type in either section a channel falls back to "PTC-II", whereas [Hardware] itself
    // stays empty above.
    TConnectionSettings bare;
    bare.Load(empty, "HF Terminal-1");
    EXPECT_EQ(bare.ModemType, "PTC-II");
}

TEST_F(ConnectionFile, SaveRoundTripAndPrevPort)
{
    ini_->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    ini_->WriteString("Hardware", "PTC-IIusb Port", "COM3:57600,N,8,1");
    // Load accepts the type from this key; Save writes it to "RadioType", as checked below.
    ini_->WriteString("Hardware", "Radio Type*", "Yaesu-817");
    ini_->WriteString("Hardware", "RadioPort", "COM4:4800,N,8,2");
    ini_->WriteInteger("Hardware", "Control Mode", 1);
    TConnectionSettings s = Loaded();
    EXPECT_EQ(s.ModemPort, "COM3");
    EXPECT_EQ(s.ModemBaud, "57600");
    // The default amplitude depends on the radio type, not only on the modem.
    EXPECT_EQ(s.FSKAmplitude, DefaultFSKAmplitude("Yaesu-817"));
    ASSERT_TRUE(s.Save(*ini_, "Hardware"));
    // The port has not changed, so no previous port is recorded.
    EXPECT_EQ(Hw("PTC-IIusb Prev Port"), "<none>");
    EXPECT_EQ(Hw("PTC-IIusb FSK Amplitude"), "<none>");  // the default is not stored
    EXPECT_EQ(Hw("RadioPort"), "COM4:4800,N,8,2");
    EXPECT_EQ(Hw("RadioType"), "Yaesu-817");
    EXPECT_EQ(Loaded().RadioType, "Yaesu-817");

    // Three edits in one save: a new port, an amplitude that is no number and one that is valid.
    s.ModemPort = "COM5";
    s.FSKAmplitude = "abc";
    s.PSKAmplitude = "250";
    ASSERT_TRUE(s.Save(*ini_, "Hardware"));
    // The previous port keeps the whole old string, line format included. The new one takes over
    // the unchanged rate: "COM5:57600,N,8,1".
    EXPECT_EQ(Hw("PTC-IIusb Prev Port"), "COM3:57600,N,8,1");
    EXPECT_EQ(Hw("PTC-IIusb Port"), "COM5:57600,N,8,1");
    // The invalid "abc" is dropped without making Save fail.
    EXPECT_EQ(Hw("PTC-IIusb FSK Amplitude"), "<none>");
    EXPECT_EQ(Hw("PTC-IIusb PSK Amplitude"), "250");

    // A type that is not in the list is kept, not stored as empty.
    ini_->WriteString("Hardware", "DecoderType", "SCS-Future");
    TConnectionSettings odd = Loaded();
    ASSERT_TRUE(odd.Save(*ini_, "Hardware"));
    EXPECT_EQ(Hw("DecoderType"), "SCS-Future");
}

TEST_F(ConnectionFile, AdvancedSummary)
{
    // With nothing stored the summary is only the prompt.
    EXPECT_EQ(AdvancedModemSummary(*ini_, "Hardware", "PTC-II"), "Click button to change advanced settings");
    ini_->WriteBool("Hardware", "PTC-II Restart", true);
    ini_->WriteString("Hardware", "PTC-II TxDelay", "40");
    ini_->WriteBool("Hardware", "PTC-II Set Tones", false);
    // The summary names the tones only when they are off, and gives the delay as its bare value.
    // The lines are joined with "\r\n".
    EXPECT_EQ(AdvancedModemSummary(*ini_, "Hardware", "PTC-II"), "Advanced settings:\r\nReset modem\r\nModem tones NOT set\r\n40");
}

TEST(AdvancedModem, PanelsPerType)
{
    const TAdvancedModemSettings::TShown usb = TAdvancedModemSettings::ShownFor("PTC-IIusb");
    EXPECT_TRUE(usb.Reset && usb.Restore && usb.MorseId && usb.TxDelay && usb.CSDelay && usb.BaudLock && usb.SetTones &&
                usb.IgnoreCTS && usb.WriteDebug);
    EXPECT_FALSE(usb.PowerOff || usb.DrOnly || usb.Flow);
    const TAdvancedModemSettings::TShown loop = TAdvancedModemSettings::ShownFor("Local Loop");
    EXPECT_TRUE(loop.Flow && loop.DataAck);
    // The Local Loop is no real modem, so the panels for reset, delay, tones and CTS stay hidden.
    EXPECT_FALSE(loop.Reset || loop.TxDelay || loop.SetTones || loop.IgnoreCTS);
}

TEST_F(ConnectionFile, AdvancedModemStore)
{
    TAdvancedModemSettings a;
    // The last argument marks a server installation, which turns both "disable" options on by
    // default.
    a.Load(*ini_, "Hardware", "DR-7800", true);
    EXPECT_TRUE(a.DisableModemLog && a.DisableAutoDecode);  // server installation
    EXPECT_FALSE(a.Reset);  // on by default only for the PTC-II types
    a.SetTones = false;
    a.MorseId = true;
    a.MorseSpeed = "20";
    // Written after Load, so the object still holds "20". Save goes by its own value: 20 is the
    // default, and the stored "30" is removed instead of overwritten.
    ini_->WriteString("Hardware", "DR-7800 CWID Speed", "30");
    ASSERT_TRUE(a.Save(*ini_, "Hardware", "DR-7800"));
    EXPECT_EQ(Hw("DR-7800 Set Tones"), "0");
    EXPECT_EQ(Hw("DR-7800 CWID Speed"), "<none>");
    EXPECT_EQ(Hw("DR-7800 LockBaudRate"), "-1");  // panel hidden: no change
    a.MorseSpeed = "25";
    ASSERT_TRUE(a.Save(*ini_, "Hardware", "DR-7800"));
    EXPECT_EQ(Hw("DR-7800 CWID Speed"), "25");
    ini_->WriteBool("Hardware", "PK-232 Set Tones", true);
    TAdvancedModemSettings pk;
    pk.Load(*ini_, "Hardware", "PK-232", false);
    // A save without edits can also remove a key: the tones stored as on are gone afterwards.
    ASSERT_TRUE(pk.Save(*ini_, "Hardware", "PK-232"));
    EXPECT_EQ(Hw("PK-232 Set Tones"), "<none>");
}

TEST_F(ConnectionFile, RadioOptionsStore)
{
    TRadioOptionsSettings m802;
    m802.Load(*ini_, "Hardware", "Icom-M802", true);
    EXPECT_EQ(m802.Vfo, "");
    EXPECT_TRUE(m802.LockDial);
    EXPECT_FALSE(TRadioOptionsSettings::ShownFor("Icom-M802", true).IcomModes);
    ASSERT_TRUE(m802.Save(*ini_, "Hardware", "Icom-M802", true));
    // The empty VFO is stored as an empty key, not left out.
    EXPECT_EQ(Hw("VFO/Memory"), "");
    EXPECT_EQ(Hw("Radio Filters"), "2");

    // These keys are shared by all radio types. "M12" is a value the Yaesu does not take over, so
    // it loads "A"; with "Lock Dial" removed, the Yaesu's own default, off, shows instead of the
    // M802's.
    ini_->WriteString("Hardware", "VFO/Memory", "M12");
    ini_->RemoveKey("Hardware", "Lock Dial");
    TRadioOptionsSettings yaesu;
    yaesu.Load(*ini_, "Hardware", "Yaesu-817", true);
    EXPECT_EQ(yaesu.Vfo, "A");
    EXPECT_EQ(yaesu.YaesuUSB, "0A");
    EXPECT_FALSE(yaesu.LockDial);
    yaesu.Rts = false;
    ASSERT_TRUE(yaesu.Save(*ini_, "Hardware", "Yaesu-817", true));
    // Switches that differ from the default are stored under the radio's name; the untouched DTR
    // is left out.
    EXPECT_EQ(Hw("Yaesu-817 RTS Enabled"), "0");
    EXPECT_EQ(Hw("Yaesu-817 DTR Enabled"), "<none>");

    TRadioOptionsSettings m710;
    m710.Load(*ini_, "Hardware", "Icom-M710", true);
    m710.IcomUSB = "j3e";
    ASSERT_TRUE(m710.Save(*ini_, "Hardware", "Icom-M710", true));
    // Mode names are stored in upper case, and the key says "Icom-710", without the "M" of the
    // type.
    EXPECT_EQ(Hw("Icom-710 USB"), "J3E");
}
