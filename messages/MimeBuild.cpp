#include "MimeBuild.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <exception>

QByteArray LocalCharset = QByteArrayLiteral("ISO-8859-1");
int AnsiCodePage = 1252;

namespace {

inline unsigned char MimeBuildU(char c)
{
    return static_cast<unsigned char>(c);
}

const char HexDigits[] = "0123456789ABCDEF";

void AppendHexEscape(QByteArray& out, unsigned char value)
{
    out.append('=');
    out.append(HexDigits[value >> 4]);
    out.append(HexDigits[value & 15]);
}

bool IsQuotedPrintableByte(unsigned char c)
{
    return c <= 8 || (c >= 10 && c <= 31) || c >= 128;
}

bool MimeBuildStartsWithNoCase(const QByteArray& text, const char* prefix)
{
    const QByteArray p(prefix);
    return text.size() >= p.size() && TextEquals(text.left(p.size()), p);
}

bool HasExtension(const QByteArray& name, const char* extension)
{
    const QByteArray e(extension);
    return name.size() >= e.size() && TextEquals(name.right(e.size()), e);
}

QByteArray HeaderOf(const TMail& message, const char* name)
{
    return GetHeaderValue(QByteArray(name), message.Header);
}

// Sets the field on the header lines directly: a reload of the file half-way through the encoding
// would throw the work away.
void MimeBuildSetField(TMail& message, const char* name, const QByteArray& value)
{
    SetHeaderValue(message.Header, QByteArray(name), value, false);
}

// The new value followed by "; " and the parameters of the old one (its text after the first ";").
QByteArray WithParametersOf(const QByteArray& newValue, const QByteArray& oldValue)
{
    const qsizetype semi = oldValue.indexOf(';');
    const QByteArray parameters = semi >= 0 ? TrimLine(oldValue.mid(semi + 1)) : QByteArray();
    return parameters.isEmpty() ? newValue : newValue + "; " + parameters;
}

// The value with "charset=" + LocalCharset added as its last parameter when it has no charset.
QByteArray WithCharset(const QByteArray& contentType)
{
    if (!GetHeaderParameter(contentType, QByteArrayLiteral("charset")).isEmpty())
        return contentType;
    QByteArray value = TrimLine(contentType);
    while (value.endsWith(';'))
        value = TrimLine(value.chopped(1));
    return value + "; charset=" + LocalCharset;
}

QByteArray QuotedName(const QByteArray& name)
{
    return '"' + name + '"';
}

// Content-type line and transfer-encoding line of one attachment part, with its data lines.
void AppendAttachmentPart(QByteArrayList& lines, const QByteArray& boundary, const TAttachment& item)
{
    const QByteArray& name = item.Name;
    QByteArray type;
    bool asMessage = false;
    if (HasExtension(name, ".jpg")) {
        type = QByteArrayLiteral("image/jpeg");
    } else if (HasExtension(name, ".gif")) {
        type = QByteArrayLiteral("image/gif");
    } else if (HasExtension(name, ".tif")) {
        type = QByteArrayLiteral("image/tiff");
    } else if (HasExtension(name, ".eml") || HasExtension(name, ".msg")) {
        const QByteArrayList dataLines = SplitTextLines(item.Data);
        asMessage = !dataLines.isEmpty() && !dataLines.first().isEmpty() && IsHeaderBlock(dataLines);
        type = asMessage ? QByteArrayLiteral("message/rfc822") : QByteArrayLiteral("application/octet-stream");
    } else {
        type = QByteArrayLiteral("application/octet-stream");
    }
    lines.append("--" + boundary);
    lines.append("Content-type: " + type + "; name=" + QuotedName(name));
    lines.append("Content-disposition: attachment; filename=" + QuotedName(name));
    if (asMessage) {
        lines.append(QByteArrayLiteral("Content-transfer-encoding: 7bit"));
        lines.append(QByteArray());
        lines.append(SplitTextLines(item.Data));
    } else {
        lines.append(QByteArrayLiteral("Content-transfer-encoding: base64"));
        lines.append(QByteArray());
        lines.append(SplitTextLines(MimeBase64Encode(item.Data, true)));
    }
    lines.append(QByteArray());
}

// Step 4: the files named by "Attachment" reference lines become attachments; then every reference
// line goes.
void AttachReferencedFiles(TMail& message, const QByteArray& folder)
{
    const int count = CountAttachmentLinesIn(message.Body);
    if (count <= 0)
        return;
    for (int n = 0; n < count; ++n) {
        QByteArray path, tag, alternativeName, name;
        if (!FindNthAttachmentRef(n, message.Body, path, tag, alternativeName, name))
            continue;
        if (!TextEquals(tag, QByteArrayLiteral("Attachment")))
            continue;
        if (ExtractPathPart(path).isEmpty())
            path = folder + path;
        QByteArray data;
        if (!TryReadFileToString(path, data)) {
            WriteDebugLog(2, "MimeEncodeMail: cannot read attachment " + path + ", attached empty");
            data.clear();
        }
        if (ExtractNamePart(name).isEmpty())
            name = ExtractNamePart(path);
        message.Attachments.AddAttachment(name, data);
    }
    StripAttachmentLines(message.Body);
}

// Steps 3 to 7.
bool EncodeBodyAndAttachments(TMail& message, const QByteArray& folder)
{
    // A MIME-Version field, even an empty one, means the message is MIME already.
    for (const QByteArray& line : message.Header) {
        if (TextEquals(GetHeaderName(line), QByteArrayLiteral("MIME-Version")))
            return true;
    }

    if (!folder.isEmpty())
        AttachReferencedFiles(message, folder);

    const bool quotedPrintable = BodyNeedsQuotedPrintable(message);
    if (quotedPrintable)
        QuotedPrintableEncodeLines(message.Body, 76);
    const QByteArray encoding =
        quotedPrintable ? QByteArrayLiteral("quoted-printable") : QByteArrayLiteral("7bit");

    const QByteArray contentType = HeaderOf(message, "Content-Type");
    if (message.Attachments.Count() == 0) {
        MimeBuildSetField(message, "Mime-Version", QByteArrayLiteral("1.0"));
        const QByteArray type = contentType.isEmpty() ? QByteArrayLiteral("text/plain") : contentType;
        const QByteArray withCharset = WithCharset(type);
        if (contentType.isEmpty() || withCharset != contentType)
            MimeBuildSetField(message, "Content-Type", withCharset);
        MimeBuildSetField(message, "Content-Transfer-Encoding",
                 WithParametersOf(encoding, HeaderOf(message, "Content-Transfer-Encoding")));
        return true;
    }

    MimeBuildSetField(message, "Mime-Version", QByteArrayLiteral("1.0"));
    QByteArrayList whole = message.Header;
    whole.append(QByteArray());
    whole.append(message.Body);
    const QByteArray wholeText = whole.join("\r\n");
    QByteArray boundary;
    for (int n = 1;; ++n) {
        boundary = MakeMimeBoundary(n);
        if (!wholeText.contains(boundary))
            break;
    }

    QByteArrayList lines;
    lines.append("--" + boundary);
    // The text part names its charset, as the single-part form does.
    lines.append("Content-Type: " + WithCharset(contentType.isEmpty() ? QByteArrayLiteral("text/plain") : contentType));
    lines.append("Content-Transfer-Encoding: " + encoding);
    lines.append(QByteArray());
    lines.append(message.Body);
    lines.append(QByteArray());
    for (int i = 0; i < message.Attachments.Count(); ++i)
        AppendAttachmentPart(lines, boundary, message.Attachments.At(i));
    lines.append("--" + boundary + "--");

    MimeBuildSetField(message, "Content-type", "multipart/mixed; boundary=" + QuotedName(boundary));
    // The old transfer encoding described the plain body; on a multipart body it would make readers
    // decode the parts' boundaries and base64 lines as if they were quoted-printable.
    MimeBuildSetField(message, "Content-Transfer-Encoding", QByteArray());

    if (!folder.isEmpty()) {
        for (int i = 0; i < message.Attachments.Count(); ++i) {
            const TAttachment& item = message.Attachments.At(i);
            const QByteArray name = ExtractNamePart(item.Name);
            if (name.isEmpty() || name.count('.') == name.size())
                continue;
            const QByteArray path = MakeUniqueFileName(folder + name, item.Data);
            if (StoredFileExists(path, false))
                continue;  // already holds the same bytes
            if (!WriteStringToFile(path, item.Data, false))
                WriteDebugLog(2, "MimeEncodeMail: cannot write attachment copy " + path);
        }
    }
    message.Attachments.Clear();
    message.Body = lines;
    return true;
}

} // namespace

// --- Charset ------------------------------------------------------------------------------------

int GetAnsiCodePage()
{
    return 1252;
}

QByteArray CharsetOfCodePage(int codePage)
{
    switch (codePage) {
    case 852: case 1250: case 28592:
        return QByteArrayLiteral("ISO-8859-2");
    case 28593:
        return QByteArrayLiteral("ISO-8859-3");
    case 775: case 1257: case 28594:
        return QByteArrayLiteral("ISO-8859-4");
    case 855: case 866: case 1251: case 28595:
        return QByteArrayLiteral("ISO-8859-5");
    case 1256: case 28596:
        return QByteArrayLiteral("ISO-8859-6");
    case 737: case 869: case 1253: case 28597:
        return QByteArrayLiteral("ISO-8859-7");
    case 862: case 1255: case 28598: case 38598:
        return QByteArrayLiteral("ISO-8859-8");
    case 857: case 1254: case 28599:
        return QByteArrayLiteral("ISO-8859-9");
    case 865:
        return QByteArrayLiteral("ISO-8859-10");
    case 874:
        return QByteArrayLiteral("ISO-8859-11");
    case 28603:
        return QByteArrayLiteral("ISO-8859-13");
    case 28605:
        return QByteArrayLiteral("ISO-8859-15");
    case 20127:
        return QByteArrayLiteral("US-ASCII");
    case 65000:
        return QByteArrayLiteral("UTF-7");
    case 65001:
        return QByteArrayLiteral("UTF-8");
    default:  // 447, 850, 858, 1252, 28591 and every other
        return QByteArrayLiteral("ISO-8859-1");
    }
}

void InitMimeModule(int codePage)
{
    AnsiCodePage = codePage;
    LocalCharset = CharsetOfCodePage(codePage);
}

void InstallMimeBuilding()
{
    TMailCodecs codecs = MailCodecs();
    codecs.MimeEncodeMail = &MimeEncodeMail;
    SetMailCodecs(codecs);
}

// --- Reference lines ------------------------------------------------------------------------------

void StripAttachmentLines(QByteArrayList& lines)
{
    static const char* const prefixes[] = {"[Embedded file converted to:", "[Attachment:", "[File Handle:",
                                           "This message is a temporary handle for a file"};
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        for (const char* prefix : prefixes) {
            if (MimeBuildStartsWithNoCase(lines[i], prefix)) {
                lines.removeAt(i);
                break;
            }
        }
    }
    while (!lines.isEmpty() && TrimLine(lines.last()).isEmpty())
        lines.removeLast();
}

// --- Encoders -------------------------------------------------------------------------------------

QByteArray MimeBase64Encode(const QByteArray& data, bool breakLines)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray out;
    const qsizetype groups = (data.size() + 2) / 3;
    out.reserve(groups * 4 + (groups * 4 / 76 + 1) * 2);
    int column = 0;
    for (qsizetype i = 0; i < data.size(); i += 3) {
        const qsizetype left = data.size() - i;
        const unsigned v = (unsigned(MimeBuildU(data[i])) << 16) | (left > 1 ? unsigned(MimeBuildU(data[i + 1])) << 8 : 0u)
                         | (left > 2 ? unsigned(MimeBuildU(data[i + 2])) : 0u);
        if (breakLines && column == 76) {
            out.append("\r\n");
            column = 0;
        }
        out.append(alphabet[(v >> 18) & 63]);
        out.append(alphabet[(v >> 12) & 63]);
        out.append(left > 1 ? alphabet[(v >> 6) & 63] : '=');
        out.append(left > 2 ? alphabet[v & 63] : '=');
        column += 4;
    }
    if (breakLines)
        out.append("\r\n");
    return out;
}

bool QuotedPrintableEncodeLines(QByteArrayList& lines, int limit)
{
    bool changed = false;
    for (QByteArray& line : lines) {
        qsizetype i = 0;
        while (i < line.size() && !(IsQuotedPrintableByte(MimeBuildU(line[i])) || line[i] == '='))
            ++i;
        if (i == line.size())
            continue;
        QByteArray out = line.left(i);
        for (; i < line.size(); ++i) {
            const unsigned char u = MimeBuildU(line[i]);
            if (IsQuotedPrintableByte(u) || u == '=')
                AppendHexEscape(out, u);
            else
                out.append(char(u));
        }
        line = out;
        changed = true;
    }
    if (limit < 3)
        return changed;

    // Positions below are 1-based, as the break rule counts them.
    const int low = limit >= 52 ? 51 : 2;
    auto isBreak = [](char c) { return c == ' ' || c == '-' || c == '='; };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i];
        if (line.size() <= limit)
            continue;
        int p = 0;
        for (int q = limit - 1; q >= low; --q) {
            if (isBreak(line[q - 1])) {
                p = q;
                break;
            }
        }
        if (p == 0)
            p = isBreak(line[low - 2]) ? low - 1 : limit - 1;
        if (line[p - 1] == '=' && p < 2)
            p = limit - 1;
        QByteArray head, rest;
        if (line[p - 1] == ' ' || line[p - 1] == '-') {
            head = line.left(p) + '=';
            rest = line.mid(p);
        } else {
            head = line.left(p - 1) + '=';
            rest = line.mid(p - 1);
        }
        lines[i] = head;
        lines.insert(i + 1, rest);
        changed = true;
    }
    return changed;
}

bool BodyNeedsQuotedPrintable(const TMail& message)
{
    for (const QByteArray& line : message.Body) {
        if (line.size() > 78)
            return true;
        for (char c : line) {
            if (IsQuotedPrintableByte(MimeBuildU(c)))
                return true;
        }
    }
    return false;
}

QByteArray EncodeHeaderText(const QByteArray& line)
{
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (MimeBuildU(line[i]) >= 128) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return line;
    QByteArray word = QByteArrayLiteral("=?ISO-8859-1?Q?");
    for (qsizetype i = first; i <= last; ++i) {
        const unsigned char u = MimeBuildU(line[i]);
        // "?" would end the word early and "_" would read back as a blank.
        if (u >= 128 || u == '=' || u == '?' || u == '_')
            AppendHexEscape(word, u);
        else
            word.append(char(u));
    }
    word.append("?=");
    return line.left(first) + word + line.mid(last + 1);
}

void EncodeHeaderWords(TMail& message)
{
    for (QByteArray& line : message.Header)
        line = EncodeHeaderText(line);
}

QByteArray NormaliseMailAddress(const QByteArray& text)
{
    QByteArray rest = TrimLine(text);
    if (rest.isEmpty() || rest == "<>")
        return rest;
    if (MimeBuildStartsWithNoCase(rest, "smtp:"))
        rest = rest.mid(5);

    const QByteArray quoted = CutBetween(QByteArrayLiteral("\""), QByteArrayLiteral("\""), rest);
    QByteArray name = TrimLine(quoted);
    const QByteArray comment = TrimLine(CutBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), rest));

    QByteArray address;
    bool found = false;
    if (rest.contains('<'))
        address = TrimLine(CutBetweenEx(QByteArrayLiteral("<"), QByteArrayLiteral(">"), rest, found));
    if (found) {
        if (quoted.isNull() || name.isEmpty())
            name = TrimLine(rest);
    } else {
        address = TrimLine(rest);
    }
    if (name.isEmpty())
        name = comment;
    if (name.isEmpty())
        return address;
    return '"' + name + "\" <" + address + '>';
}

QByteArray MakeMimeBoundary(int n)
{
    return "bv-bndry" + QByteArray::number(n) + '.' + FormatDateTimeFixed(QByteArrayLiteral("yymmddhhnnss"), ProgramNow());
}

// --- The encoder ------------------------------------------------------------------------------------

bool MimeEncodeMail(TMail& message, const QByteArray& attachmentFolder)
{
    QByteArray folder = attachmentFolder;
    if (!folder.isEmpty() && !folder.endsWith('/') && !folder.endsWith('\\'))
        folder.append('/');

    message.UnfoldHeader();
    EncodeHeaderWords(message);

    bool result = false;
    try {
        result = EncodeBodyAndAttachments(message, folder);
    } catch (const std::exception& e) {
        WriteDebugLog(2, QByteArrayLiteral("MimeEncodeMail exception: ") + e.what());
    } catch (...) {
        WriteDebugLog(2, QByteArrayLiteral("MimeEncodeMail exception"));
    }

    MimeBuildSetField(message, "From", NormaliseMailAddress(HeaderOf(message, "From")));
    return result;
}

bool MimeEncodeMessageFile(const QByteArray& file, const QByteArray& newFile, const QByteArray& attachmentFolder)
{
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0, true);
    if (message->LoadFailed) {
        WriteDebugLog(2, "MimeEncodeMessageFile: cannot read " + file);
        return false;
    }
    const bool encoded = MimeEncodeMail(*message, attachmentFolder);
    if (!message->SaveAs(newFile)) {
        WriteDebugLog(2, "MimeEncodeMessageFile: cannot write " + newFile);
        return false;
    }
    return encoded;
}

bool MimeEncodeMessageText(QByteArray& text, const QByteArray& attachmentFolder)
{
    std::unique_ptr<TMail> message = TMail::CreateFromText(text, 0);
    const bool encoded = MimeEncodeMail(*message, attachmentFolder);
    QByteArray out;
    for (const QByteArray& line : message->Header)
        out += line + "\r\n";
    out += "\r\n";
    for (const QByteArray& line : message->Body)
        out += line + "\r\n";
    text = out;
    return encoded;
}
