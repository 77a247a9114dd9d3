/*
 * Pins down the conversions between words, numbers and stored settings that the modem code relies
 * on: mode and link texts, selective call codes, connect targets, amplitude tables, baud lists,
 * packet parameters and the search for a USB modem. Most tests run a table of inputs and expected
 * results through one function, with a trace naming the failing row. The link texts are read from
 * a fake decoder whose fields are set before the calls. The last two tests replace the outside
 * world, one with settings stores in a temporary directory and the other with port lookups that
 * read a local list.
 */
#include "DriverTestSupport.h"

#include "DecoderSeams.h"
#include "ModeNames.h"
#include "ModemRoutines.h"

#include "IniFile2.h"
#include "SettingsStores.h"

#include <gtest/gtest.h>

TEST(ModeNamesWords, ModeFromTextAndSets)
{
    struct TCase {
        const char* text;
        int mode;
    };
    const TCase cases[] = {
        {"P3;Clover", dmClover},  // the last recognised word wins
        {"Pactor", dmPactor},
        {"pactor2", dmPactor2},
        {" p1 , Unknown ", dmPactor1},
        {"Ro", dmRobust},
        {"Longpath;;", dmLongpath},
        {"Nothing", 0},
        {"", 0},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(ModeFromText(item.text), item.mode);
    }
    // As a set, "Pactor" covers the plain mode and levels 1 to 4, whereas ModeFromText above gives
    // dmPactor alone for the same word.
    EXPECT_EQ(ModeSetFromText("Pactor,Packet"), DecoderModeBit(dmPactor) | DecoderModeBit(dmPactor1) |
                                                    DecoderModeBit(dmPactor2) | DecoderModeBit(dmPactor3) |
                                                    DecoderModeBit(dmPactor4) | DecoderModeBit(dmPacket));
    // An unknown word adds no bit and does not spoil its neighbours, and "cw" matches in lower
    // case.
    EXPECT_EQ(ModeSetFromText("P2;cw;bogus"), DecoderModeBit(dmPactor2) | DecoderModeBit(dmCW));
}

TEST(ModeNamesWords, ModeAndLinkTexts)
{
    struct TCase {
        int mode;
        const char* toText;
        const char* modeText;
        const char* shortText;
    };
    const TCase cases[] = {
        {0, "", "???", ""},
        {1, "", "Initializing", ""},
        {2, "", "Init Failed", ""},
        {3, "Pactor", "Pactor", "Pr"},
        {7, "Pactor4", "Pactor4", "P4"},
        {8, "Clover", "Clover", "Cl"},
        {13, "Fax", "Fax", "Fx"},
        {14, "", "???", ""},
        {16, "FEC", "FEC", "Fc"},
        {18, "CW", "CW", "CW"},
        {19, "", "???", ""},
        {21, "", "Local", "LL"},
    };
    TFakeDecoder driver;
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.mode);
        EXPECT_EQ(ModeToText(item.mode), item.toText);
        driver.Mode = quint8(item.mode);
        EXPECT_EQ(GetModeText(driver), item.modeText);
        EXPECT_EQ(GetModeShortText(driver), item.shortText);
    }

    struct TLinkCase {
        int mode;
        int submode;
        const char* text;
        const char* shortText;
    };
    // The long and the short text may follow different fields. Packet with lmPactor1 reads
    // "Packet" but "P1", and Amtor with lmToneGen reads "ToneGen" but "At". With lmNone both come
    // from the mode.
    const TLinkCase links[] = {
        {dmPacket, lmPactor1, "Packet", "P1"},
        {dmPactor, lmPactor4, "pactor4", "P4"},
        {dmSitor, lmSitor, "Sitor", "St"},
        {dmAmtor, lmToneGen, "ToneGen", "At"},
        {dmPactor, lmPacket, "Packet", "Pt"},
        {dmFEC, lmNone, "FEC", "Fc"},
    };
    for (const TLinkCase& item : links) {
        SCOPED_TRACE(item.submode);
        driver.Mode = quint8(item.mode);
        driver.LinkSubmode = quint8(item.submode);
        EXPECT_EQ(GetLinkModeText(driver), item.text);
        EXPECT_EQ(GetLinkModeShortText(driver), item.shortText);
    }
}

TEST(ModeNamesWords, SelcalAndConnectCall)
{
    struct TCase {
        const char* text;
        const char* selcal;
    };
    // Letters win over digits: "12A-4" uses the A alone and repeats it. Longer words keep the
    // first letter and the last three, shorter ones repeat the first letter in front, and a part
    // in parentheses replaces the rest. Pure digits need four or five of them, otherwise the
    // result is empty.
    const TCase cases[] = {
        {"ABCDEF", "ADEF"}, {"ab", "AAAB"},   {"12345", "QEMP"}, {"1234", "XQKM"},  {"12A-4", "AAAA"},
        {"x(KL)y", "KKKL"}, {"123", ""},      {"12-34", ""},     {"123456", ""},    {"", ""},
        {"90123", "VXUE"},  {"(01234)", "BQKM"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(MakeSelcal(item.text), item.selcal);
    }

    struct TCallCase {
        const char* target;
        const char* call;
    };
    // The call starts after the first colon, so "a:b:c" keeps "b:c", and it ends at a blank, comma
    // or slash. A leading blank or percent sign is dropped.
    const TCallCase calls[] = {
        {"!PX:W1AW more words", "W1AW"}, {"K1ABC/P", "K1ABC"}, {"%N0CALL", "N0CALL"},
        {" G4XYZ,RELAY", "G4XYZ"},       {"a:b:c", "b:c"},        {"", ""},
    };
    for (const TCallCase& item : calls) {
        SCOPED_TRACE(item.target);
        EXPECT_EQ(ExtractConnectCall(item.target), item.call);
    }
}

TEST(ModeNamesRoutines, AmplitudeAndBaudRates)
{
    struct TCase {
        const char* table;
        double kHz;
        int level;
    };
    // Positions may be in MHz or kHz, so 7 stands for 7000 kHz. At 10600 kHz the distances are
    // 3600 and 3400, and the second item wins. A lone whole number holds for the frequency asked,
    // while "85.5" is not one and gives 0.
    const TCase cases[] = {
        {"7/300;14000:500", 10100, 300},  // 3100 kHz away against 3900
        {"7/300;14000:500", 10600, 500},
        {"7/300,21/700", 14000, 300},     // equal distance: the earlier item
        {"850", 3000, 850},
        {"85.5", 3000, 0},
        {"", 3000, 0},
        {"bad;10/90", 3000, 90},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.table);
        EXPECT_EQ(AmplitudeFromTable(item.table, item.kHz), item.level);
    }

    // The list is compared as one text, so the ascending order and the commas without blanks are
    // part of what is checked.
    EXPECT_EQ(ModemBaudRates("ptc-iiusb"), "9600,19200,38400,57600,115200");
    EXPECT_EQ(ModemBaudRates("PK-232"), "1200,2400,4800,9600");
    EXPECT_EQ(ModemBaudRates("DXP38-B"), "9600,19200,38400,57600");
    EXPECT_EQ(ModemBaudRates("LocalLoop"), "110,300,600,1200,2400,4800,9600,19200,38400,57600,115200");
}

TEST(ModeNamesRoutines, PacketParamsFromSettings)
{
    QTemporaryDir dir;
    // Declared after the directory, so it is destroyed first, while the directory still exists.
    ScopedSettingsStores stores(dir.path().toUtf8() + '/');
    // Port 2 reads keys with the suffix " 2", port 1 the bare keys.
    CommonIni->WriteInteger("Packet", "Max Frames 2", 7);
    CommonIni->WriteString("Packet", "Radio Baud 2", "9600/300");
    CommonIni->WriteString("Packet", "Radio Baud", "300");
    TPacketParams first;
    TPacketParams second;
    ReadPacketParams("Packet", 1, first);
    ReadPacketParams("Packet", 2, second);
    // Nothing was written for these four values of port 1, so they show the defaults.
    EXPECT_EQ(first.TxDelay, 500);
    EXPECT_EQ(first.MaxFrames, 4);
    EXPECT_EQ(first.CheckTime, 300000);
    EXPECT_EQ(first.TxLevel, 300);
    // A single rate fills both fields; "9600/300" for port 2 is split at the slash.
    EXPECT_EQ(first.RadioBaud, "300");
    EXPECT_EQ(first.RadioBaud2, "300");
    EXPECT_EQ(second.MaxFrames, 7);
    EXPECT_EQ(second.RadioBaud, "9600");
    EXPECT_EQ(second.RadioBaud2, "300");
}

TEST(ModeNamesRoutines, FindUsbModemThroughPortScan)
{
    TLogCapture log;
    QByteArrayList devices;  // "port=device name"
    TDecoderSeams seams;
    // The lambdas hold the list by reference, so assigning `devices` later changes which ports
    // exist. For "COM34=SCS PTC-IIusb" the text after the equals sign must match the device
    // exactly, and "COM34" is returned through `port`.
    seams.FindComPortByDeviceName = [&devices](const QByteArray& device, QByteArray& port) {
        for (const QByteArray& pair : std::as_const(devices)) {
            if (pair.mid(pair.indexOf('=') + 1) == device) {
                port = pair.left(pair.indexOf('='));
                return true;
            }
        }
        return false;
    };
    seams.ComPortHasDeviceName = [&devices](const QByteArray& device, const QByteArray& port) {
        return devices.contains(port + '=' + device);
    };
    ScopedDecoderSeams scoped(seams);

    QByteArray type = "Unknown";
    QByteArray description = "COM3:9600";
    // Both arguments are in-out; a failed search has to leave them as they were.
    EXPECT_FALSE(FindUSBmodem(type, description));
    EXPECT_EQ(type, "Unknown");
    EXPECT_EQ(description, "COM3:9600");
    EXPECT_EQ(log.Count("FindUSBmodem: Specifed modem not found (Unknown)"), 1);

    devices = {"COM34=SCS PTC-IIusb", "COM35=SCS DRAGON 7800"};
    type = "PTC-IIusb";
    description = "COM34:115200";
    EXPECT_TRUE(FindUSBmodem(type, description));
    EXPECT_EQ(description, "COM34:115200");
    // The modem is not on COM3, so the search moves to COM34 and replaces the stated 9600 by
    // 115200 as well.
    description = "COM3:9600";
    EXPECT_TRUE(FindUSBmodem(type, description));
    EXPECT_EQ(description, "COM34:115200");
    // The count of one also shows that the direct match before it logged no change of port.
    EXPECT_EQ(log.Count("found on different port (COM34)"), 1);

    // Another type: the table in sorted order finds the DR-7800 first.
    type = "PTC-IIIusb";
    description = "COM3";
    EXPECT_TRUE(FindUSBmodem(type, description));
    EXPECT_EQ(type, "DR-7800");
    EXPECT_EQ(description, "COM35:115200");
    EXPECT_EQ(log.Count("FindUSBmodem: Found SCS DRAGON 7800modem on port COM35"), 1);
}
