#pragma once
// The rules of the telnet client window ("Internet Access (Telnet)"): choosing a system and station,
// bringing a dial-up, Iridium GO! or Optimizer link up first through the dialer, starting one
// connection on the telnet client thread with the session engine's contact record filled, the
// 0.25 s tick that notices a connection's end and records it, the dialer's status lines (signal,
// GPS fix, busy terminal), the dedicated route, Disconnect and Cancel, the Check All sequence and
// the timed auto-check (TelnetCheckAll.h), the auto-send, and the settings read at creation and
// written at close. The window (ui/TelnetClientForm) mirrors the control fields and calls these.
//
// Threads: everything here runs on the main thread. The client thread is driven through its fields
// and StartConnection; its link events reach the session in Pump. The dialer thread calls
// NotifyDialer (the window posts DialerMessage to itself).

#include "DetachableNotify.h"
#include "ProgramClock.h"
#include "TelnetCheckAll.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>

class TSessionEngine;
class TSubTimer;
class TTelnetClientThread;

namespace TelnetClientWindowKeys {
inline constexpr char DialupAccount[] = "Dialup Account";
inline constexpr char DialFirst[] = "Dial First";
inline constexpr char DedicatedRoute[] = "Dedicated Route";
inline constexpr char AutoSend[] = "Auto Send";
inline constexpr char DeferSizeLimit[] = "Defer Size Limit";
inline constexpr char DialupTrace[] = "Dialup Trace";
inline constexpr char GoSection[] = "Iridium GO";
inline constexpr char OptimizerSection[] = "Optimizer";
inline constexpr char Address[] = "IP address";
inline constexpr char UserName[] = "User name";
inline constexpr char Password[] = "Password";
inline constexpr char MinimumSignal[] = "Minimum Signal";
}  // namespace TelnetClientWindowKeys

inline constexpr char TelnetClientPlacementName[] = "Telnet Client Window";
inline constexpr char RouteHelperProgram[] = "Gantrel.exe";
// Factory LAN addresses and logins of the two devices.
inline constexpr char DefaultGoAddress[] = "192.168.0.1";
inline constexpr char DefaultGoLogin[] = "morzy";
inline constexpr char DefaultOptimizerAddress[] = "192.168.1.1";
inline constexpr char DefaultOptimizerUser[] = "ebjswirdwy";
inline constexpr char DefaultOptimizerPassword[] = "plumtarvel";
inline constexpr char WaitingForSignalText[] = "Connect pending, waiting for signal...";

// Route helper codes (the first parameter of its message).
enum : int { rhQuit = 100, rhBegin = 101, rhServer = 102, rhApply = 104, rhRestore = 105, rhGateway = 107 };
// a.b.c.d as a + b*256 + c*65536 + d*16777216; false for a text that is not a numeric IPv4 address.
bool RouteHelperAddress(const QByteArray& host, quint32& value);

// What the window reaches outside the program: the dialer (internet/LinkDialer.h) and the route
// helper. DefaultTelnetClientLinks uses the program's dialer and looks for the helper beside the
// program; tests put their own in.
struct TTelnetClientLinks {
    // Each request names the notifier the dialer calls (on its thread) when lines are waiting.
    // Link or device name, firewall entries, address, user name, password; false when refused.
    std::function<bool(const std::function<void()>& notify, const QByteArray& link, const QByteArray& firewall, const QByteArray& address,
                       const QByteArray& user, const QByteArray& password)>
        StartDial;
    std::function<bool()> HangUp;
    // The dialer's state (2 link up, 4 link down); -1 without a dialer.
    std::function<int()> DialerState;
    std::function<bool()> OperationDone;
    std::function<bool(const std::function<void()>& notify, const QByteArray& device, const QByteArray& address,
                       const QByteArray& user, const QByteArray& password)>
        RequestStatus, RequestPosition;
    std::function<void(QByteArrayList& names)> PhoneBookEntries;
    // The dialer's waiting status lines and log lines.
    std::function<void(QByteArrayList& status, QByteArrayList& log)> TakeDialerLines;
    std::function<void(bool details)> ShowDetails;
    std::function<void(const QByteArray& traceFile)> Trace;
    // The route helper program exists; its window answers (result, or -1 when it is not running).
    std::function<bool()> RouteHelperInstalled;
    std::function<int(int code, quint32 value)> RouteHelper;
    std::function<void()> StartRouteHelper;
    std::function<bool()> IsUserAdmin;
    // The program's position from the terminal, and the time of the last known position (0: none).
    std::function<void(double latitude, double longitude, TDateTime time)> SetPosition;
    std::function<TDateTime()> LastPositionTime;
};
TTelnetClientLinks DefaultTelnetClientLinks();

class TTelnetClientWindow
{
public:
    explicit TTelnetClientWindow(TTelnetClientLinks links = DefaultTelnetClientLinks());
    // FormDestroy: timers cancelled, the thread stopped, the engine freed.
    ~TTelnetClientWindow();
    TTelnetClientWindow(const TTelnetClientWindow&) = delete;
    TTelnetClientWindow& operator=(const TTelnetClientWindow&) = delete;

    // --- View ---
    // The control fields below changed (the form refreshes).
    std::function<void()> OnChanged;
    // Called on the dialer thread; the form posts DialerMessage to itself.
    std::function<void()> NotifyDialer;

    // --- Controls ---
    QByteArrayList Systems;  // enabled systems
    QByteArray SystemName;   // selected
    bool SystemBoxVisible = true;
    QByteArrayList Stations;
    QByteArray StationName;
    QByteArrayList Links;  // "First connect to" choices
    QByteArray Link;
    bool DialFirst = false;
    bool ConnectionSetupVisible = false;
    QByteArray ConnectionSetupCaption;
    bool StatusPanelVisible = false;
    bool DedicatedRouteVisible = false, DedicatedRouteEnabled = false, DedicatedRoute = false;
    QByteArray DedicatedRouteCaption = QByteArrayLiteral("Set up dedicated route to server");
    bool AutoSendVisible = false, AutoSend = false;
    TAutoCheckSettings AutoCheck;
    QByteArray CheckLabel;
    QByteArray CloseCaption = QByteArrayLiteral("Close");
    QByteArray DeferLimitText, DeferLimitHint;
    QByteArray StatusText;
    bool ConnectDown = false, ConnectEnabled = false, CheckAllEnabled = false;
    int SignalImage = -1;  // bars bitmap shown; -1 hidden
    enum TGpsImage { GpsHidden = -1, GpsOk = 0, GpsNotGood = 1, GpsNone = 2 };
    int GpsImage = GpsHidden;
    QByteArray GpsHint;

    // --- Window state ---
    bool SessionActive = false;
    bool Dialing = false, WeDialed = false;
    bool Cancelled = false;
    bool ConnectPending = false;
    bool TerminalBusy = false;
    bool RouteSet = false;
    int Signal = -1, SignalChange = 0, MinimumSignal = 5;
    TDateTime LastStatusTime = 0, LastFixTime = 0, LastGoPoll = 0, LastOptimizerPoll = 0;
    QByteArray LastStatusText;
    QByteArray GoAddress, GoUser, GoPassword;
    QByteArray OptimizerAddress, OptimizerUser, OptimizerPassword;
    QByteArray Host;
    QByteArray Port;
    QByteArray Timeout;
    QByteArray Gateway;
    QByteArray RemoteCall, OwnCall, Password;
    // The own SID name (the system's program name when it has one) and version.
    QByteArray SIDName = QByteArrayLiteral("Brevant"), SIDVersion;
    bool UseB1 = false, Include = false;
    // Check All.
    bool CheckAllRunning = false, FirstStepAfterDial = false, PendingCheckAll = false;
    QByteArray SavedSystem, SavedStation;
    TTelnetCheckPlan Plan;

    TSessionEngine& Session() { return *session_; }
    TTelnetClientThread& Thread() { return *thread_; }
    TSubTimer& TickTimer() { return *tickTimer_; }
    TSubTimer& AutoCheckTimer() { return *autoTimer_; }
    TSubTimer& AutoSendTimer() { return *autoSendTimer_; }

    // --- Handlers ---
    void FormCreate();
    void SystemBoxChange(const QByteArray& system);
    void StationBoxChange(const QByteArray& station);
    void NetworkConnectionBoxChange();
    void DialFirstBoxClick(bool checked);
    void ConnectButtonClick();
    void StartConnection();
    void PrepareContactLog();
    void DisconnectButtonClick();
    void CancelButtonClick();
    // The 0.25 s tick (re-arms itself).
    void Tick();
    // Hands the thread's link events to the engine and runs a step; the form calls it often.
    void Pump();
    // WM_USER + 12: the dialer's lines.
    void DialerMessage();
    void HandleStatusLine(const QByteArray& text);
    const TTelnetClientLinks& ProgramLinks() const { return links_; }
    void DedicatedRouteBoxClick(bool checked);
    void TestDRBoxClick(bool checked);
    void DetailsCheckboxClick(bool checked);
    void DeferLimitBoxChange(const QByteArray& text);
    // The device settings dialog's values taken back (minimum signal 5 when not a number).
    void SetDeviceSettings(bool optimizer, const QByteArray& address, const QByteArray& user,
                           const QByteArray& password, const QByteArray& minimumSignal);
    // The station dialog's OK: its station becomes the system's selected one and the lists reload.
    void StationSettingsAccepted(const QByteArray& station);
    // Auto-check box and period/offset boxes.
    void AutoBoxClick(bool checked);
    void AutoPeriodChange(const QByteArray& period, const QByteArray& offset);
    // Check All.
    void CheckAll();
    bool BuildPlan(const QByteArrayList& systems, const QByteArrayList& stations);
    bool NextPlanStep();
    void NextAfterConnection();
    void ScheduleAutoCheck();
    // WM_USER + 25.
    void AutoSendRequest();
    void UpdateButtons();
    bool StationReachable() const;
    bool ConnectionRunning() const;
    // The close question (empty: none), and the close itself (settings written, thread stopped).
    QByteArray CloseQuestion() const;
    void FormClose();

private:
    void Changed();
    void LoadStation();
    bool GoodSignal() const;
    bool StartDial(bool checkAll);
    void ConnectionEnded();
    void EndCheckAll();
    void SetRoute(bool test);
    void RestoreRoute();
    void ShowTimedLinkMessage(const QByteArray& text);
    bool ThreadIdle();
    bool ThreadIdleQuiet() const;
    QByteArray PendingStatus() const;

    TDetachableNotify dialerNotify_;  // its Notify outlives the window in the dialer's hands
    std::function<void()> notify_;
    TTelnetClientLinks links_;
    std::unique_ptr<TSessionEngine> session_;
    std::unique_ptr<TTelnetClientThread> thread_;
    std::unique_ptr<TSubTimer> tickTimer_, autoTimer_, autoSendTimer_;
    // The connection's progress as seen from here (the thread shows no idle flag): started, the
    // link seen up, the end seen on the previous tick.
    bool threadStarted_ = false, linkSeen_ = false, endSeen_ = false;
    TDateTime threadStartTime_ = 0;
    int threadTimeout_ = 60;
    bool closed_ = false;
};
