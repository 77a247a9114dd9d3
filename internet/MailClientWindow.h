#pragma once
// The rules of the mail client window: the account tabs and their summaries, the account commands,
// starting the SMTP and POP3 workers for one account or for every account in turn ("Check All"),
// dialing first and hanging up afterwards, the automatic-check schedule, and what the workers'
// notifications change. The window shows the state kept here and calls these steps; OnChanged
// tells it to look again.
//
// Threads: main thread only. The workers and the dialer call NotifyPop, NotifySmtp and NotifyDialer
// on their own threads; the window posts them to itself and then calls PopMessage, SmtpMessage or
// DialerMessage here.

#include "DetachableNotify.h"
#include "MailAccounts.h"
#include "Pop3Client.h"
#include "ProgramClock.h"
#include "SmtpClient.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>

class TSubTimer;

inline constexpr char MailClientPlacementName[] = "Mail Client Window";
inline constexpr char MailClientScheduleFileName[] = "MailClientSked.txt";
inline constexpr char DoNotDialText[] = "(do not dial)";

namespace MailClientKey {
inline constexpr char AutoCheck[] = "Auto Check";
inline constexpr char AutoPeriod[] = "Auto Period";
inline constexpr char AutoTime[] = "Auto Time";
inline constexpr char Hours[] = "Hours";
inline constexpr char DialupAccount[] = "Dialup Account";
inline constexpr char DialFirst[] = "Dial First";
inline constexpr char ThenHangup[] = "Then Hangup";
}  // namespace MailClientKey

// The two workers as the window drives them (the client threads; tests put in their own).
class TMailClientWorkers
{
public:
    virtual ~TMailClientWorkers() = default;
    // Each clears the side's done flag and offers the job; false when the worker is still busy.
    virtual bool StartPop(const TPopJob& job) = 0;
    virtual bool StartSmtp(const TSmtpJob& job) = 0;
    virtual bool PopDone() const = 0;
    virtual bool SmtpDone() const = 0;
    virtual void CancelPop() = 0;
    virtual void CancelSmtp() = 0;
    // Stops the worker and waits up to 10 s; false when it did not stop.
    virtual bool StopPop() = 0;
    virtual bool StopSmtp() = 0;
    virtual const TPopProgress* PopProgress() const = 0;
    virtual const TSmtpProgress* SmtpProgress() const = 0;
};

// The dialer as the window uses it (LinkDialer.h unless a test puts in another).
struct TMailClientDialer {
    std::function<bool(const QByteArray& entry, const std::function<void()>& notify)> StartDial;
    std::function<bool()> HangUp;
    std::function<bool()> OperationDone;
    std::function<QByteArray()> ErrorText;
    std::function<bool(QByteArrayList& names)> PhoneBookEntries;
    std::function<bool(QByteArrayList& lines)> TakeDisplayLines;
};
TMailClientDialer LinkDialerForMailClient();

// One side's progress bars.
struct TMailClientBars {
    qint64 MessageMax = 1, MessagePosition = 0;
    int AccountMax = 1, AccountPosition = 0;
};

class TMailClientWindow
{
public:
    // Null workers: the SMTP and POP3 client threads. An empty dialer: the link dialer.
    explicit TMailClientWindow(std::unique_ptr<TMailClientWorkers> workers = nullptr,
                               TMailClientDialer dialer = TMailClientDialer{});
    ~TMailClientWindow();
    TMailClientWindow(const TMailClientWindow&) = delete;
    TMailClientWindow& operator=(const TMailClientWindow&) = delete;

    // --- Set by the window ---
    std::function<void()> NotifyPop, NotifySmtp, NotifyDialer;  // any thread
    std::function<void()> OnChanged;                            // main thread
    QByteArray ProductName = QByteArrayLiteral("Brevant");

    // --- Settings and controls (the window mirrors them) ---
    bool AutoCheck = false;
    QByteArray PeriodText, AfterText;
    bool Hours = false;
    QByteArray DialupAccount;
    bool DialFirst = false;
    bool ThenHangup = false;
    QByteArrayList DialupEntries;  // "(do not dial)" and the phone-book entries

    // --- What the window shows ---
    QByteArrayList Tabs;
    int Selected = -1;
    QByteArray PopSummary, SmtpSummary;
    QByteArray CheckLabel;
    bool PopControlsEnabled = true, SmtpControlsEnabled = true, CheckAllEnabled = true;
    TMailClientBars PopBars, SmtpBars;
    QByteArrayList PendingStatus;  // lines for the status box; the window takes them

    // --- Steps ---
    // Account tabs, dial-up entries, settings, schedule lines, timers.
    void FormCreate();
    // Writes the settings of the window's table.
    void SaveSettings() const;
    // Cancels both timers, stops both workers (logged when one does not stop in time).
    void FormClose();

    bool Busy() const { return busy_; }
    bool PopRunning() const { return popRunning_; }
    bool SmtpRunning() const { return smtpRunning_; }
    bool CheckAllRunning() const { return checkAll_; }
    bool WaitingForDialer() const { return waitingDialer_; }
    bool Dialed() const { return dialed_; }
    QByteArray SelectedAccount() const;

    // Refused (false) while busy.
    bool SelectTab(int index);
    void ShowAccountSummary();
    static QByteArray PopSummaryText(const QByteArray& account);
    static QByteArray SmtpSummaryText(const QByteArray& account);

    // New: adds and selects "New Account" (the window then opens the settings dialog); false while
    // busy.
    bool NewAccount();
    // Delete after the question was answered Yes; the tab after it moves up.
    void DeleteSelectedAccount();
    // The account of the selected tab was renamed by the settings dialog.
    void AccountRenamed(const QByteArray& newName);

    bool StartPOP();
    bool StartSMTP(bool force);
    void POPButtonClick();
    void SMTPButtonClick();
    void CheckAllButtonClick();
    void CancelButtonClick();
    void CheckAllStep(bool fromFirstAccount);
    void CheckProgress();

    // Window messages from the workers and the dialer.
    void PopMessage();
    void SmtpMessage();
    void DialerMessage();

    void ScheduleAutoCheck();
    void AutoCheckDue();
    TDateTime NextCheck() const { return nextCheck_; }
    QByteArrayList ScheduleLines;  // "MailClientSked.txt" when it existed at creation

    // The status of the Inbox message whose file is the cleaned message id + ".msg"; any thread.
    static QByteArray GetInboxStatus(const QByteArray& messageId);
    // The POP3 picky list of an account (empty unless the gateway system's "POP Picky Mode").
    static QByteArray BuildPickyList(const QByteArray& account);
    // "<logs folder>POP.<account>.log" / "SMTP.<account>.log".
    static QByteArray LogFileName(bool smtp, const QByteArray& account);

    TSubTimer* AutoTimer() const { return autoTimer_.get(); }
    TSubTimer* ProgressTimer() const { return progressTimer_.get(); }
    TThreadStringList PopStatus, PopLog, SmtpStatus, SmtpLog;

private:
    void Changed();
    void EndCheckAll();
    void AbandonCheckAll();
    bool DialerDone() const;
    QByteArray DialerError() const;
    void TakeStatus(TThreadStringList& queue);
    void SideMessage(bool smtp);
    bool StartSide(bool smtp);

    std::unique_ptr<TMailClientWorkers> workers_;
    TMailClientDialer dialer_;
    // The dialer may call its notify after the window is gone.
    TDetachableNotify dialerNotify_{[this] {
        if (NotifyDialer)
            NotifyDialer();
    }};
    std::unique_ptr<TSubTimer> autoTimer_, progressTimer_;
    bool busy_ = false, popRunning_ = false, smtpRunning_ = false;
    bool waitingDialer_ = false, dialed_ = false, cancelled_ = false, checkAll_ = false;
    bool forceSmtp_ = false;
    int seqTab_ = 0, seqSide_ = 0;
    QByteArray popAccount_, smtpAccount_;  // accounts of the running jobs
    TDateTime nextCheck_ = 0;
};
