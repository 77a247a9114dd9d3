/*
 * Runs mail checks account by account, keeping the window's state in plain fields and telling the
 * view about changes through OnChanged. Jobs go to an SMTP and a POP3 worker thread, which leave
 * their lines in queues and call a notifier. The resulting messages take over those lines and end
 * in CheckProgress, which a one-second timer calls as well. CheckProgress notices finished work
 * and moves a "Check All" on to its next step. FormCreate has to come first, since it makes the
 * timers and loads the tabs; FormClose saves the settings and stops the threads.
 */
#include "MailClientWindow.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "GatewayForward.h"
#include "IniFile2.h"
#include "LinkDialer.h"
#include "Mail.h"
#include "MsgList.h"
#include "Pop3ClientThread.h"
#include "SettingsStores.h"
#include "SmtpClientThread.h"
#include "StoreFolders.h"
#include "StringList.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "UserLists.h"

#include <algorithm>

namespace {

// Program times count days, so a second is the 86400th part of one.
constexpr double kSecond = 1.0 / 86400;
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

QByteArray AccountName(int number)
{
    return UserIni ? UserIni->ReadString(MailClientSection, "Account " + QByteArray::number(number), {}) : QByteArray();
}

void WriteAccountName(int number, const QByteArray& name)
{
    if (UserIni)
        UserIni->WriteString(MailClientSection, "Account " + QByteArray::number(number), name);
}

QByteArray AccountString(const QByteArray& account, const char* key, const QByteArray& def)
{
    return UserIni ? UserIni->ReadString(MailAccountSection(account), key, def) : def;
}

bool AccountBool(const QByteArray& account, const char* key, bool def)
{
    return UserIni ? UserIni->ReadBool(MailAccountSection(account), key, def) : def;
}

// The digit test comes first because toInt alone would also take a sign: "-5" and "+5" are
// refused. A number too large for int fails as well. The text is trimmed, so " 15 " gives 15.
bool IsNumberText(const QByteArray& text, int& value)
{
    const QByteArray trimmed = TrimBlanks(text);
    if (trimmed.isEmpty() || !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    bool ok = false;
    value = trimmed.toInt(&ok);
    return ok;
}

// The SMTP and POP3 client threads.
class TThreadWorkers : public TMailClientWorkers
{
public:
    explicit TThreadWorkers(TMailClientWindow& window)
    {
        // The threads get pointers into the window, so this object must be gone before the
        // window's queues are. The notifiers are looked up at each call and may be set after
        // construction.
        pop_.StatusQueue = &window.PopStatus;
        pop_.LogQueue = &window.PopLog;
        pop_.Notify = [&window] {
            if (window.NotifyPop)
                window.NotifyPop();
        };
        pop_.AcceptTest = &TMailClientWindow::GetInboxStatus;
        smtp_.StatusQueue = &window.SmtpStatus;
        smtp_.LogQueue = &window.SmtpLog;
        smtp_.Notify = [&window] {
            if (window.NotifySmtp)
                window.NotifySmtp();
        };
    }
    ~TThreadWorkers() override
    {
        smtp_.StopAndWait();
        pop_.StopAndWait();
    }
    bool StartPop(const TPopJob& job) override
    {
        // Cleared before the job starts. A true left from the last job would make CheckProgress
        // end the new one at once, and clearing it afterwards could wipe out the result of a very
        // short job.
        pop_.Done = false;
        return pop_.StartCheck(job);
    }
    bool StartSmtp(const TSmtpJob& job) override
    {
        smtp_.Done = false;
        return smtp_.StartSend(job);
    }
    bool PopDone() const override { return pop_.Done; }
    bool SmtpDone() const override { return smtp_.Done; }
    void CancelPop() override { pop_.Cancel(); }
    void CancelSmtp() override { smtp_.Cancel(); }
    bool StopPop() override { return pop_.StopAndWait(); }
    bool StopSmtp() override { return smtp_.StopAndWait(); }
    const TPopProgress* PopProgress() const override { return &pop_.Progress; }
    const TSmtpProgress* SmtpProgress() const override { return &smtp_.Progress; }

private:
    TPOPClientThread pop_;
    TSMTPClientThread smtp_;
};

}  // namespace

TMailClientDialer LinkDialerForMailClient()
{
    TMailClientDialer d;
    d.StartDial = [](const QByteArray& entry, const std::function<void()>& notify) {
        return DialerStartDial(entry, notify, false, {}, {}, {}, {}, {});
    };
    d.HangUp = [] { return DialerHangUp(); };
    d.OperationDone = [] { return DialerOperationDone(); };
    // An empty text counts as success in CheckProgress, which asks for it only once the operation
    // is done.
    d.ErrorText = [] { return AutoDialThread() ? AutoDialThread()->ErrorText() : QByteArray(); };
    d.PhoneBookEntries = [](QByteArrayList& names) { return DialerGetPhoneBookEntries(names); };
    d.TakeDisplayLines = [](QByteArrayList& lines) {
        return AutoDialThread() && AutoDialThread()->DisplayQueue.TryTakeAll(&lines);
    };
    return d;
}

TMailClientWindow::TMailClientWindow(std::unique_ptr<TMailClientWorkers> workers, TMailClientDialer dialer)
    : workers_(std::move(workers)), dialer_(std::move(dialer))
{
    if (!workers_)
        workers_ = std::make_unique<TThreadWorkers>(*this);
    // StartDial decides for the whole set: a dialer passed without it is replaced completely,
    // including other callbacks it may carry.
    if (!dialer_.StartDial)
        dialer_ = LinkDialerForMailClient();
}

TMailClientWindow::~TMailClientWindow()
{
    // The link dialer serves other windows too and can outlive this one, so its notifier is
    // detached first. The timers go before the workers because their callbacks use them.
    dialerNotify_.Detach();
    autoTimer_.reset();
    progressTimer_.reset();
    workers_.reset();  // stops the threads before the queues go
}

void TMailClientWindow::Changed()
{
    if (OnChanged)
        OnChanged();
}

// --- Creation and closing -----------------------------------------------------------------------

void TMailClientWindow::FormCreate()
{
    autoTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("MailClientAutoCheck"), [this] { AutoCheckDue(); });
    progressTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("MailClientProgress"), [this] { CheckProgress(); });
    // Runs before the loop below reads the numbered names, since it may add one.
    EnsureNetworkMailAccount();

    Tabs.clear();
    for (int n = 1;; ++n) {
        const QByteArray oldSection = "Account " + QByteArray::number(n);
        QByteArray name;
        if (UserIni && UserIni->ValueExists(oldSection, "Account Name")) {
            // Accounts of an older version kept their name in a section of their own.
            name = UserIni->ReadString(oldSection, "Account Name", {});
            // The name moves to its numbered key before the old section is erased, so the next
            // start finds it there.
            WriteAccountName(n, name);
            UserIni->EraseSection(oldSection);
        } else {
            name = AccountName(n);
        }
        if (name.isEmpty())
            break;
        if (!std::any_of(Tabs.begin(), Tabs.end(), [&](const QByteArray& t) { return TextEquals(t, name); }))
            Tabs += name;
    }
    // There is at least one tab after loading. This placeholder is not written to the settings
    // here, and a "Check All" passes over it.
    if (Tabs.isEmpty())
        Tabs += QByteArray(NewAccountName);
    Selected = 0;
    ShowAccountSummary();

    // The first entry is the choice not to dial, which CheckAllButtonClick treats like an empty
    // one. The phone book entries follow when they can be read.
    DialupEntries = {QByteArray(DoNotDialText)};
    QByteArrayList entries;
    if (dialer_.PhoneBookEntries && dialer_.PhoneBookEntries(entries))
        DialupEntries += entries;

    if (UserIni) {
        AutoCheck = UserIni->ReadBool(MailClientSection, MailClientKey::AutoCheck, false);
        PeriodText = UserIni->ReadString(MailClientSection, MailClientKey::AutoPeriod, {});
        AfterText = UserIni->ReadString(MailClientSection, MailClientKey::AutoTime, {});
        Hours = UserIni->ReadBool(MailClientSection, MailClientKey::Hours, false);
        DialupAccount = UserIni->ReadString(MailClientSection, MailClientKey::DialupAccount, {});
        DialFirst = UserIni->ReadBool(MailClientSection, MailClientKey::DialFirst, false);
        ThenHangup = UserIni->ReadBool(MailClientSection, MailClientKey::ThenHangup, false);
    }
    ScheduleLines.clear();
    const QByteArray schedule = UserRootPath + MailClientScheduleFileName;
    QByteArray text;
    if (StoredFileExists(schedule) && TryReadFileToString(schedule, text)) {
        TStringList lines;
        lines.SetText(text);
        for (const QByteArray& line : lines.Strings())
            if (!TrimBlanks(line).isEmpty())
                ScheduleLines += TrimBlanks(line);
    }
    PendingStatus.clear();
    ScheduleAutoCheck();
    // Due at once; from then on CheckProgress sets its own next time on each run.
    progressTimer_->SetDueTime(ProgramNow());
    Changed();
}

void TMailClientWindow::SaveSettings() const
{
    if (!UserIni)
        return;
    UserIni->WriteBool(MailClientSection, MailClientKey::AutoCheck, AutoCheck);
    UserIni->WriteString(MailClientSection, MailClientKey::AutoPeriod, PeriodText);
    UserIni->WriteString(MailClientSection, MailClientKey::AutoTime, AfterText);
    UserIni->WriteBool(MailClientSection, MailClientKey::Hours, Hours);
    UserIni->WriteString(MailClientSection, MailClientKey::DialupAccount, DialupAccount);
    UserIni->WriteBool(MailClientSection, MailClientKey::DialFirst, DialFirst);
    UserIni->WriteBool(MailClientSection, MailClientKey::ThenHangup, ThenHangup);
}

void TMailClientWindow::FormClose()
{
    // The timers are cancelled first so that they start no new check while the threads are being
    // stopped. Each stop may block for up to 10 seconds; a time-out is only logged.
    if (autoTimer_)
        autoTimer_->Cancel();
    if (progressTimer_)
        progressTimer_->Cancel();
    SaveSettings();
    if (!workers_->StopSmtp())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping SMTPlientThread from MailClient"));
    if (!workers_->StopPop())
        WriteDebugLog(1, QByteArrayLiteral("Timeout stopping POPClientThread from MailClient"));
}

// --- Accounts -----------------------------------------------------------------------------------

QByteArray TMailClientWindow::SelectedAccount() const
{
    return Selected >= 0 && Selected < Tabs.size() ? Tabs[Selected] : QByteArray();
}

// Refused while a job or a "Check All" is under way, because StartSide works on the selected
// account and CheckAllStep moves the selection itself.
bool TMailClientWindow::SelectTab(int index)
{
    if (busy_ || index < 0 || index >= Tabs.size())
        return false;
    Selected = index;
    ShowAccountSummary();
    Changed();
    return true;
}

void TMailClientWindow::ShowAccountSummary()
{
    QByteArray name;
    if (Selected >= 0 && Selected < Tabs.size()) {
        name = AccountName(Selected + 1);
        // The placeholder tab may have no stored name yet; its own text then names the section.
        if (name.isEmpty())
            name = Tabs[Selected];
    }
    PopSummary = name.isEmpty() ? QByteArray() : PopSummaryText(name);
    SmtpSummary = name.isEmpty() ? QByteArray() : SmtpSummaryText(name);
}

QByteArray TMailClientWindow::PopSummaryText(const QByteArray& account)
{
    const QByteArray server = AccountString(account, MailAccountKey::PopServer, {});
    if (server.isEmpty())
        return {};
    const bool tls = AccountBool(account, MailAccountKey::PopTls, false);
    const bool ssl = AccountBool(account, MailAccountKey::PopSsl, false);
    const QByteArray expected = (tls || ssl) ? QByteArrayLiteral("995") : QByteArrayLiteral("110");
    const QByteArray port = AccountString(account, MailAccountKey::PopPort, expected);
    QByteArray text = "Server: " + server;
    // The port is shown only when it differs from the usual one for the switch: with SSL on, a
    // stored 995 stays out and a stored 110 gives " port:110 SSL". When both switches are on, TLS
    // is the one named.
    if (port != expected)
        text += " port:" + port;
    if (tls)
        text += " TLS";
    else if (ssl)
        text += " SSL";
    text += kCrLf + "Login Name: " + AccountString(account, MailAccountKey::LoginName, {});
    if (AccountBool(account, MailAccountKey::LeaveMail, false)) {
        text += kCrLf + "Leave mail on server";
        const QByteArray days = AccountString(account, MailAccountKey::LeaveDays, {});
        if (!days.isEmpty())
            text += " " + days + " day(s)";
    }
    if (AccountBool(account, MailAccountKey::IncludePop, false))
        text += kCrLf + "Include in \"Check All\"";
    return text;
}

QByteArray TMailClientWindow::SmtpSummaryText(const QByteArray& account)
{
    const QByteArray server = AccountString(account, MailAccountKey::SmtpServer, {});
    if (server.isEmpty())
        return {};
    const bool secure = AccountBool(account, MailAccountKey::SmtpTls, false) ||
                        AccountBool(account, MailAccountKey::SmtpSsl, false);
    const QByteArray expected = secure ? QByteArrayLiteral("465") : QByteArrayLiteral("25");
    // The default is 25 even for a secure account, as in ReadSMTPParameters, so the summary then
    // shows " port:25", the port a job would be given.
    const QByteArray port = AccountString(account, MailAccountKey::SmtpPort, QByteArrayLiteral("25"));
    QByteArray text = "Server: " + server;
    if (port != expected)
        text += " port:" + port;
    if (secure)
        text += " SSL/TLS";
    if (AccountBool(account, MailAccountKey::SmtpLogin, false))
        text += kCrLf + "Login with name: " + AccountString(account, MailAccountKey::SmtpLoginName, {});
    if (AccountBool(account, MailAccountKey::PopAuthDelay, false))
        text += kCrLf + "Authenticate by doing POP First";
    if (port != "25")
        text += kCrLf + "Port: " + port;
    if (AccountBool(account, MailAccountKey::IncludeSmtp, false))
        text += kCrLf + "Include in \"Check All\"";
    return text;
}

bool TMailClientWindow::NewAccount()
{
    if (busy_)
        return false;
    // An existing tab with the default name is selected again instead of adding a second one.
    int index = int(Tabs.indexOf(QByteArray(NewAccountName)));
    if (index < 0) {
        Tabs += QByteArray(NewAccountName);
        index = int(Tabs.size()) - 1;
    }
    Selected = index;
    // Tabs count from 0 and the stored names from 1. Writing the name also turns a placeholder tab
    // into a stored account.
    WriteAccountName(index + 1, NewAccountName);
    ShowAccountSummary();
    ClearMailClientFromAddresses();
    Changed();
    return true;
}

void TMailClientWindow::DeleteSelectedAccount()
{
    ClearMailClientFromAddresses();
    // The sequencer walks the tabs by number: they stay as they are while a check runs.
    if (busy_ || Selected < 0 || Selected >= Tabs.size())
        return;
    const int count = int(Tabs.size());
    // Moves the later names down one number and empties the last, because readers stop at the
    // first empty name. Deleting the second of three writes the third name to "Account 2" and
    // nothing to "Account 3".
    for (int i = Selected; i + 1 < count; ++i)
        WriteAccountName(i + 1, Tabs[i + 1]);
    WriteAccountName(count, {});
    Tabs.removeAt(Selected);
    // The tab to the left is selected, or the new first tab when the first one went; -1 means no
    // tab is left.
    Selected = Tabs.isEmpty() ? -1 : std::max(0, Selected - 1);
    ShowAccountSummary();
    Changed();
}

// Nothing is copied from the old section to the new one here, so settings that are to be kept must
// already stand under the new name before the call. With an empty or unchanged name only the
// summary and the From-address cache are refreshed.
void TMailClientWindow::AccountRenamed(const QByteArray& newName)
{
    if (Selected < 0 || Selected >= Tabs.size())
        return;
    const QByteArray oldName = Tabs[Selected];
    if (!newName.isEmpty() && newName != oldName) {
        WriteAccountName(Selected + 1, newName);
        Tabs[Selected] = newName;
        // A change of letter case alone leaves the section in place.
        if (UserIni && !TextEquals(oldName, newName))
            UserIni->EraseSection(MailAccountSection(oldName));
    }
    ShowAccountSummary();
    ClearMailClientFromAddresses();
    Changed();
}

// --- Jobs ---------------------------------------------------------------------------------------

QByteArray TMailClientWindow::GetInboxStatus(const QByteArray& messageId)
{
    if (InBoxFolder.isEmpty())
        return {};
    const QByteArray name = RemoveInvalidFileNameChars(messageId);
    if (name.isEmpty())
        return {};
    return SharedMsgList.GetField(MsgListStatus, InBoxFolder + name + ".msg");
}

QByteArray TMailClientWindow::BuildPickyList(const QByteArray& account)
{
    // Loaded once, so the checks and the read that follow use the same entry even if the gateway
    // changes meanwhile.
    TSystemsEntry* gateway = GatewaySystem.load();
    if (!gateway || !gateway->SystemIni || !gateway->SystemIni->ReadBool("Gateway", "POP Picky Mode", false))
        return {};
    QByteArray picky;
    ListSystemUserAddresses({}, picky);
    // Entries end with a comma, the last one included: addresses "a,b" and a file line "c" give
    // "a,b,c,". A file that cannot be read adds nothing.
    if (!picky.isEmpty() && !picky.endsWith(','))
        picky += ',';
    QByteArray text;
    if (TryReadFileToString(UserRootPath + "POP." + MailAccountFileName(account) + ".Pickylist.txt", text)) {
        TStringList lines;
        lines.SetText(text);
        for (const QByteArray& line : lines.Strings())
            picky += line + ',';
    }
    return picky;
}

QByteArray TMailClientWindow::LogFileName(bool smtp, const QByteArray& account)
{
    return LogsFolder + (smtp ? "SMTP." : "POP.") + MailAccountFileName(account) + ".log";
}

// Starts one side for the selected account. It returns false when that side still runs, when no
// account is selected or when the worker refuses the job; a refusal also takes the running mark
// back, so a later try is possible.
bool TMailClientWindow::StartSide(bool smtp)
{
    bool& running = smtp ? smtpRunning_ : popRunning_;
    const QByteArray account = SelectedAccount();
    if (running || account.isEmpty())
        return false;
    running = true;
    (smtp ? SmtpBars : PopBars) = TMailClientBars{1, 0, 1, 0};
    bool taken = false;
    if (smtp) {
        TSmtpJob job;
        job.Parameters = ReadSMTPParameters(account);
        // The pause after POP is kept only within a "Check All", where CheckAllStep puts the POP
        // side of such an account before its SMTP side. A single send starts without it.
        if (!(checkAll_ && job.Parameters.PopFirst))
            job.Parameters.PopFirstDelay = 0;
        job.FilesFolder = FilesFolder();
        job.Force = forceSmtp_;
        job.LogsFolder = LogsFolder;
        job.GatewayDomain = GatewayDomainValue();
        job.ProductName = ProductName;
        taken = workers_->StartSmtp(job);
        // Remembered apart from the selection, which may have moved on by the time the job's last
        // log lines are filed under this name.
        if (taken)
            smtpAccount_ = account;
    } else {
        TPopJob job;
        job.Parameters = ReadPOPParameters(account);
        job.PickyList = BuildPickyList(account);
        job.UserDataFolder = UserRootPath;
        job.LogsFolder = LogsFolder;
        taken = workers_->StartPop(job);
        if (taken)
            popAccount_ = account;
    }
    if (taken)
        (smtp ? SmtpControlsEnabled : PopControlsEnabled) = false;
    else
        running = false;
    Changed();
    return taken;
}

bool TMailClientWindow::StartPOP()
{
    return StartSide(false);
}

bool TMailClientWindow::StartSMTP(bool force)
{
    forceSmtp_ = force;
    return StartSide(true);
}

void TMailClientWindow::POPButtonClick()
{
    if (busy_ || popRunning_ || SelectedAccount().isEmpty())
        return;
    cancelled_ = false;
    // Only a started job makes the window busy: after a refusal no finished job would come along
    // to clear the mark.
    if (StartPOP())
        busy_ = true;
    Changed();
}

void TMailClientWindow::SMTPButtonClick()
{
    if (busy_ || smtpRunning_ || SelectedAccount().isEmpty())
        return;
    cancelled_ = false;
    if (StartSMTP(true))
        busy_ = true;
    Changed();
}

void TMailClientWindow::CheckAllButtonClick()
{
    if (checkAll_ || busy_)
        return;
    checkAll_ = true;
    busy_ = true;
    CheckAllEnabled = false;
    dialed_ = false;
    cancelled_ = false;
    // "(do not dial)" is the list's way of saying there is nothing to dial.
    if (DialFirst && !DialupAccount.isEmpty() && DialupAccount != DoNotDialText) {
        // With the dial under way the check pauses here, and CheckProgress goes on once the dialer
        // is done. If the dial cannot be started, the check runs without it, and dialed_ stays
        // false so that the end does not hang up a link this check did not bring up.
        if (dialer_.StartDial && dialer_.StartDial(DialupAccount, dialerNotify_.Notify())) {
            waitingDialer_ = true;
            dialed_ = true;
            Changed();
            return;
        }
    }
    CheckAllStep(true);
}

// Starts at most one job per call and returns; CheckProgress calls again with false when that job
// is done. seqTab_ and seqSide_ hold the place in between. Sides that are not included or do not
// start are passed over, and when no tab is left or the user cancelled, the check ends.
void TMailClientWindow::CheckAllStep(bool fromFirstAccount)
{
    if (popRunning_ || smtpRunning_)
        return;
    if (fromFirstAccount) {
        seqTab_ = 0;
        seqSide_ = 0;
    }
    while (!cancelled_ && seqTab_ < Tabs.size()) {
        const QByteArray account = Tabs[seqTab_];
        if (account == NewAccountName) {
            ++seqTab_;
            seqSide_ = 0;
            continue;
        }
        Selected = seqTab_;
        ShowAccountSummary();
        const bool popFirst = AccountBool(account, MailAccountKey::PopAuthDelay, false);
        while (seqSide_ < 2) {
            // Without the POP-first switch, side 0 gives SMTP and side 1 gives POP; with it, side
            // 0 gives POP and side 1 SMTP.
            const bool pop = (seqSide_ == 0) == popFirst;
            // Counted up before the start, so the next call continues with the other side instead
            // of repeating this one.
            ++seqSide_;
            const bool include = AccountBool(account, pop ? MailAccountKey::IncludePop : MailAccountKey::IncludeSmtp, true);
            if (include && (pop ? StartPOP() : StartSMTP(false)))
                return;
        }
        ++seqTab_;
        seqSide_ = 0;
    }
    EndCheckAll();
}

void TMailClientWindow::EndCheckAll()
{
    // Hangs up only when this check did the dialing and the user still wants both options.
    if (DialFirst && ThenHangup && dialed_ && dialer_.HangUp)
        dialer_.HangUp();
    dialed_ = false;
    busy_ = false;
    checkAll_ = false;
    if (!Tabs.isEmpty())
        Selected = 0;
    ShowAccountSummary();
    CheckAllEnabled = true;
    ScheduleAutoCheck();
    Changed();
}

// Ends a check whose dial failed. No account has been visited yet, so the selection stays where it
// is.
void TMailClientWindow::AbandonCheckAll()
{
    busy_ = false;
    checkAll_ = false;
    CheckAllEnabled = true;
    ScheduleAutoCheck();
    Changed();
}

bool TMailClientWindow::DialerDone() const
{
    // A dialer without this callback counts as done, so a check cannot wait for it forever.
    return !dialer_.OperationDone || dialer_.OperationDone();
}

QByteArray TMailClientWindow::DialerError() const
{
    return dialer_.ErrorText ? dialer_.ErrorText() : QByteArray();
}

void TMailClientWindow::CheckProgress()
{
    // Set again before anything else, so polling goes on whatever the steps below decide.
    if (progressTimer_)
        progressTimer_->SetDueTime(ProgramNow() + kSecond);
    if (waitingDialer_ && DialerDone()) {
        waitingDialer_ = false;
        if (!DialerError().isEmpty())
            AbandonCheckAll();
        else if (checkAll_)
            CheckAllStep(true);
    }
    if (popRunning_ && workers_->PopDone()) {
        // Bars, controls and the running mark are reset before the next step: CheckAllStep returns
        // at once while a side is marked as running, and StartSide disables the controls again for
        // the job it starts.
        PopBars = TMailClientBars{1, 0, 1, 0};
        PopControlsEnabled = true;
        popRunning_ = false;
        if (checkAll_)
            CheckAllStep(false);
        else {
            busy_ = false;
            ScheduleAutoCheck();
        }
        Changed();
    }
    // The POP step above may just have started an SMTP job. Its Done flag was cleared at the
    // start, so an old result does not end it here.
    if (smtpRunning_ && workers_->SmtpDone()) {
        SmtpBars = TMailClientBars{1, 0, 1, 0};
        SmtpControlsEnabled = true;
        smtpRunning_ = false;
        if (checkAll_)
            CheckAllStep(false);
        else {
            busy_ = false;
            ScheduleAutoCheck();
        }
        Changed();
    }
}

void TMailClientWindow::CancelButtonClick()
{
    // The running marks are left alone: the threads need a moment to stop, and until CheckProgress
    // sees them done, that side cannot be started again. With checkAll_ cleared, their end does
    // not lead on to the next account.
    cancelled_ = true;
    workers_->CancelPop();
    workers_->CancelSmtp();
    if (dialed_) {
        if (dialer_.HangUp)
            dialer_.HangUp();
        waitingDialer_ = false;
    }
    dialed_ = false;
    checkAll_ = false;
    busy_ = false;
    CheckAllEnabled = true;
    Changed();
}

// --- Messages -----------------------------------------------------------------------------------

void TMailClientWindow::TakeStatus(TThreadStringList& queue)
{
    QByteArrayList lines;
    if (queue.TryTakeAll(&lines))
        PendingStatus += lines;
}

void TMailClientWindow::SideMessage(bool smtp)
{
    TakeStatus(smtp ? SmtpStatus : PopStatus);
    TMailClientBars& bars = smtp ? SmtpBars : PopBars;
    if (smtp) {
        const TSmtpProgress* p = workers_->SmtpProgress();
        if (p)
            bars = {p->MessageMax, p->MessagePosition, p->AccountMax, p->AccountPosition};
    } else {
        const TPopProgress* p = workers_->PopProgress();
        if (p)
            bars = {p->MessageMax, p->MessagePosition, p->AccountMax, p->AccountPosition};
    }
    // The name kept at the start of the job picks the log file. CheckProgress comes last here
    // because it may start the next account's job, which changes this name, and because it resets
    // the bars filled above.
    const QByteArray account = smtp ? smtpAccount_ : popAccount_;
    if (!LogsFolder.isEmpty() && !account.isEmpty())
        TryAppendThreadListToFile(LogFileName(smtp, account), smtp ? SmtpLog : PopLog);
    Changed();
    CheckProgress();
}

void TMailClientWindow::PopMessage()
{
    SideMessage(false);
}

void TMailClientWindow::SmtpMessage()
{
    SideMessage(true);
}

void TMailClientWindow::DialerMessage()
{
    QByteArrayList lines;
    if (dialer_.TakeDisplayLines && dialer_.TakeDisplayLines(lines))
        PendingStatus += lines;
    Changed();
    CheckProgress();
}

// --- Automatic checks ---------------------------------------------------------------------------

void TMailClientWindow::ScheduleAutoCheck()
{
    if (!autoTimer_)
        return;
    if (!AutoCheck) {
        CheckLabel.clear();
        autoTimer_->Cancel();
        nextCheck_ = 0;
        Changed();
        return;
    }
    TDateTime due = 0;
    int period = 0;
    // A numeric period takes precedence over the lines of the schedule file. With Hours set it is
    // turned into minutes, so "2" becomes 120; an offset that is not a number counts as 0.
    if (IsNumberText(PeriodText, period)) {
        int offset = 0;
        if (!IsNumberText(AfterText, offset))
            offset = 0;
        due = autoTimer_->ScheduleNext(Hours ? period * 60 : period, offset);
    } else if (!ScheduleLines.isEmpty()) {
        const TDateTime now = ProgramNow();
        const double today = double(qint64(now));
        for (const QByteArray& line : std::as_const(ScheduleLines)) {
            const double time = ParseTimeOfDay(line);
            if (time < 0 || time >= 1)
                continue;
            // Today's date plus the time as a fraction of a day, moved to tomorrow if already
            // past. At 45000.75 (18:00), a line for 06:00 gives 45001.25 and one for 21:00 gives
            // 45000.875; the earlier, 21:00 today, is taken.
            TDateTime candidate = today + time;
            if (candidate < now)
                candidate += 1;
            if (due == 0 || candidate < due)
                due = candidate;
        }
        if (due != 0)
            autoTimer_->SetDueTime(due);
    }
    // Zero means that no time could be found; the timer is cancelled so that an earlier due time
    // does not fire, and the label says so.
    if (due == 0)
        autoTimer_->Cancel();
    nextCheck_ = due;
    CheckLabel = due != 0 ? "Next: " + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), due)
                          : QByteArrayLiteral("Next: error");
    Changed();
}

void TMailClientWindow::AutoCheckDue()
{
    CheckAllButtonClick();
    // CheckAllButtonClick does nothing while a job is running, so the next time is set here in
    // either case and a skipped check does not end the series.
    ScheduleAutoCheck();
}
