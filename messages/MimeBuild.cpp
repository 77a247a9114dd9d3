#include "MimeBuild.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <exception>

QByteArray LocalCharset = QByteArrayLiteral("ISO-8859-1");
int AnsiCodePage = 1252;

namespace {

// The longest line a mail may have: the unfolded header lines of a text for other programs are
// folded where they pass it, and an attached message with longer lines goes as base64.
constexpr int MaxMimeHeaderLine = 998;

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

// The charset of the body text: LocalCharset, or "windows-1252" when the program's Latin-1 label
// would not cover its bytes 0x80-0x9F.
QByteArray BodyCharset(const QByteArrayList& body)
{
    if (!TextEquals(LocalCharset, QByteArrayLiteral("ISO-8859-1")))
        return LocalCharset;
    for (const QByteArray& line : body)
        if (TextEquals(HeaderTextCharset(line), QByteArrayLiteral("windows-1252")))
            return QByteArrayLiteral("windows-1252");
    return LocalCharset;
}

// The value with "charset=" + the body's charset added as its last parameter when it has none.
QByteArray WithCharset(const QByteArray& contentType, const QByteArray& charset)
{
    if (!GetHeaderParameter(contentType, QByteArrayLiteral("charset")).isEmpty())
        return contentType;
    QByteArray value = TrimLine(contentType);
    while (value.endsWith(';'))
        value = TrimLine(value.chopped(1));
    return value + "; charset=" + charset;
}

QByteArray QuotedName(const QByteArray& name)
{
    return '"' + name + '"';
}

// name="..." for a plain name; RFC 2231 name*=charset''%XX... for one with 8-bit bytes, quotes,
// backslashes or control bytes, which a quoted string cannot carry.
QByteArray NameParameter(const char* parameter, const QByteArray& name)
{
    bool plain = true;
    for (char c : name)
        if (MimeBuildU(c) >= 128 || MimeBuildU(c) < 0x20 || c == '"' || c == '\\')
            plain = false;
    if (plain)
        return QByteArray(parameter) + '=' + QuotedName(name);
    QByteArray encoded = QByteArray(parameter) + "*=" + AsciiLowerText(HeaderTextCharset(name)) + "''";
    for (char c : name) {
        const unsigned char u = MimeBuildU(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || std::strchr("!#$&+-.^_`|~", c)) {
            encoded.append(c);
        } else {
            encoded.append('%');
            encoded.append(HexDigits[u >> 4]);
            encoded.append(HexDigits[u & 15]);
        }
    }
    return encoded;
}

// The transfer encoding of an attachment that goes as a message as it is ("7bit" or "8bit"); empty for
// one that goes as a base64 file: not a message, or lines a mail cannot carry raw.
QByteArray AttachedMessageEncoding(const TAttachment& item)
{
    if (!HasExtension(item.Name, ".eml") && !HasExtension(item.Name, ".msg"))
        return QByteArray();
    const QByteArrayList dataLines = SplitTextLines(item.Data);
    if (dataLines.isEmpty() || dataLines.first().isEmpty() || !IsHeaderBlock(dataLines))
        return QByteArray();
    bool eightBit = false;
    for (const QByteArray& line : dataLines) {
        if (line.size() > MaxMimeHeaderLine || line.contains('\0'))
            return QByteArray();
        for (char c : line)
            eightBit = eightBit || MimeBuildU(c) >= 128;
    }
    return eightBit ? QByteArrayLiteral("8bit") : QByteArrayLiteral("7bit");
}

// Content-type line and transfer-encoding line of one attachment part, with its data lines.
void AppendAttachmentPart(QByteArrayList& lines, const QByteArray& boundary, const TAttachment& item)
{
    const QByteArray& name = item.Name;
    static const char* const types[][2] = {
        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".tif", "image/tiff"},       {".tiff", "image/tiff"}, {".png", "image/png"},
        {".pdf", "application/pdf"}, {".zip", "application/zip"}, {".txt", "text/plain"},
    };
    QByteArray type = QByteArrayLiteral("application/octet-stream");
    for (const auto& entry : types)
        if (HasExtension(name, entry[0]))
            type = QByteArray(entry[1]);
    const QByteArray messageEncoding = AttachedMessageEncoding(item);
    if (!messageEncoding.isEmpty())
        type = QByteArrayLiteral("message/rfc822");
    lines.append("--" + boundary);
    lines.append("Content-type: " + type + "; " + NameParameter("name", name));
    lines.append("Content-disposition: attachment; " + NameParameter("filename", name));
    if (!messageEncoding.isEmpty()) {
        lines.append("Content-transfer-encoding: " + messageEncoding);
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
    const std::vector<TAttachmentRef> refs = GetAttachmentRefs(message.Body);
    if (refs.empty())
        return;
    QList<int> kept;
    for (const TAttachmentRef& ref : refs) {
        if (!TextEquals(ref.Tag, QByteArrayLiteral("Attachment")))
            continue;
        QByteArray path = ref.Path;
        QByteArray name = ref.Name;
        if (ExtractPathPart(path).isEmpty())
            path = folder + path;
        QByteArray data;
        if (!IsStationDataPath(path, folder)) {
            // Only files in the station's own folders are ever read; the reference goes as text.
            WriteDebugLog(2, "MimeEncodeMail: attachment " + MakePrintable(path, 200) +
                                 " lies outside the station's folders, not attached");
            kept << ref.Line;
            continue;
        }
        if (!TryReadFileToString(path, data)) {
            WriteDebugLog(2, "MimeEncodeMail: cannot read attachment " + path + ", attached empty");
            data.clear();
        }
        if (ExtractNamePart(name).isEmpty())
            name = ExtractNamePart(path);
        message.Attachments.AddAttachment(name, data);
    }
    for (int line : std::as_const(kept))
        if (line >= 0)
            message.Body[line] = NeutralisedAttachmentLine(message.Body[line]);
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
    // So is a body already in a transfer encoding or made of parts, from a program that left the
    // field out: it goes on as it is and only gets the field. A body naming station files to attach
    // is the station's own text.
    if (message.Attachments.Count() == 0 && CountAttachmentLinesIn(message.Body) == 0) {
        QByteArray encoding = HeaderOf(message, "Content-Transfer-Encoding");
        encoding = TrimLine(NextToken(encoding, QByteArrayLiteral(";")));
        if (TextEquals(encoding, QByteArrayLiteral("base64")) ||
            TextEquals(encoding, QByteArrayLiteral("quoted-printable")) || message.IsMultipart()) {
            MimeBuildSetField(message, "Mime-Version", QByteArrayLiteral("1.0"));
            return true;
        }
    }

    if (!folder.isEmpty())
        AttachReferencedFiles(message, folder);

    const QByteArray charset = BodyCharset(message.Body);
    const bool quotedPrintable = BodyNeedsQuotedPrintable(message);
    if (quotedPrintable)
        QuotedPrintableEncodeLines(message.Body, 76);
    const QByteArray encoding =
        quotedPrintable ? QByteArrayLiteral("quoted-printable") : QByteArrayLiteral("7bit");

    const QByteArray contentType = HeaderOf(message, "Content-Type");
    if (message.Attachments.Count() == 0) {
        MimeBuildSetField(message, "Mime-Version", QByteArrayLiteral("1.0"));
        const QByteArray type = contentType.isEmpty() ? QByteArrayLiteral("text/plain") : contentType;
        const QByteArray withCharset = WithCharset(type, charset);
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
    QByteArray wholeText = whole.join("\r\n");
    // Attached messages go as they are: the boundary must not be in them either.
    for (int i = 0; i < message.Attachments.Count(); ++i)
        if (!AttachedMessageEncoding(message.Attachments.At(i)).isEmpty())
            wholeText += "\r\n" + message.Attachments.At(i).Data;
    QByteArray boundary;
    for (int n = 1;; ++n) {
        boundary = MakeMimeBoundary(n);
        if (!wholeText.contains(boundary))
            break;
    }

    QByteArrayList lines;
    lines.append("--" + boundary);
    // The text part names its charset, as the single-part form does.
    lines.append("Content-Type: " + WithCharset(contentType.isEmpty() ? QByteArrayLiteral("text/plain") : contentType, charset));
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
        // Parts of one name go on from the number the last of them took: a mail of many such parts
        // does not look through all the earlier copies for each.
        QHash<QByteArray, qint64> nextNumbers;
        for (int i = 0; i < message.Attachments.Count(); ++i) {
            const TAttachment& item = message.Attachments.At(i);
            const QByteArray name = ExtractNamePart(item.Name);
            if (name.isEmpty() || name.count('.') == name.size())
                continue;
            qint64& next = nextNumbers[name];
            const QByteArray path = MakeUniqueFileName(folder + name, item.Data, &next);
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
    // One pass: removing each line in its place moved all lines after it, every time.
    lines.removeIf([](const QByteArray& line) {
        for (const char* prefix : prefixes)
            if (MimeBuildStartsWithNoCase(line, prefix))
                return true;
        return false;
    });
    while (!lines.isEmpty() && TrimLine(lines.last()).isEmpty())
        lines.removeLast();
}

// --- Encoders -------------------------------------------------------------------------------------

QByteArray MimeBase64Encode(const QByteArray& data, bool breakLines)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype groups = (data.size() + 2) / 3;
    QByteArray out(groups * 4 + (groups * 4 / 76 + 1) * 2, Qt::Uninitialized);
    char* write = out.data();
    const char* read = data.constData();
    int column = 0;
    for (qsizetype i = 0; i < data.size(); i += 3) {
        const qsizetype left = data.size() - i;
        const unsigned v = (unsigned(MimeBuildU(read[i])) << 16) | (left > 1 ? unsigned(MimeBuildU(read[i + 1])) << 8 : 0u)
                         | (left > 2 ? unsigned(MimeBuildU(read[i + 2])) : 0u);
        if (breakLines && column == 76) {
            *write++ = '\r';
            *write++ = '\n';
            column = 0;
        }
        *write++ = alphabet[(v >> 18) & 63];
        *write++ = alphabet[(v >> 12) & 63];
        *write++ = left > 1 ? alphabet[(v >> 6) & 63] : '=';
        *write++ = left > 2 ? alphabet[v & 63] : '=';
        column += 4;
    }
    if (breakLines) {
        *write++ = '\r';
        *write++ = '\n';
    }
    out.truncate(write - out.constData());
    return out;
}

bool QuotedPrintableEncodeLines(QByteArrayList& lines, int limit)
{
    bool changed = false;
    for (QByteArray& line : lines) {
        // A blank or tab ending the line is escaped too: readers drop white space at a line's end.
        const qsizetype last = line.size() - 1;
        const bool blankAtEnd = last >= 0 && (line[last] == ' ' || line[last] == '\t');
        const auto escaped = [&](qsizetype k) {
            const unsigned char u = MimeBuildU(line[k]);
            return IsQuotedPrintableByte(u) || u == '=' || (k == last && blankAtEnd);
        };
        qsizetype i = 0;
        while (i < line.size() && !escaped(i))
            ++i;
        if (i == line.size())
            continue;
        QByteArray out = line.left(i);
        for (; i < line.size(); ++i) {
            const unsigned char u = MimeBuildU(line[i]);
            if (escaped(i))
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
    // Pieces are cut off the front of a long line one after another (a copy of the rest for each
    // would take time growing with the square of the line's length).
    QByteArrayList broken;
    broken.reserve(lines.size());
    for (const QByteArray& whole : lines) {
        qsizetype from = 0;
        while (whole.size() - from > limit) {
            const char* line = whole.constData() + from;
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
            const int cut = line[p - 1] == ' ' || line[p - 1] == '-' ? p : p - 1;
            broken.append(QByteArray(line, cut) + '=');
            from += cut;
            changed = true;
        }
        broken.append(from == 0 ? whole : whole.mid(from));
    }
    lines = broken;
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

QByteArray HeaderTextCharset(const QByteArray& text)
{
    for (char c : text)
        if (MimeBuildU(c) >= 0x80 && MimeBuildU(c) <= 0x9F)
            return QByteArrayLiteral("windows-1252");
    return QByteArrayLiteral("ISO-8859-1");
}

QByteArray EncodeHeaderPhrase(const QByteArray& text)
{
    const QByteArray start = "=?" + HeaderTextCharset(text) + "?Q?";
    constexpr int MaxWordLength = 75;  // RFC 2047
    QByteArray out, word;
    for (const char c : text) {
        QByteArray piece;
        const unsigned char u = MimeBuildU(c);
        if (c == ' ')
            piece = QByteArrayLiteral("_");
        else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || std::strchr("!*+-/", c))
            piece = QByteArray(1, c);
        else
            AppendHexEscape(piece, u);
        if (!word.isEmpty() && start.size() + word.size() + piece.size() + 2 > MaxWordLength) {
            out += (out.isEmpty() ? QByteArray() : QByteArrayLiteral(" ")) + start + word + "?=";
            word.clear();
        }
        word += piece;
    }
    if (!word.isEmpty() || out.isEmpty())
        out += (out.isEmpty() ? QByteArray() : QByteArrayLiteral(" ")) + start + word + "?=";
    return out;
}

namespace {

bool HasHighByte(const QByteArray& text)
{
    for (char c : text)
        if (MimeBuildU(c) >= 128)
            return true;
    return false;
}

// A quoted string "..." holding 8-bit bytes becomes encoded words of its content: an encoded word
// never stands inside quotes.
QByteArray EncodeQuotedStrings(const QByteArray& value)
{
    QByteArray out;
    qsizetype i = 0;
    while (i < value.size()) {
        if (value[i] != '"') {
            out.append(value[i++]);
            continue;
        }
        QByteArray content;
        qsizetype j = i + 1;
        for (; j < value.size() && value[j] != '"'; ++j) {
            if (value[j] == '\\' && j + 1 < value.size())
                ++j;
            content.append(value[j]);
        }
        if (j >= value.size()) {  // no closing quote: left to the word rule
            out += value.mid(i);
            break;
        }
        out += HasHighByte(content) ? EncodeHeaderPhrase(content) : value.mid(i, j - i + 1);
        i = j + 1;
    }
    return out;
}

bool IsAddressFieldName(const QByteArray& name)
{
    for (const char* field : {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"})
        if (TextEquals(TrimLine(name), QByteArray(field)))
            return true;
    return false;
}

} // namespace

QByteArray EncodeHeaderText(const QByteArray& line)
{
    if (!HasHighByte(line))
        return line;
    const qsizetype colon = line.indexOf(':');
    qsizetype valueStart = colon < 0 ? 0 : colon + 1;
    while (valueStart < line.size() && line[valueStart] == ' ')
        ++valueStart;
    const QByteArray value = EncodeQuotedStrings(line.mid(valueStart));
    const bool addressField = IsAddressFieldName(line.left(std::max<qsizetype>(colon, 0)));
    // In an address field the brackets of a comment and the commas between addresses stay plain:
    // inside an encoded word they would hide the comment's end and the next address.
    auto encodeRun = [addressField](const QByteArray& run) {
        qsizetype first = 0, last = run.size();
        if (addressField) {
            while (first < last && run[first] == '(')
                ++first;
            while (last > first && (run[last - 1] == ')' || run[last - 1] == ',' || run[last - 1] == ';'))
                --last;
        }
        return run.left(first) + EncodeHeaderPhrase(run.mid(first, last - first)) + run.mid(last);
    };

    // Runs of blank-separated words that hold 8-bit bytes become encoded words, their blanks
    // inside; the words between them and the blanks around them stay as they are.
    const QByteArrayList words = value.split(' ');
    QByteArrayList out;
    QByteArray run;
    bool inRun = false;
    for (const QByteArray& word : words) {
        if (HasHighByte(word)) {
            run = inRun ? run + ' ' + word : word;
            inRun = true;
            continue;
        }
        if (inRun)
            out << encodeRun(run);
        inRun = false;
        out << word;
    }
    if (inRun)
        out << encodeRun(run);
    return line.left(valueStart) + out.join(' ');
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
    // Encoded words stand bare: inside a quoted string a reader would show them as they are.
    if (name.startsWith("=?") && name.endsWith("?="))
        return name + " <" + address + '>';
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
    FoldHeaderLines(message->Header, MaxMimeHeaderLine);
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
    FoldHeaderLines(message->Header, MaxMimeHeaderLine);
    QByteArray out;
    for (const QByteArray& line : message->Header)
        out += line + "\r\n";
    out += "\r\n";
    for (const QByteArray& line : message->Body)
        out += line + "\r\n";
    text = out;
    return encoded;
}
