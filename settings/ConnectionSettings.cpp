/*
 * Holds the rules for modem and radio types and moves one connection's settings between the ini
 * file and the fields of TConnectionSettings. The free functions answer questions about a type
 * name from the modem table and from fixed comma lists. Load chooses the section to read, takes
 * the radio values first and then calls LoadModemType, because amplitude and RS232 defaults depend
 * on the radio type; it can also write to the file when it converts an old FSK mode text. Save
 * writes to the section it is given, which may differ from the one the values came from. Port,
 * tone, amplitude and RS232 keys begin with the modem type name, so each type keeps its own values
 * when another is chosen.
 */
#include "ConnectionSettings.h"

#include "IniFile2.h"
#include "ItemLists.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "RadioControl.h"
#include "TextUtils.h"

namespace {

using namespace HardwareKeys;

// Row order matters in two ways: ModemTypeList returns the names in this order, and ModemTypeInfo
// copies the last row for a type it does not find. A new modem therefore goes above "None".
const TModemTypeInfo ModemTypeRows[] = {
    {"PTC-II", "1500", true, 4, 10, 1000, true},
    {"PTC-IIe", "1500", true, 4, 20, 2000, false},
    {"PTC-IIex", "1500", true, 4, 30, 3000, false},
    {"PTC-IIusb", "1500", true, 4, 30, 3000, true},
    {"PTC-IIIusb", "1500", true, 4, 30, 3000, true},
    {"PTC-IIpro", "1500", true, 4, 30, 3000, true},
    {"PTC-IInet", "1500", true, 4, 30, 3000, true},
    {"PTC-IItrx", "1500", true, 4, 30, 3000, true},
    {"DR-7400", "1500", true, 4, 30, 6000, true},
    {"DR-7800", "1500", true, 4, 30, 6000, true},
    {"PTC-1", "1300", false, 1, 0, 0, false},
    {"KAM+", "1500", true, 4, 0, 0, false},
    {"KAM-98", "1500", true, 4, 0, 0, false},
    {"KAM-XL", "1500", true, 4, 0, 0, false},
    {"PK-232", "2210", false, 4, 0, 0, false},
    {"PK-900", "2210", false, 4, 0, 0, false},
    {"DSP-1232", "2210", false, 4, 0, 0, false},
    {"DSP-2232", "2210", false, 4, 0, 0, false},
    {"MFJ-1276", "2210", false, 1, 0, 0, false},
    {"MFJ-1278B", "2210", false, 1, 0, 0, false},
    {"DXP38", "2250", false, 4, 0, 0, false},
    {"D-Star", "1500", true, 4, 0, 0, false},
    {"Local Loop", "1500", true, 4, 0, 0, false},
    {"None", "1500", true, 4, 0, 0, false},
};

bool InListCS(const QByteArray& name, const char* list)
{
    return IsInList(name, QByteArray(list), ',');
}

// Adjacent literals are joined with nothing between them, so each line except the last must end
// with a comma; otherwise two radio names merge into one and neither is found. DirectRadioTypes
// returns the names in this order.
const char DirectRadioList[] =
    "Icom-M803,Icom-M802,Icom-M801e,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-CIV,Barrett-2050,Elecraft,"
    "Furuno-1503,Harris-350K,JRC-196,Kenwood,SEA-235,SGC-2000,Codan-9390,T-Bus,Tentec-Orion,Tentec-Jupiter,"
    "Yaesu,Yaesu-450,Yaesu-600,Yaesu-817,Yaesu-8x7,Samyung-3150";
const char MarineRadioList[] =
    "Icom-M803,Icom-M802,Icom-802,Icom-M801e,Icom-M710RT,Icom-M700pro,Icom-M710,Icom-710,Icom-NMEA,SG-2000,"
    "SGC-2000,SEA-235,Codan-9390,Furuno-1503,Yaesu-600,JRC-196,T-Bus,Harris-350K,Barrett-2050";
const char IcomMarineRadioList[] =
    "Icom-M803,Icom-M802,Icom-802,Icom-M801e,Icom-M710RT,Icom-M700pro,Icom-M710,Icom-710,Icom-NMEA";
const char IcomHamRadioList[] = "Icom,Icom-CIV,Icom-CIV*,Icom*";
// Radios that share the single IcomNmeaRS232 setting: RS232DefaultFor reads it for them, and Save
// writes it back when the main section is saved.
const char IcomNmeaRS232Radios[] = "Icom-M700pro,Icom-M710,Icom-M710RT,Icom-NMEA";
const char FullBaudItems[] = "1200,2400,4800,9600,19200,38400,57600";

QByteArray ReadModemKey(const TIniFile2& ini, const QByteArray& section, const QByteArray& type, const char* suffix,
                        const QByteArray& defaultValue)
{
    return ini.ReadString(section, type + suffix, defaultValue);
}

// Gives the RS232 default that Load uses when the modem type has no stored value. The radios in
// IcomNmeaRS232Radios follow their shared setting, true if absent. Of the others, the listed Icom
// CI-V names and the two Yaesu types give false and the rest true, including an empty or unknown
// radio type.
bool RS232DefaultFor(const TIniFile2& common, const QByteArray& radioType)
{
    if (InListCS(radioType, IcomNmeaRS232Radios))
        return common.ReadBool(Section, IcomNmeaRS232, true);
    return !InListCS(radioType, "Icom,Icom-CIV,Icom-CIV*,Icom*,Yaesu-817,Yaesu-8x7");
}

}  // namespace

QByteArrayList ModemTypeList()
{
    QByteArrayList list;
    for (const TModemTypeInfo& row : ModemTypeRows)
        list << QByteArray(row.Name);
    return list;
}

// Looks the type up through ModemTypeListEntry first, so an alias such as "KAM" finds the "KAM+"
// row. The result is a copy and is usable for unknown types too.
TModemTypeInfo ModemTypeInfo(const QByteArray& modemType)
{
    const QByteArray entry = ModemTypeListEntry(modemType);
    for (const TModemTypeInfo& row : ModemTypeRows)
        if (entry == row.Name)
            return row;
    // An unknown type gets the values of the last row but an empty name, so a caller can tell it
    // from a real "None" row, whose name is kept.
    TModemTypeInfo info = ModemTypeRows[std::size(ModemTypeRows) - 1];
    info.Name = "";
    return info;
}

bool IsKnownModemType(const QByteArray& modemType)
{
    return !ModemTypeListEntry(modemType).isEmpty();
}

// Translates a stored type to the table's own spelling, or to an empty text when no row matches.
// IsKnownModemType and ModemTypeInfo both rest on this, so an alias added here works for them as
// well.
QByteArray ModemTypeListEntry(const QByteArray& storedType)
{
    // "KAM" has no row of its own, so without this step it would count as unknown.
    if (TextEquals(storedType, QByteArrayLiteral("KAM")))
        return QByteArrayLiteral("KAM+");
    for (const TModemTypeInfo& row : ModemTypeRows)
        if (TextEquals(storedType, QByteArray(row.Name)))
            return QByteArray(row.Name);
    return QByteArray();
}

QByteArrayList ModemBaudList(const QByteArray& modemType)
{
    return ModemBaudRates(modemType).split(',');
}

QByteArray CenterToneHint(const QByteArray& modemType)
{
    // The tests run from named modems to the general text, so a type that matches none of them,
    // even an unknown one, is described as having software-set tones. "DSP-232" is accepted here
    // although the modem table has no such row.
    if (InListCS(modemType, "PK-232,DSP-232,PK-900,DSP-2232,DSP-1232"))
        return QByteArrayLiteral(
            "The center frequency of the modem's Mark and Space tones. The AEA/Timewave modems are fixed at "
            "2210hz, use this value unless the modem has been modified.");
    if (AsciiUpperText(modemType).startsWith("MFJ"))
        return QByteArrayLiteral(
            "The center frequency of the modem's Mark and Space tones. The MFJ modems are fixed at 2210hz, use "
            "this value unless the modem has been modified.");
    if (TextEquals(modemType, QByteArrayLiteral("PTC-1")))
        return QByteArrayLiteral(
            "The center frequency of the modem's Mark and Space tones. The PTC-1 default is low tones (1300hz), "
            "but high tones (2200hz) can be selected via jumper - see the manual. ");
    if (TextEquals(modemType, QByteArrayLiteral("DXP38")))
        return QByteArrayLiteral(
            "The center frequency of the modem's Mark and Space tones. The DXP38 is fixed at 2250hz for Clover, "
            "and this setting is highly recommended for FSK modes also. ");
    return QByteArrayLiteral(
        "Tones for this modem are set by software, use 1500 Hz or some other value dictated by the receiver's "
        "passband. ");
}

// Accepts the spelling without a blank as well. That one has no table row, so
// ModemTypeInfo("LocalLoop") returns the fallback values with an empty name.
bool IsLocalLoopType(const QByteArray& modemType)
{
    return TextEquals(modemType, QByteArrayLiteral("Local Loop")) || TextEquals(modemType, QByteArrayLiteral("LocalLoop"));
}

bool HasAmplitudes(const QByteArray& modemType)
{
    return IsPTC2FamilyType(modemType) || IsLocalLoopType(modemType);
}

// Leaves low and high untouched for types outside the PTC-II family, so callers must check the
// result before using them. An upper limit of 0 in the table means that the type has no range, and
// also gives false.
bool AmplitudeRange(const QByteArray& modemType, int& low, int& high)
{
    if (!IsPTC2FamilyType(modemType))
        return false;
    const TModemTypeInfo info = ModemTypeInfo(modemType);
    low = info.AmplitudeLow;
    high = info.AmplitudeHigh;
    return high > 0;
}

bool IsUsbSearchModem(const QByteArray& modemType)
{
    return InListCS(modemType, "PTC-IIusb,PTC-IIIusb,DR-7800,DR-7400");
}

bool IsNetworkProbeModem(const QByteArray& modemType)
{
    return InListCS(modemType, "PTC-IInet,DR-7800");
}

QByteArray DefaultBaudForPort(const QByteArray& modemType, const QByteArray& deviceDescription)
{
    // This test comes before the Bluetooth one, so a PTC-IIpro gets 57600 even on a port described
    // as Bluetooth.
    if (InListCS(modemType, "PTC-II,PTC-IIe,PTC-IIex,PTC-IIpro"))
        return QByteArrayLiteral("57600");
    if (PosNoCase(QByteArrayLiteral("Bluetooth"), deviceDescription) > 0)
        return QByteArrayLiteral("38400");
    // Other types start at the last rate of their list, so the order of the text from
    // ModemBaudRates decides the default.
    const QByteArrayList bauds = ModemBaudList(modemType);
    return bauds.isEmpty() ? QByteArray() : bauds.last();
}

// Names the chosen modem, in the table's spelling, only if it is one of the HasRS232Choice types;
// all other types get the fixed PTC-II wording.
QByteArray DirectModemCaption(const QByteArray& modemType)
{
    if (HasRS232Choice(modemType))
        return "Direct using " + ModemTypeListEntry(modemType) + " control port";
    return QByteArrayLiteral("Direct using PTC-II control port");
}

bool HasRS232Choice(const QByteArray& modemType)
{
    return InListCS(modemType, "PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400");
}

QByteArrayList DirectRadioTypes()
{
    return QByteArray(DirectRadioList).split(',');
}

// These short names differ from the direct list: "SGC" here corresponds to "SGC-2000" there, and
// Load converts it when the control mode is a direct one.
QByteArrayList ViaModemRadioTypes()
{
    return QByteArrayLiteral("Icom,Kenwood,SGC,Yaesu").split(',');
}

// Both direct modes share one list. Any other mode value, including RadioControlNone, gives an
// empty list.
QByteArrayList RadioTypesForMode(int controlMode)
{
    if (controlMode == RadioControlDirectCom || controlMode == RadioControlDirectModem)
        return DirectRadioTypes();
    if (controlMode == RadioControlViaModem)
        return ViaModemRadioTypes();
    return {};
}

bool IsMarineRadio(const QByteArray& radioType)
{
    return InListCS(radioType, MarineRadioList);
}

bool IsIcomMarineRadio(const QByteArray& radioType)
{
    return InListCS(radioType, IcomMarineRadioList);
}

bool IsIcomHamRadio(const QByteArray& radioType)
{
    return InListCS(radioType, IcomHamRadioList);
}

// Repeats the names of MarineRadioList except Barrett-2050. The two lists are separate texts, so a
// marine radio added to one has to be considered for the other.
bool IsFixedFrequencyRadio(const QByteArray& radioType)
{
    return InListCS(radioType,
                    "Icom-M803,Icom-802,Icom-M802,Icom-M801e,Icom-M710RT,Icom-M700pro,Icom-M710,Icom-710,Icom-NMEA,"
                    "SG-2000,SGC-2000,SEA-235,Codan-9390,Furuno-1503,Yaesu-600,JRC-196,T-Bus,Harris-350K");
}

// Chooses the form values for a radio type: address, baud choices, current baud and RS232 state.
// The branches are tried in order and the first list holding the name wins. Fields a branch does
// not set keep the initial values of TRadioDefaults. Stored values are read from the main section,
// not from the section of a single connection.
TRadioDefaults RadioTypeDefaults(const QByteArray& radioType, const TIniFile2& common)
{
    TRadioDefaults d;
    d.Known = true;
    d.SetsAddress = true;
    d.Marine = IsMarineRadio(radioType);
    // For radios with one possible speed: the choice list holds just that rate, and no stored baud
    // is consulted.
    auto fixed = [&d](const char* baud) {
        d.BaudItems = {QByteArray(baud)};
        d.Baud = QByteArray(baud);
    };
    // Shared by the Icom marine radios, which differ in address and in whether the RS232 choice
    // can be changed. For example, "Icom-M802" gets address "08", 4800 baud and the shared RS232
    // setting, shown but not enabled.
    auto icomMarine = [&](const char* address, bool rs232Enabled) {
        d.Address = QByteArray(address);
        fixed("4800");
        d.RS232 = common.ReadBool(Section, IcomNmeaRS232, true) ? 1 : 0;
        d.RS232Enabled = rs232Enabled;
    };
    // Must match the key Save writes, radio type plus RadioBaudSuffix in the main section;
    // otherwise the last baud used with a radio is not offered again.
    const QByteArray baudKey = radioType + RadioBaudSuffix;
    if (InListCS(radioType, "Icom-803,Icom-M803"))
        icomMarine("20", false);
    else if (InListCS(radioType, "Icom-802,Icom-M802"))
        icomMarine("08", false);
    else if (InListCS(radioType, "Icom-M801e"))
        icomMarine("11", false);
    else if (InListCS(radioType, "Icom-M710RT"))
        icomMarine("03", true);
    else if (InListCS(radioType, "Icom-M700pro"))
        icomMarine("02", true);
    else if (InListCS(radioType, "Icom-M710,Icom-710,Icom-NMEA"))
        icomMarine("01", true);
    else if (InListCS(radioType, "SGC-2000,SG-2000,JRC-196,SEA-235,Codan-9390,Barrett-2050"))
        fixed("9600");
    else if (InListCS(radioType, "Harris-350K")) {
        d.BaudItems = QByteArrayLiteral("1200,2400,4800,9600,19200").split(',');
        d.Baud = common.ReadString(Section, baudKey, QByteArrayLiteral("9600"));
    } else if (InListCS(radioType, "Furuno-1503,Yaesu-600"))
        fixed("4800");
    else if (InListCS(radioType, "T-Bus"))
        fixed("2400");
    else if (IsIcomHamRadio(radioType)) {
        d.Address = QByteArrayLiteral("00");
        d.BaudItems = QByteArrayLiteral("1200,2400,4800,9600,19200").split(',');
        d.Baud = common.ReadString(Section, baudKey, QByteArrayLiteral("1200"));
        // CI-V radios start with RS232 off; unlike the Kenwood and Yaesu branch below, no stored
        // value is read.
        d.RS232 = 0;
    } else if (InListCS(radioType, "Kenwood,Kenwood*,Yaesu,Yaesu-8x7,Yaesu-450,Yaesu-817")) {
        d.BaudItems = QByteArray(FullBaudItems).split(',');
        d.Baud = common.ReadString(Section, baudKey, QByteArrayLiteral("4800"));
        // Yaesu-817 is the one type in this group whose RS232 default is off. A stored value for
        // the radio type overrides the default either way.
        const bool rsDefault = !TextEquals(radioType, QByteArrayLiteral("Yaesu-817"));
        d.RS232 = common.ReadBool(Section, radioType + RadioRS232Suffix, rsDefault) ? 1 : 0;
    } else if (InListCS(radioType, "Elecraft")) {
        d.BaudItems = QByteArrayLiteral("4800,9600,19200,38400").split(',');
        d.Baud = common.ReadString(Section, baudKey, QByteArrayLiteral("4800"));
        d.RS232 = common.ReadBool(Section, radioType + RadioRS232Suffix, true) ? 1 : 0;
    } else if (InListCS(radioType, "Samyung-3150")) {
        d.BaudItems = QByteArray(FullBaudItems).split(',');
        d.Baud = common.ReadString(Section, baudKey, QByteArrayLiteral("4800"));
        d.RS232 = 1;
    } else {
        // Known was set to true at the top, so this branch is what marks an unlisted or empty
        // type.
        d.Known = false;
    }
    return d;
}

// Folds the detailed types into the general names kept under the RadioType key. Save writes the
// exact choice separately under RadioTypeChosen, so the model is not lost by this step.
QByteArray StoredRadioType(const QByteArray& chosenType)
{
    if (InListCS(chosenType, "Icom-M710,Icom-M700pro"))
        return QByteArrayLiteral("Icom-NMEA");
    if (InListCS(chosenType, "Icom-CIV,Icom-CIV*"))
        return QByteArrayLiteral("Icom");
    return chosenType;
}

// Turns a stored name into one of the selectable types. "Icom-NMEA" covers several models, so the
// address decides: "02" is read as 2 and gives "Icom-M700pro". These numbers mirror the addresses
// set in RadioTypeDefaults and must change together with them.
QByteArray LoadedRadioType(const QByteArray& stored, const QByteArray& icomAddress)
{
    if (InListCS(stored, "Icom,Icom*"))
        return QByteArrayLiteral("Icom-CIV");
    if (TextEquals(stored, QByteArrayLiteral("Kenwood*")))
        return QByteArrayLiteral("Kenwood");
    if (TextEquals(stored, QByteArrayLiteral("Icom-NMEA"))) {
        switch (StrToIntDefault(TrimBlanks(icomAddress), -1)) {
        case 1: return QByteArrayLiteral("Icom-M710");
        case 2: return QByteArrayLiteral("Icom-M700pro");
        case 3: return QByteArrayLiteral("Icom-M710RT");
        case 8: return QByteArrayLiteral("Icom-M802");
        case 11: return QByteArrayLiteral("Icom-M801e");
        case 20: return QByteArrayLiteral("Icom-M803");
        // An empty, non-numeric or unlisted address leaves the type as "Icom-NMEA", which the
        // other lists accept as a radio of its own.
        default: break;
        }
    }
    return stored;
}

QByteArray ShownPortOfDescription(const QByteArray& description)
{
    return IsNetworkPortName(description) ? PortKeyFromSpec(description) : PortNameFromSpec(description);
}

// Joins the parts as text without checking them: "COM5", "57600" and "N,8,1" give
// "COM5:57600,N,8,1". With empty settings the result ends after the baud.
QByteArray BuildPortSpec(const QByteArray& port, const QByteArray& baud, const QByteArray& settings)
{
    QByteArray spec = port + ':' + baud;
    if (!settings.isEmpty())
        spec += ',' + settings;
    return spec;
}

QByteArray RadioPortSpec(const QByteArray& radioType, const QByteArray& port, const QByteArray& baud)
{
    // Without a baud the port stands alone, with no colon after it.
    if (baud.isEmpty())
        return port;
    // These radios are opened with two stop bits, so a Kenwood on COM3 at 4800 gives
    // "COM3:4800,N,8,2". Other types take the default settings argument of BuildPortSpec.
    if (InListCS(radioType, "Kenwood,Yaesu,Yaesu-8x7,Yaesu-817,Yaesu-600"))
        return BuildPortSpec(port, baud, QByteArrayLiteral("N,8,2"));
    return BuildPortSpec(port, baud);
}

// Splits the old combined mode text into radio mode, filter choice and dial setting. "USB" is
// looked for before "LSB", and a text with neither means FSK. An "N" anywhere in the text selects
// filter value 1, otherwise 2.
TFSKmodeConversion ConvertFSKmode(const QByteArray& fskMode, const QByteArray& radioType)
{
    TFSKmodeConversion c;
    const QByteArray upper = AsciiUpperText(fskMode);
    c.RadioMode = upper.contains("USB") ? RadioModeUSB : upper.contains("LSB") ? RadioModeLSB : RadioModeFSK;
    c.Filters = upper.contains('N') ? 1 : 2;
    // For these Icom radios FSK becomes AFSK with the dial on the center frequency. So "FSK" gives
    // RadioModeAFSK, Filters 2 and DialCenter true for an Icom-M802, but stays RadioModeFSK for a
    // Kenwood. USB and LSB texts are not affected.
    if (c.RadioMode == RadioModeFSK &&
        InListCS(radioType,
                 "Icom-NMEA,Icom-M801e,Icom-M802,Icom-M803,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-802,Icom-710")) {
        c.RadioMode = RadioModeAFSK;
        c.DialCenter = true;
    }
    return c;
}

// Fills the fields that depend on the modem type. It reads from ReadSection and uses RadioType for
// the amplitude defaults, so both must be set before the call, as Load does.
void TConnectionSettings::LoadModemType(const TIniFile2& common, const QByteArray& modemType)
{
    ModemType = modemType;
    const QByteArray& rs = ReadSection;
    // StoredModemPort keeps the type's own entry as found. When that is empty, the general
    // DecoderPort entry fills the shown port and baud, but StoredModemPort stays empty.
    StoredModemPort = ReadModemKey(common, rs, modemType, PortSuffix, QByteArray());
    QByteArray description = StoredModemPort;
    if (description.isEmpty())
        description = common.ReadString(rs, DecoderPort, QByteArray());
    if (description.isEmpty()) {
        ModemPort.clear();
        ModemBaud.clear();
    } else {
        ModemPort = ShownPortOfDescription(description);
        ModemBaud = BaudTextFromSpec(description);
    }
    CenterTone = ReadModemKey(common, rs, modemType, CenterToneSuffix, QByteArray(ModemTypeInfo(modemType).CenterTone));
    if (HasAmplitudes(modemType)) {
        FSKAmplitude = ReadModemKey(common, rs, modemType, FSKAmplitudeSuffix, DefaultFSKAmplitude(RadioType));
        PSKAmplitude = ReadModemKey(common, rs, modemType, PSKAmplitudeSuffix, DefaultPSKAmplitude(RadioType));
    } else {
        // Clearing keeps the amplitudes of a previously loaded type from showing up under this
        // one.
        FSKAmplitude.clear();
        PSKAmplitude.clear();
    }
}

// Reads all fields for one connection. The file is not const because an old FSK mode text is
// converted in place.
void TConnectionSettings::Load(TIniFile2& common, const QByteArray& section, const QByteArray& readSection)
{
    ReadSection = readSection.isEmpty() ? section : readSection;
    QByteArray modem = common.ReadString(section, DecoderType, QByteArray());
    // A section without a modem type of its own takes everything from the main section, even if
    // the caller passed another readSection. If the main section has no type either, "PTC-II" is
    // assumed and ReadSection stays as it was. For the main section itself an empty type is kept.
    if (modem.isEmpty() && !TextEquals(section, QByteArray(Section))) {
        modem = common.ReadString(Section, DecoderType, QByteArray());
        if (!modem.isEmpty())
            ReadSection = Section;
        else
            modem = QByteArrayLiteral("PTC-II");
    }
    const QByteArray& rs = ReadSection;

    // Radio first: the amplitude defaults follow the radio type.
    const QByteArray radioPort = common.ReadString(rs, HardwareKeys::RadioPort, QByteArray());
    RadioPort = ShownPortOfDescription(radioPort);
    RadioBaud = BaudTextFromSpec(radioPort);
    IcomAddress = common.ReadString(rs, HardwareKeys::IcomAddress, QByteArray());
    // The exact choice is preferred; the general type is the fallback for files that lack it.
    // LoadedRadioType needs the address, so IcomAddress is read before this.
    const QByteArray storedRadio = common.ReadString(rs, RadioTypeChosen, common.ReadString(rs, HardwareKeys::RadioType, QByteArray()));
    RadioType = LoadedRadioType(storedRadio, IcomAddress);
    ControlMode = common.ReadInteger(rs, HardwareKeys::ControlMode, RadioControlNone);
    if (ControlMode < RadioControlNone || ControlMode > RadioControlViaModem)
        ControlMode = RadioControlNone;
    // The types offered via the modem use "SGC", which the direct lists do not contain. Any type
    // with "SG" in its name becomes "SGC-2000" here.
    if ((ControlMode == RadioControlDirectCom || ControlMode == RadioControlDirectModem) &&
        PosNoCase(QByteArrayLiteral("SG"), RadioType) > 0)
        RadioType = QByteArrayLiteral("SGC-2000");

    // Must come after RadioType has its final value, since the amplitude defaults and the RS232
    // default below are chosen by it.
    LoadModemType(common, modem);
    RS232 = common.ReadBool(rs, modem + RS232modeSuffix, RS232DefaultFor(common, RadioType));

    // A one-time conversion: the results are stored under the newer keys and the old text is
    // emptied, so later loads skip this block. It has to run before RadioMode and DialCenter are
    // read below, or they would show the values from before the conversion.
    const QByteArray fskMode = common.ReadString(rs, FSKmode, QByteArray());
    if (!fskMode.isEmpty()) {
        const TFSKmodeConversion c = ConvertFSKmode(fskMode, RadioType);
        // Written only when true, so a dial setting already in the file is not switched off by the
        // conversion.
        if (c.DialCenter)
            common.WriteBool(rs, FSKDialCenter, true);
        common.WriteString(rs, FSKmode, QByteArray());
        common.WriteInteger(rs, HardwareKeys::RadioMode, c.RadioMode);
        common.WriteInteger(rs, RadioFilters, c.Filters);
    }
    RadioMode = common.ReadInteger(rs, HardwareKeys::RadioMode, DefaultRadioMode);
    // The range test relies on RadioModeUSB being the lowest and RadioModeAFSK the highest mode
    // value. Save applies the same test and the same LSB fallback.
    if (RadioMode < RadioModeUSB || RadioMode > RadioModeAFSK)
        RadioMode = RadioModeLSB;
    DialCenter = common.ReadBool(rs, FSKDialCenter, false);
    TuneEnabled = common.ReadBool(rs, HardwareKeys::TuneEnabled, true);
}

// Writes all fields to the given section. Results are gathered with "&=", which does not stop
// early, so a failed write makes the result false but the remaining values are still written.
bool TConnectionSettings::Save(TIniFile2& common, const QByteArray& section) const
{
    bool ok = true;
    const QByteArray& type = ModemType;
    ok &= common.WriteString(section, DecoderType, type);
    if (!type.isEmpty()) {
        // With both port and baud empty an empty text is stored rather than a bare ":,N,8,1".
        const QByteArray spec =
            ModemPort.isEmpty() && ModemBaud.isEmpty() ? QByteArray() : BuildPortSpec(ModemPort, ModemBaud, QByteArrayLiteral("N,8,1"));
        const QByteArray old = common.ReadString(section, type + PortSuffix, QByteArray());
        // The former port moves to the PrevPort key only on a real change. Saving twice without
        // this test would overwrite the previous port with the current one.
        if (!TextEquals(spec, old)) {
            if (!old.isEmpty())
                ok &= common.WriteString(section, type + PrevPortSuffix, old);
            ok &= common.WriteString(section, type + PortSuffix, spec);
        }
        ok &= common.WriteBool(section, type + RS232modeSuffix, RS232);
    }
    ok &= common.WriteInteger(section, HardwareKeys::ControlMode, ControlMode);
    if (TextEquals(section, QByteArray(Section)) && InListCS(RadioType, IcomNmeaRS232Radios))
        ok &= common.WriteBool(section, IcomNmeaRS232, RS232);
    const int mode = RadioMode >= RadioModeUSB && RadioMode <= RadioModeAFSK ? RadioMode : RadioModeLSB;
    ok &= common.WriteInteger(section, HardwareKeys::RadioMode, mode);
    ok &= common.WriteBool(section, FSKDialCenter, DialCenter);
    // Must stay empty after a save: a leftover text would make the next Load convert it again and
    // replace the RadioMode just written.
    ok &= common.WriteString(section, FSKmode, QByteArray());
    if (!type.isEmpty()) {
        ok &= common.WriteString(section, type + CenterToneSuffix, CenterTone);
        // A value equal to the default is not stored, and an existing key is removed, so the
        // connection follows the default when the radio type changes. Text that is not a number is
        // skipped: the stored value stays and the result of Save is unaffected.
        auto amplitude = [&](const char* suffix, const QByteArray& text, const QByteArray& def) {
            if (text == def) {
                if (common.ValueExists(section, type + suffix))
                    ok &= common.RemoveKey(section, type + suffix);
            } else if (IsFloatText(text)) {
                ok &= common.WriteString(section, type + suffix, text);
            }
        };
        if (HasAmplitudes(type)) {
            amplitude(FSKAmplitudeSuffix, FSKAmplitude, DefaultFSKAmplitude(RadioType));
            amplitude(PSKAmplitudeSuffix, PSKAmplitude, DefaultPSKAmplitude(RadioType));
        } else if (InListCS(type, "KAM-98,KAM-XL")) {
            amplitude(FSKAmplitudeSuffix, FSKAmplitude, DefaultFSKAmplitude(RadioType));
        }
    }
    ok &= common.WriteString(section, RadioTypeChosen, RadioType);
    ok &= common.WriteString(section, HardwareKeys::RadioType, StoredRadioType(RadioType));
    // Remembers the baud per radio type for RadioTypeDefaults, which reads it from the main
    // section; saving another section leaves it alone.
    if (TextEquals(section, QByteArray(Section)) && !RadioType.isEmpty() && !RadioBaud.isEmpty())
        ok &= common.WriteString(section, RadioType + RadioBaudSuffix, RadioBaud);
    ok &= common.WriteString(section, HardwareKeys::RadioPort,
                             RadioPort.isEmpty() && RadioBaud.isEmpty() ? QByteArray() : RadioPortSpec(RadioType, RadioPort, RadioBaud));
    ok &= common.WriteString(section, HardwareKeys::IcomAddress, IcomAddress);
    ok &= common.WriteBool(section, HardwareKeys::TuneEnabled, TuneEnabled);
    return ok;
}

// Lists the advanced settings that differ from their defaults, one per line, for display beside
// the settings button. Most keys are the modem type plus a suffix starting with a blank, such as
// "PTC-II Restart"; link messages and debug info apply to the whole section.
QByteArray AdvancedModemSummary(const TIniFile2& common, const QByteArray& section, const QByteArray& modemType)
{
    QByteArray lines;
    // Each entry brings its own line break in front, so the heading can be prepended directly and
    // an empty text means that nothing was added.
    auto add = [&lines](const QByteArray& line) { lines += "\r\n" + line; };
    auto flag = [&](const char* suffix, bool def = false) { return common.ReadBool(section, modemType + suffix, def); };
    if (common.ReadBool(section, ShowLinkMessages, false))
        add("Show Link Messages");
    if (flag(" Restart"))
        add("Reset modem");
    if (flag(" Restore settings"))
        add("Restore modem settings");
    if (flag(" PowerOff"))
        add("Power down modem");
    if (flag(" CW-ID enabled"))
        add("Morse-ID enabled");
    // The test is reversed because setting the tones is the default; a missing key adds no line.
    if (!flag(" Set Tones", true))
        add("Modem tones NOT set");
    const QByteArray txDelay = common.ReadString(section, modemType + " TxDelay", QByteArrayLiteral("20"));
    if (txDelay != "20")
        add(txDelay);
    // Only a stored 1 counts as locked; a missing key reads as -1 and, like 0, adds nothing.
    if (common.ReadInteger(section, modemType + " LockBaudRate", -1) == 1)
        add("Baud rate locked");
    if (flag(" Ignore CTS"))
        add("Ignore CTS");
    if (common.ReadBool(section, WriteDebugInfo, false))
        add("Write debug info");
    if (lines.isEmpty())
        return QByteArrayLiteral("Click button to change advanced settings");
    return "Advanced settings:" + lines;
}
