/*
 * Builds the mail client window in code and ties its controls to a TMailClientWindow, core_, which
 * holds the state and does the mail work. Operator input goes down through ReadControls and the
 * button handlers; state comes back up through Sync, which core_ reaches by OnChanged. Both
 * directions share the syncing_ flag, so that filling a control is not taken for operator input.
 * Worker and dialer notifications are posted to the window's own event loop before they reach
 * core_. The settings dialog and the log viewer are replaceable functions kept behind two setters.
 */
#include "MailClientForm.h"

#include "BvDialogs.h"
#include "MailAccountForm.h"
#include "Codepage.h"
#include "ModuleWindowHide.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "RunState.h"
#include "SubTimer.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>

TMailClientForm* MailClientForm = nullptr;

namespace {

constexpr int kStatusMemoLines = 1000;

// Returns a reference so that SetMailAccountDialog can assign through it. The static is built on
// the first call with ShowMailAccountSettings as its start value, so a replacement made before any
// window opens is not overwritten later.
std::function<bool(QWidget*, QByteArray&)>& AccountDialog()
{
    static std::function<bool(QWidget*, QByteArray&)> dialog = ShowMailAccountSettings;
    return dialog;
}

// Starts empty, unlike AccountDialog: ViewLog tests for that and falls back to ShowPlainLogFile.
std::function<void(QWidget*, const QByteArray&)>& LogViewer()
{
    static std::function<void(QWidget*, const QByteArray&)> viewer;
    return viewer;
}

// Stand-in for the shared log viewer: the file, read-only.
QPointer<TForm2> plainLogWindow;

// Keeps at most one plain log window. The QPointer turns null when WA_DeleteOnClose destroys the
// window, so the next call builds a new one; while it is still open, the same window gets the new
// file's text and title.
void ShowPlainLogFile(QWidget* owner, const QByteArray& file)
{
    if (!plainLogWindow) {
        plainLogWindow = new TForm2(owner);
        plainLogWindow->setObjectName(QStringLiteral("LogFileForm"));
        plainLogWindow->setWindowTitle(QStringLiteral("Log File"));
        plainLogWindow->setAttribute(Qt::WA_DeleteOnClose);
        auto* memo = new QPlainTextEdit(plainLogWindow);
        memo->setObjectName(QStringLiteral("Memo"));
        memo->setReadOnly(true);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        plainLogWindow->setCentralWidget(memo);
        plainLogWindow->resize(640, 400);
    }
    // Looked up by object name because only the window is remembered between calls; the name must
    // match the one given when the window was built.
    auto* memo = plainLogWindow->findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
    memo->setPlainText(AnsiToUnicode(ReadFileToString(file)));
    // Moving the cursor to the end scrolls to the last lines of the file, where setPlainText would
    // leave the view at the top.
    memo->moveCursor(QTextCursor::End);
    plainLogWindow->setWindowTitle(AnsiToUnicode("Log File - " + file));
    plainLogWindow->show();
    plainLogWindow->raise();
}

QLabel* Label(const char* text, QWidget* parent)
{
    return new QLabel(QLatin1StringView(text), parent);
}

// Returns the widget it was given, with its own type, so that creating, naming and storing a
// control fit in one expression.
template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1StringView(name));
    return widget;
}

// Shows position out of max on a bar whose range starts at 0. Both numbers are shifted right by
// the same count, so their ratio holds. With max 3000000000 and position 1500000000 the shift
// becomes 2, giving 375000000 of 750000000, still half.
void SetBar(QProgressBar* bar, qint64 max, qint64 position)
{
    // Progress bars count in int: large byte counts are scaled down.
    int shift = 0;
    // The limit is 1073741823, well inside a 32-bit int. A zero or negative max never enters the
    // loop and is raised to 1 below.
    while ((max >> shift) > 0x3FFFFFFF)
        ++shift;
    // At least 1, because a QProgressBar with minimum and maximum both 0 shows a moving busy
    // indicator instead of an empty bar.
    const int m = int(std::max<qint64>(1, max >> shift));
    if (bar->maximum() != m)
        bar->setMaximum(m);
    // QProgressBar ignores a value outside its range, so a position past the maximum is clamped to
    // show a full bar rather than leave the old value standing. The maximum is set first for the
    // same reason.
    bar->setValue(int(std::clamp<qint64>(position >> shift, 0, m)));
}

}  // namespace

// Takes effect at the next Settings click in any window, as the function is looked up at each
// click. An empty function leaves the button without a dialog: the click then only writes a debug
// log line.
void SetMailAccountDialog(std::function<bool(QWidget* owner, QByteArray& account)> dialog)
{
    AccountDialog() = std::move(dialog);
}

// Passing an empty function brings the plain read-only window back.
void SetLogFileViewer(std::function<void(QWidget* owner, const QByteArray& file)> viewer)
{
    LogViewer() = std::move(viewer);
}

// The order matters: the controls are built first because Sync writes to them, the callbacks are
// set next, and only then does FormCreate run, so that a change or notification it causes finds
// everything in place. The controls are filled from core_ last.
TMailClientForm::TMailClientForm(QWidget* owner, bool autoStarted, bool ownTaskbarButton,
                                 std::unique_ptr<TMailClientWorkers> workers, TMailClientDialer dialer)
    : TForm2(owner, autoStarted, ownTaskbarButton),
      core_(std::make_unique<TMailClientWindow>(std::move(workers), std::move(dialer)))
{
    setObjectName(QStringLiteral("MailClientForm"));
    setWindowTitle(QStringLiteral("Mail Client"));
    setAttribute(Qt::WA_DeleteOnClose);
    MailClientForm = this;
    BuildControls();

    // Kept in a member so that it can be replaced. closeEvent checks it before use, and with an
    // empty Ask the window closes without a question.
    Ask = [](QWidget* parent, const QByteArray& text) {
        return ShowMessageDialog(parent, text, mtConfirmation, mbYes | mbNo, mbNoBtn, mbNoBtn);
    };
    // Without an application name core_ keeps the product name it already has.
    const QString app = QCoreApplication::applicationName();
    if (!app.isEmpty())
        core_->ProductName = UnicodeToAnsi(app);
    // The queued connection makes PopMessage run from this window's event loop, whichever thread
    // calls NotifyPop, and lets the caller go on without waiting. The SMTP and dialer callbacks
    // below work the same way.
    core_->NotifyPop = [this] {
        QMetaObject::invokeMethod(this, [this] { core_->PopMessage(); }, Qt::QueuedConnection);
    };
    core_->NotifySmtp = [this] {
        QMetaObject::invokeMethod(this, [this] { core_->SmtpMessage(); }, Qt::QueuedConnection);
    };
    core_->NotifyDialer = [this] {
        QMetaObject::invokeMethod(this, [this] { core_->DialerMessage(); }, Qt::QueuedConnection);
    };
    core_->OnChanged = [this] { Sync(); };
    core_->FormCreate();

    // Setting these controls fires the handlers that read all of them back into core_. Without the
    // flag, setting PeriodBox would call ReadControls while AfterBox still shows its initial "00",
    // and core_->AfterText would be lost before it is shown.
    syncing_ = true;
    for (const QByteArray& entry : std::as_const(core_->DialupEntries))
        DialupAccountBox->addItem(AnsiToUnicode(entry));
    // Adding the first entry to an empty combo box selects it. An account that is not in the list
    // gives index -1 here, which clears that selection, and ReadControls turns -1 back into an
    // empty account.
    DialupAccountBox->setCurrentIndex(int(core_->DialupEntries.indexOf(core_->DialupAccount)));
    AutoBox->setChecked(core_->AutoCheck);
    PeriodBox->setText(AnsiToUnicode(core_->PeriodText));
    AfterBox->setText(AnsiToUnicode(core_->AfterText));
    HoursButton->setChecked(core_->Hours);
    MinButton->setChecked(!core_->Hours);
    DialBox->setChecked(core_->DialFirst);
    HangupBox->setChecked(core_->ThenHangup);
    StatusMemo->clear();
    syncing_ = false;
    // Sync returns at once while syncing_ is set, so the first full display has to come after the
    // flag is dropped.
    Sync();
    RestoreWindowPlacement(this, MailClientPlacementName, wpCentre, 400, 300);
}

TMailClientForm::~TMailClientForm()
{
    // The workers stop before the window goes; queued notifications die with it.
    core_.reset();
    // Each constructor points MailClientForm at its own window, so a window going away after a
    // newer one was opened must leave the newer pointer alone.
    if (MailClientForm == this)
        MailClientForm = nullptr;
}

void TMailClientForm::BuildControls()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    AccountTab = Named(new QTabBar(central), "AccountTab");
    layout->addWidget(AccountTab);
    auto* accountPanel = new QWidget(central);
    auto* accountLayout = new QHBoxLayout(accountPanel);
    // Builds one side of the account panel. The control pointers are passed by reference so that
    // the lambda fills the class members; names gives the object names in the order summary, check
    // button, check label, log button.
    auto makeSide = [&](const char* title, QLabel*& summary, QPushButton*& check, QLabel*& checkLabel,
                        QPushButton*& log, const char* names[4]) {
        auto* box = new QGroupBox(QLatin1StringView(title), accountPanel);
        auto* grid = new QGridLayout(box);
        summary = Named(new QLabel(box), names[0]);
        summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        check = Named(new QPushButton(QStringLiteral("Check"), box), names[1]);
        checkLabel = Named(Label("Check now", box), names[2]);
        log = Named(new QPushButton(QStringLiteral("Log"), box), names[3]);
        grid->addWidget(summary, 0, 0, 1, 2);
        grid->addWidget(check, 1, 0);
        grid->addWidget(checkLabel, 1, 1);
        grid->addWidget(log, 2, 0);
        grid->addWidget(Label("View Log", box), 2, 1);
        accountLayout->addWidget(box);
    };
    const char* popNames[4] = {"POPSettings", "POPButton", "POPCheckLabel", "POPLogButton"};
    const char* smtpNames[4] = {"SMTPSettings", "SMTPButton", "SMTPcheckLabel", "SMTPLogButton"};
    makeSide("&POP3 Connection", POPSettings, POPButton, POPCheckLabel, POPLogButton, popNames);
    makeSide("&SMTP Connection", SMTPSettings, SMTPButton, SMTPcheckLabel, SMTPLogButton, smtpNames);
    POPButton->setToolTip(QStringLiteral("Check mail for this account only"));
    layout->addWidget(accountPanel);

    auto* progress = new QHBoxLayout();
    // Like makeSide, fills the two bar members through references, so the POP3 and SMTP boxes get
    // the same layout.
    auto makeBars = [&](const char* title, QProgressBar*& account, QProgressBar*& message, const char* a,
                        const char* m) {
        auto* box = new QGroupBox(QLatin1StringView(title), central);
        auto* grid = new QGridLayout(box);
        account = Named(new QProgressBar(box), a);
        message = Named(new QProgressBar(box), m);
        grid->addWidget(Label("This Account:", box), 0, 0);
        grid->addWidget(account, 0, 1);
        grid->addWidget(Label("This Message:", box), 1, 0);
        grid->addWidget(message, 1, 1);
        progress->addWidget(box);
    };
    makeBars("POP3 Progress", POPAccountBar, POPMessageBar, "POPAccountBar", "POPMessageBar");
    makeBars("SMTP Progress", SMTPAccountBar, SMTPMessageBar, "SMTPAccountBar", "SMTPMessageBar");
    layout->addLayout(progress);

    auto* accountButtons = new QHBoxLayout();
    NewButton = Named(new QPushButton(QStringLiteral("&New"), central), "NewButton");
    DeleteButton = Named(new QPushButton(QStringLiteral("&Delete"), central), "DeleteButton");
    SettingsButton = Named(new QPushButton(QStringLiteral("Settings"), central), "SettingsButton");
    accountButtons->addWidget(NewButton);
    accountButtons->addWidget(DeleteButton);
    accountButtons->addWidget(SettingsButton);
    accountButtons->addStretch();
    layout->addLayout(accountButtons);

    auto* autoGroup = new QGroupBox(QStringLiteral("Auto Check"), central);
    auto* autoGrid = new QGridLayout(autoGroup);
    AutoBox = Named(new QCheckBox(QStringLiteral("Check every"), autoGroup), "AutoBox");
    // The digits here and in AfterBox are only initial text; the constructor replaces them with
    // the values from core_.
    PeriodBox = Named(new QLineEdit(QStringLiteral("000"), autoGroup), "PeriodBox");
    MinButton = Named(new QRadioButton(QStringLiteral("min"), autoGroup), "MinButton");
    HoursButton = Named(new QRadioButton(QStringLiteral("hrs"), autoGroup), "HoursButton");
    AfterBox = Named(new QLineEdit(QStringLiteral("00"), autoGroup), "AfterBox");
    AfterBox->setToolTip(QStringLiteral("Delay after the even hour (e.g. 5 minutes past the hour)"));
    PeriodBox->setMaximumWidth(60);
    AfterBox->setMaximumWidth(60);
    CheckLabel = Named(new QLabel(autoGroup), "CheckLabel");
    CheckLabel->setToolTip(QStringLiteral("Time remaining to next mail check"));
    DialBox = Named(new QCheckBox(QStringLiteral("Before connecting, first dial: "), autoGroup), "DialBox");
    DialupAccountBox = Named(new QComboBox(autoGroup), "DialupAccountBox");
    HangupBox = Named(new QCheckBox(QStringLiteral("then hang up..."), autoGroup), "HangupBox");
    autoGrid->addWidget(AutoBox, 0, 0);
    autoGrid->addWidget(PeriodBox, 0, 1);
    autoGrid->addWidget(MinButton, 0, 2);
    autoGrid->addWidget(HoursButton, 0, 3);
    autoGrid->addWidget(AfterBox, 1, 1);
    autoGrid->addWidget(Label("minutes after the even interval", autoGroup), 1, 2, 1, 2);
    autoGrid->addWidget(CheckLabel, 1, 0);
    autoGrid->addWidget(DialBox, 2, 0);
    autoGrid->addWidget(DialupAccountBox, 2, 1, 1, 2);
    autoGrid->addWidget(HangupBox, 2, 3);
    layout->addWidget(autoGroup);

    auto* statusGroup = new QGroupBox(QStringLiteral("Status"), central);
    auto* statusLayout = new QVBoxLayout(statusGroup);
    StatusMemo = Named(new QPlainTextEdit(statusGroup), "StatusMemo");
    StatusMemo->setReadOnly(true);
    // With auto-check the window lives as long as the station: the oldest lines go.
    StatusMemo->setMaximumBlockCount(kStatusMemoLines);
    statusLayout->addWidget(StatusMemo);
    layout->addWidget(statusGroup, 1);

    auto* bottom = new QHBoxLayout();
    CheckAllButton = Named(new QPushButton(QStringLiteral("Check &All"), central), "CheckAllButton");
    CheckAllButton->setToolTip(QStringLiteral("Check all mail accounts (which have \"Include\" box checked)"));
    CancelButton = Named(new QPushButton(QStringLiteral("Cancel"), central), "CancelButton");
    CloseButton = Named(new QPushButton(QStringLiteral("&Close"), central), "CloseButton");
    CloseButton->setToolTip(QStringLiteral("Close this window (or hide it if auto-check is active)"));
    bottom->addWidget(CheckAllButton);
    bottom->addWidget(CancelButton);
    bottom->addStretch();
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    setCentralWidget(central);

    // Signals are connected after every control exists, since ReadControls reads a whole group of
    // them whichever one changed. The syncing_ test is needed because adding, removing or
    // selecting tabs in Sync also fires currentChanged.
    connect(AccountTab, &QTabBar::currentChanged, this, [this](int index) {
        if (syncing_)
            return;
        if (!core_->SelectTab(index))
            Sync();  // refused while busy: back to the selected tab
    });
    connect(POPButton, &QPushButton::clicked, this, [this] { core_->POPButtonClick(); });
    connect(SMTPButton, &QPushButton::clicked, this, [this] { core_->SMTPButtonClick(); });
    connect(CheckAllButton, &QPushButton::clicked, this, [this] { core_->CheckAllButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { core_->CancelButtonClick(); });
    connect(NewButton, &QPushButton::clicked, this, &TMailClientForm::NewButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TMailClientForm::DeleteButtonClick);
    connect(SettingsButton, &QPushButton::clicked, this, &TMailClientForm::SettingsButtonClick);
    connect(POPLogButton, &QPushButton::clicked, this, &TMailClientForm::POPLogButtonClick);
    connect(SMTPLogButton, &QPushButton::clicked, this, &TMailClientForm::SMTPLogButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TMailClientForm::CloseButtonClick);
    // Uses clicked, not toggled, so that only the operator's click starts a schedule and a
    // setChecked call does not.
    connect(AutoBox, &QCheckBox::clicked, this, &TMailClientForm::AutoBoxClick);
    connect(PeriodBox, &QLineEdit::textChanged, this, &TMailClientForm::PeriodBoxChange);
    connect(AfterBox, &QLineEdit::textChanged, this, &TMailClientForm::PeriodBoxChange);
    // The two radio buttons share a parent and exclude each other, so choosing either one toggles
    // HoursButton. Connecting MinButton as well would run the handler twice for one choice.
    connect(HoursButton, &QRadioButton::toggled, this, &TMailClientForm::PeriodBoxChange);
    connect(DialBox, &QCheckBox::toggled, this, [this] { ReadControls(); });
    connect(HangupBox, &QCheckBox::toggled, this, [this] { ReadControls(); });
    connect(DialupAccountBox, &QComboBox::currentIndexChanged, this, [this] { ReadControls(); });
}

// Copies the automatic-check and dial-up controls into core_ and does nothing more: a caller that
// wants a new schedule must call ScheduleAutoCheck after it.
void TMailClientForm::ReadControls()
{
    if (syncing_)
        return;
    core_->AutoCheck = AutoBox->isChecked();
    core_->PeriodText = UnicodeToAnsi(PeriodBox->text());
    core_->AfterText = UnicodeToAnsi(AfterBox->text());
    core_->Hours = HoursButton->isChecked();
    core_->DialFirst = DialBox->isChecked();
    core_->ThenHangup = HangupBox->isChecked();
    // No selection is stored as an empty account name.
    core_->DialupAccount = DialupAccountBox->currentIndex() >= 0 ? UnicodeToAnsi(DialupAccountBox->currentText())
                                                                 : QByteArray();
}

// Copies everything shown from core_ to the controls. It must not run inside itself: control
// signals raised here, and any OnChanged that arrives meanwhile, find syncing_ set and return.
void TMailClientForm::Sync()
{
    if (syncing_ || !AccountTab)
        return;
    syncing_ = true;
    // Tabs are reused by position rather than rebuilt. If the bar shows A, B, C and core_ now has
    // A, C, the third tab is removed and the second is relabelled C. The current index can shift
    // on the way, so it is set from core_ afterwards.
    while (AccountTab->count() > core_->Tabs.size())
        AccountTab->removeTab(AccountTab->count() - 1);
    for (int i = 0; i < core_->Tabs.size(); ++i) {
        const QString name = AnsiToUnicode(core_->Tabs[i]);
        if (i < AccountTab->count())
            AccountTab->setTabText(i, name);
        else
            AccountTab->addTab(name);
    }
    AccountTab->setCurrentIndex(core_->Selected);
    POPSettings->setText(AnsiToUnicode(core_->PopSummary));
    SMTPSettings->setText(AnsiToUnicode(core_->SmtpSummary));
    POPButton->setEnabled(core_->PopControlsEnabled);
    POPCheckLabel->setEnabled(core_->PopControlsEnabled);
    SMTPButton->setEnabled(core_->SmtpControlsEnabled);
    SMTPcheckLabel->setEnabled(core_->SmtpControlsEnabled);
    CheckAllButton->setEnabled(core_->CheckAllEnabled);
    SetBar(POPMessageBar, core_->PopBars.MessageMax, core_->PopBars.MessagePosition);
    SetBar(POPAccountBar, core_->PopBars.AccountMax, core_->PopBars.AccountPosition);
    SetBar(SMTPMessageBar, core_->SmtpBars.MessageMax, core_->SmtpBars.MessagePosition);
    SetBar(SMTPAccountBar, core_->SmtpBars.AccountMax, core_->SmtpBars.AccountPosition);
    CheckLabel->setText(AnsiToUnicode(core_->CheckLabel));
    // The caption is also state: CloseButtonClick reads it to choose between hiding and closing,
    // so the word "Hide" must stay the same in both places.
    CloseButton->setText(core_->AutoCheck ? QStringLiteral("Hide") : QStringLiteral("Close"));
    // The lines are cleared once appended, so that the next Sync does not show them again. The
    // view jumps to the bottom only when there was something new, leaving the operator's scroll
    // position alone otherwise.
    if (!core_->PendingStatus.isEmpty()) {
        for (const QByteArray& line : std::as_const(core_->PendingStatus))
            StatusMemo->appendPlainText(AnsiToUnicode(line));
        core_->PendingStatus.clear();
        StatusMemo->verticalScrollBar()->setValue(StatusMemo->verticalScrollBar()->maximum());
    }
    syncing_ = false;
}

// --- Account commands ---------------------------------------------------------------------------

void TMailClientForm::NewButtonClick()
{
    // SettingsButtonClick works on the selected account, so this relies on NewAccount having
    // selected the one it made. If NewAccount returns false no dialog opens.
    if (core_->NewAccount())
        SettingsButtonClick();
}

void TMailClientForm::DeleteButtonClick()
{
    const QByteArray name = core_->SelectedAccount();
    if (name.isEmpty())
        return;
    if (Ask && Ask(this, "Delete account \"" + name + "\"?") == mrYes)
        core_->DeleteSelectedAccount();
    else
        ClearMailClientFromAddresses();
}

void TMailClientForm::SettingsButtonClick()
{
    // A local copy that the dialog may change. After OK it holds the name the operator gave; after
    // Cancel it is dropped and core_ is not touched.
    QByteArray account = core_->SelectedAccount();
    if (account.isEmpty())
        return;
    if (!AccountDialog()) {
        WriteDebugLog(2, QByteArrayLiteral("Mail client: no account settings dialog installed"));
        return;
    }
    // AccountRenamed is called after every OK, even when the name stayed the same, because the
    // dialog's result does not tell the two cases apart.
    if (AccountDialog()(this, account))
        core_->AccountRenamed(account);
}

void TMailClientForm::ViewLog(bool smtp)
{
    const QByteArray account = core_->SelectedAccount();
    if (account.isEmpty())
        return;
    // The wait cursor is pushed only after the early return, so each push has its matching restore
    // below.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QByteArray file = TMailClientWindow::LogFileName(smtp, account);
    if (LogViewer())
        LogViewer()(this, file);
    else
        ShowPlainLogFile(this, file);
    QApplication::restoreOverrideCursor();
}

void TMailClientForm::POPLogButtonClick()
{
    ViewLog(false);
}

void TMailClientForm::SMTPLogButtonClick()
{
    ViewLog(true);
}

// --- Automatic checks ---------------------------------------------------------------------------

void TMailClientForm::AutoBoxClick()
{
    // core_ learns the new box state only from ReadControls, so it comes before scheduling. Sync
    // follows to switch the Close button's caption at once.
    ReadControls();
    core_->ScheduleAutoCheck();
    Sync();
}

void TMailClientForm::PeriodBoxChange()
{
    // ReadControls has its own guard, but the scheduling below has none: without this test,
    // filling the boxes from core_ could start a schedule.
    if (syncing_)
        return;
    ReadControls();
    // Runs on each keystroke, so typing 30 into an empty box schedules first with 3 and then with
    // 30. With automatic checks off the values are only stored, and AutoBoxClick uses them later.
    if (core_->AutoCheck)
        core_->ScheduleAutoCheck();
}

// --- Closing and hiding -------------------------------------------------------------------------

void TMailClientForm::CloseButtonClick()
{
    if (CloseButton->text() == QStringLiteral("Hide"))
        HideModuleWindow(this);
    else
        close();
}

void TMailClientForm::closeEvent(QCloseEvent* event)
{
    // No questions while the program or the session is ending, since an ignored close would hold
    // that up. Otherwise at most one question is asked, and a running session takes precedence
    // over the auto-check reminder.
    if (!MainClosing && !SessionEnding && Ask) {
        if (core_->Busy()) {
            if (Ask(this, "A POP/SMTP Client Session is currently in progress,\r\n"
                          "Are you sure you want to close this window?") != mrYes) {
                // Ignoring the event keeps the window open; returning here also skips FormClose,
                // so core_ carries on as before.
                event->ignore();
                return;
            }
            core_->CancelButtonClick();
        } else if (core_->AutoCheck) {
            if (Ask(this, "Auto-check is enabled, use the \"Hide\" button to continue checking in the background.\r\n"
                          "Are you sure you want to close this window?") != mrYes) {
                event->ignore();
                return;
            }
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The controls are read before FormClose, so that core_ closes with the values last shown. The
    // placement is saved while the window still exists in its final position.
    ReadControls();
    SaveWindowPlacement(this, MailClientPlacementName);
    core_->FormClose();
    QApplication::restoreOverrideCursor();
    TForm2::closeEvent(event);
}

void TMailClientForm::changeEvent(QEvent* event)
{
    // The base class handles the event first; HideWhenMinimised then gets the same event.
    TForm2::changeEvent(event);
    HideWhenMinimised(this, event);
}
