#pragma once
// TSYNCClientForm, "File Sync Client": the module window of the sync client. It owns the three sync
// threads (SYNC runs the script on Sync Now or the schedule, PUSH sends posted messages at once,
// PULL fetches single messages), dials first and hangs up through the link dialer when asked,
// posts the sync report, shows the threads' status lines, writes them to "FileSync.log" and records
// the time of the last good sync. What to do is decided by TSyncClientWindowRules; the window reads
// its controls into it and carries out the answers.
//
// Main thread only. The threads and the dialer reach the window through their queues and queued
// calls (their notifications run on their own threads).

#include "DetachableNotify.h"
#include "Form2.h"
#include "SyncClientWindowRules.h"
#include "ThreadStringList.h"

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TSubTimer;

class TSYNCClientForm : public TForm2
{
    Q_OBJECT

public:
    // Called for each thread after the window configured it and before it may start (tests point
    // the threads at their own host).
    using TThreadTuning = std::function<void(TSyncClientThread& thread, TSyncThreadIndex role)>;

    TSYNCClientForm(QWidget* owner, bool autoStarted = false, bool ownTaskbarButton = false,
                    TThreadTuning tuning = {});
    ~TSYNCClientForm() override;

    QComboBox* RemoteHostBox = nullptr;
    QLineEdit* TimeoutBox = nullptr;
    QLineEdit* TimeLimitBox = nullptr;
    QCheckBox* DetailsBox = nullptr;
    QCheckBox* ImmediateSendBox = nullptr;
    QCheckBox* TraceCheckBox = nullptr;
    QCheckBox* Base64Checkbox = nullptr;
    QCheckBox* AutoBox = nullptr;
    QLineEdit* PeriodBox = nullptr;
    QLineEdit* AfterBox = nullptr;
    QLabel* CheckLabel = nullptr;
    QCheckBox* DialBox = nullptr;
    QCheckBox* CheckFirstBox = nullptr;
    QComboBox* DialupAccountBox = nullptr;
    QCheckBox* HangupBox = nullptr;
    QPlainTextEdit* StatusMemo = nullptr;
    QPushButton* SyncButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QFrame* StatusPanel = nullptr;
    QLabel* StatusLabel = nullptr;

    // Yes/No questions (No the default); tests answer them themselves.
    std::function<int(QWidget* owner, const QByteArray& text)> Ask;

    TSyncClientWindowRules& Rules() { return rules_; }
    // Null when the thread was not made (PULL beside a custom script).
    TSyncClientThread* Thread(TSyncThreadIndex role) const { return threads_[role].get(); }
    const QByteArray& SystemName() const { return systemName_; }

    void SyncButtonClick();
    // Hands the script to the SYNC thread and starts the run; false while a run is in progress.
    bool SyncNow();
    void CancelButtonClick();
    void CloseButtonClick();
    void AutoBoxClick();
    void PeriodBoxChange();
    void UpdateSchedule();
    // The router posted a message for the host.
    void WMPostedForSync();
    void TriggerImmediateSend();
    // The threads' and the dialer's notifications.
    void WMSyncStatus();
    void WMDialerStatus();
    void PollTick();
    void WatchdogTimer();
    void AutoSyncTimer();
    void PostSyncReport();
    void DeleteUnsentSyncReports();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void ReadSettings();
    TSyncClientSettings ControlSettings() const;
    void MakeThreads();
    void SetFlags();
    void KeepConnectedClick();
    int TakeStatusLines();
    void TrimMemo();
    void AppendLog();
    void StopThreads();

    TSyncClientWindowRules rules_;
    TThreadTuning tuning_;
    TThreadStringList displayQueue_;
    TThreadStringList logQueue_;
    std::unique_ptr<TSyncClientThread> threads_[3];
    std::unique_ptr<TSubTimer> pollTimer_, watchdogTimer_, autoTimer_;
    TSyncClientSettings settings_;
    QByteArray systemName_;
    bool threadsStopped_ = false;
    // The dialer may call its notify after the window is gone; the call is queued to this window.
    TDetachableNotify dialerNotify_{[this] {
        QMetaObject::invokeMethod(this, [this] { WMDialerStatus(); }, Qt::QueuedConnection);
    }};
};

// The open window, or null.
extern TSYNCClientForm* SyncClientForm;

// The time of the last good sync (TDateTime, 0: never); set by the window, read by the others.
extern std::atomic<double> LastSyncTime;
