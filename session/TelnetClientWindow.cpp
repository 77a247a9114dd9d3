/*
 * Runs one telnet session at a time for a window: picks a system and station, may dial a link
 * first, starts the client thread and records how the session ended. A quarter-second tick pumps
 * the session engine and watches the thread; once the thread is idle, ConnectionEnded moves a
 * Check All round on or hangs up a dialed link. Dialer results arrive through DialerMessage, which
 * also releases requests waiting for a good signal. SessionActive, Dialing and CheckAllRunning are
 * shared by these paths and keep a second start out. FormCreate loads the settings and arms the
 * tick; FormClose saves them and stops the thread.
 */
#include "TelnetClientWindow.h"

#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "LinkDialer.h"
#include "Mail.h"
#include "MessageIds.h"
#include "MsgList.h"
#include "RouterActions.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TelnetClient.h"
#include "TelnetServerWindow.h"
#include "TelnetStations.h"
#include "TextUtils.h"

#include <QFile>

#include <cmath>

namespace WindowKeys = TelnetClientWindowKeys;

namespace {

// Program times count days, so one second is 1/86400 and the tick interval of 0.25 * kSecond is a
// quarter second.
constexpr double kSecond = 1.0 / 86400.0;
const QByteArray kTelnetClientWindowSection(TelnetClientKeys::Section);
const QByteArray kAreYouSure("Are you sure you want to close this window?");

// An empty item never matches, so a missing setting cannot select an entry even if the list holds
// an empty one.
bool Has(const QByteArrayList& list, const QByteArray& item)
{
    return !item.isEmpty() && list.contains(item);
}

bool NetworkSystemExists()
{
    if (!SystemsList)
        return false;
    // The walk ends at the first null entry; FormCreate collects the system names the same way.
    for (int n = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(n); ++n) {
        if (TextEquals(SystemsEntryField(entry, &TSystemsEntry::Name), NetworkSystemName))
            return true;
    }
    return false;
}

// The fallback covers empty text, non-numbers and values too large for int: " 60 " gives 60 and
// "6x" gives the fallback. A readable 0 or negative number is passed on as it is.
int NumberOr(const QByteArray& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

}  // namespace

// Packs the address with its first octet in the lowest byte. Octets 10, 0, 0, 1 in reading order
// give 1 * 16777216 + 10 = 16777226. On false the value is left untouched, which SetRoute relies
// on for its gateway.
bool RouteHelperAddress(const QByteArray& host, quint32& value)
{
    if (!IsNumericIPv4Address(host))
        return false;
    const QByteArrayList parts = host.trimmed().split('.');
    value = 0;
    for (int i = 3; i >= 0; --i)
        value = value * 256 + quint32(parts.at(i).toUInt());
    return true;
}

// Binds the window's outside actions to the dialer functions. SetPosition, LastPositionTime and
// StartRouteHelper are not assigned here, so a hook has to be tested before it is called.
TTelnetClientLinks DefaultTelnetClientLinks()
{
    TTelnetClientLinks links;
    // The argument order differs between the two sides: the hook takes the firewall text right
    // after the link, the dialer takes it last.
    links.StartDial = [](const std::function<void()>& notify, const QByteArray& link, const QByteArray& firewall, const QByteArray& address,
                         const QByteArray& user, const QByteArray& password) {
        return DialerStartDial(link, notify, false, QByteArray(), address, user, password, firewall);
    };
    links.HangUp = [] { return DialerHangUp(); };
    // With no dialer thread the state is -1, the same value the callers use when the hook itself
    // is empty.
    links.DialerState = [] { return AutoDialThread() ? AutoDialThread()->State.load() : -1; };
    links.OperationDone = [] { return DialerOperationDone(); };
    links.RequestStatus = [](const std::function<void()>& notify, const QByteArray& device, const QByteArray& address, const QByteArray& user,
                             const QByteArray& password) {
        return DialerRequestStatus(device, notify, address, user, password);
    };
    links.RequestPosition = [](const std::function<void()>& notify, const QByteArray& device, const QByteArray& address, const QByteArray& user,
                               const QByteArray& password) {
        return DialerRequestPosition(device, notify, address, user, password);
    };
    links.PhoneBookEntries = [](QByteArrayList& names) { DialerGetPhoneBookEntries(names); };
    links.TakeDialerLines = [](QByteArrayList& status, QByteArrayList& log) {
        if (TAutoDialThread* dialer = AutoDialThread()) {
            dialer->DeviceStatusQueue.TryTakeAll(&status);
            dialer->DisplayQueue.TryTakeAll(&log);
        }
    };
    links.ShowDetails = [](bool details) {
        if (TAutoDialThread* dialer = AutoDialThread())
            dialer->Details = details;
    };
    links.Trace = [](const QByteArray& file) {
        if (TAutoDialThread* dialer = AutoDialThread()) {
            // File name and flag change under one lock, so a reader that takes the lock never
            // finds tracing on with the old name.
            QMutexLocker lock(&dialer->Lock);
            dialer->TraceFileName = file;
            dialer->TraceOn = true;
        }
    };
    links.RouteHelperInstalled = [] { return QFile::exists(QString::fromLocal8Bit(ProgramRootPath + RouteHelperProgram)); };
    // The negative answer makes SetRoute return right after rhBegin and DedicatedRouteBoxClick
    // take the helper as not running.
    links.RouteHelper = [](int, quint32) { return -1; };  // the helper's window is never found here
    // With this answer NetworkConnectionBoxChange keeps DedicatedRouteEnabled false, so
    // StartConnection sets no route.
    links.IsUserAdmin = [] { return false; };
    return links;
}

// --- Life -------------------------------------------------------------------------------------------

TTelnetClientWindow::TTelnetClientWindow(TTelnetClientLinks links)
    : dialerNotify_([this] {
          if (NotifyDialer)
              NotifyDialer();
      }),
      links_(std::move(links))
{
    // This callback goes to the dialer with dial, status and position requests. It can outlast a
    // request, which is why the destructor detaches dialerNotify_ before anything else.
    notify_ = dialerNotify_.Notify();
    session_ = std::make_unique<TSessionEngine>(QByteArrayLiteral("Telnet"));
    AddLinkLayers(*session_);
    session_->SetBBSMode(true);
    // The thread keeps the plain session pointer, so the session is created first and released
    // last.
    thread_ = std::make_unique<TTelnetClientThread>(session_.get());
    tickTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("TelnetClient.Tick"), [this] { Tick(); });
    // CheckAll may return without starting anything, for example while a session runs. Scheduling
    // again here keeps the automatic checks going in that case too.
    autoTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("TelnetClient.AutoCheck"), [this] {
        CheckAll();
        ScheduleAutoCheck();
    });
    // Cancelled before the work so that it fires once for each request made by AutoSendRequest.
    autoSendTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("TelnetClient.AutoSend"), [this] {
        autoSendTimer_->Cancel();
        CheckAll();
    });
}

// Teardown order matters: first the dialer callback and the timers, so that nothing calls into the
// window any more, then the thread, and last the session the thread points to.
TTelnetClientWindow::~TTelnetClientWindow()
{
    dialerNotify_.Detach();
    tickTimer_->Cancel();
    autoTimer_->Cancel();
    autoSendTimer_->Cancel();
    // A Stop that times out is logged and teardown goes on; the thread's own destructor calls Stop
    // once more.
    if (thread_ && !thread_->Stop())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping TelnetClientThread from TelnetClient"));
    thread_.reset();
    session_.reset();
}

void TTelnetClientWindow::Changed()
{
    if (OnChanged)
        OnChanged();
}

// The order of the steps counts: the lists are filled before stored choices are checked against
// them, and Link and DialFirst are settled before NetworkConnectionBoxChange derives the visible
// state from them.
void TTelnetClientWindow::FormCreate()
{
    Links.clear();
    // The two device links are offered only while the network system is enabled; they enclose the
    // phone book entries, GO first and the optimizer last.
    const bool network = NetworkSystemExists();
    if (network)
        Links += IridiumGoLink;
    if (links_.PhoneBookEntries) {
        QByteArrayList entries;
        links_.PhoneBookEntries(entries);
        Links += entries;
    }
    if (network)
        Links += OptimizerLink;

    if (UserIni) {
        // Both calls belong before SystemBoxChange, which reads the station lists from the same
        // settings.
        MigrateTelnetSettings(*UserIni);
        MakeDefaultStationLists(*UserIni);
    }
    Systems.clear();
    if (SystemsList) {
        for (int n = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(n); ++n)
            Systems += SystemsEntryField(entry, &TSystemsEntry::Name);
    }
    // With a single system there is nothing to choose, so the stored selection is not even read.
    SystemBoxVisible = Systems.size() > 1;
    QByteArray system = Systems.value(0);
    if (UserIni && Systems.size() > 1) {
        const QByteArray stored = UserIni->ReadString(kTelnetClientWindowSection, TelnetClientKeys::SelectedSystem, {});
        // The stored system may have been disabled or removed since; then the first one in the
        // list stays selected.
        if (Has(Systems, stored))
            system = stored;
    }
    SystemBoxChange(system);

    if (UserIni)
        AutoCheck.Load(*UserIni);
    CloseCaption = AutoCheck.Enabled ? QByteArrayLiteral("Hide") : QByteArrayLiteral("Close");

    const QByteArray stored = UserIni ? UserIni->ReadString(kTelnetClientWindowSection, WindowKeys::DialupAccount, {}) : QByteArray();
    // Preference order: the stored account if it is still listed, then "IridiumPPP", then the GO
    // link, else none. An empty Link also forces DialFirst off below.
    Link = Has(Links, stored)                 ? stored
           : Has(Links, "IridiumPPP")         ? QByteArrayLiteral("IridiumPPP")
           : Has(Links, IridiumGoLink)        ? QByteArray(IridiumGoLink)
                                              : QByteArray();
    DialFirst = !Link.isEmpty() && UserIni && UserIni->ReadBool(kTelnetClientWindowSection, WindowKeys::DialFirst, false);

    DedicatedRouteVisible = links_.RouteHelperInstalled && links_.RouteHelperInstalled();
    // The default is on for a link name with "Iridium" but without "GO": "IridiumPPP" gives true,
    // an empty link gives false. A stored setting overrides it.
    const bool routeDefault = Link.contains("Iridium") && !Link.contains("GO");
    DedicatedRoute = UserIni ? UserIni->ReadBool(kTelnetClientWindowSection, WindowKeys::DedicatedRoute, routeDefault) : routeDefault;
    if (!(links_.IsUserAdmin && links_.IsUserAdmin()))
        DedicatedRouteCaption = QByteArrayLiteral("Dedicated route option blocked by UAC");
    NetworkConnectionBoxChange();

    AutoSendVisible = network;
    AutoSend = UserIni && UserIni->ReadBool(kTelnetClientWindowSection, WindowKeys::AutoSend, false);

    if (UserIni) {
        GoAddress = UserIni->ReadString(WindowKeys::GoSection, WindowKeys::Address, DefaultGoAddress);
        GoUser = UserIni->ReadString(WindowKeys::GoSection, WindowKeys::UserName, DefaultGoLogin);
        GoPassword = ReadSecretSetting(*UserIni, WindowKeys::GoSection, WindowKeys::Password, DefaultGoLogin);
        MinimumSignal = UserIni->ReadInteger(WindowKeys::GoSection, WindowKeys::MinimumSignal, 5);
        OptimizerAddress = UserIni->ReadString(WindowKeys::OptimizerSection, WindowKeys::Address, DefaultOptimizerAddress);
        OptimizerUser = UserIni->ReadString(WindowKeys::OptimizerSection, WindowKeys::UserName, DefaultOptimizerUser);
        OptimizerPassword = ReadSecretSetting(*UserIni, WindowKeys::OptimizerSection, WindowKeys::Password,
                                              DefaultOptimizerPassword);
        if (UserIni->ReadBool(kTelnetClientWindowSection, WindowKeys::DialupTrace, false) && links_.Trace)
            links_.Trace(LogsFolder + "DialerTrace.log");
    }

    ScheduleAutoCheck();
    // Arms the first tick; from then on Tick sets its own next due time.
    tickTimer_->SetDueTime(ProgramNow() + 0.25 * kSecond);
    StatusText = "No comm's with " + Link;

    // The setting is 1000 times the number in the box, and 0 shows as an empty box. 120000 shows
    // as "120"; 1500 is rounded to "2", which then counts as 2000.
    const int limit = UserIni ? UserIni->ReadInteger(kTelnetClientWindowSection, WindowKeys::DeferSizeLimit, 0) : 0;
    DeferLimitBoxChange(limit == 0 ? QByteArray() : QByteArray::number(qRound(limit / 1000.0)));
    UpdateButtons();
    Changed();
}

// --- Selection ------------------------------------------------------------------------------------

void TTelnetClientWindow::SystemBoxChange(const QByteArray& system)
{
    // Selecting a system loads its stations and picks the one last used with it, else the first.
    // StationBoxChange follows even with an empty name, so the fields of the previous station are
    // cleared.
    SystemName = system;
    Stations.clear();
    StationName.clear();
    if (UserIni && !system.isEmpty()) {
        // Check All steps pass through here too and overwrite the stored selection; EndCheckAll
        // writes the user's own choice back.
        UserIni->WriteString(kTelnetClientWindowSection, TelnetClientKeys::SelectedSystem, system);
        Stations = ReadTelnetStationList(*UserIni, system);
        const QByteArray selected = UserIni->ReadString(kTelnetClientWindowSection, system + TelnetClientKeys::SelectedStation, {});
        if (Has(Stations, selected))
            StationName = selected;
        else
            StationName = Stations.value(0);
    }
    StationBoxChange(StationName);
}

void TTelnetClientWindow::StationBoxChange(const QByteArray& station)
{
    StationName = station;
    // The key starts with the system name, so each system remembers its own station. An empty name
    // is not written and the last real choice survives.
    if (!station.isEmpty() && UserIni)
        UserIni->WriteString(kTelnetClientWindowSection, SystemName + TelnetClientKeys::SelectedStation, station);
    LoadStation();
    UpdateButtons();
    Changed();
}

// The fields are cleared before the checks. An early return therefore leaves Host empty, and
// UpdateButtons then disables Connect.
void TTelnetClientWindow::LoadStation()
{
    Host.clear();
    Port.clear();
    Timeout.clear();
    RemoteCall.clear();
    Password.clear();
    OwnCall.clear();
    UseB1 = Include = false;
    if (StationName.isEmpty() || !UserIni || !SystemsList)
        return;
    // The null default matters: an unknown system must not show the default system's values.
    // PrepareContactLog does fall back to the default.
    TSystemsEntry* system = SystemsList->FindByNameDef(SystemName, nullptr);
    if (!system)
        return;
    const TTelnetStation values = ReadTelnetStation(*UserIni, *system, StationName);
    // The alias, when there is one, takes the place of the station name as the call sign of the
    // remote side.
    RemoteCall = values.Alias.isEmpty() ? StationName : values.Alias;
    Host = values.Host;
    Port = QByteArray::number(values.Port);
    Timeout = QByteArray::number(values.Timeout);
    OwnCall = SystemsEntryField(system, &TSystemsEntry::Callsign);
    Password = values.Password;
    UseB1 = values.B1Protocol;
    Include = values.Include;
    Gateway = Link == IridiumGoLink ? GoAddress : QByteArray();
}

// Derives everything that depends on Link and DialFirst, so a caller sets those two first.
void TTelnetClientWindow::NetworkConnectionBoxChange()
{
    const bool device = Link == IridiumGoLink || Link == OptimizerLink;
    // A dial-up entry has its set-up too ("Network Connection Setup").
    ConnectionSetupVisible = !Link.isEmpty();
    ConnectionSetupCaption = Link + " Setup";
    StatusPanelVisible = device && DialFirst;
    DedicatedRouteEnabled = links_.IsUserAdmin && links_.IsUserAdmin() && DialFirst;
    // The busy mark came from status lines of the former link; the next status line sets it again
    // if it still holds.
    TerminalBusy = false;
    // Signal and GPS pictures belong to the GO link; -1 stands for no signal picture.
    if (Link != IridiumGoLink) {
        SignalImage = -1;
        GpsImage = GpsHidden;
    }
    UpdateButtons();
    Changed();
}

void TTelnetClientWindow::DialFirstBoxClick(bool checked)
{
    DialFirst = checked;
    NetworkConnectionBoxChange();
}

bool TTelnetClientWindow::StationReachable() const
{
    return TelnetStationReachable(DialFirst, Link, Host);
}

bool TTelnetClientWindow::ConnectionRunning() const
{
    return SessionActive;
}

void TTelnetClientWindow::UpdateButtons()
{
    // Without a station (or its host) Connect has nothing to call.
    ConnectEnabled = !Host.trimmed().isEmpty() && StationReachable() && !TerminalBusy;
    // A round in progress, no included station or a busy terminal blocks Check All.
    CheckAllEnabled = !CheckAllRunning && UserIni && AnyIncludedStation(*UserIni, Systems) && !TerminalBusy;
}

// Needs enough bars and no sudden drop. With a minimum of 5, going from 7 bars to 5 is refused
// (change 2), from 6 to 5 is accepted (change 1), and a second reading of 5 is accepted as well
// (change 0).
bool TTelnetClientWindow::GoodSignal() const
{
    return Signal >= MinimumSignal && SignalChange <= 1;
}

QByteArray TTelnetClientWindow::PendingStatus() const
{
    return QByteArray(WaitingForSignalText) + ' ' + LastStatusText;
}

// --- Connect ------------------------------------------------------------------------------------------

bool TTelnetClientWindow::StartDial(bool checkAll)
{
    // False means that no dial was started; ConnectButtonClick and CheckAll then connect without
    // one.
    if (!links_.StartDial)
        return false;
    if (Link == IridiumGoLink) {
        Gateway = GoAddress;
        // A single call opens just its own station: host "gate" and port 23 give "gate-23-tcp". A
        // round uses the plan's list, because its later steps run over the same dial.
        const QByteArray firewall = checkAll ? Plan.FirewallList : Host.trimmed() + '-' + Port.trimmed() + "-tcp";
        return links_.StartDial(notify_, Link, firewall, GoAddress, GoUser, GoPassword);
    }
    // Links other than GO have no known gateway, so SetRoute sends 0 for it and leaves "(via ...)"
    // out of its message.
    Gateway.clear();
    if (Link == OptimizerLink)
        return links_.StartDial(notify_, Link, QByteArray(), OptimizerAddress, OptimizerUser, OptimizerPassword);
    return links_.StartDial(notify_, Link, QByteArray(), QByteArray(), QByteArray(), QByteArray());
}

void TTelnetClientWindow::ConnectButtonClick()
{
    // DialerMessage and AutoSendRequest call this as well as the button, so the test for a running
    // session or dial has to be made here.
    if (SessionActive || Dialing || !session_ || !thread_ || Host.trimmed().isEmpty())
        return;
    Cancelled = false;
    if (!DialFirst || !StationReachable()) {
        StartConnection();
    } else if (Link == IridiumGoLink && !GoodSignal()) {
        Gateway = GoAddress;
        // Nothing is started yet. DialerMessage calls this method again once a status line brings
        // a good signal.
        ConnectPending = true;
        StatusText = PendingStatus();
    } else {
        ConnectPending = false;
        // After a successful start the connection waits for DialerMessage to see the dial
        // finished. WeDialed records that the link is this window's to hang up.
        if (StartDial(false))
            Dialing = WeDialed = true;
        else
            StartConnection();
    }
    ConnectDown = true;
    Changed();
}

// Common start for direct, dialed and Check All connections. It expects the station fields to be
// loaded and the thread to be waiting, since the thread's fields are written without a lock.
void TTelnetClientWindow::StartConnection()
{
    SessionActive = true;
    PrepareContactLog();
    if (DedicatedRoute && DedicatedRouteEnabled)
        SetRoute(false);
    TTelnetClientThread& thread = *thread_;
    thread.Host = Host.trimmed();
    thread.Port = NumberOr(Port, 50);
    thread.SlowLink = DialFirst;
    thread.RemoteCallsign = RemoteCall;
    thread.Callsign = OwnCall;
    thread.Password = Password;
    thread.Timeout = NumberOr(Timeout, 60);
    // Kept for ThreadIdle, which needs its own limit for a run that never reports a link.
    threadTimeout_ = thread.Timeout;
    threadStarted_ = true;
    endSeen_ = false;
    threadStartTime_ = ProgramNow();
    // The thread may read its fields from this call on, so they are all filled above it.
    thread.StartConnection();
    tickTimer_->SetDueTime(ProgramNow() + 0.25 * kSecond);
    Changed();
}

// Describes the coming connection in the session's contact. StartConnection calls it before it
// starts the thread, so the values are in place when the link comes up.
void TTelnetClientWindow::PrepareContactLog()
{
    TSessionEngine& session = *session_;
    session.ResetSession();
    TContactLog& c = session.Contact();
    TSystemsEntry* system = nullptr;
    if (SystemsList) {
        // Without a system name the entry is looked up by the own call sign. Both lookups end at
        // the default system, and the result can still be null, hence the tests below.
        system = SystemName.isEmpty() ? SystemsList->SystemForNameDef(OwnCall, DefaultSystem.load())
                                      : SystemsList->FindByNameDef(SystemName, DefaultSystem.load());
    }
    c.System = system;
    c.FilesFolder = FilesFolder();
    c.LinkKind = QByteArrayLiteral("Telnet");
    c.LinkMode = QByteArrayLiteral("telnet");
    c.SystemName = system ? SystemsEntryField(system, &TSystemsEntry::Name) : SystemName;
    c.MyCall = OwnCall;
    c.RemoteCall = RemoteCall;
    c.OfferedLevel = UseB1 ? kLevelB1 : kLevelB2;
    if (UserIni) {
        c.AllowMime = UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Allow Mime Encoding"), false);
        c.ForceMime = UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Force Mime Encoding"), false);
    }
    // The box counts thousands: "120" becomes 120000, and empty or unreadable text becomes 0.
    c.DeferSizeLimit = NumberOr(DeferLimitText, 0) * 1000;
    const QByteArray programName = system ? SystemsEntryField(system, &TSystemsEntry::ProgramName) : QByteArray();
    c.SIDName = programName.isEmpty() ? SIDName : programName;
    c.SIDVersion = SIDVersion;
    const bool stamps = system && SystemsEntryField(system, &TSystemsEntry::RStamps);
    const bool stampOut = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Stamp All Outgoing"), false);
    const bool stampIn = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Stamp All Incoming"), false);
    // Either the general setting or the system's own flag is enough to turn stamping on.
    c.StampOutgoing = stampOut || stamps;
    c.StampIncoming = stampIn || stamps;
    c.IsCaller = true;
    // The level stays 0 unless the cipher self-test has passed and a system is known.
    c.SecurityLevel = 0;
    if (CipherSelfTestOK.load() && system) {
        const bool enabled = SystemsEntryField(system, &TSystemsEntry::SecureConnectionEnabled);
        // Used when the system's security settings hold no level. An entry with level 2 gives 2
        // when enabled and 0 when disabled; a stored level takes precedence over both.
        const int fallback = enabled ? SystemsEntryField(system, &TSystemsEntry::SecureConnectionLevel) : 0;
        // The shared pointer is copied, so the settings object stays alive during the read even if
        // the entry lets go of it.
        std::shared_ptr<TIniFile2> security = SystemsEntryField(system, &TSystemsEntry::SecurityIni);
        c.SecurityLevel = qint8(security ? security->ReadInteger(QByteArrayLiteral("SecureLink"),
                                                                 QByteArrayLiteral("SecurityLevel"), fallback)
                                         : fallback);
    }
    session.EchoOwnSent = true;
    session.SetBBSMode(true);
}

// --- Route helper ------------------------------------------------------------------------------------

void TTelnetClientWindow::ShowTimedLinkMessage(const QByteArray& text)
{
    // The time stamp runs straight into the text, which is why the messages passed in begin with a
    // space.
    session_->ShowLinkMessage("\r\n" + FormatTimeStamp(true, false) + text + "\r\n");
}

// Talks to the helper in a fixed sequence: rhBegin to see whether it is there, then gateway and
// server, then rhApply, which uses both. The test flag changes only the wording of one failure
// message.
void TTelnetClientWindow::SetRoute(bool test)
{
    if (!links_.RouteHelper)
        return;
    quint32 server = 0;
    // The helper takes packed numbers, so a host given by name ends here with a message and no
    // route is set.
    if (!RouteHelperAddress(Host, server)) {
        ShowTimedLinkMessage(QByteArrayLiteral(" Dedicated route is only possible for numeric IP addresses"));
        return;
    }
    if (links_.RouteHelper(rhBegin, 0) < 0)
        return;  // the helper is not running
    // Stays 0 when Gateway is empty or not numeric, because RouteHelperAddress does not touch the
    // value on failure.
    quint32 gateway = 0;
    RouteHelperAddress(Gateway, gateway);
    links_.RouteHelper(rhGateway, gateway);
    links_.RouteHelper(rhServer, server);
    const int result = links_.RouteHelper(rhApply, 0);
    if (result == 0) {
        // From here on RestoreRoute has something to undo; the failure branches leave the flag as
        // it was.
        RouteSet = true;
        QByteArray text = " Dedicated route set to " + Host.trimmed();
        if (!Gateway.isEmpty())
            text += " (via " + Gateway + ')';
        ShowTimedLinkMessage(text);
    } else if (result == 2) {
        ShowTimedLinkMessage(test && !Gateway.isEmpty()
                                 ? " Dedicated route could not be set up  (" + Gateway + " not found)"
                                 : QByteArrayLiteral(" Dedicated route could not be set up  (No default route for "
                                                     "gateway IP adddress was found)"));
    } else {
        ShowTimedLinkMessage(" Dedicated route could not be set up " + Host.trimmed() + "(error code " +
                             QByteArray::number(result) + ')');
    }
}

void TTelnetClientWindow::RestoreRoute()
{
    if (!RouteSet)
        return;
    // Cleared before the call, so that the end of a connection, the test box and FormClose can
    // each ask for the restore and only the first one acts. A failed restore is reported and not
    // repeated.
    RouteSet = false;
    const int result = links_.RouteHelper ? links_.RouteHelper(rhRestore, 0) : -1;
    ShowTimedLinkMessage(result == 0 ? QByteArrayLiteral(" Default route restored")
                                     : " Restore default route FAILED (error " + QByteArray::number(result) + ')');
}

void TTelnetClientWindow::DedicatedRouteBoxClick(bool checked)
{
    DedicatedRoute = checked;
    if (!links_.RouteHelper)
        return;
    // rhBegin doubles as the test for a running helper: a negative answer means there is none.
    const bool running = links_.RouteHelper(rhBegin, 0) >= 0;
    if (checked && DedicatedRouteEnabled && !running && links_.RouteHelperInstalled && links_.RouteHelperInstalled()) {
        if (links_.StartRouteHelper)
            links_.StartRouteHelper();
    } else if (running) {
        links_.RouteHelper(rhQuit, 0);
    }
}

void TTelnetClientWindow::TestDRBoxClick(bool checked)
{
    if (checked)
        SetRoute(true);
    else
        RestoreRoute();
}

// --- Tick ------------------------------------------------------------------------------------------------

void TTelnetClientWindow::Pump()
{
    if (!thread_ || !session_)
        return;
    // First the thread's queued link events go into the engine, then the engine works through its
    // queues. If that raises a disconnect request, the second pump passes it on now instead of a
    // quarter second later.
    thread_->PumpSession();
    session_->ProcessLinkQueues();
    if (session_->DisconnectRequested)
        thread_->PumpSession();  // hands the request over
}

// Tells whether the last started run is over. It changes state: the first look that finds the run
// ended just sets endSeen_, the next one confirms it, and a link seen up in between clears the
// mark. After the confirming call it returns true until the next start.
bool TTelnetClientWindow::ThreadIdle()
{
    if (!threadStarted_)
        return true;
    // Any one of socket, login or engine still being up keeps the run alive, since they do not
    // change at the same moment.
    const bool up = thread_->IsConnected() || thread_->LoginState() > 0 || session_->Connected();
    if (up) {
        linkSeen_ = true;
        endSeen_ = false;
        return false;
    }
    // ConnectTime catches a link that came up and went down again between two ticks and so was
    // never seen up.
    const bool wasUp = linkSeen_ || session_->Contact().ConnectTime != 0;
    // A run that never got a link ends by an error text, by Cancel or by time: a timeout of 60
    // gives up 65 seconds after the start.
    const bool ended = wasUp || !thread_->ErrorText().isEmpty() || thread_->Cancel.load() ||
                       ProgramNow() > threadStartTime_ + (threadTimeout_ + 5) * kSecond;
    if (!ended)
        return false;
    // Seen on two ticks in a row: the thread has gone back to waiting for its next start.
    if (!endSeen_) {
        endSeen_ = true;
        return false;
    }
    threadStarted_ = linkSeen_ = endSeen_ = false;
    return true;
}

// The heartbeat of the window: moves session data, polls the device, ages the signal display and
// detects the end of a connection.
void TTelnetClientWindow::Tick()
{
    const TDateTime now = ProgramNow();
    // Armed before the work, so an early end of the steps below cannot stop the ticking.
    tickTimer_->SetDueTime(now + 0.25 * kSecond);
    Pump();
    if (DialFirst && Link == IridiumGoLink && now - LastGoPoll >= 5 * kSecond) {
        LastGoPoll = now;
        if (links_.RequestStatus)
            links_.RequestStatus(notify_, Link, GoAddress, GoUser, GoPassword);
        // Without a time source this is 0, which counts as very old, so a position is then
        // requested with each poll.
        const TDateTime last = links_.LastPositionTime ? links_.LastPositionTime() : 0;
        if (now - last > 600 * kSecond && links_.RequestPosition)
            links_.RequestPosition(notify_, Link, GoAddress, GoUser, GoPassword);
    } else if (DialFirst && Link == OptimizerLink && now - LastOptimizerPoll >= 2 * kSecond) {
        LastOptimizerPoll = now;
        if (links_.RequestStatus)
            links_.RequestStatus(notify_, Link, OptimizerAddress, OptimizerUser, OptimizerPassword);
        const TDateTime last = links_.LastPositionTime ? links_.LastPositionTime() : 0;
        if (now - last > 600 * kSecond && links_.RequestPosition)
            links_.RequestPosition(notify_, Link, OptimizerAddress, OptimizerUser, OptimizerPassword);
    }
    // HandleStatusLine sets LastStatusTime. After more than 20 seconds of silence the last bar
    // count is no longer valid, and -1 marks it unknown.
    if (now - LastStatusTime > 20 * kSecond) {
        StatusText = "No comm's with " + Link;
        Signal = -1;
    }
    // Asked once per tick, because ThreadIdle counts its calls to confirm the end.
    const bool idle = ThreadIdle();
    if (!idle) {
        const int state = links_.DialerState ? links_.DialerState() : -1;
        // The dialed line has ended under a running session. Closing the socket lets the following
        // ticks find the thread idle and run ConnectionEnded.
        if (state == dsFinished && DialFirst && SessionActive)
            thread_->CloseConnection();
    } else if (SessionActive) {
        ConnectionEnded();
    }
    Changed();
}

// Runs once for each started connection, successful or not: undoes the route, writes the result to
// the station and system settings, then decides what comes next.
void TTelnetClientWindow::ConnectionEnded()
{
    ConnectDown = false;
    // Must be cleared before NextAfterConnection, which may start the next session and set it
    // again.
    SessionActive = false;
    RestoreRoute();
    SaveMidList();
    TContactLog& c = session_->Contact();
    const QByteArray peer = thread_->PeerAddress();
    if (!peer.isEmpty())
        c.Frequency = peer;
    const TDateTime now = ProgramNow();
    const QByteArray call = c.RemoteCall;
    if (StationsIni && !call.isEmpty()) {
        QByteArray text = FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), now);
        // No disconnect status means that the session did not close in order, and the record says
        // so.
        if (c.DisconnectStatus.isEmpty())
            text += " (Link lost)";
        StationsIni->WriteString(c.SystemName, "Last " + call + " Connect", text);
        if (!c.RemoteProgram.isEmpty())
            StationsIni->WriteString(c.SystemName, call + " Protocol", ContactProtocolValue(c, false));
    }
    // A connection that never came up has no ConnectTime and gets no end time either.
    if (c.ConnectTime != 0)
        c.DisconnectTime = now;
    TIniFile2* ini = nullptr;
    if (c.System) {
        QMutexLocker lock(&SystemsEntriesLock());
        ini = c.System->SystemIni.get();
    }
    if (!call.isEmpty()) {
        if (ini) {
            const QByteArray status("Status");
            const QByteArray time = FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), c.ConnectTime);
            ini->WriteString(status, QByteArrayLiteral("Last Connected Station"), call);
            ini->WriteString(status, "Last " + call + " Connection", time);
            // A lost link updates the two "Last ... Connect" style entries above but not the
            // "Completed" ones.
            if (session_->EndedByDisconnect()) {
                ini->WriteString(status, QByteArrayLiteral("Last Completed Connection"), time);
                ini->WriteString(status, QByteArrayLiteral("Last Completed Station"), call);
            }
        }
    }
    // Done before the next step is chosen. A system is dropped only after an orderly end; after a
    // failed or lost connection its remaining steps stay in the plan.
    if (session_->EndedByDisconnect())
        Plan.DropSystem(c.SystemName);
    // A round keeps the dialed link for its next step and hangs up in NextAfterConnection; a
    // single connection hangs up here.
    if (CheckAllRunning) {
        NextAfterConnection();
    } else if (WeDialed) {
        WeDialed = false;
        if (links_.HangUp)
            links_.HangUp();
    }
    UpdateButtons();
    Changed();
}

// --- Dialer --------------------------------------------------------------------------------------------

void TTelnetClientWindow::HandleStatusLine(const QByteArray& line)
{
    // Handles two kinds of line, "status:" and "position:", and refreshes the GPS display after
    // either, so the shown age also grows while no position comes in.
    const TDateTime now = ProgramNow();
    if (line.startsWith("status:")) {
        QByteArray text = line.mid(7).trimmed();
        const qsizetype at = text.indexOf("Sat Signal=\"");
        // The search text is 12 characters long, so at + 12 is the character after the opening
        // quote; the size test covers a line cut off there. One digit is read.
        if (at >= 0 && at + 12 < text.size()) {
            const char digit = text.at(at + 12);
            if (digit >= '0' && digit <= '9') {
                // From 5 bars to 3 the change is 2, which GoodSignal refuses; from 3 to 5 it is
                // -2, which passes. The first reading after an unknown signal counts as no change.
                const int value = digit - '0';
                // A drop of the bar count; a rising signal counts as steady.
                SignalChange = Signal < 0 ? 0 : Signal - value;
                Signal = value;
            }
        }
        const bool goLink = Link == IridiumGoLink;
        if (text.contains(" (call active)")) {
            text.replace(" (call active)", " (GO! Busy)");
            if (goLink && DialFirst)
                TerminalBusy = true;
        } else if (PosNoCase(QByteArrayLiteral("disconnected"), text) > 0 || SessionActive || Dialing) {
            // A disconnected terminal, or one this window is using itself, is not held by somebody
            // else.
            TerminalBusy = false;
        } else if (goLink) {
            if (text.startsWith("No connection to")) {
                Signal = -1;
            } else {
                // With no session or dial of this window, a GO state that is neither disconnected
                // nor unreachable counts as use by another party and blocks the buttons.
                text += " (GO! Busy)";
                TerminalBusy = true;
            }
        }
        // Asks ThreadIdleQuiet because a call to ThreadIdle here would count as one of the two
        // looks it needs to confirm the end.
        if (!ThreadIdleQuiet() && text.contains("Disconnected"))
            thread_->CloseConnection();
        LastStatusText = text;
        // While a request waits for a signal, the waiting text stays in front of each new status.
        StatusText = ConnectPending || PendingCheckAll ? PendingStatus() : text;
        SignalImage = goLink && Signal >= 0 ? Signal : -1;
        LastStatusTime = now;
        UpdateButtons();
    } else if (line.startsWith("position:")) {
        // Expects latitude, longitude and seconds since 1970. Missing parts come back empty, fail
        // to convert and send the line to the debug log instead of setting a position.
        const QByteArrayList parts = line.mid(9).split(',');
        bool okLat = false, okLon = false, okTime = false;
        const double latitude = parts.value(0).trimmed().toDouble(&okLat);
        const double longitude = parts.value(1).trimmed().toDouble(&okLon);
        const double seconds = parts.value(2).trimmed().toDouble(&okTime);
        if (okLat && okLon && okTime && std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180) {
            if (links_.SetPosition)
                links_.SetPosition(latitude, longitude, EncodeDateTime(1970, 1, 1, 0, 0, 0) + seconds * kSecond);
            // The arrival time, not the time inside the line, so the age shown is the time since
            // the last accepted line.
            LastFixTime = now;
        } else {
            WriteDebugLog(3, "TelnetClient: bad position line " + line);
        }
    }
    if (Link == IridiumGoLink) {
        if (LastFixTime == 0) {
            GpsImage = GpsNone;
            GpsHint = QByteArrayLiteral("No GPS position fix from GO! yet");
        } else {
            const double age = (now - LastFixTime) / kSecond;
            // Tick asks for a new position once the last is over 600 seconds old; the limit of 660
            // leaves a minute for the answer. An age of 400 seconds shows as 7 min.
            GpsImage = age < 660 ? GpsOk : GpsNotGood;
            GpsHint = "GPS position fix " + QByteArray::number(qRound(age / 60)) + " min ago";
        }
    }
}

// The look without side effects: true after ThreadIdle has confirmed the end, or before the first
// start.
bool TTelnetClientWindow::ThreadIdleQuiet() const
{
    return !threadStarted_;
}

// Order matters: status lines come first, so that Signal is current when the waiting requests at
// the end are tested.
void TTelnetClientWindow::DialerMessage()
{
    QByteArrayList status, log;
    if (links_.TakeDialerLines)
        links_.TakeDialerLines(status, log);
    for (const QByteArray& line : status)
        HandleStatusLine(line);
    for (const QByteArray& line : log)
        session_->ShowLinkMessage(line + "\r\n");
    if (Dialing && links_.OperationDone && links_.OperationDone()) {
        // Cleared before the branches, since CheckAll and ConnectButtonClick refuse to work while
        // it is set.
        Dialing = false;
        const int state = links_.DialerState ? links_.DialerState() : -1;
        if (state == dsConnected) {
            // In a round the first step is already selected, and NextAfterConnection starts it by
            // way of FirstStepAfterDial.
            if (CheckAllRunning)
                NextAfterConnection();
            else
                StartConnection();
        } else {
            // Also reached after a single dial has failed; with no round running EndCheckAll
            // leaves the selection alone.
            EndCheckAll();
            ConnectDown = false;
        }
    }
    if (ConnectPending && GoodSignal())
        ConnectButtonClick();
    if (PendingCheckAll && GoodSignal())
        CheckAll();
    Changed();
}

// --- Disconnect and Cancel ----------------------------------------------------------------------

void TTelnetClientWindow::DisconnectButtonClick()
{
    if (Dialing && links_.HangUp)
        links_.HangUp();
    // ThreadIdle reads this flag as a sign of the end, so a run stopped before any link came up is
    // finished without waiting for its timeout.
    thread_->Cancel = true;
    thread_->CloseConnection();
    if (ConnectPending) {
        ConnectPending = false;
        StatusText = LastStatusText;
        ConnectDown = false;
    }
    // With the round ended here, ConnectionEnded later takes its single-connection branch and
    // hangs up a link this window dialed.
    if (CheckAllRunning)
        EndCheckAll();
    Changed();
}

void TTelnetClientWindow::CancelButtonClick()
{
    // Set first because NextAfterConnection checks it before it starts another connection. Cancel
    // goes further than Disconnect: it also drops the dialed link at once and a waiting Check All.
    Cancelled = true;
    DisconnectButtonClick();
    if (WeDialed && links_.HangUp) {
        // Cleared so that ConnectionEnded does not hang up a second time.
        WeDialed = false;
        links_.HangUp();
    }
    PendingCheckAll = false;
    UpdateButtons();
    Changed();
}

// --- Check All ----------------------------------------------------------------------------------------

bool TTelnetClientWindow::BuildPlan(const QByteArrayList& systems, const QByteArrayList& stations)
{
    // Emptied before the checks, so a refused build leaves no old steps for NextPlanStep. That is
    // why CheckAll can ignore the result and just ask for the first step.
    Plan.Clear();
    if (SessionActive || Dialing || !session_ || !thread_ || !UserIni)
        return false;
    return Plan.Build(*UserIni, systems, stations, DialFirst ? Link : QByteArray());
}

bool TTelnetClientWindow::NextPlanStep()
{
    QByteArray system, station;
    if (!Plan.NextStep(system, station))
        return false;
    // The system comes first: SystemBoxChange selects that system's remembered station, which the
    // next call replaces with the planned one.
    SystemBoxChange(system);
    StationBoxChange(station);
    return true;
}

// Starts a round over the plan; ConnectionEnded and NextAfterConnection carry it from step to
// step. A weak GO signal only leaves PendingCheckAll set, and DialerMessage tries again later.
void TTelnetClientWindow::CheckAll()
{
    if (CheckAllRunning || SessionActive || Dialing)
        return;
    if (DialFirst && Link == IridiumGoLink && !GoodSignal()) {
        PendingCheckAll = true;
        StatusText = PendingStatus();
        Changed();
        return;
    }
    PendingCheckAll = false;
    CheckAllRunning = true;
    Cancelled = WeDialed = false;
    CheckAllEnabled = false;
    // Saved before NextPlanStep moves the selection; EndCheckAll restores both.
    SavedStation = StationName;
    SavedSystem = SystemName;
    BuildPlan({}, {});
    if (!NextPlanStep()) {
        EndCheckAll();
        return;
    }
    if (DialFirst && StationReachable()) {
        // FirstStepAfterDial notes that a step is already selected, so the end of the dial must
        // start it and not take the next one.
        if (StartDial(true))
            Dialing = WeDialed = FirstStepAfterDial = true;
        else
            StartConnection();
    } else {
        StartConnection();
    }
    Changed();
}

// Ends a round, or clears up after a failed dial. The selection is restored while CheckAllRunning
// is still set, and the buttons are updated after it is cleared so that Check All becomes
// available again.
void TTelnetClientWindow::EndCheckAll()
{
    if (CheckAllRunning) {
        SystemBoxChange(SavedSystem);
        StationBoxChange(SavedStation);
    }
    CheckAllRunning = false;
    FirstStepAfterDial = false;
    Plan.Clear();
    UpdateButtons();
    ScheduleAutoCheck();
    Changed();
}

// Called in a round when the dial is up and after each connection: starts the step already
// selected, takes the next one, or finishes.
void TTelnetClientWindow::NextAfterConnection()
{
    if (FirstStepAfterDial) {
        FirstStepAfterDial = false;
        if (!Cancelled)
            StartConnection();
        return;
    }
    const int state = links_.DialerState ? links_.DialerState() : -1;
    // If the dialed line is gone, the test stops there and no further step is taken from the plan.
    if ((DialFirst && state != dsConnected) || !NextPlanStep()) {
        if (WeDialed && links_.HangUp) {
            WeDialed = false;
            links_.HangUp();
        }
        EndCheckAll();
        return;
    }
    if (!Cancelled)
        StartConnection();
}

// The leading :: is needed: inside the class the plain name finds this method, which takes no
// arguments, and the call would not compile.
void TTelnetClientWindow::ScheduleAutoCheck()
{
    ::ScheduleAutoCheck(*autoTimer_, AutoCheck, CheckLabel);
}

void TTelnetClientWindow::AutoBoxClick(bool checked)
{
    AutoCheck.Enabled = checked;
    CloseCaption = checked ? QByteArrayLiteral("Hide") : QByteArrayLiteral("Close");
    ScheduleAutoCheck();
    Changed();
}

void TTelnetClientWindow::AutoPeriodChange(const QByteArray& period, const QByteArray& offset)
{
    AutoCheck.Period = period;
    AutoCheck.Offset = offset;
    if (AutoCheck.Enabled)
        ScheduleAutoCheck();
    Changed();
}

// Sends waiting service requests: counts them, connects once to the network system and lets a
// Check All follow. It does nothing while a session, dial or round is under way.
void TTelnetClientWindow::AutoSendRequest()
{
    if (!AutoSendVisible || !AutoSend || SessionActive || Dialing || CheckAllRunning)
        return;
    QByteArray network;
    for (const QByteArray& system : Systems) {
        if (TextEquals(system, NetworkSystemName))
            network = system;
    }
    if (network.isEmpty())
        return;
    // Builds one dotted text from the system and all its stations: system "Net" with stations "A"
    // and "B" gives "Telnet.Net.A.B".
    QByteArray channel = "Telnet." + network;
    if (UserIni) {
        for (const QByteArray& station : ReadTelnetStationList(*UserIni, network))
            channel += '.' + station;
    }
    // Posted for the network system and addressed to the request service (its address is a
    // prefix such as "query@").
    const QByteArray requests = RequestQueryAddress();
    int count = 0;
    // Both folders are searched, and a message counts only if its To field contains the service's
    // address.
    for (const QByteArray& folder : {OutBoxFolder, TransitFolder}) {
        QByteArrayList paths;
        SharedMsgList.CountPostedVia(folder, channel, &paths);
        for (const QByteArray& path : paths) {
            if (PosNoCase(requests, SharedMsgList.GetField(MsgListTo, path)) > 0)
                ++count;
        }
    }
    if (count == 0)
        return;
    SystemBoxChange(network);
    const TDateTime started = ProgramNow();
    ConnectButtonClick();
    // The click normally returns at once, so CheckAll follows 20 seconds later. If the session or
    // dial is still busy by then, CheckAll returns without starting a round.
    if (ProgramNow() - started < 20 * kSecond)
        autoSendTimer_->SetDueTime(ProgramNow() + 20 * kSecond);
}

// --- Other handlers -------------------------------------------------------------------------------

void TTelnetClientWindow::DetailsCheckboxClick(bool checked)
{
    if (links_.ShowDetails)
        links_.ShowDetails(checked);
}

void TTelnetClientWindow::DeferLimitBoxChange(const QByteArray& text)
{
    DeferLimitText = text.trimmed();
    DeferLimitHint = DeferLimitText.isEmpty()
                         ? QByteArrayLiteral("Enter a max size limit for downloads, larger messages will be deferred")
                         : "Messages larger than " + DeferLimitText + " KB will be deferred and left on the server";
    // Written to the current contact at once; PrepareContactLog derives it again from the text for
    // each new connection.
    if (session_)
        session_->Contact().DeferSizeLimit = NumberOr(DeferLimitText, 0) * 1000;
}

// Changes the values in memory; FormClose writes them to the settings. The minimum signal applies
// to the GO device alone and becomes 5 when unreadable.
void TTelnetClientWindow::SetDeviceSettings(bool optimizer, const QByteArray& address, const QByteArray& user,
                                            const QByteArray& password, const QByteArray& minimumSignal)
{
    if (optimizer) {
        OptimizerAddress = address;
        OptimizerUser = user;
        OptimizerPassword = password;
    } else {
        GoAddress = address;
        GoUser = user;
        GoPassword = password;
        MinimumSignal = NumberOr(minimumSignal, 5);
    }
}

void TTelnetClientWindow::StationSettingsAccepted(const QByteArray& station)
{
    // Stored before the reload, because SystemBoxChange reads this very entry to choose the
    // station.
    if (UserIni && !SystemName.isEmpty())
        UserIni->WriteString(kTelnetClientWindowSection, SystemName + TelnetClientKeys::SelectedStation, station);
    SystemBoxChange(SystemName);
}

// An empty answer means the window may close without asking. That includes the program or the
// user's session ending, where a question would hold things up.
QByteArray TTelnetClientWindow::CloseQuestion() const
{
    if (MainClosing.load() || SessionEnding.load())
        return QByteArray();
    if (SessionActive)
        return "A Telnet Client Session is currently in progress,\r\n" + kAreYouSure;
    if (AutoCheck.Enabled)
        return "Telnet's Auto-check is enabled, use the \"Hide\" button to continue checking in the background.\r\n" +
               kAreYouSure;
    return QByteArray();
}

void TTelnetClientWindow::FormClose()
{
    // A second call must not save again or repeat the stop.
    if (closed_)
        return;
    closed_ = true;
    if (DedicatedRoute && DedicatedRouteEnabled && links_.RouteHelper)
        links_.RouteHelper(rhQuit, 0);
    if (UserIni) {
        AutoCheck.Save(*UserIni);
        UserIni->WriteString(kTelnetClientWindowSection, WindowKeys::DialupAccount, Link);
        UserIni->WriteBool(kTelnetClientWindowSection, WindowKeys::DialFirst, DialFirst);
        UserIni->WriteBool(kTelnetClientWindowSection, WindowKeys::DedicatedRoute, DedicatedRoute);
        UserIni->WriteBool(kTelnetClientWindowSection, WindowKeys::AutoSend, AutoSend);
        // Stored as 1000 times the box, the form FormCreate expects when it divides again.
        UserIni->WriteInteger(kTelnetClientWindowSection, WindowKeys::DeferSizeLimit, NumberOr(DeferLimitText, 0) * 1000);
        UserIni->WriteString(WindowKeys::GoSection, WindowKeys::Address, GoAddress);
        UserIni->WriteString(WindowKeys::GoSection, WindowKeys::UserName, GoUser);
        WriteSecretSetting(*UserIni, WindowKeys::GoSection, WindowKeys::Password, GoPassword);
        UserIni->WriteInteger(WindowKeys::GoSection, WindowKeys::MinimumSignal, MinimumSignal);
        UserIni->WriteString(WindowKeys::OptimizerSection, WindowKeys::Address, OptimizerAddress);
        UserIni->WriteString(WindowKeys::OptimizerSection, WindowKeys::UserName, OptimizerUser);
        WriteSecretSetting(*UserIni, WindowKeys::OptimizerSection, WindowKeys::Password, OptimizerPassword);
    }
    RestoreRoute();
    // The timers stop before the thread does, so no tick can start or pump a session during the
    // wait. The thread object itself lives on until the destructor.
    tickTimer_->Cancel();
    autoTimer_->Cancel();
    autoSendTimer_->Cancel();
    if (!thread_->Stop())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping TelnetClientThread from TelnetClient"));
    WriteDebugLog(2, QByteArrayLiteral("Telnet-Client window closed!"));
}
