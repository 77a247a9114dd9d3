#pragma once
// The modem and radio connection of one section of the common settings file ("Hardware" for the
// station, "HF Terminal-<n>" for an HF server channel): the tables of modem and radio types, what a
// type decides (baud rates, tones, amplitude ranges, radio defaults), the conversions of older keys
// at load, and the keys written on OK. The options window's Connection page, the connection panel
// of the HF server channels and the setup wizard all edit a TConnectionSettings; their widgets only
// mirror its fields. Main thread.
//
// Keys are stored per modem type ("<type> Port", "<type> Center Tone", ...) so switching the type
// brings back that type's own values.

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;

namespace HardwareKeys {
inline constexpr char Section[] = "Hardware";
inline constexpr char DecoderType[] = "DecoderType";
inline constexpr char DecoderPort[] = "DecoderPort";
inline constexpr char ControlMode[] = "Control Mode";
inline constexpr char RadioTypeChosen[] = "Radio Type*";
inline constexpr char RadioType[] = "RadioType";
inline constexpr char RadioPort[] = "RadioPort";
inline constexpr char IcomAddress[] = "IcomAddress";
inline constexpr char RadioMode[] = "Radio Mode";
inline constexpr char FSKDialCenter[] = "FSKDialCenter";
inline constexpr char FSKmode[] = "FSKmode";
inline constexpr char RadioFilters[] = "Radio Filters";
inline constexpr char TuneEnabled[] = "Tune Enabled";
inline constexpr char IcomNmeaRS232[] = "Icom-NMEA RS232";
inline constexpr char ShowLinkMessages[] = "ShowLinkMessages";
inline constexpr char WriteDebugInfo[] = "Write Debug Info";
// Suffixes after the modem type.
inline constexpr char PortSuffix[] = " Port";
inline constexpr char PrevPortSuffix[] = " Prev Port";
inline constexpr char CenterToneSuffix[] = " Center Tone";
inline constexpr char FSKAmplitudeSuffix[] = " FSK Amplitude";
inline constexpr char PSKAmplitudeSuffix[] = " PSK Amplitude";
inline constexpr char RS232modeSuffix[] = " RS232mode";
// Suffixes after the radio type ([Hardware] only).
inline constexpr char RadioBaudSuffix[] = " baud";
inline constexpr char RadioRS232Suffix[] = " RS232";
}  // namespace HardwareKeys

// Control Mode values.
enum TRadioControlMode : int { RadioControlNone = 0, RadioControlDirectCom = 1, RadioControlDirectModem = 2, RadioControlViaModem = 3 };
// Radio Mode values. A stored value outside 2..5 shows LSB.
enum TRadioAudioMode : int { RadioModeUSB = 2, RadioModeLSB = 3, RadioModeFSK = 4, RadioModeAFSK = 5 };
// The one default of "Radio Mode" (the drivers read the same).
inline constexpr int DefaultRadioMode = RadioModeLSB;

// --- Modem types ---------------------------------------------------------------------------------

struct TModemTypeInfo
{
    const char* Name;
    const char* CenterTone;   // default "<type> Center Tone"
    bool ToneEditable;        // software-set tones (a fixed tone is shown greyed)
    int MaxProtocolLevel;     // highest forwarding protocol level, 0..4
    int AmplitudeLow, AmplitudeHigh;  // FSK/PSK range; 0, 0: none
    bool RadioViaModem;       // control modes 2 and 3 offered
};

// The modem types offered, in order (the options window, the panel and the wizard).
QByteArrayList ModemTypeList();
// The table row of a type (ignoring case; "KAM" is "KAM+"); a type not in the list gets the row of
// "None" with its own name.
TModemTypeInfo ModemTypeInfo(const QByteArray& modemType);
bool IsKnownModemType(const QByteArray& modemType);
// The list entry a stored type selects: "KAM" gives "KAM+"; empty for a type not in the list.
QByteArray ModemTypeListEntry(const QByteArray& storedType);
QByteArrayList ModemBaudList(const QByteArray& modemType);
QByteArray CenterToneHint(const QByteArray& modemType);
// The amplitude boxes apply (PTC-II family and "Local Loop").
bool HasAmplitudes(const QByteArray& modemType);
// The range of the FSK and PSK amplitudes; false when the type has none to check.
bool AmplitudeRange(const QByteArray& modemType, int& low, int& high);
// The modems searched on USB and the ones probed on the network.
bool IsUsbSearchModem(const QByteArray& modemType);
bool IsNetworkProbeModem(const QByteArray& modemType);
bool IsLocalLoopType(const QByteArray& modemType);
// The baud rate chosen when a port is picked: 57600 for the PTC-II/e/ex/pro, 38400 for a
// Bluetooth device, else the fastest of the type's list.
QByteArray DefaultBaudForPort(const QByteArray& modemType, const QByteArray& deviceDescription);
// "Direct using <type> control port" or the plain PTC-II caption.
QByteArray DirectModemCaption(const QByteArray& modemType);
// The modem's control port has an RS-232/TTL choice (the "RS-232" box is shown).
bool HasRS232Choice(const QByteArray& modemType);

// --- Radio types ---------------------------------------------------------------------------------

QByteArrayList DirectRadioTypes();
QByteArrayList ViaModemRadioTypes();  // "Icom", "Kenwood", "SGC", "Yaesu"
QByteArrayList RadioTypesForMode(int controlMode);
bool IsMarineRadio(const QByteArray& radioType);
bool IsIcomMarineRadio(const QByteArray& radioType);
bool IsIcomHamRadio(const QByteArray& radioType);
bool IsFixedFrequencyRadio(const QByteArray& radioType);

struct TRadioDefaults
{
    bool Known = false;           // the type has a row
    bool SetsAddress = false;     // Address applies (may be empty: emptied)
    QByteArray Address;
    QByteArrayList BaudItems;     // empty: unchanged
    QByteArray Baud;              // empty: unchanged
    int RS232 = -1;               // -1 unchanged, 0 unchecked, 1 checked
    bool RS232Enabled = true;
    bool Marine = false;
};
// What choosing the radio type applies; baud and RS-232 defaults are read from [Hardware] of common.
TRadioDefaults RadioTypeDefaults(const QByteArray& radioType, const TIniFile2& common);

// "RadioType" as stored for a chosen type ("Icom-M710" -> "Icom-NMEA", "Icom-CIV" -> "Icom" ...).
QByteArray StoredRadioType(const QByteArray& chosenType);
// The chosen type from the stored keys: "Icom"/"Icom*" -> "Icom-CIV", "Kenwood*" -> "Kenwood",
// "Icom-NMEA" -> the Icom marine model of that remote ID (decimal reading of the address).
QByteArray LoadedRadioType(const QByteArray& stored, const QByteArray& icomAddress);
// "RadioPort": port, ":" and baud, ",N,8,2" for the Yaesu and Kenwood radios; the port alone
// without a baud.
QByteArray RadioPortSpec(const QByteArray& radioType, const QByteArray& port, const QByteArray& baud);
// The port box text of a stored description: a network modem's or radio's address and port
// ("192.168.1.20:6000", "T8000"), else the port name.
QByteArray ShownPortOfDescription(const QByteArray& description);
// port + ":" + baud (+ "," + settings).
QByteArray BuildPortSpec(const QByteArray& port, const QByteArray& baud, const QByteArray& settings = QByteArray());

// The older "FSKmode" key: the audio mode and filter value it stands for.
struct TFSKmodeConversion
{
    int RadioMode = DefaultRadioMode;
    int Filters = 2;
    bool DialCenter = false;  // FSK became AFSK on an Icom marine radio
};
TFSKmodeConversion ConvertFSKmode(const QByteArray& fskMode, const QByteArray& radioType);

// --- The connection of one section -----------------------------------------------------------------

struct TConnectionSettings
{
    QByteArray ModemType;      // as stored or chosen (may be a type not in the list)
    QByteArray ModemPort;      // port name, device path or network "host:port"
    QByteArray ModemBaud;
    QByteArray StoredModemPort;  // the type's Port key as read (for Prev Port)
    QByteArray CenterTone;
    QByteArray FSKAmplitude, PSKAmplitude;
    int ControlMode = RadioControlNone;
    QByteArray RadioType;
    QByteArray RadioPort, RadioBaud;
    QByteArray IcomAddress;
    bool RS232 = false;
    int RadioMode = DefaultRadioMode;
    bool DialCenter = false;
    bool TuneEnabled = true;

    // Reads the section; readSection empty: the section. A section without "DecoderType" reads the
    // station's [Hardware] when that has one. The old FSKmode key is converted into readSection at
    // once (its only write).
    void Load(TIniFile2& common, const QByteArray& section, const QByteArray& readSection = QByteArray());
    // The per-type values (port, tone, amplitudes) of another modem type.
    void LoadModemType(const TIniFile2& common, const QByteArray& modemType);
    // Writes every key of the section; the port's old value goes to "<type> Prev Port" when it
    // changes. False when a write failed.
    bool Save(TIniFile2& common, const QByteArray& section) const;

    QByteArray ReadSection;  // where Load read
};

// The advanced-settings summary of the options window's modem button.
QByteArray AdvancedModemSummary(const TIniFile2& common, const QByteArray& section, const QByteArray& modemType);
