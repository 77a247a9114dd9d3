#pragma once
// TSmtpClient: one SMTP job of one mail account, as a conversation over a TSmtpStream: collect
// the messages the router posted for "SMTP.<account>", connect (TLS from the first byte for a
// secure account; STARTTLS for a secure account on the submission port 587, and whenever the
// server offers it before a login), greet, log in with AUTH LOGIN (AUTH PLAIN where the server
// offers that and not LOGIN), send each message with its own
// MAIL FROM / RCPT TO / DATA exchange, bounce refused recipients to the sender, and hand every
// message its outcome through the router (StoreSeams().RouteMessage / RouteMessageFile).
//
// Runs on the thread that owns the stream (TSMTPClientThread, or a test). The cancel and stop
// flags may be set from any thread; waits poll them every 100 ms. Passwords never reach the log.

#include "MailClientBase.h"
#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "MailAccounts.h"

class TMail;
class TSmtpStream;

// Reply errors of the dialogue; each carries its text only.
class ESMTPException : public std::runtime_error
{
public:
    explicit ESMTPException(const QByteArray& message) : std::runtime_error(message.toStdString()) {}
    QByteArray Message() const { return QByteArray(what()); }
};
class ESMTP4xxException : public ESMTPException
{
    using ESMTPException::ESMTPException;
};
class ESMTP5xxException : public ESMTPException
{
    using ESMTPException::ESMTPException;
};
class ESMTPTimeoutException : public ESMTPException
{
    using ESMTPException::ESMTPException;
};

// What the thread copies in at the start of a job.
struct TSmtpJob {
    TSMTPParameters Parameters;
    QByteArray FilesFolder;    // attachments folder for the MIME encoding
    QByteArray LogsFolder;     // may be empty: no log file
    QByteArray ProductName;    // X-Mailer: name, blank, version
    QByteArray GatewayDomain;  // the bounce sender's domain
    bool Force = false;        // connect even with nothing to send
};

// Progress fields the window reads when notified.
struct TSmtpProgress {
    std::atomic<qint64> MessageMax{1};
    std::atomic<qint64> MessagePosition{0};
    std::atomic<int> AccountMax{1};
    std::atomic<int> AccountPosition{0};
};

inline constexpr int SmtpReplyLineLimit = 4096;     // bytes of one reply line we keep
inline constexpr int SmtpReplyLinesLimit = 1000;    // lines of one multi-line reply
inline constexpr int SmtpSubmissionPort = 587;      // STARTTLS port of a secure account
inline constexpr char SmtpHeaderWhitelist[] =
    "To,From,Reply-To,Cc,Subject,Date,Message-ID,MIME-Version,Content-Type,Content-Transfer-Encoding,X-Mailer,"
    "X-Priority,Return-Path,Received";

class TSmtpClient : public TMailClientBase
{
public:
    TSmtpClient(TSmtpStream& stream, const TSmtpJob& job);

    TSmtpProgress* Progress = nullptr;
    QByteArray ComputerName;                // EHLO/HELO name; empty: the cleaned host name

    // The whole job: every collected file ends routed ("Sent" or a "Sent:Failed: " event) or back
    // at "Posted".
    void RunJob();

    // Parts of the job, public for tests.
    bool Connect(const QByteArray& server, const QByteArray& portText);
    void ProcessConnection(QByteArrayList& files);
    QByteArray Command(const QByteArray& command, const QByteArray& expectedCodes, bool log = true,
                       bool secret = false);
    // The recipients of a message: (bare addresses joined by ","), the refused ones and the
    // transcript lines for the bounce.
    void CollectRecipients(TMail& message, QByteArray& recipients, QByteArray& failed, QByteArrayList& transcript);
    // The bounce notice to the sender (nothing without failed addresses, with Return-Path "<>", or
    // without an address to send it to); routed as "Received" from "SMTP.<account>".
    bool SendBounce(TMail& message, const QByteArray& failed, const QByteArrayList& transcript);
    // Data lines as they go on the wire: split at any CR or LF inside the line, each piece with a
    // leading "." doubled, each ended by CR LF.
    static QByteArray DataLineBytes(const QByteArray& line);
    // The bounce body lines of a failed message's body (the first 300 characters or so).
    static QByteArrayList BounceBodyExcerpt(const QByteArrayList& body);

private:
    enum class TlsMode { None, Implicit, StartTls };
    bool SmtpSend(const QByteArray& line, bool log, bool secret = false);
    QByteArray ReadReplyLine();
    void Greet();
    void Login();
    void ReadAuthMechanisms(const QByteArray& reply);
    void SendOneMessage(const QByteArray& file, QByteArrayList& files);
    void SendDataLine(const QByteArray& line);
    void RouteOutcome(TMail& message, const QByteArray& event);
    void ReturnToPosted(const QByteArray& file);
    void CompleteHeaders(TMail& message);
    QByteArray Source() const;

    TSmtpStream& stream_;
    TSmtpJob job_;
    TlsMode tlsMode_ = TlsMode::None;
    QByteArray authMechanisms_;  // the words of the last EHLO reply's AUTH line, upper case
    QByteArray lastCommand_;
    QByteArray currentFile_;   // the message in hand until it has its outcome
    qint64 lastProgressMs_ = 0;
};

// "Sending" in the file's folder list.
bool IsSendingStatus(const QByteArray& file);
