#pragma once
// TPop3Client: one POP3 job of one mail account, as a conversation over a TSmtpStream (the mail
// byte-stream seam of SmtpStream.h; the thread gives it a TSmtpSocketStream): connect (TLS from
// the first byte for a secure account), USER/PASS, STAT, UIDL, LIST when a download limit is set,
// then each message by the state of its uid in "UIDL.<account>.txt": fetched and handed to the
// router as "Received" from "POP.<account>", a notice stored instead of a message over the limit,
// left on the server or deleted by the account's rules, and QUIT.
//
// TUIDList is that state file in memory: one TUIDEntry per uid seen, with its flags.
//
// Runs on the thread that owns the stream (TPOPClientThread, or a test). The cancel and stop flags
// may be set from any thread; waits poll them every 100 ms. The password never reaches the log.

#include "MailClientBase.h"
#include <QByteArray>
#include <QByteArrayList>
#include <QHash>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "MailAccounts.h"

class TMail;
class TSmtpStream;

// --- UIDL state -------------------------------------------------------------------------------------

struct TUIDEntry {
    QByteArray Uid;         // "=" replaced by "%"
    bool Deferred = false;  // a notice was stored instead of the message
    bool Deleted = false;   // DELE sent or due; dropped after a confirmed QUIT
    bool NotOurs = false;   // picky mode: never fetched
    bool Exception = false; // the last fetch broke on an over-long line or size
    qint64 Size = 0;        // kept as read
    QByteArray Date;        // "yyyy/mm/dd hh:nn", program clock, when first seen
    QByteArray MessageId;   // X-MID of the stored message or notice
};

// Owns its entries; uids compare exactly.
class TUIDList
{
public:
    int Count() const { return int(entries_.size()); }
    TUIDEntry& At(int index) { return *entries_.at(index); }
    bool Contains(const QByteArray& uid) const { return index_.contains(uid); }
    TUIDEntry* Find(const QByteArray& uid) const { return index_.value(uid, nullptr); }
    TUIDEntry& FindOrAdd(const QByteArray& uid);
    void Remove(const QByteArray& uid);
    void DeleteAt(int index);
    void Clear();
    // A missing file reads as an empty list; the encrypted twin is read when present.
    bool LoadFromFile(const QByteArray& fileName);
    // Plain text, CR LF lines; an empty date is filled with the program clock.
    bool SaveToFile(const QByteArray& fileName);

    // One state line and its reading (empty uid: not a state line).
    static QByteArray FormatLine(const TUIDEntry& entry);
    static TUIDEntry ParseLine(const QByteArray& line);

private:
    std::vector<std::unique_ptr<TUIDEntry>> entries_;
    QHash<QByteArray, TUIDEntry*> index_;
};

// --- The client --------------------------------------------------------------------------------------

// A reply that is not "+OK" (and the client's own refusals).
class EPOPException : public std::runtime_error
{
public:
    explicit EPOPException(const QByteArray& message) : std::runtime_error(message.toStdString()) {}
    QByteArray Message() const { return QByteArray(what()); }
};
// A fetched message could not be stored (disk full, folder not writable): it stays on the server,
// unrecorded, and fetching ends for this connection.
class EPOPStoreFailed : public EPOPException
{
    using EPOPException::EPOPException;
};
// The connection failed, closed or went silent.
class EPOPSocketError : public std::runtime_error
{
public:
    explicit EPOPSocketError(const QByteArray& message) : std::runtime_error(message.toStdString()) {}
    QByteArray Message() const { return QByteArray(what()); }
};
// A message line longer than the line limit, or a message larger than the size cap. The rest of
// the message has been read and dropped, so the dialogue is still in step.
class EPOPLineTooLong : public EPOPSocketError
{
    using EPOPSocketError::EPOPSocketError;
};

struct TPopJob {
    TPOPParameters Parameters;
    QByteArray PickyList;       // comma list of our addresses; empty: every message is ours
    QByteArray UserDataFolder;  // with "/": "UIDL.<account>.txt" lives there
    QByteArray LogsFolder;      // may be empty: no log file
};

struct TPopProgress {
    std::atomic<qint64> MessageMax{1};
    std::atomic<qint64> MessagePosition{0};
    std::atomic<int> AccountMax{1};
    std::atomic<int> AccountPosition{0};
};

inline constexpr int PopReplyLineLimit = 4096;            // bytes of a reply line we keep
inline constexpr int PopListLinesLimit = 200000;          // lines of a UIDL or LIST reply
inline constexpr int PopDataLineLimit = 1024 * 1024;      // bytes of one message line
inline constexpr qint64 PopMessageSizeLimit = 256LL << 20;  // bytes of one fetched message
inline constexpr qint64 PopNoDownloadLimit = 2147483647;
inline constexpr char PopAcceptedStatus[] = "Deferred: Accept";

class TPop3Client : public TMailClientBase
{
public:
    TPop3Client(TSmtpStream& stream, const TPopJob& job);
    ~TPop3Client();

    // The window's accept test: message id in, its Inbox status out. May be empty.
    std::function<QByteArray(const QByteArray& messageId)> AcceptTest;
    TPopProgress* Progress = nullptr;
    qint64 MessageSizeLimit = PopMessageSizeLimit;
    int DataLineLimit = PopDataLineLimit;
    QByteArray NetworkMailDomain;                // empty: TidewickMailDomain

    // The whole job.
    void RunJob();

    // Parts of the job, public for tests.
    bool Connect(const QByteArray& server, const QByteArray& portText);
    void ProcessConnection();
    QByteArray Command(const QByteArray& command);
    void ReadList(const QByteArray& command, QByteArrayList& list);
    // Fetches into a fresh message (header and body split at the first empty line).
    void RetrieveMessage(const QByteArray& command);
    bool IsOurMessage(int number);
    QByteArray HeaderRecipient();
    // Stores the message in hand through the router; the X-MID it got (empty: nothing stored).
    QByteArray StoreMessage();
    qint64 ListedSize(int number) const;
    TUIDList& UIDList() { return uids_; }
    TMail* MessageInHand() { return mail_.get(); }

private:
    void PopSend(const QByteArray& line);
    QByteArray ReadReplyLine(bool timeoutThrows = false);
    bool ReadDataLine(QByteArray& line, qint64& total);
    void DrainMessage(qint64 total, bool lineStart);
    void ReadUIDL();
    void PruneUIDList();
    void GetMessages();
    void GetOneMessage(const QByteArray& line, int pass);
    void Delete(int number, TUIDEntry& entry);
    void ProgressTick(bool force);
    QByteArray Source() const;

    TSmtpStream& stream_;
    TPopJob job_;
    TUIDList uids_;
    QByteArray stateFile_;
    QByteArrayList messageList_;  // "<n> <uid>"
    QByteArrayList listLines_;    // "<n> <size>"
    std::unique_ptr<TMail> mail_;
    QByteArray uidInHand_;
    qint64 lastProgressMs_ = 0;
};

// "<time> POP.<account> [<tag>] <text>".
QByteArray FormatPopLogLine(const QByteArray& account, const QByteArray& tag, const QByteArray& text);
