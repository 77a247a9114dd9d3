#pragma once
// TPOPServer: the local POP3 server from which the e-mail programs on this PC or the LAN fetch
// the mail the router has posted for "POP.<user>". Messages are served without the station's
// internal header fields; those the client deletes are filed as sent (with an "X-Delivered" trace
// line) when it quits; every other one goes back to Posted when the connection ends in any way.
//
// Threads: the mail server window (or a test) sets the settings fields while the server is
// disabled and calls SetEnabled; it may replace Users and IPBlacklist (under their locks) while
// it runs, saves LocalUsers when its Modified flag is set, and drains LogQueue and FailedLogons.
// Each connection runs on its own thread; message files are claimed per thread (MailClaims.h).
// NotifyLog is called on a connection thread after each log line (the window's WM_USER + 8).

#include "MailServerLink.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TMail;

// The loaded mailbox of one connection; item i is message number i + 1.
using TPOPMessages = std::vector<std::unique_ptr<TMail>>;

struct TPOPdataEntry {
    TPOPdataEntry();
    ~TPOPdataEntry();
    TMailServerLink* Connection = nullptr;
    int Number = 0;
    int State = 0;  // 0 Idle, 1 Authorization, 2 Transaction
    QByteArrayList Files;
    TPOPMessages Messages;
    QByteArrayList Deleted;
    QByteArray UserName;
    QByteArray Password = QByteArrayLiteral("<none>");
    int PassCount = 0;
    QByteArray PeerIP, HostName, LocalIP, LocalPort;
};

class TPOPServer
{
public:
    static constexpr int StateIdle = 0;
    static constexpr int StateAuthorization = 1;
    static constexpr int StateTransaction = 2;
    static constexpr int MaxLineLength = 16384;

    TPOPServer();
    ~TPOPServer();
    TPOPServer(const TPOPServer&) = delete;
    TPOPServer& operator=(const TPOPServer&) = delete;

    // --- Settings (change only while disabled) ---
    int Port = 110;  // 0: any free port (tests)
    QByteArray LocalDomains;  // comma list
    bool CreateLocal = false;
    bool LocalOnly = true;  // remote peers cannot log on
    QByteArray BindAddress = QByteArrayLiteral("0.0.0.0");
    QByteArray ProductName = QByteArrayLiteral("Brevant");
    QByteArray GatewayDomain;  // empty: the gateway system's primary domain
    int ReadTimeoutMs = 120000;
    std::function<void()> NotifyLog;

    // --- Lists and queues ---
    TThreadStringList Users;       // name=password
    TThreadStringList LocalUsers;  // name=password; Modified tells the window to save it
    TThreadStringList LogQueue;
    TThreadStringList FailedLogons;
    TThreadStringList IPBlacklist;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    quint16 ListeningPort() const;

    // One whole connection on the calling thread (the listener's handler; tests call it with a
    // scripted link).
    void TCPServerExecute(TMailServerLink& link);
    void ProcessCommand(const QByteArray& line, TPOPdataEntry& entry);
    bool CheckLogon(TPOPdataEntry& entry);
    void LoadMailbox(TPOPdataEntry& entry);
    bool POPsend(const QByteArray& text, TPOPdataEntry& entry, bool log);
    void AddLog(const QByteArray& text, int number, const QByteArray& tag);

    // Header lines, one empty line, the first bodyLines body lines (all when negative or more).
    static void BuildMessageLines(TMail& message, int bodyLines, QByteArrayList& lines);
    // MD5 of the lower-cased path, 32 lower-case hex digits.
    static QByteArray MessageUID(const QByteArray& file);

private:
    void DoPass(TPOPdataEntry& entry, const QByteArray& argument);
    void DoQuit(TPOPdataEntry& entry);
    void ReturnUnsent(TPOPdataEntry& entry, bool skipDeleted);
    // Message n (1-based) from the argument; false (after the reply) when it is none.
    bool MessageNumber(TPOPdataEntry& entry, const QByteArray& argument, int& n);
    void SendMessageLines(TPOPdataEntry& entry, const QByteArrayList& lines);
    QByteArray EffectiveGatewayDomain() const;

    bool enabled_ = false;
    std::unique_ptr<TMailServerListener> listener_;
    std::mutex connectionsLock_;
    std::vector<TMailServerLink*> connections_;
};
