#pragma once
// TSMTPServer: the local SMTP server through which the e-mail programs on this PC or the LAN hand
// mail to the station. It listens on a comma list of ports, runs one dialogue per connection on
// that connection's thread, decides per recipient whether to take it (local mailbox, radio
// address, relay), and gives each message to the router ("received", source "SMTP.<user>") or
// writes it as an ".eml" file into a drop folder.
//
// Threads: the mail server window (or a test) sets the settings fields while the server is
// disabled, then calls SetEnabled; it may replace Users, IPBlacklist and UserBlacklist (under their
// locks) while it runs, and drains LogQueue, FailedLogons and TrafficQueue. Connection threads
// read the settings and lists and fill the queues; NotifyLog is called on a connection thread
// after each log line (the window posts its WM_USER + 9 to itself). SetEnabled(false) and the
// destructor stop the listeners and wait for every connection thread.

#include "MailServerLink.h"
#include "ProgramClock.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The state of one SMTP connection.
struct TSMTPDataEntry {
    TMailServerLink* Connection = nullptr;
    TDateTime LastGreeting = 0;
    int Number = 0;
    qint64 DataSize = 0;
    bool Greeted = false;
    QByteArrayList Data;
    int State = 0;  // 0 command, 1 data, 2 AUTH LOGIN user name, 3 AUTH LOGIN password
    QByteArray UserName, Password;
    QByteArray NameBeforeAuth;  // UserName before AUTH began; put back when the logon fails
    bool LoggedOn = false;
    bool LogonFailed = false;
    bool RelayAllowed = false;
    bool Relayed = false;
    bool DataTooLong = false;  // a data line passed the line limit: the message is refused at "."
    bool LineCrLf = true;      // the line in hand ended with CR LF (false: a bare LF)
    bool AfterCrLf = true;     // in data: the line before it ended with CR LF
    QByteArray Sender;
    QByteArray Recipients;  // ", "-joined; radio recipients carry "radio:"
    int AcceptedCount = 0;  // the items of Recipients
    int LocalCount = 0, RejectedCount = 0, RelayedCount = 0;
    QByteArray HeloName;
    QByteArray PeerIP;
    QByteArray HostName;
    QByteArray LocalIP, LocalPort;
};

class TSMTPServer
{
public:
    static constexpr int DataStateCommand = 0;
    static constexpr int DataStateData = 1;
    static constexpr int DataStateAuthUser = 2;
    static constexpr int DataStateAuthPassword = 3;
    static constexpr int MaxLineLength = 1048576;
    static constexpr int MaxPathLength = 256;  // RFC 5321: a MAIL FROM or RCPT TO address

    TSMTPServer();  // loads "HardIPBlackList.txt" from CommonRootPath
    ~TSMTPServer();
    TSMTPServer(const TSMTPServer&) = delete;
    TSMTPServer& operator=(const TSMTPServer&) = delete;

    // --- Settings (change only while disabled) ---
    QByteArray Ports = QByteArrayLiteral("25");
    bool RequireLogon = false;
    bool LocalOnly = true;
    bool LocalRelay = false;
    bool RelayEnabled = false;
    qint64 MaxMessageSize = 20971520;
    int MaxRecipients = 100;
    bool AllowSubaddresses = false;
    QByteArray LocalDomains;      // comma list
    QByteArray LimitedAddresses;  // comma list
    QByteArray DropFolder, RelayDropFolder;  // with a trailing "/", or empty
    QByteArray BindAddress = QByteArrayLiteral("0.0.0.0");
    QByteArray ProductName = QByteArrayLiteral("Brevant");
    QByteArray ProductVersion = QByteArrayLiteral("3.5.xx");
    QByteArray GatewayDomain;  // empty: the gateway system's primary domain
    int ReadTimeoutMs = 120000;
    // A second list of local users checked by AUTH (the POP3 server's LocalUsers); may be null.
    TThreadStringList* LocalUsers = nullptr;
    std::function<void()> NotifyLog;

    // --- Lists and queues ---
    TThreadStringList Users;          // name=password
    TThreadStringList LogQueue;
    TThreadStringList FailedLogons;   // peer addresses
    TThreadStringList IPBlacklist;
    TThreadStringList HardIPBlacklist;
    TThreadStringList TrafficQueue;   // user,local,rejected,relayed
    TThreadStringList UserBlacklist;  // name=time

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    // The ports listened on (the chosen ones for port 0), in the order of Ports.
    std::vector<quint16> ListeningPorts() const;

    // One whole connection on the calling thread (the listeners' handler; tests call it with a
    // scripted link).
    void TCPServerExecute(TMailServerLink& link);
    void ProcessCommand(const QByteArray& line, TSMTPDataEntry& entry);
    // storageFailed: the message could not be written (disk full, folder not writable).
    bool StoreMessage(TSMTPDataEntry& entry, QByteArray& text, bool& storageFailed);
    bool CheckLogon(TSMTPDataEntry& entry);
    bool IsTrustedHost(const QByteArray& address) const;
    bool SMTPSocketSend(const QByteArray& text, TSMTPDataEntry& entry);
    void AddLog(const QByteArray& text, int number, const QByteArray& tag);

    // The counter in drop-file names (0..999).
    int DropCounter() const;
    void SetDropCounter(int value);

private:
    void Reply(TSMTPDataEntry& entry, const QByteArray& text) { SMTPSocketSend(text, entry); }
    void ResetTransaction(TSMTPDataEntry& entry, bool counts);
    void DoHelo(TSMTPDataEntry& entry, bool ehlo, const QByteArray& argument);
    void DoAuth(TSMTPDataEntry& entry, const QByteArray& argument);
    void DoAuthLine(TSMTPDataEntry& entry, const QByteArray& line);
    void DoMail(TSMTPDataEntry& entry, const QByteArray& line);
    void DoRcpt(TSMTPDataEntry& entry, const QByteArray& line);
    void DoDataLine(TSMTPDataEntry& entry, const QByteArray& line);
    bool StoreInDropFolder(TSMTPDataEntry& entry, const QByteArray& trace, QByteArray& text, bool& storageFailed);
    bool StoreThroughRouter(TSMTPDataEntry& entry, const QByteArray& trace, const QByteArray& date, QByteArray& text,
                            bool& storageFailed);
    bool IsUser(const QByteArray& name);
    bool IsLocalDomain(const QByteArray& domain) const;
    QByteArray EffectiveGatewayDomain() const;

    bool enabled_ = false;
    std::vector<std::unique_ptr<TMailServerListener>> listeners_;
    std::mutex connectionsLock_;
    std::vector<TMailServerLink*> connections_;
    mutable std::mutex dropLock_;
    int dropCounter_ = 0;
};
