/*
 * Keeps one driver for each modem port and shares it among windows by usage bits. AcquireDecoder
 * looks for an entry by port name; without one it builds a driver through CreateDriver, opens the
 * port, lets ConfigureEntry fill it from CommonIni and lists it. ReleaseDecoder takes bits away
 * and, once an entry has no user left, stops the radio thread, shuts the driver down, closes the
 * port and erases the entry, in that order. The creators must be installed before the first
 * request, because the factory table maps type names to families only. The port listing and the
 * network probe stand apart from the list and keep no state.
 */
#include "DecoderList.h"

#include "DecoderSeams.h"
#include "ModemRoutines.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "PortDescription.h"
#include "SettingsStores.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>

#include <map>

namespace {

// types is one comma-separated string searched with IsInList, so a type name cannot contain a
// comma itself.
struct TFamilyTypes {
    TDriverFamily family;
    const char* types;
};

// Searched from the top, and the first row that holds the type wins, so a name belongs in one row
// only. A new type of a known family needs just its name here; a new family needs a creator as
// well.
constexpr TFamilyTypes FactoryTable[] = {
    {TDriverFamily::PTC2, PTC2FamilyTypes},
    {TDriverFamily::PTC1, "PTC-1"},
    {TDriverFamily::KAM, "KAM,KAM+,KAM-98,KPC-3,KAM-XL"},
    {TDriverFamily::PK232, "PK-232,PK-900,DSP-2232,DSP-1232,DSP-232"},
    {TDriverFamily::MFJ, "MFJ-1276,MFJ-1278B"},
    {TDriverFamily::HAL, "DXP38"},
    {TDriverFamily::LocalLoop, "Local Loop,LocalLoop,Local-Loop"},
    {TDriverFamily::DStar, "D-Star"},
    {TDriverFamily::AGW, "AGW-PE"},
};

// The map is built at the first call, so a creator can be installed even during static
// initialisation of another source file.
std::map<TDriverFamily, TDriverCreator>& Creators()
{
    static std::map<TDriverFamily, TDriverCreator> creators;
    return creators;
}

// Starts both the probe and the replies that are accepted. The two bytes after it are appended in
// code, because a zero byte would end this string when it is turned into a QByteArray.
constexpr char NetworkProbePrefix[] = "PT2N";

// Like the two readers below, gives the default while CommonIni is null, so a driver can be
// configured without a settings file.
QByteArray ReadText(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue)
{
    return CommonIni ? CommonIni->ReadString(section, key, defaultValue) : defaultValue;
}

int ReadInt(const QByteArray& section, const QByteArray& key, int defaultValue)
{
    return CommonIni ? CommonIni->ReadInteger(section, key, defaultValue) : defaultValue;
}

bool ReadFlag(const QByteArray& section, const QByteArray& key, bool defaultValue)
{
    return CommonIni ? CommonIni->ReadBool(section, key, defaultValue) : defaultValue;
}

bool StartsWithNoCase(const QByteArray& text, const char* prefix)
{
    return AsciiUpperText(text).startsWith(AsciiUpperText(QByteArray(prefix)));
}

// Commands of the file "<type> Startup.txt" in the common root, else of the Hardware key split at ";".
void ReadModemCommands(const QByteArray& modemType, const char* fileSuffix, const char* keySuffix, TStringList& list)
{
    // Cleared first, so configuring again replaces the commands instead of adding to them.
    list.Clear();
    const QByteArray fileName = CommonRootPath + modemType + fileSuffix;
    QByteArrayList lines;
    // A readable file replaces the Hardware key completely, even when it holds nothing but blank
    // lines. A file that exists but cannot be read falls through to the key.
    if (StoredFileExists(fileName) && ReadFileToStrings(fileName, &lines)) {
        for (const QByteArray& line : std::as_const(lines)) {
            if (!TrimBlanks(line).isEmpty())
                list.Add(line);
        }
        return;
    }
    QByteArray rest = ReadText(QByteArrayLiteral("Hardware"), modemType + keySuffix, QByteArray());
    // The loop depends on NextToken taking each command off the front of rest. Empty pieces are
    // dropped.
    while (!TrimBlanks(rest).isEmpty()) {
        const QByteArray command = NextToken(rest, QByteArrayLiteral(";"));
        if (!command.isEmpty())
            list.Add(command);
    }
}

QByteArray EnabledSystemCallsigns()
{
    QByteArray calls;
    if (!SystemsList)
        return calls;
    for (int n = 0; n < SystemsList->EnabledCount(); ++n) {
        if (const TSystemsEntry* entry = SystemsList->EnabledEntry(n)) {
            if (n > 0)
                calls += ',';
            calls += SystemsEntryField(entry, &TSystemsEntry::Callsign);
        }
    }
    return calls;
}

void WritePortCapture(TBrevPorts& port)
{
    if (!port.CaptureOn || port.CaptureLines.Count() == 0)
        return;
    const QByteArray folder = SeamCaptureFolder();
    if (folder.isEmpty()) {
        // Without a folder the lines are dropped, so they do not pile up in memory.
        port.CaptureLines.Clear();
        return;
    }
    const QByteArray fileName = folder + port.CaptureFileName(false);
    const int maxLines = DecoderSeams().ComCaptureMaxLines;
    // With a limit of 500 the list is trimmed towards 500 lines and then written; with 0 nothing
    // is trimmed and the lines are appended to the file.
    if (maxLines != 0) {
        port.CaptureLines.TryTrimToCount(maxLines);
        WriteThreadListToFile(fileName, port.CaptureLines, false);
    } else {
        AppendThreadListToFile(fileName, port.CaptureLines, false);
    }
    port.CaptureLines.Clear();
}

void StopRadioThread(TDecoderEntry& entry)
{
    TRadioControl* radio = entry.RadioThread.get();
    if (!radio)
        return;
    // Queued commands are dropped before the wait, so the time is not spent on work nobody needs
    // any more.
    radio->ClearCommands();
    // At most 50 sleeps of 100 ms, so 5 seconds, during which the calling thread is blocked. After
    // that the port is closed even if a command is still pending.
    for (int waited = 0; waited < 5000 && radio->IsCommandPending(); waited += 100)
        QThread::msleep(100);
    radio->CloseRadioPort();
    if (!radio->Stop()) {
        WriteDebugLog(1, QByteArrayLiteral("Timeout by DecoderManager stopping RadioControlThread"));
        // A thread still running is never freed under it.
        (void)entry.RadioThread.release();
    } else {
        entry.RadioThread.reset();
    }
}

}  // namespace

// --- Usage and factory ----------------------------------------------------------------------------

QByteArray DecoderUsageText(quint32 usage)
{
    QByteArrayList words;
    // The mask covers bits 3 to 7, so any one of them gives the word. A usage of 0x5000 holds
    // 0x1000 and 0x4000 and gives " for Packet and Spectrum"; the leading space lets callers
    // append the text directly.
    if (usage & UsagePactorMask)
        words << QByteArrayLiteral("Pactor");
    if (usage & UsagePacket)
        words << QByteArrayLiteral("Packet");
    if (usage & UsageSpectrum)
        words << QByteArrayLiteral("Spectrum");
    if (usage & UsageWefax)
        words << QByteArrayLiteral("Wefax");
    if (usage & UsageNMEA)
        words << QByteArrayLiteral("NMEA");
    return words.isEmpty() ? QByteArray() : " for " + words.join(" and ");
}

// family is written only on success, so a caller must test the result before reading it.
bool DriverFamilyOfType(const QByteArray& modemType, TDriverFamily& family)
{
    for (const TFamilyTypes& entry : FactoryTable) {
        if (IsInList(modemType, QByteArray(entry.types), ',')) {
            family = entry.family;
            return true;
        }
    }
    return false;
}

// Installing a second creator for a family replaces the first.
void InstallDriverCreator(TDriverFamily family, TDriverCreator creator)
{
    if (creator)
        Creators()[family] = std::move(creator);
    else
        Creators().erase(family);
}

std::unique_ptr<TDecoder> CreateDriver(const QByteArray& modemType, QByteArray& errorText)
{
    errorText.clear();
    // Tested ahead of the table to give its own message; "None" is in no row and would otherwise
    // be reported as an invalid type.
    if (TextEquals(modemType, QByteArrayLiteral("None"))) {
        errorText = QByteArrayLiteral("No modem is selected");
        return nullptr;
    }
    TDriverFamily family;
    if (!DriverFamilyOfType(modemType, family)) {
        errorText = modemType + " is not a valid modem type";
        return nullptr;
    }
    const auto found = Creators().find(family);
    // The creator receives the full type name, since one family serves several types, such as KAM+
    // and KPC-3. A creator that returns null is reported just like one that was never installed.
    std::unique_ptr<TDecoder> driver = found != Creators().end() ? found->second(modemType) : nullptr;
    if (!driver)
        errorText = modemType + " driver is not available";
    return driver;
}

// --- Entries --------------------------------------------------------------------------------------

TDecoderEntry::~TDecoderEntry() = default;

quint32 EntryUsage(const TDecoderEntry& entry)
{
    // Users with 0x08 and 0x1000 together give 0x1008; an entry without users gives 0.
    quint32 usage = 0;
    for (const auto& user : entry.Users)
        usage |= user->Usage;
    return usage;
}

// Needs entry.Decoder and entry.ModemType to be set, and runs after the attempt to open the port
// because step 11 may write to the modem. The radio step comes early: steps 3 and 4 take defaults
// from its control mode and radio type.
void ConfigureEntry(TDecoderEntry& entry, const QByteArray& section)
{
    TDecoder& driver = *entry.Decoder;
    const QByteArray type = entry.ModemType;
    // Puts the modem type in front of the key, as in "KAM+ TxDelay", so each type keeps its own
    // values within one section.
    auto typeKey = [&type](const char* suffix) { return type + suffix; };

    // 1.
    driver.ModemType = type;
    driver.PreviousPort = ReadText(section, typeKey(" Prev Port"), QByteArray());
    // The default depends on the run state: 1 in server mode, otherwise -1.
    driver.LockBaudRate = ReadInt(section, typeKey(" LockBaudRate"), SeamServerMode() ? 1 : -1);
    driver.Closing = false;

    // 2. The radio thread.
    TRadioControl* radio = entry.RadioThread.get();
    QByteArray radioType;
    // Without a radio thread this block is skipped, and the driver's RadioMode and RadioFSKReverse
    // keep the values they had.
    if (radio) {
        radio->Driver = &driver;
        radioType = ReadText(section, QByteArrayLiteral("RadioType"), QByteArray());
        // The value just read serves as the default here, so "Radio Type*" wins over "RadioType"
        // when both are present.
        radioType = ReadText(section, QByteArrayLiteral("Radio Type*"), radioType);
        radio->RadioType = radioType;
        // Without a radio type the control mode is 0, whatever the key says.
        radio->ControlMode = radioType.isEmpty() ? 0 : ReadInt(section, QByteArrayLiteral("Control Mode"), 0);
        QByteArray radioPort = ReadText(section, QByteArrayLiteral("RadioPort"), QByteArray());
        // A network port name is passed on as it is; serial defaults are filled in for other names
        // only.
        if (!radioPort.isEmpty() && !IsNetworkPortName(radioPort)) {
            FillPortSettingsDefaults(radioPort, QByteArrayLiteral("COM1:4800,N,8,1"));
            // This type keeps only the port name and gets fixed line settings: "COM3:4800,N,8,1"
            // becomes "COM3:2400,o,8,1".
            if (TextEquals(radioType, QByteArrayLiteral("T-Bus")))
                radioPort = PortNameFromSpec(radioPort) + ":2400,o,8,1";
        }
        radio->RadioPort = radioPort;
        radio->RS232Mode = ReadFlag(section, typeKey(" RS232mode"), false);
        radio->VFOMemory = AsciiUpperText(ReadText(section, QByteArrayLiteral("VFO/Memory"), QByteArrayLiteral("A")));
        radio->IcomAddress = ReadText(section, QByteArrayLiteral("IcomAddress"), QByteArray());
        radio->RadioMode = ReadInt(section, QByteArrayLiteral("Radio Mode"), 3);
        driver.RadioMode = quint8(radio->RadioMode);
        radio->RTSEnabled = ReadFlag(section, radioType + " RTS Enabled", true);
        radio->DTREnabled = ReadFlag(section, radioType + " DTR Enabled", true);
        radio->NormalFilter = ReadInt(section, QByteArrayLiteral("Normal Filter"), 1);
        radio->NarrowFilter = ReadInt(section, QByteArrayLiteral("Narrow Filter"), 2);
        // Falls back to the normal filter, which must therefore be read before this line.
        radio->WideFilter = ReadInt(section, QByteArrayLiteral("Wide Filter"), radio->NormalFilter);
        radio->RadioFilters = ReadInt(section, QByteArrayLiteral("Radio Filters"), 0);
        driver.RadioFSKReverse = ReadFlag(section, QByteArrayLiteral("Radio FSK reverse"), false);
        radio->FSKDialCenter = ReadFlag(section, QByteArrayLiteral("FSKDialCenter"), false);
        radio->RadioCommandDelay = ReadInt(section, QByteArrayLiteral("Radio Command Delay"), 0);
        static constexpr const char* marineKeys[6][2] = {{"Icom-710 CW", "A1A"},  {"Icom-710 AFS", "AFS"},
                                                         {"Icom-710 USB", "J3E"}, {"Icom-710 LSB", "LSB"},
                                                         {"Icom-710 FSK", "FSK"}, {"Icom-710 AM", "AM"}};
        for (int i = 0; i < 6; ++i)
            radio->MarineModeWords[i] = ReadText(section, QByteArray(marineKeys[i][0]), QByteArray(marineKeys[i][1]));
        // The default is shared by all four mode commands below; radios outside these two types
        // get an empty command unless the settings hold one.
        const QByteArray modeDefault = IsInList(radioType, QByteArrayLiteral("Yaesu-817,Yaesu-8x7"), ',')
                                           ? QByteArrayLiteral("0A")
                                           : QByteArray();
        static constexpr const char* modeKeys[4] = {" USB command", " LSB command", " FSK command", " AFSK command"};
        for (int i = 0; i < 4; ++i)
            radio->ModeCommands[i] = ReadText(section, radioType + modeKeys[i], modeDefault);
        // On by default for radio types that start with "Kenwood", off for others.
        radio->LockDial = ReadFlag(section, QByteArrayLiteral("Lock dial"), StartsWithNoCase(radioType, "Kenwood"));
        radio->TuneEnabled =
            radio->IsIcomMarineRadio() && ReadFlag(section, QByteArrayLiteral("Tune Enabled"), true);
        // Three tries for control mode 1, and for mode 2 when RS232Mode is set; one try otherwise.
        // ControlMode and RS232Mode must already be filled in.
        radio->Retries = (radio->ControlMode == 1 || (radio->ControlMode == 2 && radio->RS232Mode)) ? 3 : 1;
        radio->RadioCapture = DecoderSeams().RadioCapture;
        radio->RadioCaptureMaxLines = DecoderSeams().RadioCaptureMaxLines;
        // Comes after the fields above are filled in, so the thread does not start on half-set
        // values.
        radio->Resume();
    }

    // 3.
    const bool stayInHostDefault =
        !(radio && (!StartsWithNoCase(type, "PTC-II") || radio->ControlMode == 2 || radio->ControlMode == 3));

    // 4.
    const bool highTone = type == "PK-232" || type == "PK-900" || type.startsWith("MFJ");
    // The default is 2210 for PK-232, PK-900 and names starting with MFJ, and 2100 for the rest.
    driver.CenterTone = ReadInt(section, typeKey(" Center Tone"), highTone ? 2210 : 2100);
    driver.SetTones = ReadFlag(section, typeKey(" Set Tones"), true);
    // The default comes from the radio type when there is a radio thread, else it is "330".
    driver.FSKAmplitudeTable = ReadText(section, typeKey(" FSK Amplitude"),
                                        radio ? DefaultFSKAmplitude(radioType) : QByteArrayLiteral("330"));
    driver.PSKAmplitudeTable = ReadText(section, typeKey(" PSK Amplitude"),
                                        radio ? DefaultPSKAmplitude(radioType) : QByteArrayLiteral("440"));

    // 5.
    driver.SetTxDelay(ReadInt(section, typeKey(" TxDelay"), 20));
    driver.SetCSDelay(ReadInt(section, typeKey(" CSDelay"), 25));
    driver.SetCWIDEnabled(ReadFlag(section, typeKey(" CW-ID enabled"), false));
    driver.SetCWIDSpeed(ReadInt(section, typeKey(" CWID Speed"), 20));

    // 6.
    if (!driver.StayInHost)
        driver.StayInHost = ReadFlag(section, typeKey(" StayInHost"), stayInHostDefault);

    // 7.
    driver.SetCommandTimeout(ReadInt(section, typeKey(" Timeout"), 3));
    driver.RestartModem = ReadFlag(section, typeKey(" Restart"), false);
    driver.RestoreSettings = ReadFlag(section, typeKey(" Restore settings"), false);
    driver.PowerOffAtClose = ReadFlag(section, typeKey(" Poweroff"), false);
    driver.WriteDebugInfo = ReadFlag(section, QByteArrayLiteral("Write Debug Info"), false);

    // 8.
    driver.SystemCallsigns = EnabledSystemCallsigns();

    // 9.
    driver.ShowLinkMessages =
        ReadFlag(section, QByteArrayLiteral("ShowLinkMessages"),
                 ReadFlag(QByteArrayLiteral("Display"), QByteArrayLiteral("ShowLinkMessages"), false));

    // 10.
    driver.IgnoreCTS = IsInList(type, QByteArrayLiteral("Local Loop,LocalLoop"), ',')
                           ? true
                           : ReadFlag(section, typeKey(" Ignore CTS"), false);

    // 11. A CR wakes a modem that switched itself off.
    if (driver.PowerOffAtClose && !driver.IsPortReady())
        driver.WriteString(QByteArrayLiteral("\r"));

    // 12.
    driver.HostDelay = ReadInt(section, QByteArrayLiteral("Host Delay"), 10);
    driver.DataAck = ReadFlag(section, typeKey(" Data Ack"), false);

    // 13.
    ReadModemCommands(type, " Startup.txt", " Startup Commands", driver.StartupCommands);
    // As with the startup list, the fallback key is read from the Hardware section, not from the
    // section passed in.
    ReadModemCommands(type, " Shutdown.txt", " Shutdown Commands", driver.ShutdownCommands);

    // 14.
    if (radio && radio->ControlMode == 1) {
        // The radio's own port is opened here only for control mode 1.
        radio->OpenRadioPort();
        if (DecoderSeams().ComCapture)
            radio->Port.CaptureOn = true;
        if (IsInList(radioType, QByteArrayLiteral("Icom-M803,Icom-M802,Icom-M801e,Icom-802"), ','))
            radio->Port.Write(QByteArrayLiteral("\r"));
    }
}

QByteArray ModemLogFileName(const QByteArray& portName, TDateTime date)
{
    const QByteArray day = FormatDateTimeFixed(QByteArrayLiteral("yyyymmdd"), date);
    QByteArray name = portName;
    // A device path gives its last name; the file stays in the capture folder.
    if (IsDevicePathName(name))
        name = name.mid(name.lastIndexOf('/') + 1);
    // The name becomes part of a file name, so one that is empty or still holds a slash or
    // backslash is not used.
    const bool plainName = !name.isEmpty() && !name.contains('/') && !name.contains('\\');
    // IsComPortName gets the full port name, since name may have been cut to its last part. "COM3"
    // gives "Modem Log (COM3) yyyymmdd.txt".
    if (plainName && (StartsWithNoCase(name, "COM") || IsComPortName(portName) || IsLocalOrIpAddress(name)))
        return "Modem Log (" + name + ") " + day + ".txt";
    // Ports whose names are not usable share one log file per day.
    return "ModemLog " + day + ".txt";
}

void ShutdownDriver(TDecoderEntry& entry)
{
    TDecoder& driver = *entry.Decoder;
    // 1.
    driver.Closing = true;
    driver.ClearState();
    // Power off and DTR act through the port, so ClosePort must come after this function, as
    // ReleaseDecoder does it.
    if (driver.PowerOffAtClose)
        driver.PowerOff();
    driver.SetDTR(false);
    // 2.
    WritePortCapture(driver.Port);
    // 3.
    TThreadStringList* log = driver.ModemLogLines();
    if (log && !driver.DisableModemLog) {
        log->Add(LogTimeStamp(false, true) + "-----modem driver closed-----");
        const QByteArray folder = SeamCaptureFolder();
        // The file is chosen by the date of closing, so lines gathered before midnight go into the
        // file of the closing day.
        if (!folder.isEmpty())
            AppendThreadListToFile(folder + ModemLogFileName(entry.PortName, ProgramNow()), *log, true);
    }
}

// --- The list -------------------------------------------------------------------------------------

TDecoderList::~TDecoderList()
{
    // Runs before entries_ is destroyed, because that would free a radio thread that may still be
    // running. One that does not stop in time is released and left in memory on purpose.
    for (auto& entry : entries_) {
        if (!entry->RadioThread)
            continue;
        if (!entry->RadioThread->Stop()) {
            WriteDebugLog(1, QByteArrayLiteral("Timeout by DecoderManager stopping RadioControlThread"));
            (void)entry->RadioThread.release();
        }
    }
}

// The search comes first, and a refusal in step 4 leaves before anything is created. A new entry
// is owned by the local pointer created until the end, so a return on the way frees it and leaves
// the list unchanged.
TDecoder* TDecoderList::AcquireDecoder(const QObject* window, const QByteArray& portDescription, bool xonXoff,
                                       bool rtsCts, QByteArray& errorText, quint32 usage,
                                       const QByteArray& iniSection, const QByteArray& modemType)
{
    // 1.
    errorText.clear();
    const QByteArray portName = PortNameFromSpec(portDescription);
    const QByteArray usageText = DecoderUsageText(usage);
    TDecoder* driver = nullptr;
    TDecoderEntry* entry = nullptr;

    // 2. and 3.
    for (const auto& candidate : entries_) {
        if (driver)
            break;
        if (!TextEquals(candidate->PortName, portName))
            continue;
        // A type conflict does not end the search, but its error text stays and makes step 4
        // refuse the request.
        if (!TextEquals(candidate->ModemType, modemType)) {
            errorText = "Conflicting modem types for " + portName;
            continue;
        }
        driver = candidate->Decoder.get();
        entry = candidate.get();
        // Reached with a text when an earlier entry on the same port had another type; no user is
        // added in that case.
        if (!errorText.isEmpty())
            continue;
        // Counts the bits of all users, this window included. With 0x1008 in use, a request for
        // 0x1000 is refused, while 0x4000 shares no bit and is accepted.
        const bool overlaps = (EntryUsage(*candidate) & usage) != 0;
        TDecoderUser* user = nullptr;
        for (const auto& existing : candidate->Users) {
            if (existing->Form == window) {
                user = existing.get();
                break;
            }
        }
        if (overlaps) {
            errorText = portName + " is already in use" + usageText;
        } else if (user) {
            // A window has one user record per entry, and further uses are added to its bits.
            user->Usage |= usage;
        } else {
            auto added = std::make_unique<TDecoderUser>();
            added->Form = window;
            added->Usage = usage;
            candidate->Users.push_back(std::move(added));
        }
    }

    // 4.
    if (!errorText.isEmpty())
        return nullptr;

    // 5.
    std::unique_ptr<TDecoderEntry> created;
    if (!driver) {
        std::unique_ptr<TDecoder> newDriver = CreateDriver(modemType, errorText);
        if (!newDriver)
            return nullptr;
        created = std::make_unique<TDecoderEntry>();
        auto user = std::make_unique<TDecoderUser>();
        user->Form = window;
        user->Usage = usage;
        created->Users.push_back(std::move(user));
        created->Decoder = std::move(newDriver);
        created->ModemType = modemType;
        created->PortName = portName;
        // The result may be null, so later code tests RadioThread before using it.
        created->RadioThread = CreateRadioControl();
        // Set here as well as in ConfigureEntry, which is not called for an empty section.
        if (created->RadioThread)
            created->RadioThread->Driver = created->Decoder.get();
        driver = created->Decoder.get();
        entry = created.get();
    }

    // 6.
    if (!portName.isEmpty() && !driver->IsPortOpen()) {
        // Capture and telnet mode are set before OpenPort so that they hold from the first byte.
        // This block also runs for a shared driver whose port is not open, so the next window's
        // request tries the port again.
        driver->Port.CaptureOn = DecoderSeams().ComCapture;
        driver->Port.CaptureMode = DecoderSeams().ComCaptureMaxLines;
        if (IsInList(modemType, QByteArrayLiteral("PTC-IInet,DR-7800"), ','))
            driver->Port.TelnetMode = true;
        // Bit 0 stands for XON/XOFF and bit 1 for RTS/CTS: both together give 3, neither gives 0.
        const int flow = (xonXoff ? 1 : 0) + (rtsCts ? 2 : 0);
        // A failed open does not undo the request. The driver stays registered with its user and
        // is returned along with the error text.
        if (!driver->OpenPort(portDescription, 0, flow, 0))
            errorText = driver->PortErrorText;
    }

    // 7. and 8. A shared driver is configured once and listed once.
    if (created) {
        // With an empty section the driver keeps its built-in values, and the radio thread is not
        // resumed here.
        if (!iniSection.isEmpty())
            ConfigureEntry(*entry, iniSection);
        // Only the owning pointer moves, so driver stays valid, also when the vector grows later.
        entries_.push_back(std::move(created));
    }
    return driver;
}

void TDecoderList::ReleaseDecoder(const QObject* window, const QByteArray& portDescription, quint32 usage)
{
    const QByteArray portName = PortNameFromSpec(portDescription);
    // The index advances only past entries that stay.
    for (size_t index = 0; index < entries_.size();) {
        TDecoderEntry& entry = *entries_[index];
        if (!TextEquals(entry.PortName, portName)) {
            ++index;
            continue;
        }
        for (auto& user : entry.Users) {
            // Usage 0 clears all bits. Otherwise only the given ones go: 0x5000 after releasing
            // 0x1000 leaves 0x4000, and the window remains a user.
            if (user->Form == window)
                user->Usage &= usage == 0 ? 0 : ~usage;
        }
        std::erase_if(entry.Users, [](const auto& user) { return user->Usage == 0; });
        if (!entry.Users.empty()) {
            ++index;
            continue;
        }
        // The radio thread holds a pointer to the driver, so it is stopped first. ShutdownDriver
        // then needs the port open, and erasing comes last because it frees the driver.
        StopRadioThread(entry);
        ShutdownDriver(entry);
        entry.Decoder->ClosePort();
        // The next entry moves into this place, so the index is not advanced.
        entries_.erase(entries_.begin() + std::ptrdiff_t(index));
    }
}

// Only the port name part is compared, so "COM1" and "COM1:9600,n,8,1" find the same entry. The
// pointer is borrowed and ends with the last release.
TDecoderEntry* TDecoderList::FindEntry(const QByteArray& portDescription) const
{
    const QByteArray portName = PortNameFromSpec(portDescription);
    for (const auto& entry : entries_) {
        if (TextEquals(entry->PortName, portName))
            return entry.get();
    }
    return nullptr;
}

// Null can mean an unknown port or an entry without a radio thread.
TRadioControl* TDecoderList::FindRadioThread(const QByteArray& portDescription) const
{
    TDecoderEntry* entry = FindEntry(portDescription);
    return entry ? entry->RadioThread.get() : nullptr;
}

TDecoderList& DecoderList()
{
    // Created at the first call and destroyed at program exit, where its destructor stops the
    // remaining radio threads.
    static TDecoderList list;
    return list;
}

// --- Modem ports ----------------------------------------------------------------------------------

QByteArrayList ListModemPorts(bool withScannedPorts)
{
    QByteArrayList ports;
    const QByteArray hardware = QByteArrayLiteral("Hardware");
    const QByteArray type = ReadText(hardware, QByteArrayLiteral("DecoderType"), QByteArray());
    if (!type.isEmpty()) {
        const QByteArray description = ReadText(hardware, type + " Port", QByteArray());
        if (!description.isEmpty())
            ports << description;
    }
    const int channels = ReadInt(QByteArrayLiteral("HF Server"), QByteArrayLiteral("Channel Count"), 0);
    // Channel sections are numbered from 1, as in "HF Terminal-1"; a count of 0 skips the loop.
    for (int n = 1; n <= channels; ++n) {
        const QByteArray section = "HF Terminal-" + QByteArray::number(n);
        const QByteArray channelType = ReadText(section, QByteArrayLiteral("DecoderType"), QByteArray());
        const QByteArray description = ReadText(section, channelType + " Port", QByteArray());
        // The whole description is compared, so one port with two different speeds is listed
        // twice.
        if (!description.isEmpty() && !ports.contains(description))
            ports << description;
    }
    if (withScannedPorts) {
        const TDecoderSeams& seams = DecoderSeams();
        // Started before the names are fetched, because GetComPortLists waits for the first scan.
        if (seams.StartComPortScan)
            seams.StartComPortScan();
        QByteArrayList scanned;
        if (seams.GetComPortLists)
            seams.GetComPortLists(scanned, nullptr);
        for (const QByteArray& name : std::as_const(scanned)) {
            // Compared with each description's port name: COM1 is not among "COM10:..." ports.
            bool listed = false;
            for (const QByteArray& description : std::as_const(ports))
                listed = listed || TextEquals(PortNameFromSpec(description), name);
            if (!listed)
                ports << name;
        }
    }
    return ports;
}

// Blocks the caller for up to timeoutMs. Every failure gives an empty result, with no reason
// attached.
QByteArray DiscoverNetworkModem(const QByteArray& address, quint16 port, int timeoutMs)
{
    try {
        QUdpSocket socket;
        // Port 0 lets the system choose a free local port, to which the modem can reply. Binding
        // to IPv4 keeps the sender's address in dotted form.
        if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
            return QByteArray();
        // Six bytes: the four characters of the prefix, then 0 and 1.
        const QByteArray probe = QByteArray(NetworkProbePrefix) + char(0) + char(1);
        if (socket.writeDatagram(probe, QHostAddress(QString::fromLatin1(address)), port) != probe.size())
            return QByteArray();
        // Only the first datagram is looked at; if it is not a valid reply, the search ends
        // without waiting for another.
        if (!socket.waitForReadyRead(timeoutMs) || !socket.hasPendingDatagrams())
            return QByteArray();
        // pendingDatagramSize gives -1 when nothing can be read, and the lower bound of 0 keeps
        // that from becoming an array size.
        QByteArray reply(int(qMax<qint64>(socket.pendingDatagramSize(), 0)), '\0');
        QHostAddress sender;
        const qint64 size = socket.readDatagram(reply.data(), reply.size(), &sender);
        if (size < 0)
            return QByteArray();
        // Cut to the bytes received, so the length check below counts real data only.
        reply.truncate(size);
        const QByteArray prefix1 = QByteArray(NetworkProbePrefix) + char(0) + char(1);
        const QByteArray prefix2 = QByteArray(NetworkProbePrefix) + char(0) + char(2);
        // The TCP port is at bytes 21 and 22; a shorter reply carries none.
        if ((!reply.startsWith(prefix1) && !reply.startsWith(prefix2)) || reply.size() < 22)
            return QByteArray();
        // High byte first: 0x1F and 0x90 give 31 * 256 + 144 = 8080. Without the quint8 casts,
        // 0x90 would count as -112 where char is signed.
        const int tcpPort = quint8(reply.at(20)) * 256 + quint8(reply.at(21));
        // The address is taken from the datagram's sender, not from the reply's contents.
        return sender.toString().toLatin1() + ':' + QByteArray::number(tcpPort);
    } catch (...) {
        return QByteArray();
    }
}
