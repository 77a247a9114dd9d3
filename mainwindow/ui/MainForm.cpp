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
#include "SingleInstance.h"
#include "StartupForm.h"
#include "TextUtils.h"
#include "WindowHelpers.h"
#include "WindowPlacement.h"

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

TMainForm* MainForm = nullptr;

// The rules ask with the dialog module's own numbers.
static_assert(int(MainAsk::Warning) == int(mtWarning) && int(MainAsk::Error) == int(mtError) &&
              int(MainAsk::Information) == int(mtInformation) && int(MainAsk::Confirmation) == int(mtConfirmation));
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
        QMetaObject::invokeMethod(form_, &TMainForm::NewMailMessage, Qt::QueuedConnection);
    }
    void StoreFailed(const QByteArray& text) override
    {
        TMainForm* form = form_;
        QMetaObject::invokeMethod(form, [form, text] { form->ShowStoreFailure(text); }, Qt::QueuedConnection);
    }

private:
    TMainForm* form_;
};

}  // namespace

TMainForm::TMainForm(QWidget* owner) : TForm2(owner, false, true), timer_(std::make_unique<TMainTimer>(*this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(AnsiToUnicode(ApplicationTitle()));
    setWindowIcon(ProgramIcon());
    resize(800, 560);

    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = Help1->addAction(QStringLiteral("&About..."));
    connect(About1, &QAction::triggered, this, &TMainForm::About1Click);

    auto* centre = new QLabel(AnsiToUnicode(ProductName + ' ' + ProductVersion), this);
    centre->setAlignment(Qt::AlignCenter);
    setCentralWidget(centre);
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        statusBar()->addWidget(StatusPanels[i], i == 0 ? 1 : 0);
    }

    MainTimer.setInterval(10);
    connect(&MainTimer, &QTimer::timeout, this, &TMainForm::MainTimerTimer);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &TMainForm::CommitData);
        connect(app, &QCoreApplication::aboutToQuit, this, &TMainForm::ApplicationQuitting);
    }
    MainForm = this;
    routerNotifications_ = std::make_unique<TMainFormRouterNotices>(this);
    SetRouterNotifications(routerNotifications_.get());
}

TMainForm::~TMainForm()
{
    if (RouterNotifications() == routerNotifications_.get())
        SetRouterNotifications(nullptr);
    MainTimer.stop();
    if (created_)
        RunMainFormDestroy();
    if (MainForm == this)
        MainForm = nullptr;
}

bool TMainForm::FormCreate(const QByteArray& instancePath)
{
    WriteDebugLog(19, QByteArrayLiteral("MainForm.FormCreate entry"), true);
    TInstanceHandlers handlers;
    QPointer<TMainForm> self(this);
    handlers.raise = [self] {
        if (self)
            self->HandleRaiseRequest();
    };
    handlers.close = [self] {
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
        const QByteArray caption = UserIni->ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Caption"),
                                                       UnicodeToAnsi(windowTitle()));
        setWindowTitle(AnsiToUnicode(ServerMode ? caption + ".Server" : caption));
    }
    ShowSplash();
    return true;
}

void TMainForm::FormShow()
{
    if (StartupAborted)
        return;
    RunMainFormShow(*this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        MainSettings.ScreenWidth = screen->size().width();
        MainSettings.ScreenHeight = screen->size().height();
    }
    statusBar()->setVisible(MainSettings.StatusBar);
    MainTimer.start();
    timer_->MinimizePending = RestoreWindowPlacement(this, QByteArrayLiteral("Main Window"), 0, 400, 300);
    WriteDebugLog(1, QByteArrayLiteral("Active code page = 1252, ISO charset = windows-1252"));
}

void TMainForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::ShowSplash()
{
    WriteDebugLog(19, QByteArrayLiteral("FormCreate creating startup form"), true);
    auto* splash = new TStartupForm(this);
    splash->show();
}

void TMainForm::MainTimerTimer()
{
    timer_->Tick();
}

void TMainForm::SetStatusMessage(int slot, const QByteArray& text)
{
    StatusMessages.Set(slot, text, ProgramNow());
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (closed_) {
        event->accept();
        return;
    }
    if (!StartupAborted && !MainCloseQuery(*this, timer_->AbortStart)) {
        event->ignore();
        return;
    }
    closed_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RunMainFormClose(*this);
    QApplication::restoreOverrideCursor();
    event->accept();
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
        close();
}

void TMainForm::CommitData(QSessionManager& manager)
{
    (void)manager;
    if (OnSessionEndQuery())
        close();
}

void TMainForm::ApplicationQuitting()
{
    if (closed_)
        return;
    if (OnSessionEnd(true))
        close();
}

void TMainForm::NewMailMessage()
{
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
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::SetStatusPanel(int panel, const QByteArray& text)
{
    if (panel >= 0 && panel < 3)
        StatusPanels[panel]->setText(AnsiToUnicode(text));
}

void TMainForm::SetTimerEnabled(bool enabled)
{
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
    QCoreApplication::processEvents();
}
