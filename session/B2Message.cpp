/*
 * Turns mail into B2 blocks for the link and received blocks back into mail. Outgoing mail becomes
 * a set of fields, then one block of bytes, then packed data with a proposal line that states its
 * sizes. A send-list entry can go through this in one call, or in steps: PrepareB2Entry leaves a
 * pending pack, PackPendingB2 compresses it without touching the entry, and FinishPendingB2 takes
 * the result over. Incoming data is deciphered if needed, unpacked, parsed with every stated
 * length checked against the bytes at hand, and made into a new mail.
 */
#include "B2Message.h"

#include "Addresses.h"
#include "ContactRecord.h"
#include "SendList.h"
#include "SystemsEntry.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "HeaderDecode.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageConversion.h"
#include "MessageIds.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "MsgList.h"
#include "ProgramClock.h"
#include "Proposals.h"
#include "TextUtils.h"

#include <algorithm>
#include <initializer_list>

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");

bool StartsWithNoCase(const QByteArray& text, const QByteArray& start)
{
    return TextEquals(text.left(start.size()), start);
}

// The loop relies on TakeFirstAddress shortening the rest with each call. Empty items are dropped.
QByteArrayList AddressItems(const QByteArray& list)
{
    QByteArray rest = list;
    QByteArrayList items;
    while (!rest.isEmpty()) {
        const QByteArray item = TakeFirstAddress(rest);
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

// The bare addresses of the items (each list taken apart by AddressItems), ", " between them.
QByteArray BareList(const std::initializer_list<const QByteArrayList*>& lists)
{
    QByteArrayList bare;
    for (const QByteArrayList* items : lists)
        for (const QByteArray& item : *items) {
            const QByteArray address = ExtractAddress(item);
            if (!address.isEmpty())
                bare.append(address);
        }
    return bare.join(", ");
}

// Items are compared by their bare address, so a display name does not hide a match; the address
// passed in has to be bare already.
bool ContainsAddress(const QByteArrayList& items, const QByteArray& address)
{
    for (const QByteArray& item : items)
        if (TextEquals(ExtractAddress(item), address))
            return true;
    return false;
}

// Entries that are blank after trimming are passed over; a list with nothing else gives an empty
// result.
QByteArray FirstDomain(const QByteArray& domains)
{
    QByteArray rest = domains;
    while (!rest.isEmpty()) {
        const QByteArray domain = TrimBlanks(NextToken(rest, QByteArrayLiteral(";,")));
        if (!domain.isEmpty())
            return domain;
    }
    return QByteArray();
}

// Both capture files of a message (the block and its packed form) when the capture folder
// exists, the folder looked for once; failures are only logged.
void WriteCaptures(const char* firstName, const QByteArray& first, const char* secondName, const QByteArray& second)
{
    const QByteArray folder = HbfCaptureFolder();
    if (!FolderExists(folder))
        return;
    // Each file is tried on its own, so a failure with the first does not keep the second from
    // being written.
    const auto write = [&folder](const char* name, const QByteArray& data) {
        if (!WriteStringToFile(folder + name, data, false))
            WriteDebugLog(2, "Capture file not written: " + folder + name);
    };
    write(firstName, first);
    write(secondName, second);
}

void WriteReceivedCaptures(const QByteArray& packed, const QByteArray& block)
{
    WriteCaptures("RxCompressed.bin", packed, "RxUNcompressed.bin", block);
}

// Works only at debug level 3 or higher and for a message that has a file name. Callers go on in
// any case, as a failed write is just logged.
void SaveHbfCopy(const QByteArray& messageFileName, const QByteArray& block)
{
    if (DebugLevel.load() <= 2 || messageFileName.isEmpty())
        return;
    const QByteArray name = MakeUniqueFileName(RemoveShortExtension(messageFileName) + ".hbf", block);
    if (!WriteStringToFile(name, block, false))
        WriteDebugLog(2, "B2 copy not written: " + name);
}

// Tries the Date header, then X-Date, then the date from the index, and takes the present time
// only when all three are missing. A parsed date of 0 stands for text that could not be read.
QByteArray B2Date(TMail& copy, const QByteArray& indexDate)
{
    const TDateTime date = ParseMailDate(copy.GetHeader("Date"));
    if (date != 0)
        return FormatDateTimeFixed("yyyy/mm/dd hh:nn", date);
    // The B2 date has no seconds; X-Date is read and written again when it can be.
    QByteArray text = copy.GetHeader("X-Date");
    if (text.isEmpty())
        text = indexDate;
    if (!text.isEmpty()) {
        const TDateTime parsed = ParseDateTimeText(TrimBlanks(text));
        // Text that cannot be read as a date goes out unchanged; the present time does not replace
        // it.
        return parsed != 0 ? FormatDateTimeFixed("yyyy/mm/dd hh:nn", parsed) : text;
    }
    return FormatDateTimeFixed("yyyy/mm/dd hh:nn", ProgramNow());
}

} // namespace

// The folder is not created here: its existence is what switches the captures on.
QByteArray HbfCaptureFolder()
{
    return UserRootPath + "hbfcapture/";
}

// --- The block ---

QByteArray FormatB2Block(const TB2Message& message)
{
    // An estimate that saves regrowing the block when files are large: 160 for the fixed labels
    // and line ends, 8 more for each address line, 32 more for each file. Too low a figure costs
    // only a reallocation.
    qsizetype size = 160 + message.Mid.size() + message.Date.size() + message.Type.size() + message.From.size() +
                     message.Subject.size() + message.Mbo.size() + message.BvRcpt.size() + message.Charset.size() +
                     message.Body.size();
    for (const QByteArrayList* list : {&message.To, &message.Cc, &message.Bcc})
        for (const QByteArray& address : *list)
            size += address.size() + 8;
    for (const TB2File& file : message.Files)
        size += file.Name.size() + file.Data.size() + 32;
    QByteArray block;
    block.reserve(size);
    auto line = [&block](const char* name, const QByteArray& value) {
        block.append(name).append(value).append(CrLf);
    };
    line("MID: ", message.Mid);
    line("Date: ", message.Date);
    line("Type: ", message.Type);
    line("From: ", message.From);
    for (const QByteArray& to : message.To)
        line("To: ", to);
    for (const QByteArray& cc : message.Cc)
        line("Cc: ", cc);
    for (const QByteArray& bcc : message.Bcc)
        line("Bcc: ", bcc);
    line("Subject: ", message.Subject);
    line("Mbo: ", message.Mbo);
    if (!message.BvRcpt.isEmpty())
        line("X-BV-RCPT: ", message.BvRcpt);
    if (!message.Charset.isEmpty())
        line("X-CS: ", message.Charset);
    // The stated length leaves out the CR LF that is appended after the body: the body "Hi" gives
    // "Body: 2" and is followed by four bytes.
    line("Body: ", QByteArray::number(message.Body.size()));
    // The size comes first, so the name may contain blanks, as in "File: 1200 my map.png". These
    // lines have to stand in the same order as the data below, because the reader pairs them by
    // position.
    for (const TB2File& file : message.Files)
        line("File: ", QByteArray::number(file.Data.size()) + ' ' + file.Name);
    // This empty line ends the header; ParseB2Block rejects a block without it.
    block.append(CrLf);
    block.append(message.Body).append(CrLf);
    for (const TB2File& file : message.Files)
        block.append(file.Data).append(CrLf);
    return block;
}

// On failure the reason is in error and the message may be partly filled, so it is to be used only
// after true.
bool ParseB2Block(const QByteArray& block, TB2Message& message, QByteArray& error)
{
    message = TB2Message();
    error.clear();
    qsizetype pos = 0;
    qint64 bodyLength = -1;
    std::vector<qint64> sizes;
    bool headerEnded = false;
    QByteArrayList lines;
    while (pos < block.size()) {
        qsizetype end = block.indexOf(CrLf, pos);
        // The last line may lack its CR LF and then runs to the end of the block.
        if (end < 0)
            end = block.size();
        const QByteArray line = block.mid(pos, end - pos);
        // Held to the block size, as end + 2 would lie past it when the line end is missing.
        pos = qMin<qsizetype>(end + 2, block.size());
        // Running out of bytes without an empty line leaves headerEnded false, and the block is
        // refused further down.
        if (line.isEmpty()) {
            headerEnded = true;
            break;
        }
        // A line that begins with a blank or a tab goes on with the header line before it.
        if (!lines.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t'))
            lines.last() += ' ' + line.trimmed();
        else
            lines.append(line);
    }
    // Fields are read only now, when continuation lines have been joined to the lines they belong
    // to.
    for (const QByteArray& line : std::as_const(lines)) {
        const int colon = line.indexOf(':');
        const QByteArray value = colon < 0 ? QByteArray() : TrimBlanks(line.mid(colon + 1));
        // Appended in place: a block of many such lines must not copy the list for each.
        auto add = [](QByteArray& list, const QByteArray& item) {
            if (!list.isEmpty())
                list += ", ";
            list += item;
        };
        // When a field with a single value is repeated, the last line wins. To, Cc and Bcc collect
        // their lines, and repeated X-BV-RCPT lines are joined into one list.
        if (StartsWithNoCase(line, "Mid:"))
            message.Mid = value;
        else if (StartsWithNoCase(line, "Date:"))
            message.Date = value;
        else if (StartsWithNoCase(line, "Type:"))
            message.Type = value;
        else if (StartsWithNoCase(line, "From:"))
            message.From = value;
        else if (StartsWithNoCase(line, "To:"))
            message.To.append(value);
        else if (StartsWithNoCase(line, "Cc:"))
            message.Cc.append(value);
        else if (StartsWithNoCase(line, "Bcc:"))
            message.Bcc.append(value);
        else if (StartsWithNoCase(line, "Subject:"))
            message.Subject = value;
        else if (StartsWithNoCase(line, "Mbo:"))
            message.Mbo = value;
        else if (StartsWithNoCase(line, "X-BV-RCPT:"))
            add(message.BvRcpt, value);
        else if (StartsWithNoCase(line, "X-CS:"))
            message.Charset = value;
        else if (StartsWithNoCase(line, "Body:")) {
            bool ok = false;
            // toLongLong() gives 0 on failure, so the flag is needed to tell bad text from a true
            // "Body: 0".
            bodyLength = value.toLongLong(&ok);
            if (!ok || bodyLength < 0) {
                error = "bad body length: " + MakePrintable(value, 40);
                return false;
            }
        } else if (StartsWithNoCase(line, "File:")) {
            // Kept one by one: a file name may hold ", ".
            const int blank = value.indexOf(' ');
            bool ok = false;
            // "1200 my map.png" gives the size 1200 and the name "my map.png"; "1200" alone gives
            // an empty name.
            const qint64 size = (blank < 0 ? value : value.left(blank)).toLongLong(&ok);
            if (!ok || size < 0) {
                error = "bad file line: " + MakePrintable(value, 80);
                return false;
            }
            // Both lists grow together, so an index means the same file in each. The data is
            // filled in once the body has been passed.
            sizes.push_back(size);
            message.Files.push_back({blank < 0 ? QByteArray() : TrimBlanks(value.mid(blank + 1)), QByteArray()});
        } else
            message.OtherLines.append(line);
    }
    if (!headerEnded) {
        error = QByteArrayLiteral("no end of header");
        return false;
    }
    // A block without a Body line is accepted and has an empty body.
    if (bodyLength < 0)
        bodyLength = 0;
    const qint64 left = block.size() - pos;
    // Checked beforehand, because mid() would just return fewer bytes than stated.
    if (bodyLength > left) {
        error = "body of " + QByteArray::number(bodyLength) + " bytes, " + QByteArray::number(left) + " left";
        return false;
    }
    message.Body = block.mid(pos, bodyLength);
    pos += bodyLength;
    // The CR LF after the body is skipped if present but not required.
    if (block.mid(pos, 2) == CrLf)
        pos += 2;
    const qint64 rest = block.size() - pos;
    qint64 sum = 0;
    for (qint64 size : sizes) {
        // Checked one by one against what is left: the stated sizes may add up past any number.
        if (size > rest - sum) {
            error = "files of more than the " + QByteArray::number(rest) + " bytes left";
            return false;
        }
        sum += size;
    }
    // Bytes to spare mean that separators may follow the files. If two files of 3 and 4 bytes fill
    // the remaining 7 exactly, there are none, and a CR LF at the start of the second file is part
    // of its data.
    const bool separated = sum < rest;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The separators taken after the files before may leave this one short.
        if (sizes[i] > block.size() - pos) {
            error = "file " + QByteArray::number(qint64(i) + 1) + " of " + QByteArray::number(sizes[i])
                    + " bytes, " + QByteArray::number(block.size() - pos) + " left";
            return false;
        }
        message.Files[i].Data = block.mid(pos, sizes[i]);
        pos += sizes[i];
        if (separated && block.mid(pos, 2) == CrLf)
            pos += 2;
    }
    return true;
}

// Goes the opposite way to B2AddressValue: the smtp: mark is dropped, and a callsign at a domain
// gets the radio: mark that tells it from an e-mail address. Other text is just trimmed.
QByteArray B2AddressToHeader(const QByteArray& address)
{
    const QByteArray text = TrimBlanks(address);
    if (StartsWithNoCase(text, "smtp:"))
        return text.mid(5);
    if (IsCallsignAtDomainAddress(text))
        return "radio:" + text;
    return text;
}

// Full headers keep the address as written, display name included; otherwise only the bare address
// is used. A radio address loses its prefix, and all others carry smtp: exactly once.
QByteArray B2AddressValue(const QByteArray& address, bool fullHeaders)
{
    const QByteArray value = fullHeaders ? TrimBlanks(address) : ExtractAddress(address, true);
    if (IsRadioAddress(value))
        return RemoveAddressPrefix(value);
    return "smtp:" + (StartsWithNoCase(value, "smtp:") ? value.mid(5) : value);
}

// --- Building ---

bool MakeB2Parts(TMail& message, const TB2BuildContext& context, TB2Message& parts, QByteArrayList& attachments)
{
    parts = TB2Message();
    attachments.clear();
    // Decoding, conversion and limits work on a copy, so that the message itself keeps its text.
    // The From header composed further down is the one thing this function sets in the original.
    std::unique_ptr<TMail> copy = TMail::CreateCopy(message, false);
    if ((context.HeaderOptions & 1) == 0)
        FixRecipientNames(*copy);
    // Determined before decoding, as the result is needed again after it.
    const bool mime = !copy->GetHeader("MIME-Version").isEmpty() || copy->IsMultipart();
    if (mime)
        MimeDecodeMail(*copy, context.FilesFolder);
    // The block's text is local (declared windows-1252 or converted to UTF-8 below), also where a
    // message was stored decoded with its UTF-8 text.
    if (mime || !copy->GetCharset().isEmpty())
        ConvertUtf8MailToLocal(*copy);
    // The limits come after decoding and conversion, so that they apply to the text as it will be
    // sent. The caller's own limits are used when given.
    if (context.Limits != nullptr)
        ApplyRadioLimitsWith(*copy, context.LimitsContact, *context.Limits);
    else
        ApplyRadioLimits(*copy, context.LimitsContact);

    // Sender.
    QByteArray sender = copy->GetHeader("From");
    const QByteArray friendly = TrimBlanks(context.FriendlyName);
    // Only a mail without a From header gets one made from the friendly name, the system callsign
    // and the first domain. A name that already holds quotation marks is not quoted again. Bit
    // value 2 of the options, or the lack of a domain, leaves the sender empty for the fallback
    // below.
    if (!context.FriendlyNameDisabled && sender.isEmpty() && !friendly.isEmpty()) {
        QByteArray composed = friendly.contains('"') ? friendly : '"' + friendly + '"';
        const QByteArray domain = FirstDomain(context.Domains);
        if ((context.HeaderOptions & 2) == 0 && !domain.isEmpty()) {
            composed += " <" + context.SystemCallsign + '@' + domain + '>';
            sender = composed;
            message.SetHeader("From", composed);
        }
    }
    // Without an address in From, the sender is the one in X-From, and failing that the own
    // callsign.
    if (ExtractAddress(sender).isEmpty()) {
        sender = ExtractAddress(copy->GetHeader("X-From"));
        if (sender.isEmpty())
            sender = context.MyCall;
    }

    // Recipients.
    const QByteArray xTo = copy->GetHeader("X-To");
    const QByteArray to = copy->GetHeader("To");
    const QByteArray cc = copy->GetHeader("Cc");
    const QByteArray bcc = copy->GetHeader("Bcc");
    const QByteArrayList toItems = AddressItems(to);
    const QByteArrayList ccItems = AddressItems(cc);
    const QByteArrayList bccItems = AddressItems(bcc);
    const QByteArray xToAddress = ExtractAddress(xTo);
    // An X-To that is empty or names a gateway is no recipient in itself; the recipients then come
    // from To, Cc and Bcc. Any other X-To is the sole recipient, unless X-BV-RCPT states the list.
    const bool xToIsGateway = xTo.isEmpty() || IsGatewayAddress(xTo, false);
    QByteArray recipients = copy->GetHeader("X-BV-RCPT");
    if (recipients.isEmpty())
        recipients = xToIsGateway ? BareList({&toItems, &ccItems, &bccItems}) : xToAddress;
    // The only case in which this function fails; files that cannot be read do not stop the
    // message.
    if (recipients.isEmpty() && toItems.isEmpty()) {
        WriteDebugLog(1, "B2 message without a recipient: " + message.FileName);
        return false;
    }

    QByteArray subject = copy->GetHeader("Subject");
    if (subject.isEmpty())
        subject = QByteArrayLiteral("(no subject)");
    parts.Subject = subject;

    QByteArray mid = copy->GetHeader("X-MID");
    // Without an X-MID header the identifier is derived from the message's file name.
    if (mid.isEmpty())
        mid = ExtractFileBaseName(message.FileName);
    parts.Mid = ShortenMid(mid);
    parts.Date = B2Date(*copy, context.IndexDate);

    // Body and files.
    QByteArrayList lines = copy->Body;
    QByteArrayList filePaths;
    QByteArrayList fileNames;
    for (const TAttachmentRef& ref : GetAttachmentRefs(lines)) {
        QByteArray path = ref.Path;
        // Every reference is resolved before its tag is looked at; one that cannot be resolved or
        // has another tag is not sent as a file.
        if (!ResolveAttachmentPath(path, ref.AlternativeName) || !TextEquals(ref.Tag, AttachmentTag))
            continue;
        QByteArray name = ref.Name;
        if (name.isEmpty())
            name = ExtractNamePart(path);
        filePaths.append(path);
        fileNames.append(name);
        // The same name=path text is built again further down to take the entry out if the file
        // cannot be read.
        attachments.append(name + '=' + path);
    }
    // Has to follow the loop above, which reads its references from these very lines.
    StripAttachmentLines(lines);
    QByteArray body = TrimBlanks(lines.join(CrLf));
    // The body is never left empty: a blank one becomes a single CR LF, stated as "Body: 2".
    if (body.isEmpty())
        body = CrLf;
    // The conversion has to stay last in this condition because it changes the body; the tests
    // before it decide whether it may run at all. The charset is named only when it reports
    // success.
    if ((context.HeaderOptions & 4) != 0 && !TextEquals(CharsetOfCodePage(GetAnsiCodePage()), "iso-8859-1") &&
        AnsiToUtf8InPlace(body))
        parts.Charset = QByteArrayLiteral("utf-8");
    // 8-bit text is Windows-1252; said so, other programs show it right.
    if (parts.Charset.isEmpty() &&
        std::any_of(body.cbegin(), body.cend(), [](char c) { return quint8(c) >= 0x80; }))
        parts.Charset = QByteArrayLiteral("windows-1252");
    // Added after the charset has been decided, which these plain ASCII words cannot alter.
    if (context.FullHeaders) {
        const QByteArray footer = copy->GetHeader("X-Footer");
        if (TextEquals(footer, "None"))
            body += CrLf + "no-footer";
        else if (TextEquals(footer, "Short"))
            body += CrLf + "short-footer";
    }
    parts.Body = body;

    // Type.
    const QByteArray wl2kType = copy->GetHeader("X-WL2K-Type");
    const int kinds = GetAddressListKinds(recipients);
    auto isSys = [](const QByteArray& text) {
        const QByteArray bare = ExtractAddress(text);
        return TextEquals(bare, "SYS") || TextEquals(bare, "SYSTEM");
    };
    // The first match wins. A type stated in the header goes before all others, and a list with
    // both bulletin and NTS addresses becomes a Bulletin.
    if (!wl2kType.isEmpty())
        parts.Type = wl2kType;
    else if (kinds & kAddressBulletin)
        parts.Type = QByteArrayLiteral("Bulletin");
    else if (kinds & kAddressNts)
        parts.Type = QByteArrayLiteral("NTS");
    else if (TextEquals(subject, "OPTIONS") && (isSys(xTo) || isSys(to)))
        parts.Type = QByteArrayLiteral("Options");
    else
        parts.Type = QByteArrayLiteral("Private");

    // Address lines.
    parts.From = B2AddressValue(sender, context.FullHeaders);
    // A station named only in X-To gets a To line of its own, ahead of the others, so that the
    // block shows it. The radio: prefix marks it as a radio address for B2AddressValue.
    if (!xToIsGateway && !ContainsAddress(toItems, xToAddress) && !ContainsAddress(ccItems, xToAddress))
        parts.To.append(B2AddressValue("radio:" + xToAddress, context.FullHeaders));
    for (const QByteArray& item : toItems)
        parts.To.append(B2AddressValue(item, context.FullHeaders));
    for (const QByteArray& item : ccItems)
        parts.Cc.append(B2AddressValue(item, context.FullHeaders));
    // Bcc addresses get lines in the block only with bit value 1. Without it they can still count
    // among the recipients from which the type is chosen.
    if (context.HeaderOptions & 1)
        for (const QByteArray& item : bccItems)
            parts.Bcc.append(B2AddressValue(item, context.FullHeaders));
    const QByteArray xFrom = copy->GetHeader("X-From");
    parts.Mbo = xFrom.isEmpty() ? context.MyCall : xFrom;
    if (context.FullHeaders && (context.HeaderOptions & 1) != 0)
        parts.BvRcpt = recipients;

    for (int i = 0; i < filePaths.size(); ++i) {
        QByteArray data;
        // An unreadable file is left out together with its entry in the attachments list, so that
        // the list and the files in the block agree.
        if (!ReadFileToBytes(filePaths.at(i), data)) {
            WriteDebugLog(1, "B2 attachment not found, left out: " + filePaths.at(i));
            attachments.removeAll(fileNames.at(i) + '=' + filePaths.at(i));
            continue;
        }
        parts.Files.push_back({fileNames.at(i), data});
    }
    return true;
}

namespace {

// PrepareB2Message without the debug copy of the block.
bool MakeB2Block(TMail& message, const TB2BuildContext& context, TB2Built& built, TB2Message& parts)
{
    // Both results are reset first, so nothing from an earlier message stays in a reused object.
    built = TB2Built();
    if (!MakeB2Parts(message, context, parts, built.Attachments))
        return false;
    built.Mid = parts.Mid;
    built.Body = parts.Body;
    QByteArray title = LimitTitle(parts.Subject);
    // A title of 70 bytes becomes 60 bytes and three dots, 63 in all; one of exactly 63 is kept
    // whole.
    if (context.FullHeaders && title.size() > 63)
        title = title.left(60) + "...";
    built.Title = title;
    built.Block = FormatB2Block(parts);
    built.Size = built.Block.size();
    return true;
}

} // namespace

// Adds the debug copy to MakeB2Block. PrepareB2Entry calls MakeB2Block directly and leaves that
// copy to SaveB2EntryCopy.
bool PrepareB2Message(TMail& message, const TB2BuildContext& context, TB2Built& built)
{
    TB2Message parts;
    if (!MakeB2Block(message, context, built, parts))
        return false;
    SaveHbfCopy(message.FileName, built.Block);
    return true;
}

namespace {

// The one place where blocks are compressed, for the single call and for the pending pack alike,
// so that both use the same settings in the same way.
bool PackB2Block(const QByteArray& block, int level, bool bzip2Allowed, int securityLevelInUse, QByteArray& data,
                 int& compressionType)
{
    return CompressForLink(block, level, bzip2Allowed, data, securityLevelInUse, compressionType);
}

// Needs Mid, Block, Size, Data and CompressionType to be set. The compressed size is taken first,
// because the proposal line states it.
void FinishB2Packing(TB2Built& built)
{
    built.CompressedSize = built.Data.size();
    WriteCaptures("TxUNcompressed.bin", built.Block, "TxCompressed.bin", built.Data);
    built.Proposal = MakeB2ProposalLine(built.Mid, built.Size, built.CompressedSize, built.CompressionType);
}

} // namespace

// When packing fails, the result already holds the block and its title but no proposal, so it is
// to be used only after true.
bool BuildB2Message(TMail& message, const TB2BuildContext& context, TB2Built& built)
{
    if (!PrepareB2Message(message, context, built))
        return false;
    if (!PackB2Block(built.Block, context.Level, context.Bzip2Allowed, context.SecurityLevelInUse, built.Data,
                     built.CompressionType))
        return false;
    FinishB2Packing(built);
    return true;
}

// --- Reading ---

bool B2BlockToMail(const QByteArray& block, const QByteArray& proposal, const QByteArray& remoteProgram,
                   std::unique_ptr<TMail>& mail)
{
    TB2Message parts;
    QByteArray error;
    if (!ParseB2Block(block, parts, error)) {
        WriteDebugLog(1, "Malformed B2 message (" + error + "), proposal: " + MakePrintable(proposal, 200));
        return false;
    }
    // Built apart and handed over at the end, so a block that cannot be parsed leaves the caller's
    // mail as it was.
    auto result = std::make_unique<TMail>();
    QByteArray mid = parts.Mid;
    if (mid.isEmpty()) {
        // The third word of the proposal; other programs may put more than one blank between words.
        QByteArrayList words = TrimBlanks(proposal).split(' ');
        words.removeAll(QByteArray());
        // value() gives an empty identifier when the proposal has fewer than three words. "A  B C"
        // gives C, because the empty word between the two blanks was removed.
        mid = words.value(2);
    }
    const QByteArray from = B2AddressToHeader(parts.From);
    auto joined = [](const QByteArrayList& values) {
        QByteArrayList items;
        for (const QByteArray& value : values)
            items.append(B2AddressToHeader(value));
        return items.join(", ");
    };
    const QByteArray to = joined(parts.To);
    const QByteArray cc = joined(parts.Cc);
    const QByteArray bcc = joined(parts.Bcc);

    // A radio sender is stored in X-From alone. For any other sender X-From names the station in
    // Mbo and the address goes to From.
    if (IsRadioAddress(from)) {
        QByteArray xFrom = StartsWithNoCase(from, "radio:") ? from.mid(6) : from;
        // Such a sender gets the station appended: SERVICE with the Mbo XX becomes SERVICE@XX.
        if (StartsWithNoCase(xFrom, "SERVIC"))
            xFrom += '@' + parts.Mbo;
        result->SetHeader("X-From", xFrom);
    } else {
        result->SetHeader("X-From", parts.Mbo);
        result->SetHeader("From", from);
    }
    result->SetHeader("X-WL2K-MBO", parts.Mbo);
    result->SetHeader("To", to);
    result->SetHeader("Cc", cc);
    result->SetHeader("Bcc", bcc);
    result->SetHeader("Subject", parts.Subject);
    result->SetHeader("X-WL2K-Date", parts.Date);
    const TDateTime date = ParseSlashDateTime(parts.Date);
    // Without a readable date no Date header is set; the text as received is still in X-WL2K-Date.
    if (date != 0)
        result->SetHeader("Date", FormatMailDate(UtcToProgramTime(date)));  // the B2 date is UTC
    // The time of receipt, with seconds. B2Date falls back on this header when a mail has no
    // usable Date.
    result->SetHeader("X-Date", FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()));
    result->SetHeader("X-MID", mid);
    result->SetHeader("X-WL2K-Type", parts.Type);
    QByteArray bvRcpt = parts.BvRcpt;
    // Only for this remote program is a missing recipient list put together from the address
    // lines; for others the header is set from the empty value.
    if (bvRcpt.isEmpty() && TextEquals(remoteProgram, "Brevant")) {
        QByteArrayList all;
        for (const QByteArray& list : {to, cc, bcc})
            if (!list.isEmpty())
                all.append(list);
        bvRcpt = all.join(", ");
    }
    result->SetHeader("X-BV-RCPT", bvRcpt);
    // Types not named below, such as Private and Options, are stored as email.
    QByteArray kind = QByteArrayLiteral("email");
    if (TextEquals(parts.Type, "Bulletin"))
        kind = QByteArrayLiteral("Bulletin");
    else if (TextEquals(parts.Type, "NTS") || TextEquals(parts.Type, "Traffic"))
        kind = QByteArrayLiteral("NTS");
    result->SetHeader("X-Type", kind + "; InMsg");
    QByteArray body = parts.Body;
    QByteArray charset = parts.Charset;
    // The store's text is local: a UTF-8 body is converted, as received mail is.
    if (TextEquals(TrimBlanks(charset), "utf-8")) {
        // The charset has to change along with the text, or a reader would decode the converted
        // body as UTF-8 once more.
        Utf8ToLocalInPlace(body);
        charset = QByteArrayLiteral("windows-1252");
    }
    if (!charset.isEmpty())
        result->SetHeader("Content-Type", "text/plain; Charset=" + charset);
    // Header lines the parser did not know are kept under a prefix: "Foo: 1" is stored as
    // "X-WL2K-Foo: 1" and does not pass for a Foo header of the mail.
    for (const QByteArray& line : parts.OtherLines) {
        // A lone CR or LF inside a line would make a header line of its own in the stored message.
        QByteArray field = "X-WL2K-" + line;
        field.replace('\r', ' ').replace('\n', ' ');
        result->Header.append(field);
    }

    result->Body = SplitTextLines(body);
    // The sender's text names no file here: its attachments come as the message's own parts.
    NeutraliseAttachmentLines(result->Body);
    if (!parts.Files.empty())
        result->Body.append(QByteArray());
    // The sender names the files: they become names a folder can hold, as for received e-mail (with
    // a NUL left inside, every copy-numbered name would stand for the same file).
    for (const TB2File& file : parts.Files)
        result->Attachments.AddAttachment(SafeAttachmentName(file.Name, QByteArray()), file.Data);
    mail = std::move(result);
    return true;
}

// Undoes the sending steps in reverse order. A failure to unpack or parse is logged and leaves the
// mail untouched.
bool ReadB2Message(const QByteArray& data, int compressionType, bool decrypt, const QByteArray& proposal,
                   const QByteArray& remoteProgram, std::unique_ptr<TMail>& mail, const QByteArray& messageFileName)
{
    const QByteArray packed = decrypt ? DecipherLinkData(data) : data;
    QByteArray block;
    const bool unpacked = UnpackFromLink(packed, 2, compressionType, block);
    // Written before the result is looked at, so that data which could not be unpacked is captured
    // too, in its deciphered form.
    WriteReceivedCaptures(packed, block);
    if (!unpacked) {
        WriteDebugLog(1, "B2 message could not be unpacked, proposal: " + MakePrintable(proposal, 200));
        return false;
    }
    SaveHbfCopy(messageFileName, block);
    return B2BlockToMail(block, proposal, remoteProgram, mail);
}

// --- Send-list entries ---

TB2BuildContext MakeB2BuildContext(const TContactLog& contact)
{
    // IndexDate and Limits are not set here. The one-call build of an entry looks the date up
    // itself, and other callers have to supply it if they want it.
    TB2BuildContext context;
    context.Level = contact.Level;
    context.FullHeaders = contact.FullHeaders;
    context.HeaderOptions = contact.HeaderOptions;
    context.Bzip2Allowed = contact.Bzip2Allowed;
    context.SecurityLevelInUse = contact.SecurityLevelInUse;
    context.MyCall = contact.MyCall;
    context.FilesFolder = contact.FilesFolder;
    context.LimitsContact.RemoteCall = contact.RemoteCall;
    context.LimitsContact.MyCall = contact.MyCall;
    context.LimitsContact.LinkMode = contact.LinkMode;
    context.LimitsContact.SystemName = contact.SystemName;
    context.LimitsContact.ProgramName = contact.SIDName.isEmpty() ? QByteArrayLiteral("Brevant") : contact.SIDName;
    // A contact without a system leaves these four fields at their defaults.
    if (contact.System != nullptr) {
        context.FriendlyName = contact.System->FriendlyName;
        context.FriendlyNameDisabled = contact.System->FriendlyNameDisabled;
        context.SystemCallsign = contact.System->Callsign;
        context.Domains = contact.System->Domains;
    }
    return context;
}

namespace {

// PrepareB2Entry calls this before anything is packed. Data, CompressedSize, CompressionType and
// Proposal are provisional then, and FinishPendingB2 sets these four again.
void TakeB2Built(TSendMessageEntry& entry, TB2Built& built)
{
    entry.Mid = built.Mid;
    entry.Title = built.Title;
    entry.Lines = SplitTextLines(built.Body);
    entry.Attachments = built.Attachments;
    entry.Data = built.Data;
    entry.Size = int(built.Size);
    entry.CompressedSize = int(built.CompressedSize);
    entry.CompressionType = built.CompressionType;
    entry.Proposal = built.Proposal;
}

} // namespace

// First of the separate steps. The block and the packing settings are stored in the pending pack,
// so that compressing needs neither the entry nor its contact.
bool PrepareB2Entry(TSendMessageEntry& entry, const TB2BuildContext& context)
{
    if (entry.Contact == nullptr || !entry.Mail)
        return false;
    TB2Built built;
    TB2Message parts;
    if (!MakeB2Block(*entry.Mail, context, built, parts))
        return false;
    TakeB2Built(entry, built);
    // Made only after the block was built, so a failed call leaves Pending as it was.
    entry.Pending = std::make_unique<TPendingPack>();
    entry.Pending->Block = built.Block;
    entry.Pending->Level = context.Level;
    entry.Pending->Bzip2Allowed = context.Bzip2Allowed;
    entry.Pending->SecurityLevelInUse = context.SecurityLevelInUse;
    return true;
}

// Has to run between PrepareB2Entry and FinishPendingB2, which takes the pending pack away;
// without one this does nothing.
void SaveB2EntryCopy(const TSendMessageEntry& entry)
{
    if (entry.Mail && entry.Pending)
        SaveHbfCopy(entry.Mail->FileName, entry.Pending->Block);
}

bool BuildB2Message(TSendMessageEntry& entry)
{
    if (entry.Contact == nullptr || !entry.Mail)
        return false;
    TB2BuildContext context = MakeB2BuildContext(*entry.Contact);
    // The index date serves B2Date when the mail has neither a usable Date nor an X-Date header.
    // An entry without a file name has no index line to look up.
    if (!entry.FileName.isEmpty())
        context.IndexDate = SharedMsgList.GetField(MsgListDate, entry.FileName);
    TB2Built built;
    if (!BuildB2Message(*entry.Mail, context, built))
        return false;
    TakeB2Built(entry, built);
    return true;
}

// Reads and writes nothing but the pending pack. The Packed flag carries the outcome to
// FinishPendingB2.
bool PackPendingB2(TPendingPack& pending)
{
    pending.Packed = PackB2Block(pending.Block, pending.Level, pending.Bzip2Allowed, pending.SecurityLevelInUse,
                                 pending.Data, pending.CompressionType);
    return pending.Packed;
}

bool FinishPendingB2(TSendMessageEntry& entry)
{
    // An entry with nothing pending counts as finished. The first call after packing is therefore
    // the one whose result tells whether the packing worked.
    if (!entry.Pending)
        return true;
    // Taken out of the entry first, so Pending is empty afterwards on failure as well as on
    // success.
    const std::unique_ptr<TPendingPack> pending = std::move(entry.Pending);
    if (!pending->Packed)
        return false;
    TB2Built built;
    // Only what FinishB2Packing reads is filled in; title, lines and attachments have been in the
    // entry since it was prepared.
    built.Mid = entry.Mid;
    built.Block = pending->Block;
    built.Size = pending->Block.size();
    built.Data = pending->Data;
    built.CompressionType = pending->CompressionType;
    FinishB2Packing(built);
    entry.Data = built.Data;
    entry.CompressedSize = int(built.CompressedSize);
    entry.CompressionType = built.CompressionType;
    entry.Proposal = built.Proposal;
    return true;
}

bool ReadB2Message(TSendMessageEntry& entry, int compressionType, bool decrypt)
{
    // Unlike building, reading works without a contact, from which only the name of the remote
    // program is needed. Data and Proposal of the entry are the input, and its Mail is replaced on
    // success.
    const QByteArray program = entry.Contact != nullptr ? entry.Contact->RemoteProgram : QByteArray();
    return ReadB2Message(entry.Data, compressionType, decrypt, entry.Proposal, program, entry.Mail, entry.FileName);
}
