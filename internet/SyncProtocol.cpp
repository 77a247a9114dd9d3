/*
 * Runs the client side of a command and reply conversation with a host: a challenge login, then
 * listing, fetching, sending and pulling files. Received bytes gather in ReceiveBuffer;
 * ScanSyncReply finds where a reply ends, NextEvent cuts it off, and SendAndReceive passes it to
 * the command, which checks the reply line and unpacks the block behind it. The steps share state_
 * and one deadline, which each command restarts before it sends. Except for the logoff, commands
 * log in by themselves when no connection stands, but once a round over the host list has failed,
 * ConnectionFailed makes SyncConnect refuse at once.
 */
#include "SyncProtocol.h"

#include <QThread>

#include <algorithm>

#include "Compression.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "HeaderDecode.h"
#include "Mail.h"
#include "Md5.h"
#include "MimeBuild.h"
#include "NumberText.h"
#include "StoreSeams.h"
#include "TextUtils.h"

namespace {
constexpr char CR = '\r';
// Bounds one wait inside NextEvent, so the stop flags and the deadline are looked at again at this
// interval while the host is silent.
constexpr int ReadWaitMs = 10;
// The limit for one host's connect. The deadline set in SyncConnect is already running then, so a
// slow connect leaves less time for the login.
constexpr int ConnectTimeoutMs = 60000;
constexpr int StateLogLevel = 5;
constexpr int FaultLogLevel = 2;
constexpr qsizetype MaxFileNameLength = 255;
// Takes the place of the login response in status, trace and error texts.
const QByteArray Masked = QByteArrayLiteral("********");

QByteArray Quoted(const QByteArray& text)
{
    return '"' + text + '"';
}

// A stated Base64 length: ten characters, a text that is not a number counting as 0; -1 when the
// digits are a negative number.
qint64 Base64LengthField(const QByteArray& digits)
{
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    if (!ok)
        return 0;
    // Neither caller lets -1 through: ScanSyncReply rejects negative lengths, and in UnpackBlock
    // -1 + 12 gives 11, less than the 12 bytes a Base64 block must have.
    return n < 0 ? -1 : n;
}

// "Trace: Sent/Received "<first line>" plus n bytes", n being what follows the first CR.
QByteArray TraceText(const char* verb, const QByteArray& text)
{
    // A block shows up as a byte count, not as content: "SEND a >", CR and a 20-byte block trace
    // as "SEND a >" plus 20 bytes.
    const qsizetype cr = text.indexOf(CR);
    const QByteArray first = cr < 0 ? text : text.left(cr);
    const qsizetype more = cr < 0 ? 0 : text.size() - cr - 1;
    return "Trace: " + QByteArray(verb) + ' ' + Quoted(first) + " plus " + QByteArray::number(more) + " bytes";
}

// Splits at CR LF, CR or LF.
QByteArrayList SplitAnyLineBreaks(const QByteArray& text)
{
    QByteArrayList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines << text.mid(start, i - start);
        // Takes CR LF as one break; otherwise the LF would add an empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Keeps a last line that has no break. A text that ends in a break gets no empty line after
    // it.
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

// Lines of a pulled message: split at each CR (an LF right after it skipped) until only blanks and
// control characters remain; the lines keep their leading blanks (folded header lines need them).
QByteArrayList PulledMessageLines(const QByteArray& text)
{
    // Where the text stops holding anything but blanks and control characters.
    qsizetype end = text.size();
    // The casts matter: where char is signed, bytes from 0x80 up would be negative and pass as
    // blanks, cutting off accented letters at the end.
    while (end > 0 && (uchar(text[end - 1]) <= 0x20 || uchar(text[end - 1]) == 0xA0))
        --end;
    QByteArrayList lines;
    qsizetype pos = 0;
    while (pos < end) {
        const qsizetype cr = text.indexOf(CR, pos);
        // The last line with content runs to its own CR, even past end, so its trailing blanks
        // survive: in "a", two blanks, CR, LF, end is 1 and the CR is at 3, which gives the line
        // "a" with both blanks.
        if (cr < 0 || cr >= end) {
            lines << text.mid(pos, (cr < 0 ? text.size() : cr) - pos);
            break;
        }
        lines << text.mid(pos, cr - pos);
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return lines;
}
} // namespace

// --- Framing ----------------------------------------------------------------------------------

TSyncScan ScanSyncReply(const QByteArray& buffer, qsizetype& length, QByteArray& error)
{
    // Looks for one reply at the front of the buffer and removes nothing; length tells the caller
    // how much to cut off. A reply is a line up to its CR or, when the line ends in ">", that line
    // and the block right behind it. Incomplete leaves length at 0 and means more bytes are
    // needed.
    length = 0;
    const qsizetype cr = buffer.indexOf(CR);
    if (cr < 0) {
        // Stops a host that sends no CR from filling the buffer for as long as the deadline runs.
        // length stays 0, so NextEvent hands out an empty reply.
        if (buffer.size() > SyncMaxLineLength) {
            error = "reply line longer than " + QByteArray::number(SyncMaxLineLength) + " bytes";
            return TSyncScan::Malformed;
        }
        return TSyncScan::Incomplete;
    }
    // A lone CR is a complete reply of length 1. Testing cr == 0 first also keeps buffer[cr - 1]
    // from reading before the start.
    if (cr == 0 || buffer[cr - 1] != '>') {
        length = cr + 1;
        return TSyncScan::Complete;
    }
    if (buffer.size() < cr + 2)
        return TSyncScan::Incomplete;
    const char start = buffer[cr + 1];
    qint64 n = 0;
    qsizetype frame = 0;  // the block's bytes besides its body
    if (start == SyncBinaryBlockStart) {
        // cr + 6 bytes hold the line, its CR, the start byte and the four length bytes, so the
        // length is read from bytes that have arrived. The frame of 6 is start byte, length and
        // end byte; the Base64 form has ten digits in place of the four bytes, hence 12.
        if (buffer.size() < cr + 6)
            return TSyncScan::Incomplete;
        n = ReadLE32(buffer.constData() + cr + 2);
        frame = 6;
    } else if (start == SyncBase64BlockStart) {
        if (buffer.size() < cr + 12)
            return TSyncScan::Incomplete;
        n = Base64LengthField(buffer.mid(cr + 2, 10));
        frame = 12;
    } else {
        length = cr + 1;
        error = "no block after the reply line (byte " + QByteArray::number(uchar(start)) + ')';
        return TSyncScan::Malformed;
    }
    // Checked before the block is waited for: a huge stated length would keep the reply Incomplete
    // until the deadline. length covers the line alone, as the block's end is unknown.
    if (n < 0 || n > SyncMaxBlockLength) {
        length = cr + 1;
        error = "block length " + QByteArray::number(n) + " out of range";
        return TSyncScan::Malformed;
    }
    // For the line "LIST * >" cr is 8, so a binary block with 100 bytes in its body makes 8 + 1 +
    // 6 + 100 = 115 bytes in total.
    const qsizetype total = cr + 1 + frame + qsizetype(n);
    if (buffer.size() < total)
        return TSyncScan::Incomplete;
    length = total;
    return TSyncScan::Complete;
}

// Compresses payload and puts it in a binary or Base64 frame. An empty payload skips the
// compressor and is framed as it is. When compression fails, the return is false and block is
// empty.
bool PackBlock(const QByteArray& payload, QByteArray& block, bool base64)
{
    block.clear();
    QByteArray packed;
    if (!payload.isEmpty() && !BZ2CompressString(payload, packed, true, true))
        return false;
    if (base64) {
        const QByteArray text = MimeBase64Encode(packed, false);
        // The length counts Base64 characters, not packed bytes, and is padded to the fixed ten
        // digits that the readers cut out: 1234 becomes 0000001234.
        block = SyncBase64BlockStart + QByteArray::number(text.size()).rightJustified(10, '0') + text +
                SyncBase64BlockEnd;
    } else {
        block = QByteArray(1, SyncBinaryBlockStart) + IntToByteString(quint32(packed.size())) + packed +
                SyncBinaryBlockEnd;
    }
    return true;
}

// Reverses PackBlock, telling the two forms apart by the start byte. Frame, stated length and end
// byte are checked before the decompressor sees the data. After a failure payload is empty and
// error, if given, holds the reason; true with an empty payload means an empty file, so callers
// must go by the return value.
bool UnpackBlock(const QByteArray& block, QByteArray& payload, QByteArray* error)
{
    payload.clear();
    auto fail = [error](const QByteArray& why) {
        if (error)
            *error = why;
        return false;
    };
    if (block.isEmpty())
        return fail("empty block");
    QByteArray packed;
    if (block[0] == SyncBinaryBlockStart) {
        if (block.size() < 6)
            return fail("binary block shorter than its frame");
        const qint64 n = ReadLE32(block.constData() + 1);
        // The block must fit its stated length exactly: 100 asks for 106 bytes, and both a cut-off
        // block and one with bytes behind it fail.
        if (n + 6 != block.size())
            return fail("binary block states " + QByteArray::number(n) + " bytes but holds " +
                        QByteArray::number(block.size() - 6));
        if (block.back() != SyncBinaryBlockEnd)
            return fail("binary block does not end with EOT");
        packed = block.mid(5, qsizetype(n));
    } else if (block[0] == SyncBase64BlockStart) {
        if (block.size() < 12 || block.back() != SyncBase64BlockEnd)
            return fail("Base64 block does not end with \"$\"");
        const QByteArray digits = block.mid(1, 10);
        const qint64 n = Base64LengthField(digits);
        if (n + 12 != block.size())
            return fail("Base64 block states " + QByteArray::number(n) + " bytes but holds " +
                        QByteArray::number(block.size() - 12));
        // Base64LengthField also returns 0 for text that is no number, so zero alone does not
        // prove an empty file. Ten zeros end here with true; ten letters go on and fail as a block
        // that decodes to nothing.
        bool isNumber = false;
        digits.toLongLong(&isNumber);
        if (n == 0 && isNumber)
            return true;  // an empty file
        packed = MimeBase64Decode(block.mid(11, qsizetype(n)));
        if (packed.isEmpty())
            return fail("Base64 block decodes to nothing");
    } else {
        return fail("unknown block start byte " + QByteArray::number(uchar(block[0])));
    }
    // Reached with nothing packed just for a binary block of length 0, PackBlock's form of an
    // empty file.
    if (packed.isEmpty())
        return true;
    if (!BZ2DecompressString(packed, payload, true, true)) {
        payload.clear();
        return fail("packed data failed its checks");
    }
    return true;
}

// --- Lines of the conversation ----------------------------------------------------------------

QByteArray SyncLoginChallenge(const QByteArray& prompt)
{
    // The challenge is the text in the prompt's parentheses: "Login (abc)" gives "abc".
    return TrimBlanks(ExtractBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), prompt, prompt));
}

// Trimming comes first because a reply still carries its CR, and the last two characters would
// otherwise be "K" and the CR.
bool SyncReplyEndsOk(const QByteArray& reply)
{
    return TextEquals(RightChars(TrimBlanks(reply), 2), QByteArrayLiteral("OK"));
}

QByteArray SyncReplyFirstLine(const QByteArray& reply)
{
    const qsizetype cr = reply.indexOf(CR);
    return cr < 0 ? reply : reply.left(cr);
}

// For a reply with a block this is the block from its start byte on, as UnpackBlock expects it.
// Without a CR it is empty, which UnpackBlock refuses.
QByteArray SyncReplyRest(const QByteArray& reply)
{
    const qsizetype cr = reply.indexOf(CR);
    return cr < 0 ? QByteArray() : reply.mid(cr + 1);
}

// Decides whether a name sent by the host may become a file in a local folder. It applies to
// directory entries and pulled messages alike: 1 to 255 bytes, no control characters, neither "."
// nor "..", and accepted by IsValidFileName.
bool IsPlainSyncFileName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > MaxFileNameLength || name == "." || name == "..")
        return false;
    for (char c : name) {
        // The cast keeps bytes from 0x80 up from counting as control characters where char is
        // signed.
        if (uchar(c) < 0x20 || c == 0x7F)
            return false;
    }
    return IsValidFileName(name);
}

// Turns the host's "name|size|date" into "name=size;date". Missing fields count as empty. The size
// is carried over as text, and entry is written just when the name is usable.
bool ParseSyncDirectoryLine(const QByteArray& line, QByteArray& entry)
{
    QByteArray rest = line;
    const qsizetype bar1 = rest.indexOf('|');
    const QByteArray name = TrimBlanks(bar1 < 0 ? rest : rest.left(bar1));
    rest = bar1 < 0 ? QByteArray() : rest.mid(bar1 + 1);
    const qsizetype bar2 = rest.indexOf('|');
    const QByteArray size = TrimBlanks(bar2 < 0 ? rest : rest.left(bar2));
    // All that follows the second bar belongs to the date, further bars included.
    rest = bar2 < 0 ? QByteArray() : rest.mid(bar2 + 1);
    // "=" ends the name in the list line: a name holding one would be read back as another.
    if (!IsPlainSyncFileName(name) || name.contains('='))
        return false;
    const TDateTime date = ParseDateTimeText(TrimBlanks(rest));
    // A date that comes out as 0 leaves nothing behind the semicolon: "a.zip|1200|" then gives
    // "a.zip=1200;".
    const QByteArray dateText = date == 0 ? QByteArray() : FormatDateTimeFixed("mm-dd-yy hh:nnAM/PM", date);
    entry = name + '=' + size + ';' + dateText;
    return true;
}

void SortSyncDirectory(QByteArrayList& list)
{
    // Whole entries are compared, not names alone. The stable sort keeps the host's order for
    // entries that compare as equal.
    std::stable_sort(list.begin(), list.end(),
                     [](const QByteArray& a, const QByteArray& b) { return CompareTextNoCase(a, b) < 0; });
}

// Sorts a PULL reply into its four cases. offer is reset first and filled just for Offer; rest
// keeps the text behind the word, for the error message of an unknown reply. "PULL msg1=2048;x >"
// gives Uid "msg1=2048-x", Name "msg1" and Size 2048.
TSyncPullReply ParseSyncPullLine(const QByteArray& firstLine, TSyncPullOffer& offer, QByteArray& rest)
{
    offer = TSyncPullOffer();
    rest.clear();
    const QByteArray line = TrimBlanks(firstLine);
    const qsizetype blank = line.indexOf(' ');
    const QByteArray word = blank < 0 ? line : line.left(blank);
    if (!TextEquals(word, QByteArrayLiteral("PULL")))
        return TSyncPullReply::NotPull;
    rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
    if (TextEquals(rest, QByteArrayLiteral("OK")))
        return TSyncPullReply::Nothing;
    if (!rest.endsWith(" >"))
        return TSyncPullReply::Unknown;
    offer.Uid = rest.left(rest.size() - 2).replace(';', '-');
    const qsizetype eq = offer.Uid.indexOf('=');
    offer.Name = eq < 0 ? offer.Uid : offer.Uid.left(eq);
    if (eq >= 0) {
        // The semicolon behind the size has become a dash by now. The search starts after "=", so
        // a dash in the name does not count: "a-b=10-x" gives 10.
        const qsizetype dash = offer.Uid.indexOf('-', eq + 1);
        const QByteArray size = offer.Uid.mid(eq + 1, dash < 0 ? -1 : dash - eq - 1);
        bool ok = false;
        const qint64 n = TrimBlanks(size).toLongLong(&ok);
        // A size that is negative or not a number becomes 0, and SyncPullFile then accepts nothing
        // but an empty payload.
        offer.Size = ok && n >= 0 ? n : 0;
    }
    return TSyncPullReply::Offer;
}

// --- The connection ---------------------------------------------------------------------------

const char* SyncStateName(TSyncState state)
{
    switch (state) {
    case TSyncState::NotConnected: return "not connected";
    case TSyncState::Connecting: return "connecting";
    case TSyncState::PromptAwaited: return "prompt awaited";
    case TSyncState::AuthSent: return "login sent";
    case TSyncState::LoggedIn: return "logged in";
    case TSyncState::CommandSent: return "command sent";
    case TSyncState::LoggedOff: return "logged off";
    case TSyncState::Dropped: return "dropped";
    }
    return "?";
}

TSyncProtocol::TSyncProtocol(TSyncStream& stream) : stream_(stream) {}

// True once the login has passed and while the stream is up; during connect and login it is false
// although the socket may be open. LoggedOff counts too, so a command after a logoff uses the same
// connection if it still stands.
bool TSyncProtocol::Connected() const
{
    return stream_.IsConnected() &&
           (state_ == TSyncState::LoggedIn || state_ == TSyncState::CommandSent || state_ == TSyncState::LoggedOff);
}

// Changes of state_ go through here so that each one is logged with its cause; setting the current
// state again does nothing.
void TSyncProtocol::SetState(TSyncState next, const QByteArray& cause)
{
    if (next == state_)
        return;
    WriteDebugLog(StateLogLevel, "Sync " + host_ + ':' + QByteArray::number(Settings.Port) + ": " +
                                     SyncStateName(state_) + " -> " + SyncStateName(next) + " (" + cause + ')');
    state_ = next;
}

void TSyncProtocol::Status(const QByteArray& text)
{
    if (OnStatus)
        OnStatus(text);
}

void TSyncProtocol::Error(const QByteArray& text)
{
    WriteDebugLog(FaultLogLevel, "Sync: " + text);
    if (OnError)
        OnError(text);
}

// Cancel is not among these flags: SyncConnect looks at it before each host, and it does not
// interrupt a command or login under way.
bool TSyncProtocol::Stopped() const
{
    return Quit.load() || Terminated.load();
}

void TSyncProtocol::StartDeadline()
{
    // A setting of 0 or less still gives one second. The product is computed in 64 bits, so a
    // large setting cannot overflow int. Arriving data does not extend the deadline, which covers
    // the whole exchange.
    deadline_.setRemainingTime(qint64(std::max(Settings.TimeoutSeconds, 1)) * 1000);
}

// The deliberate end of a connection, leaving NotConnected, where HandleClosed leaves Dropped.
// ReceiveBuffer is not touched; TryHost empties it before the next connect.
void TSyncProtocol::Disconnect(const QByteArray& cause)
{
    stream_.Close();
    SetState(TSyncState::NotConnected, cause);
}

// Writes the command as it stands, so the caller supplies the closing CR and the block, if there
// is one. On a closed connection or a failed write the state is Dropped before ESyncError is
// thrown.
void TSyncProtocol::Send(const QByteArray& command)
{
    const bool login = command.startsWith(".AUTH ");
    if (Trace) {
        // The login line carries the response: only the user name is shown.
        const QByteArray shown = login ? command.left(command.indexOf(':') + 1) + Masked : command;
        Status(TraceText("Sent", shown));
    }
    if (!stream_.IsConnected()) {
        HandleClosed("write on a closed connection");
        throw ESyncError(QByteArrayLiteral("Not Connected"));
    }
    QByteArray error;
    if (!stream_.Write(command, error)) {
        HandleClosed("write failed: " + error);
        throw ESyncError(error);
    }
}

void TSyncProtocol::HandleClosed(const QByteArray& cause)
{
    stream_.Close();
    SetState(TSyncState::Dropped, cause);
}

// Only logs; NextEvent still needs the buffer to cut out the line and clears it afterwards.
void TSyncProtocol::HandleMalformed(qsizetype lineLength, const QByteArray& why)
{
    WriteDebugLog(FaultLogLevel, "Sync: malformed reply from " + host_ + ": " + why + "; dropped " +
                                     QByteArray::number(ReceiveBuffer.size()) +
                                     " bytes beginning: " + MakePrintable(ReceiveBuffer.left(lineLength), 80));
}

// Waits for a reply, a stop or the deadline, and throws ESyncError when the stream ends without a
// complete reply. The buffer is scanned before the deadline is tested, so a reply already received
// counts even when time is up. Bytes behind the reply stay in ReceiveBuffer for the next call.
TSyncProtocol::TEvent TSyncProtocol::NextEvent()
{
    bool closed = false;
    for (;;) {
        if (Stopped())
            return {EventKind::Stopped, {}};
        qsizetype length = 0;
        QByteArray why;
        const TSyncScan scan = ScanSyncReply(ReceiveBuffer, length, why);
        if (scan == TSyncScan::Complete) {
            TEvent event{EventKind::Reply, ReceiveBuffer.left(length)};
            ReceiveBuffer.remove(0, length);
            if (Trace)
                Status(TraceText("Received", event.Reply));
            return event;
        }
        if (scan == TSyncScan::Malformed) {
            // The line alone goes to the caller, whose check then fails with its own error.
            HandleMalformed(length, why);
            TEvent event{EventKind::Reply, ReceiveBuffer.left(length)};
            // Without a usable block there is no telling where the next reply starts, so what
            // follows the line is thrown away as well.
            ReceiveBuffer.clear();
            return event;
        }
        // The end of the stream takes effect after one more scan, so a complete reply brought by
        // the last read is still handed out.
        if (closed) {
            HandleClosed(QByteArrayLiteral("closed by the host"));
            throw ESyncError(QByteArrayLiteral("Connection Closed Gracefully."));
        }
        if (deadline_.hasExpired())
            return {EventKind::Deadline, {}};
        QByteArray bytes;
        closed = !stream_.Read(bytes, ReadWaitMs);
        if (!bytes.isEmpty()) {
            ReceiveBuffer += bytes;
            if (Trace)
                Status("Trace: " + QByteArray::number(bytes.size()) + " bytes input");
        }
    }
}

// Sends a command and waits for its reply under the deadline the caller has started. An empty
// result stands for no connection, a stop or a missed deadline, so callers fail on their check of
// the reply line; broken connections throw instead. An empty command sends nothing and just waits.
QByteArray TSyncProtocol::SendAndReceive(const QByteArray& command)
{
    if (!stream_.IsConnected())
        return QByteArray();
    if (!command.isEmpty()) {
        Send(command);
        // Set after the write has succeeded. Login states are left alone, and a command after a
        // logoff moves the state on from LoggedOff as well.
        if (state_ == TSyncState::LoggedIn || state_ == TSyncState::LoggedOff)
            SetState(TSyncState::CommandSent, "sent " + FirstWord(SyncReplyFirstLine(command)));
    }
    const TEvent event = NextEvent();
    if (event.Kind == EventKind::Deadline) {
        // A reply that comes later would be read as the next command's: the connection ends here
        // (the next command connects again).
        WriteDebugLog(FaultLogLevel, "Sync: no reply from " + host_ + " in time to " +
                                         MakePrintable(SyncReplyFirstLine(command), 80) + "; disconnecting");
        ReceiveBuffer.clear();
        Disconnect(QByteArrayLiteral("no reply in time"));
        return QByteArray();
    }
    // A stop also ends the wait and returns to LoggedIn. After QUIT the state passes through
    // LoggedIn too, and SyncLogoff then sets LoggedOff.
    if (state_ == TSyncState::CommandSent)
        SetState(TSyncState::LoggedIn, event.Kind == EventKind::Reply ? QByteArrayLiteral("reply")
                                                                      : QByteArrayLiteral("stopped"));
    return event.Kind == EventKind::Reply ? event.Reply : QByteArray();
}

// --- Login ------------------------------------------------------------------------------------

void TSyncProtocol::HandlePrompt(const QByteArray& reply)
{
    const QByteArray prompt = TrimBlanks(reply);
    if (Details)
        Status("Connected, Login prompt= " + prompt);
    challenge_ = SyncLoginChallenge(prompt);
    // The password itself is not sent: the host gets an HMAC-MD5 computed from it and the
    // challenge. challenge_ is kept for the message of a refused login.
    const QByteArray response = HMACMD5Hex(challenge_, Settings.Password);
    if (Details)
        Status("Sending AUTH command, code was: " + Quoted(challenge_) + ", sending response: " + Quoted(Masked));
    // Tells the host of the Base64 setting, by which SyncPutFile also frames its blocks. Incoming
    // blocks are read by their start byte, so both forms are accepted whatever is set here.
    Send(".AUTH " + Settings.UserName + ':' + response + (Settings.Base64 ? " Base64" : "") + CR);
    SetState(TSyncState::AuthSent, QByteArrayLiteral("login prompt"));
}

void TSyncProtocol::HandleAuthReply(const QByteArray& reply)
{
    if (SyncReplyEndsOk(reply)) {
        SetState(TSyncState::LoggedIn, QByteArrayLiteral("login accepted"));
        Status("Connected to " + host_ + ", Authentication OK");
        return;
    }
    // Makes SyncConnect leave its host loop, which sets it apart from a failed connect, where the
    // next host is tried.
    AuthenticationFailed = true;
    Error("Authentication failed,  code= " + challenge_ + ", response= " + Masked);
    Disconnect(QByteArrayLiteral("login refused"));
}

// Takes what the host sends ahead of its login prompt, such as a greeting. The state stays as it
// is, so TryHost goes on waiting for the prompt under the same deadline.
void TSyncProtocol::HandleExtraneous(const QByteArray& reply)
{
    if (!Details)
        return;
    QByteArray text = reply;
    if (text.endsWith(CR))
        text.chop(1);
    if (text.size() > 20)
        text = text.left(20) + "...";
    Status("Extraneous input dumped: " + text);
}

// Connects to one host and carries the login through to LoggedIn. A failed connect or a connection
// lost on the way throws ESyncError for SyncConnect to catch; a refusal, a stop or a missing
// prompt returns false with the connection closed.
bool TSyncProtocol::TryHost(const QByteArray& host, bool verbose)
{
    stream_.Close();
    host_ = host;
    SetState(TSyncState::NotConnected, QByteArrayLiteral("next host"));
    if (verbose || Details)
        Status("Connecting to " + host);
    // Leftovers of the former connection would otherwise be scanned as this host's first reply.
    ReceiveBuffer.clear();
    HasConnected = true;
    SetState(TSyncState::Connecting, "connect to " + host);
    QByteArray error;
    if (!stream_.Connect(host, Settings.Port, ConnectTimeoutMs, error)) {
        SetState(TSyncState::NotConnected, QByteArrayLiteral("connect failed"));
        throw ESyncError(error);
    }
    SetState(TSyncState::PromptAwaited, QByteArrayLiteral("connected"));
    // HandlePrompt moves the state from PromptAwaited to AuthSent, and HandleAuthReply ends the
    // loop with LoggedIn or NotConnected. Both waits share the one deadline SyncConnect has
    // started.
    while (state_ == TSyncState::PromptAwaited || state_ == TSyncState::AuthSent) {
        const TEvent event = NextEvent();
        if (event.Kind == EventKind::Stopped)
            break;
        if (event.Kind == EventKind::Deadline && state_ == TSyncState::PromptAwaited)
            break;
        if (state_ == TSyncState::AuthSent)
            HandleAuthReply(event.Reply);  // no reply in time reads as a refusal
        else if (TextEquals(event.Reply.left(5), QByteArrayLiteral("Login")))
            HandlePrompt(event.Reply);
        else
            HandleExtraneous(event.Reply);
    }
    // Closes what a stop or a missing prompt left half open. After a refusal the state is
    // NotConnected already.
    if (state_ != TSyncState::LoggedIn && state_ != TSyncState::NotConnected)
        Disconnect(Stopped() ? QByteArrayLiteral("stopped") : QByteArrayLiteral("no login prompt in time"));
    return state_ == TSyncState::LoggedIn;
}

// Tries the comma-separated hosts in order until one login succeeds. The round also ends on a
// refusal, a cancel or a stop. If no login stands afterwards, ConnectionFailed is set and further
// calls return false without trying a host for as long as it stays set.
bool TSyncProtocol::SyncConnect(bool verbose)
{
    if (ConnectionFailed)
        return false;
    AuthenticationFailed = false;
    QByteArray hosts = Settings.HostList;
    while (!Connected() && !TrimBlanks(hosts).isEmpty() && !Cancel.load() && !ConnectionFailed && !Stopped()) {
        // Each host gets a deadline of its own, so a silent one does not use up the time of the
        // next.
        StartDeadline();
        // NextToken takes the host off the front of the local copy; that is what ends the loop,
        // and Settings.HostList stays whole for the next round.
        const QByteArray host = NextToken(hosts, QByteArrayLiteral(","));
        if (host.isEmpty())
            continue;
        try {
            TryHost(host, verbose);
        } catch (const std::exception& e) {
            if (verbose)
                Error("Exception in SyncConnect: " + QByteArray(e.what()));
            // Also needed when the host drops the connection during the login: the state is
            // Dropped then and goes back to NotConnected.
            Disconnect(QByteArrayLiteral("connect failed"));
        }
        // The remaining hosts would be given the same user name and password.
        if (AuthenticationFailed)
            break;
    }
    if (!Connected())
        ConnectionFailed = true;
    return Connected();
}

// --- Commands ---------------------------------------------------------------------------------

bool TSyncProtocol::SyncGetDirectory(const QByteArray& pattern)
{
    if (!Connected() && !SyncConnect(true)) {
        Status(QByteArrayLiteral("Directory fetch aborted, no connection"));
        return false;
    }
    DirectoryList.clear();
    // Names the last step reached, so that the text of an exception tells where the command
    // stopped.
    QByteArray progress = "SYNCGetDirectory starting -- " + pattern;
    if (Details)
        Status("Retrieving directory for " + pattern);
    try {
        StartDeadline();
        const QByteArray reply = SendAndReceive("LIST " + pattern + CR);
        progress = "SYNCGetDirectory got input -- " + pattern;
        const QByteArray first = TrimBlanks(SyncReplyFirstLine(reply));
        // The host repeats the command and adds " >" to announce the block, so the reply to
        // another command does not pass. The empty reply of a stop or a missed deadline fails here
        // too.
        if (!TextEquals(first, "LIST " + pattern + " >")) {
            Error("Error: Directory command-ack failed: " + first);
            // Bytes left over from this exchange would be read as the reply to the next command.
            ReceiveBuffer.clear();
            return false;
        }
        progress = "SYNCGetDirectory ack ok, unpacking -- " + pattern;
        QByteArray payload;
        QByteArray why;
        if (!UnpackBlock(SyncReplyRest(reply), payload, &why)) {
            WriteDebugLog(FaultLogLevel, "Sync: LIST " + pattern + ": " + why);
            Error(QByteArrayLiteral("Error: Directory unpack failed"));
            ReceiveBuffer.clear();
            return false;
        }
        progress = "SYNCGetDirectory unpack ok, parsing -- " + pattern;
        for (const QByteArray& line : SplitAnyLineBreaks(payload)) {
            if (TrimBlanks(line).isEmpty())
                continue;
            QByteArray entry;
            // An unusable name costs its own entry, not the whole list.
            if (ParseSyncDirectoryLine(line, entry))
                DirectoryList << entry;
            else
                WriteDebugLog(FaultLogLevel, "Sync: LIST " + pattern + ": entry with an unusable name dropped: " +
                                                 MakePrintable(line, 80));
        }
        progress = "SYNCGetDirectory parsed ok -- " + pattern;
        SortSyncDirectory(DirectoryList);
        progress = "SYNCGetDirectory sort ok -- " + pattern;
        return true;
    } catch (const std::exception& e) {
        Error("Exception in SyncGetDirectory (" + progress + "): " + QByteArray(e.what()));
        return false;
    }
}

// Fetches one file. Reply line, block and size are checked before the write, so a failure up to
// there leaves localFile as it was. Exceptions raise ErrorCount; a refusal or a wrong size just
// returns false.
bool TSyncProtocol::SyncGetFile(const QByteArray& remote, const QByteArray& localFile, qint64 expectedSize)
{
    if (!Connected() && !SyncConnect(true))
        return false;
    try {
        StartDeadline();
        if (Trace)
            Status("Trace: sending FTCH " + remote);
        const QByteArray reply = SendAndReceive("FTCH " + remote + CR);
        if (!TextEquals(TrimBlanks(SyncReplyFirstLine(reply)), "FTCH " + remote + " >")) {
            if (Trace)
                Status("Trace: " + Quoted("FTCH") + " response not found");
            return false;
        }
        QByteArray payload;
        QByteArray why;
        if (!UnpackBlock(SyncReplyRest(reply), payload, &why)) {
            WriteDebugLog(FaultLogLevel, "Sync: FTCH " + remote + ": " + why);
            if (Trace)
                Status(QByteArrayLiteral("Trace: UnpackBlock failed"));
            return false;
        }
        auto wrongSize = [this, expectedSize](qint64 size) {
            if (Trace)
                Status("Trace: Incorrect file size: " + QByteArray::number(size) + " should be " +
                       QByteArray::number(expectedSize));
            return false;
        };
        // A short download must not replace the file we have.
        if (payload.size() != expectedSize)
            return wrongSize(payload.size());
        // A file with the extension ini is written unencrypted even while EncryptFiles is on.
        const bool encrypt = EncryptFiles.load() && !TextEquals(ExtractFileExtNoDot(localFile), QByteArrayLiteral("ini"));
        if (!WriteStringToFile(localFile, payload, encrypt)) {
            if (Trace)
                Status("Trace: WriteFile filed (GetLastError=" + LastFileError());
            return false;
        }
        // Asks for the size again after the write, so a file that was not stored in full is not
        // reported as fetched.
        const qint64 stored = GetStoredFileSize(localFile);
        if (stored != expectedSize)
            return wrongSize(stored);
        if (Trace)
            Status("Trace: File \"" + localFile + " unpacked and saved (" + QByteArray::number(stored) + " bytes)");
        return true;
    } catch (const std::exception& e) {
        Error("SYNC exception in SyncGetFile: " + QByteArray(e.what()));
        ++ErrorCount;
        return false;
    }
}

// Sends one file, read and packed in full before the first byte goes out, so a file that cannot be
// read or packed leaves the conversation untouched. Success needs the host's line with the same
// remote name and OK.
bool TSyncProtocol::SyncPutFile(const QByteArray& remote, const QByteArray& localFile)
{
    if (!Connected() && !SyncConnect(true))
        return false;
    try {
        StartDeadline();
        if (Details)
            Status("Sending  " + localFile + "=>" + remote);
        QByteArray content;
        // A file we cannot read is not sent as an empty one.
        if (!TryReadFileToString(localFile, content)) {
            Error("Cannot read " + localFile + " in SyncPutFile: " + LastFileError());
            return false;
        }
        QByteArray block;
        if (!PackBlock(content, block, Settings.Base64)) {
            Error("PackBlock failed in SyncPutFile: " + localFile);
            return false;
        }
        // The " >" announces the block, as in the host's own replies, and the CR parts it from the
        // line. Both go out in a single write.
        const QByteArray reply = SendAndReceive("SEND " + remote + " >" + CR + block);
        return TextEquals(TrimBlanks(reply), "SEND " + remote + " OK");
    } catch (const std::exception& e) {
        Error("Exception in SyncputFile: " + QByteArray(e.what()));
        ++ErrorCount;
        DisconnectRequested = true;
        return false;
    }
}

// Asks for one waiting message and saves it. True covers both a saved message and the host having
// nothing to hand over, so the return value alone does not tell them apart.
bool TSyncProtocol::SyncPullFile(const QByteArray& localFolder)
{
    // The file name is appended directly further down, so the folder has to end in a separator.
    const QByteArray folder = localFolder.isEmpty() ? UserRootPath : ExpandFolderPath(localFolder);
    bool result = false;
    if (Connected() || SyncConnect(true)) {
        try {
            StartDeadline();
            const QByteArray reply = SendAndReceive(QByteArrayLiteral("PULL\r"));
            TSyncPullOffer offer;
            QByteArray rest;
            switch (ParseSyncPullLine(SyncReplyFirstLine(reply), offer, rest)) {
            case TSyncPullReply::NotPull:
                Error("Error in PULL, didn't start with " + Quoted("PULL"));
                ReceiveBuffer.clear();
                break;
            case TSyncPullReply::Nothing:
                if (Trace)
                    Status("Trace: " + Quoted("PULL OK") + " idle response found");
                result = true;
                break;
            case TSyncPullReply::Unknown:
                Error("Error in PULL, unknown reply: " + rest);
                ReceiveBuffer.clear();
                break;
            case TSyncPullReply::Offer: {
                QByteArray payload;
                QByteArray why;
                if (!UnpackBlock(SyncReplyRest(reply), payload, &why)) {
                    WriteDebugLog(FaultLogLevel, "Sync: PULL " + offer.Name + ": " + why);
                    if (Trace)
                        Status(QByteArrayLiteral("Trace: UnpackBlock failed"));
                    break;
                }
                // The offer states the size of the unpacked message. The check comes before
                // saving, so a cut-off message is neither stored nor routed.
                if (payload.size() != offer.Size) {
                    if (Trace)
                        Status("Trace: Incorrect file size: " + QByteArray::number(payload.size()) + " should be " +
                               QByteArray::number(offer.Size));
                    break;
                }
                // The host's name stays inside the folder.
                if (!IsPlainSyncFileName(offer.Name)) {
                    Error("Error in PULL, unusable file name: " + MakePrintable(offer.Name, 80));
                    break;
                }
                auto mail = TMail::CreateFromLines(PulledMessageLines(payload));
                // The header keeps the whole offer text, such as "msg1=2048-x", while the file is
                // named by the part before "=", here "msg1".
                mail->SetHeader(QByteArrayLiteral("X-BV-UID"), offer.Uid);
                // The host has handed the message over: a folder not made yet must not lose it.
                if (!FolderExists(folder))
                    CreateFolderPath(folder);
                if (!mail->SaveAs(folder + offer.Name)) {
                    Error("Error in PULL, cannot save " + folder + offer.Name + ": " + LastFileError());
                    break;
                }
                // Runs after the message has been saved, and just when a routing function is set,
                // so a failed save routes nothing.
                if (const auto& route = StoreSeams().RouteMessage)
                    route(*mail, Settings.SystemName + ".FTP", QByteArrayLiteral("Post"));
                Status(offer.Name + " received and saved");
                if (Trace)
                    Status("Trace: File " + Quoted(offer.Name) + " unpacked and saved (" +
                           QByteArray::number(offer.Size) + " bytes)");
                result = true;
                break;
            }
            }
        } catch (const std::exception& e) {
            Error("SYNC exception in SyncPullFile: " + QByteArray(e.what()));
            DisconnectRequested = true;
            ++ErrorCount;
            // After an exception it is open how much of the reply has been read; a new connection
            // keeps the rest from being taken for the next reply.
            Disconnect(QByteArrayLiteral("PULL failed"));
            result = false;
        }
    }
    // Runs on success and failure alike, even when no connection came about. The connection is
    // closed here without a QUIT command.
    if (Quit.load()) {
        if (stream_.IsConnected())
            Disconnect(QByteArrayLiteral("quit"));
        QThread::msleep(100);
    }
    return result;
}

bool TSyncProtocol::SYNCSendIdle()
{
    if (!Connected() && !SyncConnect(true))
        return false;
    try {
        StartDeadline();
        if (Details)
            Status("Sending " + Quoted("idle"));
        const QByteArray reply = SendAndReceive(QByteArrayLiteral("IDLE\r"));
        // Looser than the other checks: an OK anywhere in the reply will do. PosNoCase gives 0
        // when it finds none, as it does for the empty reply of a stop or a missed deadline.
        if (PosNoCase(QByteArrayLiteral("OK"), reply) == 0) {
            Error("Idle ack failed in SYNCSendIdle (" + TrimBlanks(reply) + ')');
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        Error("Exception in SYNCSendIdle: " + QByteArray(e.what()));
        ++ErrorCount;
        return false;
    }
}

bool TSyncProtocol::SyncLogoff()
{
    // The one command that does not connect by itself: without a connection there is nothing to
    // log off from.
    if (!Connected())
        return false;
    try {
        // A fresh deadline: the last command's may long have passed.
        StartDeadline();
        const QByteArray reply = SendAndReceive(QByteArrayLiteral("QUIT\r"));
        if (SyncReplyEndsOk(reply)) {
            // SendAndReceive has just put the state back to LoggedIn. The stream stays open here,
            // so closing it is a separate step.
            SetState(TSyncState::LoggedOff, QByteArrayLiteral("QUIT acknowledged"));
            Status(QByteArrayLiteral("Logged off"));
            return true;
        }
        Status(QByteArrayLiteral("Logoff attempt failed"));
        ReceiveBuffer.clear();
    } catch (const std::exception& e) {
        Error("Exception during logoff: " + QByteArray(e.what()));
    }
    return false;
}
