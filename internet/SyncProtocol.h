#pragma once
// The sync protocol, client side: log in to the network's host with a challenge and an HMAC-MD5
// response, send one command at a time and read exactly one reply, and carry files in packed
// blocks (bzip2 with CRC-16 and length, framed in Base64 "#<10 digits>...$" or binary
// NUL <4-byte LE length> ... EOT).
//
// TSyncProtocol talks over a TSyncStream (SyncConnection.h has the TCP one; tests give an
// in-memory one). It belongs to the one thread that runs it (the sync client thread); Cancel, Quit
// and Terminated may be set from any thread. Every state change goes to the debug log with its
// cause; the password and the login response never reach any log or status line.
//
// Everything the host sends is outside input: a stated block length is capped (SyncMaxBlockLength)
// before a buffer grows for it, a line without CR is cut off at SyncMaxLineLength, a malformed reply
// is logged and dropped, and a file name the host gives must be a plain name inside its folder.

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>

#include <atomic>
#include <functional>
#include <stdexcept>

// --- The byte stream --------------------------------------------------------------------------

class TSyncStream
{
public:
    virtual ~TSyncStream() = default;
    // Connects within timeoutMs; false with the cause.
    virtual bool Connect(const QByteArray& host, quint16 port, int timeoutMs, QByteArray& error) = 0;
    virtual bool IsConnected() const = 0;
    // False (with the cause) when the bytes could not all be written.
    virtual bool Write(const QByteArray& bytes, QByteArray& error) = 0;
    // Appends what has arrived, waiting at most waitMs when nothing has. False once the peer has
    // closed the connection and every byte before the close has been handed out.
    virtual bool Read(QByteArray& bytes, int waitMs) = 0;
    virtual void Close() = 0;
};

// --- Framing ----------------------------------------------------------------------------------

inline constexpr char SyncBase64BlockStart = '#';
inline constexpr char SyncBase64BlockEnd = '$';
inline constexpr char SyncBinaryBlockStart = '\0';
inline constexpr char SyncBinaryBlockEnd = '\x04';
// Largest packed (binary) or encoded (Base64) block body we accept: above the largest packed file.
inline constexpr qsizetype SyncMaxBlockLength = 96 * 1024 * 1024;
// Longest reply line we wait for without its CR.
inline constexpr qsizetype SyncMaxLineLength = 64 * 1024;

enum class TSyncScan {
    Incomplete,  // more bytes are needed
    Complete,    // the first `length` bytes are one reply
    Malformed,   // no reply can ever complete here; `length` is the line's (0 when none)
};

// Looks for one reply at the front of the receive buffer: a line up to and including the first CR,
// or, when the last character before that CR is ">", the line followed by one whole block.
TSyncScan ScanSyncReply(const QByteArray& buffer, qsizetype& length, QByteArray& error);

// Packs a payload into a block of either form. An empty payload gives an empty packed part.
// False only when compression fails.
bool PackBlock(const QByteArray& payload, QByteArray& block, bool base64);
// Checks the framing (first and last byte, stated length against the real one), decodes and
// unpacks with the CRC-16 and length checks. False with the reason on any fault.
bool UnpackBlock(const QByteArray& block, QByteArray& payload, QByteArray* error = nullptr);

// --- Lines of the conversation ----------------------------------------------------------------

// The challenge of a login prompt: the text inside its first "(" and the matching ")", else the
// whole prompt; trimmed.
QByteArray SyncLoginChallenge(const QByteArray& prompt);
// The last two characters of the trimmed reply are "OK" (any case).
bool SyncReplyEndsOk(const QByteArray& reply);
// The reply's first line (up to the first CR), and the rest after that CR.
QByteArray SyncReplyFirstLine(const QByteArray& reply);
QByteArray SyncReplyRest(const QByteArray& reply);
// A directory payload line "name|size|date" as the list line "name=size;mm-dd-yy hh:nnAM/PM"
// (empty date when it does not parse). False for a name that is not a plain file name or that
// holds "=" (which ends the name in the list line).
bool ParseSyncDirectoryLine(const QByteArray& line, QByteArray& entry);
// Sorts directory list lines by a case-insensitive ASCII comparison of whole lines.
void SortSyncDirectory(QByteArrayList& list);
// A file name the host gives may be stored only when it is one plain name: not empty, not "." or
// "..", without "/", "\" or ":", without control characters or the characters a file name may
// not hold, and at most 255 bytes.
bool IsPlainSyncFileName(const QByteArray& name);

// What a "PULL" reply line announces: "PULL " + name "=" size ";" date " >".
struct TSyncPullOffer {
    QByteArray Uid;   // the announcement without " >", every ";" turned into "-"
    QByteArray Name;  // up to the first "="
    qint64 Size = 0;  // after "=" up to the next "-"; 0 when not a number
};
enum class TSyncPullReply { Nothing, Offer, NotPull, Unknown };
// rest: the text after "PULL " (set for Unknown and Offer).
TSyncPullReply ParseSyncPullLine(const QByteArray& firstLine, TSyncPullOffer& offer, QByteArray& rest);

// --- The connection ---------------------------------------------------------------------------

enum class TSyncState {
    NotConnected,   // no connection (also after an authentication failure)
    Connecting,     // opening the TCP connection to one host
    PromptAwaited,  // connected, waiting for the host's "Login" prompt
    AuthSent,       // ".AUTH" sent, waiting for its reply
    LoggedIn,       // ready for a command
    CommandSent,    // a command is out, its reply not yet read
    LoggedOff,      // "QUIT" acknowledged
    Dropped,        // the host closed the connection or a write failed
};
const char* SyncStateName(TSyncState state);

// A failure of the stream inside a command (closed connection, failed write).
class ESyncError : public std::runtime_error
{
public:
    explicit ESyncError(const QByteArray& message) : std::runtime_error(message.toStdString()) {}
    QByteArray Message() const { return QByteArray(what()); }
};

struct TSyncSettings {
    QByteArray HostList;       // host names or addresses separated by ","; tried in order
    quint16 Port = 21;
    QByteArray UserName;
    QByteArray Password;       // only ever the HMAC key
    bool Base64 = false;       // ask for and send Base64 blocks
    int TimeoutSeconds = 120;  // per command
    QByteArray SystemName;     // the sync system: source of pulled messages is SystemName + ".FTP"
};

class TSyncProtocol
{
public:
    explicit TSyncProtocol(TSyncStream& stream);

    TSyncSettings Settings;
    bool Details = false;  // "Show details" status lines
    bool Trace = false;    // "Trace" status lines
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Quit{false};
    std::atomic<bool> Terminated{false};

    // Status and error lines (the thread adds its stamp and name; errors also count for its run).
    std::function<void(const QByteArray& text)> OnStatus;
    std::function<void(const QByteArray& text)> OnError;

    // Run state; the thread clears ConnectionFailed and ErrorCount at the start of each run.
    bool AuthenticationFailed = false;
    bool ConnectionFailed = false;  // no host could be logged into in this run
    bool HasConnected = false;      // a connect was attempted in this run
    bool DisconnectRequested = false;
    int ErrorCount = 0;
    QByteArray ReceiveBuffer;      // bytes not yet part of a finished reply
    QByteArrayList DirectoryList;  // from "LIST": name=size;date, sorted

    TSyncState State() const { return state_; }
    // Logged in and the stream still up.
    bool Connected() const;

    bool SyncConnect(bool verbose);
    // Sends the command (when not empty) and reads one complete reply; empty when the deadline,
    // quit or termination came first, or the reply was malformed. At the deadline the connection
    // is dropped (a late reply would answer the next command). Throws ESyncError when the stream
    // fails.
    QByteArray SendAndReceive(const QByteArray& command);
    bool SyncGetDirectory(const QByteArray& pattern);
    bool SyncGetFile(const QByteArray& remote, const QByteArray& localFile, qint64 expectedSize);
    bool SyncPutFile(const QByteArray& remote, const QByteArray& localFile);
    // Pulls one message into the folder (empty: the user root); true also when the host had none.
    bool SyncPullFile(const QByteArray& localFolder);
    bool SYNCSendIdle();
    bool SyncLogoff();
    // Closes the stream quietly.
    void Disconnect(const QByteArray& cause = QByteArrayLiteral("disconnect"));

private:
    enum class EventKind { Reply, Deadline, Stopped };
    struct TEvent {
        EventKind Kind = EventKind::Stopped;
        QByteArray Reply;
    };

    // Waits for the next input: a complete reply, the deadline, or quit/termination. Throws
    // ESyncError when the host closed the connection.
    TEvent NextEvent();
    void Send(const QByteArray& command);
    void StartDeadline();
    bool Stopped() const;
    void SetState(TSyncState next, const QByteArray& cause);
    void Status(const QByteArray& text);
    void Error(const QByteArray& text);

    // Handlers of the login conversation, one per input.
    bool TryHost(const QByteArray& host, bool verbose);
    void HandlePrompt(const QByteArray& reply);
    void HandleAuthReply(const QByteArray& reply);
    void HandleExtraneous(const QByteArray& reply);
    void HandleClosed(const QByteArray& cause);
    void HandleMalformed(qsizetype lineLength, const QByteArray& why);

    TSyncStream& stream_;
    TSyncState state_ = TSyncState::NotConnected;
    QDeadlineTimer deadline_;
    QByteArray host_;
    QByteArray challenge_;
};
