#pragma once
// The telnet client link: TTelnetLogin answers a network station's login prompts, and
// TTelnetClientThread (one per telnet client window) opens the TCP connection, retries while the
// network comes up, logs in and pumps bytes between the socket and the window's session engine.
//
// Threads: the window creates the thread on the main thread, fills the connection fields while it
// waits between connections, and calls StartConnection to run one. The thread alone reads the
// socket, resolves and connects. SendData (the engine's OnSendData) runs on the main thread and
// only queues the bytes: the thread writes them, so a slow or stalled peer never holds the window.
// The engine is stepped only on the main thread: the thread queues the link state and received
// data, and the window's timer hands them over with PumpSession (which also forwards the engine's
// disconnect request). Display lines (ShowLinkMessage and friends) go straight into the engine's
// thread-safe display queue. Stop (or the destructor) ends the thread: stop flag, connection
// shut, bounded wait.

#include "ProgramClock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class TEvent;
class TSessionEngine;
class TTcpConnection;

// Mixed into every station-login response; the telnet server uses the same text.
inline constexpr char TelnetLoginFixedText[] = "Brevant telnet logon!";
static_assert(sizeof(TelnetLoginFixedText) == 22, "the login text has 21 characters");
// Stands for an empty password in a challenge response.
inline constexpr char TelnetNoPassword[] = "blankentry";

// The client's side of the station login. Feed gets every byte received before the login ends.
class TTelnetLogin
{
public:
    enum : qint8 { NotConnected = 0, WaitCallsign = 1, WaitPassword = 2, LoggedIn = 3 };
    // The buffer keeps at most this many bytes (the newest) while waiting for a prompt.
    static constexpr int BufferLimit = 4096;

    QByteArray Callsign;
    QByteArray Password;

    void Start();  // state WaitCallsign, buffer cleared
    void Reset();  // state NotConnected
    qint8 State() const { return state_; }
    const QByteArray& Buffer() const { return buffer_; }

    // Adds the bytes and answers a prompt found in the buffer: the line to send (with CR LF) and
    // the text to show as own sent text (the password masked). False when nothing was answered.
    bool Feed(const QByteArray& data, QByteArray& send, QByteArray& shown);

    // The prompt word (any case) and the first ":" after it in the same line (the word in an
    // earlier line is banner text); the challenge is the number between "(" and ")" inside that
    // prompt. False when there is no prompt yet; pending is set when the word stands in the last
    // line, its ":" still to come.
    static bool FindPrompt(const QByteArray& buffer, const QByteArray& word, QByteArray& challenge,
                           bool* pending = nullptr);

private:
    qint8 state_ = NotConnected;
    QByteArray buffer_;
};

// Result of a host-name lookup: an IPv4 address, or an error code (11001 host not found, 11004
// no data record, 11003 other) and its text.
struct TTelnetResolveResult {
    QByteArray Address;
    int ErrorCode = 0;
    QByteArray ErrorText;
};

class TTelnetClientThread : public QThread
{
public:
    // Installs SendData as the session's OnSendData. The session outlives the thread.
    explicit TTelnetClientThread(TSessionEngine* session);
    ~TTelnetClientThread() override;  // Stop, then the connection closed
    TTelnetClientThread(const TTelnetClientThread&) = delete;
    TTelnetClientThread& operator=(const TTelnetClientThread&) = delete;

    // --- Connection fields (set by the window while the thread waits) ---
    QByteArray Host;
    int Port = 0;
    bool SlowLink = false;
    QByteArray RemoteCallsign;
    QByteArray Callsign;
    QByteArray Password;
    int Timeout = 60;  // seconds: the connect window and the inactivity limit
    // A write that moves nothing this long ends the link (the peer stopped reading).
    int SendStallMs = 10000;
    // Pause between connect attempts.
    int RetryIntervalMs = 3000;
    // Host-name lookup; the default asks the system's resolver (numeric addresses pass as they are).
    std::function<TTelnetResolveResult(const QByteArray& host)> Resolve;

    // Set by the window's Disconnect and Cancel.
    std::atomic<bool> Cancel{false};

    // Starts the thread when needed and runs one connection.
    void StartConnection();
    // Stop request, connection shut, start event set; waits up to 10 s. True when the thread ended.
    bool Stop();
    // The session's send callback (main thread); binary and channel are not used.
    void SendData(const QByteArray& data, bool binary, int channel);
    // Ends the login and shuts the connection (any thread).
    void Disconnect();
    // Shuts the connection at once; true.
    bool CloseConnection();
    // Main thread, every tick: link state changes and received data into the session (which runs
    // its steps), and the session's disconnect request to the thread.
    void PumpSession();
    // Called on the thread when a link event starts waiting for PumpSession, so that the window
    // pumps at once instead of on its next tick. Empty clears it; once this returns the old hook
    // is no longer called.
    void SetQueuedHook(std::function<void()> hook);

    qint8 LoginState() const { return loginState_.load(); }
    QByteArray PeerAddress() const;
    QByteArray ErrorText() const;
    bool IsConnected() const;
    bool Done() const { return done_.load(); }

    // Default lookup: numeric IPv4 as it is, else getaddrinfo (IPv4).
    static TTelnetResolveResult ResolveHost(const QByteArray& host);

protected:
    void run() override;

private:
    enum class TLinkEvent { Up, Data, Down };
    struct TQueued {
        TLinkEvent Event;
        QByteArray Data;
    };

    bool Ending() const;
    bool Connect();
    void ProcessInput();
    // Writes what SendData queued, as far as the socket takes it now; false (with the cause) when
    // the connection failed or stalled for SendStallMs.
    bool FlushOutput(QByteArray& error);
    // The part of FlushOutput that writes; connectionLock_ held.
    void WriteOutputNow(QByteArray& error);
    bool OutputPending() const;
    void LogLine(const QByteArray& text, bool isError);
    void PostStatus(const QByteArray& text);
    void Enqueue(TLinkEvent event, const QByteArray& data = QByteArray());
    void CloseQuietly();
    void ShutConnection();
    bool SocketConnected();
    void RenewDeadline();
    void SetErrorText(const QByteArray& text);

    TSessionEngine* session_;
    std::unique_ptr<TEvent> startEvent_;
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> disconnectRequest_{false};
    std::atomic<qint8> loginState_{0};

    mutable QMutex connectionLock_;  // connection_, deadline_, peerAddress_, errorText_, output_
    std::unique_ptr<TTcpConnection> connection_;
    bool shutRequested_ = false;
    bool sendFailed_ = false;  // a write failed: the link is dead, later sends are dropped quietly
    QByteArray output_;        // queued by SendData, not yet written
    QElapsedTimer outputMoved_;  // since a byte of output_ last went out (or output_ began)
    int wakeFd_ = -1;            // written when output_ is left for the thread
    TDateTime deadline_ = 0;
    QByteArray peerAddress_;
    QByteArray errorText_;

    TTelnetLogin login_;  // thread only

    QMutex queueLock_;
    std::deque<TQueued> queue_;
    std::function<void()> queuedHook_;  // under queueLock_
};
