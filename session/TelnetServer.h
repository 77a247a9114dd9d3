#pragma once
// TTelnetServer: the core of the telnet server window. It listens on one or more TCP ports,
// refuses blacklisted addresses, gives each accepted connection one of ten channel slots, asks for
// a login (user name and a password or a challenge response), throws out an older connection of
// the same user, and runs the slot's session engine over the connection until it ends or stays
// silent for InactivitySeconds. Slot 0 is the "Status" page. An address whose logins fail
// MaxFailedLogins times within BlacklistHours is blacklisted as a bogus name is.
//
// Threads: the owner (the window, a test) creates the server, sets the fields and calls
// SetEnabled on its own thread. Each port has an accept thread; each accepted connection is
// handled start to end on a thread of its own (HandleConnection), which alone steps its slot's
// engine. Everything a slot shares (in-use flag, callsign, connection, deadline, abort request)
// is read and written under the slot's lock. OnChannelChanged is called from connection threads
// (the window posts its tab refresh, ChannelChanged, to the main thread). SetEnabled(false) and
// the destructor close the ports, end every connection and wait for their threads.

#include "ProgramClock.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QRecursiveMutex>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TSessionEngine;
class TSystemsEntry;

namespace TelnetServerKeys {
inline constexpr char Section[] = "Telnet Server";
inline constexpr char Port[] = "Telnet port";
inline constexpr char Enabled[] = "Enabled";
inline constexpr char DefaultPassword[] = "Default Password";
inline constexpr char SystemSection[] = "TelnetServer";
inline constexpr char System[] = "System";
}  // namespace TelnetServerKeys

inline constexpr char SoftIPBlackListFileName[] = "IPBlackList.txt";
inline constexpr char HardIPBlackListFile[] = "HardIPBlackList.txt";
inline constexpr char DefaultTelnetServerPorts[] = "50001";
// Built-in defaults of "Default Password": a Tidewick server's, and everybody else's.
inline constexpr char TidewickServerDefaultPassword[] = "TWKtelnet";
inline constexpr char StationDefaultPassword[] = "BVTtelnet";

// One accepted connection over a POSIX socket. Reads come from its handler thread; writes may come
// from any thread under the slot's lock. Close only shuts the socket; the descriptor is released
// when the object is freed by its handler.
class TTelnetServerConnection
{
public:
    TTelnetServerConnection(int fd, const std::atomic<bool>* stop);
    ~TTelnetServerConnection();
    TTelnetServerConnection(const TTelnetServerConnection&) = delete;
    TTelnetServerConnection& operator=(const TTelnetServerConnection&) = delete;

    bool IsConnected() const;
    // What is waiting (bytes left over from ReadLine first), about a megabyte at most, without
    // waiting.
    QByteArray ReadAvailable();
    // Waits up to ms for data; false when the connection ended.
    bool WaitReadable(int ms);
    // A line up to CR or LF (the line end dropped; CR LF, CR NUL and LF CR are one end, also when
    // the second byte comes later); whatever came when timeoutMs passes or the connection ends; at
    // most maxLength bytes (the line ends there).
    QByteArray ReadLine(int timeoutMs, int maxLength);
    // True when an LF ended the last line, alone or after its CR as far as it has come (the caller
    // ends its lines with CR LF or LF).
    bool LineFeedFollows();
    // Telnet commands (IAC ...) are taken out of what is read until this is called, and nothing is
    // answered; from then on every byte is data (the session's binary transfers).
    void EndTelnetCommands();
    bool Write(const QByteArray& data);
    void Close();
    QByteArray PeerAddress() const { return peer_; }
    QByteArray LocalPort() const { return localPort_; }

private:
    static constexpr qsizetype kReadLimit = 1 << 20;

    bool Stopping() const;
    // Reads what the socket holds until pending_ holds limit bytes or more (or a megabyte came).
    void Receive(qsizetype limit);
    // Appends received bytes to pending_, telnet commands taken out while they are looked for.
    void Take(const char* data, qsizetype size);
    // Drops the second byte of a two-byte line end whose first byte ended the last line.
    void SkipLineEndRest();

    // Where the telnet command reader stands between reads.
    enum class TCommandState : quint8 { Data, Command, Option, Subnegotiation, SubnegotiationCommand };

    int fd_;
    const std::atomic<bool>* stop_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> peerClosed_{false};
    std::mutex writeLock_;
    QByteArray pending_;
    QByteArray peer_, localPort_;
    bool telnetCommands_ = true;
    TCommandState commandState_ = TCommandState::Data;
    char lineEnd_ = 0;  // the end of the last line while its pair may still come
    bool lineFeed_ = false;
};

// One channel slot (numbers 0 to 10).
class TTNSDataEntry
{
public:
    explicit TTNSDataEntry(int number);
    ~TTNSDataEntry();

    TDateTime ConnectTime = 0;
    TDateTime Deadline = 0;
    const int Number;
    bool InUse = false;
    QByteArray Callsign;
    bool AbortRequested = false;
    int AbortedBy = 0;
    std::unique_ptr<TSessionEngine> Session;  // window name "TNS." + n
    TTelnetServerConnection* Connection = nullptr;
    // Text lines go out ended by CR LF (copies of this program, terminals); B2F clients of other
    // makes read CR alone, and an LF breaks them.
    bool CrLfLines = true;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    bool TryLock() { return lock_.try_lock(); }
    // Times, callsign, flags, aborted-by and connection cleared; the session reset.
    void Reset();

private:
    QRecursiveMutex lock_;
};

class TTelnetServer
{
public:
    static constexpr int SlotCount = 11;

    // Slots 0 to 10 with their sessions (channel n, BBS mode on, OnSendData bound); prepareSession
    // gets each session first (its protocol layers, folders). The two blacklists are read from
    // CommonRootPath.
    explicit TTelnetServer(std::function<void(TSessionEngine&)> prepareSession = nullptr);
    ~TTelnetServer();
    TTelnetServer(const TTelnetServer&) = delete;
    TTelnetServer& operator=(const TTelnetServer&) = delete;

    // --- Settings ---
    QByteArray Ports = QByteArrayLiteral("50001");  // comma list
    QByteArray SystemName;
    QByteArray DefaultPassword;
    QByteArray BindAddress = QByteArrayLiteral("0.0.0.0");
    QByteArray SIDName = QByteArrayLiteral("Brevant");
    QByteArray SIDVersion;
    bool StampAllOutgoing = false;
    bool StampAllIncoming = false;
    // Limits (seconds; the tests shorten them).
    int InactivitySeconds = 130;
    int LoginTimeoutMs = 60000;
    int DuplicateWaitMs = 10000;
    double BlacklistHours = 1;
    // Failed logins from one address within BlacklistHours that blacklist it.
    int MaxFailedLogins = 5;
    static constexpr int MaxLoginLineLength = 256;

    // [Telnet Server] "Telnet port", "Default Password" (the built-in default when empty),
    // [TelnetServer] "System" (the first enabled system when not found); returns "Enabled".
    bool LoadSettings();
    void SaveSettings();

    // --- Listening ---
    // One listener per port of Ports; each failure is a status line and the next port is tried.
    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }
    std::vector<quint16> ListeningPorts() const;

    // --- Login and slots ---
    // byResponse (when given) tells whether the answer was a challenge response rather than a
    // password.
    bool CheckLogin(const QByteArray& name, const QByteArray& challenge, const QByteArray& answer,
                    bool* byResponse = nullptr);
    TTNSDataEntry& Slot(int n) { return *slots_[n]; }
    // The tab refresh: caption (the callsign while in use, else "Chan " + n; "Status" for 0) and
    // whether it is highlighted; writes the soft blacklist when it changed. False when the slot's
    // lock could not be had at once (counted in FailedTryLocks).
    bool ChannelChanged(int n, QByteArray& caption, bool& highlighted);
    std::atomic<int> FailedTryLocks{0};
    // A connected connection with a connected session on one of slots 1 to 10 (close question).
    bool SessionInProgress();
    // A time-stamped link message on slot n's page.
    void ShowStatusLine(int n, const QByteArray& text);
    void SaveSoftBlacklist();

    TThreadStringList SoftBlacklist;  // address=time stamp
    TThreadStringList HardBlacklist;  // address=text; never written

    // Called with the slot number after a slot changed (connection threads).
    std::function<void(int slot)> OnChannelChanged;

    // The session engine's write-back for a slot.
    void SessionSendData(const QByteArray& data, bool binary, int slot);
    // TCPServerExecute: one accepted connection, start to end.
    void HandleConnection(TTelnetServerConnection& connection);

private:
    struct TListener {
        int Fd = -1;
        quint16 Port = 0;
        std::thread AcceptThread;
    };
    struct TWorker {
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void AcceptLoop(TListener* listener);
    void ReapWorkers(bool all);
    void Notify(int slot);
    bool IsBlacklisted(const QByteArray& address);
    void Blacklist(const QByteArray& address);
    // Counts a failed login of the address; true when it reached MaxFailedLogins.
    bool CountFailedLogin(const QByteArray& address);
    void PrepareContactLog(TTNSDataEntry& slot);
    void SendTextAndEcho(TTelnetServerConnection& connection, TTNSDataEntry& slot, const QByteArray& text);
    void ReadChannelData(TTNSDataEntry& slot);
    void EndSessionLink(TTNSDataEntry& slot);
    TSystemsEntry* System() const;
    int TakeSlot(TTelnetServerConnection& connection);
    void RunSession(TTNSDataEntry& slot, TTelnetServerConnection& connection);

    std::vector<std::unique_ptr<TTNSDataEntry>> slots_;
    std::vector<std::unique_ptr<TListener>> listeners_;
    std::atomic<bool> stop_{false};
    bool enabled_ = false;
    std::mutex workersLock_;
    std::list<std::unique_ptr<TWorker>> workers_;
    std::mutex takeLock_;  // slot taking
    std::mutex failedLock_;
    // Address -> failed logins and the time of the first one.
    std::map<QByteArray, std::pair<int, TDateTime>> failedLogins_;
};
