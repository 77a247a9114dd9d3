/*
 * Reads packet settings, offers serial speeds, looks for SCS USB modems on the COM ports, picks an
 * audio level from a frequency table and takes the remote call out of connect text. The routines
 * keep no state between calls. Settings come through CommonIni and port searches through the
 * DecoderSeams hooks; with either one absent the helpers fall back to the default value or to "not
 * found". FindUSBmodem is the one with two stages: the wanted type first, then whichever listed
 * modem turns up, in which case it rewrites the caller's type and port.
 */
#include "ModemRoutines.h"

#include "Decoder.h"
#include "DecoderSeams.h"

#include "DebugLog.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// Ties a modem type of the settings to the device name the port search looks for. FindUSBmodem
// stops at the first row of a type, so a type belongs in the table once.
struct TUsbModem {
    const char* type;
    const char* deviceName;
};

// Sorted by type.
constexpr TUsbModem UsbModems[] = {
    {"DR-7400", "SCS DRAGON 7400"},
    {"DR-7800", "SCS DRAGON 7800"},
    {"PTC-IIIusb", "SCS PTC-IIIusb"},
    {"PTC-IIusb", "SCS PTC-IIusb"},
};

// Without a CommonIni object the default comes back, so callers need no check of their own.
int ModemRoutinesReadInt(const QByteArray& section, const QByteArray& key, int defaultValue)
{
    return CommonIni ? CommonIni->ReadInteger(section, key, defaultValue) : defaultValue;
}

QByteArray ModemRoutinesReadText(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue)
{
    return CommonIni ? CommonIni->ReadString(section, key, defaultValue) : defaultValue;
}

// An uninstalled hook counts as "not there", which sends FindUSBmodem on to its next step.
bool PortHasDevice(const QByteArray& deviceName, const QByteArray& port)
{
    const auto& hook = DecoderSeams().ComPortHasDeviceName;
    return hook && hook(deviceName, port);
}

bool FindPortOfDevice(const QByteArray& deviceName, QByteArray& port)
{
    const auto& hook = DecoderSeams().FindComPortByDeviceName;
    return hook && hook(deviceName, port);
}

}  // namespace

bool IsPTC2FamilyType(const QByteArray& modemType)
{
    return IsInList(modemType, QByteArray(PTC2FamilyTypes), ',');
}

void ReadPacketParams(const QByteArray& section, int radioPort, TPacketParams& params)
{
    // A radio port other than 2 reads the plain keys: port 1 reads "Tx Delay", port 2 reads "Tx
    // Delay 2".
    const QByteArray suffix = radioPort == 2 ? QByteArrayLiteral(" 2") : QByteArray();
    auto key = [&suffix](const char* name) { return QByteArray(name) + suffix; };
    params.TxDelay = ModemRoutinesReadInt(section, key("Tx Delay"), 500);
    params.Persistence = ModemRoutinesReadInt(section, key("Persistence"), 63);
    params.SlotTime = ModemRoutinesReadInt(section, key("Slot Time"), 100);
    params.MaxFrames = ModemRoutinesReadInt(section, key("Max Frames"), 4);
    params.FrackTime = ModemRoutinesReadInt(section, key("Frack Time"), 5000);
    params.MaxTries = ModemRoutinesReadInt(section, key("Max Tries"), 10);
    params.ResponseDelay = ModemRoutinesReadInt(section, key("Response Delay"), 500);
    params.CheckTime = ModemRoutinesReadInt(section, key("Check Time"), 300000);
    params.TxLevel = ModemRoutinesReadInt(section, key("Tx Level"), 300);
    const QByteArray baud = ModemRoutinesReadText(section, key("Radio Baud"), QByteArrayLiteral("1200"));
    // One setting holds one or two speeds, parted by the first "/" or blank. "1200/9600" splits at
    // 4 into "1200" and "9600". A plain "1200" leaves split at the end of the text, so the second
    // part is empty and takes the first speed.
    qsizetype split = 0;
    while (split < baud.size() && baud.at(split) != '/' && baud.at(split) != ' ')
        ++split;
    params.RadioBaud = TrimBlanks(baud.left(split));
    params.RadioBaud2 = TrimBlanks(baud.mid(split + 1));
    if (params.RadioBaud2.isEmpty())
        params.RadioBaud2 = params.RadioBaud;
    params.PacketLength = ModemRoutinesReadInt(section, key("Packet Length"), 128);
}

QByteArray ModemBaudRates(const QByteArray& modemType)
{
    // Whole list entries are compared here, while the DXP38 test below takes any type that begins
    // so, in either case. A type found in none of the lists gets the speeds of the last return.
    auto in = [&modemType](const char* list) { return IsInList(modemType, QByteArray(list), ','); };
    if (IsPTC2FamilyType(modemType))
        return QByteArrayLiteral("9600,19200,38400,57600,115200");
    if (in("PK-900,DSP-232,DSP-1232,DSP-2232"))
        return QByteArrayLiteral("1200,2400,4800,9600,19200");
    if (in("KAM,KAM-plus,KAM+"))
        return QByteArrayLiteral("1200,2400,4800,9600");
    if (in("KAM-98,KAM-XL"))
        return QByteArrayLiteral("1200,2400,4800,9600,19200,38400");
    if (in("PTC-1,PTC-plus"))
        return QByteArrayLiteral("1200,2400,4800,9600,19200,38400");
    if (AsciiUpperText(modemType).startsWith("DXP38"))
        return QByteArrayLiteral("9600,19200,38400,57600");
    if (in("MFJ-1276,MFJ-1278B"))
        return QByteArrayLiteral("1200,2400,4800,9600,19200");
    if (in("D-Star"))
        return QByteArrayLiteral("4800,9600,19200,38400");
    if (in("Local Loop,LocalLoop"))
        return QByteArrayLiteral("110,300,600,1200,2400,4800,9600,19200,38400,57600,115200");
    return QByteArrayLiteral("1200,2400,4800,9600");
}

bool FindUSBmodem(QByteArray& modemType, QByteArray& portDescription)
{
    for (const TUsbModem& modem : UsbModems) {
        // TextEquals compares the given type with the table's; a type that is no USB modem matches
        // no row and goes straight to the search for any listed modem.
        if (!TextEquals(modemType, QByteArray(modem.type)))
            continue;
        const QByteArray device(modem.deviceName);
        const QByteArray portName = PortNameFromSpec(portDescription);
        // The configured port is tried first, so a modem found there keeps its description
        // unchanged, speed included.
        if (PortHasDevice(device, portName)) {
            WriteDebugLog(9, "FindUSBmodem: Specified modem (" + device + ") found on specified port (" + portName +
                                 ")");
            return true;
        }
        QByteArray found;
        if (FindPortOfDevice(device, found)) {
            // The new description replaces the old one whole, so a speed set there is lost: a find
            // on COM5 gives "COM5:115200".
            portDescription = found + ":115200";
            WriteDebugLog(9, "FindUSBmodem: Specified modem (" + device + ") found on different port (" + found + ")");
            return true;
        }
        break;
    }
    WriteDebugLog(9, "FindUSBmodem: Specifed modem not found (" + modemType + ")");
    // Table order decides when several modems are plugged in. Type and description change together
    // here, and only after a find, so a failed search leaves both as they were.
    for (const TUsbModem& modem : UsbModems) {
        const QByteArray device(modem.deviceName);
        QByteArray found;
        if (FindPortOfDevice(device, found)) {
            modemType = modem.type;
            portDescription = found + ":115200";
            WriteDebugLog(9, "FindUSBmodem: Found " + device + "modem on port " + found);
            return true;
        }
    }
    return false;
}

int AmplitudeFromTable(const QByteArray& table, double kHz)
{
    const QByteArray text = TrimBlanks(table);
    if (text.isEmpty())
        return 0;
    bool isList = false;
    // One separator anywhere makes the text a list; without one it is a single level used at any
    // frequency, such as "150".
    for (char c : text)
        isList = isList || c == ';' || c == ',' || c == '/' || c == ':';
    if (!isList)
        return StrToIntDefault(text, 0);
    int level = 0;
    // A negative distance means that no item has been taken yet, so the first valid item is
    // accepted however far off it is.
    double bestDistance = -1;
    QByteArray rest = text;
    while (!TrimBlanks(rest).isEmpty()) {
        QByteArray item = NextToken(rest, QByteArrayLiteral(";,"));
        const QByteArray frequencyText = NextToken(item, QByteArrayLiteral("/:"));
        const QByteArray levelText = TrimBlanks(item);
        // An item without a readable frequency or level is passed over and the rest still count;
        // if none is valid the result is 0.
        if (!IsFloatText(frequencyText) || !IsIntegerText(levelText))
            continue;
        double frequency = StrToFloatDefault(frequencyText, false, 0);
        // For "7.1/100;14.1/150" and 14105 kHz the items become 7100 and 14100 kHz, 7005 and 5
        // away, so the level is 150.
        if (frequency < 1000)
            frequency *= 1000;
        const double distance = std::fabs(frequency - kHz);
        // With equal distances the earlier item stays, because the comparison is strict.
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            level = StrToIntDefault(levelText, 0);
        }
    }
    return level;
}

QByteArray ConnectedCallOfText(const QByteArray& text)
{
    const int at = PosNoCase(QByteArrayLiteral(" to"), text);
    if (at <= 0)
        return {};
    // The position counts from 1: at - 1 is the index of " to", 3 skips it and 1 more skips the
    // blank after it. In "*** CONNECTED to W1AW>" it is 14, so the rest starts at index 17 with
    // "W1AW>".
    QByteArray rest = text.mid(at - 1 + 3 + 1);
    QByteArray word = NextToken(rest, QByteArrayLiteral(" \r\n"));
    word.replace('>', QByteArray());
    return word;
}
