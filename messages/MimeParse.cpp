/*
 * Turns a received MIME message, in place, into a header with readable text, one plain body and
 * its attachments. MimeDecodeMail is the entry: DecodeMimeParts has SplitParts cut the body at its
 * boundary lines, DecodeAnyPart decodes each part it is given, and nested multiparts and forwarded
 * messages come back through MimeDecodeMail one level deeper. Attachments become files named by a
 * reference line in the body, or travel up level by level in the attachment lists. Nesting depth
 * and copy numbers are kept per thread, while the copy rules are shared by the threads behind a
 * mutex. Header words are decoded last, after the fields that steer the decoding have been read.
 */
#include "MimeParse.h"

#include "DebugLog.h"
#include "FileIO.h"
#include "HeaderDecode.h"
#include "HtmlToText.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MimeBuild.h"
#include "TextUtils.h"
#include "Wildcard.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// --- Shared pieces ----------------------------------------------------------------------------------

thread_local int MimeDepth = 0;
// For each attachment file of the mail being decoded: the copy number its next part of that name
// starts at, so many parts of one name do not each look through all the earlier copies.
thread_local QHash<QByteArray, qint64> MimeNextCopyNumbers;

// Counts how deep MimeDecodeMail is nested on this thread. Being an object, it counts down again
// on every way out, including a return from a catch block.
class DepthGuard
{
public:
    DepthGuard() { ++MimeDepth; }
    ~DepthGuard()
    {
        // Nested messages save into the same folder as the outer one, so the copy numbers must
        // last until the outermost call ends. Clearing them then keeps one mail's numbers out of
        // the next.
        if (--MimeDepth == 0)
            MimeNextCopyNumbers.clear();
    }
    // A copied guard would count down twice for one count up, and the depth limit would no longer
    // hold.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

QMutex& RuleMutex()
{
    static QMutex mutex;
    return mutex;
}

// Hands out a reference to the shared list, so the caller must hold RuleMutex for as long as it
// uses it. The two functions that use it, SetCopyAttachmentRules and CopyAttachmentRules, both
// lock first.
std::vector<TCopyAttachmentRule>& RuleStore()
{
    static std::vector<TCopyAttachmentRule> rules;
    return rules;
}

// Looks only as far as the first empty line, so body text that slipped into the header list is not
// taken for a field.
bool HasHeader(const TMail& message, const QByteArray& name)
{
    for (const QByteArray& line : message.Header) {
        if (line.isEmpty())
            break;
        if (TextEquals(GetHeaderName(line), name))
            return true;
    }
    return false;
}

bool MimeParseIsBlank(const QByteArray& line)
{
    return TrimLine(line).isEmpty();
}

// An empty folder stays empty and does not become "/", because DecodeAttachmentPart and
// ApplyCopyRules read empty as "no folder". "in" becomes "in/"; "in/" and "in\" stay.
QByteArray WithSeparator(const QByteArray& folder)
{
    if (folder.isEmpty() || folder.endsWith('/') || folder.endsWith('\\'))
        return folder;
    return folder + '/';
}

// Splits the body again when a line holds a lone CR or LF.
void NormaliseBreaks(QByteArrayList& body)
{
    for (const QByteArray& line : body) {
        if (line.contains('\r') || line.contains('\n')) {
            body = SplitTextLines(body.join("\r\n"));
            // Must leave here: the body has just been replaced, and the loop still runs over the
            // old list.
            return;
        }
    }
}


// --- Attachment names ---------------------------------------------------------------------------
// A name from a received message names a file in the folder it is saved in and nothing else.

constexpr int MaxAttachmentNameLength = 200;

QByteArray NameByType(const QByteArray& type)
{
    static const char* const byType[][2] = {{"image/jpg", "image.jpg"},
                                            {"image/jpeg", "image.jpeg"},
                                            {"image/png", "image.png"},
                                            {"image/gif", "image.gif"}};
    // PosNoCase gives a position counted from 1, so above 0 means found anywhere in the type. A
    // type that is none of the four images ends as "noname", without an extension.
    for (const auto& entry : byType)
        if (PosNoCase(QByteArray(entry[0]), type) > 0)
            return QByteArray(entry[1]);
    return QByteArrayLiteral("noname");
}

} // namespace

// Reduces a sender's name to one usable file name: name part only, control bytes dropped, length
// cut, and a substitute when nothing usable is left. The result is never empty. The type serves
// only to choose the substitute, so callers without one may pass an empty text.
QByteArray SafeAttachmentName(const QByteArray& given, const QByteArray& type)
{
    QByteArray name = RemoveInvalidFileNameChars(ExtractNamePart(given));
    QByteArray clean;
    for (char c : name)
        if (uchar(c) >= 0x20)
            clean.append(c);
    if (clean.size() > MaxAttachmentNameLength) {
        const qsizetype dot = clean.lastIndexOf('.');
        // An extension of up to 16 bytes, dot included, survives the cut: a 250-byte name ending
        // in ".pdf" keeps its first 196 bytes plus ".pdf", 200 in all. A longer tail after the
        // last dot counts as part of the name and is cut with it.
        const QByteArray extension = dot >= 0 && clean.size() - dot <= 16 ? clean.mid(dot) : QByteArray();
        clean = clean.left(MaxAttachmentNameLength - extension.size()) + extension;
    }
    // True when dots and blanks make up the whole name: ".. " has 2 + 1 of them in 3 bytes, and an
    // empty name has 0 in 0.
    if (clean.count('.') + clean.count(' ') == clean.size()) {  // empty, ".", ".." and the like
        if (!given.isEmpty())
            WriteDebugLog(2, "Unusable attachment name \"" + MakePrintable(given, 80) + "\" replaced");
        return NameByType(type);
    }
    // Nothing left before the extension (a name of characters no file name here holds): a hidden
    // file would be out of the user's sight. A name its sender began with "." (".htaccess") stays.
    if (clean.startsWith('.') && !TrimBlanks(ExtractNamePart(given)).startsWith('.'))
        clean.prepend("noname");
    if (clean != given)
        WriteDebugLog(2, "Attachment name \"" + MakePrintable(given, 80) + "\" saved as \"" + clean + '"');
    return clean;
}

namespace {

// --- Copy rules -------------------------------------------------------------------------------------

void ApplyCopyRules(const QByteArray& name, const QByteArray& data, const std::vector<TCopyAttachmentRule>& rules)
{
    // Rules do not exclude each other: an attachment matching several of them is copied once for
    // each.
    for (const TCopyAttachmentRule& rule : rules) {
        // Only bit 0 of Mode counts here: a rule with Mode 3 is applied, one with Mode 2 is passed
        // over.
        if ((rule.Mode & 1) == 0 || !MatchesWildcard(name, rule.Pattern))
            continue;
        const QByteArray folder = WithSeparator(rule.Folder);
        // A folder that does not exist is not created; the rule is skipped without a log line.
        if (folder.isEmpty() || !FolderExists(folder))
            continue;
        const QByteArray target = MakeUniqueFileName(folder + SafeAttachmentName(name, QByteArray()), data);
        // An existing target counts as done and is not written over. This matters because an
        // attachment from a nested part comes through here once for each level it moves up. A
        // failed copy is only logged and does not change the result of the decoding.
        if (!StoredFileExists(target) && !WriteStringToFile(target, data, false))
            WriteDebugLog(2, "MimeDecodeMail: copy of attachment " + name + " to " + target + " failed: " + LastFileError());
    }
}

// Hands the attachments one level up, in their order, and applies the copy rules on the way. Only
// entries of the attachment list pass here; a part that DecodeAttachmentPart has written to the
// folder is not in it.
void MoveAttachments(TMail& from, TMail& to)
{
    const int count = from.Attachments.Count();
    if (count == 0)
        return;
    // One copy of the rules serves the whole loop, so the mutex is not held while files are
    // written and a change of rules meanwhile does not affect this batch.
    const std::vector<TCopyAttachmentRule> rules = CopyAttachmentRules();
    for (int i = 0; i < count; ++i) {
        const TAttachment& item = from.Attachments.At(i);
        to.Attachments.AddAttachment(item.Name, item.Data, item.FilePath);
        ApplyCopyRules(item.Name, item.Data, rules);
    }
    from.Attachments.Clear();
}

// --- Splitting into parts ---------------------------------------------------------------------------

// The lines between two boundary lines: leading empty lines skipped, then header and body split at
// the first empty line. Lines that do not begin with a field are all body (a part without header).
void AddPart(TMailParts& parts, const QByteArrayList& lines)
{
    qsizetype first = 0;
    while (first < lines.size() && MimeParseIsBlank(lines[first]))
        ++first;
    // Nothing but blank lines between two boundary lines makes no part at all.
    if (first == lines.size())
        return;
    auto part = std::make_unique<TMail>();
    const QByteArrayList rest = lines.mid(first);
    if (IsHeaderLine(rest.first())) {
        SplitHeaderAndBody(rest, &part->Header, &part->Body);
        // No empty line after the part's header: its text begins at the first line that is
        // neither a field nor a continuation, rather than being lost in the header.
        if (part->Body.isEmpty()) {
            for (qsizetype i = 1; i < part->Header.size(); ++i) {
                if (!IsHeaderLine(part->Header[i]) && !IsContinuationLine(part->Header[i])) {
                    part->Body = part->Header.mid(i);
                    part->Header.resize(i);
                    break;
                }
            }
        }
    } else {
        part->Body = rest;
    }
    parts.AddPart(std::move(part));
}

// A boundary line may end in blanks and tabs (transport padding) that some mailers and gateways add.
QByteArray WithoutTransportPadding(const QByteArray& line)
{
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    return end == line.size() ? line : line.left(end);
}

// Fills parts with the pieces of the message. An empty list tells DecodeMimeParts to treat the
// body as one text: that happens without a MIME-Version field, without a usable boundary, or when
// no part holds anything.
void SplitParts(TMail& message, TMailParts& parts)
{
    if (!HasHeader(message, QByteArrayLiteral("MIME-Version")))
        return;
    // A message that is not multipart becomes its own single part, with a copy of the whole
    // header, so a message that is just one file or one forwarded mail takes the same path as a
    // part of that kind.
    if (!message.IsMultipart()) {
        auto part = std::make_unique<TMail>();
        part->Header = message.Header;
        part->Body = message.Body;
        parts.AddPart(std::move(part));
        return;
    }
    const QByteArray boundary = TrimLine(message.GetBoundary());
    if (boundary.isEmpty() || message.Body.isEmpty()) {
        WriteDebugLog(2, QByteArrayLiteral("MimeDecodeMail: multipart message without boundary or body, kept as one body"));
        return;
    }
    const QByteArray open = "--" + boundary;
    const QByteArray close = open + "--";
    // An opening boundary as the very last line has no part after it, so it is rewritten as the
    // closing one. The loop below then ends normally and does not report a missing close.
    if (TextEquals(WithoutTransportPadding(message.Body.last()), open))
        message.Body.last() = WithoutTransportPadding(message.Body.last()) + "--";

    QByteArrayList current;
    int boundaryLines = 0;
    bool closed = false;
    for (const QByteArray& line : message.Body) {
        // A line no longer than the bare boundary cannot be a boundary plus padding, so the
        // trimming is spared for it.
        const QByteArray bare = line.size() > open.size() ? WithoutTransportPadding(line) : line;
        const bool isClose = TextEquals(bare, close);
        // The whole line is compared, not its beginning: with boundary "abc", a nested "--abc1"
        // stays part of the text and is left for the inner call.
        if (isClose || TextEquals(bare, open)) {
            // The first boundary line only ends the preamble, which is dropped. Each later one
            // completes the part collected since the one before.
            if (boundaryLines > 0)
                AddPart(parts, current);
            current.clear();
            ++boundaryLines;
            // Whatever follows the closing boundary is not read.
            if (isClose) {
                closed = true;
                break;
            }
            continue;
        }
        if (boundaryLines > 0)
            current << line;
    }
    if (boundaryLines == 0) {
        WriteDebugLog(2, "MimeDecodeMail: no boundary line \"" + MakePrintable(open, 80) + "\" in the body, kept as one body");
        return;
    }
    // The message was cut short: current holds the lines since the last boundary line, while the
    // earlier parts are already in the list. What did arrive is kept as the last part.
    if (!closed) {
        WriteDebugLog(2, QByteArrayLiteral("MimeDecodeMail: closing boundary missing, last part read as a whole message"));
        qsizetype first = 0;
        while (first < current.size() && MimeParseIsBlank(current[first]))
            ++first;
        if (first < current.size()) {
            std::unique_ptr<TMail> part = TMail::CreateFromLines(current.mid(first), 0);
            if (!part->Header.isEmpty() || !part->Body.isEmpty())
                parts.AddPart(std::move(part));
        }
    }
}

// --- Decoding steps ---------------------------------------------------------------------------------

// Text decoded here was hidden from the checks made on receipt: a line of it in the form of a
// reference stays the sender's text and names no file.
bool DecodeSinglePartBody(TMail& message)
{
    NormaliseBreaks(message.Body);
    bool decoded = false;
    // The transfer encoding comes off first, since the HTML test and the charset conversion below
    // need the real text.
    const QByteArray encoding = message.GetTransferEncoding();
    if (TextEquals(encoding, QByteArrayLiteral("base64"))) {
        message.Body = SplitTextLines(Base64DecodeLines(message.Body));
        // The field has to follow the body: ConvertUtf8MailToLocal reads it later and would decode
        // the text a second time if it still said base64.
        message.SetTransferEncoding(QByteArrayLiteral("8bit"));
        decoded = true;
    } else if (TextEquals(encoding, QByteArrayLiteral("quoted-printable"))) {
        QuotedPrintableDecodeLines(message.Body);
        message.SetTransferEncoding(QByteArrayLiteral("8bit"));
        decoded = true;
    }

    const QByteArray firstLine = message.Body.isEmpty() ? QByteArray() : message.Body.first();
    // HTML is recognised by its type, or else by a tag in the first line, which catches HTML sent
    // under another type.
    if (TextEquals(message.GetContentType(), QByteArrayLiteral("text/html"))
        || PosNoCase(QByteArrayLiteral("<x-html>"), firstLine) > 0 || PosNoCase(QByteArrayLiteral("<HTML>"), firstLine) > 0) {
        // The characters first: the converter's line-break marker is a byte that UTF-8 and other
        // charsets use inside their characters.
        QByteArray charset = AsciiLowerText(TrimLine(message.GetCharset()));
        // The charset in the mail header wins; the one named within the HTML is looked up only
        // when the header gives none.
        if (charset.isEmpty())
            charset = HtmlDocumentCharset(message.Body.join("\r\n"));
        const bool local = charset.isEmpty() || TextEquals(charset, LocalCharset) || charset == "us-ascii" ||
                           charset == "iso-8859-1" || charset == "windows-1252";
        if (!local) {
            QByteArrayList local;
            // If the conversion fails, body and charset both stay as they were and the HTML is
            // converted from the original bytes. Changing only one of them would make the charset
            // field untrue.
            if (CharsetTextToLocal(message.Body.join("\r\n"), charset, local)) {
                message.Body = local;
                message.SetCharset(LocalCharset);
            }
        }
        QByteArray text = message.Body.join("\r\n");
        int start = 1;
        int length = 0;
        QByteArray plain;
        HtmlToText(text, start, length, plain);
        if (plain.isEmpty()) {
            // Nothing readable came out: the HTML stays rather than an empty body.
            WriteDebugLog(2, QByteArrayLiteral("MimeDecodeMail: HTML body gave no text, kept as it is"));
        } else {
            // start counts from 1, replace() from 0. Both values are clamped to the text: with 500
            // bytes, start 101 and length 1000, from is 100 and 400 bytes are replaced. Text
            // outside that range stays around the plain text.
            const qsizetype from = std::clamp<qsizetype>(start - 1, 0, text.size());
            text.replace(from, std::clamp<qsizetype>(length, 0, text.size() - from), plain);
            message.Body = SplitTextLines(text);
            message.SetContentType(QByteArrayLiteral("text/plain"));
            decoded = true;
        }
    }
    // A body that was neither decoded nor converted is left alone here, because its lines were
    // already readable when the mail was received.
    if (decoded)
        NeutraliseAttachmentLines(message.Body);
    return true;
}

bool DecodeMimePart(TMail& part, const QByteArray& folder);

bool IsUtf8Charset(TMail& message)
{
    return TextEquals(TrimLine(message.GetCharset()), QByteArrayLiteral("UTF-8"));
}

// Opens a forwarded message and lays it out as text between two marker lines. The inner message
// goes through MimeDecodeMail, so it counts as one more level of depth. When that fails, its text
// is still shown and only the result is false.
bool DecodeForwardedMessage(TMail& part, const QByteArray& folder)
{
    // Must come before CreateFromLines: the inner header can be read only once the part's own
    // transfer encoding is off.
    DecodeSinglePartBody(part);
    std::unique_ptr<TMail> inner = TMail::CreateFromLines(part.Body, 0);
    const bool ok = MimeDecodeMail(*inner, folder);
    // The part's text is in the inner message's charset.
    if (IsUtf8Charset(*inner)) {
        // DecodeMimeParts asks the part, not the inner message, whether its text is UTF-8 before
        // it joins the bodies, so the part has to carry the inner charset and encoding.
        part.SetCharset(inner->GetCharset());
        const QByteArray encoding = inner->GetTransferEncoding();
        if (!encoding.isEmpty())
            part.SetTransferEncoding(encoding);
    }
    // Charset and encoding have been read above, before the header is reduced to the fields shown
    // to the reader.
    inner->KeepOnlyHeaders(QByteArrayLiteral("Date,From,To,CC,Subject"));
    MoveAttachments(*inner, part);
    QByteArrayList body;
    body << QByteArrayLiteral("----- Forwarded Message -----") << inner->Header << QByteArray() << inner->Body
         << QByteArrayLiteral("----- End of Forwarded Message -----");
    part.Body = body;
    return ok;
}

// Turns a part into a file in the folder plus a reference line, or into an entry of the attachment
// list when there is no folder or the write fails. It returns true either way, as the data is kept
// in both cases. The folder must already end in a separator, since the name is simply appended to
// it.
bool DecodeAttachmentPart(TMail& part, const QByteArray& givenName, const QByteArray& type, const QByteArray& folder)
{
    const QByteArray name = SafeAttachmentName(givenName.isEmpty() ? NameByType(type) : givenName, type);
    const QByteArray encoding = part.GetTransferEncoding();
    QByteArray data;
    if (TextEquals(encoding, QByteArrayLiteral("base64"))) {
        data = Base64DecodeLines(part.Body);
        part.SetTransferEncoding(QByteArrayLiteral("8bit"));
    } else if (TextEquals(encoding, QByteArrayLiteral("quoted-printable"))) {
        data = QuotedPrintableDecodeData(part.Body);
        part.SetTransferEncoding(QByteArrayLiteral("8bit"));
    } else {
        // The line end before the boundary belongs to the boundary, not to the file.
        data = part.Body.join("\r\n");
    }
    part.Body.clear();
    if (!folder.isEmpty()) {
        // The table entry is created as 0 at the first part of this name and passed by pointer, so
        // that later parts of the same name in this mail can go on from the number left there.
        const QByteArray path = MakeUniqueFileName(folder + name, data, &MimeNextCopyNumbers[folder + name]);
        if (StoredFileExists(path) || WriteStringToFile(path, data, false)) {
            // For example "[Attachment: report.pdf<in/report.pdf>]". This is the program's own
            // reference, so it must not pass through NeutraliseAttachmentLines, which is run on
            // the sender's text only.
            part.Body << "[Attachment: " + name + '<' + path + ">]";
            return true;
        }
        // Not lost: the attachment stays with the message.
        WriteDebugLog(2, "MimeDecodeMail: attachment " + name + " not written to " + path + ": " + LastFileError()
                             + "; kept in the attachment list");
    }
    part.Attachments.AddAttachment(name, data);
    return true;
}

// Chooses how a part that is not multipart is decoded. The order of the tests decides: the two
// message types come before the name, so a forwarded mail is opened even when it carries a file
// name, while a text part with a name becomes an attachment.
bool DecodeMimePart(TMail& part, const QByteArray& folder)
{
    const QByteArray name = DecodeRfc2047FileName(part.GetAttachmentName());
    const QByteArray type = part.GetContentType();
    // An empty file is still a file of the message.
    if (part.Body.isEmpty())
        return name.isEmpty() || DecodeAttachmentPart(part, name, type, folder);
    if (TextEquals(type, QByteArrayLiteral("message/rfc822")))
        return DecodeForwardedMessage(part, folder);
    if (TextEquals(type, QByteArrayLiteral("message/delivery-status"))) {
        const bool ok = DecodeSinglePartBody(part);
        // Added after the decoding, as the line is not part of the encoded text and would hide the
        // body's real first line from the HTML test.
        part.Body.prepend(QByteArrayLiteral("----- Delivery Status -----"));
        return ok;
    }
    if (name.isEmpty() && (type.isEmpty() || PosNoCase(QByteArrayLiteral("text"), type) > 0)) {
        const bool ok = DecodeSinglePartBody(part);
        // The text was written by the sender: a line in the form of a reference stays text.
        NeutraliseAttachmentLines(part.Body);
        return ok;
    }
    // What is left is a file: a part with a name, or one without a name whose type is not text,
    // which then gets its name from NameByType.
    return DecodeAttachmentPart(part, name, type, folder);
}

bool DecodeAnyPart(TMail& part, const QByteArray& folder)
{
    if (part.IsMultipart()) {
        // Parts seldom carry this field themselves, and SplitParts refuses to split a message that
        // lacks it.
        part.SetHeader(QByteArrayLiteral("Mime-Version"), QByteArrayLiteral("1.0"));
        return MimeDecodeMail(part, folder);
    }
    return DecodeMimePart(part, folder);
}

// The part's Content-Type and Content-Transfer-Encoding, where the message has none.
void TakeTypeFrom(TMail& message, TMail& part)
{
    // Fields the message already has are not replaced, so the first part that supplies one settles
    // it.
    for (const QByteArray& field : {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("Content-Transfer-Encoding")}) {
        if (HasHeader(message, field))
            continue;
        const QByteArray value = part.GetHeader(field);
        if (!value.isEmpty())
            message.SetHeader(field, value);
    }
}

// Decodes the parts and builds the message again from them. For multipart/alternative one version
// of the text is chosen; for other types the texts are joined in order. Attachments of every part
// decoded move up to the message.
bool DecodeMimeParts(TMail& message, const QByteArray& folder)
{
    TMailParts parts;
    SplitParts(message, parts);
    if (parts.Count() == 0)
        return DecodeSinglePartBody(message);

    message.Body.clear();
    // Type and encoding are read before the fields are removed; the loop needs both. The fields
    // must go because they describe the old, undivided body, and TakeTypeFrom fills in only those
    // that are absent.
    const QByteArray type = message.GetContentType();
    const QByteArray encoding = message.GetTransferEncoding();
    message.RemoveHeaders(QByteArrayLiteral("MIME-Version,Content-Type,Content-Transfer-Encoding"));
    const bool alternative = TextEquals(type, QByteArrayLiteral("multipart/alternative"));

    bool result = true;
    for (int i = 0; i < parts.Count(); ++i) {
        TMail& part = *parts.GetPart(i);
        // A part that names no transfer encoding is decoded with the one given for the whole
        // message.
        if (!HasHeader(part, QByteArrayLiteral("Content-Transfer-Encoding")) && !encoding.isEmpty())
            part.SetHeader(QByteArrayLiteral("Content-Transfer-Encoding"), encoding);
        result = DecodeAnyPart(part, folder);
        // Done before the choice between alternatives, so the attachments of a version whose text
        // is passed over are still kept.
        MoveAttachments(part, message);

        if (!alternative) {
            // The joined body keeps the charset of the part it took its type from: UTF-8 text of a
            // later part joined to a body in another charset is made local text first.
            if (i > 0 && !IsUtf8Charset(message) && IsUtf8Charset(part))
                ConvertUtf8MailToLocal(part);
            message.Body << part.Body;
            // Only the first part gives the joined body its type, and only if it left text: a
            // first part kept in the attachment list has an empty body and sets nothing.
            if (i == 0 && !part.Body.isEmpty())
                TakeTypeFrom(message, part);
            continue;
        }
        TMail* next = i + 1 < parts.Count() ? parts.GetPart(i + 1) : nullptr;
        if (next && PosNoCase(QByteArrayLiteral("name="), next->GetHeader(QByteArrayLiteral("Content-Type"))) > 0) {
            // A named file inside an alternative is malformed; it is kept as an attachment all the same.
            message.Body << part.Body;
            WriteDebugLog(2, "MimeDecodeMail: attachment inside multipart/alternative kept: "
                                 + next->GetHeader(QByteArrayLiteral("Content-Type")));
            if (!HasHeader(*next, QByteArrayLiteral("Content-Transfer-Encoding")) && !encoding.isEmpty())
                next->SetHeader(QByteArrayLiteral("Content-Transfer-Encoding"), encoding);
            result = DecodeAnyPart(*next, folder);
            MoveAttachments(*next, message);
            message.Body << next->Body;
            break;
        }
        // The mixed part that follows is preferred, so the text of this one is dropped.
        if (next && TextEquals(next->GetContentType(), QByteArrayLiteral("multipart/mixed")))
            continue;
        // The first version that decodes and has text wins. With text/plain followed by text/html,
        // the plain text is taken at i = 0 and the HTML is never decoded; an empty or failed
        // version lets the next one have its turn.
        if (result && !part.Body.isEmpty()) {
            message.Body << part.Body;
            TakeTypeFrom(message, part);
            break;
        }
    }
    return result;
}

} // namespace

// --- Copy rules -------------------------------------------------------------------------------------

void SetCopyAttachmentRules(const std::vector<TCopyAttachmentRule>& rules)
{
    QMutexLocker locker(&RuleMutex());
    RuleStore() = rules;
}

std::vector<TCopyAttachmentRule> CopyAttachmentRules()
{
    QMutexLocker locker(&RuleMutex());
    // Returns a copy, made while the lock is still held, so the caller can use it without locking.
    return RuleStore();
}

// --- Decoding -------------------------------------------------------------------------------------

bool MimeDecodeMail(TMail& message, const QByteArray& folder)
{
    // Tested before the guard is made, so a refused call leaves the count as it was. The caller
    // gets false and the message unchanged.
    if (MimeDepth >= MaxMimeDepth) {
        WriteDebugLog(2, "MimeDecodeMail: parts nested deeper than " + QByteArray::number(MaxMimeDepth)
                             + " levels; the inner part is kept undecoded");
        return false;
    }
    DepthGuard depth;
    // Kept for the catch blocks, as decoding changes the message step by step. Qt shares the data
    // of such copies until one side changes, so they cost little.
    const QByteArrayList header = message.Header;
    const QByteArrayList body = message.Body;
    QByteArray reason;
    try {
        message.UnfoldHeader();
        const bool result = DecodeMimeParts(message, WithSeparator(folder));
        // Comes last because it rewrites fields, while DecodeMimeParts needs them in their raw
        // form. A forwarded message has its own header decoded by its own call, before its lines
        // are placed in the outer body.
        DecodeHeaderWords(message);
        return result;
    } catch (const std::exception& e) {
        reason = QByteArray(e.what());
    } catch (...) {
        reason = QByteArrayLiteral("unknown error");
    }
    // The undecoded header and body come back, with the reason as first body line. Each level
    // catches its own exceptions, so a broken inner part stays raw while the outer message goes on
    // with its other parts.
    message.Header = header;
    message.Body = body;
    message.Body.prepend("<< Exception decoding mime: " + reason + " >>");
    WriteDebugLog(2, "MimeDecodeMail: exception: " + reason);
    return false;
}

// Tells whether a MIME message arrived with its end. It also changes the message, even when the
// answer is false: the header is unfolded, blank lines at the end of a multipart body are removed,
// and a last opening boundary is completed.
bool CheckMimeEnding(TMail& message)
{
    if (!HasHeader(message, QByteArrayLiteral("MIME-Version")))
        return false;
    message.UnfoldHeader();
    // Without a boundary there is no end mark to look for, so such a message counts as complete.
    if (!message.IsMultipart())
        return true;
    const QByteArray boundary = TrimLine(message.GetBoundary());
    if (boundary.isEmpty() || message.Body.isEmpty())
        return false;
    while (!message.Body.isEmpty() && MimeParseIsBlank(message.Body.last()))
        message.Body.removeLast();
    const QByteArray open = "--" + boundary;
    // A last line "--abc" becomes "--abc--", which the search below then finds. The blank lines
    // had to go first, or the boundary would not be the last line.
    if (!message.Body.isEmpty() && TextEquals(message.Body.last(), open))
        message.Body.last() += "--";
    const QByteArray close = open + "--";
    // Searched from the end, where the closing line normally stands; text after it does no harm.
    for (qsizetype i = message.Body.size() - 1; i >= 0; --i)
        if (PosNoCase(close, message.Body[i]) > 0)
            return true;
    return false;
}

namespace {

bool IsAddressHeaderName(const QByteArray& name)
{
    for (const char* field : {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"})
        if (TextEquals(TrimLine(name), QByteArray(field)))
            return true;
    return false;
}

}  // namespace

void DecodeHeaderWords(TMail& message)
{
    // A folded field holding encoded words is read as one line: a fold between two words is no
    // blank of the text, and a character may be cut there. Other folded fields keep their lines.
    QByteArrayList& header = message.Header;
    // A new list is built because joining folded lines changes their number.
    QByteArrayList decoded;
    decoded.reserve(header.size());
    // Kept from line to line: a continuation line has no field name and is decoded like the field
    // it belongs to.
    bool address = false;
    for (qsizetype i = 0; i < header.size();) {
        qsizetype end = i + 1;
        while (end < header.size() && IsContinuationLine(header[end]))
            ++end;
        bool words = false;
        // Only a field of two or more lines is examined, and one "=?" in any of them is enough to
        // have it joined.
        for (qsizetype k = i; k < end && !words && end - i > 1; ++k)
            words = header[k].contains("=?");
        QByteArrayList lines = header.mid(i, end - i);
        if (words) {
            QByteArray joined = lines.first();
            // "Subject: =?UTF-8?Q?a?=" and " =?UTF-8?Q?b?=" become one line with a single blank
            // between the two words, whatever the fold was made of.
            for (qsizetype k = 1; k < lines.size(); ++k)
                joined += ' ' + TrimLine(lines[k]);
            lines = {joined};
        }
        for (QByteArray& line : lines) {
            if (!IsContinuationLine(line))
                address = IsAddressHeaderName(GetHeaderName(line));
            decoded << (address ? DecodeRfc2047Address(line) : DecodeRfc2047Text(line));
        }
        i = end;
    }
    header = decoded;
}

// Brings a UTF-8 body into the local charset. True only when that was done; false does not mean
// unchanged, as the lines of a message without a charset go through RepairUtf8Latin1 and a base64
// or quoted-printable body would already be decoded.
bool ConvertUtf8MailToLocal(TMail& message)
{
    const QByteArray charset = TrimLine(message.GetCharset());
    if (charset.isEmpty()) {
        for (QByteArray& line : message.Body)
            RepairUtf8Latin1(line);
        return false;
    }
    if (!TextEquals(charset, QByteArrayLiteral("UTF-8")))
        return false;
    // The conversion works on the real UTF-8 bytes, so a transfer encoding has to come off first.
    const QByteArray encoding = message.GetTransferEncoding();
    if (TextEquals(encoding, QByteArrayLiteral("base64"))) {
        message.Body = SplitTextLines(Base64DecodeLines(message.Body));
        message.SetTransferEncoding(QByteArrayLiteral("8bit"));
    } else if (TextEquals(encoding, QByteArrayLiteral("quoted-printable"))) {
        QuotedPrintableDecodeLines(message.Body);
        message.SetTransferEncoding(QByteArrayLiteral("8bit"));
    }
    // Reached with "8bit" also after the decoding above. A body marked otherwise, such as "7bit",
    // or not marked at all, stays as it is.
    if (!TextEquals(message.GetTransferEncoding(), QByteArrayLiteral("8bit")))
        return false;
    // Going line by line cuts no character, as the bytes CR and LF never occur inside a multi-byte
    // UTF-8 character.
    for (QByteArray& line : message.Body)
        Utf8ToLocalInPlace(line);
    // Without the new label a second call would convert text that is already local.
    message.SetCharset(LocalCharset);
    return true;
}

// Reads the current set, changes two entries and writes it back, so entries such as the one from
// InstallMimeBuilding stay and the two may be called in either order.
void InstallMimeParsing()
{
    TMailCodecs codecs = MailCodecs();
    codecs.MimeDecodeMail = &MimeDecodeMail;
    codecs.DecodeRfc2047Text = &DecodeRfc2047Text;
    SetMailCodecs(codecs);
}
