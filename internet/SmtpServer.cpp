/*
 * Receives mail over SMTP and stores it. SetEnabled opens one listener per port, and each
 * connection runs through TCPServerExecute, which reads lines and hands them to ProcessCommand;
 * the State in the connection's TSMTPDataEntry decides whether a line is a command, a logon answer
 * or message text. A client greets, may log on, then gives MAIL, RCPT and DATA in that order; the
 * final dot makes StoreMessage write a drop file or pass the message to the router. The entry
 * belongs to one connection, while the connection list and the drop counter are shared under their
 * own locks.
 */
#include "SmtpServer.h"

#include "Addresses.h"
#include "Callsigns.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "HeaderDecode.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MailServerShared.h"
#include "MessageIds.h"
#include "GatewayForward.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "Router.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreSeams.h"
#include "SystemInfo.h"
#include "TextUtils.h"

#include <QDir>

#include <algorithm>

namespace {

constexpr double SmtpServerSecondsPerDay = 86400.0;
constexpr double GreetingIntervalSeconds = 60.0;

bool InCommaList(const QByteArray& list, const QByteArray& item)
{
    // An empty item never matches, though a list such as "a,,b" has an empty part: without this
    // test a logon name like "joe@" would count as having a local domain.
    if (item.isEmpty())
        return false;
    for (const QByteArray& part : list.split(','))
        if (TextEquals(TrimBlanks(part), item))
            return true;
    return false;
}

QByteArray FirstCommaItem(const QByteArray& list)
{
    QByteArray rest = list;
    return NextToken(rest, QByteArrayLiteral(","));
}

QByteArray AngleAddress(const QByteArray& line)
{
    return TrimBlanks(ExtractBetween(QByteArrayLiteral("<"), QByteArrayLiteral(">"), line));
}

// The null path "<>": the first angle brackets hold nothing. A parameter after an address, such as
// "AUTH=<>", makes none.
bool IsNullPath(const QByteArray& line)
{
    // In "MAIL FROM:<>" the brackets stand at 10 and 11 and hold nothing, so the path is null; in
    // "MAIL FROM:<joe> AUTH=<>" the first pair holds joe and the answer is no. A line without
    // brackets is no null path either.
    const qsizetype open = line.indexOf('<');
    return open >= 0 && line.indexOf('>', open) > open && AngleAddress(line).isEmpty();
}

bool ListHolds(TThreadStringList& list, const QByteArray& address)
{
    TThreadStringListLocker lock(list);
    for (int i = 0; i < lock.List().Count(); ++i)
        if (BlacklistLineMatches(TrimBlanks(lock.List()[i]), address))
            return true;
    return false;
}

}  // namespace

TSMTPServer::TSMTPServer()
{
    const QByteArray hard = CommonRootPath + HardIPBlackListFileName;
    if (StoredFileExists(hard))
        ReadFileToThreadList(hard, HardIPBlacklist);
}

TSMTPServer::~TSMTPServer()
{
    // Stops the listeners first, because their handler captures this object and uses its members.
    SetEnabled(false);
}

// --- Listening ------------------------------------------------------------------------------

void TSMTPServer::SetEnabled(bool on)
{
    // Repeating the current state does nothing, so new Ports or BindAddress values take effect at
    // the next switch from off to on.
    if (on == enabled_)
        return;
    if (on) {
        for (const QByteArray& item : Ports.split(',')) {
            bool ok = false;
            // An entry that is no number or lies outside 0 to 65535 becomes port 0: "25,abc" asks
            // for 25 and 0. The log line below takes the number from the listener, which may
            // differ from the one asked for.
            int port = TrimBlanks(item).toInt(&ok);
            if (!ok || port < 0 || port > 65535)
                port = 0;
            auto listener = std::make_unique<TMailServerListener>([this](TMailServerLink& link) { TCPServerExecute(link); });
            listener->RefusalLine = QByteArrayLiteral("421 No available connections, please try later\r\n");
            QByteArray error;
            if (listener->Start(BindAddress, quint16(port), error)) {
                AddLog("Listening on port " + QByteArray::number(listener->Port()), 0, "--");
                listeners_.push_back(std::move(listener));
            } else {
                AddLog("Exception in SetEnabled=true: " + error, 0, "--");
            }
        }
    } else {
        for (auto& listener : listeners_)
            listener->Stop();
        listeners_.clear();
    }
    enabled_ = on;
}

std::vector<quint16> TSMTPServer::ListeningPorts() const
{
    std::vector<quint16> ports;
    for (const auto& listener : listeners_)
        ports.push_back(listener->Port());
    return ports;
}

int TSMTPServer::DropCounter() const
{
    std::lock_guard<std::mutex> lock(dropLock_);
    return dropCounter_;
}

void TSMTPServer::SetDropCounter(int value)
{
    std::lock_guard<std::mutex> lock(dropLock_);
    // The drop file name pads this counter to three digits, so the value is held to 0 to 999; 1200
    // becomes 999.
    dropCounter_ = std::clamp(value, 0, 999);
}

// --- Log and replies ---------------------------------------------------------------------------

void TSMTPServer::AddLog(const QByteArray& text, int number, const QByteArray& tag)
{
    LogQueue.Add(FormatMailServerLogLine(number, tag, text));
    if (NotifyLog)
        NotifyLog();
}

bool TSMTPServer::SMTPSocketSend(const QByteArray& text, TSMTPDataEntry& entry)
{
    if (!entry.Connection || !entry.Connection->IsConnected())
        return false;
    entry.Connection->Write(text + "\r\n");
    AddLog(text, entry.Number, "tx");
    return true;
}

// --- Peers and users ---------------------------------------------------------------------------

// This machine, or a host the operator listed: a private-network address is no proof by itself
// (marina and hotel networks are private too).
bool TSMTPServer::IsTrustedHost(const QByteArray& address) const
{
    return IsTrustedMailPeer(address);
}

bool TSMTPServer::IsUser(const QByteArray& name)
{
    return !name.isEmpty() && Users.IndexOfName(name) >= 0;
}

bool TSMTPServer::IsLocalDomain(const QByteArray& domain) const
{
    return InCommaList(LocalDomains, domain);
}

QByteArray TSMTPServer::EffectiveGatewayDomain() const
{
    // The server's own setting wins over GatewayDomainValue. The result can still be empty; DoHelo
    // then greets with DefaultMessageIdDomain.
    return GatewayDomain.isEmpty() ? GatewayDomainValue() : GatewayDomain;
}

// Every peer, on the LAN too, must give a stored password (compared exactly); peers outside the
// private networks none while LocalOnly.
bool TSMTPServer::CheckLogon(TSMTPDataEntry& entry)
{
    if (entry.UserName.isEmpty() || entry.Password.isEmpty())
        return false;
    if (!IsLocalAddress(entry.PeerIP) && LocalOnly)
        return false;
    // LocalUsers, where set, is asked first; a name missing there or stored with an empty password
    // falls back to Users. If neither gives a password the logon fails, so an account without one
    // cannot log on.
    QByteArray stored;
    if (LocalUsers && LocalUsers->IndexOfName(entry.UserName) >= 0)
        stored = LocalUsers->GetValue(entry.UserName);
    if (stored.isEmpty())
        stored = Users.GetValue(entry.UserName);
    return !stored.isEmpty() && stored == entry.Password;
}

// --- One connection ----------------------------------------------------------------------------

void TSMTPServer::TCPServerExecute(TMailServerLink& link)
{
    TSMTPDataEntry entry;
    entry.Connection = &link;
    entry.PeerIP = link.PeerAddress();
    bool disconnectLogged = false;
    bool listed = false;

    if (ListHolds(IPBlacklist, entry.PeerIP) || ListHolds(HardIPBlacklist, entry.PeerIP)) {
        AddLog("421 Service not available (blacklisted, sent to " + entry.PeerIP + ")", 0, "tx");
        link.Write("421 Service not available\r\n");
        link.Flush();
        link.Close();
    } else {
        std::lock_guard<std::mutex> lock(connectionsLock_);
        // Counting and adding happen under one lock, so two peers arriving together cannot both
        // take the last place.
        if (int(connections_.size()) < MailServerMaxConnections) {
            connections_.push_back(&link);
            // The number is the list length at this moment, not a lasting identity: with 1, 2 and
            // 3 connected, if 1 leaves the next peer is 3 again. Drop file names therefore need
            // their counter as well.
            entry.Number = int(connections_.size());
            listed = true;
        } else {
            AddLog(QByteArrayLiteral("421 No available connections, please try later"), 0, "tx");
            link.Write("421 No available connections, please try later\r\n");
            link.Flush();
            link.Close();
        }
    }

    if (listed) {
        entry.LastGreeting = ProgramNow();
        entry.LocalIP = link.LocalAddress();
        entry.LocalPort = link.LocalPort();
        const QByteArray domain = TrimBlanks(FirstCommaItem(LocalDomains));
        entry.HostName = domain.isEmpty() ? GetCleanComputerName() : domain;
        AddLog("Connection from " + entry.PeerIP + " on port " + entry.LocalPort, entry.Number, "--");
        Reply(entry, "220 " + ProductName + " SMTP Server ready");
        entry.LastGreeting = ProgramNow();

        while (link.IsConnected()) {
            // Replies are pushed out before waiting, since the client may send nothing until it
            // has read them.
            link.Flush();
            QByteArray line;
            const TLinkRead r = link.ReadLine(line, ReadTimeoutMs, MaxLineLength);
            if (r == TLinkRead::TimedOut) {
                AddLog(QByteArrayLiteral("Timeout, disconnecting"), entry.Number, "--");
                link.Flush();
                link.Close();
            } else if (r == TLinkRead::Closed) {
                AddLog(entry.PeerIP + " Disconnected", entry.Number, "--");
                disconnectLogged = true;
                link.Close();
            } else if (r == TLinkRead::TooLong) {
                if (entry.State == DataStateData) {
                    // The rest of the message is read and refused at its end, never taken as commands.
                    entry.DataTooLong = true;
                    entry.DataSize += MaxLineLength;
                } else {
                    // Outside DATA an over-long line costs the client its sender and recipients,
                    // and a logon in progress is dropped by going back to the command state.
                    ResetTransaction(entry, false);
                    entry.State = DataStateCommand;
                    Reply(entry, QByteArrayLiteral("552 Max line length exceeded"));
                }
            } else {
                entry.LineCrLf = link.LastLineEndedWithCrLf();
                try {
                    ProcessCommand(line, entry);
                } catch (const std::exception& e) {
                    AddLog("Exception in (SMTPserver) TCPServerExecute [" + entry.PeerIP + "]: " + e.what(),
                           entry.Number, "--");
                    Reply(entry, QByteArrayLiteral("552 Data format error"));
                    link.Flush();
                    link.Close();
                }
            }
        }
    }

    if (!disconnectLogged)
        AddLog("Disconnected from " + entry.PeerIP, entry.Number, "--");
    link.Flush();
    link.Close();
    if (listed) {
        std::lock_guard<std::mutex> lock(connectionsLock_);
        // connections_ holds plain pointers, so the link must leave the list before the caller can
        // release it.
        connections_.erase(std::remove(connections_.begin(), connections_.end(), &link), connections_.end());
    }
}

void TSMTPServer::ResetTransaction(TSMTPDataEntry& entry, bool counts)
{
    entry.Data.clear();
    entry.DataSize = 0;
    entry.DataTooLong = false;
    entry.Recipients.clear();
    entry.AcceptedCount = 0;
    entry.Sender.clear();
    entry.Relayed = false;
    // The counts outlive RSET, a new greeting and an over-long command line; the end of DATA
    // clears them, after they have gone to TrafficQueue. DoRcpt thus goes on counting refused
    // mailboxes across a RSET.
    if (counts)
        entry.LocalCount = entry.RejectedCount = entry.RelayedCount = 0;
}

void TSMTPServer::ProcessCommand(const QByteArray& line, TSMTPDataEntry& entry)
{
    if (entry.State == DataStateData) {
        DoDataLine(entry, line);
        return;
    }
    if (entry.State == DataStateAuthUser || entry.State == DataStateAuthPassword) {
        // The password line is never logged.
        AddLog(entry.State == DataStateAuthPassword ? QByteArrayLiteral("(password)") : line, entry.Number, "rx");
        DoAuthLine(entry, line);
        return;
    }
    QByteArray argument = TrimBlanks(line);
    const QByteArray command = NextToken(argument, QByteArrayLiteral(" "));
    argument = TrimBlanks(argument);
    const QByteArray upper = AsciiUpperText(command);
    // Credentials given with AUTH (PLAIN, an initial response) never reach the log.
    QByteArray logged = line;
    // "AUTH LOGIN am9l" is logged as "AUTH LOGIN ****", while a plain "AUTH LOGIN" has no blank in
    // its argument and is logged whole.
    if (upper == "AUTH" && argument.contains(' '))
        logged = command + ' ' + FirstWord(argument) + " ****";
    AddLog(logged, entry.Number, "rx");

    const bool needsGreeting = upper == "AUTH" || upper == "MAIL" || upper == "RCPT" || upper == "DATA";
    if (line.contains('\r') || line.contains('\n')) {
        // A bare CR would split the lines written from the command (the trace, the envelope) when
        // the stored message is read again.
        Reply(entry, QByteArrayLiteral("501 Syntax error in parameters or arguments"));
    } else if (needsGreeting && !entry.Greeted) {
        Reply(entry, "502 \"" + command + "\" Command not recognized");
    } else if (upper == "HELO" || upper == "EHLO") {
        DoHelo(entry, upper == "EHLO", argument);
    } else if (upper == "AUTH") {
        DoAuth(entry, argument);
    } else if (upper == "MAIL") {
        DoMail(entry, line);
    } else if (upper == "RCPT") {
        DoRcpt(entry, line);
    } else if (upper == "DATA") {
        if (entry.Sender.isEmpty()) {
            Reply(entry, QByteArrayLiteral("503 No valid sender specified"));
        } else if (entry.Recipients.isEmpty()) {
            Reply(entry, QByteArrayLiteral("503 No valid recipients specified"));
        } else {
            Reply(entry, QByteArrayLiteral("354 We're ready, send it!"));
            AddLog(QByteArrayLiteral("(receiving data)"), entry.Number, "rx");
            entry.DataSize = 0;
            entry.DataTooLong = false;
            // The line end of DATA itself counts as the CR LF before the first text line, so a
            // lone "." straight away ends an empty message.
            entry.AfterCrLf = true;
            entry.State = DataStateData;
        }
    } else if (upper == "RSET" || upper == "RESET") {
        entry.State = DataStateCommand;
        ResetTransaction(entry, false);
        Reply(entry, QByteArrayLiteral("250 OK"));
    } else if (upper == "NOOP") {
        Reply(entry, QByteArrayLiteral("250 OK"));
    } else if (upper == "VRFY") {
        Reply(entry, QByteArrayLiteral("252 Cannot VRFY user"));
    } else if (upper == "EXPN") {
        Reply(entry, QByteArrayLiteral("550 Access Denied"));
    } else if (upper == "QUIT") {
        Reply(entry, "221 " + ProductName + " closing connection");
        entry.Greeted = false;
        entry.Connection->Flush();
        entry.Connection->Close();
    } else {
        Reply(entry, "502 \"" + command + "\" Command not recognized");
    }
}

void TSMTPServer::DoHelo(TSMTPDataEntry& entry, bool ehlo, const QByteArray& argument)
{
    if (entry.Greeted) {
        const TDateTime now = ProgramNow();
        // Times are in days: a gap of 0.001 is 86.4 seconds and passes, 0.0005 is 43.2 and gets
        // the 421, which leaves the connection open. LastGreeting starts at the banner and moves
        // on only with an accepted repeat, so the first greeting does not restart the minute.
        if ((now - entry.LastGreeting) * SmtpServerSecondsPerDay > GreetingIntervalSeconds) {
            entry.LastGreeting = now;
            entry.Greeted = false;
        } else {
            Reply(entry, "421 " + ProductName + " Server busy");
            return;
        }
    }
    entry.UserName.clear();
    // Loopback gets its own relay switch and the name "local", which DoDataLine leaves out of the
    // traffic figures. Trusted hosts follow RelayEnabled; for other peers RelayAllowed is left as
    // it stands.
    if (IsLoopbackAddress(entry.PeerIP)) {
        entry.RelayAllowed = LocalRelay;
        entry.UserName = QByteArrayLiteral("local");
    } else if (IsTrustedHost(entry.PeerIP)) {
        entry.RelayAllowed = RelayEnabled;
    }
    entry.HeloName = FirstWord(argument);
    // A remote peer that calls itself the loopback address is marked as failed, and DoAuthLine
    // then refuses it even with the right password. Nothing in the dialogue clears LogonFailed, so
    // the mark lasts as long as the connection.
    if (entry.HeloName == "[127.0.0.1]" && entry.PeerIP != "127.0.0.1") {
        entry.RelayAllowed = false;
        entry.LogonFailed = true;
    }
    if (ehlo) {
        const QByteArray domain = EffectiveGatewayDomain();
        Reply(entry, "250-" + (domain.isEmpty() ? QByteArray(DefaultMessageIdDomain) : domain) +
                         " sends greetings to " + entry.HeloName);
        Reply(entry, QByteArrayLiteral("250 AUTH LOGIN"));
    } else {
        Reply(entry, "250 OK  Hello " + entry.HeloName + " [" + entry.PeerIP + "]");
    }
    entry.Greeted = true;
    ResetTransaction(entry, false);
}

void TSMTPServer::DoAuth(TSMTPDataEntry& entry, const QByteArray& argument)
{
    QByteArray rest = argument;
    const QByteArray mechanism = NextToken(rest, QByteArrayLiteral(" "));
    if (!TextEquals(mechanism, QByteArrayLiteral("LOGIN"))) {
        Reply(entry, QByteArrayLiteral("504 Unrecognized authorization type"));
        return;
    }
    // Kept so that a cancelled or failed logon gives back the earlier name, "local" for a loopback
    // peer.
    entry.NameBeforeAuth = entry.UserName;
    entry.State = DataStateAuthUser;
    rest = TrimBlanks(rest);
    if (!rest.isEmpty()) {
        // RFC 4954 initial response: the user name came with the command.
        DoAuthLine(entry, rest);
        return;
    }
    Reply(entry, "334 " + MimeBase64Encode(QByteArrayLiteral("username:"), false));
}

void TSMTPServer::DoAuthLine(TSMTPDataEntry& entry, const QByteArray& line)
{
    if (TrimBlanks(line) == "*") {
        // The client cancels (RFC 4954): its next line is a command again, never a password.
        entry.State = DataStateCommand;
        entry.UserName = entry.NameBeforeAuth;
        Reply(entry, QByteArrayLiteral("501 Authentication cancelled"));
        return;
    }
    if (entry.State == DataStateAuthUser) {
        entry.UserName = MimeBase64Decode(TrimBlanks(line));
        const qsizetype at = entry.UserName.indexOf('@');
        if (at >= 0 && IsLocalDomain(entry.UserName.mid(at + 1)))
            entry.UserName = entry.UserName.left(at);
        // The password is asked for whether or not the name exists, so this reply does not tell
        // which names are known.
        Reply(entry, "334 " + MimeBase64Encode(QByteArrayLiteral("password:"), false));
        entry.State = DataStateAuthPassword;
        return;
    }
    entry.Password = MimeBase64Decode(TrimBlanks(line));
    entry.State = DataStateCommand;
    const bool passed = CheckLogon(entry);
    // Three things must hold: the right password, no earlier failure on this connection, and a
    // name not in UserBlacklist. RelayAllowed then follows RelayEnabled, so a logon alone does not
    // open relaying.
    if (passed && !entry.LogonFailed && UserBlacklist.IndexOfName(entry.UserName) < 0) {
        entry.LoggedOn = true;
        entry.RelayAllowed = RelayEnabled;
        Reply(entry, QByteArrayLiteral("235 Authentication successful"));
        return;
    }
    const QByteArray triedName = entry.UserName;
    entry.UserName = entry.NameBeforeAuth;
    if (passed && !entry.LogonFailed) {
        entry.RelayAllowed = false;
        Reply(entry, QByteArrayLiteral("535 Authentication failed, blacklisted"));
    } else if (passed) {
        // A connection that failed once (or gave a false HELO) gets no rights; it is told so.
        Reply(entry, QByteArrayLiteral("535 Authentication failed"));
    } else {
        Reply(entry, QByteArrayLiteral("535 Authentication failed"));
        entry.LogonFailed = true;
        FailedLogons.Add(entry.PeerIP);
        WriteDebugLog(5, "SMTP server: logon failed for " + MakePrintable(triedName, 64) + " from " + entry.PeerIP);
    }
}

void TSMTPServer::DoMail(TSMTPDataEntry& entry, const QByteArray& line)
{
    if (IsNullPath(line)) {
        // The null sender is kept as "<>" and not as empty text, because an empty Sender means
        // that no valid MAIL came yet and makes RCPT and DATA answer 503.
        entry.Sender = QByteArrayLiteral("<>");
        Reply(entry, QByteArrayLiteral("250 OK"));
        return;
    }
    const QByteArray address = AngleAddress(line);
    if (address.size() > MaxPathLength) {
        // A refused MAIL also clears the earlier sender, so a RCPT that follows gets 503 instead
        // of joining the old one.
        entry.Sender.clear();
        Reply(entry, QByteArrayLiteral("501 Address too long"));
        return;
    }
    // A bare callsign without a domain is accepted as sender from trusted hosts and logged-on
    // clients; other peers need a full mail address.
    const bool mayUseCallsign = IsTrustedHost(entry.PeerIP) || entry.LoggedOn;
    if (IsValidEmailSyntax(address) || (mayUseCallsign && IsValidStationCallsign(address))) {
        entry.Sender = address;
        Reply(entry, QByteArrayLiteral("250 OK"));
    } else {
        entry.Sender.clear();
        Reply(entry, QByteArrayLiteral("553 Not a valid MAIL-FROM address"));
    }
}

void TSMTPServer::DoRcpt(TSMTPDataEntry& entry, const QByteArray& line)
{
    if (entry.Sender.isEmpty()) {
        Reply(entry, QByteArrayLiteral("503 Need sender before recipients"));
        return;
    }
    // Mail is taken without a logon only from this machine and the hosts the operator trusts.
    const bool local = IsTrustedHost(entry.PeerIP);
    if (!(local || entry.LoggedOn)) {
        Reply(entry, QByteArrayLiteral("530 Authentication is required for this server"));
        return;
    }
    // Answered with 250 but not added, so DATA still gets 503 if no other recipient was taken.
    if (IsNullPath(line)) {
        Reply(entry, QByteArrayLiteral("250 Empty address ignored"));
        return;
    }
    const QByteArray address = AngleAddress(line);
    if (address.size() > MaxPathLength) {
        Reply(entry, QByteArrayLiteral("501 Address too long"));
        return;
    }
    const int kind = GetAddressKind(address);
    // Every recipient taken counts against the limit (radio and relayed ones too).
    const auto add = [this, &entry](const QByteArray& item) {
        if (entry.AcceptedCount >= MaxRecipients) {
            Reply(entry, QByteArrayLiteral("550 Too many RCPT addresses"));
            return false;
        }
        if (!entry.Recipients.isEmpty())
            entry.Recipients += ", ";
        entry.Recipients += item;
        ++entry.AcceptedCount;
        Reply(entry, QByteArrayLiteral("250 OK"));
        return true;
    };
    if (kind & kAddressRadio) {
        if (entry.RelayAllowed || local || entry.LoggedOn || IsUser(address)) {
            add("radio:" + address);
        } else {
            Reply(entry, "550 <" + address + ">: Relay access denied");
        }
    } else if ((kind & kAddressEmail) && IsLocalDomain(GetAddressDomain(address))) {
        const QByteArray localPart = GetAddressLocalPart(address, AllowSubaddresses);
        // A local address needs a user entry under its local part or its full form; senders in
        // LimitedAddresses may write to names that have none.
        if (!(IsUser(localPart) || IsUser(address) || InCommaList(LimitedAddresses, entry.Sender))) {
            ++entry.RejectedCount;
            Reply(entry, "550 <" + address + ">: Mailbox unavailable");
            return;
        }
        ++entry.LocalCount;
        // Refused mailboxes use up the allowance too: with a limit of 10, eight local and two
        // refused ones make the next good address 9 + 2 = 11, which gets the 550.
        if (entry.LocalCount + entry.RejectedCount > MaxRecipients)
            Reply(entry, QByteArrayLiteral("550 Too many RCPT addresses"));
        else
            add(address);
    } else if (kind & kAddressEmail) {
        entry.Relayed = true;
        if (entry.RelayAllowed) {
            if (add(address))
                ++entry.RelayedCount;
        } else {
            Reply(entry, "550 <" + address + ">: Relay access denied");
        }
    } else {
        Reply(entry, "553 <" + address + ">: Recipient address not valid");
    }
}

void TSMTPServer::DoDataLine(TSMTPDataEntry& entry, const QByteArray& line)
{
    // Only CR LF "." CR LF ends the data: a "." beside a bare LF is text, so an end hidden in a
    // message never lets the rest of it be read as commands of their own.
    const bool end = line == "." && entry.LineCrLf && entry.AfterCrLf;
    // Moved on after the test above, which needs the ending of the line before this one.
    entry.AfterCrLf = entry.LineCrLf;
    if (!end) {
        // Undoes the sender's dot doubling: "..x" is stored as ".x".
        const QByteArray text = line.startsWith('.') ? line.mid(1) : line;
        // Past the limit the lines are dropped but still read and counted, so the client gets its
        // 552 at the closing dot and not in the middle of its data. The line that crosses the
        // limit is still kept, then refused with the rest.
        if (entry.DataSize < MaxMessageSize) {
            // A bare CR ends a line when the stored message is read again: split here, so the
            // header checks see the lines the store will see.
            if (text.contains('\r') || text.contains('\n'))
                entry.Data += SplitTextLines(text);
            else
                entry.Data << text;
        }
        // The line's CR LF counts too: endless empty lines must not grow the list without bound.
        entry.DataSize += text.size() + 2;
        return;
    }
    if (entry.DataTooLong) {
        Reply(entry, QByteArrayLiteral("552 Max line length exceeded"));
    } else if (entry.DataSize < MaxMessageSize) {
        // StoreMessage tells its outcome by the result and storageFailed: 250 for stored, 452 for
        // a write that failed, 451 for the rest. The 4xx codes mean a temporary failure, so the
        // client can keep the message and retry.
        QByteArray text;
        bool storageFailed = false;
        if (StoreMessage(entry, text, storageFailed))
            Reply(entry, "250 OK " + text);
        else if (storageFailed)
            Reply(entry, "452 Insufficient storage, try later: " + text);
        else
            Reply(entry, "451 Failed, try later: " + text);
    } else {
        Reply(entry, QByteArrayLiteral("552 Failed, message exceeds size limit"));
    }
    // Also queued when the message was refused or not stored. An item reads "joe,2,1,0": two
    // local, one refused, none relayed.
    if (!entry.UserName.isEmpty() && !TextEquals(entry.UserName, QByteArrayLiteral("local")))
        TrafficQueue.Add(entry.UserName + ',' + QByteArray::number(entry.LocalCount) + ',' +
                         QByteArray::number(entry.RejectedCount) + ',' + QByteArray::number(entry.RelayedCount));
    entry.State = DataStateCommand;
    ResetTransaction(entry, true);
}

// --- Storing -----------------------------------------------------------------------------------

bool TSMTPServer::StoreMessage(TSMTPDataEntry& entry, QByteArray& text, bool& storageFailed)
{
    const QByteArray date = MailDateNow();
    const QByteArray trace = "Received: from " + entry.HeloName + " (" + entry.PeerIP + ") by " + entry.HostName +
                             " (" + entry.LocalIP + ") with SMTP (" + ProductName + " " + ProductVersion + "); " + date;
    try {
        // Relayed mail prefers RelayDropFolder and falls back to DropFolder; the router gets the
        // message if neither folder applies.
        const bool toRelayFolder = entry.Relayed && !RelayDropFolder.isEmpty();
        if (toRelayFolder || !DropFolder.isEmpty())
            return StoreInDropFolder(entry, trace, text, storageFailed);
        return StoreThroughRouter(entry, trace, date, text, storageFailed);
    } catch (const std::exception& e) {
        // Caught here, so a failed store gets a temporary refusal and the connection goes on,
        // where the catch in TCPServerExecute would close it.
        WriteDebugLog(1, QByteArray("SMTP server: exception storing message: ") + e.what());
        text = QByteArrayLiteral("Exception storing message");
        return false;
    }
}

bool TSMTPServer::StoreInDropFolder(TSMTPDataEntry& entry, const QByteArray& trace, QByteArray& text,
                                    bool& storageFailed)
{
    const bool relay = entry.Relayed && !RelayDropFolder.isEmpty();
    QByteArray folder = relay ? RelayDropFolder : DropFolder;
    if (!folder.endsWith('/'))
        folder += '/';
    const QByteArray prefix = relay ? QByteArrayLiteral("SMTPrelay") : QByteArrayLiteral("SMTPdrop");
    QDir().mkpath(QString::fromLocal8Bit(folder));

    QByteArrayList lines;
    lines << "x-sender: " + entry.Sender;
    for (const QByteArray& item : entry.Recipients.split(','))
        if (!TrimBlanks(item).isEmpty())
            lines << "x-receiver: " + TrimBlanks(item);
    lines << trace;
    lines += entry.Data;

    // Held from choosing the name to the end of the write, or two connections could find the same
    // name free.
    std::lock_guard<std::mutex> lock(dropLock_);
    const QByteArray stamp = FormatDateTimeFixed(QByteArrayLiteral("yyyymmddhhnnss"), ProgramNow());
    const QByteArray number = QByteArray::number(entry.Number).rightJustified(3, '0');
    QByteArray name;
    // A name already taken (the counter wrapped within one second) is skipped, never overwritten.
    for (int tries = 0; tries < 1000; ++tries) {
        // Connection 2 with the counter at 7 gives "SMTPdrop", the time to the second, then
        // "-002-007.eml". After 999 the counter returns to 0, so the 1000 tries go through each
        // value once; if all are taken the name stays empty and the store fails.
        name = prefix + stamp + '-' + number + '-' + QByteArray::number(dropCounter_).rightJustified(3, '0') + ".eml";
        dropCounter_ = dropCounter_ >= 999 ? 0 : dropCounter_ + 1;
        if (!StoredFileExists(folder + name, false))
            break;
        name.clear();
    }
    if (name.isEmpty() || !WriteStringsToFile(folder + name, lines, false)) {
        const QByteArray error = LastFileError();
        WriteDebugLog(1, "SMTP server: could not write " + folder + name + ": " + error);
        text = "Could not be written: " + name;
        storageFailed = true;
        ReportStoreFailure(folder, error);
        return false;
    }
    text = "Stored as " + name;
    return true;
}

bool TSMTPServer::StoreThroughRouter(TSMTPDataEntry& entry, const QByteArray& trace, const QByteArray& date,
                                     QByteArray& text, bool& storageFailed)
{
    if (entry.Recipients.isEmpty()) {
        text = QByteArrayLiteral("No valid recipients");
        return false;
    }
    std::unique_ptr<TMail> message = TMail::CreateFromLines(entry.Data);
    TMail& m = *message;
    // Outside mail steers nothing and names no file: the station's own fields and reference lines
    // are its alone.
    RenameStationOnlyHeaders(m, false);
    NeutraliseAttachmentLines(m.Body);
    // The ini setting decides, with ServerMode as its default; without UserIni, ServerMode decides
    // alone. A From that is not preserved is set to an empty value.
    const bool preserveFrom =
        UserIni ? UserIni->ReadBool(MailServerKeys::Section, MailServerKeys::PreserveSmtpFrom, ServerMode.load())
                : ServerMode.load();
    if (!preserveFrom)
        m.SetHeader(QByteArrayLiteral("From"), QByteArray());
    // Set after the renaming above, so that step does not touch the fields the server adds itself.
    m.SetHeader(QByteArrayLiteral("X-BV-RCPT"), entry.Recipients);
    // A Return-path the message brought is kept. Otherwise the envelope sender is put in brackets,
    // except "<>", which has them already.
    if (m.GetHeader(QByteArrayLiteral("Return-path")).isEmpty())
        m.SetHeader(QByteArrayLiteral("Return-path"),
                    entry.Sender == "<>" ? entry.Sender : "<" + entry.Sender + ">");
    if (m.GetHeader(QByteArrayLiteral("Date")).isEmpty())
        m.SetHeader(QByteArrayLiteral("Date"), date);
    QByteArray id;
    EnsureMessageId(m, EffectiveGatewayDomain(), id);
    m.Header.prepend(trace);
    m.SetHeader(QByteArrayLiteral("X-Type"), QByteArrayLiteral("Email; Inmsg"));
    DecodeHeaderWords(m);

    // Gives "SMTP.joe" after a logon, "SMTP.local" for loopback and "SMTP.server" for a trusted
    // host that did not log on.
    const QByteArray source = "SMTP." + (entry.UserName.isEmpty() ? QByteArrayLiteral("server") : entry.UserName);
    const auto& route = StoreSeams().RouteMessage;
    // With no router installed, route is empty and must not be called; routed is then false and,
    // without a FileName, the message is refused below.
    const bool routed = route && route(m, source, QByteArrayLiteral("received"));
    // Tested before routed, so that a write error gives the 452 even if the router returned true.
    if (m.StoreFailed) {
        // The router wrote nothing: the client keeps the message and retries.
        WriteDebugLog(1, "SMTP server: the message from " + entry.Sender + " could not be stored");
        text = QByteArrayLiteral("Message could not be stored");
        storageFailed = true;
        return false;
    }
    // A false result with a FileName set still counts as stored; both signs must be missing before
    // the client is told to retry.
    if (!routed && m.FileName.isEmpty()) {
        // Nothing took the message: the client is told to try later rather than lose it.
        WriteDebugLog(1, "SMTP server: no router stored the message from " + entry.Sender);
        text = QByteArrayLiteral("Message not stored");
        return false;
    }
    // The client is told just the part after the last slash; without a slash lastIndexOf gives -1
    // and the whole name is used.
    text = "Stored as " + m.FileName.mid(m.FileName.lastIndexOf('/') + 1);
    return true;
}
