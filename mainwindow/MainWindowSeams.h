#pragma once
// What the main window's start-up, timer and shutdown rules ask of windows and worker threads that
// live elsewhere (the index window, the message windows, the module windows, the dialogs, the store
// and catalog threads). The rules call this interface; the main window derives from it and fills in
// what exists. Every default does nothing (a question answers with its default button), so the rules
// run in tests and before those windows are built. Main thread only.

#include <QByteArray>
#include <QByteArrayList>

#include "ProgramClock.h"

// The module windows, in the order of the module table.
enum class TModule : int {
    Terminal,
    Fax,
    HFServer,
    MailClient,
    MailServer,
    PacketClient,
    PacketServer,
    TelnetClient,
    TelnetServer,
    SyncClient,
    PositionReport,
    ShadowMail,  // no window
    Count
};
inline constexpr int ModuleCount = static_cast<int>(TModule::Count);

// Windows that are not module windows but are closed or waited for at shutdown.
enum class TOtherWindow : int { Options, DataInput, AddressBook, Propagation, Log };

// The worker threads the main window starts and stops.
enum class TWorkerThread : int {
    Housekeeping,
    Propagation,
    CatalogTree,
    CatalogUpdate,
    Import,
    FolderList,
    ComPortList,
    AutoDial,
};

// Questions: kinds, button bits and results with the dialog module's values (mt*, mb*, mr*).
namespace MainAsk {
enum Kind : int { Warning = 0, Error = 1, Information = 2, Confirmation = 3 };
inline constexpr int Yes = 1, No = 2, OK = 4, Cancel = 8;
inline constexpr int ResultOK = 1, ResultCancel = 2, ResultYes = 6, ResultNo = 7;
}  // namespace MainAsk

// What the housekeeping thread is given for a run.
struct THousekeepingRunSettings {
    QByteArray LogFile;  // empty: none
    int LogFilesMaxDays = 14;
    double CaptureFilesMaxDays = 0;  // days, fractions allowed; 0: off
    int RecentContactsMaxDays = 0;
    bool CheckAttachments = true;
    QByteArrayList Rules;
};

class TMainWindowSeams
{
public:
    virtual ~TMainWindowSeams() = default;

    // --- Questions (dialog module kinds and buttons) ---
    // Returns the modal result; the default answers with the default button given (or mrOK).
    virtual int ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult);
    // The same with the "NoShowCheck" box; checked comes back with its state.
    virtual int ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                                     bool& checked);
    // The login box; false on Cancel.
    virtual bool AskPassword(QByteArray& password) { (void)password; return false; }

    // --- Main window ---
    virtual void MinimizeMainWindow() {}
    virtual void CloseMainWindow() {}
    virtual void SetStatusPanel(int panel, const QByteArray& text) { (void)panel; (void)text; }
    virtual void SetTimerEnabled(bool enabled) { (void)enabled; }

    // --- Splash, index, log and message windows ---
    virtual bool SplashExists() { return false; }
    virtual TDateTime SplashShownAt() { return 0; }
    virtual void CloseSplash() {}
    virtual bool IndexWindowExists() { return true; }
    virtual void CreateIndexWindow() {}
    virtual bool IndexWindowVisible() { return false; }
    virtual void UpdateIndexWindow() {}
    virtual void MoveLogLines() {}
    // A new message window preset with the lines (AutoSend of a plain text).
    virtual void OpenMessageWindow(const QByteArrayList& lines) { (void)lines; }
    virtual void CloseMessageWindows() {}
    // Each message window asks its save question; false when one is to stay open (Cancel).
    virtual bool MessageWindowsMayClose() { return true; }
    // Makes and saves the frequency list from a new bulletin; false when nothing was saved.
    virtual bool OpenFrequencyListWindow(const QByteArray& file)
    {
        (void)file;
        return true;
    }
    virtual void RunSetupWizard() {}
    // The clear-read-only progress run; false when cancelled or failed.
    virtual bool ClearReadOnlyAttributes() { return true; }

    // --- Module windows ---
    virtual bool ModuleWindowExists(TModule module) { (void)module; return false; }
    virtual bool ModuleWindowVisible(TModule module) { return ModuleWindowExists(module); }
    virtual void CreateModuleWindow(TModule module, bool autoStarted, bool ownTaskbar)
    {
        (void)module, (void)autoStarted, (void)ownTaskbar;
    }
    virtual void ShowModuleWindow(TModule module) { (void)module; }
    virtual void CloseModuleWindow(TModule module) { (void)module; }
    virtual bool OtherWindowExists(TOtherWindow window) { (void)window; return false; }
    virtual void CloseOtherWindow(TOtherWindow window) { (void)window; }

    // --- Worker threads ---
    virtual void StartFolderThread() {}
    virtual void StartImportThread() {}
    virtual void StartPropagationThread() {}
    // Whether the COM-port list thread exists in this program; without it nothing is scanned
    // (and no scan stamp is written).
    virtual bool ComPortScanAvailable() { return false; }
    virtual void StartComPortLists() {}
    virtual bool ComPortFirstScanDone() { return false; }
    virtual void RebuildCatalogTree() {}
    // Creates the housekeeping thread when create is set and it is missing; true when it exists
    // and is not busy.
    virtual bool HousekeepingReady(bool create) { (void)create; return false; }
    virtual void StartHousekeeping(int mode, const THousekeepingRunSettings& settings) { (void)mode, (void)settings; }
    virtual bool PropagationThreadExists() { return false; }
    virtual void PollPropagation() {}
    // Stops the thread when it exists; false when it did not stop within the time-out (ms).
    virtual bool StopWorkerThread(TWorkerThread thread, int timeoutMs) { (void)thread, (void)timeoutMs; return true; }

    // --- Schedules of other windows ---
    virtual void UpdateCatRequestMessages() {}
    virtual bool LoadAutocallSchedule(bool standby, bool autocall) { (void)standby, (void)autocall; return false; }
    virtual bool IsAutocallPending() { return false; }
    // The next window start and the latest end of the current windows; current: any entry now.
    virtual void AutocallTimes(TDateTime& nextStart, TDateTime& latestEnd, bool& current)
    {
        nextStart = 0, latestEnd = 0, current = false;
    }

    // --- Shutdown ---
    virtual void SaveMainWindowPlacement() {}
    virtual void CloseHelp() {}
    // Lets queued events run for a moment while the shutdown waits.
    virtual void ProcessEvents() {}
};

// A seams object whose every call does its default.
TMainWindowSeams& NoMainWindowSeams();
