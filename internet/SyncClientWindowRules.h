#pragma once
// The rules of the sync client window ("File Sync Client") without its widgets: the settings of
// the user section "FTP Client", the three threads' roles, the default script, what Sync Now, the
// poll tick, the status lines, Cancel and closing decide, and the sync report mail. The window
// (ui/) reads its controls into these calls and carries out what they answer; it owns the threads
// (SyncClientThread.h) and talks to the dialer (LinkDialer.h) itself.
//
// Threads: main thread only; the sync threads reach the window only through their queues and
// their notification.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

#include "ProgramClock.h"

class TIniFile2;
class TMail;
class TSyncClientThread;
class TThreadStringList;

// --- Settings (user settings, section "FTP Client") -------------------------------------------------

inline constexpr char SyncClientSection[] = "FTP Client";
inline constexpr char SyncClientPlacementName[] = "FTP Client Window";
inline constexpr char SyncLogBaseName[] = "FileSync.log";

struct TSyncClientSettings {
    QByteArray RemoteHost;       // "Remote Host": comma list
    QByteArray LoginName;        // "Login Name"
    QByteArray Password;         // "Password"
    QByteArray ScriptFileName;   // "Sync-Script File Name", relative to the user root
    QByteArray Timeout = QByteArrayLiteral("120");     // "Timeout"
    QByteArray TimeLimit = QByteArrayLiteral("120");   // "Time Limit"
    bool AutoCheck = false;      // "Auto Check"
    QByteArray AutoPeriod;       // "Auto Period"
    QByteArray AutoTime;         // "Auto Time"
    QByteArray DialupAccount;    // "Dialup Account"
    bool DialFirst = false;      // "Dial First"
    bool CheckBeforeDialing = false;  // "Check before dialing"
    bool ThenHangup = false;     // "Then Hangup"
    bool ImmediateSend = false;  // "Immediate Send": defaults to not "Dial First"
    bool UseBase64 = false;      // "Use Base64"
    QByteArray LastSyncTime;     // "Last Sync Time": "yyyy/mm/dd hh:nn:ss"
};
TSyncClientSettings ReadSyncClientSettings(const TIniFile2& userIni);
// Writes the keys the window writes when it closes (not the host, login, password, script, time-out
// and time limit, which are only read; not the last sync time, written after a good run).
void WriteSyncClientSettings(TIniFile2& userIni, const TSyncClientSettings& settings);
void WriteLastSyncTime(TIniFile2& userIni, TDateTime time);

// --- Threads and script -----------------------------------------------------------------------------

struct TSyncThreadRole {
    const char* Name;
    quint16 Port;
    int WaitPeriodSeconds;
    int StartDelaySeconds;
    bool NoIdle;
};
inline constexpr TSyncThreadRole SyncThreadRoles[] = {
    {"SYNC", 7779, 60, 0, false},
    {"PUSH", 7781, 60, 1, false},
    {"PULL", 7782, 0, 2, true},
};
enum TSyncThreadIndex { SyncThreadSync = 0, SyncThreadPush = 1, SyncThreadPull = 2 };

// What every thread gets from the window when it opens.
struct TSyncThreadSetup {
    QByteArray HostList;
    QByteArray LoginName;
    QByteArray Password;
    QByteArray SystemName;
    QByteArray TempFolder;       // files folder + "FTPtemp/"
    QByteArray TimeoutText;      // a number of seconds; 120 when not a number
    bool Details = false;
    bool Base64 = false;
    bool KeepConnected = false;  // "Stay connected" ticked and "Dial First" not
};
// Sets the thread's settings for its role; the PULL thread gets its fixed script. Queues are set
// by the caller.
void ConfigureSyncThread(TSyncClientThread& thread, TSyncThreadIndex role, const TSyncThreadSetup& setup);

inline constexpr char SyncPushScriptLine[] = "SendMessages /rtoi/";
// The SYNC thread's script when no script file is named or it cannot be read.
QByteArrayList DefaultSyncScript();
// The SYNC script for a file text (read = the file was read).
QByteArrayList SyncScriptFor(bool read, const QByteArray& fileText);
// A script file holding "custom" (any case) has no PULL thread beside it.
bool SyncPullThreadWanted(const QByteArray& scriptFileText);
// Minutes or seconds from an edit box: the number, or the default when it is not one.
int SyncNumberOrDefault(const QByteArray& text, int defaultValue);

// The sync system: the default system, unless an enabled system gets the posting target "FTP" for
// its own name as the source.
QByteArray ChooseSyncSystemName();

// --- Window state and decisions ---------------------------------------------------------------------

// What a status line of the display queue does.
struct TSyncLineVerdict {
    bool Show = false;     // into the memo
    bool EndsRun = false;  // the run in progress counts as ended
};

class TSyncClientWindowRules
{
public:
    bool Running = false;      // a run of the SYNC thread is in progress
    bool RunEnded = false;     // its end has been seen
    bool RunStarted = false;   // a script was handed to the thread in this run
    bool WaitingForDial = false;
    bool Dialed = false;       // this window's dial request was accepted in this run
    TDateTime StartTime = 0;
    int RunsAtStart = 0;       // the SYNC thread's run count when the run began
    // The thread counts a run after its last line: a run that ended on a line is closed once the
    // count reaches this. A new run waits for it, so the old count does not end it at once.
    int ClosedRuns = 0;
    bool StartWaiting = false;  // Sync Now came while the thread was still closing the last run

    // Sync Now pressed (or the schedule fired).
    enum class TSyncNowAction {
        Nothing,      // a run is in progress within its time limit, or the dial is awaited
        CancelRun,    // a run is in progress past its time limit: cancel the SYNC thread's session
        Dial,         // post the report, then ask the dialer (then DialAnswered)
        StartScript,  // post the report, then StartRun
    };
    TSyncNowAction SyncNowClicked(TDateTime now, const QByteArray& timeLimitText, bool dialFirst);
    // The dialer's answer to the request: accepted waits for the dial; refused starts at once
    // (true: call StartRun now).
    bool DialAnswered(bool accepted);
    // Hands the script to the thread's state: false (nothing to do) while a run is in progress, or
    // while the thread is still closing the last run (StartWaiting: PollTick starts it later).
    // The caller then fills the SYNC script, wakes and resumes the thread, disables Sync Now and
    // arms the watchdog for now + 10 s.
    bool StartRun(TDateTime now, int threadRuns);

    // One line of the display queue.
    TSyncLineVerdict StatusLine(const QByteArray& line);

    struct TPollInput {
        bool DialerDone = true;      // no dialer thread, or its job has ended
        bool DialerError = false;    // the dialer has an error text
        bool SyncThreadFinished = false;
        int SyncThreadRuns = 0;
        QByteArray FirstError;       // the SYNC thread's first error of the run
        bool DialTicked = false;
        bool HangupTicked = false;
        TDateTime Now = 0;
    };
    struct TPollOutcome {
        bool StartRun = false;           // the dial came up, or the last run is closed: run StartRun
        bool DeleteUnsentReports = false;
        bool HangUp = false;
        bool EnableSyncButton = false;
        bool ShowError = false;          // FirstError on yellow
        bool RecordSyncTime = false;     // last sync time := Now
    };
    TPollOutcome PollTick(const TPollInput& input);

    // Cancel pressed: the SYNC session is cancelled by the caller; true when the dialer is to hang up.
    bool CancelClicked(bool dialerExists, bool dialTicked, bool hangupTicked);

    // The question asked before the window closes; empty: close without asking.
    QByteArray CloseQuestion(bool mainClosing, bool sessionEnding, bool autoTicked) const;
};

// An immediate send (the router posted via "FTP") goes to the PUSH thread only when "Stay
// connected" is ticked and dialing is not.
bool SyncImmediateSendAllowed(bool stayConnected, bool dialTicked);

// Keeps the memo at most maxLines lines by dropping the oldest.
void TrimSyncMemo(QByteArrayList& memo, int maxLines = 400);

// --- Sync report -----------------------------------------------------------------------------------

// The network's sync-report mailbox, used when the system gives none.
inline constexpr char DefaultSyncReportAddress[] = "syncreport@tidewick.net";
// The sync system's "Sync Report" Send To and Send From ("Connect Report" Send From as the
// fallback); false when the system is not an enabled one.
bool SyncReportAddresses(const QByteArray& systemName, QByteArray& sendTo, QByteArray& sendFrom);
// The report message: To, From, Subject "Sync Confirmation", X-BV-RCPT, X-Type "Email; Outmail"
// and the body line "Created: " + now.
std::unique_ptr<TMail> BuildSyncReport(const QByteArray& sendTo, const QByteArray& sendFrom, TDateTime now);
// Posts the report through the router ("auto", then "user"); false when nothing was posted.
bool PostSyncReport(const QByteArray& systemName, TDateTime now);
// Deletes the Outbox reports still posted via "FTP" (To and From as configured); their count.
int DeleteUnsentSyncReports(const QByteArray& systemName);
