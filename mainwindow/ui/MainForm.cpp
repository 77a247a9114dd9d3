/*
 * Runs the program's main window: it builds menus and toolbar from the command table and passes
 * startup, showing, timer ticks and closing to functions such as RunMainFormCreate and
 * RunMainFormClose. Those get the window itself and reach dialogs, status panels and splash
 * through its methods. FormCreate has to succeed before the destructor runs RunMainFormDestroy,
 * and FormShow runs once, at the first show event. closeAsking_ and closed_ keep a close from
 * being asked or carried out twice. Router notices may come from other threads and are queued to
 * this one. UpdateCommandStates recomputes the commands' state whenever a menu is about to open.
 */
#include "MainForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "HelpAboutForm.h"
#include "IniFile2.h"
#include "MainSettings.h"
#include "MainStartup.h"
#include "ProgramPictures.h"
#include "ProgramStart.h"
#include "Router.h"
#include "Processes.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "SpellChecker.h"
#include "SingleInstance.h"
#include "StartupForm.h"
#include "TextUtils.h"
#include "WindowHelpers.h"
#include "WindowPlacement.h"
#include "IndexForm.h"
#include "MessageForm.h"
#include "PostingDialog.h"
#include "SystemsList.h"
#include "SyncClientForm.h"
#include "Callsigns.h"
#include "MsgList.h"
#include "ShadowMail.h"
#include "CatTreeForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QKeyEvent>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QDir>
#include <QFileInfo>
#include "StoreFolders.h"
#include "Folders.h"
#include "FolderList.h"
#include "Housekeeping.h"
#include "PropagationThread.h"
#include "ImportThreads.h"

TMainForm* MainForm = nullptr;

// The rules ask with the dialog module's own numbers.
static_assert(int(MainAsk::Warning) == int(mtWarning) && int(MainAsk::Error) == int(mtError) &&
              int(MainAsk::Information) == int(mtInformation) && int(MainAsk::Confirmation) == int(mtConfirmation));
// ShowMessage hands dialog types and button masks on without converting them, so a renumbering on
// either side has to stop the build here.
static_assert(MainAsk::Yes == mbYes && MainAsk::No == mbNo && MainAsk::OK == mbOK && MainAsk::Cancel == mbCancel);
static_assert(MainAsk::ResultOK == mrOk && MainAsk::ResultCancel == mrCancel && MainAsk::ResultYes == mrYes &&
              MainAsk::ResultNo == mrNo);

namespace {

// The router's notices, from any thread, handed to the main window as queued calls.
class TMainFormRouterNotices : public TRouterNotifications
{
public:
    explicit TMainFormRouterNotices(TMainForm* form) : form_(form) {}
    void NewMailMessage() override
    {
        // A queued call runs on the window's own thread once its event loop gets there, and Qt
        // drops it if the window is destroyed first.
        QMetaObject::invokeMethod(form_, &TMainForm::NewMailMessage, Qt::QueuedConnection);
    }
    // Routing runs on other threads too: the open sync window sends on the main thread.
    void SyncClientSendNow() override
    {
        QMetaObject::invokeMethod(
            form_,
            [] {
                // Tested when the call runs, not when it is posted, since the sync window may have
                // closed in between.
                if (SyncClientForm)
                    SyncClientForm->WMPostedForSync();
            },
            Qt::QueuedConnection);
    }
    void StoreFailed(const QByteArray& text) override
    {
        // The lambda captures copies of the pointer and the text. It runs after this method has
        // returned, when the caller's text may be gone.
        TMainForm* form = form_;
        QMetaObject::invokeMethod(form, [form, text] { form->ShowStoreFailure(text); }, Qt::QueuedConnection);
    }

private:
    // A plain pointer is enough: the form owns this object and takes it off the router in its
    // destructor.
    TMainForm* form_;
};

}  // namespace

TMainForm::TMainForm(QWidget* owner) : TForm2(owner, false, true), timer_(std::make_unique<TMainTimer>(*this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(AnsiToUnicode(ApplicationTitle()));
    setWindowIcon(ProgramIcon());
    resize(800, 560);

    BuildCommands();

    auto* centre = new QLabel(AnsiToUnicode(ProductName + ' ' + ProductVersion), this);
    centre->setAlignment(Qt::AlignCenter);
    setCentralWidget(centre);
    // Only panel 0 gets a stretch factor, so it takes up the spare width of the status bar.
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        statusBar()->addWidget(StatusPanels[i], i == 0 ? 1 : 0);
    }

    // Sets the 10 ms period only; the timer is started by FormShow or SetTimerEnabled.
    MainTimer.setInterval(10);
    connect(&MainTimer, &QTimer::timeout, this, &TMainForm::MainTimerTimer);
    // The casts give null when the program runs with a plainer application object, and the session
    // and focus signals are then left unconnected.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &TMainForm::CommitData);
        connect(app, &QCoreApplication::aboutToQuit, this, &TMainForm::ApplicationQuitting);
    }
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The main window's menu and toolbar take the activation: remember the window they serve.
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // Focus on nothing, or in a window of another kind, leaves lastWorkWindow_ as it was.
            // Only the index, the catalog window and message windows are remembered.
            QWidget* window = now ? now->window() : nullptr;
            if (window && (window == indexForm_.data() || window == CatTreeForm.data() ||
                           dynamic_cast<MessageUnit::TMessageForm*>(window)))
                lastWorkWindow_ = window;
        });
    }
    MainForm = this;
    routerNotifications_ = std::make_unique<TMainFormRouterNotices>(this);
    SetRouterNotifications(routerNotifications_.get());
}

TMainForm::~TMainForm()
{
    // The router was given a raw pointer to an object this window owns, so it must be withdrawn
    // before the members are destroyed. If someone else has registered since, that registration
    // stays.
    if (RouterNotifications() == routerNotifications_.get())
        SetRouterNotifications(nullptr);
    MainTimer.stop();
    // Set only after RunMainFormCreate succeeded, so a start that was refused is not taken down as
    // if it had run.
    if (created_)
        RunMainFormDestroy();
    if (MainForm == this)
        MainForm = nullptr;
}

// False means the start ends here, either because CheckSecondInstance took care of it or because
// RunMainFormCreate refused. The instance check comes first so that a second start does none of
// the startup work.
bool TMainForm::FormCreate(const QByteArray& instancePath)
{
    WriteDebugLog(19, QByteArrayLiteral("MainForm.FormCreate entry"), true);
    TInstanceHandlers handlers;
    // The handlers may be kept longer than the window lives; the guarded pointer turns null when
    // it is destroyed, and they then do nothing.
    QPointer<TMainForm> self(this);
    handlers.raise = [self] {
        if (self)
            self->HandleRaiseRequest();
    };
    handlers.close = [self] {
        // Queued, so the handler returns to its caller before the close, with any questions it
        // asks, begins.
        if (self)
            QMetaObject::invokeMethod(self.data(), &TMainForm::HandleCloseRequest, Qt::QueuedConnection);
    };
    handlers.openFile = [](const QByteArray& file) {
        WriteDebugLog(2, QByteArrayLiteral("Open-file request ignored: ") + MakePrintable(file, 80));
    };
    if (CheckSecondInstance(handlers, instancePath))
        return false;
    if (!RunMainFormCreate(*this))
        return false;
    created_ = true;
    if (UserIni) {
        // The title set in the constructor is the default. In server mode a caption "Shore"
        // becomes "Shore.Server".
        const QByteArray caption = UserIni->ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Caption"),
                                                       UnicodeToAnsi(windowTitle()));
        setWindowTitle(AnsiToUnicode(ServerMode ? caption + ".Server" : caption));
    }
    ShowSplash();
    return true;
}

void TMainForm::FormShow()
{
    // An aborted startup skips everything below, including the timer start, so no tick works on a
    // half-started program.
    if (StartupAborted)
        return;
    RunMainFormShow(*this);
    // The saved setting gives message windows their starting header mode; the index window's
    // header command shows the same variable.
    MessageUnit::NextWindowHeaderPanel = MainSettings.ShowHeaderPanel;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        MainSettings.ScreenWidth = screen->size().width();
        MainSettings.ScreenHeight = screen->size().height();
    }
    ToolBar->setVisible(MainSettings.ToolBar);
    statusBar()->setVisible(MainSettings.StatusBar);
    MainTimer.start();
    // The section name must match the one in SaveMainWindowPlacement, or the saved position is not
    // found again. The result is left for the timer object to act on.
    timer_->MinimizePending = RestoreWindowPlacement(this, QByteArrayLiteral("Main Window"), 0, 400, 300);
    // The splash showed before the main window had its place.
    if (StartupForm)
        StartupForm->PlaceOverOwner();
    WriteDebugLog(1, QByteArrayLiteral("Active code page = 1252, ISO charset = windows-1252"));
}

void TMainForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // Show events also come when a minimized window is restored, and the startup steps must not
    // run again then.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::ShowSplash()
{
    WriteDebugLog(19, QByteArrayLiteral("FormCreate creating startup form"), true);
    // The pointer is not kept here; the other methods reach the splash through StartupForm and
    // test it for null, since it may be gone at any time.
    auto* splash = new TStartupForm(this);
    splash->show();
}

void TMainForm::MainTimerTimer()
{
    timer_->Tick();
}

void TMainForm::SetStatusMessage(int slot, const QByteArray& text)
{
    // Only stores the text with the time it was set. The visible labels are written by
    // SetStatusPanel.
    StatusMessages.Set(slot, text, ProgramNow());
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // The close work is already done or under way, so a further close event is accepted without
    // asking or cleaning up again.
    if (closed_) {
        event->accept();
        return;
    }
    // The questions may run an event loop of their own, in which another close request can arrive.
    // The flag lets CloseUnasked recognise that case.
    closeAsking_ = true;
    // With an aborted startup the query is skipped altogether.
    const bool mayClose = StartupAborted || MainCloseQuery(*this, timer_->AbortStart);
    closeAsking_ = false;
    if (!mayClose) {
        event->ignore();
        return;
    }
    // Set before the close work starts: a close arriving during it returns early above, and
    // SetTimerEnabled can no longer start the timer.
    closed_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RunMainFormClose(*this);
    QApplication::restoreOverrideCursor();
    event->accept();
    // Ends the event loop even when other windows are still open. The aboutToQuit signal that
    // follows reaches HandleSessionEnd, which finds closed_ set and does nothing.
    QCoreApplication::quit();
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::About1Click()
{
    THelpABoutForm::ShowAbout(this);
}

void TMainForm::HandleRaiseRequest()
{
    RestoreAndRaiseWindow(this);
}

void TMainForm::HandleCloseRequest()
{
    if (OnCloseRequest())
        CloseUnasked();
}

void TMainForm::CloseUnasked()
{
    // Inside the close questions a second close does nothing: the open question is put away, and
    // the close goes on without asking once it returns.
    if (closeAsking_) {
        // Closing the active modal window lets the pending question return. The closeEvent that
        // asked it then carries on, so no second close is needed.
        if (QWidget* question = QApplication::activeModalWidget())
            question->close();
        return;
    }
    close();
}

void TMainForm::CommitData(QSessionManager& manager)
{
    (void)manager;
    // Sent when the desktop session asks programs to save before it ends; the rules decide whether
    // the window closes now.
    if (OnSessionEndQuery())
        CloseUnasked();
}

void TMainForm::ApplicationQuitting()
{
    HandleSessionEnd();
}

void TMainForm::HandleSessionEnd()
{
    // aboutToQuit brings every ordinary quit through here. After a normal close there is nothing
    // left to do; a quit that went past the window still gets its close work if the rules agree.
    if (!closed_ && OnSessionEnd(true))
        CloseUnasked();
}

void TMainForm::NewMailMessage()
{
    // The time goes in with the file name so that newMail_ can decide whether this message should
    // open the file.
    if (newMail_.ShouldOpen(ProgramNow(), MainSettings.NewMailFileName))
        ShellExecuteFile(MainSettings.NewMailFileName);
}

void TMainForm::ShowStoreFailure(const QByteArray& text)
{
    SetStatusMessage(0, QByteArrayLiteral("Messages cannot be stored"));
    auto* box = new QMessageBox(QMessageBox::Warning, AnsiToUnicode(ApplicationTitle()), AnsiToUnicode(text),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("StoreFailureBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without a modal loop, so the queued notice returns at once and the program goes on.
    // The box frees itself when closed, and a later failure opens a box of its own.
    box->setModal(false);
    box->show();
}

// --- TMainWindowSeams ---------------------------------------------------------------------------

namespace {

// The button number of a modal result (automatic for others).
int DefaultButtonOf(int result)
{
    switch (result) {
    case mrYes:
        return mbYesBtn;
    case mrNo:
        return mbNoBtn;
    case mrOk:
        return mbOKBtn;
    case mrCancel:
        return mbCancelBtn;
    default:
        return mbAutomatic;
    }
}

}  // namespace

int TMainForm::ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult)
{
    // Callers name the default by its modal result while the dialog wants a button number, hence
    // the conversion. Type and button mask go through as they are.
    return ShowMessageDialog(this, text, dialogType, buttons, DefaultButtonOf(defaultResult));
}

int TMainForm::ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                                    bool& checked)
{
    return ShowMessageDialogWithCheckBox(this, text, dialogType, buttons, DefaultButtonOf(defaultResult), mbAutomatic,
                                         0, true, checked);
}

bool TMainForm::AskPassword(QByteArray& password)
{
    return ShowInputQuery(nullptr, QByteArrayLiteral("Password"), QByteArrayLiteral("Enter Login Password:"), password);
}

void TMainForm::MinimizeMainWindow()
{
    showMinimized();
}

void TMainForm::CloseMainWindow()
{
    // Queued so that the caller, which may be in the middle of startup or a timer tick, finishes
    // before closeEvent runs.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::SetStatusPanel(int panel, const QByteArray& text)
{
    // Valid panels are 0 to 2; other numbers are ignored.
    if (panel >= 0 && panel < 3)
        StatusPanels[panel]->setText(AnsiToUnicode(text));
}

void TMainForm::SetTimerEnabled(bool enabled)
{
    // Once the close has begun a request to start is refused, while a request to stop still works.
    if (enabled && closed_)
        return;
    if (enabled)
        MainTimer.start();
    else
        MainTimer.stop();
}

bool TMainForm::SplashExists()
{
    return StartupForm != nullptr;
}

TDateTime TMainForm::SplashShownAt()
{
    // 0 stands for no splash.
    return StartupForm ? StartupForm->ShownAt : 0;
}

void TMainForm::CloseSplash()
{
    if (StartupForm)
        StartupForm->close();
}

void TMainForm::SaveMainWindowPlacement()
{
    SaveWindowPlacement(this, QByteArrayLiteral("Main Window"));
}

void TMainForm::ProcessEvents()
{
    // Handlers run inside this call, a close among them, so the caller must not count on windows
    // or flags being unchanged afterwards.
    QCoreApplication::processEvents();
}

// --- Commands -----------------------------------------------------------------------------------

namespace {

// The toolbar: button name, command, standard picture.
struct TToolButtonEntry {
    const char* Button;
    // Looked up in commands_ under exactly this name; an entry whose command is unknown gets no
    // button.
    const char* Command;
    QStyle::StandardPixmap Picture;
};
// The order here is the order on the toolbar. Button names become object names, so two entries
// should not share one.
const TToolButtonEntry kToolButtons[] = {
    {"SplitButton", "FolderTree1", QStyle::SP_FileDialogListView},
    {"NewButton", "New1", QStyle::SP_FileIcon},
    {"OpenButton", "Open1", QStyle::SP_DialogOpenButton},
    {"ReplyButton", "Reply1", QStyle::SP_ArrowBack},
    {"SaveButton", "Save1", QStyle::SP_DialogSaveButton},
    {"PostButton", "Post1", QStyle::SP_ArrowForward},
    {"FileButton", "Archive1", QStyle::SP_DirClosedIcon},
    {"PrintButton", "Print1", QStyle::SP_FileDialogDetailedView},
    {"DeleteButton", "Delete1", QStyle::SP_TrashIcon},
    {"AddressButton", "AddressBook1", QStyle::SP_FileDialogContentsView},
    {"UndoButton", "Undo1", QStyle::SP_ArrowLeft},
    {"CutButton", "Cut1", QStyle::SP_DialogDiscardButton},
    {"CopyButton", "Copy1", QStyle::SP_FileLinkIcon},
    {"PasteButton", "Paste1", QStyle::SP_DialogApplyButton},
    {"SpellButton", "Spell1", QStyle::SP_DialogHelpButton},
    {"TerminalButton", "TerminalButton", QStyle::SP_ComputerIcon},
    {"IndexButton", "IndexButton", QStyle::SP_DirHomeIcon},
    {"FaxButton", "Fax1", QStyle::SP_DesktopIcon},
    {"TelnetButton", "TelnetButton", QStyle::SP_DriveNetIcon},
    {"CatTextButton", "CatTextButton", QStyle::SP_FileDialogInfoView},
    {"CatGribButton", "GribRequest1", QStyle::SP_DriveDVDIcon},
    {"SearchButton", "SearchButton", QStyle::SP_FileDialogStart},
    {"OptionsButton", "Options1", QStyle::SP_BrowserReload},
};

}  // namespace

// Turns the command table into menus and actions in table order, then puts the toolbar together
// from the same actions. Since a button and its menu entry share one QAction, enabling, hiding or
// checking it changes both.
void TMainForm::BuildCommands()
{
    for (const TMainCommand& command : MainCommandTable()) {
        QMenu* menu = nullptr;
        const QByteArray path = command.Menu;
        if (!path.isEmpty()) {
            QByteArray sofar;
            QMenu* parent = nullptr;
            for (const QByteArray& part : path.split('/')) {
                // Menus are keyed by their path so far: "&Window/&Winlink-2000" looks up "&Window"
                // first, then the whole path. A menu is made at its first mention and reused by
                // later rows.
                sofar += sofar.isEmpty() ? part : '/' + part;
                // A reference into the map: a missing path is inserted as null, and assigning to
                // known fills that entry.
                QMenu*& known = menus_[sofar];
                if (!known) {
                    known = parent ? parent->addMenu(AnsiToUnicode(part)) : menuBar()->addMenu(AnsiToUnicode(part));
                    known->setObjectName(AnsiToUnicode(sofar));
                    // The lambda outlives this loop pass, so it captures a copy of the pointer and
                    // not the reference into the map.
                    QMenu* opened = known;
                    connect(known, &QMenu::aboutToShow, this, [this, opened] { MenuAboutToShow(opened); });
                }
                parent = known;
            }
            menu = parent;
        }
        // A row without a caption is a separator in its menu; it creates no action and cannot be
        // looked up.
        if (!*command.Caption) {
            if (menu)
                menu->addSeparator();
            continue;
        }
        auto* action = new QAction(AnsiToUnicode(command.Caption), this);
        action->setObjectName(QString::fromLatin1(command.Name));
        action->setStatusTip(QString::fromLatin1(command.Tip));
        action->setToolTip(QString::fromLatin1(command.Tip));
        if (*command.Keys)
            action->setShortcut(QKeySequence(QString::fromLatin1(command.Keys)));
        // A command without a Run function still appears, but greyed out. The built() test in
        // UpdateCommandStates reads the same field.
        if (command.Run) {
            const auto run = command.Run;
            connect(action, &QAction::triggered, this, [this, run] { run(*this); });
        } else
            action->setEnabled(false);
        commands_.insert(command.Name, action);
        if (menu)
            menu->addAction(action);
        else
            addAction(action);  // toolbar only: its shortcut still works
    }
    // These names must stay in the command table, since the looked-up action is used without a
    // test.
    for (const char* name : {"ToolBar1", "StatusBar1", "FolderTree1", "MessageHeader1", "AutoCall1", "AutoStandby1"})
        commands_.value(name)->setCheckable(true);
    // The keys are the captions as the table spells them, ampersands included; a changed access
    // key in the table has to be followed here.
    File1 = menus_.value("&File");
    Help1 = menus_.value("&Help");
    Exit1 = commands_.value("Exit1");
    About1 = commands_.value("About1");

    ToolBar = addToolBar(QStringLiteral("Tools"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    for (const TToolButtonEntry& entry : kToolButtons) {
        QAction* action = commands_.value(entry.Command);
        if (!action)
            continue;
        // An icon the action already has is kept, so the first toolbar entry for a command decides
        // its picture.
        if (action->icon().isNull())
            action->setIcon(style()->standardIcon(entry.Picture));
        ToolBar->addAction(action);
        if (QWidget* button = ToolBar->widgetForAction(action); button && button->objectName().isEmpty())
            button->setObjectName(QString::fromLatin1(entry.Button));
    }
}

QAction* TMainForm::Command(const QByteArray& name) const
{
    // Gives null for an unknown name. UpdateCommandStates uses many of these results directly, so
    // a command named there cannot be taken out of the table alone.
    return commands_.value(name);
}

QMenu* TMainForm::Menu(const QByteArray& path) const
{
    return menus_.value(path);
}

// Recomputes the commands from the current window, selection, modules and settings, without
// relying on the state left by the last call. The enable helper passes over unknown names, while
// the direct Command() calls need theirs to exist.
void TMainForm::UpdateCommandStates()
{
    // With no window to serve, the commands apply to the index. From here message and index are
    // never both set, and both are null when the catalog window is the active one.
    QWidget* active = CommandWindow();
    if (!active)
        active = indexForm_.data();
    MessageUnit::TMessageForm* message = dynamic_cast<MessageUnit::TMessageForm*>(active);
    TIndexForm* index = active == indexForm_.data() ? indexForm_.data() : nullptr;
    const QByteArrayList selected = SelectedFiles();
    // Most tests below look at the first selected file only; with nothing selected it is empty and
    // haveMessage is false.
    const QByteArray focused = selected.isEmpty() ? QByteArray() : selected.first();
    const bool haveMessage = !focused.isEmpty();
    auto enable = [this](const char* name, bool on) {
        if (QAction* action = commands_.value(name))
            action->setEnabled(on);
    };
    // True only for a command that is in the table and has a Run function.
    auto built = [](const char* name) {
        for (const TMainCommand& command : MainCommandTable())
            if (qstrcmp(command.Name, name) == 0)
                return command.Run != nullptr;
        return false;
    };
    const QByteArray folder = FolderOfFile(focused);
    // The message list is asked only for a selection outside a message window; an open message is
    // judged by its own model.
    const QByteArray type = haveMessage && !message ? SharedMsgList.GetField(MsgListType, focused) : QByteArray();
    // An untitled message can be posted before it has a file. A saved one depends on its folder,
    // and an index selection on CanPostFile.
    const bool postable = message ? (message->Model().IsUntitled() || IsPostableFolder(FolderOfFile(message->Model().FileName)))
                                  : (haveMessage && CanPostFile(focused));
    // For an open message, incoming means that it is saved and lies outside the postable folders;
    // in the index the type field decides.
    const bool incoming = message ? !message->Model().IsUntitled() && !IsPostableFolder(folder) : IsIncomingType(type);
    const bool editable = message && message->Model().IsEditable();
    const bool ham = SystemsList && SystemsList->IndexOfEnabled(QByteArrayLiteral("Ham")) >= 0;

    enable("Open1", index && haveMessage);
    enable("Save1", message != nullptr);
    enable("AttachFile1", editable);
    Command("AttachFile1")->setVisible(editable);
    enable("CloseWindow1", active != nullptr);
    enable("SaveCopyAs1", message != nullptr && haveMessage);
    enable("Export1", haveMessage);
    enable("Print1", haveMessage);
    enable("Post1", (message || index) && postable);
    // Only a posted message can be posted another way or taken back.
    const bool posted =
        haveMessage && TextEquals(SharedMsgList.GetField(MsgListStatus, focused).trimmed(), QByteArrayLiteral("Posted"));
    enable("ChangePosting1", (message || index) && postable && posted);
    enable("Unpost1", (message || index) && postable && posted);
    enable("Delete1", message || (index && haveMessage));
    enable("Archive1", haveMessage && IsArchivableFolder(folder));
    enable("Reply1", haveMessage && incoming);
    enable("Forward1", haveMessage);
    enable("Move1", index && haveMessage);
    enable("Redirect1", haveMessage);
    enable("RefreshAddress1", index && haveMessage);
    // Looks at the whole selection, handed over as a comma-separated list, where the tests above
    // use the first file.
    const bool shadow = haveMessage && ShadowMailEnabled.load() && AllInShadowFolders(selected.join(','));
    enable("Retrieve1", shadow);
    Command("Retrieve1")->setVisible(shadow);
    // The Bcc and From boxes go with the window's address boxes, as its own menu shows them.
    if (message)
        message->UpdateCommandStates();
    // The message window's own actions were brought up to date just before, so their state can be
    // copied. Without a message window both pointers are null, and the two commands are hidden and
    // disabled.
    for (const auto& [name, own] : {std::pair{"ShowBcc1", message ? message->ShowBccAction : nullptr},
                                    std::pair{"ShowFrom1", message ? message->ShowFromAction : nullptr}}) {
        Command(name)->setVisible(own && own->isVisible());
        enable(name, own && own->isVisible() && own->isEnabled());
    }
    // In the index it sets the mode of the next message window.
    enable("MessageHeader1", message != nullptr || index);
    enable("Undo1", editable);
    enable("Cut1", editable);
    enable("Paste1", editable);
    enable("Copy1", message != nullptr);
    // The spell button only with dictionaries.
    enable("Spell1", message != nullptr && SpellChecker().Ready());
    enable("ReprocessNewMail1", TestMode && haveMessage);
    // Hidden outside test mode as well as disabled, as is the test menu below.
    Command("ReprocessNewMail1")->setVisible(TestMode);
    if (QMenu* test = menus_.value("&File/&Test"))
        test->menuAction()->setVisible(TestMode);
    enable("SetupWizard1", !ServerMode);
    // The index button leaves a message or catalog window for the index.
    enable("IndexButton", message || (active && active == CatTreeForm.data()));
    enable("TestMime1", haveMessage);
    enable("TestAutopost1", haveMessage);

    // Module commands by the module flags.
    // The HF terminal and the HF server call with the default system's callsign.
    const bool callsignValid = SystemsList && SystemsList->Count() > 0 &&
                               IsValidStationCallsign(SystemsEntryField(DefaultSystem.load(), &TSystemsEntry::Callsign));
    // Several commands may belong to one module, as the three position commands do; they share its
    // availability and its check mark.
    const struct {
        const char* Name;
        TModule Module;
        bool Shown;  // besides the module being available
        bool Ready;  // the window can be opened now
    } modules[] = {
        {"Terminal1", TModule::Terminal, MainSettings.HasModem, callsignValid},
        {"Fax1", TModule::Fax, MainSettings.IsPtc2Modem, true},
        {"MailClient1", TModule::MailClient, true, true},
        {"MailServer1", TModule::MailServer, true, true},
        {"TelnetClient1", TModule::TelnetClient, true, true},
        {"TelnetServer1", TModule::TelnetServer, true, true},
        {"PositionReport1", TModule::PositionReport, true, true},
        {"WindowPosition1", TModule::PositionReport, true, true},
        {"WL2KPosition1", TModule::PositionReport, true, true},
        {"HFServer1", TModule::HFServer, true, callsignValid},
        {"PacketClient1", TModule::PacketClient, true, true},
        {"PacketServer1", TModule::PacketServer, true, true},
        {"SyncClient1", TModule::SyncClient, true, true},
    };
    for (const auto& m : modules) {
        QAction* action = commands_.value(m.Name);
        const bool available = Flags(ModuleFlags, m.Module).Available;
        // A built command is hidden when its module is unavailable or Shown is false. One that is
        // not built stays visible but greyed: Terminal1 without a modem disappears if it has a Run
        // function and is shown disabled if it has none.
        action->setVisible((available && m.Shown) || !built(m.Name));
        action->setEnabled(built(m.Name) && available && m.Shown && m.Ready);
        action->setCheckable(true);
        // Checked means that the module has an entry in modules_. Triggering a checkable action
        // flips its mark by itself, and this sets it back to the real state.
        action->setChecked(modules_[int(m.Module)] != nullptr);
    }
    if (QMenu* modulesMenu = menus_.value("Mod&ules"))
        modulesMenu->menuAction()->setVisible(ModulesMenuVisible(ModuleFlags, MainSettings.IsPtc2Modem));
    // Window > Terminal is the HF terminal, offered where the systems allow it.
    Command("WindowTerminal1")->setVisible(ModuleMask.load() & ModuleInfo(TModule::Terminal).Bit);
    // Visibility follows the systems' module mask, while use also needs the module to be available
    // and the default system to have a valid callsign.
    enable("WindowTerminal1", Flags(ModuleFlags, TModule::Terminal).Available && callsignValid);
    // The terminal button: the HF server, the HF terminal or the packet window, named in its hint.
    const bool terminalButton = Flags(ModuleFlags, TModule::Terminal).Available && MainSettings.HasModem;
    const bool packetButton = Flags(ModuleFlags, TModule::PacketClient).Available;
    const bool serverButton = Flags(ModuleFlags, TModule::HFServer).Available;
    QAction* terminal = Command("TerminalButton");
    terminal->setVisible(terminalButton || packetButton || serverButton);
    // The first available one names the button, in the order terminal, packet, server. With none
    // of them the button is hidden and the last text is not seen.
    const QString hint = terminalButton ? QStringLiteral("Open the Radio-Terminal Window (F6)")
                         : packetButton ? QStringLiteral("Open the Packet Window (F6)")
                                        : QStringLiteral("Open the HF-Server Window (F6)");
    terminal->setToolTip(hint);
    terminal->setStatusTip(hint);
    // The propagation window shows what the propagation thread computed.
    enable("Propagation1", MainSettings.IcepacPresent && propagation_ != nullptr);
    if (QMenu* winlink = menus_.value("&Window/&Winlink-2000"))
        winlink->menuAction()->setVisible(ham);
    Command("Keelnotes1")->setVisible(!ServerMode);
    // The Iridium handset driver is offered to a Tidewick station only.
    Command("IridiumDriver1")->setVisible(SystemsList && SystemsList->IndexOfEnabled(QByteArrayLiteral("Tidewick")) >= 0);
    enable("TelnetButton", Flags(ModuleFlags, TModule::TelnetClient).Available ||
                               Flags(ModuleFlags, TModule::MailClient).Available);
    enable("Spectrum1", MainSettings.SpectrumAvailable);
    Command("UserList1")->setVisible(SystemsList && !SystemsList->SingleServerName().isEmpty());
    for (const char* name : {"MboBulletin1", "FrequencyList1", "UpdateCatalog1", "MakeFrequencyList1"})
        Command(name)->setVisible(ham);
    // Before CommonIni exists the type is empty, and the two visibility rules below decide on
    // that.
    const QByteArray modemType = CommonIni ? ToolsMenuModemType(*CommonIni) : QByteArray();
    Command("UpdateFirmware1")->setVisible(FirmwareUpdateMenuVisible(modemType));
    Command("ModemLog1")->setVisible(ModemLogMenuVisible(modemType));
    TSystemsEntry* system = DefaultSystem.load();
    // Offered only when there is exactly one system, a default system is set and its Server field
    // is on.
    Command("SystemSettings1")->setVisible(SystemsList && SystemsList->Count() == 1 && system &&
                                           SystemsEntryField(system, &TSystemsEntry::Server));
    Command("ShadowSettings1")->setVisible(ShadowMailEnabled.load());
    Command("HouseKeeper1")->setCheckable(true);
    Command("HouseKeeper1")->setChecked(housekeeping_ && housekeeping_->IsBusy());
    Command("ToolBar1")->setChecked(ToolBar->isVisible());
    Command("StatusBar1")->setChecked(statusBar()->isVisible());
    Command("FolderTree1")->setChecked(indexForm_ && indexForm_->FolderTree && indexForm_->FolderTree->isVisible());
    // A message window reports its own header panel. The index shows the mode kept for the next
    // message window, and any other window shows the command unchecked.
    Command("MessageHeader1")->setChecked(message ? message->HeaderPanelShown
                                                  : index != nullptr && MessageUnit::NextWindowHeaderPanel);
    Command("AutoCall1")->setChecked(MainSettings.AutoCallEnabled);
    Command("AutoStandby1")->setChecked(MainSettings.AutoStandbyEnabled);
    // The Auto menu and the autocall status go with a schedule file; calling needs the override.
    Command("AutoCall1")->setEnabled(MainSettings.AutocallOverride);
    Command("AutoCallStatus1")->setVisible(MainSettings.AutocallScheduleAvailable);
    if (QMenu* autoMenu = menus_.value("&Auto"))
        autoMenu->menuAction()->setVisible(MainSettings.AutocallScheduleAvailable);
}

void TMainForm::MenuAboutToShow(QMenu* menu)
{
    // Connected to the aboutToShow signal of the menus made from the table, submenus included, so
    // the states are fresh just before they are seen.
    UpdateCommandStates();
    if (menu == menus_.value("&Window")) {
        // The catalog browser is offered while there is a catalog to browse.
        if (QAction* catalogs = commands_.value("Catalogs1"))
            catalogs->setVisible(!QDir(AnsiToUnicode(UserRootPath)).entryList({QStringLiteral("Cat3.*.txt")}, QDir::Files).isEmpty());
        // Done at each opening, because windows may have opened, closed or changed their titles
        // since the last one.
        FillWindowMenu(menu);
    }
}

namespace {

// Up to max files of the folder matching the pattern, sorted by name or newest first.
QByteArrayList FilesIn(const QByteArray& folder, const QString& pattern, int max, bool newestFirst, int maxDays = 0)
{
    QDir dir(AnsiToUnicode(folder));
    QFileInfoList found =
        dir.entryInfoList({pattern}, QDir::Files, newestFirst ? QDir::Time : QDir::Name | QDir::IgnoreCase);
    QByteArrayList files;
    // The age limit counts only when maxDays is above 0; the default of 0 keeps files of any age.
    const QDateTime oldest = QDateTime::currentDateTime().addDays(-maxDays);
    for (const QFileInfo& info : found) {
        if (maxDays > 0 && info.lastModified() < oldest)
            continue;
        // The list is already sorted, so the cap keeps its front: with nine captures from the last
        // 14 days, a maximum of 6 and newest first, the three oldest are left out.
        if (files.size() < max)
            files += UnicodeToAnsi(info.absoluteFilePath());
    }
    return files;
}

}  // namespace

void TMainForm::FillFilesMenu(QMenu* menu)
{
    menu->clear();
    auto add = [this, menu](const QByteArray& caption, const QByteArray& file) {
        // The files with fixed names further down may not exist, and such entries are simply left
        // out.
        if (file.isEmpty() || !QFile::exists(AnsiToUnicode(file)))
            return;
        QAction* item = menu->addAction(AnsiToUnicode(caption));
        connect(item, &QAction::triggered, this, [this, file] { OpenMessageFile(file, 16); });
    };
    for (const QByteArray& file : FilesIn(CaptureFolder, QStringLiteral("*.txt"), 6, true, 14))
        add(file.mid(file.lastIndexOf('/') + 1), file);
    menu->addSeparator();
    // When both roots are the same folder it is listed once and without a suffix.
    const bool differ = CommonRootPath != UserRootPath;
    // Counts across both roots, so at most 20 settings files are tried. With 15 common and 10 user
    // files, the 15 common ones and the first 5 user ones get in; the 21st ends the loop.
    int count = 0;
    for (const QByteArray& root : differ ? QByteArrayList{CommonRootPath, UserRootPath} : QByteArrayList{UserRootPath}) {
        for (const QByteArray& file : FilesIn(root, QStringLiteral("*.ini"), 20, false)) {
            if (++count > 20)
                break;
            QByteArray caption = file.mid(file.lastIndexOf('/') + 1);
            // The same file name can occur in both roots, and the suffix tells the entries apart.
            if (differ)
                caption += root == CommonRootPath ? " (common)" : " (user)";
            add(caption, file);
        }
    }
    menu->addSeparator();
    for (const QByteArray& file : FilesIn(LogsFolder, QStringLiteral("*.log"), 20, false))
        add(file.mid(file.lastIndexOf('/') + 1), file);
    menu->addSeparator();
    add("&Log Summary", LogsFolder + "LogSummary.txt");
    add("D&ebug Log", DebugLogFileName());
    add("&Scrollback File", UserRootPath + "Terminal.Scrollback.rtf");
    add("A&utocall Schedule", MainSettings.AutocallTimerFile);
    // The two controller files carry the modem type in their names, so without a type there is
    // nothing to look for.
    if (const QByteArray modemType = CommonIni ? ToolsMenuModemType(*CommonIni) : QByteArray(); !modemType.isEmpty()) {
        add("Controller Startup", CommonRootPath + modemType + " Startup.txt");
        add("Controller Shutdown", CommonRootPath + modemType + " Shutdown.txt");
    }
    if (ServerMode)
        add("&Routing", UserRootPath + "Routing.txt");
    // QMenu does not count separators here, so a menu holding only the separators added above
    // still gets this line.
    if (menu->isEmpty())
        menu->addAction(QStringLiteral("(no files)"))->setEnabled(false);
}

void TMainForm::FillWindowMenu(QMenu* menu)
{
    // Made once, at the first opening, and kept; its contents are renewed whenever it is about to
    // open.
    if (!filesMenu_) {
        filesMenu_ = menu->addMenu(QStringLiteral("F&iles"));
        connect(filesMenu_, &QMenu::aboutToShow, this, [this] { FillFilesMenu(filesMenu_); });
    }
    // The property marks the entries added by the loop below, so only last time's windows go while
    // commands and the Files submenu stay. actions() returns a copy of the list, which makes
    // deleting during the loop sound.
    for (QAction* action : menu->actions())
        if (action->property("windowItem").toBool())
            delete action;
    int n = 0;
    for (const QPointer<QWidget>& w : ProgramWindows()) {
        // The counter rises only for windows that are visible, so the numbers run without gaps and
        // stop at 12.
        if (!w || !w->isVisible() || ++n > 12)
            continue;
        QAction* item = menu->addAction(QStringLiteral("&%1 %2").arg(n).arg(w->windowTitle()));
        item->setProperty("windowItem", true);
        // The window may be destroyed before its entry is chosen; the guarded pointer is null then
        // and the click does nothing.
        QPointer<QWidget> target = w;
        connect(item, &QAction::triggered, this, [target] {
            if (target) {
                // Brings a minimized window back first, as raising alone would not restore it.
                target->showNormal();
                target->raise();
                target->activateWindow();
            }
        });
    }
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F6 && event->modifiers() == Qt::NoModifier) {
        // Goes through the toolbar's action, so the key does the same as the button; a disabled
        // action does not run when triggered.
        Command("TerminalButton")->trigger();
        return;
    }
    if (event->key() == Qt::Key_F8 && event->modifiers() == Qt::NoModifier) {
        Command("Propagation1")->trigger();
        return;
    }
    // Other keys, and F6 or F8 with a modifier, keep the base form's handling.
    TForm2::keyPressEvent(event);
}
