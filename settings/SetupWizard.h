#pragma once
// The rules of the setup wizard that need no widgets: the page hints, the radio type corrections and
// baud choices, the notes of the closing page, and the keys Finish writes for the modem and the radio
// ([Hardware] of the common settings file). The window is ui/WizardForm. Main thread.

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;

namespace WizardKeys {
inline constexpr char Settings[] = "Settings";
inline constexpr char SetupWizard[] = "Setup Wizard";
inline constexpr char HidePasswords[] = "Hide Passwords";
inline constexpr char SendQTH[] = "Send QTH";
inline constexpr char HideLatLon[] = "HideLatLon";
inline constexpr char IgnoreCTSSuffix[] = " Ignore CTS";
}  // namespace WizardKeys

inline constexpr char PTCControlPortModemTypes[] = "PTC-II,PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400";
inline constexpr char IcomMarineRadioTypes[] =
    "Icom-M803,Icom-M802,Icom-802,Icom-M801e,Icom-M710RT,Icom-M700pro,Icom-M710,Icom-710,Icom-NMEA";
inline constexpr char CloneJackRadioTypes[] = "Icom-M710,Icom-M710RT,Icom-710,Icom-M700pro,Icom-NMEA";
// The "Other modem types" list of the modem page.
inline constexpr char WizardOtherModemTypes[] =
    "PTC-II,PTC-IIe,PTC-IInet,PTC-IItrx,KAM+,KAM-98,KAM-XL,PK-232,PK-900,DSP-1232,DSP-2232,MFJ-1276,MFJ-1278B,DXP38,PTC-1";
// Modems that need no COM port or baud rate on the modem page.
inline constexpr char WizardPortlessModemTypes[] = "PTC-IIusb,PTC-IIIusb,DR-7800,DR-7400,Local Loop,None";

// Case-insensitive membership in a comma list.
bool InWizardList(const QByteArray& name, const char* list);

// --- Systems, callsigns, location -----------------------------------------------------------------

// The Callsigns page hint ("" when complete); upperName is the system's name in capitals.
QByteArray CallsignHint(const QByteArray& systemName, const QByteArray& callsign, bool passwordShown,
                        const QByteArray& password);
// The Location page hint ("" when complete).
QByteArray LocationHint(const QByteArray& latitude, const QByteArray& longitude);
// The box texts of a position (NoValue gives the question-mark forms).
QByteArray WizardLatitudeText(double latitude);
QByteArray WizardLongitudeText(double longitude);

// --- Modem page ------------------------------------------------------------------------------------

QByteArray ModemPageHint(bool anyButton, bool otherButton, const QByteArray& otherText, const QByteArray& modemType,
                         const QByteArray& port, const QByteArray& baud);
// The baud shown after the type's corrections; items are the type's rates.
QByteArray CorrectedModemBaud(const QByteArray& modemType, const QByteArrayList& items, const QByteArray& baud);
// The closing page's firmware note ("" when none).
QByteArray FirmwareNote(const QByteArray& modemType, const QByteArray& firmwareVersion);

struct TWizardModemChoice
{
    QByteArray Type;  // SelectedModemType
    QByteArray Port, Baud;
    QByteArray FoundModelPort;  // "<model>:<port>" of the last search; empty when none
    bool CTSWasOn = false;
};
// "DecoderType", "<type> Port" and "<type> Ignore CTS". The save routines of the pages give false
// when a key could not be written.
bool SaveWizardModem(TIniFile2& common, const TWizardModemChoice& choice);

// --- Radio pages -----------------------------------------------------------------------------------

// The type shown for the stored "Radio Type*" / "RadioType" and "IcomAddress".
QByteArray WizardShownRadioType(const QByteArray& stored, const QByteArray& icomAddress);
struct TWizardRadioBaud
{
    QByteArrayList Items;
    QByteArray Shown;
};
TWizardRadioBaud WizardRadioBaud(const QByteArray& radioType, const TIniFile2& common);
// Types whose baud is written at once when changed.
bool RadioBaudWrittenAtOnce(const QByteArray& radioType);
QByteArray DefaultRemoteID(const QByteArray& radioType);
// The radio address box applies (Icom radios).
bool RadioAddressApplies(const QByteArray& radioType);
QByteArray RadioPageHint(bool yes, bool no, const QByteArray& radioType, bool comPort, const QByteArray& port,
                         const QByteArray& baud);
QByteArray RadioNote(bool yes, const QByteArray& radioType, const QByteArray& modemType);

struct TWizardRadioChoice
{
    bool Touched = false;  // the radio settings were shown or changed
    bool Yes = false;
    QByteArray RadioType;
    QByteArray TypeOnEntry;
    QByteArray Port, Baud;
    QByteArray PortOnEntry;  // "RadioPort" as loaded
    QByteArray Address;      // the address box; empty: the type's default
    bool AddressEdited = false;
    bool ModemPortCable = false;  // the modem's control port
    bool ComPortCable = false;
    QByteArray ModemType;
};
bool SaveWizardRadio(TIniFile2& common, const TWizardRadioChoice& choice);
// The radio end of the cable; partTwoEnabled with remote: the REMOTE connector chosen.
bool SaveWizardRadioJack(TIniFile2& common, const QByteArray& modemType, const QByteArray& radioType,
                         bool partTwoEnabled, bool remote);
