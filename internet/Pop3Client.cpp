/*
 * Fetches the mail of one POP3 account and passes each message to the router that stores it.
 * RunJob tries the ports in turn, ProcessConnection logs in and reads the lists, and GetMessages
 * hands the listed messages one by one to GetOneMessage, which decides whether to fetch, defer,
 * skip or delete. The decisions rest on uids_, a record of known uids that is loaded from a state
 * file before the first command and saved at the end. A message is stored before it is deleted,
 * and deletions count as done only after the server has confirmed QUIT. Protocol errors and socket
 * errors travel as separate exceptions.
 */
#include "Pop3Client.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <algorithm>

#include "Addresses.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "MimeParse.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "SmtpStream.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"
#include "Wildcard.h"

namespace {
// Uids made up for a server without UIDL; never kept past the connection.
constexpr char SyntheticUidPrefix[] = "*nouidl*";

// Milliseconds since the first call, for time-outs and progress. Changes of the system clock do
// not disturb it, so its values are good for differences and not as times of day.
qint64 MonotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// The words of a line split at blanks and tabs.
QByteArrayList Words(const QByteArray& line)
{
    QByteArrayList words;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words << line.mid(start, i - start);
    }
    return words;
}

// The whole text has to be a number: "12" gives 12, while "12x" or an empty text gives the
// fallback.
qint64 NumberOr(const QByteArray& text, qint64 fallback)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : fallback;
}

// A message id kept in the state file and the MID list: one word without control bytes or "=".
bool IsPlainMid(const QByteArray& id)
{
    // Without the cast to uchar, bytes from 0x80 up would be negative where char is signed and
    // would be rejected as control bytes.
    return !id.isEmpty() && std::none_of(id.cbegin(), id.cend(), [](char c) {
        return uchar(c) <= 0x20 || c == 0x7F || c == '=';
    });
}

// Removes one LF and then one CR at the most, so a line ending in CR CR LF keeps its first CR.
void StripLineEnd(QByteArray& line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
}
} // namespace

QByteArray FormatPopLogLine(const QByteArray& account, const QByteArray& tag, const QByteArray& text)
{
    // For an account "office" a sent command reads: time stamp, then "POP.office [tx] STAT".
    // Replies carry the tag "rx".
    return FormatTimeStamp(true, false) + " POP." + account + " [" + tag + "] " + text;
}

// --- TUIDList ---------------------------------------------------------------------------------------

TUIDEntry& TUIDList::FindOrAdd(const QByteArray& uid)
{
    if (TUIDEntry* entry = Find(uid))
        return *entry;
    // Entries live on the heap so that the pointers in index_ and the reference returned here stay
    // valid while entries_ grows. GetOneMessage holds such a reference during a whole fetch.
    auto entry = std::make_unique<TUIDEntry>();
    entry->Uid = uid;
    TUIDEntry* raw = entry.get();
    entries_.push_back(std::move(entry));
    index_.insert(uid, raw);
    return *raw;
}

void TUIDList::Remove(const QByteArray& uid)
{
    for (int i = 0; i < Count(); ++i) {
        if (entries_[i]->Uid == uid) {
            DeleteAt(i);
            return;
        }
    }
}

void TUIDList::DeleteAt(int index)
{
    // The index goes first, because its key is read from the entry that the next line destroys.
    // Loops that delete several entries run from the end down, so the positions still to be
    // visited do not shift.
    index_.remove(entries_.at(index)->Uid);
    entries_.erase(entries_.begin() + index);
}

void TUIDList::Clear()
{
    index_.clear();
    entries_.clear();
}

QByteArray TUIDList::FormatLine(const TUIDEntry& entry)
{
    // One entry becomes uid, "=", a date of two words, then the flags and values that are set, as
    // in "u1=date time Deferred mid=M7". An entry without a date gets the present time, since
    // ParseLine expects the date ahead of the flags.
    QByteArray line = entry.Uid + '=' + (entry.Date.isEmpty() ? FormatTimeStamp(false, false) : entry.Date);
    if (entry.Deferred)
        line += " Deferred";
    if (entry.NotOurs)
        line += " NotOurs";
    if (entry.Deleted)
        line += " Deleted";
    if (entry.Exception)
        line += " Exception";
    if (!entry.MessageId.isEmpty())
        line += " mid=" + entry.MessageId;
    if (entry.Size != 0)
        line += " size=" + QByteArray::number(entry.Size);
    return line;
}

// Reverses FormatLine. A line without "=" or with nothing before it gives an entry with an empty
// Uid, which LoadFromFile skips. The first "=" ends the uid, which is why ReadUIDL removes that
// character from uids.
TUIDEntry TUIDList::ParseLine(const QByteArray& line)
{
    TUIDEntry entry;
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0)
        return entry;
    entry.Uid = line.left(eq);
    const QByteArrayList words = Words(line.mid(eq + 1));
    if (!words.isEmpty())
        entry.Date = words.size() > 1 ? words[0] + ' ' + words[1] : words[0];
    // Words 0 and 1 are the date, so flags start at 2, in any order. Unknown words are passed
    // over, and an unreadable size becomes 0.
    for (int i = 2; i < words.size(); ++i) {
        const QByteArray& word = words[i];
        if (TextEquals(word, "Deferred"))
            entry.Deferred = true;
        else if (TextEquals(word, "NotOurs"))
            entry.NotOurs = true;
        else if (TextEquals(word, "Deleted"))
            entry.Deleted = true;
        else if (TextEquals(word, "Exception"))
            entry.Exception = true;
        else if (TextEquals(word.left(4), "mid="))
            entry.MessageId = word.mid(4);
        else if (TextEquals(word.left(5), "size="))
            entry.Size = NumberOr(word.mid(5), 0);
    }
    return entry;
}

// A missing file is the normal start of a new account and gives an empty list with true. False is
// kept for a file that exists but cannot be read, so that the caller does not take known mail for
// new.
bool TUIDList::LoadFromFile(const QByteArray& fileName)
{
    Clear();
    QByteArrayList lines;
    if (!StoredFileExists(fileName))
        return true;
    if (!ReadFileToStrings(fileName, &lines)) {
        WriteDebugLog(1, "UIDL state file unreadable: " + fileName + ": " + LastFileError());
        return false;
    }
    for (const QByteArray& line : std::as_const(lines)) {
        // Of several lines with the same uid the first one counts.
        TUIDEntry read = ParseLine(line);
        if (read.Uid.isEmpty() || Contains(read.Uid))
            continue;
        FindOrAdd(read.Uid) = read;
    }
    return true;
}

bool TUIDList::SaveToFile(const QByteArray& fileName)
{
    QByteArrayList lines;
    lines.reserve(Count());
    for (const auto& entry : entries_)
        lines << FormatLine(*entry);
    if (!WriteStringsToFile(fileName, lines, false)) {
        WriteDebugLog(1, "UIDL state file not written: " + fileName + ": " + LastFileError());
        return false;
    }
    return true;
}

// --- TPop3Client ------------------------------------------------------------------------------------

TPop3Client::TPop3Client(TSmtpStream& stream, const TPopJob& job) : stream_(stream), job_(job) {}

TPop3Client::~TPop3Client() = default;

QByteArray TPop3Client::Source() const
{
    return "POP." + job_.Parameters.AccountName;
}

void TPop3Client::ProgressTick(bool force)
{
    const qint64 now = MonotonicMs();
    // After a call at 1000 ms one at 1100 is dropped and one at 1101 goes through. The force
    // argument is for the end of a message, so that its final position is shown.
    if (!force && now - lastProgressMs_ <= 100)
        return;
    lastProgressMs_ = now;
    if (OnProgress)
        OnProgress();
}

void TPop3Client::RunJob()
{
    stream_.Close();
    if (Progress) {
        // A maximum of 1 with position 0 shows an empty bar and spares the display a range of
        // zero.
        Progress->AccountMax = 1;
        Progress->AccountPosition = 0;
        Progress->MessageMax = 1;
        Progress->MessagePosition = 0;
    }
    const TPOPParameters& p = job_.Parameters;
    if (TrimBlanks(p.Server).isEmpty())
        return;
    stateFile_ = job_.UserDataFolder + "UIDL." + MailAccountFileName(p.AccountName) + ".txt";
    listLines_.clear();

    bool connected = false;
    // With "995,110" port 110 is tried only if 995 fails. The Secure setting holds for both, as it
    // belongs to the account and not to the port.
    QByteArray ports = p.PortList;
    while (!connected && !TrimBlanks(ports).isEmpty() && !Stopping()) {
        const QByteArray item = NextToken(ports, QByteArrayLiteral(",;"));
        connected = Connect(TrimBlanks(p.Server), item);
    }
    if (connected) {
        ProcessConnection();
        // ProcessConnection closes the stream itself after a confirmed QUIT; this call covers its
        // returns after an error.
        stream_.Close();
        Log(QByteArrayLiteral("(Disconnected)"));
    }
}

// Keeps trying one port until it connects, the time-out has passed, the job is stopped or an error
// shows that waiting is useless. An unusable port text returns false without a log line, and
// RunJob goes on to the next port.
bool TPop3Client::Connect(const QByteArray& server, const QByteArray& portText)
{
    try {
        int port = 0;
        if (server.isEmpty() || portText.isEmpty() || !TryStrToInt(portText, port) || port <= 0 || port > 65535)
            return false;
        const bool secure = job_.Parameters.Secure;
        // A time-out setting of 0 or less counts as one second, here and in the reads and writes
        // below.
        const int timeoutMs = std::max(job_.Parameters.TimeoutSeconds, 1) * 1000;
        const qint64 deadline = MonotonicMs() + timeoutMs;
        Log("Connecting to: " + server + ':' + QByteArray::number(port) + (secure ? " (SSL/TLS)" : ""));
        bool retry = false;
        bool retryLogged = false;
        QByteArray lastMessage;
        // The first attempt does not depend on the deadline; the later ones do, and each is
        // preceded by a wait that can be broken off.
        while (!Stopping() && (!retry || MonotonicMs() < deadline)) {
            if (retry && !WaitSteps(RetryWaitMs))
                break;
            retry = true;
            TStreamConnectError error = TStreamConnectError::None;
            QByteArray message;
            // At least a second is granted, so an attempt started 400 ms before the deadline may
            // run about 600 ms past it.
            const int remaining = int(std::max<qint64>(deadline - MonotonicMs(), 1000));
            if (stream_.Connect(server, quint16(port), secure, remaining, error, message)) {
                Log("Connected to: [" + stream_.PeerText() + ']');
                return true;
            }
            message = TrimBlanks(message).replace("\r\n", ", ");
            lastMessage = message;
            // These three errors also occur while a link is still coming up, so they are worth
            // repeating. Others, such as a refused connection, end the attempts on this port at
            // once.
            const bool retriable = error == TStreamConnectError::HostNotFound ||
                                   error == TStreamConnectError::NoDataRecord || error == TStreamConnectError::TimedOut;
            if (MonotonicMs() >= deadline || !retriable) {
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
        // Reached when the loop ended by a stop or by the deadline passing during the wait; the
        // last error would otherwise go unlogged.
        if (!lastMessage.isEmpty())
            Log("Connection failed: " + lastMessage);
    } catch (const std::exception& e) {
        Log("Exception in POPClientConnect... " + QByteArray(e.what()));
    }
    return false;
}

void TPop3Client::PopSend(const QByteArray& line)
{
    QByteArray bytes = line;
    if (!bytes.endsWith("\r\n"))
        bytes += "\r\n";
    // The password is masked by the upper-case word "PASS" at the start of the line, so the login
    // has to keep sending the command in that spelling.
    Log(line.startsWith("PASS") ? QByteArrayLiteral("PASS ********") : TrimBlanks(line), "tx");
    if (!stream_.IsConnected())
        return;
    QByteArray error;
    // A failed write is logged and not thrown. The caller goes on to read the reply, and
    // ReadReplyLine throws when it finds the connection closed.
    if (!stream_.Write(bytes, error, std::max(job_.Parameters.TimeoutSeconds, 1) * 1000))
        Log("Exception during POPSend: " + error);
}

// One reply line (at most PopReplyLineLimit bytes kept; the rest of a longer line is read and
// dropped). A time-out gives an empty line (inside a multi-line reply it throws, as a closed
// connection does).
QByteArray TPop3Client::ReadReplyLine(bool timeoutThrows)
{
    const int timeoutMs = std::max(job_.Parameters.TimeoutSeconds, 1) * 1000;
    QByteArray line;
    if (!stream_.ReadLine(line, timeoutMs, PopReplyLineLimit)) {
        // The quiet empty line makes Command fail with an unexpected response, which is a protocol
        // error. Within a list it could pass for an item, so ReadList asks for the exception
        // instead.
        if (stream_.IsConnected() && !timeoutThrows)
            return QByteArray();
        if (stream_.IsConnected())
            throw EPOPSocketError(QByteArrayLiteral("Read timed out."));
        throw EPOPSocketError(QByteArrayLiteral("Connection Closed Gracefully."));
    }
    // The first piece is the part that is kept; rest only serves to find the line end. If the tail
    // were left unread, it would be taken for the reply to the next command.
    QByteArray rest = line;
    for (qint64 dropped = 0; !rest.endsWith('\n');) {
        if (dropped > PopDataLineLimit)
            throw EPOPSocketError(QByteArrayLiteral("Max line length exceeded."));
        if (!stream_.ReadLine(rest, timeoutMs, PopReplyLineLimit))
            throw EPOPSocketError(QByteArrayLiteral("Connection Closed Gracefully."));
        dropped += rest.size();
    }
    StripLineEnd(line);
    // A bare CR inside a reply never splits a line we write from it (the state file, a log).
    line.replace('\r', ' ');
    return line;
}

// Sends one command and returns the text after "+OK": "+OK 3 5120" gives "3 5120". A null command
// sends nothing and just reads a reply, which is how the server's greeting is taken. Any other
// reply throws EPOPException.
QByteArray TPop3Client::Command(const QByteArray& command)
{
    if (!command.isNull())
        PopSend(command);
    const QByteArray line = ReadReplyLine();
    Log(line, "rx");
    if (!TextEquals(line.left(3), "+OK"))
        throw EPOPException("Unexpected POP3 Response: " + line);
    return TrimBlanks(line.mid(3));
}

void TPop3Client::ReadList(const QByteArray& command, QByteArrayList& list)
{
    // A refused command throws here, before the list is touched.
    Command(command);
    const bool details = job_.Parameters.ShowDetails;
    if (!details)
        Log(QByteArrayLiteral("(retrieving list)"));
    list.clear();
    for (;;) {
        const QByteArray line = ReadReplyLine(true);
        if (line == ".")
            break;
        if (details)
            Log(line, "rx");
        // The cap keeps a server that never sends the closing "." from filling the memory.
        if (list.size() >= PopListLinesLimit)
            throw EPOPException("Reply to " + command + " too long");
        list << line;
    }
}

// Reads one line of a message without its line end. The total counts bytes as received, line ends
// included, and runs on over the whole message, so the caller has to pass the same variable for
// each line.
bool TPop3Client::ReadDataLine(QByteArray& line, qint64& total)
{
    const int timeoutMs = std::max(job_.Parameters.TimeoutSeconds, 1) * 1000;
    // A line longer than the reader's piece is read on in pieces: only the message's size is capped.
    line.clear();
    QByteArray piece;
    do {
        if (!stream_.ReadLine(piece, timeoutMs, DataLineLimit)) {
            if (stream_.IsConnected())
                throw EPOPSocketError(QByteArrayLiteral("Read timed out."));
            throw EPOPSocketError(QByteArrayLiteral("Connection Closed Gracefully."));
        }
        total += piece.size();
        // The cap was passed inside a line, so the drain is told that it does not stand at a line
        // start. Reading the message to its end keeps the connection in step, and GetMessages can
        // carry on with the next message after the exception.
        if (total > MessageSizeLimit && !piece.endsWith('\n')) {
            DrainMessage(total, false);
            throw EPOPLineTooLong("Message larger than " + QByteArray::number(MessageSizeLimit) + " bytes.");
        }
        line += piece;
    } while (!piece.endsWith('\n'));
    if (total > MessageSizeLimit) {
        // The line that passed the cap is whole: the next one may be the closing ".".
        DrainMessage(total, true);
        throw EPOPLineTooLong("Message larger than " + QByteArray::number(MessageSizeLimit) + " bytes.");
    }
    StripLineEnd(line);
    return true;
}

// Reads and drops the rest of a message up to its "." line; lineStart: the reader stands at the
// start of a line (otherwise inside one).
void TPop3Client::DrainMessage(qint64 total, bool lineStart)
{
    const int timeoutMs = std::max(job_.Parameters.TimeoutSeconds, 1) * 1000;
    QByteArray piece;
    for (;;) {
        if (!stream_.ReadLine(piece, timeoutMs, DataLineLimit)) {
            if (stream_.IsConnected())
                throw EPOPSocketError(QByteArrayLiteral("Read timed out."));
            throw EPOPSocketError(QByteArrayLiteral("Connection Closed Gracefully."));
        }
        total += piece.size();
        // A content line beginning with a dot arrives with a second one, so a lone dot at a line
        // start is the end. Without the lineStart test the last piece of a long line could be
        // mistaken for it.
        if (lineStart && (piece == ".\r\n" || piece == ".\n"))
            return;
        lineStart = piece.endsWith('\n');
        if (Progress)
            Progress->MessagePosition = total;
        ProgressTick(false);
    }
}

// Runs a RETR or TOP command and leaves the parsed message in a new mail_, replacing the one
// before. Headers a caller wants to add must therefore be set after this call.
void TPop3Client::RetrieveMessage(const QByteArray& command)
{
    const QByteArray reply = Command(command);
    if (Progress) {
        // From "+OK 2048 octets" the maximum becomes 2048. Servers need not name the size here;
        // without a number the maximum is 1.
        Progress->MessageMax = std::max<qint64>(NumberOr(FirstWord(reply), 1), 1);
        Progress->MessagePosition = 0;
    }
    Log(QByteArrayLiteral("(retrieving data)"));
    mail_ = std::make_unique<TMail>();
    QByteArrayList lines;
    qint64 total = 0;
    QByteArray line;
    for (;;) {
        ReadDataLine(line, total);
        if (line == ".")
            break;
        // Undoes the dot doubling of the protocol: "..end" becomes ".end". The test for the
        // closing "." has to come first.
        if (line.size() > 1 && line.startsWith('.'))
            line.remove(0, 1);
        // The 2 stands for the CR and LF that ReadDataLine removed, so the position is comparable
        // with the size in bytes.
        if (Progress)
            Progress->MessagePosition += line.size() + 2;
        // A bare CR ends a line once the message is stored and read again: split here, so the
        // header checks below see the lines the store will see.
        if (line.contains('\r'))
            lines += SplitTextLines(line);
        else
            lines << line;
        ProgressTick(false);
    }
    // An mbox separator line ("From " + sender + date) some servers put first is no header.
    if (lines.size() > 1 && lines.first().startsWith("From ") && IsHeaderLine(lines.at(1)))
        lines.removeFirst();
    SplitHeaderAndBody(lines, &mail_->Header, &mail_->Body);
    // Outside mail steers nothing and names no file; its X-MID is the network's message id.
    RenameStationOnlyHeaders(*mail_, true);
    NeutraliseAttachmentLines(mail_->Body);
    // The last tick is forced, as the one for the final lines may have been dropped for coming too
    // soon.
    ProgressTick(true);
}

// Runs a whole session on an open stream. Whatever ends it after the state file was read, the
// record is saved again, so that stored messages are not fetched twice.
void TPop3Client::ProcessConnection()
{
    messageList_.clear();
    if (!uids_.LoadFromFile(stateFile_)) {
        // Without the record every message would count as new: all of them fetched again and
        // the record overwritten. Nothing is done until it can be read.
        Log("POP3 Error: the UIDL state file " + stateFile_ + " cannot be read (" + LastFileError() +
            "); no mail is fetched until it can be");
        uids_.Clear();
        return;
    }
    try {
        const TPOPParameters& p = job_.Parameters;
        Command(QByteArray());
        Command("USER " + p.LoginName);
        Command("PASS " + p.Password);
        const QByteArrayList stat = Words(Command(QByteArrayLiteral("STAT")));
        // The reply "3 5120" means 3 messages. An unreadable or negative count is treated as an
        // empty mailbox, and the session goes straight to QUIT.
        const qint64 count = stat.isEmpty() ? 0 : std::max<qint64>(NumberOr(stat[0], 0), 0);
        if (Progress) {
            Progress->AccountMax = int(std::min<qint64>(count, PopListLinesLimit));
            Progress->AccountPosition = 0;
        }
        if (count > 0) {
            ReadUIDL();
            // Sizes matter only for the download limit; without one the extra list is spared and
            // ListedSize answers 0.
            if (p.DownloadLimitKb > 0)
                ReadList(QByteArrayLiteral("LIST"), listLines_);
            // Must come after ReadUIDL, which fills messageList_, and before GetMessages, which
            // empties it.
            PruneUIDList();
            GetMessages();
        }
        // A POP3 server carries out deletions at QUIT. If the command fails, the exception skips
        // the loop below: the entries flagged Deleted stay on record, and the next connection
        // deletes again whatever is still listed.
        Command(QByteArrayLiteral("QUIT"));
        for (int i = uids_.Count() - 1; i >= 0; --i) {
            if (uids_.At(i).Deleted)
                uids_.DeleteAt(i);
        }
        stream_.Close();
    } catch (const EPOPException& e) {
        Log("POP3 Error: " + e.Message());
    } catch (const EPOPSocketError& e) {
        Log("Exception in POPProcessConnection: " + e.Message());
    } catch (...) {
        // Other exceptions go on to the caller, but what has been stored so far must be on record
        // first.
        uids_.SaveToFile(stateFile_);
        throw;
    }
    // Made-up uids name other messages at the next connection.
    for (int i = uids_.Count() - 1; i >= 0; --i) {
        if (uids_.At(i).Uid.startsWith(SyntheticUidPrefix))
            uids_.DeleteAt(i);
    }
    uids_.SaveToFile(stateFile_);
}

// Fills messageList_ with lines of message number and uid, each uid once. If the server refuses
// UIDL, lines of the same shape are made from LIST, so the later steps need not know the
// difference.
void TPop3Client::ReadUIDL()
{
    try {
        ReadList(QByteArrayLiteral("UIDL"), messageList_);
        // A uid listed twice names two messages as one: the later one would count as fetched and
        // be deleted unstored. It stays on the server.
        QSet<QByteArray> seen;
        QByteArrayList kept;
        kept.reserve(messageList_.size());
        QByteArray firstAgain;
        qsizetype again = 0;
        for (QByteArray& line : messageList_) {
            // The state file ends a uid at the first "=", so "3 ab=c" is kept as "3 ab%c". The
            // test for repeats below sees the changed form, as that is the form kept on record.
            line.replace('=', '%');
            const QByteArrayList words = Words(line);
            if (words.size() > 1) {
                if (seen.contains(words[1])) {
                    if (again++ == 0)
                        firstAgain = line;
                    continue;
                }
                seen.insert(words[1]);
            }
            kept << line;
        }
        messageList_ = kept;
        if (again > 0)
            Log("(" + QByteArray::number(again) + " UIDL lines repeat a uid listed before, first \"" +
                MakePrintable(firstAgain, 80) + "\"; those messages are left on the server)");
    } catch (const EPOPException&) {
        // Mail left on the server can be told from new mail only by its uid; without UIDL each
        // connection would fetch everything again, so the session ends here.
        if (job_.Parameters.LeaveMail)
            throw EPOPException(
                QByteArrayLiteral("UIDL command not supported, cannot leave mail on server -- Change settings and retry."));
        // Without UIDL the messages are taken by number for this connection only: each is
        // fetched and deleted, and a QUIT the server does not confirm deletes nothing.
        messageList_.clear();
        QByteArrayList listed;
        ReadList(QByteArrayLiteral("LIST"), listed);
        if (job_.Parameters.DownloadLimitKb > 0)
            listLines_ = listed;
        // The LIST line "7 1200" becomes "7 *nouidl*7". The prefix lets ProcessConnection drop
        // these entries before saving, and StoreMessage leave them out of the message.
        for (const QByteArray& line : std::as_const(listed)) {
            const QByteArrayList words = Words(line);
            if (!words.isEmpty())
                messageList_ << words[0] + ' ' + SyntheticUidPrefix + words[0];
        }
    }
}

// Forgets uids the server no longer lists, which keeps the state file from growing with mail that
// is gone. The loop runs backwards because DeleteAt moves the later entries down.
void TPop3Client::PruneUIDList()
{
    QSet<QByteArray> onServer;
    for (const QByteArray& line : std::as_const(messageList_)) {
        const QByteArrayList words = Words(line);
        if (words.size() > 1)
            onServer.insert(words[1]);
    }
    for (int i = uids_.Count() - 1; i >= 0; --i) {
        if (!onServer.contains(uids_.At(i).Uid))
            uids_.DeleteAt(i);
    }
}

// Looks up the size in the LIST reply: for message 3 the line "3 48200" gives 48200. An unlisted
// number or unreadable size gives 0, which GetOneMessage takes as being within the limit.
qint64 TPop3Client::ListedSize(int number) const
{
    for (const QByteArray& line : listLines_) {
        const QByteArrayList words = Words(line);
        if (!words.isEmpty() && NumberOr(words[0], -1) == number)
            return words.size() > 1 ? std::max<qint64>(NumberOr(words[1], 0), 0) : 0;
    }
    return 0;
}

void TPop3Client::Delete(int number, TUIDEntry& entry)
{
    // A refused DELE throws before the flag is set, so the record never claims a deletion the
    // server did not accept.
    Command("DELE " + QByteArray::number(number));
    entry.Deleted = true;
}

// Works through messageList_ from the front. One message that is too large does not stop the
// others; a socket error or failed store ends the loop, and a refused command ends the session.
void TPop3Client::GetMessages()
{
    int pass = 0;
    while (!messageList_.isEmpty()) {
        // Thrown outside the try block, so it leaves for ProcessConnection and no QUIT is sent.
        // Deletions of this session are then repeated at the next connection.
        if (Stopping())
            throw EPOPSocketError(QByteArrayLiteral("Cancelled"));
        const QByteArray line = messageList_.takeFirst();
        ++pass;
        const QByteArrayList words = Words(line);
        if (words.size() < 2) {
            WriteDebugLog(2, "POP3: unusable UIDL line skipped: " + line.left(80));
            continue;
        }
        const QByteArray uid = words[1];
        // Has to be asked before GetOneMessage, which adds the uid to the record at once.
        const bool isNew = !uids_.Contains(uid);
        // A new message whose fetch broke stays new, unless it was stored before the break (a
        // failed DELE): then its record keeps it from being stored again.
        const auto forgetIfUnstored = [&] {
            const TUIDEntry* entry = uids_.Find(uid);
            if (isNew && entry && entry->MessageId.isEmpty())
                uids_.Remove(uid);
        };
        try {
            GetOneMessage(line, pass);
        } catch (const EPOPLineTooLong& e) {
            Log("Exception in POPGetMessages: " + e.Message());
            Log(QByteArrayLiteral("(message left on the server; a notice follows on the next connection)"));
            // A message that was never stored is never deleted from the server.
            if (TUIDEntry* entry = uids_.Find(uid))
                entry->Exception = true;
        } catch (const EPOPSocketError& e) {
            Log("Exception in POPGetMessages: " + e.Message());
            forgetIfUnstored();
            uidInHand_.clear();
            return;
        } catch (const EPOPStoreFailed& e) {
            // Not stored: the message stays on the server and new; the rest waits for the next
            // connection, and QUIT still commits the deletions of the messages stored before it.
            Log("POP3 Error: " + e.Message());
            // A deferred message that was known before keeps its entry, with the id of its notice,
            // and can be tried again.
            if (isNew)
                uids_.Remove(uid);
            uidInHand_.clear();
            mail_.reset();
            messageList_.clear();
            return;
        } catch (const EPOPException&) {
            // Going on to ProcessConnection ends the session, so the uid must be forgotten first
            // if nothing was stored; otherwise the saved record would pass it off as fetched.
            forgetIfUnstored();
            uidInHand_.clear();
            throw;
        }
        uidInHand_.clear();
        mail_.reset();
    }
}

// Decides about one listed message. The order of the tests matters: foreign mail first, then
// messages already deleted, then those too large to fetch, then known ones, and at last the size
// check for new and deferred messages.
void TPop3Client::GetOneMessage(const QByteArray& line, int pass)
{
    const TPOPParameters& p = job_.Parameters;
    if (Progress) {
        Progress->AccountPosition = pass;
        Progress->MessagePosition = 0;
    }
    mail_ = std::make_unique<TMail>();
    const QByteArrayList words = Words(line);
    const int n = int(NumberOr(words[0], 0));
    const QByteArray uid = words[1];
    // StoreMessage writes this uid into the message; GetMessages clears it afterwards.
    uidInHand_ = uid;
    const bool isNew = !uids_.Contains(uid);
    // The entry exists from here on, even if the fetch breaks. GetMessages removes it again when
    // the message was new and nothing was stored.
    TUIDEntry& entry = uids_.FindOrAdd(uid);
    if (isNew)
        entry.Date = FormatTimeStamp(false, false);
    // Age in days since the uid was first seen here, not since the mail was sent. With LeaveDays 7
    // a message first seen 7.5 days ago is no longer kept; 0 means no limit.
    const double age = ProgramNow() - ParseDateTimeText(entry.Date);
    const double keepDays = p.LeaveDays != 0 ? double(p.LeaveDays) : 1e99;

    // Remembering foreign mail saves fetching its headers again at each connection. It is neither
    // stored nor deleted.
    if (entry.NotOurs)
        return;
    if (isNew && !IsOurMessage(n)) {
        entry.NotOurs = true;
        return;
    }
    // Still listed although flagged: the QUIT of an earlier session was not confirmed, so the
    // server kept the message. It is already stored and needs only the DELE.
    if (entry.Deleted) {
        Command("DELE " + QByteArray::number(n));
        Log(QByteArrayLiteral("(message flagged as deleted but still on server, deleted again)"));
        return;
    }
    if (entry.Exception) {
        // It could not be fetched: its headers are stored once as a notice and the message itself
        // stays on the server, for another mail program to take.
        if (!entry.MessageId.isEmpty())
            return;
        Log(QByteArrayLiteral("(marked as an exception, getting headers; the message stays on the server)"));
        RetrieveMessage("TOP " + QByteArray::number(n) + " 0");
        mail_->Body << QByteArrayLiteral("POP3 ERROR: This message raised an exception (too large) while being "
                                         "downloaded and has been left on the server");
        mail_->SetHeader(QByteArrayLiteral("Subject"), "POP3 ERROR: " + mail_->GetHeader(QByteArrayLiteral("Subject")));
        entry.MessageId = StoreMessage();
        Log("(message stored as " + entry.MessageId + ')');
        return;
    }
    const bool keepOnServer = p.LeaveMail && age <= keepDays;
    // Already stored in full; the one open question is whether the server's copy has to go,
    // because its days are over or mail is no longer left there.
    if (!isNew && !entry.Deferred) {
        if (!keepOnServer)
            Delete(n, entry);
        return;
    }

    // A setting of 100 gives 102400 bytes. The fixed size cap applies on top, even with no limit
    // set, since ReadDataLine refuses larger messages anyway.
    qint64 limit = p.DownloadLimitKb > 0 ? qint64(p.DownloadLimitKb) * 1024 : PopNoDownloadLimit;
    limit = std::min(limit, MessageSizeLimit);
    const qint64 size = ListedSize(n);
    auto fetchWhole = [&] {
        RetrieveMessage("RETR " + QByteArray::number(n));
        // A deferred message was stored before as a notice. Setting the notice's id after the
        // fetch gives the full message the same id.
        if (!entry.MessageId.isEmpty())
            mail_->SetHeader(QByteArrayLiteral("X-MID"), entry.MessageId);
        // The flag is cleared and the server's copy deleted only after StoreMessage returned. If
        // it throws, the entry stays deferred and the message stays on the server.
        entry.MessageId = StoreMessage();
        entry.Deferred = false;
        Log("(message stored as " + entry.MessageId + ')');
        if (!p.LeaveMail)
            Delete(n, entry);
    };
    // Takes new messages and deferred ones alike: once the limit is raised from 100 to 500 kB, a
    // deferred message of 300 kB is fetched at the next connection.
    if (size <= limit) {
        fetchWhole();
        return;
    }
    if (isNew) {
        // Headers and ten lines of the body are enough for a notice in place of the message.
        RetrieveMessage("TOP " + QByteArray::number(n) + " 10");
        const QByteArray head = "This message is " + QByteArray::number(size) +
                                " bytes, which exceeds the download limit of " + QByteArray::number(limit / 1024) +
                                "kB (" + QByteArray::number(limit) + " bytes). ";
        mail_->Body << QByteArray();
        if (p.LeaveMail) {
            mail_->Body << head + "To download this message, increase the download limit and check mail again.";
            mail_->SetHeader(QByteArrayLiteral("X-Status"), QByteArrayLiteral("Deferred"));
        } else {
            mail_->Body << head + "The \"Leave-on-server\" option was NOT selected so this message has been deleted "
                                  "from the server.";
            mail_->SetHeader(QByteArrayLiteral("X-Status"), QByteArrayLiteral("Rejected"));
        }
        // The notice is stored before the deletion below, so a failed store cannot lose the
        // message without a trace.
        entry.MessageId = StoreMessage();
        entry.Deferred = true;
        if (p.LeaveMail) {
            Log("(message deferred, see " + entry.MessageId + ')');
        } else {
            Delete(n, entry);
            Log("(message deleted, see " + entry.MessageId + ')');
        }
        return;
    }
    // Known, deferred and still over the limit: fetched once the operator accepted the notice.
    if (AcceptTest && TextEquals(AcceptTest(entry.MessageId), PopAcceptedStatus)) {
        fetchWhole();
        return;
    }
    // Not accepted so far: the message waits on the server until its days are over or mail is no
    // longer left there.
    if (!keepOnServer)
        Delete(n, entry);
}

// An empty PickyList accepts everything without asking the server. Otherwise the headers are
// fetched, and one listed recipient is enough; a message naming no address is not ours. The mail_
// left behind holds headers only and is replaced by the next fetch.
bool TPop3Client::IsOurMessage(int number)
{
    if (job_.PickyList.isEmpty())
        return true;
    RetrieveMessage("TOP " + QByteArray::number(number) + " 0");
    QByteArray recipients = HeaderRecipient();
    // The header named in the gateway's settings wins; To, Cc and Bcc are a substitute for when it
    // gives nothing.
    if (recipients.isEmpty()) {
        for (const char* field : {"To", "Cc", "Bcc"})
            AppendNonEmptyItem(recipients, mail_->GetHeader(QByteArray(field)), QByteArrayLiteral(","));
    }
    QByteArray rest = recipients;
    while (!rest.isEmpty()) {
        const QByteArray address = GetEmailPart(NextToken(rest, QByteArrayLiteral(";,")));
        if (!address.isEmpty() && IsInList(address, job_.PickyList, ','))
            return true;
    }
    return false;
}

QByteArray TPop3Client::HeaderRecipient()
{
    // Loaded once, so that the checks and the use below see the same system even if the pointer is
    // changed meanwhile.
    const TSystemsEntry* gateway = GatewaySystem.load();
    if (!gateway || !gateway->SystemIni || !mail_)
        return QByteArray();
    const QByteArray setting = gateway->SystemIni->ReadString(QByteArrayLiteral("Gateway"),
                                                              QByteArrayLiteral("SMTP-Recipient Header"), QByteArray());
    if (setting.isEmpty())
        return QByteArray();
    // The setting is a header name, optionally followed by a colon and a wildcard pattern. With a
    // pattern that matches, the captured part is returned; without one, or without a match, the
    // whole header value.
    const qsizetype colon = setting.indexOf(':');
    const QByteArray name = TrimBlanks(colon < 0 ? setting : setting.left(colon));
    const QByteArray pattern = colon < 0 ? QByteArray() : TrimBlanks(setting.mid(colon + 1));
    const QByteArray value = mail_->GetHeader(name);
    QByteArray captured;
    if (!pattern.isEmpty() && MatchWildcard(value, pattern, captured))
        return captured;
    return value;
}

// Completes the headers of mail_, gives it an id, routes it and returns the id. It uses mail_ up,
// so callers have to finish their changes before. An empty message returns an empty id, and a
// failed store throws.
QByteArray TPop3Client::StoreMessage()
{
    // A message without header keeps its body; only a wholly empty one is not stored.
    if (!mail_ || (mail_->Header.isEmpty() && mail_->Body.isEmpty()))
        return QByteArray();
    TMail& m = *mail_;
    m.SetHeader(QByteArrayLiteral("X-UIDL"), uidInHand_.startsWith(SyntheticUidPrefix) ? QByteArray() : uidInHand_);
    m.RemoveHeaders(QByteArrayLiteral("X-BV-RCPT"));
    m.SetHeader(QByteArrayLiteral("X-Type"), QByteArrayLiteral("Email; InMsg"));
    m.SetHeader(QByteArrayLiteral("X-Via"), Source());
    const QByteArray date = FormatTimeStamp(true, false);
    m.SetHeader(QByteArrayLiteral("X-Date"), date);
    // Keeps the "Deferred" or "Rejected" that GetOneMessage set on a notice.
    if (m.GetHeader(QByteArrayLiteral("X-Status")).isEmpty())
        m.SetHeader(QByteArrayLiteral("X-Status"), QByteArrayLiteral("New"));

    QByteArray id = TrimBlanks(m.GetHeader(QByteArrayLiteral("X-MID")));
    // An id holding blanks would add words (" Deleted") to its state line when read back.
    if (!IsPlainMid(id))
        id.clear();
    // Marks ids that came with the message; those made by NewMid below are not entered in MidList.
    bool remember = !id.isEmpty();
    if (id.isEmpty()) {
        const QByteArray messageId = m.GetHeader(QByteArrayLiteral("Message-ID"));
        const QByteArray domain = NetworkMailDomain.isEmpty() ? QByteArray(TidewickMailDomain) : NetworkMailDomain;
        // PosNoCase counts from 1 and indexOf from 0, hence the at - 1. In "a.K7Q@" followed by
        // the mail domain, at is 6 and dot is 1; the text between dot and "@" gives the id "K7Q".
        const int at = PosNoCase('@' + domain, messageId);
        const qsizetype dot = messageId.indexOf('.');
        if (at > 0 && dot >= 0 && dot < at - 1) {
            const qsizetype atIndex = messageId.indexOf('@', dot + 1);
            id = TrimBlanks(messageId.mid(dot + 1, atIndex - dot - 1));
            if (!IsPlainMid(id))
                id.clear();
            remember = !id.isEmpty();
        }
        // Also reached when the part cut from Message-ID was not a plain word.
        if (id.isEmpty())
            id = NewMid();
        m.SetHeader(QByteArrayLiteral("X-MID"), id);
    }
    DecodeHeaderWords(m);
    if (const auto& route = StoreSeams().RouteMessage) {
        route(m, Source(), QByteArrayLiteral("Received"));
        // Throwing before the id is returned leaves the caller's entry without it, so the message
        // is neither recorded as fetched nor deleted.
        if (m.StoreFailed)
            throw EPOPStoreFailed("message " + id + " could not be stored; left on the server");
    } else {
        WriteDebugLog(1, "POP3: no router to store " + id);
    }
    // Comes after the check for a failed store, so an id is not remembered for a message that is
    // still to be fetched again.
    if (remember && MidList)
        MidList->SetValue(id, date);
    mail_.reset();
    ProgressTick(true);
    return id;
}
