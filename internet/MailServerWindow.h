#pragma once
// The rules of the mail server window: it owns the local POP3 and SMTP servers, configures them
// from the user [Mail Server] settings, builds their user list from the systems' user lists (and
// an optional other-users file), keeps the failed-logon lists, the IP blacklists and the SMTP
// per-user traffic limit, and writes the servers' dialogues to daily log files.
//
// Threads: everything here runs on the main thread (the 3-second sub-timer, the window's handlers).
// The servers' connection threads call NotifyPop/NotifySmtp after each log line; the window posts
// them to itself and then calls TakePopLog/TakeSmtpLog. Queues are taken with non-blocking tries.

#include "Pop3Server.h"
#include "ProgramClock.h"
#include "SmtpServer.h"
#include "StringList.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <map>
#include <memory>

class TSubTimer;

// Log sub-folders and file names of the two servers.
inline constexpr char SmtpServerLogFolder[] = "SMTP-Server Logs/";
inline constexpr char Pop3ServerLogFolder[] = "POP3-Server Logs/";
inline constexpr char MailServerPlacementName[] = "Mail Server Window";
inline constexpr int MailServerTimerSeconds = 3;
// UserBlacklist entries are dropped this long after they were set, whatever the traffic window.
inline constexpr int SmtpUserBlacklistHours = 26;

// One server's failed logons: lines address + "," + "yyyy/mm/dd hh:nn:ss".
struct TFailedLogonState {
    QByteArrayList List;
    TDateTime LastSave = 0;
    TDateTime LastPurge = 0;
    bool Changed = false;
    bool SavePending = false;     // changed since the last save
    bool PublishPending = false;  // the server's list was busy at the last try
    double IntervalDays = 1.0 / 24;
    int MaxCount = 20;
    QByteArray ListFile, BlacklistFile;  // names in CommonRootPath
    QByteArrayList Blacklist;            // the last one computed
};

// The SMTP traffic records: lines user,local,rejected,relayed,time.
struct TTrafficState {
    QByteArrayList List;
    TDateTime LastSave = 0;
    TDateTime LastEvaluation = 0;
    bool Changed = false;
    double WindowDays = 26.0 / 24;
    int MaxCount = 1000;
};

class TMailServerWindow
{
public:
    TMailServerWindow();
    ~TMailServerWindow();  // saves what is pending, frees the timer and both servers
    TMailServerWindow(const TMailServerWindow&) = delete;
    TMailServerWindow& operator=(const TMailServerWindow&) = delete;

    // --- Set before FormCreate ---
    QByteArray ProductName = QByteArrayLiteral("Brevant");
    QByteArray ProductVersion = QByteArrayLiteral("3.5.xx");
    QByteArray BindAddress = QByteArrayLiteral("0.0.0.0");  // both servers listen there
    // Called on a connection thread after each server log line (the window posts them to itself).
    std::function<void()> NotifyPop, NotifySmtp;
    // Lines for the two memos (own log lines: AddPopLogLine, AddSmtpLogLine); main thread.
    std::function<void(const QByteArray& line)> ShowPopLine, ShowSmtpLine;

    // --- Window steps ---
    // Domains and limited addresses of the systems, the other-users file, the failed-logon and
    // traffic lists, ApplySettings, and the timer (first due in 1 s).
    void FormCreate();
    // (Re)configures both servers from the settings and enables each that may run.
    void ApplySettings();
    // BindAddress, or 127.0.0.1 when the settings keep the servers to this machine.
    QByteArray ListenAddress();
    // Rebuilds UserList when a user list file changed; true when it did.
    bool RefreshUserList();
    // The 3-second work; re-arms the timer.
    void ServerTimer();
    // Empties both failed-logon lists; the next timer run publishes empty blacklists.
    void ClearBlacklists();
    // Writes the lists that changed since their last save (closing).
    void SavePending();

    // The server's queued log lines (taken without waiting), appended to its daily log file; the
    // lines for the memo. Empty when the queue is busy or empty or there is no server.
    QByteArrayList TakePopLog();
    QByteArrayList TakeSmtpLog();
    // Time stamp + text to the memo callback and the daily log file.
    void AddPopLogLine(const QByteArray& text);
    void AddSmtpLogLine(const QByteArray& text);

    // "POP enabled, port 110" / "POP disabled"; the same for SMTP.
    QByteArray PopSettingsText() const;
    QByteArray SmtpSettingsText() const;
    // Either server is switched on in the settings: the window hides instead of closing.
    bool EitherEnabled() const { return popEnabled_ || smtpEnabled_; }

    // LogsFolder + "<folder>" + "<prefix>_yyyy-mm-dd.log" for the program date.
    static QByteArray DailyLogFileName(bool smtp);

    // --- State, for the window and tests ---
    TPOPServer* PopServer() const { return pop_.get(); }
    TSMTPServer* SmtpServer() const { return smtp_.get(); }
    bool PopEnabled() const { return popEnabled_; }
    bool SmtpEnabled() const { return smtpEnabled_; }
    bool PopNoUsers() const { return popNoUsers_; }
    bool SmtpNoUsers() const { return smtpNoUsers_; }
    bool BlacklistsEnabled() const { return blacklistsEnabled_; }
    const QByteArray& LocalDomains() const { return localDomains_; }
    const QByteArray& LimitedAddresses() const { return limitedAddresses_; }
    const TStringList& UserList() const { return userList_; }
    TFailedLogonState& PopFailed() { return popFailed_; }
    TFailedLogonState& SmtpFailed() { return smtpFailed_; }
    TTrafficState& Traffic() { return traffic_; }
    TSubTimer* Timer() const { return timer_.get(); }

    // The steps of the timer run, one server at a time (tests call them directly).
    void ProcessFailedLogons(TThreadStringList& queue, TThreadStringList& ipBlacklist, TFailedLogonState& state);
    void ProcessTraffic();

private:
    void LoadFailedState(TFailedLogonState& state, const char* listFile, const char* blacklistFile,
                         const char* hoursKey, const char* countKey);
    void SaveFailedState(TFailedLogonState& state);
    void SaveTraffic();
    void GatherSystemValues();
    void AppendDailyLog(bool smtp, const QByteArrayList& lines);
    void AddOwnLogLine(bool smtp, const QByteArray& text);
    QByteArrayList TakeLog(bool smtp);

    QByteArray localDomains_, limitedAddresses_;
    std::unique_ptr<TSubTimer> timer_;
    std::unique_ptr<TPOPServer> pop_;
    std::unique_ptr<TSMTPServer> smtp_;
    bool popEnabled_ = false, smtpEnabled_ = false;
    std::map<QByteArray, QByteArray> userFileDates_;  // path -> file date text
    TStringList userList_;       // name=password
    QByteArray otherUsersFile_, otherUsersSection_, otherUsersDate_;
    bool popNoUsers_ = false, smtpNoUsers_ = false;
    bool blacklistsEnabled_ = false;
    TFailedLogonState popFailed_, smtpFailed_;
    TTrafficState traffic_;
};
