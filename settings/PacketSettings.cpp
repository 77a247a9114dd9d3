/*
 * Loads and saves the packet modem settings of one ini section and supplies the choices its boxes
 * offer for a decoder type. Load fills the text fields, falling back to the "Hardware" section for
 * the modem and its port, and Save turns the number boxes back into integers. Both walk the same
 * key table, so a key added there is read and written alike. Some values belong to both radio
 * ports: they are read from the port-1 key, and Save takes them from Port[0] and writes them under
 * both keys.
 */
#include "PacketSettings.h"

#include "IniFile2.h"
#include "ItemLists.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <limits>

namespace {

// One integer setting of a radio port; the member pointer lets Load and Save handle every row with
// the same loop.
struct TNumberKey
{
    const char* key;
    QByteArray TPacketPortFields::*field;
    // Used when the key is missing on loading and when the box holds no number on saving.
    int defaultValue;
};

// Table order is the order OK writes them (Check Time is handled apart: seconds on screen).
const TNumberKey NumberKeys[] = {
    {"Tx Delay", &TPacketPortFields::TxDelay, 500},
    {"Persistence", &TPacketPortFields::Persistence, 63},
    {"Slot Time", &TPacketPortFields::SlotTime, 100},
    {"Max Frames", &TPacketPortFields::MaxFrames, 4},
    {"Frack Time", &TPacketPortFields::FrackTime, 5000},
    {"Max Tries", &TPacketPortFields::MaxTries, 10},
    {"Response Delay", &TPacketPortFields::ResponseDelay, 500},
};
constexpr int CheckTimeDefaultMs = 300000;
constexpr int TxLevelDefault = 500;
constexpr int PacketLengthDefault = 128;

// Shared by both radio ports: the port-1 boxes are stored under both keys.
bool IsSharedKey(const char* key)
{
    // Names must match the table's spelling; a key left out here is stored separately for each
    // port.
    return IsInList(QByteArray(key), QByteArrayLiteral("Max Frames,Frack Time,Max Tries,Response Delay"), ',');
}

// Index 0 gives the plain key and index 1 adds " 2", so "Tx Delay" becomes "Tx Delay 2".
QByteArray PortKey(const char* key, int index)
{
    return index == 0 ? QByteArray(key) : QByteArray(key) + " 2";
}

// Seconds on screen to milliseconds; a value that does not fit is taken as not a number.
int CheckTimeMs(const QByteArray& secondsText)
{
    // The default is divided to seconds because the next step multiplies it back: 300 gives 300000
    // ms.
    const qint64 seconds = StrToIntDefault(TrimBlanks(secondsText), CheckTimeDefaultMs / 1000);
    // The product is formed in 64 bits so that the range test sees the true value: 3000000 seconds
    // make 3000000000 ms, above the int limit, and yield 300000.
    const qint64 ms = seconds * 1000;
    if (ms > std::numeric_limits<int>::max() || ms < std::numeric_limits<int>::min())
        return CheckTimeDefaultMs;
    return int(ms);
}

// A T or U in either case followed by an integer, such as "T8000"; the letter alone does not
// count.
bool IsLetterPortName(const QByteArray& name)
{
    return name.size() > 1 && (AsciiUpper(name.at(0)) == 'T' || AsciiUpper(name.at(0)) == 'U') && IsIntegerText(name.mid(1));
}

// The port box text of a description: the port name, or a network engine's address with its port
// ("127.0.0.1:T8000", "agwpc:8000"), which the port name alone would lose.
QByteArray PortBoxText(const QByteArray& description)
{
    const QByteArray name = PortNameFromSpec(description);
    if (IsLocalOrIpAddress(name) && IsNetworkPortName(description))
        return PortKeyFromSpec(description);
    // A host name (resolved when the port opens) is followed by the engine's port, not a speed.
    const QByteArray host = TrimBlanks(name);
    const int colon = int(description.indexOf(':'));
    // Serial names, plain numbers and letter ports are excluded, since what follows their colon is
    // not an engine's port.
    if (colon > 0 && !host.isEmpty() && !IsSerialPortName(host) && !IsFloatText(host) && !IsLetterPortName(host)) {
        QByteArray rest = description.mid(colon + 1);
        // Only the part up to the next colon counts, because Save appends the speed after the
        // port: "agwpc:8000:57600,N,8,1" still gives "agwpc:8000".
        const QByteArray port = TrimBlanks(NextToken(rest, QByteArrayLiteral(":")));
        if (IsIntegerText(port) || IsLetterPortName(port))
            return host + ':' + port;
    }
    return name;
}

}  // namespace

QByteArrayList TPacketSettings::DecoderTypes(const QByteArray& section)
{
    QByteArrayList types = QByteArray(PTC2FamilyTypes).split(',');
    // The further modems are offered only when the section name contains "Client", in any case.
    if (PosNoCase("Client", section) > 0)
        types += QByteArrayLiteral("KAM+,KAM-98,KAM-XL,KPC-3,PK-232,PK-900,DSP-1232,DSP-2232,AGW-PE").split(',');
    return types;
}

QByteArrayList TPacketSettings::BaudRates()
{
    return QByteArrayLiteral("4800,9600,19200,38400,57600,115200").split(',');
}

QByteArray TPacketSettings::DefaultBaud(const QByteArray& decoderType)
{
    if (IsInList(decoderType, QByteArrayLiteral("PTC-II,PTC-IIe,PTC-IIex,PTC-IIpro"), ','))
        return QByteArrayLiteral("57600");
    if (IsInList(decoderType, QByteArrayLiteral("PTC-IIusb,DR-7400,DR-7800"), ','))
        return QByteArrayLiteral("115200");
    // Any other type gets the highest rate, so the list must stay in ascending order.
    return BaudRates().last();
}

bool TPacketSettings::ShowsPort2(const QByteArray& decoderType)
{
    return TextEquals(decoderType, "PTC-II") || TextEquals(decoderType, "PTC-IIpro");
}

bool TPacketSettings::TxLevelEnabled(const QByteArray& decoderType)
{
    return IsPTC2FamilyType(decoderType) || IsInList(decoderType, QByteArrayLiteral("KAM-98,KAM-XL"), ',');
}

QByteArrayList TPacketSettings::RadioBaudItems(const QByteArray& decoderType)
{
    QByteArrayList items = QByteArrayLiteral("300,1200,9600,19200").split(',');
    if (IsPTC2FamilyType(decoderType))
        items.prepend(QByteArrayLiteral("R300"));
    return items;
}

void TPacketSettings::Load(const TIniFile2& common)
{
    // The type has to be known before the port is read, as it forms the fallback key, for example
    // "PTC-II Port", and selects the default speed.
    DecoderType = common.ReadString(Section, PacketKeys::DecoderType,
                                     common.ReadString("Hardware", "DecoderType", QByteArrayLiteral("PTC-II")));
    const QByteArray port = common.ReadString(Section, PacketKeys::PortSettings,
                                              common.ReadString("Hardware", DecoderType + " Port", QByteArray()));
    ComPort = PortBoxText(port);
    BaudRate = BaudTextFromSpec(port);
    // A speed outside the offered list, such as a network port number or an empty text, is
    // replaced by the modem's default.
    if (!BaudRates().contains(BaudRate))
        BaudRate = DefaultBaud(DecoderType);
    ShowLinkMessages = common.ReadBool(Section, PacketKeys::ShowLinkMessages, false);

    for (int index = 0; index < 2; ++index) {
        TPacketPortFields& fields = Port[index];
        for (const TNumberKey& number : NumberKeys) {
            // The port-2 page shows the port-1 values of the shared keys.
            const int from = IsSharedKey(number.key) ? 0 : index;
            fields.*number.field = common.ReadString(Section, PortKey(number.key, from),
                                                     QByteArray::number(number.defaultValue));
        }
        // Both pages read the one key without a suffix; 300000 ms shows as "300".
        const int checkMs = common.ReadInteger(Section, "Check Time", CheckTimeDefaultMs);
        fields.CheckTime = QByteArray::number(checkMs / 1000);
        fields.RadioBaud = common.ReadString(Section, PortKey("Radio Baud", index), QByteArrayLiteral("1200"));
        fields.TxLevel = common.ReadString(Section, PortKey("Tx Level", index), QByteArray::number(TxLevelDefault));
        fields.PacketLength =
            common.ReadString(Section, PortKey("Packet Length", index), QByteArray::number(PacketLengthDefault));
    }
}

bool TPacketSettings::Save(TIniFile2& common) const
{
    bool ok = common.WriteString(Section, PacketKeys::DecoderType, DecoderType);
    // A port box that holds a whole description still gives one port name.
    ok &= common.WriteString(Section, PacketKeys::PortSettings, PortBoxText(TrimBlanks(ComPort)) + ':' + BaudRate + ",N,8,1");
    ok &= common.WriteBool(Section, PacketKeys::ShowLinkMessages, ShowLinkMessages);
    for (const TNumberKey& number : NumberKeys) {
        for (int index = 0; index < 2; ++index) {
            const TPacketPortFields& fields = IsSharedKey(number.key) ? Port[0] : Port[index];
            ok &= common.WriteInteger(Section, PortKey(number.key, index),
                                      StrToIntDefault(TrimBlanks(fields.*number.field), number.defaultValue));
        }
    }
    // Check time is shared too, shown in seconds and stored in milliseconds.
    ok &= common.WriteInteger(Section, "Check Time", CheckTimeMs(Port[0].CheckTime));
    ok &= common.WriteInteger(Section, "Check Time 2", CheckTimeMs(Port[0].CheckTime));
    for (int index = 0; index < 2; ++index) {
        const TPacketPortFields& fields = Port[index];
        // Stored as text because "R300" is a valid choice and not a number.
        ok &= common.WriteString(Section, PortKey("Radio Baud", index), TrimBlanks(fields.RadioBaud));
        ok &= common.WriteInteger(Section, PortKey("Tx Level", index), StrToIntDefault(TrimBlanks(fields.TxLevel), TxLevelDefault));
        ok &= common.WriteInteger(Section, PortKey("Packet Length", index),
                                  StrToIntDefault(TrimBlanks(fields.PacketLength), PacketLengthDefault));
    }
    return ok;
}
