/*
 * Turns stored messages into the text that goes over an FBB link, and reads the peer's proposal
 * lines, batch checksum and FS answers. For a send-list entry, BuildFbbProposal or
 * BuildBbsSendLine copies the mail, has BuildMessageLines lay out title, routing block and body,
 * then finds recipient and sender and makes the line that offers the message. The line makers and
 * parsers share no state and work on their arguments. The builders depend on the contact record
 * for level, folders and header options, on UserIni for routing stamps and on the system's limits
 * file. The send list reaches them through function pointers, so InstallSendListConverters has to
 * run first.
 */
#include "Proposals.h"

#include "Addresses.h"
#include "B2Message.h"
#include "ContactRecord.h"
#include "DebugLog.h"
#include "MessageConversion.h"
#include "MessageIds.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "MailHeaders.h"
#include "SendList.h"
#include "SystemsEntry.h"
#include "Callsigns.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageUtils.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace {

// Splitting at each blank yields empty pieces where blanks repeat. Dropping them keeps the word
// positions right for a peer that pads its line.
QByteArrayList Words(const QByteArray& line)
{
    QByteArrayList words;
    for (const QByteArray& word : line.split(' '))
        if (!TrimBlanks(word).isEmpty())
            words.append(TrimBlanks(word));
    return words;
}

// The place n counts from 1, while the list counts from 0, so n must be at least 1. A missing word
// and one that is no number both give 0, which the caller can't tell from a real 0.
qint64 WordNumber(const QByteArrayList& words, int n)
{
    if (n > words.size())
        return 0;
    bool ok = false;
    const qint64 value = words.at(n - 1).toLongLong(&ok);
    return ok ? value : 0;
}

// The mask keeps the result at two digits for larger or negative values: 0x1B2 gives "B2".
QByteArray HexByte(int value)
{
    return IntToHexDigits(quint32(value) & 0xFF, 2);
}

} // namespace

// --- Proposal lines ---

QByteArray ProposalTypeLetter(const QByteArray& xType)
{
    // The order decides when both words occur: an X-Type holding "Bulletin" and "NTS" gives "B".
    if (PosNoCase("Bulletin", xType) > 0)
        return QByteArrayLiteral("B");
    if (PosNoCase("NTS", xType) > 0)
        return QByteArrayLiteral("T");
    return QByteArrayLiteral("P");
}

QByteArray MakeFbbProposalLine(int level, const QByteArray& xType, const QByteArray& from, const QByteArray& at,
                               const QByteArray& to, const QByteArray& mid, qint64 size)
{
    // Upper-casing covers the MID as well, so this line may carry it in another case than the
    // stored message. The FC line keeps the case.
    const QByteArray line = (level <= 1 ? "FB " : "FA ") + ProposalTypeLetter(xType) + ' ' + from + ' ' + at + ' ' +
                            to + ' ' + mid + ' ' + QByteArray::number(size);
    return AsciiUpperText(line);
}

QByteArray MakeB2ProposalLine(const QByteArray& mid, qint64 size, qint64 compressedSize, int compressionType)
{
    return "FC EM " + mid + ' ' + QByteArray::number(size) + ' ' + QByteArray::number(compressedSize) + ' ' +
           QByteArray::number(compressionType);
}

QByteArray MakeFileProposalLine(const QByteArray& messageProposal, const QByteArray& fileMid, qint64 compressedSize)
{
    // A split at single blanks keeps empty fields, so the positions hold even when the at-field is
    // empty. The padding makes indexes 5 and 6 valid for a short line. With MID2 and 321, "FA P ME
    // HOST YOU MID1 900" becomes "FB P ME HOST YOU MID2 321".
    QByteArrayList fields = messageProposal.split(' ');
    while (fields.size() < 7)
        fields.append(QByteArray());
    fields[0] = "FB";
    fields[5] = fileMid;
    fields[6] = QByteArray::number(compressedSize);
    return fields.join(' ');
}

QByteArray MakeBbsSendLine(const QByteArray& xType, const QByteArray& recipient, const QByteArray& sender,
                           const QByteArray& mid)
{
    return AsciiUpperText('S' + ProposalTypeLetter(xType) + ' ' + recipient + " < " + sender + " $" + mid);
}

// The recipient is both input and output. "USER@HOST" leaves USER as recipient and HOST as
// at-field; the at-field is read first because the next step cuts that part away.
void SplitProposalRecipient(QByteArray& recipient, QByteArray& at, const QByteArray& xType, const QByteArray& myCall)
{
    const int sign = recipient.indexOf('@');
    if (sign >= 0) {
        at = TrimBlanks(recipient.mid(sign + 1));
        recipient = recipient.left(sign);
    } else if (!IsEmailAddressList(recipient) && IsValidStationCallsign(recipient)) {
        at = PosNoCase("Bulletin", xType) > 0 ? myCall : recipient;
    } else {
        at = myCall;
    }
}

// The result is reset first, so a false return leaves an empty Kind and no values from an earlier
// line. True only says that the kind was recognised: a short line still gives true, with an empty
// Mid and sizes of 0.
bool ParseProposalLine(const QByteArray& line, TProposalLine& proposal)
{
    const QByteArrayList words = Words(line);
    proposal = TProposalLine();
    if (words.isEmpty())
        return false;
    // Other programs may write the kind in lower case.
    const QByteArray kind = AsciiUpperText(words.first());
    // Mid is taken by a 0-based index, the numbers by a 1-based place. "FC EM MID1 900 321 1"
    // gives Mid MID1, Size 900, CompressedSize 321 and CompressionType 1.
    if (kind == "FC") {
        proposal.Kind = kind;
        proposal.Mid = words.value(2);
        proposal.Size = WordNumber(words, 4);
        proposal.CompressedSize = WordNumber(words, 5);
        proposal.CompressionType = int(WordNumber(words, 6));
        return true;
    }
    if (kind == "FA" || kind == "FB") {
        proposal.Kind = kind;
        proposal.Mid = words.value(5);
        proposal.Size = WordNumber(words, 7);
        return true;
    }
    return false;
}

// The kind must be in upper case, as ParseProposalLine delivers it. Levels outside 1 to 4 allow
// nothing, which includes level 0, where a send line is used instead of proposals.
bool ProposalKindAllowed(int level, const QByteArray& kind)
{
    switch (level) {
    case 1:
        return kind == "FB";
    case 2:
        return kind == "FA";
    case 3:
        return kind == "FA" || kind == "FB";
    case 4:
        return kind == "FA" || kind == "FB" || kind == "FC";
    default:
        return false;
    }
}

// --- Batch checksum ---

int ProposalChecksum(const QByteArrayList& proposals)
{
    // The lines must be passed without CR and exactly as they go on the link, since a change of
    // case changes the sum. A single line "A" sums to 65 + 13 = 78, and -78 mod 256 is 178, sent
    // as "F> B2". An empty batch gives 0.
    qint64 sum = 0;
    for (const QByteArray& proposal : proposals)
        sum += SumOfCharCodes(proposal + '\r');
    return int((-sum) & 0xFF);
}

QByteArray MakeBatchEndLine(const QByteArrayList& proposals)
{
    return "F> " + HexByte(ProposalChecksum(proposals));
}

bool CheckBatchEndLine(const QByteArray& line, const QByteArrayList& proposals, int& received, int& expected)
{
    // Both outputs are set before the early return, so they hold defined values even when the line
    // carries no checksum and is accepted for that reason.
    expected = ProposalChecksum(proposals);
    const QByteArray value = TrimBlanks(line.mid(2));
    received = 0;
    if (value.isEmpty())
        return true;
    int parsed = 0;
    if (TryHexToInt(value, parsed))
        received = parsed;
    return received == expected;
}

QByteArray ChecksumMismatchText(int received, int expected)
{
    return "*** Error: Proposal checksum mismatch: " + HexByte(received) + "<>" + HexByte(expected);
}

// --- FS answers ---

TFsParseResult ParseFsAnswers(const QByteArray& line, int batchSize, std::vector<TFsAnswer>& answers)
{
    answers.clear();
    // Three characters for "FS " and at least one code per proposal: a batch of 5 needs 8 or more.
    // This counts trailing blanks and offset digits too, so the number of answers is tested again
    // after the loop.
    if (!TextEquals(line.left(3), "FS ") || line.size() < 3 + batchSize)
        return TFsParseResult::NotFs;
    const QByteArray codes = AsciiUpperText(TrimBlanks(line.mid(3)));
    static const QByteArray known = QByteArrayLiteral("+-=!EHLNRY");
    for (int i = 0; i < codes.size(); ++i) {
        TFsAnswer answer;
        // Other programs accept from an offset with "A" as well as "!".
        answer.Code = codes.at(i) == 'A' ? '!' : codes.at(i);
        // Blanks between codes are not skipped; one inside the list ends the parse here. The
        // answers read so far stay in the vector, so use it only after Ok.
        if (!known.contains(answer.Code))
            return TFsParseResult::UnknownCode;
        // The digits right after the code belong to it. In "+!120-" the offset is 120 and the next
        // code is "-". No digits mean offset 0, and an offset above 2147483647 is refused.
        if (answer.Code == '!') {
            int end = i + 1;
            while (end < codes.size() && codes.at(end) >= '0' && codes.at(end) <= '9')
                ++end;
            const QByteArray digits = codes.mid(i + 1, end - i - 1);
            bool ok = true;
            answer.Offset = digits.isEmpty() ? 0 : digits.toLongLong(&ok);
            if (!ok || answer.Offset > 0x7FFFFFFF)
                return TFsParseResult::UnknownCode;
            // Stops on the last digit, because the loop's own step then moves to the next code.
            // Without this the digits would be read as codes and refused.
            i = end - 1;
        }
        answers.push_back(answer);
    }
    // Every proposal needs its answer; one missing would leave a message in limbo.
    if (int(answers.size()) < batchSize)
        return TFsParseResult::UnknownCode;
    return TFsParseResult::Ok;
}

QByteArray MakeFsLine(const std::vector<TFsAnswer>& answers)
{
    QByteArray line = QByteArrayLiteral("FS ");
    // "!" is written with its number even when the offset is 0; ParseFsAnswers reads "!0" and "!"
    // alike.
    for (const TFsAnswer& answer : answers) {
        line += answer.Code;
        if (answer.Code == '!')
            line += QByteArray::number(answer.Offset);
    }
    return line;
}

// Expects a code from ParseFsAnswers, which has already turned "A" into "!" and lower case into
// upper case.
bool IsAcceptAnswer(char code)
{
    return code == '+' || code == 'Y' || code == 'H' || code == '!';
}

// --- Text helpers ---

bool IsMessageTerminator(const QByteArray& line)
{
    // Only the start of the line counts, so text that happens to begin with "NNNN" is taken as a
    // terminator as well.
    const QByteArray start = AsciiUpperText(line.left(4));
    return start == "NNNN" || start == "CNCN" || start == "KKKK" || start.startsWith("/EX");
}

// Each step uncovers the lines the next one looks for, so the order matters. "text", "",
// "[MID:1]", "", "NNNN" shrinks to "text". A terminator with an empty line after it is not at the
// end and stays.
void TrimMessageEnd(QByteArrayList& lines)
{
    while (!lines.isEmpty() && IsMessageTerminator(lines.last()))
        lines.removeLast();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    while (!lines.isEmpty() && AsciiUpperText(lines.last().left(5)) == "[MID:")
        lines.removeLast();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
}

QByteArray LimitTitle(const QByteArray& title)
{
    // A title of 243 characters stays whole; one of 244 becomes 240 plus three dots, again 243, so
    // the result is at most 243 long.
    return title.size() > 243 ? title.left(240) + "..." : title;
}

// Changes the given message, so the builders call it on copies. Without X-BV-RCPT nothing happens.
void FixRecipientNames(TMail& message)
{
    const QByteArray real = message.GetHeader("X-BV-RCPT");
    if (real.isEmpty())
        return;
    if (message.GetHeader("X-To").isEmpty())
        message.SetHeader("X-To", GetNthAddress(real, 1));
    for (const char* field : {"To", "Cc"}) {
        QByteArray list = message.GetHeader(field);
        if (list.isEmpty())
            continue;
        QByteArrayList items;
        bool changed = false;
        // TakeFirstAddress shortens the list until it is empty. Items without a match go back as
        // they were and in their old order, and the header is written only when at least one item
        // changed.
        while (!list.isEmpty()) {
            const QByteArray item = TakeFirstAddress(list);
            const QByteArray bare = ExtractAddress(item);
            const QByteArray address = bare.isEmpty() ? QByteArray() : FindAddressByComment(real, bare);
            if (!address.isEmpty()) {
                items.append('"' + bare + "\"<" + address + '>');
                changed = true;
            } else {
                items.append(item);
            }
        }
        if (changed)
            message.SetHeader(field, items.join(", "));
    }
}

TRoutingStampSettings ReadRoutingStampSettings(const QByteArray& programName, const QByteArray& programVersion)
{
    TRoutingStampSettings settings;
    settings.ProgramName = programName;
    settings.ProgramVersion = programVersion;
    // Without UserIni the three settings stay empty. MakeRoutingStamp then uses the callsign as
    // home, program name and version as id, and leaves the zip part out.
    if (UserIni != nullptr) {
        settings.MyHomeBBS = UserIni->ReadString("AutoAnswer", "MyHomeBBS", QByteArray());
        settings.MyRoutingStampID = UserIni->ReadString("AutoAnswer", "MyRoutingStampID", QByteArray());
        settings.MyZipCode = UserIni->ReadString("AutoAnswer", "MyZipCode", QByteArray());
    }
    return settings;
}

QByteArray MakeRoutingStamp(const QByteArray& systemName, const QByteArray& callsign, const QByteArray& mid,
                            const TRoutingStampSettings& settings, double now)
{
    // The home BBS setting counts only on the system "HAM"; elsewhere the callsign is the home.
    // The bracketed id appears only there too, and only when the home's base name is the callsign
    // itself. Otherwise the stamp names the callsign it came from.
    const bool ham = TextEquals(systemName, "HAM");
    QByteArray home = callsign;
    if (ham && !TrimBlanks(settings.MyHomeBBS).isEmpty())
        home = TrimBlanks(settings.MyHomeBBS);
    const QByteArray homeBase = HostNameWithoutDomain(home);
    QByteArray stamp = "R:" + FormatDateTimeFixed("yymmdd/hhnn", now != 0 ? now : ProgramNow()) + "z @:" + home;
    if (ham && TextEquals(homeBase, callsign)) {
        QByteArray id = settings.MyRoutingStampID;
        if (id.isEmpty())
            id = settings.ProgramName + ' ' + settings.ProgramVersion;
        // An id already set in brackets would double them: "[X]" first gives "[[X]]", then "[X]".
        // The loops repeat because one replacement pass turns "[[[" into "[[".
        QByteArray part = " [" + id + ']';
        while (part.contains("[["))
            part.replace("[[", "[");
        while (part.contains("]]"))
            part.replace("]]", "]");
        stamp += part;
    } else {
        stamp += " [from " + callsign + ']';
    }
    // A setting that already holds "Z:" gets just a blank in front, so the mark does not appear
    // twice.
    if (!settings.MyZipCode.isEmpty())
        stamp += settings.MyZipCode.contains("Z:") ? ' ' + settings.MyZipCode : " Z:" + settings.MyZipCode;
    stamp += " $:" + ExtractFileBaseName(mid);
    return stamp;
}

// --- Send-list entries ---

namespace {

QByteArray TextOfLines(const QByteArrayList& lines)
{
    // The last line gets its CR LF too, so sizes taken from this text count two bytes per line:
    // "AB" and an empty line make 6.
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

// The message's own X-MID wins; the file name is the fallback. Both builders take the MID from
// here, so the proposal, the routing stamp and the file MIDs share one base.
QByteArray EntryMid(TMail& message, const QByteArray& fileName)
{
    QByteArray mid = message.GetHeader("X-MID");
    if (mid.isEmpty())
        mid = ExtractFileBaseName(fileName);
    return ShortenMid(mid);
}

TLimitsContact LimitsContactOf(const TContactLog& contact)
{
    TLimitsContact limits;
    limits.RemoteCall = contact.RemoteCall;
    limits.MyCall = contact.MyCall;
    limits.LinkMode = contact.LinkMode;
    limits.SystemName = contact.SystemName;
    // The fallback keeps %programname% in a limit notice from being filled with nothing.
    limits.ProgramName = contact.SIDName.isEmpty() ? QByteArrayLiteral("Brevant") : contact.SIDName;
    return limits;
}

// The recipient of an FA/FB line or a send line; empty when there is none.
QByteArray ProposalRecipient(TMail& copy, const TContactLog& contact)
{
    const QByteArray xTo = copy.GetHeader("X-To");
    const QByteArray to = copy.GetHeader("To");
    // X-To comes first. Where To holds e-mail addresses and X-To is empty or a gateway, the
    // system's EmailGate replaces it. If that leaves nothing, the first To address is used, so an
    // empty EmailGate does not by itself lose the recipient.
    QByteArray recipient = ExtractAddress(xTo);
    if (IsEmailAddressList(to) && (xTo.isEmpty() || IsGatewayAddress(xTo, false)) && contact.System != nullptr)
        recipient = contact.System->EmailGate;
    if (recipient.isEmpty())
        recipient = ExtractAddress(GetNthAddress(to, 1));
    return recipient;
}

QByteArray ProposalSender(TMail& copy, const TContactLog& contact)
{
    const QByteArray sender = ExtractAddress(copy.GetHeader("X-From"));
    return sender.isEmpty() ? contact.MyCall : sender;
}

// Fits the send list's CompressFile slot, which has no place for the compression type; the type is
// dropped here.
bool CompressFileForLink(const QByteArray& data, int level, QByteArray& packed)
{
    int type = 0;
    return CompressForLink(data, level, false, packed, 0, type);
}

} // namespace

// The message itself is not changed: names, decoding, limits and cc moves work on a copy. A caller
// that needs the corrected names, as ProposalRecipient does, must therefore call FixRecipientNames
// on its own mail.
void BuildMessageLines(QByteArrayList& lines, QByteArrayList* attachments, TMail& message, const QByteArray& mid,
                       const TContactLog& contact)
{
    std::unique_ptr<TMail> copy = TMail::CreateCopy(message, false);
    if ((contact.HeaderOptions & 1) == 0) {
        FixRecipientNames(*copy);
        copy->SetHeader("X-BV-RCPT", QByteArray());
    }
    // These fields are read after the names are fixed, since that may have filled a missing X-To,
    // and before decoding and encoding work on the copy.
    const QByteArray xType = copy->GetHeader("X-Type");
    const QByteArray xTo = ExtractAddress(copy->GetHeader("X-To"));
    const QByteArray firstTo = GetNthAddress(copy->GetHeader("To"), 1);
    QByteArray subject = copy->GetHeader("Subject");
    const QByteArray routing = copy->GetHeader("X-Routing");

    const bool mime = !copy->GetHeader("MIME-Version").isEmpty() || copy->IsMultipart();
    if (mime)
        MimeDecodeMail(*copy, contact.FilesFolder);
    // Without MIME the peer reads the text in the local code page, also where a message was
    // stored decoded with its UTF-8 text.
    if (!contact.SendMime && (mime || !copy->GetCharset().isEmpty()))
        ConvertUtf8MailToLocal(*copy);
    // Comes after decoding and conversion, so that the limits meet plain text and reference lines,
    // and before the references are replaced, since attachments are judged by those lines. With
    // SendMime the encoding follows, so the limit does not count what encoding adds.
    ApplyRadioLimits(*copy, LimitsContactOf(contact));

    lines.clear();
    if (contact.SendMime) {
        MimeEncodeMail(*copy, contact.FilesFolder);
        lines = copy->Header;
        lines.append(QByteArray());
        lines += copy->Body;
    } else {
        QByteArrayList body = copy->Body;
        // Reference lines are counted among all of them, before any is replaced.
        struct TRef { int Line; int Index; QByteArray Name; QByteArray Path; };
        std::vector<TRef> refs;
        const std::vector<TAttachmentRef> found = GetAttachmentRefs(body);
        // Index is the place among the references found, including those skipped here. If the
        // second of three can't be resolved, the others keep 0 and 2, and their file MIDs are made
        // from the MID plus "0" and "2". A skipped reference line stays in the body as it is.
        for (int n = 0; n < int(found.size()); ++n) {
            QByteArray path = found[n].Path;
            if (!ResolveAttachmentPath(path, found[n].AlternativeName) || !TextEquals(found[n].Tag, AttachmentTag))
                continue;
            QByteArray name = found[n].Name;
            if (name.isEmpty())
                name = ExtractNamePart(path);
            refs.push_back({found[n].Line, n, name, path});
        }
        for (const TRef& ref : refs) {
            if (ref.Line < 0)
                continue;
            // Lines are overwritten in place, not added or removed, so the line numbers found
            // earlier stay right for the remaining references. The level 0 builder passes no list
            // and gets the "deleted" text.
            if (contact.Level == 3 && attachments != nullptr) {
                attachments->append(ref.Name + '=' + ref.Path);
                body[ref.Line] = "[Attachment: " + ref.Name + " as " + ShortenMid(mid + char('0' + ref.Index)) + ']';
            } else {
                body[ref.Line] = "(Attachment deleted, could not be sent in this mode: " + ref.Name + ')';
            }
        }
        QByteArrayList header = copy->Header;
        JoinHeaderAndBody(lines, header, body);
        if (!contact.FullHeaders)
            RemoveHeaderBlock(lines);
    }
    if (subject.isEmpty())
        subject = QByteArrayLiteral("(no subject)");
    if ((contact.SendMime || contact.FullHeaders || contact.Level < 0) && IsHeaderBlock(lines) &&
        !lines.first().isEmpty()) {
        KeepOnlyHeaderLines(lines, "From,To,Cc,X-BV-RCPT,Date,Mime-Version,Content-Type,Content-Transfer-Encoding");
        FoldHeaderLines(lines, 72);
    }
    // The two inserts leave the empty line at 0 and the title at 1. BuildFbbProposal and
    // BuildBbsSendLine rely on these places when they take the title or drop the first line.
    lines.insert(0, subject.left(63));
    lines.insert(0, QByteArray());

    const bool toGateway = IsGatewaySendLine(xTo) || (xTo.isEmpty() && (GetAddressKind(firstTo) & kAddressEmail));
    // The e-mail address takes place 1 and pushes the subject to 2, so BuildFbbProposal takes the
    // address as title and the subject travels in the text.
    if (toGateway && PosNoCase("File", xType) == 0) {
        lines.insert(1, GetEmailPart(firstTo));
        if (!contact.FullHeaders) {
            MoveExtraToAddressesToCc(*copy);
            QByteArray cc = copy->GetHeader("Cc");
            // Place 3 is the first after the empty line, address and subject. Two cc items go to 3
            // and 4 and the closing empty line to 5; without any, no empty line is added.
            int at = 3;
            while (!cc.isEmpty()) {
                const QByteArray item = TakeFirstAddress(cc);
                if (!item.isEmpty())
                    lines.insert(at++, "cc: " + GetEmailPart(item));
            }
            if (at > 3)
                lines.insert(at, QByteArray());
        }
    }

    // A message with X-Routing gets a new stamp even when StampOutgoing is off, placed above the
    // items it carries. The block starts at 2, right behind the title or gateway address, and ends
    // with an empty line.
    if (contact.StampOutgoing || !routing.isEmpty()) {
        int at = 2;
        lines.insert(at++, MakeRoutingStamp(contact.SystemName, contact.MyCall, mid,
                                            ReadRoutingStampSettings(contact.SIDName, contact.SIDVersion)));
        for (const QByteArray& item : routing.split(';'))
            if (!TrimBlanks(item).isEmpty())
                lines.insert(at++, TrimBlanks(item));
        lines.insert(at, QByteArray());
    } else {
        lines.insert(2, QByteArray());
    }
}

// The order of steps matters, as Lines is first the full block and then cut down to the text that
// is packed. On false the entry may be partly filled, with Lines and Attachments already replaced,
// so its fields must not be used.
bool BuildFbbProposal(TSendMessageEntry& entry)
{
    if (entry.Contact == nullptr || !entry.Mail)
        return false;
    const TContactLog& contact = *entry.Contact;
    if (contact.Level >= 4)
        return BuildB2Message(entry);
    std::unique_ptr<TMail> copy = TMail::CreateCopy(*entry.Mail, false);
    if ((contact.HeaderOptions & 1) == 0)
        FixRecipientNames(*copy);
    const QByteArray mid = EntryMid(*copy, entry.FileName);
    entry.Attachments.clear();
    BuildMessageLines(entry.Lines, contact.Level == 3 ? &entry.Attachments : nullptr, *copy, mid, contact);

    QByteArray recipient = ProposalRecipient(*copy, contact);
    if (recipient.isEmpty()) {
        WriteDebugLog(1, "No recipient for the proposal: " + entry.FileName);
        return false;
    }
    const QByteArray xType = copy->GetHeader("X-Type");
    QByteArray at;
    SplitProposalRecipient(recipient, at, xType, contact.MyCall);
    entry.Mid = mid;
    // The size in this line counts the whole block, before the first two lines and the end lines
    // are removed. With the title "HELLO" that is 2 + 7 bytes more than the text left without
    // those two lines. entry.Size is taken later, from the trimmed text.
    entry.Proposal = MakeFbbProposalLine(contact.Level, xType, ProposalSender(*copy, contact), at, recipient, mid,
                                         TextOfLines(entry.Lines).size());
    entry.Title = LimitTitle(entry.Lines.value(1));
    entry.Lines.remove(0, qMin<qsizetype>(2, entry.Lines.size()));
    TrimMessageEnd(entry.Lines);
    const QByteArray text = TextOfLines(entry.Lines);
    int type = 0;
    if (!CompressForLink(text, contact.Level, false, entry.Data, 0, type))
        return false;
    entry.CompressionType = type;
    entry.Size = int(text.size());
    entry.CompressedSize = int(entry.Data.size());
    return true;
}

// Unlike BuildFbbProposal, it leaves the title in Lines, as the first line once the empty one is
// removed, and packs nothing.
bool BuildBbsSendLine(TSendMessageEntry& entry)
{
    if (entry.Contact == nullptr || !entry.Mail)
        return false;
    const TContactLog& contact = *entry.Contact;
    std::unique_ptr<TMail> copy = TMail::CreateCopy(*entry.Mail, false);
    if ((contact.HeaderOptions & 1) == 0)
        FixRecipientNames(*copy);
    const QByteArray mid = EntryMid(*copy, entry.FileName);
    BuildMessageLines(entry.Lines, nullptr, *copy, mid, contact);
    const QByteArray recipient = ProposalRecipient(*copy, contact);
    if (recipient.isEmpty()) {
        WriteDebugLog(1, "No recipient for the send line: " + entry.FileName);
        return false;
    }
    entry.Mid = mid;
    entry.SendLine = MakeBbsSendLine(copy->GetHeader("X-Type"), recipient, ProposalSender(*copy, contact), mid);
    while (entry.Lines.size() < 2)
        entry.Lines.append(QByteArray());
    entry.Lines.removeFirst();
    TrimMessageEnd(entry.Lines);
    return true;
}

void InstallSendListConverters()
{
    // Starts from the converters already set and replaces three of them, so the others stay in
    // force.
    TSendListConverters converters = SendListConverters();
    converters.BuildFbbProposal = &BuildFbbProposal;
    converters.BuildBbsSendLine = &BuildBbsSendLine;
    converters.CompressFile = &CompressFileForLink;
    SetSendListConverters(converters);
}
