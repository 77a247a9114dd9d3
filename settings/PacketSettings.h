#pragma once
// The rules of the packet settings dialog: which TNC types a section offers, the values shown for
// the keys of "Packet Client" or "Packet Server" in the common settings file, what a TNC type
// changes on the dialog, and what OK writes. The dialog (ui/PacketSettingsForm) only mirrors these
// fields. Main thread.

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;

// Settings keys of a packet section; radio port 2 keys carry " 2".
namespace PacketKeys {
inline constexpr char DecoderType[] = "DecoderType";
inline constexpr char PortSettings[] = "Port Settings";
inline constexpr char ShowLinkMessages[] = "Show Link Messages";
}  // namespace PacketKeys

// The boxes of one radio port page, as texts. CheckTime is in seconds.
struct TPacketPortFields
{
    QByteArray TxDelay, Persistence, SlotTime, MaxFrames, FrackTime, MaxTries, ResponseDelay, CheckTime,
        RadioBaud, TxLevel, PacketLength;
    bool operator==(const TPacketPortFields&) const = default;
};

class TPacketSettings
{
public:
    explicit TPacketSettings(const QByteArray& section) : Section(section) {}

    // The PTC-II family, and for a client section also the KAM, PK, DSP and AGW types.
    static QByteArrayList DecoderTypes(const QByteArray& section);
    static QByteArrayList BaudRates();  // 4800 ... 115200
    // The serial speed shown when the stored one is not offered.
    static QByteArray DefaultBaud(const QByteArray& decoderType);
    // What a TNC type decides on the dialog.
    static bool ShowsPort2(const QByteArray& decoderType);
    static bool TxLevelEnabled(const QByteArray& decoderType);
    static QByteArrayList RadioBaudItems(const QByteArray& decoderType);

    // Reads the section (defaults from [Hardware] where the keys are missing).
    void Load(const TIniFile2& common);
    // Writes every key; the shared timing boxes of port 1 go to both ports.
    // False when a key could not be written.
    bool Save(TIniFile2& common) const;

    QByteArray Section;
    QByteArray DecoderType;
    QByteArray ComPort;   // port name (or device path)
    QByteArray BaudRate;  // serial speed text
    bool ShowLinkMessages = false;
    TPacketPortFields Port[2];
};
