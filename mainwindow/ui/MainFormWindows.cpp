// The main window's windows and worker threads: the index, message, module and tool windows, one
// instance each, and the folder list, import and housekeeping threads.

#include "MainForm.h"

#include "BvDialogs.h"
#include "ClearROStatusForm.h"
#include "Codepage.h"
#include "DataInputForm.h"
#include "DebugLog.h"
#include "DumbTermForm.h"
#include "FaxReceptionForm.h"
#include "FreqListForm.h"
#include "FolderList.h"
#include "GribParamForm.h"
#include "Folders.h"
#include "Housekeeping.h"
#include "ImportThreads.h"
#include "IndexForm.h"
#include "IniFile2.h"
#include "KeelnotesForm.h"
#include "LogForm.h"
#include "MailClientForm.h"
#include "MailServerForm.h"
#include "MainSettings.h"
#include "MainStartup.h"
#include "MainTimer.h"
#include "ProgramStart.h"
#include "MessageCommands.h"
#include "MessageForm.h"
#include "MessageLockForm.h"
#include "OptionForm.h"
#include "PositionForm.h"
#include "Position.h"
#include "PositionSettings.h"
#include "PropagationForm.h"
#include "PropagationThread.h"
#include "DateTimeUtils.h"
#include "NumberText.h"
#include "RunState.h"
#include "ModemRoutines.h"
#include "WizardForm.h"
#include "SettingsStores.h"
#include "SpectrumForm.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "SyncClientForm.h"
#include "PacketClientForm.h"
#include "PacketServerForm.h"
#include "TelnetClientForm.h"
#include "TelnetServerForm.h"
#include "TerminalCore.h"
#include "AutocallSchedule.h"
#include "TerminalForm.h"
#include "HFServerForm.h"
#include "TextUtils.h"
#include "CatalogSchedule.h"
#include "CatTreeForm.h"
#include "CatalogTree.h"
#include "CatalogUpdate.h"
#include "ComPorts.h"

#include <QApplication>
#include <QPointer>

using MsgForm = MessageUnit::TMessageForm;

namespace {

// The telnet client sets the current position from a satellite terminal's "position:" answer (the
// position window follows it) and asks for one when the last known position is old.
TTelnetClientLinks StationTelnetClientLinks()
{
    // Starts from the default links and replaces just the two position links below, so the other
    // links keep their default behaviour.
    TTelnetClientLinks links = DefaultTelnetClientLinks();
    // The position and its time are stored before the update is posted, so a reader that reacts to
    // it finds the new values together.
    links.SetPosition = [](double latitude, double longitude, TDateTime time) {
        CurrentLatitude = latitude;
        CurrentLongitude = longitude;
        CurrentPositionTime = time;
        PostPositionUpdate();
    };
    // The terminal is asked for a position when the last known one is old.
    links.LastPositionTime = [] { return TDateTime(CurrentPositionTime); };
    return links;
}

// The fax window takes the HF terminal's modem: an idle terminal is closed, a busy one keeps it.
QByteArray FaxCloseConflicts()
{
    if (TerminalForm) {
        const quint8 state = TerminalForm->Core().LinkState();
        // The order of the test matters: a link state other than none or idle ends it at once, so
        // close() is tried only on an idle terminal. A terminal that refuses to close (close()
        // returns false) keeps the modem too.
        if ((state != kTermLinkNone && state != kTermIdle) || !TerminalForm->close())
            return QByteArrayLiteral("The modem is in use by Terminal window.\r\n"
                                     "To use Fax window, first finish with Terminal window.");
    }
    // The dumb terminal holds a modem port of its own: closing it frees the port at once.
    if (DumbTermForm)
        DumbTermForm->close();
    // Empty text means that no conflict is left; any other result is the message that explains the
    // refusal.
    return {};
}

// Builds the window for one module without showing or storing it; CreateModuleWindow does both.
// The start flags reach only the constructors that take them: the terminal and fax windows get no
// ownTaskbar, the position window gets neither flag. The result is null for a value that has no
// window.
QWidget* MakeModuleWindow(TModule module, QWidget* owner, bool autoStarted, bool ownTaskbar)
{
    switch (module) {
    case TModule::Terminal:
        return new TTerminalForm(owner, autoStarted);
    case TModule::Fax: {
        auto* fax = new TFaxForm(owner, nullptr, autoStarted);
        // Set before the window is returned, and so before CreateModuleWindow shows it.
        fax->CloseConflicts = FaxCloseConflicts;
        return fax;
    }
    case TModule::MailClient:
        return new TMailClientForm(owner, autoStarted, ownTaskbar);
    case TModule::MailServer:
        return new TMailServerForm(owner, autoStarted, ownTaskbar);
    case TModule::TelnetClient:
        return new TTelnetClientForm(owner, autoStarted, ownTaskbar, StationTelnetClientLinks());
    case TModule::TelnetServer:
        return new TTelnetServerForm(owner, autoStarted, ownTaskbar);
    case TModule::PositionReport:
        // One position window for the menu and the blog window alike.
        return PositionForm ? static_cast<QWidget*>(PositionForm.data()) : new TPositionForm(owner);
    case TModule::HFServer:
        return new THFServerForm(owner, autoStarted, ownTaskbar);
    case TModule::PacketClient:
        return new TPacketClientForm(owner, autoStarted, ownTaskbar);
    case TModule::PacketServer:
        return new TPacketServerForm(owner, autoStarted, ownTaskbar);
    case TModule::SyncClient:
        return new TSYNCClientForm(owner, autoStarted, ownTaskbar);
    // Named instead of covered by a default label, so a compiler that checks enum switches can
    // point out a module added later without a case here.
    case TModule::ShadowMail:
    case TModule::Count:
        break;
    }
    return nullptr;
}

// Brings a window to the front whatever its state. Null is accepted, so callers can pass a slot
// that may be empty.
void ShowRestored(QWidget* window)
{
    if (!window)
        return;
    // showNormal() is kept for minimized windows, because on a maximized one it would also drop
    // the maximized size; show() leaves that state alone.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    // raise() changes the stacking order and activateWindow() asks for the keyboard focus; neither
    // does the work of the other.
    window->raise();
    window->activateWindow();
}

}  // namespace

// --- Index window -------------------------------------------------------------------------------

TIndexForm* TMainForm::IndexWindow() const
{
    return indexForm_.data();
}

void TMainForm::ShowIndexWindow()
{
    // Creation already shows the window, but only ShowRestored brings it to the front and restores
    // it when it was minimized.
    if (!indexForm_)
        CreateIndexWindow();
    ShowRestored(indexForm_);
    UpdateCommandStates();
}

bool TMainForm::IndexWindowExists()
{
    return indexForm_ != nullptr;
}

void TMainForm::CreateIndexWindow()
{
    // One index window at a time: a second one would replace the pointer and leave the first open
    // but out of reach of the other methods.
    if (indexForm_)
        return;
    // The leading :: picks the free function; inside the class the plain name would find this
    // method instead.
    TIndexForm* index = ::CreateIndexWindow(this);
    // The handlers are attached before show(), so status text sent while the window first appears
    // already reaches the panels. Selection text goes to panel 1, search text to panel 0.
    index->OnStatusText = [this](const QByteArray& text) {
        SetStatusPanel(1, text);
        UpdateCommandStates();
    };
    index->OnEscape = [] { return CloseFirstOpenListWindow(); };
    index->OnSearchStatus = [this](const QByteArray& text) { SetStatusPanel(0, text); };
    // F6 triggers TerminalButton and every other key reported here triggers Propagation1, so a
    // further key passed on by the index window needs its own case in this handler.
    index->OnFunctionKey = [this](int key) {
        Command(key == Qt::Key_F6 ? "TerminalButton" : "Propagation1")->trigger();
    };
    // Stored before show(), so code that runs while the window appears already finds it through
    // IndexWindow().
    indexForm_ = index;
    index->show();
}

bool TMainForm::IndexWindowVisible()
{
    // Stricter than IndexWindowExists(): a hidden window exists but is not visible. Qt counts a
    // minimized window as visible.
    return indexForm_ && indexForm_->isVisible();
}

void TMainForm::UpdateIndexWindow()
{
    if (indexForm_)
        indexForm_->PeriodicUpdate();
}

// --- Message windows ----------------------------------------------------------------------------

MsgForm* TMainForm::OpenMessageFile(const QByteArray& file, int openFlags)
{
    return ::OpenMessageWindow(file, openFlags);
}

MsgForm* TMainForm::NewMessageWindow(const QByteArrayList& presetLines)
{
    // The :: is essential here: without it the method would call itself without end, as its name
    // and parameter are the same as those of the free function.
    return ::NewMessageWindow(presetLines);
}

// Finds the window a command is meant for. Using the main window's own menu or toolbar can make
// the main window the active one, so in that case, or when no window of the program is active, the
// last work window is taken if it is still visible. Null means there is no target.
QWidget* TMainForm::CommandWindow() const
{
    QWidget* active = QApplication::activeWindow();
    if (active && active != this)
        return active;
    return lastWorkWindow_ && lastWorkWindow_->isVisible() ? lastWorkWindow_.data() : nullptr;
}

MsgForm* TMainForm::ActiveMessageWindow() const
{
    // The cast gives null both for no window and for a window of another kind, so callers need
    // just one test.
    return dynamic_cast<MsgForm*>(CommandWindow());
}

// Looks further than ActiveMessageWindow(). With the log window active, for example, that method
// finds a non-message window and returns null, while this one still returns the last work window
// if it is a visible message window.
MsgForm* TMainForm::WorkMessageWindow() const
{
    if (MsgForm* window = ActiveMessageWindow())
        return window;
    return lastWorkWindow_ && lastWorkWindow_->isVisible() ? dynamic_cast<MsgForm*>(lastWorkWindow_.data()) : nullptr;
}

QByteArrayList TMainForm::SelectedFiles() const
{
    // A message window takes precedence over the index selection. An untitled one gives an empty
    // list instead of falling through, so a command never acts on files selected in the index
    // behind it.
    if (MsgForm* window = ActiveMessageWindow()) {
        if (window->Model().IsUntitled())
            return {};
        return {window->Model().FileName};
    }
    if (!indexForm_)
        return {};
    // The paths as they are: a folder name may hold "," or ";".
    return indexForm_->SelectedFiles();
}

void TMainForm::OpenMessageWindow(const QByteArrayList& lines)
{
    NewMessageWindow(lines);
}

void TMainForm::CloseMessageWindow(const QByteArray& file)
{
    ::CloseMessageWindow(file);
}

void TMainForm::CloseMessageWindows()
{
    // Nobody may be there to answer when the session ends or another copy closes this one.
    ::CloseMessageWindows(SessionEnding || CloseMessageReceived);
    // The journal entry window stores its author, location and position choice as it closes.
    if (KeelnotesForm)
        KeelnotesForm->close();
}

bool TMainForm::MessageWindowsMayClose()
{
    return ::MessageWindowsMayClose();
}

// Lists the program's other top-level windows, without the main window and the startup window. The
// entries are QPointers because closing one window may delete it or others while the caller walks
// the list; a deleted window then reads as null.
QList<QPointer<QWidget>> TMainForm::ProgramWindows() const
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && qobject_cast<TForm2*>(w) && w->objectName() != QLatin1StringView("StartupForm"))
            windows += w;
    }
    return windows;
}

// --- Module windows -----------------------------------------------------------------------------

bool TMainForm::ModuleWindowBuilt(TModule module)
{
    // Keep this list in step with MakeModuleWindow(): a module missing here is refused by
    // OpenModuleWindow(), and one listed here without a case there yields no window, just a log
    // line.
    switch (module) {
    case TModule::Terminal:
    case TModule::Fax:
    case TModule::MailClient:
    case TModule::MailServer:
    case TModule::TelnetClient:
    case TModule::TelnetServer:
    case TModule::PacketClient:
    case TModule::PacketServer:
    case TModule::PositionReport:
    case TModule::HFServer:
    case TModule::SyncClient:
        return true;
    default:
        return false;
    }
}

QWidget* TMainForm::ModuleWindow(TModule module) const
{
    return modules_[int(module)];
}

void TMainForm::OpenModuleWindow(TModule module)
{
    // Tested before the wait cursor is set, so this return leaves no cursor behind.
    if (!ModuleWindowBuilt(module))
        return;
    // Qt stacks override cursors, so each set needs one restore; a return added between here and
    // restoreOverrideCursor() would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!modules_[int(module)])
        CreateModuleWindow(module, false, Flags(ModuleFlags, module).OwnTaskbar);
    // Opening the terminal or fax window by command clears its autostart mark, even if autostart
    // had created the window earlier.
    if (module == TModule::Terminal || module == TModule::Fax)
        Flags(ModuleFlags, module).StartedByAutostart = false;
    ShowRestored(modules_[int(module)]);
    QApplication::restoreOverrideCursor();
    UpdateCommandStates();
}

bool TMainForm::ModuleWindowExists(TModule module)
{
    return modules_[int(module)] != nullptr;
}

bool TMainForm::ModuleWindowVisible(TModule module)
{
    return modules_[int(module)] && modules_[int(module)]->isVisible();
}

// Creates and shows a module's window once. If the window exists already, it stays as it is and
// both flags are ignored.
void TMainForm::CreateModuleWindow(TModule module, bool autoStarted, bool ownTaskbar)
{
    if (modules_[int(module)])
        return;
    QWidget* window = MakeModuleWindow(module, this, autoStarted, ownTaskbar);
    // The slot stays empty after a failure, so ModuleWindowExists() keeps answering false and a
    // later call tries again.
    if (!window) {
        WriteDebugLog(2, QByteArrayLiteral("No window for module ") + QByteArray::number(int(module)));
        return;
    }
    // The mark is only set here, never cleared; OpenModuleWindow() clears it for the terminal and
    // fax windows.
    if (autoStarted)
        Flags(ModuleFlags, module).StartedByAutostart = true;
    // Filled before show(), so code running while the window appears already sees the module as
    // existing.
    modules_[int(module)] = window;
    window->show();
}

void TMainForm::ShowModuleWindow(TModule module)
{
    ShowRestored(modules_[int(module)]);
}

void TMainForm::CloseModuleWindow(TModule module)
{
    // A window may refuse to close, and the slot is not cleared here, so a caller that depends on
    // the result must check the window's state afterwards.
    if (QWidget* window = modules_[int(module)])
        window->close();
}

// --- Tool windows -------------------------------------------------------------------------------

QWidget* TMainForm::ToolWindow(Tool tool) const
{
    return tools_[int(tool)];
}

void TMainForm::OpenToolWindow(Tool tool)
{
    // A reference to the slot, so the assignments in the switch fill the array itself. The
    // QPointer turns null when its window is deleted, and the next call then builds a new one.
    QPointer<QWidget>& keep = tools_[int(tool)];
    if (!keep) {
        switch (tool) {
        case Tool::Spectrum: {
            // The terminal's modem, as it is each time the window is shown.
            auto terminalModem = [](TDecoder*& driver, TRadioControlThread*& radioThread) {
                driver = TerminalForm ? TerminalForm->Core().Decoder : nullptr;
                radioThread = TerminalForm ? TerminalForm->Core().Trx() : nullptr;
            };
            TDecoder* driver = nullptr;
            TRadioControlThread* radioThread = nullptr;
            // The lookup is used twice: now for the constructor arguments, and later through
            // ModemSource, because the terminal may have been opened or closed in the meantime.
            // Without a terminal both pointers are null.
            terminalModem(driver, radioThread);
            auto* spectrum = new TSpectrumForm(this, driver, radioThread);
            spectrum->ModemSource = terminalModem;
            keep = spectrum;
            break;
        }
        case Tool::Log:
            // A log window that is already there is adopted by the slot, so no second one is made.
            keep = LogForm ? static_cast<QWidget*>(LogForm) : new TLogForm(this);
            break;
        case Tool::DataInput:
            // One data input window for the menu and the position window alike.
            if (!DataInputForm)
                DataInputForm = new TDataInputForm(this);
            keep = DataInputForm.data();
            break;
        case Tool::Catalogs:
            if (!CatTreeForm)
                CatTreeForm = new TCatTreeForm(this);
            keep = CatTreeForm.data();
            break;
        case Tool::MessageLock:
            keep = MessageLockForm ? static_cast<QWidget*>(MessageLockForm) : new TMessageLockForm(this);
            break;
        // Count is no tool; returning here skips ShowRestored().
        case Tool::Count:
            return;
        }
    }
    ShowRestored(keep);
}

bool TMainForm::OtherWindowExists(TOtherWindow window)
{
    // Asks the windows' own global pointers and not the tool slots, so a window opened by another
    // route is found as well. The address book always counts as absent.
    switch (window) {
    case TOtherWindow::DataInput:
        return DataInputForm != nullptr;
    case TOtherWindow::Log:
        return LogForm != nullptr;
    case TOtherWindow::Options:
        return OptionForm != nullptr;
    case TOtherWindow::Propagation:
        return PropagationForm != nullptr;
    case TOtherWindow::AddressBook:
        break;
    }
    return false;
}

void TMainForm::CloseOtherWindow(TOtherWindow window)
{
    switch (window) {
    case TOtherWindow::DataInput:
        if (DataInputForm)
            DataInputForm->close();
        break;
    case TOtherWindow::Log:
        if (LogForm)
            LogForm->close();
        break;
    case TOtherWindow::Options:
        CloseOptionForm();
        break;
    case TOtherWindow::Propagation:
        if (PropagationForm)
            PropagationForm->close();
        break;
    case TOtherWindow::AddressBook:
        break;
    }
}

void TMainForm::MoveLogLines()
{
    if (LogForm)
        LogForm->ShowPendingLines();
}

// Returns whether the form reported a save. The form gets the address of a local variable, so
// ShowFreqListForm() must not return before the form has finished with it.
bool TMainForm::OpenFrequencyListWindow(const QByteArray& file)
{
    bool saved = false;
    ShowFreqListForm(this, false, true, true, file, &saved);
    return saved;
}

void TMainForm::RunSetupWizard()
{
    // Server mode is tested first, so the wizard does not even open there. When the wizard returns
    // false, no settings are read again.
    if (ServerMode || !::RunSetupWizard(this))
        return;
    // The station goes on with what the wizard stored: modem, position choice, systems and commands.
    if (CommonIni)
        ReadModemFlags(*CommonIni, MainSettings);
    // The stored key has the opposite sense of the field: "Send QTH" true, or missing and so
    // defaulting to true, gives SuppressQTH false.
    if (UserIni)
        MainSettings.SuppressQTH = !UserIni->ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Send QTH"), true);
    if (OptionFormHooks.OptionsStored)
        OptionFormHooks.OptionsStored();
}

// Runs the whole check on the calling thread while a progress window is open. The window is shown
// with show() and not run as a dialog, so the loop itself must let events through. The QPointer
// notices if the window is deleted meanwhile.
bool TMainForm::ClearReadOnlyAttributes()
{
    QPointer<TClearROStatusForm> form = new TClearROStatusForm(this);
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
    bool counted = false;
    // The callback's result steers the walk: false asks it to stop.
    const bool ok = ClearReadOnlyEntries([&](int index, int total, int fixed) {
        if (!form)
            return false;
        // The total is first known inside the callback, so the window receives it once, on the
        // first call.
        if (!counted) {
            form->SetFileCount(total);
            counted = true;
        }
        form->FileChecked(index, total, fixed);
        // Lets the window repaint and take a click on Cancel. The window may be gone when this
        // returns, which is why the pointer is tested again below.
        QCoreApplication::processEvents();
        // Closing the window stops as Cancel does.
        return form && form->isVisible() && !form->Cancelled.load();
    });
    if (form)
        form->close();
    return ok;
}

// --- Worker threads -----------------------------------------------------------------------------

void TMainForm::StartFolderThread()
{
    if (folderThread_)
        return;
    // The thread's fields are all filled before Resume(), so it never runs with half of its
    // settings. The folder and propagation threads both report to status panel 1.
    folderThread_ = std::make_unique<TFolderThread>();
    folderThread_->ProductName = ProductName;
    folderThread_->UserRoot = UserRootPath;
    folderThread_->ShowStatus = [](const QByteArray& text) { TMainForm::SetStatusMessage(1, text); };
    folderThread_->Resume();
}

void TMainForm::StartImportThread()
{
    if (importThread_)
        return;
    importThread_ = std::make_unique<TImportThread>();
    // Both folders are set before Resume(), as for the folder thread.
    importThread_->Folders.Import = ImportFolder;
    importThread_->Folders.CommonImport = CommonImportFolder;
    importThread_->Resume();
}

void TMainForm::StartPropagationThread()
{
    if (propagation_)
        return;
    // Without the engine no thread object is made, so PropagationThreadExists() stays false and
    // PollPropagation() does nothing.
    if (!MainSettings.IcepacPresent) {
        WriteDebugLog(3, "No propagation engine (ICEPAC) in \"" + MainSettings.IcepacPath + '"');
        return;
    }
    propagation_ = std::make_unique<TPropagationThread>();
    propagation_->CacheFile = CommonRootPath + PropagationCacheFileName;
    // The cached results are loaded while the thread is not yet running, so the two cannot touch
    // the results at the same time.
    propagation_->Results().LoadFromFile(propagation_->CacheFile);
    propagation_->EngineFolder = MainSettings.IcepacPath;
    propagation_->ShowStatus = [](const QByteArray& text) { TMainForm::SetStatusMessage(1, text); };
    // The global is a second, non-owning pointer to the same thread; StopWorkerThread() must clear
    // it whenever it destroys the object.
    PropagationThread = propagation_.get();
    propagation_->Resume();
}

bool TMainForm::PropagationThreadExists()
{
    return propagation_ != nullptr;
}

// Queues new predictions when those queued last no longer fit the present sunspot number, position
// or time. It needs both the running thread and the systems list, and returns quietly without
// them.
void TMainForm::PollPropagation()
{
    if (!propagation_ || !SystemsList)
        return;
    // Rebuilt from the settings, where the conditions of the last queueing are kept as text.
    TPropagationQueued queued;
    queued.SSN = MainSettings.QueuedSSN;
    queued.Latitude = ParseLatitude(MainSettings.QueuedLat);
    queued.Longitude = ParseLongitude(MainSettings.QueuedLon);
    queued.Date = ParseDateTimeText(MainSettings.QueuedDate);
    const TDateTime now = ProgramNow();
    if (!PropagationPredictionsOutdated(queued, MainSettings.PropagationSSN, CurrentLatitude, CurrentLongitude, now))
        return;
    propagation_->QueueAllStationPredictions(*SystemsList, CurrentLatitude, CurrentLongitude,
                                             MainSettings.PropagationSSN, now);
    // Recording the conditions just used is what stops the next poll from queueing the same
    // predictions again.
    MainSettings.QueuedSSN = MainSettings.PropagationSSN;
    // An unknown coordinate is stored as empty text, not as a formatted number.
    MainSettings.QueuedLat = IsNoValue(CurrentLatitude) ? QByteArray() : FormatLatitudeDM(2, true, DegreeSign, CurrentLatitude);
    MainSettings.QueuedLon =
        IsNoValue(CurrentLongitude) ? QByteArray() : FormatLongitudeDM(2, true, DegreeSign, CurrentLongitude);
    // The same `now` that was passed to the queue is stored. In this format mm is the month and nn
    // the minutes.
    MainSettings.QueuedDate = FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", now);
}

bool TMainForm::ComPortScanAvailable()
{
    return true;
}

void TMainForm::StartComPortLists()
{
    StartComPortScan();
}

bool TMainForm::ComPortFirstScanDone()
{
    // Starts at zero, so a scan time that is never filled in counts as no finished scan. The two
    // null arguments leave out the port lists, as only the time is wanted.
    double scanTime = 0;
    return GetComPortLists(nullptr, nullptr, &scanTime) && scanTime > 0;
}

void TMainForm::RebuildCatalogTree()
{
    ::RebuildCatalogTree(false);
}

// Tells whether a run can start now. With create true a missing thread is made and started first;
// with false the method only asks, and a missing thread gives false.
bool TMainForm::HousekeepingReady(bool create)
{
    if (!housekeeping_ && create) {
        housekeeping_ = std::make_unique<THousekeepingThread>();
        housekeeping_->ShowStatus = [](const QByteArray& text) { TMainForm::SetStatusMessage(2, text); };
        housekeeping_->Resume();
    }
    return housekeeping_ && !housekeeping_->IsBusy();
}

void TMainForm::StartHousekeeping(int mode, const THousekeepingRunSettings& settings)
{
    // While a run is in progress the request is dropped, not queued.
    if (!HousekeepingReady(true))
        return;
    THousekeepingSettings run;
    run.LogFile = settings.LogFile;
    run.LogDays = settings.LogFilesMaxDays;
    run.CaptureDays = settings.CaptureFilesMaxDays;
    run.CheckAttachments = settings.CheckAttachments;
    run.Rules = settings.Rules;
    // The settings must be handed over before StartRun(), so that the run works with these and not
    // with earlier ones.
    housekeeping_->SetSettings(run);
    housekeeping_->StartRun(mode);
}

void TMainForm::HouseKeeperCommand()
{
    // The command works as a switch: given during a run, it aborts that run instead of starting
    // another.
    if (housekeeping_ && housekeeping_->IsBusy()) {
        housekeeping_->AbortRun();
        SetStatusPanel(0, QByteArrayLiteral("Housekeeping stopped"));
        return;
    }
    StartHousekeeping(3, LoadHousekeepingSettings());
    SetStatusPanel(0, QByteArrayLiteral("Housekeeping started"));
}

// True means the thread is stopped or was not there at all. False means it did not stop; its
// object is then kept, because destroying it under a running thread would pull its data away. The
// same call can be repeated later.
bool TMainForm::StopWorkerThread(TWorkerThread thread, int timeoutMs)
{
    (void)timeoutMs;
    switch (thread) {
    case TWorkerThread::Housekeeping:
        if (housekeeping_ && !housekeeping_->StopAndWait())
            return false;
        housekeeping_.reset();
        return true;
    case TWorkerThread::FolderList:
        if (folderThread_ && !folderThread_->StopAndWait())
            return false;
        folderThread_.reset();
        return true;
    case TWorkerThread::Import:
        if (importThread_ && !importThread_->StopAndWait())
            return false;
        importThread_.reset();
        return true;
    case TWorkerThread::ComPortList:
        return StopComPortScan();
    case TWorkerThread::CatalogTree:
        return StopCatalogTreeThread();
    case TWorkerThread::Propagation:
        if (propagation_ && !propagation_->StopAndWait())
            return false;
        // Cleared before reset(), so the global never points to a destroyed thread.
        PropagationThread = nullptr;
        propagation_.reset();
        return true;
    // The port scan, catalog tree and catalog update threads are not owned by this form, so their
    // own stop functions give the answer.
    case TWorkerThread::CatalogUpdate:
        return StopCatalogUpdateThread();
    case TWorkerThread::AutoDial:
        return true;
    }
    return true;
}

// --- Schedules of windows the program does not have ----------------------------------------------

void TMainForm::UpdateCatRequestMessages()
{
    ::UpdateCatRequestMessages();
}

bool TMainForm::LoadAutocallSchedule(bool standby, bool autocall)
{
    // The file from the settings is used if there is one, otherwise the fallback name. File and
    // context must be in place before LoadAutocallSchedule() reads them.
    AutocallSchedule.TimerFile =
        MainSettings.AutocallTimerFile.isEmpty() ? AutocallTimerFileFromSettings() : MainSettings.AutocallTimerFile;
    AutocallSchedule.Context.ProductName = ProductName;
    return AutocallSchedule.LoadAutocallSchedule(standby, autocall);
}

bool TMainForm::IsAutocallPending()
{
    return AutocallSchedule.IsAutocallPending();
}

void TMainForm::AutocallTimes(TDateTime& nextStart, TDateTime& latestEnd, bool& current)
{
    nextStart = AutocallSchedule.NextStart;
    latestEnd = AutocallSchedule.Until;
    // The list is tested before it is counted, as it may be null. Both a missing and an empty list
    // give false, while the two times are handed out in either case, so check this flag before
    // relying on them.
    current = AutocallSchedule.List && AutocallSchedule.List->CountEntries() > 0;
}

void TMainForm::CloseHelp() {}
