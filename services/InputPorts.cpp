/*
 * Keeps the list of ports that NMEA data comes from, turning it from stored text into entries and
 * back, and opens, polls and closes the ports. Switching input on or off runs close, conflict
 * check, open and save in that order; after that a periodic read feeds lines from the open ports
 * to the reader. An entry's Opened flag links these steps: opening sets it and closing clears it,
 * so the periodic read can tell a lost link from a port that is meant to be closed. Replacing the
 * list closes the ports still open, because the entries own them.
 */
#include "InputPorts.h"

#include "BrevPorts.h"
#include "IniFile2.h"
#include "NmeaReader.h"
#include "NmeaSeams.h"
#include "PortDescription.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace {

QByteArray BaudStatus(const QByteArray& description, const char* state)
{
    // The defaults go into a copy, so the status can name a port and baud rate that the
    // description leaves out while the stored description stays as entered.
    QByteArray full = description;
    FillPortSettingsDefaults(full, DefaultNmeaPortDescription);
    return PortNameFromSpec(full) + ':' + BaudTextFromSpec(full) + state;
}

// The port part as the conflict check compares it: the text up to the first ":", ";" or ",".
QByteArray ConflictName(const QByteArray& description)
{
    // Starting from the full length returns a description without separators whole. Otherwise the
    // earliest separator wins: "COM3:4800,N" is cut at 4 and gives "COM3".
    qsizetype end = description.size();
    for (char c : {':', ';', ','}) {
        const qsizetype at = description.indexOf(c);
        if (at >= 0 && at < end)
            end = at;
    }
    return TrimBlanks(description.left(end));
}

// False when the operator keeps OK (or silently); true to go on.
bool AllowConflict(bool silent, const QByteArray& text)
{
    // With nobody to ask, a conflict counts as refused, so a silent start does not take over an
    // assigned port.
    if (silent || !NmeaSeams().AskIgnorePortConflict)
        return false;
    return NmeaSeams().AskIgnorePortConflict(text);
}

} // namespace

TPortSettingsEntry::TPortSettingsEntry() = default;
TPortSettingsEntry::~TPortSettingsEntry() = default;

// --- TPortSettingsList ------------------------------------------------------------------------

TPortSettingsList::~TPortSettingsList()
{
    Clear();
}

TPortSettingsEntry* TPortSettingsList::Get(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return entries_[size_t(index)].get();
}

// Each entry is allocated on its own, so the returned reference survives later additions and is
// valid until Clear.
TPortSettingsEntry& TPortSettingsList::Add()
{
    entries_.push_back(std::make_unique<TPortSettingsEntry>());
    return *entries_.back();
}

void TPortSettingsList::Clear()
{
    for (auto& entry : entries_) {
        // DTR is lowered while the port is still open, before it is deactivated; OpenPorts and
        // ClosePorts keep the same order.
        if (entry->Port && entry->Port->IsOpen()) {
            entry->Port->SetDTR(false);
            entry->Port->SetActive(false);
        }
    }
    entries_.clear();
}

// --- TNmeaInputPorts --------------------------------------------------------------------------

void TNmeaInputPorts::SetPortList(const QByteArray& text)
{
    Ports.Clear();
    ComPortBoxVisible = true;
    // "COM3:4800;<all>|COM4:4800" gives two entries, the second with an empty filter. Blank
    // pieces, such as after a trailing "|", add none.
    for (const QByteArray& piece : text.split('|')) {
        if (TrimBlanks(piece).isEmpty())
            continue;
        TPortSettingsEntry& entry = Ports.Add();
        // Only the first semicolon separates; later ones stay part of the filter.
        const qsizetype semicolon = piece.indexOf(';');
        entry.Description = TrimBlanks(semicolon < 0 ? piece : piece.left(semicolon));
        entry.Filter = semicolon < 0 ? QByteArray() : TrimBlanks(piece.mid(semicolon + 1));
        entry.Port = std::make_unique<TBrevPorts>(NmeaPortBufferSize, NmeaPortBufferSize);
    }
    if (Ports.Count() == 0) {
        ComPortBoxText.clear();
    } else if (Ports.Count() == 1) {
        // NextToken consumes its input, so it works on a copy and the entry keeps its description.
        QByteArray rest = Ports.Get(0)->Description;
        const QByteArray portName = NextToken(rest, QByteArrayLiteral(":"));
        const QByteArray baud = NextToken(rest, QByteArrayLiteral(":,"));
        // The simple box can only express what ChooseComPort writes, a COM port at 4800. "COM3"
        // and "COM3:4800" keep it visible; "COM3:9600" switches to the settings button.
        if (!IsComPortName(portName) || (!baud.isEmpty() && baud != "4800"))
            ComPortBoxVisible = false;
        else
            ComPortBoxText = portName;
    } else {
        ComPortBoxVisible = false;
    }
    PortSettingsButtonVisible = !ComPortBoxVisible;
    AdvancedPanelVisible = !PortSettingsButtonVisible;
}

QByteArray TNmeaInputPorts::PortListText() const
{
    QByteArray text;
    for (int i = 0; i < Ports.Count(); ++i) {
        if (i > 0)
            text += '|';
        // The semicolon is written even for an empty filter, so SetPortList reads the same entries
        // back.
        text += Ports.Get(i)->Description + ';' + Ports.Get(i)->Filter;
    }
    return text;
}

// Returns true when this call opened at least one port, even if others failed. Ports already open
// with unchanged settings are skipped and do not count, which is why SetEnabled closes everything
// first.
bool TNmeaInputPorts::OpenPorts(bool silent, TNmeaReader* reader)
{
    bool opened = false;
    for (int i = 0; i < Ports.Count(); ++i) {
        TPortSettingsEntry& entry = *Ports.Get(i);
        if (!entry.Port)
            entry.Port = std::make_unique<TBrevPorts>(NmeaPortBufferSize, NmeaPortBufferSize);
        TBrevPorts& port = *entry.Port;
        QByteArray description = entry.Description;
        FillPortSettingsDefaults(description, DefaultNmeaPortDescription);
        const QByteArray name = PortNameFromSpec(description);
        const QByteArray settings = PortSettingsFromSpec(description);
        // A port open under another name or other settings must be closed here, or the check below
        // would skip it and the change would not take effect.
        if (port.IsOpen() && (port.PortName != name || port.Settings != settings)) {
            port.SetDTR(false);
            port.SetActive(false);
        }
        if (port.IsOpen())
            continue;

        port.SetPortName(name);
        port.Settings = settings;
        port.SetActive(true);
        NmeaLabel = QByteArrayLiteral("No NMEA data");
        entry.BinaryFlag = false;
        // Text left from an earlier connection must not be joined to the first new line.
        entry.Pending.clear();
        if (port.IsOpen()) {
            port.SetDTR(true);
            if (reader)
                reader->Data.LastFixTime = ProgramNow();
            entry.Status = BaudStatus(description, " port open");
            entry.Opened = true;
            opened = true;
        } else {
            const QByteArray error = port.ErrorText();
            if (!silent && NmeaSeams().ShowPortError)
                NmeaSeams().ShowPortError(error + "\r\nCheck settings and connections.");
            entry.Status = error;
        }
    }
    return opened;
}

void TNmeaInputPorts::ClosePorts()
{
    for (int i = 0; i < Ports.Count(); ++i) {
        TPortSettingsEntry& entry = *Ports.Get(i);
        // Taken before anything is closed, because the status below depends on how the port stood
        // on entry.
        const bool wasOpen = entry.Port && entry.Port->IsOpen();
        entry.Opened = false;
        if (wasOpen) {
            entry.Port->SetDTR(false);
            entry.Port->SetActive(false);
        } else if (entry.Port && entry.Port->IsReconnecting()) {
            entry.Port->SetActive(false);  // the dial under way is given up
        }
        // A port that failed to open keeps its error text.
        const bool failed = !wasOpen && entry.Port && !entry.Port->ErrorText().isEmpty() &&
                            entry.Status == entry.Port->ErrorText();
        if (!entry.Description.isEmpty() && !failed)
            entry.Status = BaudStatus(entry.Description, " port closed");
    }
}

bool TNmeaInputPorts::CheckPortConflicts(bool silent)
{
    // The check passes everything while input is disabled, so SetEnabled must set Enabled before
    // calling it.
    if (!Enabled || !CommonIni)
        return true;
    const QByteArray section = QByteArrayLiteral(HardwareSection);
    const QByteArray modemType = CommonIni->ReadString(section, DecoderTypeKey, QByteArray());
    QByteArray modemPort;
    // The lookup takes two steps: the stored type forms the key under which its port is kept. An
    // empty or local loop type leaves no modem port to compare.
    if (!modemType.isEmpty() && !TextEquals(modemType, QByteArrayLiteral(LocalLoopDecoderType)))
        modemPort = PortNameFromSpec(CommonIni->ReadString(section, modemType + DecoderPortKeySuffix, QByteArray()));
    QByteArray radioPort;
    if (CommonIni->ReadInteger(section, RadioControlModeKey, 0) == 1)
        radioPort = PortNameFromSpec(CommonIni->ReadString(section, RadioPortKey, QByteArray()));

    for (int i = 0; i < Ports.Count(); ++i) {
        const QByteArray name = ConflictName(Ports.Get(i)->Description);
        if (name.isEmpty())
            continue;
        if (!modemPort.isEmpty() && TextEquals(name, modemPort) &&
            !AllowConflict(silent, name + " is already assigned to the " + modemType +
                                       "\r\nPlease choose another port for GPS/NMEA input"))
            return false;
        if (!radioPort.isEmpty() && TextEquals(name, radioPort) &&
            !AllowConflict(silent, name + " is already assigned to the radio port"
                                          "\r\nPlease choose another port for GPS/NMEA input"))
            return false;
    }
    return true;
}

bool TNmeaInputPorts::SetEnabled(bool on, bool silent, TNmeaReader* reader, TIniFile2* settings)
{
    ClosePorts();
    if (reader) {
        reader->Data.WindSeen = false;
        reader->Data.PositionSeen = false;
    }
    // Set before the conflict check, which depends on it. If the check or the opening fails, the
    // method calls itself with false: that closes the ports, clears the label and saves the
    // disabled state. It goes only one level deep, since switching off skips both steps.
    Enabled = on;
    if (!on)
        NmeaLabel.clear();
    else if (!CheckPortConflicts(silent) || !OpenPorts(silent, reader))
        return SetEnabled(false, silent, reader, settings);
    if (settings)
        SaveSettings(*settings);
    return Enabled;
}

bool TNmeaInputPorts::ChooseComPort(const QByteArray& portName, bool silent, TNmeaReader* reader)
{
    // SetPortList drops the old entries and closes their ports, so OpenPorts below starts with one
    // fresh entry: "COM5" becomes "COM5:4800" with an empty filter.
    SetPortList(TrimBlanks(portName) + ":4800;");
    if (Enabled)
        Enabled = OpenPorts(silent, reader);
    return Enabled;
}

bool TNmeaInputPorts::ReadInputPorts(TNmeaReader& reader)
{
    bool handled = false;
    for (int i = 0; i < Ports.Count(); ++i) {
        TPortSettingsEntry& entry = *Ports.Get(i);
        if (!entry.Port)
            continue;
        if (!entry.Port->IsOpen()) {
            // Never opened, or closed on purpose: such a port is left alone and not redialled.
            if (!entry.Opened)
                continue;
            if (!entry.Port->IsTcp()) {
                // A device unplugged while open no longer shows as open.
                const QByteArray error = entry.Port->ErrorText();
                entry.Status = error.isEmpty() ? BaudStatus(entry.Description, " port closed") : error;
                continue;
            }
            // A restarted NMEA server is reached again; until then the status says the link is gone.
            entry.Status = entry.Port->ErrorText();
            const TDateTime now = ProgramNow();
            const bool dialling = entry.Port->IsReconnecting();
            // Times count in days, so the factor 86400 gives seconds. The wait applies between new
            // dials; one already under way is followed up on each call, and a LastRedialTime of 0
            // lets the first start at once.
            if (!dialling && entry.LastRedialTime != 0 && (now - entry.LastRedialTime) * 86400 < NmeaRedialSeconds)
                continue;
            // Stamped only when a new dial starts, so following it up does not push the next
            // attempt back.
            if (!dialling)
                entry.LastRedialTime = now;
            // The window's tick runs this: a source that does not answer must not hold it.
            if (!entry.Port->EnsureOpen(false)) {
                entry.Status = entry.Port->ErrorText();
                continue;
            }
            entry.Status = BaudStatus(entry.Description, " port open");
            // A line cut off when the link broke must not run into the first one after it. Reading
            // then goes on in this same call.
            entry.Pending.clear();
            entry.BinaryFlag = false;
        }
        if (reader.ReadPortLines(*entry.Port, entry.Pending, entry.Filter, entry.BinaryFlag)) {
            entry.LastDataTime = reader.TickTime;
            handled = true;
        }
    }
    return handled;
}

QByteArray TNmeaInputPorts::StatusText(TDateTime now) const
{
    QByteArray text;
    for (int i = 0; i < Ports.Count(); ++i) {
        const TPortSettingsEntry& entry = *Ports.Get(i);
        if (i > 0)
            text += "\r\n";
        text += entry.Status;
        // A port counts as active up to and including 10 seconds after its last data.
        if (entry.LastDataTime != 0 && (now - entry.LastDataTime) * 86400 <= 10)
            text += ", active";
    }
    return text;
}

QByteArray TNmeaInputPorts::LoadPortListText(TIniFile2& settings)
{
    const QByteArray section = QByteArrayLiteral(PositionDataInputSection);
    const QByteArray text = settings.ReadString(section, NmeaPortSettingsKey, QByteArray());
    if (!text.isEmpty())
        return text;
    const QByteArray old = settings.ReadString(section, NmeaOldComPortKey, QByteArray());
    QByteArray migrated;
    QByteArray rest = old;
    // If the old text has a semicolon, only semicolons split it, so commas inside a port's
    // settings survive. Otherwise "COM1, COM2" becomes "COM1;<all>|COM2;<all>", the empty piece
    // between comma and blank being skipped.
    const QByteArray delimiters = old.contains(';') ? QByteArrayLiteral(";") : QByteArrayLiteral(", ");
    while (!TrimBlanks(rest).isEmpty()) {
        const QByteArray piece = NextToken(rest, delimiters);
        if (piece.isEmpty())
            continue;
        if (!migrated.isEmpty())
            migrated += '|';
        migrated += piece + ";<all>";
    }
    return migrated;
}

void TNmeaInputPorts::SaveSettings(TIniFile2& settings) const
{
    const QByteArray section = QByteArrayLiteral(PositionDataInputSection);
    settings.WriteBool(section, NmeaEnabledKey, Enabled);
    settings.WriteString(section, NmeaPortSettingsKey, PortListText());
    // Without this, a list saved empty would bring the old ports back at the next load, because
    // LoadPortListText falls back to the old key when the new text is empty.
    settings.DeleteKey(section, NmeaOldComPortKey);
}
