/*
 * Turns clicks, the schedule and the output of the worker threads into sync runs. A click or the
 * auto timer enters SyncButtonClick, which asks rules_ what to do, posts a report, dials if told
 * to and ends in SyncNow, where the script is loaded and the SYNC thread woken. From then on
 * PollTick reports the state of thread and dialer to the rules and carries out their answers,
 * while WatchdogTimer looks for a stalled session. Status and log lines travel through
 * displayQueue_ and logQueue_, which the main thread empties. The constructor makes the threads
 * once, and they have to be stopped before the form goes.
 */
#include "SyncClientForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "LinkDialer.h"
#include "Mail.h"
#include "ModuleWindowHide.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "IniFile2.h"
#include "StoreFolders.h"
#include "SubTimer.h"
#include "SyncClientThread.h"
#include "TextUtils.h"
#include "WindowHelpers.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>

TSYNCClientForm* SyncClientForm = nullptr;
std::atomic<double> LastSyncTime{0};

namespace {

// Due times are counted in days, so intervals are fractions of a day: one second is 1/86400, the
// poll interval a quarter of that (about 0.0000029) and the watchdog interval ten times it (about
// 0.000116).
constexpr double SyncFormSecond = 1.0 / 86400;
constexpr double SyncFormPollDays = 0.25 * SyncFormSecond;
constexpr double SyncFormWatchdogDays = 10 * SyncFormSecond;
constexpr int SyncFormMemoLines = 400;

// StopThreads picks the text by thread index, so the order here must follow TSyncThreadIndex.
const char* const SyncFormStopTimeouts[] = {"Timeout stopping SyncClientThread", "Timeout stopping SyncSendThread",
                                            "Timeout stopping SyncPullThread"};

// Hands the widget back so that it can be created, named and stored in its member in one
// expression.
template <class T>
T* SyncFormNamed(T* widget, const char* name)
{
    widget->setObjectName(QLatin1StringView(name));
    return widget;
}

// Text leaving the controls passes through here, because the settings, the rules and the threads
// take bytes and not QString.
QByteArray SyncFormText(const QString& text)
{
    return UnicodeToAnsi(text);
}

}  // namespace

// The order of the steps matters: the controls come first, then the timers, the phone book entries
// and the settings that select among them, and last the threads, whose setup is read from the
// filled controls.
TSYNCClientForm::TSYNCClientForm(QWidget* owner, bool autoStarted, bool ownTaskbarButton, TThreadTuning tuning)
    : TForm2(owner, autoStarted, ownTaskbarButton), tuning_(std::move(tuning))
{
    setObjectName(QStringLiteral("SYNCClientForm"));
    setWindowTitle(QStringLiteral("File Sync Client"));
    // An accepted close also deletes the form, and the destructor then clears SyncClientForm. A
    // close that closeEvent ignores leaves the form alive.
    setAttribute(Qt::WA_DeleteOnClose);
    SyncClientForm = this;
    BuildControls();
    StatusPanel->hide();

    Ask = [](QWidget* parent, const QByteArray& text) {
        return ShowMessageDialog(parent, text, mtConfirmation, mbYes | mbNo, mbNoBtn, mbNoBtn);
    };

    // The timers have to exist before AutoBoxClick runs below, since UpdateSchedule uses
    // autoTimer_ without a null check.
    pollTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("SyncClientPoll"), [this] { PollTick(); });
    watchdogTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("SyncClientWatchdog"), [this] { WatchdogTimer(); });
    autoTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("SyncClientAutoSync"), [this] { AutoSyncTimer(); });
    pollTimer_->SetDueTime(ProgramNow() + SyncFormSecond);

    // The account list is filled before ReadSettings, which looks up the stored account in it.
    // With an empty list the lookup would find nothing, and ControlSettings would later save an
    // empty account.
    QByteArrayList entries;
    DialerGetPhoneBookEntries(entries);
    for (const QByteArray& entry : std::as_const(entries))
        DialupAccountBox->addItem(AnsiToUnicode(entry));

    ReadSettings();
    // Ticking AutoBox from code does not emit clicked, so the button caption and the schedule are
    // brought into line by this direct call.
    AutoBoxClick();
    const double last = ParseDateTimeText(settings_.LastSyncTime);
    if (last > 0)
        LastSyncTime = last;
    RestoreWindowPlacement(this, SyncClientPlacementName, wpCentre, 420, 360);
    // The name is needed by MakeThreads, which copies it into the setup of each thread, and later
    // by the report functions.
    systemName_ = ChooseSyncSystemName();
    MakeThreads();
    StatusPanel->hide();
    StatusLabel->clear();
}

TSYNCClientForm::~TSYNCClientForm()
{
    // Detached first, so that a late call from the dialer no longer reaches this form. The timers
    // go next, because their callbacks use the SYNC thread without a null check and must not fire
    // once threads_ is emptied.
    dialerNotify_.Detach();
    pollTimer_.reset();
    watchdogTimer_.reset();
    autoTimer_.reset();
    // The threads go before the queues they write to.
    StopThreads();
    for (auto& thread : threads_)
        thread.reset();
    // The pointer is cleared only if it still means this form; a newer window may have put itself
    // there.
    if (SyncClientForm == this)
        SyncClientForm = nullptr;
}

void TSYNCClientForm::BuildControls()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* top = new QGridLayout();
    RemoteHostBox = SyncFormNamed(new QComboBox(central), "RemoteHostBox");
    RemoteHostBox->setEditable(true);
    TimeoutBox = SyncFormNamed(new QLineEdit(central), "TimeoutBox");
    TimeLimitBox = SyncFormNamed(new QLineEdit(central), "TimeLimitBox");
    TimeoutBox->setMaximumWidth(60);
    TimeLimitBox->setMaximumWidth(60);
    top->addWidget(new QLabel(QStringLiteral("Remote Host:"), central), 0, 0);
    top->addWidget(RemoteHostBox, 0, 1, 1, 3);
    top->addWidget(new QLabel(QStringLiteral("Timeout:"), central), 1, 0);
    top->addWidget(TimeoutBox, 1, 1);
    top->addWidget(new QLabel(QStringLiteral("(sec's)"), central), 1, 2);
    top->addWidget(new QLabel(QStringLiteral("Time Limit:"), central), 2, 0);
    top->addWidget(TimeLimitBox, 2, 1);
    top->addWidget(new QLabel(QStringLiteral("(min, total)"), central), 2, 2);
    DetailsBox = SyncFormNamed(new QCheckBox(QStringLiteral("Show details"), central), "DetailsBox");
    ImmediateSendBox = SyncFormNamed(new QCheckBox(QStringLiteral("Stay connected"), central), "ImmediateSendBox");
    TraceCheckBox = SyncFormNamed(new QCheckBox(QStringLiteral("Trace"), central), "TraceCheckBox");
    Base64Checkbox = SyncFormNamed(new QCheckBox(QStringLiteral("Base64"), central), "Base64Checkbox");
    top->addWidget(DetailsBox, 0, 4);
    top->addWidget(ImmediateSendBox, 1, 4);
    top->addWidget(TraceCheckBox, 2, 4);
    top->addWidget(Base64Checkbox, 3, 4);
    layout->addLayout(top);

    auto* autoGroup = new QGroupBox(QStringLiteral("Auto Sync"), central);
    auto* autoGrid = new QGridLayout(autoGroup);
    AutoBox = SyncFormNamed(new QCheckBox(QStringLiteral("Sync every"), autoGroup), "AutoBox");
    // The digits are placeholders that ReadSettings overwrites with the stored values.
    PeriodBox = SyncFormNamed(new QLineEdit(QStringLiteral("000"), autoGroup), "PeriodBox");
    PeriodBox->setToolTip(QStringLiteral("Interval between mail checks"));
    AfterBox = SyncFormNamed(new QLineEdit(QStringLiteral("00"), autoGroup), "AfterBox");
    AfterBox->setToolTip(QStringLiteral("Delay after the even hour (e.g. 5 minutes past the hour)"));
    PeriodBox->setMaximumWidth(60);
    AfterBox->setMaximumWidth(60);
    CheckLabel = SyncFormNamed(new QLabel(QStringLiteral("Check in 00:00:00"), autoGroup), "CheckLabel");
    autoGrid->addWidget(AutoBox, 0, 0);
    autoGrid->addWidget(PeriodBox, 0, 1);
    autoGrid->addWidget(new QLabel(QStringLiteral("min"), autoGroup), 0, 2);
    autoGrid->addWidget(AfterBox, 1, 1);
    autoGrid->addWidget(new QLabel(QStringLiteral("minutes after the even interval"), autoGroup), 1, 2);
    autoGrid->addWidget(CheckLabel, 1, 0);
    layout->addWidget(autoGroup);

    auto* dialGroup = new QGroupBox(QStringLiteral("Dial"), central);
    auto* dialLayout = new QHBoxLayout(dialGroup);
    DialBox = SyncFormNamed(new QCheckBox(QStringLiteral("Before connecting, "), dialGroup), "DialBox");
    CheckFirstBox = SyncFormNamed(new QCheckBox(QStringLiteral("check, then dial:"), dialGroup), "CheckFirstBox");
    DialupAccountBox = SyncFormNamed(new QComboBox(dialGroup), "DialupAccountBox");
    HangupBox = SyncFormNamed(new QCheckBox(QStringLiteral("then hang up"), dialGroup), "HangupBox");
    dialLayout->addWidget(DialBox);
    dialLayout->addWidget(CheckFirstBox);
    dialLayout->addWidget(DialupAccountBox, 1);
    dialLayout->addWidget(HangupBox);
    layout->addWidget(dialGroup);

    StatusPanel = SyncFormNamed(new QFrame(central), "StatusPanel");
    // Needed for the panel to paint its Window colour, which PollTick sets to yellow when it shows
    // an error.
    StatusPanel->setAutoFillBackground(true);
    auto* statusLayout = new QHBoxLayout(StatusPanel);
    StatusLabel = SyncFormNamed(new QLabel(StatusPanel), "StatusLabel");
    StatusLabel->setWordWrap(true);
    statusLayout->addWidget(StatusLabel);
    layout->addWidget(StatusPanel);

    StatusMemo = SyncFormNamed(new QPlainTextEdit(central), "StatusMemo");
    StatusMemo->setReadOnly(true);
    StatusMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(StatusMemo, 1);

    auto* bottom = new QHBoxLayout();
    SyncButton = SyncFormNamed(new QPushButton(QStringLiteral("Sync Now"), central), "SyncButton");
    CancelButton = SyncFormNamed(new QPushButton(QStringLiteral("Cancel"), central), "CancelButton");
    CloseButton = SyncFormNamed(new QPushButton(QStringLiteral("Close"), central), "CloseButton");
    bottom->addWidget(SyncButton);
    bottom->addWidget(CancelButton);
    bottom->addStretch();
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    setCentralWidget(central);

    // These signals follow user action and are not emitted by setChecked or setText. ReadSettings
    // can therefore fill the controls without setting off the handlers, and code that changes a
    // control has to call the handler itself.
    connect(SyncButton, &QPushButton::clicked, this, &TSYNCClientForm::SyncButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TSYNCClientForm::CancelButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TSYNCClientForm::CloseButtonClick);
    connect(AutoBox, &QCheckBox::clicked, this, &TSYNCClientForm::AutoBoxClick);
    connect(PeriodBox, &QLineEdit::textEdited, this, &TSYNCClientForm::PeriodBoxChange);
    connect(AfterBox, &QLineEdit::textEdited, this, &TSYNCClientForm::PeriodBoxChange);
    connect(DetailsBox, &QCheckBox::clicked, this, &TSYNCClientForm::SetFlags);
    connect(TraceCheckBox, &QCheckBox::clicked, this, &TSYNCClientForm::SetFlags);
    connect(Base64Checkbox, &QCheckBox::clicked, this, &TSYNCClientForm::SetFlags);
    // Both boxes lead to the same handler, because whether the threads may stay connected is
    // decided from the two ticks together.
    connect(ImmediateSendBox, &QCheckBox::clicked, this, &TSYNCClientForm::KeepConnectedClick);
    connect(DialBox, &QCheckBox::clicked, this, &TSYNCClientForm::KeepConnectedClick);
}

// --- Settings and threads -----------------------------------------------------------------------

void TSYNCClientForm::ReadSettings()
{
    // Without a user ini the defaults of settings_ stay in force and are what the controls show.
    if (UserIni)
        settings_ = ReadSyncClientSettings(*UserIni);
    const TSyncClientSettings& s = settings_;
    // The stored value is a comma-separated list, and empty pieces are dropped: "alpha, beta,,"
    // gives the two entries alpha and beta. The first becomes the current host; with no entries
    // the index is -1.
    for (const QByteArray& host : s.RemoteHost.split(',')) {
        const QByteArray name = TrimBlanks(host);
        if (!name.isEmpty())
            RemoteHostBox->addItem(AnsiToUnicode(name));
    }
    RemoteHostBox->setCurrentIndex(RemoteHostBox->count() > 0 ? 0 : -1);
    TimeoutBox->setText(AnsiToUnicode(s.Timeout));
    TimeLimitBox->setText(AnsiToUnicode(s.TimeLimit));
    AutoBox->setChecked(s.AutoCheck);
    PeriodBox->setText(AnsiToUnicode(s.AutoPeriod));
    AfterBox->setText(AnsiToUnicode(s.AutoTime));
    // An account that is no longer in the phone book gives index -1, which leaves the box without
    // a selection.
    DialupAccountBox->setCurrentIndex(DialupAccountBox->findText(AnsiToUnicode(s.DialupAccount)));
    DialBox->setChecked(s.DialFirst);
    CheckFirstBox->setChecked(s.CheckBeforeDialing);
    HangupBox->setChecked(s.ThenHangup);
    ImmediateSendBox->setChecked(s.ImmediateSend);
    Base64Checkbox->setChecked(s.UseBase64);
}

// Starts from the settings read at start and replaces just the fields below, so that values
// without a line here, such as the login name and the script file name, are written back
// unchanged.
TSyncClientSettings TSYNCClientForm::ControlSettings() const
{
    TSyncClientSettings s = settings_;
    s.AutoCheck = AutoBox->isChecked();
    s.AutoPeriod = SyncFormText(PeriodBox->text());
    s.AutoTime = SyncFormText(AfterBox->text());
    s.DialupAccount = DialupAccountBox->currentIndex() >= 0 ? SyncFormText(DialupAccountBox->currentText())
                                                             : QByteArray();
    s.DialFirst = DialBox->isChecked();
    s.CheckBeforeDialing = CheckFirstBox->isChecked();
    s.ThenHangup = HangupBox->isChecked();
    s.ImmediateSend = ImmediateSendBox->isChecked();
    s.UseBase64 = Base64Checkbox->isChecked();
    return s;
}

// Fills one setup from the controls and settings and configures the threads from it. SetFlags and
// KeepConnectedClick later pass changed ticks on to the threads made here.
void TSYNCClientForm::MakeThreads()
{
    TSyncThreadSetup setup;
    setup.HostList = SyncFormText(RemoteHostBox->currentText());
    setup.LoginName = settings_.LoginName;
    setup.Password = settings_.Password;
    setup.SystemName = systemName_;
    setup.TempFolder = FilesFolder() + "FTPtemp/";
    setup.TimeoutText = SyncFormText(TimeoutBox->text());
    setup.Details = DetailsBox->isChecked();
    setup.Base64 = Base64Checkbox->isChecked();
    setup.KeepConnected = SyncImmediateSendAllowed(ImmediateSendBox->isChecked(), DialBox->isChecked());

    // The text stays empty when no script is configured, and the choice about the PULL thread is
    // made from this text.
    QByteArray scriptText;
    if (!settings_.ScriptFileName.isEmpty())
        TryReadFileToString(UserRootPath + settings_.ScriptFileName, scriptText);
    const bool pull = SyncPullThreadWanted(scriptText);
    for (int i = SyncThreadSync; i <= SyncThreadPull; ++i) {
        const auto role = TSyncThreadIndex(i);
        // The skipped slot stays null, which is why loops over threads_ test each entry. The SYNC
        // and PUSH slots are filled on every pass through here.
        if (role == SyncThreadPull && !pull)
            continue;
        auto thread = std::make_unique<TSyncClientThread>();
        ConfigureSyncThread(*thread, role, setup);
        thread->DisplayQueue = &displayQueue_;
        thread->LogQueue = &logQueue_;
        // Runs on the worker thread and only posts a call to the form, so the memo is touched on
        // the main thread alone. Qt drops a posted call that is still pending when the form is
        // destroyed.
        thread->Notify = [this] { QMetaObject::invokeMethod(this, [this] { WMSyncStatus(); }, Qt::QueuedConnection); };
        if (tuning_)
            tuning_(*thread, role);
        // Without KeepConnected no thread is woken here: SYNC then waits for SyncNow and PUSH for
        // TriggerImmediateSend.
        if (setup.KeepConnected) {
            thread->Wake();
            thread->Resume();
        }
        threads_[role] = std::move(thread);
    }
}

void TSYNCClientForm::SetFlags()
{
    for (auto& thread : threads_) {
        if (!thread)
            continue;
        thread->Details = DetailsBox->isChecked();
        thread->Trace = TraceCheckBox->isChecked();
        thread->Base64 = Base64Checkbox->isChecked();
    }
}

// Turning the option on clears the start delay and wakes the threads at once. Turning it off
// changes just the flag; nothing here ends a session that is open.
void TSYNCClientForm::KeepConnectedClick()
{
    const bool keep = SyncImmediateSendAllowed(ImmediateSendBox->isChecked(), DialBox->isChecked());
    for (auto& thread : threads_) {
        if (!thread)
            continue;
        thread->KeepConnected = keep;
        if (keep) {
            thread->StartDelaySeconds = 0;
            thread->Wake();
            thread->Resume();
        }
    }
}

// --- Sync runs ----------------------------------------------------------------------------------

void TSYNCClientForm::SyncButtonClick()
{
    // The schedule comes through here as well as the button, so the rules judge both alike,
    // including the case of a run still in progress.
    TSyncClientThread& sync = *threads_[SyncThreadSync];
    using Action = TSyncClientWindowRules::TSyncNowAction;
    const Action action = rules_.SyncNowClicked(ProgramNow(), SyncFormText(TimeLimitBox->text()), DialBox->isChecked());
    if (action == Action::Nothing)
        return;
    // This click ends with the cancel and starts no new run; that takes another click or the next
    // scheduled time.
    if (action == Action::CancelRun) {
        sync.CancelSession();
        return;
    }
    // The error of the previous run is cleared here, before the report is posted and the new run
    // begins.
    StatusPanel->hide();
    StatusLabel->clear();
    PostSyncReport();
    if (action == Action::Dial) {
        const bool accepted = DialerStartDial(SyncFormText(DialupAccountBox->currentText()), dialerNotify_.Notify(),
                                              CheckFirstBox->isChecked(), SyncFormText(RemoteHostBox->currentText()),
                                              {}, {}, {}, {});
        // On a false answer the click ends here with the button disabled, and PollTick calls
        // SyncNow once the rules return StartRun. On a true answer the run starts straight away
        // below.
        if (!rules_.DialAnswered(accepted)) {
            SyncButton->setEnabled(false);  // until the dial has ended
            return;
        }
    }
    SyncNow();
}

bool TSYNCClientForm::SyncNow()
{
    TSyncClientThread& sync = *threads_[SyncThreadSync];
    const TDateTime now = ProgramNow();
    // The rules get the thread's run count at the start, and PollTick gives them the current one
    // later, so they can tell the end of this run from that of an earlier one.
    if (!rules_.StartRun(now, sync.RunCount())) {
        if (rules_.StartWaiting)
            SyncButton->setEnabled(false);  // started once the thread has closed the last run
        return false;
    }
    // The built-in script is used both when no file is configured and when the file cannot be
    // read. The script must be complete before Wake, because the thread may begin on it from then
    // on.
    if (settings_.ScriptFileName.isEmpty() || !ReadFileToThreadList(UserRootPath + settings_.ScriptFileName, sync.Script))
        sync.Script.Assign(DefaultSyncScript());
    sync.Wake();
    sync.Resume();
    SyncButton->setEnabled(false);
    // Gives the first check ten seconds after the start; WatchdogTimer sets the later ones itself.
    watchdogTimer_->SetDueTime(now + SyncFormWatchdogDays);
    return true;
}

void TSYNCClientForm::PollTick()
{
    // The tick sets its own next due time, a quarter of a second ahead; without this line polling
    // would stop.
    pollTimer_->SetDueTime(ProgramNow() + SyncFormPollDays);
    TSyncClientThread& sync = *threads_[SyncThreadSync];
    TSyncClientWindowRules::TPollInput in;
    in.DialerDone = DialerOperationDone();
    in.DialerError = AutoDialThread() && !AutoDialThread()->ErrorText().isEmpty();
    // Both values are read before the queue is emptied below. Read afterwards, they could report a
    // run as finished while its last lines were still waiting in displayQueue_.
    in.SyncThreadFinished = sync.IsFinished();
    in.SyncThreadRuns = sync.RunCount();
    // The lines of a run that has ended are taken now, so none of them is left over to end the next.
    if (TakeStatusLines() > 0)
        ScrollMemoToEnd(StatusMemo);
    in.FirstError = sync.FirstError();
    in.DialTicked = DialBox->isChecked();
    in.HangupTicked = HangupBox->isChecked();
    in.Now = ProgramNow();
    const auto out = rules_.PollTick(in);
    if (out.StartRun)
        SyncNow();
    if (out.DeleteUnsentReports)
        DeleteUnsentSyncReports();
    if (out.HangUp)
        DialerHangUp();
    if (out.ShowError) {
        StatusLabel->setText(AnsiToUnicode(in.FirstError));
        QPalette palette = StatusPanel->palette();
        palette.setColor(QPalette::Window, Qt::yellow);
        StatusPanel->setPalette(palette);
        StatusLabel->setPalette(palette);
        StatusPanel->show();
    }
    // The same moment goes to the shared variable for the other windows and to the ini, from which
    // the constructor restores it at the next start.
    if (out.RecordSyncTime) {
        LastSyncTime = in.Now;
        if (UserIni)
            WriteLastSyncTime(*UserIni, in.Now);
    }
    if (out.EnableSyncButton)
        SyncButton->setEnabled(true);
    AppendLog();
}

void TSYNCClientForm::AppendLog()
{
    // With no logs folder set nothing is written and the lines stay in the queue.
    if (!LogsFolder.isEmpty())
        TryAppendThreadListToFile(LogsFolder + SyncLogBaseName, logQueue_);
}

void TSYNCClientForm::WatchdogTimer()
{
    TSyncClientThread& sync = *threads_[SyncThreadSync];
    if (sync.CheckTimeout())
        sync.CancelSession();
    // Set again only while a run is in progress. For a run started at 12:00:00 the checks come at
    // about 12:00:10, 12:00:20 and so on, and end once the rules no longer count it as running.
    if (rules_.Running)
        watchdogTimer_->SetDueTime(ProgramNow() + SyncFormWatchdogDays);
}

void TSYNCClientForm::AutoSyncTimer()
{
    SyncButtonClick();
    // The next time is worked out after the click has been handled, whatever the rules decided
    // about it.
    UpdateSchedule();
}

void TSYNCClientForm::UpdateSchedule()
{
    if (!AutoBox->isChecked()) {
        CheckLabel->clear();
        autoTimer_->Cancel();
        return;
    }
    // A box without a usable number counts as 0. The due time that comes back is what the label
    // shows; "nn" means minutes in this format, so half past two in the afternoon reads "Next:
    // 14:30:00".
    const TDateTime due = autoTimer_->ScheduleNext(SyncNumberOrDefault(SyncFormText(PeriodBox->text()), 0),
                                                   SyncNumberOrDefault(SyncFormText(AfterBox->text()), 0));
    CheckLabel->setText(AnsiToUnicode("Next: " + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), due)));
}

void TSYNCClientForm::PeriodBoxChange()
{
    // Edits made while auto sync is off need no action, because ticking AutoBox reads both boxes
    // afresh.
    if (AutoBox->isChecked())
        UpdateSchedule();
}

void TSYNCClientForm::AutoBoxClick()
{
    // The caption also steers behaviour: CloseButtonClick compares it with "Hide" to choose
    // between hiding and closing. Change the word in both places or not at all.
    CloseButton->setText(AutoBox->isChecked() ? QStringLiteral("Hide") : QStringLiteral("Close"));
    UpdateSchedule();
}

void TSYNCClientForm::CancelButtonClick()
{
    threads_[SyncThreadSync]->CancelSession();
    if (rules_.CancelClicked(AutoDialThread() != nullptr, DialBox->isChecked(), HangupBox->isChecked()))
        DialerHangUp();
    // The button comes back at once, without waiting for the thread to end its session. If it is
    // clicked too early, StartRun in SyncNow can still refuse and leave the start waiting.
    SyncButton->setEnabled(true);
    DeleteUnsentSyncReports();
}

// --- Immediate send and the report --------------------------------------------------------------

void TSYNCClientForm::WMPostedForSync()
{
    TriggerImmediateSend();
}

void TSYNCClientForm::TriggerImmediateSend()
{
    TSyncClientThread* push = threads_[SyncThreadPush].get();
    if (!push || !SyncImmediateSendAllowed(ImmediateSendBox->isChecked(), DialBox->isChecked()))
        return;
    // The line is added to whatever the PUSH script already holds, unlike in SyncNow, where Assign
    // sets the whole script. It goes in before Wake so that the woken thread finds it.
    push->Script.Add(QByteArray(SyncPushScriptLine));
    push->Wake();
    push->Resume();
}

void TSYNCClientForm::PostSyncReport()
{
    // The leading colons select the free function; the method has the same name and would hide it.
    // When no report was posted, both the push and the pause are skipped.
    if (!::PostSyncReport(systemName_, ProgramNow()))
        return;
    TriggerImmediateSend();
    // Blocks the main thread for a second, which gives PUSH a head start before SyncButtonClick
    // goes on to dial or start the run.
    QThread::msleep(1000);
}

void TSYNCClientForm::DeleteUnsentSyncReports()
{
    ::DeleteUnsentSyncReports(systemName_);
}

// --- Status lines -------------------------------------------------------------------------------

void TSYNCClientForm::TrimMemo()
{
    // Up to 400 lines are left alone, and the 401st causes the trim. Callers trim before they
    // append, so the memo can stand above the limit until the next notification.
    if (StatusMemo->blockCount() <= SyncFormMemoLines)
        return;
    QByteArrayList lines;
    for (QTextBlock block = StatusMemo->document()->begin(); block.isValid(); block = block.next())
        lines << UnicodeToAnsi(block.text());
    TrimSyncMemo(lines, SyncFormMemoLines);
    QString text;
    for (const QByteArray& line : std::as_const(lines)) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += AnsiToUnicode(line);
    }
    // Replacing the text puts the cursor back at the top, so callers scroll to the end afterwards.
    StatusMemo->setPlainText(text);
}

int TSYNCClientForm::TakeStatusLines()
{
    int taken = 0;
    QByteArray line;
    // Each line is passed to the rules whether it is shown or not, since they follow the run by
    // it. The result counts the hidden lines too. WMSyncStatus and PollTick both call this, and
    // whichever comes first takes the lines.
    while (displayQueue_.TryTakeFirst(line)) {
        ++taken;
        if (rules_.StatusLine(line).Show)
            StatusMemo->appendPlainText(AnsiToUnicode(line));
    }
    return taken;
}

void TSYNCClientForm::WMSyncStatus()
{
    TrimMemo();
    TakeStatusLines();
    ScrollMemoToEnd(StatusMemo);
}

void TSYNCClientForm::WMDialerStatus()
{
    TrimMemo();
    // The dialer thread may already be gone when the queued call arrives. Its lines go straight to
    // the memo and not through the rules, which follow the sync run only.
    if (TAutoDialThread* dialer = AutoDialThread()) {
        QByteArray line;
        while (dialer->DisplayQueue.TryTakeFirst(line))
            StatusMemo->appendPlainText(AnsiToUnicode(line));
    }
    ScrollMemoToEnd(StatusMemo);
}

// --- Closing and hiding -------------------------------------------------------------------------

void TSYNCClientForm::CloseButtonClick()
{
    if (CloseButton->text().compare(QStringLiteral("Hide"), Qt::CaseInsensitive) == 0)
        HideModuleWindow(this);
    else
        close();
}

void TSYNCClientForm::StopThreads()
{
    // Both closeEvent and the destructor call this; the flag keeps the second call from waiting
    // for the threads and logging timeouts again.
    if (threadsStopped_)
        return;
    threadsStopped_ = true;
    for (int i = SyncThreadSync; i <= SyncThreadPull; ++i) {
        if (threads_[i] && !threads_[i]->StopAndWait())
            WriteDebugLog(1, QByteArray(SyncFormStopTimeouts[i]));
    }
}

void TSYNCClientForm::closeEvent(QCloseEvent* event)
{
    WriteDebugLog(2, QByteArrayLiteral("WMClose message received by SYNC-Client window"));
    // An empty question means the window closes without asking. Otherwise any answer but Yes keeps
    // it open, with threads and timers untouched.
    const QByteArray question = rules_.CloseQuestion(MainClosing, SessionEnding, AutoBox->isChecked());
    if (!question.isEmpty() && Ask && Ask(this, question) != mrYes) {
        event->ignore();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    logQueue_.Add(FormatTimeStamp(true, false) + " FileSync Client window closing");
    AppendLog();
    SaveWindowPlacement(this, SyncClientPlacementName);
    if (UserIni)
        WriteSyncClientSettings(*UserIni, ControlSettings());
    // Stopped between the two AppendLog calls: the first writes the closing line before a wait
    // that may take time, the second what the threads logged while ending.
    StopThreads();
    AppendLog();  // the threads' last lines
    // The form is deleted only after this event has been handled, so the timers are cancelled to
    // keep a tick from working with stopped threads.
    pollTimer_->Cancel();
    watchdogTimer_->Cancel();
    autoTimer_->Cancel();
    WriteDebugLog(2, QByteArrayLiteral("SYNC-Client window closed!"));
    QApplication::restoreOverrideCursor();
    TForm2::closeEvent(event);
}

void TSYNCClientForm::changeEvent(QEvent* event)
{
    TForm2::changeEvent(event);
    HideWhenMinimised(this, event);
}
