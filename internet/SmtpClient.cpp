/*
 * Sends the posted mail of one SMTP account in a single session and records the outcome of the
 * messages. RunJob collects the files, tries the ports in turn and hands the open stream to
 * ProcessConnection, which greets, logs in and passes the files one by one to SendOneMessage.
 * Command is the hub of the dialogue: it pairs a sent line with its reply and turns refusals into
 * exceptions, whose type decides whether a message stays posted, is marked failed, or ends the
 * connection. The file in progress is held in currentFile_ and the untouched ones in the file
 * list, so a broken session can put both back to posted.
 */
#include "SmtpClient.h"

#include <QElapsedTimer>
#include <QThread>

#include "Addresses.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "MsgList.h"
#include "NumberText.h"
#include "PostingLists.h"
#include "ProgramClock.h"
#include "SmtpStream.h"
#include "StoreSeams.h"
#include "SystemInfo.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as control
// bytes. Addresses are tested with this before they go into a command, since a CR or LF inside one
// would end the command line early.
bool HasControlBytes(const QByteArray& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Milliseconds since the first call, so only differences mean anything. The deadlines and the
// progress interval use it because a change of the system clock must not stretch or cut them.
qint64 SmtpClientMonotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// "Primary Domain" of [Gateway] in a system's settings file.
QByteArray PrimaryDomainOf(const TSystemsEntry* entry)
{
    // An empty result, for a missing system or one without settings, lets CompleteHeaders go on to
    // its next source.
    if (!entry || !entry->SystemIni)
        return QByteArray();
    return entry->SystemIni->ReadString(QByteArrayLiteral("Gateway"), QByteArrayLiteral("Primary Domain"), QByteArray());
}
} // namespace

bool IsSendingStatus(const QByteArray& file)
{
    return TextEquals(SharedMsgList.GetField(MsgListStatus, file), QByteArray(MailStatus::Sending));
}

TSmtpClient::TSmtpClient(TSmtpStream& stream, const TSmtpJob& job) : stream_(stream), job_(job) {}

QByteArray TSmtpClient::Source() const
{
    return "SMTP." + job_.Parameters.AccountName;
}

// Files that ProcessConnection has taken off the list are settled there; whatever is still listed
// at the end is put back and released here, whether no port answered or the session broke off.
void TSmtpClient::RunJob()
{
    stream_.Close();
    // The maximum starts at 1, not 0, so a display has a valid range before the number of files is
    // known.
    if (Progress) {
        Progress->AccountMax = 1;
        Progress->AccountPosition = 0;
        Progress->MessageMax = 1;
        Progress->MessagePosition = 0;
    }
    const TSMTPParameters& p = job_.Parameters;
    if (TrimBlanks(p.Server).isEmpty())
        return;

    QByteArrayList files;
    CollectPostedMessages(QByteArrayLiteral("SMTP"), p.AccountName, QByteArray(), QByteArray(), false, true, &files);
    // With Force set an empty queue still connects, greets, logs in if configured and quits.
    if (files.isEmpty() && !job_.Force) {
        Log(QByteArrayLiteral("Skipped, nothing to send"));
        return;
    }
    if (Progress)
        Progress->AccountMax = int(files.size());
    bool waited = true;
    // The delay is in seconds. When WaitSteps returns false the connection loop is skipped, but
    // the files are still put back below.
    if (p.PopFirstDelay > 0) {
        Log(QByteArrayLiteral("Delay for POP authorization"));
        waited = WaitSteps(p.PopFirstDelay * 1000);
    }

    bool connected = false;
    QByteArray ports = p.PortList;
    // Ports are tried in list order until one connects: "587;25" tries 25 only after 587 has
    // failed. An item that is no valid port makes Connect return false and the loop moves on.
    while (waited && !connected && !TrimBlanks(ports).isEmpty() && !Stopping()) {
        const QByteArray item = NextToken(ports, QByteArrayLiteral(",;"));
        connected = Connect(TrimBlanks(p.Server), item);
    }
    if (connected) {
        ProcessConnection(files);
        stream_.Close();
        Log(QByteArrayLiteral("Disconnected"));
    }
    for (const QByteArray& file : std::as_const(files))
        ReturnToPosted(file);
    ReleaseMailFiles(files);
    files.clear();
}

// The status check keeps a file that already has another outcome from being posted, and so sent,
// again.
void TSmtpClient::ReturnToPosted(const QByteArray& file)
{
    if (file.isEmpty() || !IsSendingStatus(file))
        return;
    if (const auto& route = StoreSeams().RouteMessageFile)
        route(file, QByteArray(), QByteArrayLiteral("Flag:Posted"));
}

// Tries one server and port until it connects, fails for good or runs out of time. It also sets
// tlsMode_, which Greet relies on later.
bool TSmtpClient::Connect(const QByteArray& server, const QByteArray& portText)
{
    try {
        int port = 0;
        if (server.isEmpty() || portText.isEmpty() || !TryStrToInt(portText, port) || port <= 0 || port > 65535)
            return false;
        const bool secure = job_.Parameters.Secure;
        // A secure job on the submission port connects in clear and is upgraded by Greet; on other
        // ports TLS starts with the connection itself.
        tlsMode_ = !secure ? TlsMode::None : (port == SmtpSubmissionPort ? TlsMode::StartTls : TlsMode::Implicit);
        const QByteArray suffix = tlsMode_ == TlsMode::Implicit ? QByteArrayLiteral(" (SSL/TLS)")
                                  : tlsMode_ == TlsMode::StartTls ? QByteArrayLiteral(" (STARTTLS)")
                                                                  : QByteArray();
        // A timeout of 0 or less counts as one second.
        const int timeoutMs = std::max(job_.Parameters.TimeoutSeconds, 1) * 1000;
        const qint64 deadline = SmtpClientMonotonicMs() + timeoutMs;
        Log("Connecting to: " + server + ':' + QByteArray::number(port) + suffix);
        bool retry = false;
        bool retryLogged = false;
        while (!Stopping()) {
            // The pause comes before the second and later attempts only; a false result means the
            // wait was broken off.
            if (retry && !WaitSteps(RetryWaitMs))
                break;
            retry = true;
            TStreamConnectError error = TStreamConnectError::None;
            QByteArray message;
            // An attempt gets at least a second: with 300 ms left it is still given 1000, so the
            // deadline can be overrun by about 700 ms.
            const int remaining = int(std::max<qint64>(deadline - SmtpClientMonotonicMs(), 1000));
            if (stream_.Connect(server, quint16(port), tlsMode_ == TlsMode::Implicit, remaining, error, message)) {
                Log("Connected to: " + server + "  [" + stream_.PeerText() + ']');
                return true;
            }
            message = TrimBlanks(message).replace("\r\n", ", ");
            // Only these three errors may pass by waiting, for instance while a line is still
            // coming up. Others end the attempts at once, so the next port gets its turn.
            const bool retriable = error == TStreamConnectError::HostNotFound ||
                                   error == TStreamConnectError::NoDataRecord || error == TStreamConnectError::TimedOut;
            if (SmtpClientMonotonicMs() >= deadline || !retriable) {
                if (error == TStreamConnectError::HostNotFound)
                    message = "Server address not found (which means no connection or incorrect server name)";
                else if (error == TStreamConnectError::NoDataRecord)
                    message = "No data record found (which means no connection or incorrect server name)";
                Log("Connection failed: " + message);
                return false;
            }
            if (!retryLogged) {
                Log(QByteArrayLiteral("No connection (yet) but timeout remaining, so trying again..."));
                retryLogged = true;
            }
        }
    } catch (const std::exception& e) {
        // The exception becomes a plain false, so RunJob can still try the remaining ports.
        Log("Exception in SMTPClientConnect... " + QByteArray(e.what()));
    }
    return false;
}

// Writes one command line, adding CR LF only when it is missing. A secret line is logged as
// asterisks.
bool TSmtpClient::SmtpSend(const QByteArray& line, bool log, bool secret)
{
    if (log)
        Log(secret ? QByteArrayLiteral("********") : line, "tx");
    QByteArray bytes = line;
    if (!bytes.endsWith("\r\n"))
        bytes += "\r\n";
    if (!stream_.IsConnected())
        return false;
    QByteArray error;
    if (!stream_.Write(bytes, error, std::max(job_.Parameters.TimeoutSeconds, 1) * 1000)) {
        Log("Exception during SMTPSend: " + error);
        return false;
    }
    return true;
}

// Returns one reply line without its line end. An empty result stands for both no reply and a
// blank line; Command treats either as a timeout.
QByteArray TSmtpClient::ReadReplyLine()
{
    const int timeoutMs = std::max(job_.Parameters.TimeoutSeconds, 1) * 1000;
    QByteArray line;
    if (!stream_.ReadLine(line, timeoutMs, SmtpReplyLineLimit))
        return QByteArray();
    // The rest of a longer line is read and dropped, so the next reply stays in step; a line
    // without end leaves the dialogue out of step: the connection ends.
    QByteArray rest = line;
    for (qint64 dropped = 0; !rest.endsWith('\n');) {
        if (dropped > qint64(SmtpReplyLineLimit) * SmtpReplyLinesLimit ||
            !stream_.ReadLine(rest, timeoutMs, SmtpReplyLineLimit)) {
            Log(QByteArrayLiteral("Reply line without end, disconnecting"));
            stream_.Close();
            return QByteArray();
        }
        dropped += rest.size();
    }
    // LF goes before CR, so "250 OK\r\n" loses both and a line ended by LF alone loses just that.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    // A bare CR inside a reply never splits a line we write from it (X-SMTP-Error, the bounce).
    line.replace('\r', ' ');
    return line;
}

// A null command sends nothing and only reads a reply, as for the server's greeting. The result is
// the text of the reply lines without codes, joined by semicolons: "250-SIZE 1000" and "250 AUTH
// PLAIN" give "SIZE 1000;AUTH PLAIN". An unexpected code or an empty line throws.
QByteArray TSmtpClient::Command(const QByteArray& command, const QByteArray& expectedCodes, bool log, bool secret)
{
    // lastCommand_ is quoted in bounce transcripts, so a secret is masked here as well as in the
    // log.
    if (!command.isNull() && SmtpSend(command, log, secret))
        lastCommand_ = secret ? QByteArrayLiteral("********") : TrimBlanks(command);
    QByteArray line = ReadReplyLine();
    Log(line, "rx");
    const QByteArray code = line.left(3);
    if (!line.isEmpty() && IsInList(code, expectedCodes, ',')) {
        QByteArray result;
        int lines = 1;
        for (;;) {
            AppendItem(result, line.mid(4), QByteArrayLiteral(";"));
            // The fourth character separates code and text: a hyphen announces another line,
            // anything else ends the reply. The code is checked on the first line only.
            if (CharAt(line, 4) != '-')
                break;
            // Bounds a server that keeps sending continuation lines.
            if (++lines > SmtpReplyLinesLimit)
                throw ESMTPException(QByteArrayLiteral("Reply too long"));
            line = ReadReplyLine();
            Log(line, "rx");
            if (line.isEmpty())
                throw ESMTPTimeoutException(QByteArrayLiteral("Null response, apparent timeout"));
        }
        return result;
    }
    if (line.isEmpty())
        throw ESMTPTimeoutException(QByteArrayLiteral("Null response, apparent timeout"));
    // The rest of a multi-line refusal is read too, so the next reply stays in step.
    QByteArray next = line;
    for (int lines = 1; CharAt(next, 4) == '-' && lines <= SmtpReplyLinesLimit; ++lines) {
        next = ReadReplyLine();
        Log(next, "rx");
    }
    const QByteArray message = line + " (expected " + expectedCodes + ')';
    // The first digit picks the exception. SendOneMessage handles 4 and 5 for the single message;
    // anything else, such as a 354 where 250 was expected, passes through it and ends the
    // connection.
    if (line.startsWith('4'))
        throw ESMTP4xxException(message);
    if (line.startsWith('5'))
        throw ESMTP5xxException(message);
    throw ESMTPException(message);
}

// Plain HELO is enough without login and STARTTLS; otherwise EHLO is needed, because only its
// reply lists the extensions.
void TSmtpClient::Greet()
{
    const QByteArray name = ComputerName.isEmpty() ? GetCleanComputerName() : ComputerName;
    const bool login = job_.Parameters.Login;
    if (!login && tlsMode_ != TlsMode::StartTls) {
        Command("HELO " + name, QByteArrayLiteral("250"));
        return;
    }
    const QByteArray reply = Command("EHLO " + name, QByteArrayLiteral("250"));
    bool offered = false;
    ReadAuthMechanisms(reply);
    for (const QByteArray& item : reply.split(';'))
        offered = offered || TextEquals(FirstWord(TrimBlanks(item)), QByteArrayLiteral("STARTTLS"));
    // Returns when TLS is already running, or when none was asked for and none is offered. A login
    // job without the secure setting therefore still upgrades if the server offers STARTTLS.
    if (tlsMode_ == TlsMode::Implicit || (!offered && tlsMode_ == TlsMode::None))
        return;
    // Reached only when STARTTLS was required; the session ends here rather than going on in
    // clear.
    if (!offered)
        throw ESMTPException(QByteArrayLiteral("The server offers no STARTTLS"));
    Command(QByteArrayLiteral("STARTTLS"), QByteArrayLiteral("220"));
    QByteArray error;
    if (!stream_.StartTls(std::max(job_.Parameters.TimeoutSeconds, 1) * 1000, error))
        throw ESMTPException("STARTTLS failed: " + error);
    Log(QByteArrayLiteral("TLS started"));
    // The session starts afresh after the TLS handshake, and servers often offer other login
    // mechanisms then, so this second list replaces the first.
    ReadAuthMechanisms(Command("EHLO " + name, QByteArrayLiteral("250")));
}

// The mechanisms of an "AUTH" (or the older "AUTH=") line of an EHLO reply.
void TSmtpClient::ReadAuthMechanisms(const QByteArray& reply)
{
    authMechanisms_.clear();
    // The blanks around the list let Login search for whole words: "AUTH PLAIN LOGIN" is stored as
    // " PLAIN LOGIN ". Both prefixes are five characters long, so the same cut serves them.
    for (const QByteArray& item : reply.split(';')) {
        const QByteArray line = AsciiUpperText(TrimBlanks(item));
        if (line.startsWith("AUTH ") || line.startsWith("AUTH="))
            authMechanisms_ += ' ' + line.mid(5) + ' ';
    }
}

// AUTH LOGIN: the first challenge is answered with the login name and the second with the
// password, whatever words the server uses. A server that offers PLAIN and not LOGIN gets AUTH
// PLAIN with its initial response. A refused login ends the connection: mail is never sent
// unauthenticated instead.
void TSmtpClient::Login()
{
    const TSMTPParameters& p = job_.Parameters;
    try {
        // When the server lists neither mechanism, AUTH LOGIN is tried all the same.
        if (authMechanisms_.contains(" PLAIN ") && !authMechanisms_.contains(" LOGIN ")) {
            Log(QByteArrayLiteral("AUTH PLAIN ********"), "tx");
            // The initial response is an empty identity, the login name and the password,
            // separated by zero bytes. Logging is off because the masked line was just written;
            // the secret flag still masks lastCommand_.
            Command("AUTH PLAIN " + ('\0' + p.LoginName + '\0' + p.Password).toBase64(), QByteArrayLiteral("235,250"),
                    false, true);
            return;
        }
        Command(QByteArrayLiteral("AUTH LOGIN"), QByteArrayLiteral("334"));
        Command(p.LoginName.toBase64(), QByteArrayLiteral("334"));
        Command(p.Password.toBase64(), QByteArrayLiteral("235,250"), true, true);
    } catch (const ESMTP5xxException& e) {
        Log(QByteArrayLiteral("Login failed: Incorrect SMTP login name or password"));
        throw ESMTPException("Login failed: " + e.Message());
    } catch (const ESMTPException& e) {
        Log("Login failed: " + e.Message());
        throw;
    }
}

// Runs the session from greeting to QUIT. An exception that reaches this level ends the session,
// and the files still in the list are left for RunJob to put back.
void TSmtpClient::ProcessConnection(QByteArrayList& files)
{
    try {
        Command(QByteArray(), QByteArrayLiteral("220,250"));
        Greet();
        if (job_.Parameters.Login)
            Login();
        int position = 0;
        while (!files.isEmpty()) {
            if (Progress)
                Progress->AccountPosition = ++position;
            // The file leaves the list before it is sent, so the list holds untouched files only
            // and RunJob does not handle this one a second time.
            const QByteArray file = files.takeFirst();
            SendOneMessage(file, files);
        }
        Command(QByteArrayLiteral("QUIT"), QByteArrayLiteral("221,250"));
    } catch (const ESMTPException& e) {
        Log("SMTP failed, aborted: " + e.Message());
    } catch (const std::exception& e) {
        Log("Exception on ProcessConnection: " + QByteArray(e.what()));
    }
    stream_.Close();
    // Set only when an exception left SendOneMessage before the message had an outcome. The
    // release here also covers a failure while the file was being read, before SendOneMessage
    // released it.
    if (!currentFile_.isEmpty()) {
        ReturnToPosted(currentFile_);
        ReleaseMailFile(currentFile_);
        currentFile_.clear();
    }
}

// Fills in only headers that are missing. It works on the message itself, before the copy for
// sending is made, so the routed message carries the same date and id as the one sent.
void TSmtpClient::CompleteHeaders(TMail& message)
{
    const TSMTPParameters& p = job_.Parameters;
    if (message.GetHeader(QByteArrayLiteral("From")).isEmpty()) {
        message.SetHeader(QByteArrayLiteral("From"),
                          p.FromName.isEmpty() ? p.FromAddress : '"' + p.FromName + "\" <" + p.FromAddress + '>');
    }
    if (message.GetHeader(QByteArrayLiteral("Date")).isEmpty()) {
        // The zone is always written as -0000, so the time must be UTC.
        message.SetHeader(QByteArrayLiteral("Date"),
                          FormatDateTimeFixed(QByteArrayLiteral("d mmm yyyy hh:nn:ss"), ProgramTimeToUtc(ProgramNow())) +
                              " -0000");
    }
    // The domain for the message id comes from the system named in the message, then from the
    // gateway system.
    QByteArray domain;
    const QByteArray systemName = message.GetHeader(QByteArrayLiteral("X-Brevant-System"));
    if (!systemName.isEmpty() && SystemsList)
        domain = PrimaryDomainOf(SystemsList->FindByNameDef(systemName, nullptr));
    if (domain.isEmpty())
        domain = PrimaryDomainOf(GatewaySystem.load());
    QByteArray id;
    EnsureMessageId(message, domain, id);
    if (message.GetHeader(QByteArrayLiteral("X-Mailer")).isEmpty() && !job_.ProductName.isEmpty())
        message.SetHeader(QByteArrayLiteral("X-Mailer"), job_.ProductName);
}

void TSmtpClient::RouteOutcome(TMail& message, const QByteArray& event)
{
    if (const auto& route = StoreSeams().RouteMessage)
        route(message, Source(), event);
}

// Sends one message and routes its outcome. currentFile_ is cleared once the outcome is settled
// and before the final RSET in the handlers, so an error in that RSET ends the connection without
// touching this file again.
void TSmtpClient::SendOneMessage(const QByteArray& file, QByteArrayList& files)
{
    Q_UNUSED(files);
    if (Progress)
        Progress->MessagePosition = 0;
    currentFile_ = file;
    auto message = TMail::CreateFromFile(file);
    ReleaseMailFile(file);
    QByteArray identity = message->GetHeader(QByteArrayLiteral("X-MID"));
    if (identity.isEmpty())
        identity = ExtractFileBaseName(file);
    Log("Sending " + identity);
    if (message->LoadFailed) {
        // Nothing to send; the file stays posted for the next run.
        Log("Cannot read " + identity + " (remains posted)");
        ReturnToPosted(file);
        currentFile_.clear();
        return;
    }
    try {
        CompleteHeaders(*message);
        // The copy is encoded and cut down to the headers meant for the wire. The original keeps
        // its internal headers, which are needed below for the sender, the recipients and the
        // routing.
        auto copy = TMail::CreateCopy(*message, false);
        MailCodecs().MimeEncodeMail(*copy, job_.FilesFolder);

        QByteArray recipients, failed;
        QByteArrayList transcript;
        CollectRecipients(*message, recipients, failed, transcript);
        // No command has been sent for this message yet, so no RSET is needed.
        if (recipients.isEmpty()) {
            RouteOutcome(*message, QByteArrayLiteral("Sent:Failed: No valid recipient-address"));
            currentFile_.clear();
            return;
        }
        copy->KeepOnlyHeaders(QByteArray(SmtpHeaderWhitelist));
        FoldHeaderLines(copy->Header, 72);

        // The first field that yields an address wins. If none does, or the address holds control
        // bytes, the sender stays empty and the command carries "<>".
        QByteArray sender;
        for (const char* field : {"X-BV-Sender", "Return-Path", "From"}) {
            sender = ExtractAddress(message->GetHeader(QByteArray(field)));
            if (!sender.isEmpty())
                break;
        }
        if (HasControlBytes(sender))
            sender.clear();
        Command("MAIL FROM: <" + sender + '>', QByteArrayLiteral("250"));

        // A 5xx refusal costs only its own address: with three recipients and the second refused,
        // the mail goes to the other two and the second is bounced. A 4xx refusal leaves this loop
        // for the outer handler, so the whole message stays posted and no bounce is made in this
        // run.
        int accepted = 0;
        QByteArray rest = recipients;
        while (!rest.isEmpty()) {
            const QByteArray address = NextToken(rest, QByteArrayLiteral(","));
            if (address.isEmpty())
                continue;
            try {
                Command("RCPT TO: <" + address + '>', QByteArrayLiteral("250"));
                ++accepted;
            } catch (const ESMTP5xxException& e) {
                AppendItem(failed, address, QByteArrayLiteral(","));
                if (transcript.isEmpty())
                    transcript << "While connected to: " + job_.Parameters.Server + " []:";
                transcript << "We said: " + lastCommand_ << "They said: " + e.Message();
            }
        }
        // The transcript may also hold format errors from CollectRecipients, so one bounce reports
        // both kinds of failure.
        if (!transcript.isEmpty())
            SendBounce(*message, failed, transcript);
        if (accepted == 0) {
            if (message->GetHeader(QByteArrayLiteral("X-SMTP-Error")).isEmpty())
                message->SetHeader(QByteArrayLiteral("X-SMTP-Error"), QByteArrayLiteral("No valid addresses"));
            RouteOutcome(*message, QByteArrayLiteral("Sent:Failed: SMTP- No valid addresses"));
            currentFile_.clear();
            // Drops the sender already given, so the next message can start with its own MAIL
            // FROM.
            Command(QByteArrayLiteral("RSET"), QByteArrayLiteral("250"));
            return;
        }
        Command(QByteArrayLiteral("DATA"), QByteArrayLiteral("354"));
        Log("(sending data, " + QByteArray::number(copy->Header.size() + copy->Body.size() + 1) + " lines)");
        if (Progress) {
            Progress->MessageMax = copy->Header.join("\r\n").size() + copy->Body.join("\r\n").size() + 2;
            Progress->MessagePosition = 0;
        }
        for (const QByteArray& line : std::as_const(copy->Header))
            SendDataLine(line);
        // The empty line separates header and body.
        SendDataLine(QByteArray());
        for (const QByteArray& line : std::as_const(copy->Body))
            SendDataLine(line);
        // The dot stands alone on its line because the data before it always ends in CR LF. The
        // message counts as sent only after the 250; any other reply throws.
        Command(QByteArrayLiteral("."), QByteArrayLiteral("250"), false);
        // Takes away the error text of an earlier failed attempt, among others, before the message
        // is filed as sent.
        message->RemoveHeaders(QByteArrayLiteral("X-Via,X-Date,X-SMTP-Error"));
        RouteOutcome(*message, QByteArrayLiteral("Sent"));
        currentFile_.clear();
    } catch (const ESMTP4xxException&) {
        Log("Temporary error, skipping message " + identity + " (remains posted)");
        ReturnToPosted(file);
        currentFile_.clear();
        Command(QByteArrayLiteral("RSET"), QByteArrayLiteral("250"));
    } catch (const ESMTP5xxException& e) {
        Log("Failed, skipping message  " + identity + " (marked as failed)");
        message->SetHeader(QByteArrayLiteral("X-SMTP-Error"), e.Message());
        RouteOutcome(*message, QByteArrayLiteral("Sent:Failed: SMTP error"));
        currentFile_.clear();
        Command(QByteArrayLiteral("RSET"), QByteArrayLiteral("250"));
    } catch (const ESMTPTimeoutException&) {
        // If the server stays silent, the RSET below times out as well; that exception leaves this
        // handler and ends the connection instead of waiting again for each remaining message.
        Log("Timeout error, skipping message " + identity + " (remains posted)");
        ReturnToPosted(file);
        currentFile_.clear();
        Command(QByteArrayLiteral("RSET"), QByteArrayLiteral("250"));
    }
}

// Turns one stored line into lines for the DATA phase. "a\r\n.b" becomes "a\r\n..b\r\n", "x\n"
// becomes "x\r\n", and an empty line becomes a single CR LF.
QByteArray TSmtpClient::DataLineBytes(const QByteArray& line)
{
    // CR LF, a bare CR and a bare LF inside the line each end a piece; a break at the very end
    // adds no empty piece.
    QByteArrayList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size();) {
        if (line[i] == '\r' || line[i] == '\n') {
            pieces << line.mid(start, i - start);
            i += (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < line.size() || pieces.isEmpty())
        pieces << line.mid(start);
    QByteArray out;
    // A piece grows by at most three bytes, a dot and CR LF, so this is enough without
    // reallocation.
    out.reserve(line.size() + 3 * pieces.size());
    for (const QByteArray& piece : std::as_const(pieces)) {
        // A leading dot is doubled, and the receiver removes the extra one; a line with a single
        // dot would otherwise end the message early.
        if (piece.startsWith('.'))
            out += '.';
        out += piece;
        out += "\r\n";
    }
    return out;
}

void TSmtpClient::SendDataLine(const QByteArray& line)
{
    const QByteArray bytes = DataLineBytes(line);
    QByteArray error;
    if (stream_.IsConnected() && !stream_.Write(bytes, error, std::max(job_.Parameters.TimeoutSeconds, 1) * 1000))
        Log("Exception during SMTPSend: " + error);
    if (Progress)
        Progress->MessagePosition += line.size();
    const qint64 now = SmtpClientMonotonicMs();
    // Reports at most about ten times a second, however short the lines are.
    if (now - lastProgressMs_ > 100) {
        lastProgressMs_ = now;
        if (OnProgress)
            OnProgress();
    }
}

// Splits the recipients into usable addresses and failed ones. X-Forward-to replaces all other
// sources, X-BV-RCPT comes next, and To, Cc and Bcc are read together only when both are empty.
void TSmtpClient::CollectRecipients(TMail& message, QByteArray& recipients, QByteArray& failed,
                                    QByteArrayList& transcript)
{
    recipients.clear();
    failed.clear();
    transcript.clear();
    QByteArray text = message.GetHeader(QByteArrayLiteral("X-Forward-to"));
    if (text.isEmpty())
        text = message.GetHeader(QByteArrayLiteral("X-BV-RCPT"));
    if (text.isEmpty()) {
        for (const char* field : {"To", "Cc", "Bcc"})
            AppendNonEmptyItem(text, message.GetHeader(QByteArray(field)), QByteArrayLiteral(","));
    }
    while (!text.isEmpty()) {
        const QByteArray address = ExtractAddress(TakeFirstAddress(text));
        if (address.isEmpty())
            continue;
        // Only mail and radio addresses without control bytes are offered to the server; the rest
        // are recorded as failed with a transcript line.
        if (!HasControlBytes(address) && (GetAddressKind(address) & (kAddressEmail | kAddressRadio))) {
            AppendItem(recipients, address, QByteArrayLiteral(","));
            continue;
        }
        AppendItem(failed, address, QByteArrayLiteral(","));
        if (transcript.isEmpty())
            transcript << "While connected to: " + job_.Parameters.Server + " []:";
        transcript << "Format error: \"" + address + "\" is not a properly-formatted address";
    }
}

// Quotes about the first 300 bytes of a body. Lines of up to 100 bytes are kept whole, so the
// excerpt can run somewhat over the limit.
QByteArrayList TSmtpClient::BounceBodyExcerpt(const QByteArrayList& body)
{
    constexpr int Limit = 300;
    QByteArrayList out;
    int added = 0;
    for (QByteArray line : body) {
        if (added >= Limit)
            break;
        if (line.size() > 100) {
            // The cut falls at the first blank at or after the remaining allowance. With 250 bytes
            // added, a 120-byte line has 50 left; a blank at index 55 keeps 55 bytes plus " ...",
            // making 309 and ending the loop. Without a blank the cut is at exactly 50.
            const int cut = Limit - added;  // 1-based position
            if (cut < line.size()) {
                const qsizetype blank = line.indexOf(' ', cut - 1);
                line = (blank >= 0 ? line.left(blank) : line.left(cut)) + " ...";
            }
        }
        out << line;
        added += int(line.size());
    }
    if (added >= Limit)
        out << QByteArrayLiteral("(remainder deleted)");
    return out;
}

// Builds a report to the sender about the failed addresses and files it as received mail; it does
// not use the open connection. Returns false when there is nothing to report or nobody to tell.
bool TSmtpClient::SendBounce(TMail& message, const QByteArray& failed, const QByteArrayList& transcript)
{
    // A return path of "<>" marks a bounce, and bouncing that could go round without end. The
    // report made below carries the same mark.
    if (failed.isEmpty() || TextEquals(TrimBlanks(message.GetHeader(QByteArrayLiteral("Return-Path"))), "<>"))
        return false;
    QByteArray to;
    for (const char* field : {"Return-Path", "Reply-to", "From"}) {
        to = ExtractAddress(message.GetHeader(QByteArray(field)));
        if (!to.isEmpty())
            break;
    }
    if (to.isEmpty())
        return false;
    auto bounce = std::make_unique<TMail>();
    bounce->SetHeader(QByteArrayLiteral("To"), to);
    bounce->SetHeader(QByteArrayLiteral("From"), job_.GatewayDomain.isEmpty()
                                                     ? QByteArrayLiteral("postmaster")
                                                     : "postmaster@" + job_.GatewayDomain);
    bounce->SetHeader(QByteArrayLiteral("Return-Path"), QByteArrayLiteral("<>"));
    bounce->SetHeader(QByteArrayLiteral("Subject"), QByteArrayLiteral("Returned mail: Errors while sending"));
    QByteArrayList& body = bounce->Body;
    body << "   ----- The following addresses had permanent fatal errors -----";
    QByteArray rest = failed;
    while (!rest.isEmpty())
        body << '<' + NextToken(rest, QByteArrayLiteral(",")) + '>';
    body << QByteArray() << "   ----- Transcript of session follows -----";
    body << transcript;
    body << QByteArray() << "The following message could not be delivered:" << QByteArray();
    // Works on a copy of the header lines, since the message itself is still to be sent and
    // routed.
    QByteArrayList header = message.Header;
    KeepOnlyHeaderLines(header, QByteArray(StandardHeaderWhitelist));
    body << header << QByteArray();
    body << BounceBodyExcerpt(message.Body);
    RouteOutcome(*bounce, QByteArrayLiteral("Received"));
    return true;
}
