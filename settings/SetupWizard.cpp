/*
 * Holds the decisions of a setup wizard as plain functions: hints for unfinished pages, corrected
 * modem and radio values, closing notes, and the writes to the common settings. A hint function
 * tests its fields in a fixed order and returns the first problem, with empty text meaning the
 * page is complete. Most choices depend on the modem or radio type name, matched whole through
 * InWizardList or by a prefix, so the order of these tests matters where a name fits several. The
 * save functions return true when there is nothing to write, and combine the results of their
 * writes otherwise.
 */
#include "SetupWizard.h"

#include "Callsigns.h"
#include "ConnectionSettings.h"
#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "OptionRules.h"
#include "PortDescription.h"
#include "Position.h"
#include "TextUtils.h"

using namespace HardwareKeys;

bool InWizardList(const QByteArray& name, const char* list)
{
    // Items are compared whole and are not trimmed here, so a list must have no blanks around its
    // commas. "Icom-M710" does not match the item "Icom-M710RT".
    for (const QByteArray& item : QByteArray(list).split(','))
        if (TextEquals(item, name))
            return true;
    return false;
}

QByteArray CallsignHint(const QByteArray& systemName, const QByteArray& callsign, bool passwordShown,
                        const QByteArray& password)
{
    const QByteArray x = AsciiUpperText(systemName);
    if (callsign.isEmpty())
        return "Enter your " + x + " Callsign or ID";
    // The ham test comes before the general one, so a ham system gets the ham wording for a
    // callsign that would fail both.
    if (AsciiLowerText(systemName).startsWith("ham") && !IsValidHamCallsign(callsign))
        return QByteArrayLiteral("Not a proper HAM callsign format");
    if (!IsValidStationCallsign(callsign))
        return QByteArrayLiteral("Callsigns must be letters and numbers only");
    // An empty password counts as missing only while its box is shown; otherwise the user could
    // not fill it in.
    if (passwordShown && password.isEmpty())
        return "Enter your " + x + " password";
    return QByteArray();
}

QByteArray LocationHint(const QByteArray& latitude, const QByteArray& longitude)
{
    // A location left empty is accepted without a hint, so the format tests below must come after
    // this one.
    if (IsEmptyLocation(latitude, longitude))
        return QByteArray();
    if (!IsLatitudeText(latitude))
        return QByteArrayLiteral("Incorrect Latitude format");
    if (!IsLongitudeText(longitude))
        return QByteArrayLiteral("Incorrect Longitude format");
    return QByteArray();
}

QByteArray WizardLatitudeText(double latitude)
{
    return FormatLatitudeDM(2, true, DegreeSign, latitude);
}

QByteArray WizardLongitudeText(double longitude)
{
    return FormatLongitudeDM(2, true, DegreeSign, longitude);
}

// --- Modem page ------------------------------------------------------------------------------------

QByteArray ModemPageHint(bool anyButton, bool otherButton, const QByteArray& otherText, const QByteArray& modemType,
                         const QByteArray& port, const QByteArray& baud)
{
    if (!anyButton)
        return QByteArrayLiteral("Select a modem type");
    // The missing type is reported before port and baud, because whether those are needed depends
    // on the type.
    if (otherButton && otherText.isEmpty())
        return QByteArrayLiteral("Select \"other\" modem type from list");
    // For these types an empty port and an empty baud are both accepted.
    const bool portless = InWizardList(modemType, WizardPortlessModemTypes);
    if (port.isEmpty() && !portless)
        return QByteArrayLiteral("Select modem COM-port");
    if (baud.isEmpty() && !portless)
        return QByteArrayLiteral("Select modem baud rate");
    return QByteArray();
}

QByteArray CorrectedModemBaud(const QByteArray& modemType, const QByteArrayList& items, const QByteArray& baud)
{
    // Must come before the prefix test below: "PTC-IIusb" and "PTC-IIIusb" also start with
    // "PTC-II" and could then keep 38400 or get 57600.
    if (InWizardList(modemType, "PTC-IIusb,PTC-IIIusb,DR-7800,DR-7400"))
        return QByteArrayLiteral("115200");
    // The three listed rates are kept and anything else becomes 57600: a PTC-IIpro at 9600 changes
    // to 57600, at 38400 it stays.
    if (AsciiUpperText(modemType).startsWith("PTC-II"))
        return InWizardList(baud, "38400,57600,115200") ? baud : QByteArrayLiteral("57600");
    if (items.isEmpty())
        return baud;
    const int at = int(items.indexOf(baud));
    // Only the last two rates of the list are kept; a lower, unknown or empty one becomes the
    // last. With 4800, 9600, 19200, 38400 the rate 9600 is at 1, below 4 - 2, and becomes 38400,
    // while 19200 stays. A list of one item keeps that item.
    if (at < 0 || at < items.size() - 2)
        return items.last();
    return baud;
}

QByteArray FirmwareNote(const QByteArray& modemType, const QByteArray& firmwareVersion)
{
    if (InWizardList(modemType, "PK-232,PK-900"))
        return "The " + modemType +
               " modem requires ver 7.1 firmware for binary mode. For earlier firmware, select FBB-ASCII mode "
               "(Tools/Options window, settings tab)";
    // The limit is inclusive, so 3.3c itself gets the note. An empty version means none is known
    // and gives no note.
    if (InWizardList(modemType, "PTC-II,PTC-IIe,PTC-IIex,PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx") &&
        !firmwareVersion.isEmpty() && VersionTextToNumber(firmwareVersion) <= VersionTextToNumber("3.3c"))
        return "Your " + modemType + " modem has version " + firmwareVersion +
               " firmware, this should be updated to ver 3.4 or later.";
    return QByteArray();
}

bool SaveWizardModem(TIniFile2& common, const TWizardModemChoice& choice)
{
    // Written for "None" too, so that the choice is recorded; the port key is then left as it was.
    bool ok = common.WriteString(Section, DecoderType, choice.Type);
    if (TextEquals(choice.Type, QByteArrayLiteral("None")))
        return ok;
    // The results are joined with &=, which does not short-circuit: a failed write makes the
    // result false but the later keys are still tried.
    ok &= common.WriteString(Section, choice.Type + PortSuffix, BuildPortSpec(choice.Port, choice.Baud, "N,8,1"));
    // The CTS finding belongs to one model on one port, so it is used only if the final choice is
    // that same pair, for example "PTC-IIpro:COM3". Any other choice leaves the CTS key untouched.
    if (!choice.FoundModelPort.isEmpty() && choice.FoundModelPort == choice.Type + ':' + choice.Port) {
        const QByteArray key = choice.Type + WizardKeys::IgnoreCTSSuffix;
        // CTS seen off stores the ignore mark. CTS seen on removes a mark left from before, and
        // the key is looked up first so that an absent one does not count as a failed removal.
        if (!choice.CTSWasOn)
            ok &= common.WriteBool(Section, key, true);
        else if (common.ValueExists(Section, key))
            ok &= common.RemoveKey(Section, key);
    }
    return ok;
}

// --- Radio pages -----------------------------------------------------------------------------------

QByteArray WizardShownRadioType(const QByteArray& stored, const QByteArray& icomAddress)
{
    if (stored.isEmpty())
        return QByteArrayLiteral("Icom-M802");
    // A blank address is replaced by "1" before the lookup, since the shown type is worked out
    // from the stored type and the address together.
    const QByteArray address = TrimBlanks(icomAddress).isEmpty() ? QByteArrayLiteral("1") : icomAddress;
    QByteArray type = LoadedRadioType(stored, address);
    // Any type containing "SG" is shown under the single name SGC-2000, the first of the names
    // WizardRadioBaud tests for in that group.
    if (PosNoCase(QByteArrayLiteral("SG"), type) > 0)
        type = QByteArrayLiteral("SGC-2000");
    return type;
}

TWizardRadioBaud WizardRadioBaud(const QByteArray& radioType, const TIniFile2& common)
{
    TWizardRadioBaud b;
    // Fills both fields for the current type: the rates to offer, and the rate stored under the
    // type's own key or else the default. The stored rate is shown as read.
    auto stored = [&](const char* items, const char* def) {
        b.Items = QByteArray(items).split(',');
        b.Shown = common.ReadString(Section, radioType + RadioBaudSuffix, QByteArray(def));
    };
    // These radios have one fixed rate, so the settings are not consulted. The test must precede
    // the "icom" prefix test below, which would offer an Icom-M802 1200 to 19200.
    if (InWizardList(radioType, IcomMarineRadioTypes)) {
        b.Items = {QByteArrayLiteral("4800")};
        b.Shown = QByteArrayLiteral("4800");
    } else if (InWizardList(radioType, "SGC-2000,SG-2000,JRC-196,SEA-235,Codan-9390,Barrett-2050"))
        stored("9600", "9600");
    else if (TextEquals(radioType, QByteArrayLiteral("Harris-350K")))
        stored("9600,19200", "9600");
    else if (InWizardList(radioType, "Furuno-1503,Yaesu-600"))
        stored("4800", "4800");
    else if (TextEquals(radioType, QByteArrayLiteral("T-Bus")))
        stored("2400", "2400");
    else if (AsciiLowerText(radioType).startsWith("icom"))
        stored("1200,2400,4800,9600,19200", "1200");
    else
        stored("1200,2400,4800,9600,19200,38400,57600", "4800");
    return b;
}

bool RadioBaudWrittenAtOnce(const QByteArray& radioType)
{
    return InWizardList(radioType, "Icom-CIV,Kenwood,Elecraft,Yaesu,Yaesu-817,Yaesu-8x7");
}

QByteArray DefaultRemoteID(const QByteArray& radioType)
{
    struct TId {
        const char* type;
        const char* id;
    };
    // The IDs are text so that the leading zero is kept. A type not in the table, such as
    // Icom-NMEA, gets "00".
    static const TId ids[] = {{"Icom-M710", "01"}, {"Icom-M700pro", "02"}, {"Icom-M710RT", "03"},
                              {"Icom-M802", "08"}, {"Icom-M801e", "11"},   {"Icom-M803", "20"}};
    for (const TId& id : ids)
        if (TextEquals(radioType, QByteArray(id.type)))
            return id.id;
    return QByteArrayLiteral("00");
}

bool RadioAddressApplies(const QByteArray& radioType)
{
    return AsciiLowerText(radioType).startsWith("icom");
}

QByteArray RadioPageHint(bool yes, bool no, const QByteArray& radioType, bool comPort, const QByteArray& port,
                         const QByteArray& baud)
{
    if (!yes && !no)
        return QByteArrayLiteral("Select \"Yes\" or \"No\"");
    // With "No" chosen the radio fields do not matter, so the page is complete whatever they hold.
    if (!yes)
        return QByteArray();
    if (radioType.isEmpty())
        return QByteArrayLiteral("Specify Radio Type");
    // Port and baud are required only for the COM-port connection; comPort false skips both tests.
    if (comPort && port.isEmpty())
        return QByteArrayLiteral("Select radio COM port");
    if (comPort && baud.isEmpty())
        return QByteArrayLiteral("Select radio Baud Rate");
    return QByteArray();
}

QByteArray RadioNote(bool yes, const QByteArray& radioType, const QByteArray& modemType)
{
    // Up to two notes are collected, the radio's first and the modem's audio note second, then
    // joined by a line break. With neither, the join gives empty text.
    QByteArrayList parts;
    if (yes && InWizardList(radioType, "Icom-M710,Icom-M700pro,Icom-M710RT,Icom-NMEA,Icom-710"))
        parts += "Remote-ID is set to " + DefaultRemoteID(radioType) + " which is the default address for the " +
                 radioType + " radio. This must match the radio's \"REMT-ID\" setting in the \"Set mode\" menu.";
    else if (yes && InWizardList(radioType, "Icom-CIV,Kenwood"))
        parts += QByteArrayLiteral("Other radio settings are available, see the Tools/Options window, Connection tab.");
    if (!modemType.isEmpty() && !TextEquals(modemType, QByteArrayLiteral("None"))) {
        const QByteArray confirm =
            "Open Terminal Window and select the Control menu and then \"Set PTC Amplitudes\", adjust the FSK level "
            "to about 50% full-power.";
        // Without a radio, or with a modem outside this family, the general audio note at the end
        // of the chain applies.
        if (yes && IsPTC2FamilyType(modemType)) {
            // The M803 is also in the marine list, so it must be tested first to get its own
            // connector wording.
            if (TextEquals(radioType, QByteArrayLiteral("Icom-M803")))
                parts += QByteArrayLiteral(
                    "Default audio levels are set for the M803's \"AF/MOD\" connector (NOT the \"ACC\" connector).\r\n"
                    "To confirm audio levels, open Terminal Window and select the Control menu and then \"Set PTC "
                    "Amplitudes\".\r\nThe target for the M803 is \"5 bars\" power-out.");
            else if (InWizardList(radioType, IcomMarineRadioTypes)) {
                // Among the marine radios left here, M802 and M801e get 5 bars and the others 7,
                // so an Icom-M710 is told 7.
                const bool five = InWizardList(radioType, "Icom-M802,Icom-M801e");
                parts += "Default audio levels are set for the " + radioType +
                         ".\r\nTo confirm audio levels open Terminal Window and select the Control menu and then "
                         "\"Set PTC Amplitudes\".\r\nThe target for the " +
                         radioType + (five ? " is \"5 bars\" power-out." : " is \"7 bars\" power-out.");
            } else if (TextEquals(radioType, QByteArrayLiteral("Icom-CIV")))
                parts += "Approximate audio levels are set and should be confirmed:\r\n" + confirm;
            else
                parts += "Audio levels are NOT set for the " + radioType + " radio.\r\n" + confirm;
        } else
            parts += QByteArrayLiteral("Audio levels MUST be set.\r\nRefer to the modem's instruction maual for directions.");
    }
    return parts.join("\r\n");
}

bool SaveWizardRadio(TIniFile2& common, const TWizardRadioChoice& c)
{
    // An untouched page writes nothing and counts as success, so existing radio settings survive a
    // run of the wizard.
    if (!c.Touched)
        return true;
    // "No" changes just the control mode; the stored type, port and address remain for a later
    // "Yes".
    if (!c.Yes)
        return common.WriteInteger(Section, ControlMode, RadioControlNone);
    bool ok = common.WriteString(Section, RadioTypeChosen, c.RadioType);
    ok &= common.WriteString(Section, RadioType, StoredRadioType(c.RadioType));
    int mode = RadioControlNone;
    // The modem's control port wins over the COM port if both are marked, but only for modems that
    // have one in the list. A PTC-IIe with just the modem cable marked ends at RadioControlNone.
    if (InWizardList(c.ModemType, PTCControlPortModemTypes) && c.ModemPortCable)
        mode = RadioControlDirectModem;
    else if (c.ComPortCable)
        mode = RadioControlDirectCom;
    ok &= common.WriteInteger(Section, ControlMode, mode);
    const QByteArray portText = RadioPortSpec(c.RadioType, c.Port, c.Baud);
    // An emptied address box falls back to the type's default, "08" for an Icom-M802, in both
    // branches below.
    const QByteArray address = c.Address.isEmpty() ? DefaultRemoteID(c.RadioType) : c.Address;
    // A different radio makes the old values meaningless, so mode, tone, port, VFO and address are
    // all written anew. The comparison is exact, including letter case.
    if (c.RadioType != c.TypeOnEntry) {
        ok &= common.WriteInteger(Section, RadioMode, RadioModeUSB);
        QByteArray tone = QByteArrayLiteral("1500");
        if (InWizardList(c.ModemType, "PK-232,PK-900,DSP-2232,DSP-1232,DSP-232,MFJ-1276,MFJ-1278B"))
            tone = QByteArrayLiteral("2210");
        else if (TextEquals(c.ModemType, QByteArrayLiteral("PTC-1")))
            tone = QByteArrayLiteral("1300");
        else if (TextEquals(c.ModemType, QByteArrayLiteral("DXP38")))
            tone = QByteArrayLiteral("2250");
        // The tone is stored under the modem's name but is reset here only when the radio changes:
        // 1500 unless one of the modems above needs another.
        ok &= common.WriteString(Section, c.ModemType + CenterToneSuffix, tone);
        ok &= common.WriteString(Section, HardwareKeys::RadioPort, portText);
        ok &= common.WriteString(Section, QByteArrayLiteral("VFO/Memory"), QByteArrayLiteral("A"));
        ok &= common.WriteString(Section, IcomAddress, address);
    } else {
        // Same radio: a new port or baud chosen for the COM-port cable is kept, the rest stays.
        if (c.ComPortCable && !c.Port.isEmpty() &&
            (TextDiffers(PortNameFromSpec(c.PortOnEntry), c.Port) || BaudTextFromSpec(c.PortOnEntry) != c.Baud))
            ok &= common.WriteString(Section, HardwareKeys::RadioPort, portText);
        // An address that was not edited is left alone, even if it differs from the default.
        if (c.AddressEdited)
            ok &= common.WriteString(Section, IcomAddress, address);
    }
    ok &= common.WriteBool(Section, ShowLinkMessages, false);
    return ok;
}

bool SaveWizardRadioJack(TIniFile2& common, const QByteArray& modemType, const QByteArray& radioType,
                         bool partTwoEnabled, bool remote)
{
    // Other modems have no such setting, which counts as success with nothing written.
    if (!InWizardList(modemType, "PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400"))
        return true;
    // The user's choice counts when that part of the page was enabled; otherwise the radio type
    // decides: true for an Icom-M802, false for an Icom-M710.
    const bool value = partTwoEnabled ? remote
                                      : InWizardList(radioType,
                                                     "Icom-M803,Icom-M802,Icom-M801e,Kenwood,Elecraft,Yaesu-817,Yaesu-600,"
                                                     "Furuno-1503,T-Bus,SEA-235,SGC-2000,Codan-9390,Tentec-Orion,"
                                                     "Tentec-Jupiter,Harris-350K,Barrett-2050");
    // The same value goes under the modem's key and the radio's key. The && stops after a failed
    // first write, so the radio's key is then not written.
    return common.WriteBool(Section, modemType + RS232modeSuffix, value) &&
           common.WriteBool(Section, radioType + RadioRS232Suffix, value);
}
