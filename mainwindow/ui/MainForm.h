#pragma once
// TMainForm: the station's main window, the program's one top-level window. Its creation, show,
// timer and close steps call the rules of MainStartup, MainSettings, MainTimer and MainShutdown;
// the window itself only answers their questions (TMainWindowSeams) with its widgets. The desktop
// session's end (commitDataRequest, aboutToQuit) closes it as the session-end messages would.
// Main thread only.

#include "Form2.h"
#include "MainCommands.h"
#include "MainShutdown.h"
#include "MainTimer.h"
#include "MainWindowSeams.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QSessionManager;
class TRouterNotifications;
class QToolBar;
class TFolderThread;
class THousekeepingThread;
class TImportThread;
class TPropagationThread;
class TIndexForm;
class TLogForm;
namespace MessageUnit {
class TMessageForm;
}

// One command of the main window's menus (MainMenuTable.cpp holds them all). A command without a
// handler is shown disabled with its tip: its window is not part of the program yet.
struct TMainCommand {
    const char* Menu;     // "&File", "&Message", ...; a submenu is "Menu/Submenu"
    const char* Name;     // the action's object name
    const char* Caption;  // empty: a separator
    const char* Keys;     // shortcut text, may be empty
    void (*Run)(class TMainForm& form);
    const char* Tip;      // the status hint; for a command without handler, why it is disabled
};
// Every command, in menu order.
const QList<TMainCommand>& MainCommandTable();

class TMainForm : public TForm2, public TMainWindowSeams
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;

    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
    QToolBar* ToolBar = nullptr;
    QTimer MainTimer;

    // The command of that name (MainCommandTable), or null.
    QAction* Command(const QByteArray& name) const;
    // The menu of that caption path ("&File", "&Window/F&iles"), or null.
    QMenu* Menu(const QByteArray& path) const;
    // Enables the commands by the active window, the module flags and the state.
    void UpdateCommandStates();

    // The creation step: the single-instance check (instancePath empty: this executable), then the
    // start-up rules and the splash window. False when the start must end (another copy runs, the
    // login was refused): this window must not be shown.
    bool FormCreate(const QByteArray& instancePath = QByteArray());
    // The show step (once, on the first show): settings, autostart flags, the main timer.
    void FormShow();
    void MainTimerTimer();
    TMainTimer& Timer() { return *timer_; }

    // Any thread: status panel 0 rotation (slots 0 to 4).
    static void SetStatusMessage(int slot, const QByteArray& text);

    void Exit1Click();
    void About1Click();
    // Requests of another copy of the program.
    void HandleRaiseRequest();
    void HandleCloseRequest();
    // The session ends (logout, shutdown, a termination signal): closes without the questions.
    void HandleSessionEnd();
    // close(), or, while the close questions are open, puts the open question away.
    void CloseUnasked();
    // Posted by the router when it stored a message with the status New.
    void NewMailMessage();
    // Posted by the router when messages cannot be stored (once until a store works again):
    // a warning that does not stop the main timer.
    void ShowStoreFailure(const QByteArray& text);

    // --- Windows (MainFormWindows.cpp) ---
    TIndexForm* IndexWindow() const;
    void ShowIndexWindow();
    // Opens the module window (one instance) as the operator does: created when missing, restored, shown.
    void OpenModuleWindow(TModule module);
    QWidget* ModuleWindow(TModule module) const;
    // Whether the program has a window for the module.
    static bool ModuleWindowBuilt(TModule module);
    // The message window of the file when one is open, else a new one; null when it cannot open.
    MessageUnit::TMessageForm* OpenMessageFile(const QByteArray& file, int openFlags = 1);
    MessageUnit::TMessageForm* NewMessageWindow(const QByteArrayList& presetLines = QByteArrayList());
    // The window the main window's commands act on: the active window, or while the main window
    // itself is active (its menu or toolbar was used), the message or index window used last.
    QWidget* CommandWindow() const;
    // The command window when it is a message window, else null.
    MessageUnit::TMessageForm* ActiveMessageWindow() const;
    // The message window behind a dialog of the main window's (the address book): the command window
    // when it is a message window, else the work window that had the focus last when it is one.
    MessageUnit::TMessageForm* WorkMessageWindow() const;
    // The files the message commands act on: the active message window's, else the index selection.
    QByteArrayList SelectedFiles() const;
    // Opens the window once (the global keeps it) or raises it.
    QList<QPointer<QWidget>> ProgramWindows() const;
    // The single-instance windows that are not module windows.
    enum class Tool : int { Spectrum, Log, DataInput, MessageLock, Catalogs, Count };
    void OpenToolWindow(Tool tool);
    QWidget* ToolWindow(Tool tool) const;
    // Tools > HouseKeeper: starts a run, or asks the running one to stop.
    void HouseKeeperCommand();

    // --- TMainWindowSeams ---
    int ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult) override;
    int ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                             bool& checked) override;
    bool AskPassword(QByteArray& password) override;
    void MinimizeMainWindow() override;
    void CloseMainWindow() override;
    void SetStatusPanel(int panel, const QByteArray& text) override;
    void SetTimerEnabled(bool enabled) override;
    bool SplashExists() override;
    TDateTime SplashShownAt() override;
    void CloseSplash() override;
    void SaveMainWindowPlacement() override;
    void ProcessEvents() override;
    bool IndexWindowExists() override;
    void CreateIndexWindow() override;
    bool IndexWindowVisible() override;
    void UpdateIndexWindow() override;
    void MoveLogLines() override;
    void OpenMessageWindow(const QByteArrayList& lines) override;
    void CloseMessageWindows() override;
    bool MessageWindowsMayClose() override;
    bool OpenFrequencyListWindow(const QByteArray& file) override;
    void RunSetupWizard() override;
    bool ClearReadOnlyAttributes() override;
    bool ModuleWindowExists(TModule module) override;
    bool ModuleWindowVisible(TModule module) override;
    void CreateModuleWindow(TModule module, bool autoStarted, bool ownTaskbar) override;
    void ShowModuleWindow(TModule module) override;
    void CloseModuleWindow(TModule module) override;
    bool OtherWindowExists(TOtherWindow window) override;
    void CloseOtherWindow(TOtherWindow window) override;
    void StartFolderThread() override;
    void StartImportThread() override;
    void StartPropagationThread() override;
    bool ComPortScanAvailable() override;
    void StartComPortLists() override;
    bool ComPortFirstScanDone() override;
    void RebuildCatalogTree() override;
    bool HousekeepingReady(bool create) override;
    void StartHousekeeping(int mode, const THousekeepingRunSettings& settings) override;
    bool PropagationThreadExists() override;
    void PollPropagation() override;
    bool StopWorkerThread(TWorkerThread thread, int timeoutMs) override;
    void UpdateCatRequestMessages() override;
    bool LoadAutocallSchedule(bool standby, bool autocall) override;
    bool IsAutocallPending() override;
    void AutocallTimes(TDateTime& nextStart, TDateTime& latestEnd, bool& current) override;
    void CloseHelp() override;

    // Closes the file's message window when one is open.
    void CloseMessageWindow(const QByteArray& file);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildCommands();
    void MenuAboutToShow(QMenu* menu);
    void FillWindowMenu(QMenu* menu);
    void FillFilesMenu(QMenu* menu);
    void ShowSplash();
    void CommitData(QSessionManager& manager);
    void ApplicationQuitting();

    std::unique_ptr<TMainTimer> timer_;
    std::unique_ptr<TRouterNotifications> routerNotifications_;
    TNewMailOpener newMail_;
    bool shown_ = false;
    bool closed_ = false;
    bool closeAsking_ = false;  // the close questions are open
    bool created_ = false;
    QHash<QByteArray, QAction*> commands_;
    QHash<QByteArray, QMenu*> menus_;
    QMenu* filesMenu_ = nullptr;
    QPointer<TIndexForm> indexForm_;
    QPointer<QWidget> lastWorkWindow_;  // the message or index window that last had the focus
    QPointer<QWidget> modules_[ModuleCount];
    QPointer<QWidget> tools_[int(Tool::Count)];
    std::unique_ptr<TFolderThread> folderThread_;
    std::unique_ptr<TImportThread> importThread_;
    std::unique_ptr<THousekeepingThread> housekeeping_;
    std::unique_ptr<TPropagationThread> propagation_;
};

// The main window while it exists.
extern TMainForm* MainForm;
