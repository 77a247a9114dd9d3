/*
 * Runs the server side of POP3 sessions over the message store. The listener calls
 * TCPServerExecute for a connection; it reads lines in a loop and passes them to ProcessCommand,
 * where the State in the TPOPdataEntry decides which commands are accepted. USER and PASS lead to
 * LoadMailbox, which marks the user's posted files "Sending" and fills the parallel lists Files
 * and Messages that the later commands index by number. DELE only notes a file name, and the
 * filing waits for DoQuit. On the way out ReturnUnsent puts what is still "Sending" back to
 * "Posted", so a new exit path has to pass through the end of TCPServerExecute.
 */
#include "Pop3Server.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "GatewayForward.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailServerShared.h"
#include "Md5.h"
#include "MessageIds.h"
#include "MimeBuild.h"
#include "MsgList.h"
#include "PostingLists.h"
#include "StoreSeams.h"
#include "SystemInfo.h"
#include "TextUtils.h"

#include <QSet>

#include <algorithm>

namespace {

// ProcessCommand tests this list first and the state table second. A word added here and to the
// table also needs a branch there, or the client waits for a reply that never comes.
const QByteArray SupportedCommands = QByteArrayLiteral("AUTH,USER,QUIT,PASS,STAT,LIST,RETR,DELE,NOOP,RSET,TOP,UIDL,CAPA");
// Indexed by the State constants, so the order of the rows has to follow StateIdle,
// StateAuthorization, StateTransaction.
const QByteArray AllowedInState[3] = {
    QByteArrayLiteral("AUTH,CAPA,USER,QUIT"),
    QByteArrayLiteral("AUTH,CAPA,PASS,QUIT"),
    QByteArrayLiteral("CAPA,QUIT,STAT,LIST,RETR,DELE,NOOP,RSET,TOP,UIDL"),
};
const char* const StateNames[3] = {"Idle", "Authorization", "Transaction"};
// Stands for "no password given" and equals the initial value of TPOPdataEntry::Password.
// CheckLogon refuses it, so a client that sends this very text as its password is refused too.
const QByteArray NoPassword = QByteArrayLiteral("<none>");
// LoadMailbox strips these from the served copy, but first takes X-To and X-From as substitutes
// for a missing To or From.
const QByteArray InternalHeaders =
    QByteArrayLiteral("X-To,X-From,X-Status,X-Type,X-Via,X-UIDL,X-BV-UID,X-Date,X-System-Context,X-MID,X-BV-RCPT");

bool InList(const QByteArray& list, const QByteArray& word)
{
    // Compares whole items, so "RET" does not pass for "RETR", and a word that itself holds a
    // comma matches nothing.
    for (const QByteArray& item : list.split(','))
        if (TextEquals(item, word))
            return true;
    return false;
}

bool IsAllDigits(const QByteArray& text)
{
    // The test for empty text is needed because all_of is true for an empty range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsSending(const QByteArray& file)
{
    return TextEquals(SharedMsgList.GetField(MsgListStatus, file), QByteArrayLiteral("Sending"));
}

qint64 TextLength(const QByteArrayList& lines)
{
    // Counts two more octets for each line, the CR LF that POPsend adds: the lines "ab" and ""
    // give 4 + 2 = 6.
    qint64 n = 0;
    for (const QByteArray& line : lines)
        n += line.size() + 2;
    return n;
}

// The octets RETR sends for the message (header, blank line, body), before dot-stuffing.
qint64 PopMessageOctets(const TMail& m)
{
    // The 2 in the middle is the blank line. One header line of 10 characters and one body line of
    // 3 give 12 + 2 + 5 = 19, the same as TextLength of what BuildMessageLines makes with -1.
    return TextLength(m.Header) + 2 + TextLength(m.Body);
}

// The dotted parts of a name, lower-cased, each once.
QSet<QByteArray> NameParts(const QByteArray& name)
{
    // A set makes order and repeats irrelevant to the comparison: "POP.John" and "john.pop" both
    // give {pop, john}, and the empty part in "a..b" is dropped.
    QSet<QByteArray> parts;
    for (const QByteArray& part : AsciiLowerText(name).split('.'))
        if (!TrimBlanks(part).isEmpty())
            parts.insert(TrimBlanks(part));
    return parts;
}

// Whether the Via column posts the message for this user's mailbox: one of its items names "POP"
// and the user and nothing else, in any order. Among the posted messages a channel finds, those of
// fewer parts are there too: without this the user "FTP" would take what is posted for "FTP", and
// "john.doe" what is posted for "POP.john".
bool PostedForUser(const QByteArray& via, const QByteArray& user)
{
    QSet<QByteArray> wanted = NameParts(user);
    wanted.insert(QByteArrayLiteral("pop"));
    QByteArray items = via;
    // Items may be separated by either sign: "FTP;POP.john" becomes two items, and the second one
    // matches the user "john".
    items.replace(';', ',');
    for (const QByteArray& item : items.split(','))
        if (NameParts(item) == wanted)
            return true;
    return false;
}

}  // namespace

TPOPdataEntry::TPOPdataEntry() = default;
TPOPdataEntry::~TPOPdataEntry() = default;

TPOPServer::TPOPServer() = default;

TPOPServer::~TPOPServer()
{
    // Runs before the members are destroyed, so the listener is stopped while the lists and the
    // lock that its handler uses still exist.
    SetEnabled(false);
}

// --- Listening ------------------------------------------------------------------------------

void TPOPServer::SetEnabled(bool on)
{
    // A failed start leaves enabled_ false, so a later call with true gets past this test and
    // tries again with a new listener.
    if (on == enabled_)
        return;
    if (on) {
        if (!listener_)
            listener_ = std::make_unique<TMailServerListener>([this](TMailServerLink& link) { TCPServerExecute(link); });
        // Carries its own line end because the listener sends it, not POPsend. The wording matches
        // the refusal in TCPServerExecute.
        listener_->RefusalLine = QByteArrayLiteral("-ERR No available connections, please try later\r\n");
        QByteArray error;
        // Out-of-range settings are clamped, not refused: 70000 becomes 65535, and -1 becomes 0,
        // which asks for any free port. The log line therefore reads the port back from the
        // listener.
        if (listener_->Start(BindAddress, quint16(std::clamp(Port, 0, 65535)), error)) {
            enabled_ = true;
            AddLog("Listening on port " + QByteArray::number(listener_->Port()), 0, "--");
        } else {
            AddLog("Exception in SetEnabled=true: " + error, 0, "--");
            listener_.reset();
        }
    } else {
        if (listener_)
            listener_->Stop();
        // ListeningPort answers 0 once the listener is gone.
        listener_.reset();
        enabled_ = false;
        AddLog(QByteArrayLiteral("Server port disabled"), 0, "--");
    }
}

quint16 TPOPServer::ListeningPort() const
{
    return listener_ ? listener_->Port() : 0;
}

// --- Log and replies ---------------------------------------------------------------------------

void TPOPServer::AddLog(const QByteArray& text, int number, const QByteArray& tag)
{
    // The line is queued before the notification, so whoever is notified finds it in LogQueue.
    LogQueue.Add(FormatMailServerLogLine(number, tag, text));
    if (NotifyLog)
        NotifyLog();
}

bool TPOPServer::POPsend(const QByteArray& text, TPOPdataEntry& entry, bool log)
{
    // A lost link is not an error here: the text is dropped, and the read loop in TCPServerExecute
    // notices the closed connection. The text must come without a line end. Callers pass log as
    // false for bulk lines and write one summary line to the log instead.
    if (!entry.Connection || !entry.Connection->IsConnected())
        return false;
    entry.Connection->Write(text + "\r\n");
    if (log)
        AddLog(text, entry.Number, "tx");
    return true;
}

QByteArray TPOPServer::EffectiveGatewayDomain() const
{
    return GatewayDomain.isEmpty() ? GatewayDomainValue() : GatewayDomain;
}

// --- One connection ----------------------------------------------------------------------------

void TPOPServer::TCPServerExecute(TMailServerLink& link)
{
    // The whole session state lives in this local entry, so connections share nothing through it
    // and it needs no lock.
    TPOPdataEntry entry;
    entry.Connection = &link;
    entry.PeerIP = link.PeerAddress();
    bool listed = false;
    bool disconnectLogged = false;

    bool blocked = false;
    {
        // The verdict is kept in a local variable so that the list is unlocked again before
        // anything is written to the peer. An unknown (empty) peer address matches no entry, not
        // even a blank one.
        TThreadStringListLocker lock(IPBlacklist);
        for (int i = 0; i < lock.List().Count() && !blocked; ++i)
            blocked = !entry.PeerIP.isEmpty() && TextEquals(TrimBlanks(lock.List()[i]), entry.PeerIP);
    }
    if (blocked) {
        AddLog("-ERR service unavailable (sent to " + entry.PeerIP + ")", 0, "tx");
        link.Write("-ERR service unavailable\r\n");
        link.Flush();
        link.Close();
    } else {
        // The lock spans both the test and the insertion, otherwise two connections arriving
        // together could both take the last place.
        std::lock_guard<std::mutex> lock(connectionsLock_);
        if (int(connections_.size()) < MailServerMaxConnections) {
            connections_.push_back(&link);
            // A label for log lines, not a key: it is the number of open connections at this
            // moment, so a value can come up again once an earlier connection has left.
            entry.Number = int(connections_.size());
            listed = true;
        } else {
            AddLog("-ERR No available connections, please try later (sent to " + entry.PeerIP + ")", 0, "tx");
            link.Write("-ERR No available connections, please try later\r\n");
            link.Flush();
            link.Close();
        }
    }

    if (listed) {
        entry.LocalIP = link.LocalAddress();
        entry.LocalPort = link.LocalPort();
        // Works on a copy because NextToken takes the token off the text it is given. The first
        // local domain becomes the host name that DoQuit writes into the trace line.
        QByteArray domains = LocalDomains;
        const QByteArray domain = NextToken(domains, QByteArrayLiteral(","));
        entry.HostName = domain.isEmpty() ? GetCleanComputerName() : domain;
        AddLog("Connection from: " + entry.PeerIP + " on port " + entry.LocalPort, entry.Number, "--");
        POPsend("+OK " + ProductName + " POP3 Server ready", entry, true);
        try {
            // The loop has no other way out than a closed link (or an exception), so each branch
            // that ends the session closes it, as DoQuit does.
            while (link.IsConnected()) {
                // Replies of the previous command are pushed out before waiting for the next line.
                // Without this the client could wait for a reply while the server waits for a
                // command.
                link.Flush();
                QByteArray line;
                const TLinkRead r = link.ReadLine(line, ReadTimeoutMs, MaxLineLength);
                if (r == TLinkRead::TimedOut) {
                    AddLog(QByteArrayLiteral("Timeout, disconnecting"), entry.Number, "--");
                    link.Close();
                } else if (r == TLinkRead::Closed) {
                    AddLog("Disconnected from " + entry.PeerIP, entry.Number, "--");
                    // Keeps the code after the loop from logging the disconnection a second time.
                    disconnectLogged = true;
                    link.Close();
                } else if (r == TLinkRead::TooLong) {
                    AddLog(QByteArrayLiteral("Exception in (POPserver) TCPServerExecute: Max line length exceeded"),
                           entry.Number, "--");
                    link.Close();
                } else {
                    ProcessCommand(line, entry);
                }
            }
        } catch (const std::exception& e) {
            // A failing command ends this connection alone; control continues below, where the
            // messages are returned and the link is taken off the list.
            AddLog(QByteArray("Exception in (POPserver) TCPServerExecute: ") + e.what(), entry.Number, "--");
            link.Close();
        }
    }

    if (!disconnectLogged)
        AddLog("Disconnected from " + entry.PeerIP, entry.Number, "--");
    // Whatever ended the connection, nothing is left "Sending".
    ReturnUnsent(entry, false);
    link.Close();
    // The claims are given up after ReturnUnsent has run, so the status is changed while this
    // thread still holds the files.
    entry.Messages.clear();
    ReleaseThreadMailFiles();
    if (listed) {
        // The list holds bare pointers to links it does not own, so the pointer has to leave
        // before this call returns. A refused connection was never added.
        std::lock_guard<std::mutex> lock(connectionsLock_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), &link), connections_.end());
    }
}

void TPOPServer::ReturnUnsent(TPOPdataEntry& entry, bool skipDeleted)
{
    // Called twice in a session that ends with QUIT. DoQuit passes true, so that files marked
    // deleted stay "Sending" until they are filed; the end of TCPServerExecute passes false, which
    // also returns marked files when the client vanished without QUIT. The status test makes the
    // second pass skip whatever has already moved on.
    const auto& route = StoreSeams().RouteMessageFile;
    for (const QByteArray& file : std::as_const(entry.Files)) {
        if (skipDeleted && entry.Deleted.contains(file))
            continue;
        if (!IsSending(file))
            continue;
        // The router gets the first chance to put the file back; the status is set directly when
        // no router is installed or it reports failure.
        if (!route || !route(file, QByteArray(), QByteArrayLiteral("Flag:Posted"))) {
            // The status alone goes back, so the message is offered again.
            SharedMsgList.SetField(MsgListStatus, file, QByteArrayLiteral("Posted"));
        }
    }
}

void TPOPServer::ProcessCommand(const QByteArray& line, TPOPdataEntry& entry)
{
    // The words are taken off one after the other: "TOP 3 10" gives the command "TOP" and the
    // arguments "3" and "10", and missing words come out empty. The trimmed line is kept whole
    // because PASS needs everything after the command.
    const QByteArray trimmed = TrimBlanks(line);
    QByteArray rest = trimmed;
    const QByteArray command = NextToken(rest, QByteArrayLiteral(" "));
    const QByteArray argument = NextToken(rest, QByteArrayLiteral(" "));
    const QByteArray argument2 = NextToken(rest, QByteArrayLiteral(" "));
    const QByteArray upper = AsciiUpperText(command);
    // The password itself never reaches the log.
    AddLog(upper == "PASS" ? QByteArray(command + " ****") : trimmed, entry.Number, "rx");

    if (command.isEmpty() || !InList(SupportedCommands, upper)) {
        POPsend("-ERR " + command + " command is not supported!", entry, true);
        return;
    }
    // Keeps the index inside the two three-row tables whatever State holds.
    const int state = std::clamp(entry.State, 0, 2);
    // After a refused PASS the client may start again with USER (RFC 1939).
    const bool userAgain = upper == "USER" && state == StateAuthorization && entry.PassCount > 0;
    if (!userAgain && !InList(AllowedInState[state], upper)) {
        POPsend("-ERR " + command + " not allowed in " + StateNames[state] + " state", entry, true);
        return;
    }

    int n = 0;
    if (upper == "CAPA") {
        POPsend(QByteArrayLiteral("+OK"), entry, true);
        AddLog(QByteArrayLiteral("(sending capabilities)"), entry.Number, "tx");
        for (const char* capability : {"TOP", "USER", "UIDL", "EXPIRE 30"})
            POPsend(QByteArray(capability), entry, false);
        POPsend(QByteArrayLiteral("."), entry, true);
    } else if (upper == "USER") {
        QByteArray name = argument;
        const qsizetype at = name.indexOf('@');
        if (at >= 0) {
            const QByteArray domain = name.mid(at + 1);
            for (const QByteArray& item : LocalDomains.split(','))
                if (!domain.isEmpty() && TextEquals(TrimBlanks(item), domain)) {
                    name = name.left(at);
                    break;
                }
        }
        entry.UserName = name;
        POPsend("+OK password required for " + entry.UserName, entry, true);
        entry.State = StateAuthorization;
        // Forgets the password of an earlier try but leaves PassCount alone, so a change of name
        // does not bring new attempts.
        entry.Password = NoPassword;
    } else if (upper == "PASS") {
        // The password is the rest of the line: it may hold blanks.
        DoPass(entry, TrimBlanks(trimmed.mid(command.size())));
    } else if (upper == "AUTH") {
        POPsend(QByteArrayLiteral("-ERR AUTH command is not supported!"), entry, true);
    } else if (upper == "STAT") {
        // Sizes are the octets RETR sends; messages marked deleted are left out (RFC 1939).
        qint64 size = 0, count = 0;
        // Files[i] and Messages[i] belong together, while Deleted holds file names. With sizes
        // 100, 200 and 300 and message 2 marked, the reply is "+OK 2 400".
        for (size_t i = 0; i < entry.Messages.size(); ++i)
            if (!entry.Deleted.contains(entry.Files[qsizetype(i)])) {
                size += PopMessageOctets(*entry.Messages[i]);
                ++count;
            }
        POPsend("+OK " + QByteArray::number(count) + ' ' + QByteArray::number(size), entry, true);
    } else if (upper == "LIST") {
        if (argument.isEmpty()) {
            POPsend(QByteArrayLiteral("+OK"), entry, true);
            // Numbers are positions and do not move up when a message is marked: with message 2 of
            // 3 deleted, 1 and 3 are listed.
            for (size_t i = 0; i < entry.Messages.size(); ++i)
                if (!entry.Deleted.contains(entry.Files[qsizetype(i)]))
                    POPsend(QByteArray::number(qulonglong(i + 1)) + ' ' +
                                QByteArray::number(PopMessageOctets(*entry.Messages[i])),
                            entry, true);
            POPsend(QByteArrayLiteral("."), entry, true);
        } else if (MessageNumber(entry, argument, n)) {
            POPsend("+OK " + QByteArray::number(n) + ' ' + QByteArray::number(PopMessageOctets(*entry.Messages[n - 1])),
                    entry, true);
        }
    } else if (upper == "UIDL") {
        if (argument.isEmpty()) {
            POPsend(QByteArrayLiteral("+OK"), entry, true);
            AddLog("(sending UID list, " + QByteArray::number(entry.Files.size()) + " lines)", entry.Number, "tx");
            for (qsizetype i = 0; i < entry.Files.size(); ++i)
                if (!entry.Deleted.contains(entry.Files[i]))
                    POPsend(QByteArray::number(i + 1) + ' ' + MessageUID(entry.Files[i]), entry, false);
            POPsend(QByteArrayLiteral("."), entry, true);
        } else if (MessageNumber(entry, argument, n)) {
            POPsend("+OK " + QByteArray::number(n) + ' ' + MessageUID(entry.Files[n - 1]), entry, true);
        }
    } else if (upper == "TOP") {
        if (MessageNumber(entry, argument, n)) {
            bool ok = false;
            // A count such as "-5" is refused. A missing or non-numeric one becomes 0, the header
            // and blank line alone. "99999999999" does not fit an int, so toInt fails, but being
            // all digits it becomes -1, which BuildMessageLines takes as the whole body.
            int count = argument2.toInt(&ok);
            if (!ok)
                count = IsAllDigits(argument2) ? -1 : 0;  // more lines than an int holds: the whole body
            if (ok && count < 0) {
                POPsend("-ERR bad line count (" + argument2 + ')', entry, true);
            } else {
                QByteArrayList lines;
                BuildMessageLines(*entry.Messages[n - 1], count, lines);
                POPsend(QByteArrayLiteral("+OK"), entry, true);
                SendMessageLines(entry, lines);
            }
        }
    } else if (upper == "RETR") {
        if (MessageNumber(entry, argument, n)) {
            QByteArrayList lines;
            BuildMessageLines(*entry.Messages[n - 1], -1, lines);
            // Counted on the lines before SendMessageLines doubles any dots, so the figure agrees
            // with LIST and STAT.
            POPsend("+OK " + QByteArray::number(TextLength(lines)) + " octets", entry, true);
            SendMessageLines(entry, lines);
        }
    } else if (upper == "DELE") {
        if (MessageNumber(entry, argument, n)) {
            // Just a note for DoQuit; the stored file is untouched until then. MessageNumber has
            // already refused a marked message, so a name cannot get in twice.
            entry.Deleted << entry.Files[n - 1];
            POPsend(QByteArrayLiteral("+OK"), entry, true);
        }
    } else if (upper == "NOOP") {
        POPsend(QByteArrayLiteral("+OK"), entry, true);
    } else if (upper == "RSET") {
        // Enough to undo DELE, because marked messages never left Files and Messages and so keep
        // their numbers.
        entry.Deleted.clear();
        POPsend(QByteArrayLiteral("+OK"), entry, true);
    } else if (upper == "QUIT") {
        DoQuit(entry);
    }
}

bool TPOPServer::MessageNumber(TPOPdataEntry& entry, const QByteArray& argument, int& n)
{
    // Sends the error reply itself, so callers do nothing on false. On true, n - 1 is a valid
    // index into both Files and Messages.
    bool ok = false;
    n = argument.toInt(&ok);
    if (!ok)
        n = 0;
    // Text that is no number, including a missing argument, has become 0 and fails here. This test
    // has to come before the look into Files[n - 1] below.
    if (n < 1 || n > int(entry.Messages.size())) {
        POPsend("-ERR bad message number (" + argument + ")", entry, true);
        return false;
    }
    // A message marked deleted is no longer there for any command (RFC 1939).
    if (entry.Deleted.contains(entry.Files[n - 1])) {
        POPsend("-ERR message " + QByteArray::number(n) + " already deleted", entry, true);
        return false;
    }
    return true;
}

void TPOPServer::SendMessageLines(TPOPdataEntry& entry, const QByteArrayList& lines)
{
    AddLog("(sending message, " + QByteArray::number(lines.size()) + " lines)", entry.Number, "tx");
    // A lone "." ends the reply, so a line that begins with a dot gets a second one, which the
    // client removes: ".sig" goes out as "..sig".
    for (const QByteArray& line : lines)
        POPsend(line.startsWith('.') ? '.' + line : line, entry, false);
    POPsend(QByteArrayLiteral("."), entry, true);
}

void TPOPServer::BuildMessageLines(TMail& message, int bodyLines, QByteArrayList& lines)
{
    lines = message.Header;
    lines << QByteArray();
    // Asking for 10 lines of a 4-line body gives 4, and 0 gives none, which leaves the header and
    // the blank line.
    const qsizetype count = bodyLines < 0 ? message.Body.size() : std::min<qsizetype>(bodyLines, message.Body.size());
    lines += message.Body.mid(0, count);
}

QByteArray TPOPServer::MessageUID(const QByteArray& file)
{
    // Depends on the path and not on the contents, so a client recognises a message it left on the
    // server in a later session as long as the file keeps its name and place.
    return MD5Hex(AsciiLowerText(file));
}

// --- Logon ---------------------------------------------------------------------------------------

void TPOPServer::DoPass(TPOPdataEntry& entry, const QByteArray& argument)
{
    // Counted before the check: three passwords are tested in one connection, and the fourth PASS
    // closes it without a reply.
    if (++entry.PassCount > 3) {
        entry.Connection->Close();
        return;
    }
    entry.Password = argument.isEmpty() ? NoPassword : argument;
    if (CheckLogon(entry)) {
        POPsend(QByteArrayLiteral("+OK"), entry, true);
        // The mailbox is loaded before the state changes, so the commands of the transaction state
        // find their lists filled. A file that cannot be loaded does not undo the logon; it is
        // simply not offered.
        LoadMailbox(entry);
        entry.State = StateTransaction;
    } else {
        POPsend(QByteArrayLiteral("-ERR authentication failure"), entry, true);
        FailedLogons.Add(entry.PeerIP);
    }
}

// Every peer logs on with a stored password (compared exactly); peers outside the private networks
// cannot while LocalOnly. With CreateLocal this machine or a trusted host may register a name that
// has no password yet; a name that has one is only ever opened with it.
bool TPOPServer::CheckLogon(TPOPdataEntry& entry)
{
    if (entry.UserName.isEmpty())
        return false;
    const bool local = IsLocalAddress(entry.PeerIP);
    if (!local && LocalOnly)
        return false;
    const bool givenPassword = entry.Password != NoPassword && !entry.Password.isEmpty();
    // LocalUsers comes first: a name present in both lists is opened by its password there, not by
    // the one in Users.
    QByteArray stored = LocalUsers.GetValue(entry.UserName);
    if (stored.isEmpty())
        stored = Users.GetValue(entry.UserName);
    // Only this machine and trusted hosts register: on a shared network anyone could claim a name.
    if (CreateLocal && IsTrustedMailPeer(entry.PeerIP) && stored.isEmpty() && givenPassword &&
        IsPlainMailboxName(entry.UserName)) {
        // Reached when neither list holds a password for the name. From now on the name is known,
        // so the next logon takes the comparison below.
        LocalUsers.SetValue(entry.UserName, entry.Password);
        AddLog("Local user " + entry.UserName + " registered", entry.Number, "--");
        return true;
    }
    // An unknown name has an empty stored password and fails here, and the client gets the same
    // reply as for a wrong password.
    return givenPassword && !stored.isEmpty() && stored == entry.Password;
}

void TPOPServer::LoadMailbox(TPOPdataEntry& entry)
{
    entry.Files.clear();
    entry.Messages.clear();
    entry.Deleted.clear();
    QByteArrayList found;
    CollectPostedMessages(QByteArrayLiteral("POP"), entry.UserName, QByteArray(), QByteArray(), false, false, &found);
    QByteArrayList files;
    for (const QByteArray& file : std::as_const(found)) {
        if (!PostedForUser(SharedMsgList.GetField(MsgListVia, file), entry.UserName)) {
            // Messages for someone else are let go with their status unchanged, so they stay
            // available to the connection they are meant for.
            ReleaseMailFile(file);
            continue;
        }
        // All files are marked before the first one is loaded, so their status already shows them
        // as taken while the loading goes on.
        SharedMsgList.SetField(MsgListStatus, file, QByteArrayLiteral("Sending"));
        files << file;
    }
    for (const QByteArray& file : std::as_const(files)) {
        std::unique_ptr<TMail> m = TMail::CreateFromFile(file);
        if (m->LoadFailed) {
            WriteDebugLog(1, "POP3 server: cannot load " + file + " (error " + QByteArray::number(m->LastError) +
                                 "), left posted");
            // The status is reset on the spot because the file never gets into entry.Files, the
            // list that ReturnUnsent walks.
            SharedMsgList.SetField(MsgListStatus, file, QByteArrayLiteral("Posted"));
            ReleaseMailFile(file);
            continue;
        }
        // Both substitutions have to precede RemoveHeaders, which takes away X-To and X-From.
        if (m->GetHeader(QByteArrayLiteral("To")).isEmpty())
            m->SetHeader(QByteArrayLiteral("To"), m->GetHeader(QByteArrayLiteral("X-To")));
        if (m->GetHeader(QByteArrayLiteral("From")).isEmpty())
            m->SetHeader(QByteArrayLiteral("From"), m->GetHeader(QByteArrayLiteral("X-From")));
        m->RemoveHeaders(InternalHeaders);
        QByteArray id;
        EnsureMessageId(*m, EffectiveGatewayDomain(), id);
        if (m->GetHeader(QByteArrayLiteral("Date")).isEmpty())
            m->SetHeader(QByteArrayLiteral("Date"), FormatMailDate(GetStoredFileDate(file)));
        // Encoding may change the lines, so it comes before the message joins the list from which
        // STAT, LIST and RETR take their sizes.
        MimeEncodeMail(*m, FilesFolder());
        // File and message are added together, and failed files are skipped in both lists; this
        // keeps the indexes equal.
        entry.Files << file;
        entry.Messages.push_back(std::move(m));
    }
}

void TPOPServer::DoQuit(TPOPdataEntry& entry)
{
    if (!entry.Files.isEmpty()) {
        // Messages the client did not delete go back first, then the claims on the whole mailbox
        // are released, and the deleted ones are filed after that.
        ReturnUnsent(entry, true);
        ReleaseMailFiles(entry.Files);
    }
    const auto& route = StoreSeams().RouteMessage;
    if (!entry.Deleted.isEmpty()) {
        const QByteArray source = "POP." + (entry.UserName.isEmpty() ? QByteArrayLiteral("server") : entry.UserName);
        for (const QByteArray& file : std::as_const(entry.Deleted)) {
            // Loaded afresh from the store, because the copy in entry.Messages has lost its
            // internal fields and was encoded for the client.
            std::unique_ptr<TMail> m = TMail::CreateFromFile(file);
            if (m->LoadFailed) {
                WriteDebugLog(1, "POP3 server: cannot load delivered message " + file);
                continue;
            }
            m->Header.prepend("X-Delivered:  to " + entry.PeerIP + " by " + entry.HostName + " (" + entry.LocalIP +
                              ") with POP3 for " + entry.UserName + "; " + MailDateNow());
            // A message that cannot be filed is logged and the loop goes on, so one failure does
            // not hold up the others or the farewell.
            if (!route || !route(*m, source, QByteArrayLiteral("sent")))
                WriteDebugLog(1, "POP3 server: no router filed the delivered message " + file);
        }
        POPsend("+OK Ta-ta from " + ProductName + "'s POP server, " + QByteArray::number(entry.Deleted.size()) +
                    " messages deleted.",
                entry, true);
    } else {
        POPsend("+OK Ta-ta from " + ProductName + "'s POP server!", entry, true);
    }
    // The farewell is flushed before the link closes. Closing also ends the loop in
    // TCPServerExecute, whose cleanup then makes the second ReturnUnsent pass.
    entry.Connection->Flush();
    entry.State = StateIdle;
    entry.Connection->Close();
}
