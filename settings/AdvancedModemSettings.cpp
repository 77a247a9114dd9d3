/*
 * Translates the modem and radio options of one settings section between ini keys and plain
 * fields. ShownFor decides from the type name which options apply; Load and Save both consult it,
 * so an option that does not apply is mostly read as off and written as off, removed or left
 * alone. Many keys start with the type name, which lets several types keep their own values side
 * by side in one section. A caller runs Load, edits the fields and then runs Save with the same
 * section and type.
 */
#include "AdvancedModemSettings.h"

#include "ConnectionSettings.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

// The lists are split at commas, so a type name may contain blanks, as "Local Loop" does, but no
// comma.
bool InListAdv(const QByteArray& name, const char* list)
{
    return IsInList(name, QByteArray(list), ',');
}

// This list drives the restore, Morse ID, CS delay and debug options and two keys in Save, so a
// type added here gains all of them.
const char NineTypes[] = "PTC-II,PTC-IIe,PTC-IIpro,PTC-IIex,PTC-IIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400";
const char LoopTypes[] = "Local Loop,LocalLoop";

// Stores true as a key and false as no key at all, so it suits only keys that Load reads with the
// default false. A key that is already absent counts as success.
bool WriteOrRemove(TIniFile2& ini, const QByteArray& section, const QByteArray& key, bool value)
{
    if (value)
        return ini.WriteBool(section, key, true);
    return !ini.ValueExists(section, key) || ini.RemoveKey(section, key);
}

// Pads but does not cut: 1 gives "01", 12 stays "12" and 123 stays "123".
QByteArray TwoDigits(int value)
{
    return QByteArray::number(value).rightJustified(2, '0');
}

}  // namespace

bool TAdvancedModemSettings::IsNineTypeList(const QByteArray& modemType)
{
    return InListAdv(modemType, NineTypes);
}

// Some options are granted by a list and others are withheld by one. A type found in none of the
// lists therefore still gets Reset, TxDelay, SetTones and IgnoreCTS. "PTC-IInet" gets these four
// plus Restore, MorseId, CSDelay and WriteDebug, but neither PowerOff nor BaudLock.
TAdvancedModemSettings::TShown TAdvancedModemSettings::ShownFor(const QByteArray& t)
{
    TShown s{};
    const bool loop = InListAdv(t, LoopTypes);
    s.Reset = !InListAdv(t, "KAM,KAM+,KAM-98,KAM-XL") && !loop;
    s.Restore = IsNineTypeList(t);
    s.DrOnly = InListAdv(t, "DR-7800,DR-7400");
    s.PowerOff = InListAdv(t, "PTC-IIe,PTC-IIex,PTC-IIpro");
    s.MorseId = IsNineTypeList(t);
    s.TxDelay = !loop;
    s.CSDelay = IsNineTypeList(t);
    s.BaudLock = InListAdv(t, "PTC-II,PTC-IIe,PTC-IIpro,PTC-IIex,PTC-IIusb");
    s.SetTones = !InListAdv(t, "PK-232,PK-900,DSP-1232,DSP-2232,MFJ-1276,MFJ-1278B,PTC-1,DXP38") && !loop;
    s.IgnoreCTS = !InListAdv(t, "PTC-1") && !loop;
    // Flow and DataAck are the only two options of the loop types; the others are off for them.
    s.Flow = loop;
    s.DataAck = loop;
    s.WriteDebug = IsNineTypeList(t);
    return s;
}

void TAdvancedModemSettings::Load(const TIniFile2& ini, const QByteArray& section, const QByteArray& t, bool serverMode)
{
    const TShown s = ShownFor(t);
    // The section's own value wins, then the one in "Display", then false.
    ShowLinkMessages = ini.ReadBool(section, HardwareKeys::ShowLinkMessages,
                                    ini.ReadBool(QByteArrayLiteral("Display"), HardwareKeys::ShowLinkMessages, false));
    BytesPerSec = ini.ReadBool(HardwareKeys::Section, QByteArrayLiteral("Display BytesPerSec"), false);
    // Without a stored key, restart is on for names that contain "PTC-II", such as "PTC-IIusb",
    // and off for others, such as "DR-7800".
    Reset = s.Reset && ini.ReadBool(section, t + " Restart", PosNoCase(QByteArrayLiteral("PTC-II"), t) > 0);
    Restore = ini.ReadBool(section, t + " Restore settings", false);
    // serverMode is only the default here and below; a stored value overrides it.
    DisableModemLog = ini.ReadBool(section, t + " Disable Modem Log", serverMode);
    DisableAutoDecode = ini.ReadBool(section, t + " Disable Auto Decode", serverMode);
    PowerOff = ini.ReadBool(section, t + " PowerOff", false);
    MorseId = ini.ReadBool(section, t + " CW-ID enabled", false);
    MorseSpeed = MorseId ? ini.ReadString(section, t + " CWID Speed", QByteArrayLiteral("20")) : QByteArray();
    TxDelay = ini.ReadString(section, t + " TxDelay", QByteArrayLiteral("20"));
    CSDelay = ini.ReadString(section, t + " CSDelay", QByteArrayLiteral("25"));
    const int lock = ini.ReadInteger(section, t + " LockBaudRate", -1);
    // Only 0 and 1 count as a choice. A missing key, another number such as 5, or a type without
    // the baud lock gives -1, no change.
    LockBaudRate = s.BaudLock && (lock == 0 || lock == 1) ? lock : -1;
    SetTones = s.SetTones && ini.ReadBool(section, t + " Set Tones", true);
    IgnoreCTS = s.IgnoreCTS && ini.ReadBool(section, t + " Ignore CTS", false);
    HardwareFlow = ini.ReadBool(section, t + " Hardware Flow Control", false);
    SoftwareFlow = ini.ReadBool(section, t + " Software Flow Control", false);
    DataAck = ini.ReadBool(section, t + " Data Ack", false);
    WriteDebug = s.WriteDebug && ini.ReadBool(section, HardwareKeys::WriteDebugInfo, false);
}

// The &= operator does not short-circuit, so each write is still tried after an earlier one has
// failed, and the result is false if one of them did.
bool TAdvancedModemSettings::Save(TIniFile2& ini, const QByteArray& section, const QByteArray& t) const
{
    const TShown s = ShownFor(t);
    bool ok = ini.WriteBool(section, HardwareKeys::ShowLinkMessages, ShowLinkMessages);
    ok &= ini.WriteBool(HardwareKeys::Section, QByteArrayLiteral("Display BytesPerSec"), BytesPerSec);
    ok &= ini.WriteBool(section, t + " Restart", s.Reset && Reset);
    ok &= WriteOrRemove(ini, section, t + " Restore settings", s.Restore && Restore);
    // For other types these two keys are left as stored, since the boxes do not apply to them.
    if (s.DrOnly) {
        ok &= ini.WriteBool(section, t + " Disable Modem Log", DisableModemLog);
        ok &= ini.WriteBool(section, t + " Disable Auto Decode", DisableAutoDecode);
    }
    ok &= WriteOrRemove(ini, section, t + " PowerOff", s.PowerOff && PowerOff);
    ok &= WriteOrRemove(ini, section, t + " CW-ID enabled", s.MorseId && MorseId);
    if (s.MorseId && MorseId) {
        const int speed = StrToIntDefault(TrimBlanks(MorseSpeed), 20);
        // 20 is what Load assumes without a key, so it is stored by removing the key. For example,
        // " 25 " is trimmed and written as 25, while "20" deletes an older 25.
        if (speed == 20) {
            if (ini.ValueExists(section, t + " CWID Speed"))
                ok &= ini.RemoveKey(section, t + " CWID Speed");
        } else {
            ok &= ini.WriteInteger(section, t + " CWID Speed", speed);
        }
    }
    // Load does not read this key, so a leftover one is dropped.
    if (ini.ValueExists(section, t + " CWID"))
        ok &= ini.RemoveKey(section, t + " CWID");
    ok &= ini.WriteString(section, t + " TxDelay", TxDelay);
    if (IsNineTypeList(t)) {
        ok &= ini.WriteString(section, t + " CSDelay", CSDelay);
        // The nine types include four without a baud lock (PTC-IInet, PTC-IItrx, DR-7800 and
        // DR-7400); they get -1 whatever the field holds.
        ok &= ini.WriteInteger(section, t + " LockBaudRate", s.BaudLock ? LockBaudRate : -1);
    }
    if (s.SetTones)
        ok &= ini.WriteBool(section, t + " Set Tones", SetTones);
    else if (ini.ValueExists(section, t + " Set Tones"))
        ok &= ini.RemoveKey(section, t + " Set Tones");
    ok &= ini.WriteBool(section, t + " Ignore CTS", s.IgnoreCTS && IgnoreCTS);
    if (s.Flow) {
        ok &= WriteOrRemove(ini, section, t + " Hardware Flow Control", HardwareFlow);
        ok &= WriteOrRemove(ini, section, t + " Software Flow Control", SoftwareFlow);
    }
    if (s.DataAck)
        ok &= ini.WriteBool(section, t + " Data Ack", DataAck);
    ok &= WriteOrRemove(ini, section, HardwareKeys::WriteDebugInfo, s.WriteDebug && WriteDebug);
    return ok;
}

// IcomModes, IcomFilters and YaesuCommands exclude one another and are tested in that order, so at
// most one is true. Control lines and the RS-232 group need a direct COM connection.
TRadioOptionsSettings::TShown TRadioOptionsSettings::ShownFor(const QByteArray& r, bool directCom)
{
    TShown s{};
    s.VfoEnabled = !IsFixedFrequencyRadio(r);
    s.NarrowEnabled = InListAdv(r, "Icom,Icom-CIV,Icom-CIV*,Icom*,Kenwood,Kenwood*");
    s.LockDialEnabled = InListAdv(r, "Kenwood,Kenwood*,Yaesu-817,Yaesu-8x7");
    s.ControlLinesEnabled = directCom && (IsIcomHamRadio(r) || AsciiUpperText(r).startsWith("YAESU"));
    s.IcomModes = InListAdv(r, "Icom-NMEA,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-710");
    s.IcomFilters = !s.IcomModes && IsIcomHamRadio(r);
    s.YaesuCommands = !s.IcomModes && !s.IcomFilters && AsciiUpperText(r).startsWith("YAESU");
    s.RS232Group = directCom;
    return s;
}

void TRadioOptionsSettings::Load(const TIniFile2& ini, const QByteArray& section, const QByteArray& r, bool directCom)
{
    const TShown s = ShownFor(r, directCom);
    // A stored "b" becomes "B" and an unknown "C" becomes "A". A radio without VFO choice gets an
    // empty text, which Save then writes as it is.
    Vfo = AsciiUpperText(ini.ReadString(section, QByteArrayLiteral("VFO/Memory"), QByteArrayLiteral("A")));
    if (!s.VfoEnabled)
        Vfo.clear();
    else if (Vfo != "A" && Vfo != "B")
        Vfo = QByteArrayLiteral("A");
    DialOffset = ini.ReadString(section, QByteArrayLiteral("Dial Offset"), QByteArrayLiteral("00"));
    DialHzPerMHz = ini.ReadString(section, QByteArrayLiteral("Dial Offset Hz per MHz"), QByteArrayLiteral("0.0"));
    // 1 means narrow and 2, the default, means not narrow; Save writes the same two numbers.
    Narrow = ini.ReadInteger(section, HardwareKeys::RadioFilters, 2) == 1;
    // Marine radios are locked whatever is stored. For the others the type sets the default: on
    // for Kenwood, off for the two Yaesu entries, and fixed to off for the rest.
    if (IsIcomMarineRadio(r))
        LockDial = true;
    else if (InListAdv(r, "Kenwood,Kenwood*"))
        LockDial = ini.ReadBool(section, QByteArrayLiteral("Lock Dial"), true);
    else if (InListAdv(r, "Yaesu-817,Yaesu-8x7"))
        LockDial = ini.ReadBool(section, QByteArrayLiteral("Lock Dial"), false);
    else
        LockDial = false;
    // The stored values are kept beside the shown ones because Save compares the two.
    StoredRts = ini.ReadBool(section, r + " RTS Enabled", true);
    StoredDtr = ini.ReadBool(section, r + " DTR Enabled", true);
    Rts = s.ControlLinesEnabled ? StoredRts : true;
    Dtr = s.ControlLinesEnabled ? StoredDtr : true;
    // Modes and filters are read for every radio type, but Save writes them only where ShownFor
    // says they apply.
    LoadIcomModes(ini, section);
    LoadIcomFilters(ini, section);
    const QByteArray yaesuDefault = InListAdv(r, "Yaesu-817,Yaesu-8x7") ? QByteArrayLiteral("0A") : QByteArray();
    YaesuUSB = ini.ReadString(section, r + " USB command", yaesuDefault);
    YaesuLSB = ini.ReadString(section, r + " LSB command", yaesuDefault);
    YaesuFSK = ini.ReadString(section, r + " FSK command", yaesuDefault);
    YaesuAFSK = ini.ReadString(section, r + " AFSK command", yaesuDefault);
}

bool TRadioOptionsSettings::Save(TIniFile2& ini, const QByteArray& section, const QByteArray& r, bool directCom) const
{
    const TShown s = ShownFor(r, directCom);
    bool ok = ini.WriteString(section, QByteArrayLiteral("VFO/Memory"), AsciiUpperText(Vfo));
    ok &= ini.WriteString(section, QByteArrayLiteral("Dial Offset"), DialOffset);
    ok &= ini.WriteString(section, QByteArrayLiteral("Dial Offset Hz per MHz"), DialHzPerMHz);
    ok &= ini.WriteInteger(section, HardwareKeys::RadioFilters, Narrow ? 1 : 2);
    ok &= ini.WriteBool(section, QByteArrayLiteral("Lock Dial"), LockDial);
    // Written only when it differs from what Load found, so an unchanged default creates no key.
    // Load must have run on this object first.
    if (Rts != StoredRts)
        ok &= ini.WriteBool(section, r + " RTS Enabled", Rts);
    if (Dtr != StoredDtr)
        ok &= ini.WriteBool(section, r + " DTR Enabled", Dtr);
    if (s.IcomModes)
        ok &= SaveIcomModes(ini, section);
    if (s.IcomFilters)
        ok &= SaveIcomFilters(ini, section);
    if (s.YaesuCommands) {
        ok &= ini.WriteString(section, r + " USB command", YaesuUSB);
        ok &= ini.WriteString(section, r + " LSB command", YaesuLSB);
        ok &= ini.WriteString(section, r + " FSK command", YaesuFSK);
        ok &= ini.WriteString(section, r + " AFSK command", YaesuAFSK);
    }
    return ok;
}

// These keys carry a fixed "Icom-710" prefix instead of the radio type, so the radios configured
// in one section share the labels.
void TRadioOptionsSettings::LoadIcomModes(const TIniFile2& ini, const QByteArray& section)
{
    IcomUSB = ini.ReadString(section, QByteArrayLiteral("Icom-710 USB"), QByteArrayLiteral("J3E"));
    IcomLSB = ini.ReadString(section, QByteArrayLiteral("Icom-710 LSB"), QByteArrayLiteral("LSB"));
    IcomAFS = ini.ReadString(section, QByteArrayLiteral("Icom-710 AFS"), QByteArrayLiteral("AFS"));
    IcomFSK = ini.ReadString(section, QByteArrayLiteral("Icom-710 FSK"), QByteArrayLiteral("FSK"));
    IcomCW = ini.ReadString(section, QByteArrayLiteral("Icom-710 CW"), QByteArrayLiteral("A1A"));
}

bool TRadioOptionsSettings::SaveIcomModes(TIniFile2& ini, const QByteArray& section) const
{
    bool ok = ini.WriteString(section, QByteArrayLiteral("Icom-710 USB"), AsciiUpperText(IcomUSB));
    ok &= ini.WriteString(section, QByteArrayLiteral("Icom-710 LSB"), AsciiUpperText(IcomLSB));
    ok &= ini.WriteString(section, QByteArrayLiteral("Icom-710 AFS"), AsciiUpperText(IcomAFS));
    ok &= ini.WriteString(section, QByteArrayLiteral("Icom-710 FSK"), AsciiUpperText(IcomFSK));
    ok &= ini.WriteString(section, QByteArrayLiteral("Icom-710 CW"), AsciiUpperText(IcomCW));
    return ok;
}

void TRadioOptionsSettings::LoadIcomFilters(const TIniFile2& ini, const QByteArray& section)
{
    // The numbers are shown with two digits, so the defaults appear as "01", "02" and "00".
    NormalFilter = TwoDigits(ini.ReadInteger(section, QByteArrayLiteral("Normal Filter"), 1));
    NarrowFilter = TwoDigits(ini.ReadInteger(section, QByteArrayLiteral("Narrow Filter"), 2));
    WideFilter = TwoDigits(ini.ReadInteger(section, QByteArrayLiteral("Wide Filter"), 0));
}

bool TRadioOptionsSettings::SaveIcomFilters(TIniFile2& ini, const QByteArray& section) const
{
    bool ok = ini.WriteString(section, QByteArrayLiteral("Normal Filter"), NormalFilter);
    ok &= ini.WriteString(section, QByteArrayLiteral("Narrow Filter"), NarrowFilter);
    ok &= ini.WriteString(section, QByteArrayLiteral("Wide Filter"), WideFilter);
    return ok;
}

// Four types here (Icom-M803, Icom-M802, Icom-M801e and Icom-802) are not among the IcomModes
// types of ShownFor. TRadioOptionsSettings::Save does not write their labels; that takes a direct
// call of SaveIcomModes.
bool HasIcomModeLabels(const QByteArray& radioType)
{
    return InListAdv(radioType,
                     "Icom-NMEA,Icom-M803,Icom-M802,Icom-M801e,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-802,Icom-710");
}

bool HasIcomFilterCodes(const QByteArray& radioType)
{
    return InListAdv(radioType, "Icom,Icom-CIV,Icom-CIV*,Icom*");
}
