#include "HeaderDecode.h"

#include "Codepage.h"
#include "MailHeaders.h"
#include "TextUtils.h"

#include <QHash>

#include <utility>

namespace {

// --- Small byte tests -----------------------------------------------------------------------------

inline uchar U(char c)
{
    return uchar(c);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// 0..63 for the base64 alphabet, -1 otherwise.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// --- Windows-1252 table ---------------------------------------------------------------------------
// UTF-8 sequence (bytes packed into one number) -> the Windows-1252 byte 0x80..0xFF that has it. The
// five bytes Windows-1252 leaves undefined have no sequence.

quint32 PackSequence(const char* bytes, int length)
{
    quint32 key = 0;
    for (int i = 0; i < length; ++i)
        key = (key << 8) | U(bytes[i]);
    return key | (quint32(length) << 24);  // 4-byte sequences are never in the table
}

const QHash<quint32, char>& Windows1252Table()
{
    static const QHash<quint32, char> table = [] {
        QHash<quint32, char> t;
        for (int b = 0x80; b <= 0xFF; ++b) {
            if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
                continue;
            const QByteArray utf8 = AnsiToUnicode(QByteArray(1, char(b))).toUtf8();
            if (utf8.size() >= 2 && utf8.size() <= 3)
                t.insert(PackSequence(utf8.constData(), int(utf8.size())), char(b));
        }
        return t;
    }();
    return table;
}

QByteArray WithoutTrailingBlanks(const QByteArray& line)
{
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    return line.left(end);
}

// Splits at CR LF, LF CR, CR or LF (a pair counts once); a break at the very end gives no empty
// last piece.
QByteArrayList SplitAtBreaks(const QByteArray& text)
{
    QByteArrayList pieces;
    QByteArray piece;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            pieces << piece;
            piece.clear();
            if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c)
                ++i;
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty())
        pieces << piece;
    return pieces;
}

} // namespace

// --- Base64 ---------------------------------------------------------------------------------------

namespace {

// Decodes base64 text fed in runs, straight into the output: line breaks and blanks carry no
// data (a trailing blank on a line must not shift the groups); a group with a character outside
// the alphabet other than "=" is the last one taken; a last group of two or three characters is
// padded, a lone character dropped.
class TBase64Decoder
{
public:
    explicit TBase64Decoder(qsizetype sourceSize) : out_(sourceSize / 4 * 3 + 3, Qt::Uninitialized)
    {
        write_ = out_.data();
    }
    // False once a group stopped the decoding.
    bool Feed(const char* text, qsizetype size)
    {
        for (qsizetype i = 0; i < size && !stopped_; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            group_[filled_++] = c;
            if (filled_ == 4)
                TakeGroup();
        }
        return !stopped_;
    }
    QByteArray Finish()
    {
        if (!stopped_ && filled_ >= 2) {
            while (filled_ < 4)
                group_[filled_++] = '=';
            TakeGroup();
        }
        out_.truncate(write_ - out_.constData());
        return std::move(out_);
    }

private:
    void TakeGroup()
    {
        filled_ = 0;
        quint32 bits = 0;
        int pads = 0;
        for (const char c : group_) {
            int value = Base64Value(c);
            if (value < 0) {
                if (c == '=')
                    ++pads;
                else
                    stopped_ = true;
                value = 0;
            }
            bits = (bits << 6) | quint32(value);
        }
        const int bytes = pads >= 3 ? 0 : 3 - pads;
        const char group[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
        for (int k = 0; k < bytes; ++k)
            *write_++ = group[k];
    }

    QByteArray out_;
    char* write_ = nullptr;
    char group_[4] = {};
    int filled_ = 0;
    bool stopped_ = false;
};

} // namespace

QByteArray MimeBase64Decode(const QByteArray& source)
{
    TBase64Decoder decoder(source.size());
    decoder.Feed(source.constData(), source.size());
    return decoder.Finish();
}

QByteArray Base64DecodeLines(const QByteArrayList& lines)
{
    qsizetype size = 0;
    for (const QByteArray& line : lines)
        size += line.size();
    TBase64Decoder decoder(size);
    for (const QByteArray& line : lines) {
        if (!decoder.Feed(line.constData(), line.size()))
            break;
    }
    return decoder.Finish();
}

// --- Quoted-printable -----------------------------------------------------------------------------

bool QuotedPrintableDecodeText(QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == '=' && i + 2 < n) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            out.append(high >= 0 && low >= 0 ? char(high * 16 + low) : '?');
            i += 2;
        } else {
            out.append(text[i]);
        }
    }
    if (out == text)
        return false;
    text = out;
    return true;
}

bool QuotedPrintableDecodeLines(QByteArrayList& lines)
{
    const QByteArrayList before = lines;
    QByteArrayList source = lines;
    // Blanks after a soft line break were added on the way (transport padding).
    for (QByteArray& line : source)
        if (line.endsWith(' ') || line.endsWith('\t')) {
            const QByteArray bare = WithoutTrailingBlanks(line);
            if (bare.endsWith('='))
                line = bare;
        }
    if (!source.isEmpty() && !source.last().isEmpty() && source.last().endsWith('='))
        source << QByteArray();

    // Soft line breaks: a non-empty line ending in "=" goes on in the next line.
    QByteArrayList joined;
    for (qsizetype i = 0; i < source.size(); ++i) {
        QByteArray line = source[i];
        while (!source[i].isEmpty() && source[i].endsWith('=') && i + 1 < source.size()) {
            line.chop(1);
            line += source[++i];
        }
        joined << line;
    }

    QByteArrayList result;
    result.reserve(joined.size());
    for (QByteArray& line : joined) {
        if (QuotedPrintableDecodeText(line))
            result << SplitAtBreaks(line);
        else
            result << line;
    }
    lines = result;
    return lines != before;
}

QByteArray QuotedPrintableDecodeData(const QByteArrayList& lines)
{
    const QByteArray text = lines.join("\r\n");
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != '=') {
            out.append(text[i]);
            continue;
        }
        // A soft line break, blanks added on the way after it included.
        qsizetype end = i + 1;
        while (end < n && (text[end] == ' ' || text[end] == '\t'))
            ++end;
        if (end == n)
            break;  // at the very end
        if (end + 1 < n && text[end] == '\r' && text[end + 1] == '\n') {
            i = end + 1;
            continue;
        }
        const int high = i + 2 < n ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < n ? HexValue(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out.append(char(high * 16 + low));
            i += 2;
        } else {
            out.append('=');  // not an escape: the byte stays
        }
    }
    return out;
}

// --- RFC 2047 -------------------------------------------------------------------------------------

namespace {

// The "Q" encoding of a header word: "_" is a blank, "=XX" a byte; nothing else is decoded.
QByteArray DecodeQWord(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.append(char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

struct TEncodedWord {
    qsizetype Start = 0, End = 0;  // End: just behind "?="
    QByteArray Charset, Encoding, Text;
};

// The next complete encoded word at or after from; false when there is none.
bool FindEncodedWord(const QByteArray& text, qsizetype from, TEncodedWord& word)
{
    qsizetype start = text.indexOf("=?", from);
    if (start < 0)
        return false;
    while (text.mid(start + 2, 2) == "=?")
        start += 2;
    const qsizetype q1 = text.indexOf('?', start + 2);
    const qsizetype q2 = q1 >= 0 ? text.indexOf('?', q1 + 1) : -1;
    const qsizetype end = q2 >= 0 ? text.indexOf("?=", q2 + 1) : -1;
    if (end < 0)
        return false;
    word.Start = start;
    word.End = end + 2;
    word.Charset = TrimBlanks(text.mid(start + 2, q1 - start - 2));
    const qsizetype star = word.Charset.indexOf('*');  // RFC 2231 language suffix
    if (star >= 0)
        word.Charset.truncate(star);
    word.Encoding = AsciiUpperText(TrimBlanks(text.mid(q1 + 1, q2 - q1 - 1)));
    word.Text = text.mid(q2 + 1, end - q2 - 1);
    return true;
}

bool IsFoldingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes of one word; false for an unknown encoding.
bool DecodeWordBytes(const TEncodedWord& word, QByteArray& bytes)
{
    if (word.Encoding == "B")
        bytes = MimeBase64Decode(word.Text);
    else if (word.Encoding == "Q")
        bytes = DecodeQWord(word.Text);
    else
        return false;
    return true;
}

// The text of a run of adjacent words. The bytes of neighbouring words in one charset are joined
// before they are read, since some mailers cut a word inside a character of several bytes.
class TWordRunText
{
public:
    void Add(const TEncodedWord& word)
    {
        QByteArray bytes;
        if (!DecodeWordBytes(word, bytes)) {
            readable_ = false;
            return;
        }
        if (pending_ && !TextEquals(word.Charset, charset_))
            Flush();
        pending_ = true;
        charset_ = word.Charset;
        bytes_ += bytes;
    }
    // False when a word named an unknown encoding or charset.
    bool Finish(QString& text)
    {
        Flush();
        text = text_;
        return readable_;
    }

private:
    void Flush()
    {
        if (!pending_)
            return;
        QString piece;
        readable_ = DecodeCharsetText(bytes_, charset_, piece) && readable_;
        text_ += piece;
        bytes_.clear();
        pending_ = false;
    }

    QString text_;
    QByteArray charset_;
    QByteArray bytes_;
    bool pending_ = false;
    bool readable_ = true;
};

// A decoded display name holding a list separator would read as two addresses.
bool HasAddressSpecial(const QByteArray& text)
{
    return text.contains(',') || text.contains(';');
}

// DecodeRfc2047Text; with lossy, text without a Windows-1252 form is decoded too ("?" for what it
// lacks); with phrase (an address field), a run not between quotes that decodes to text holding a
// comma or semicolon is put between quotes.
QByteArray DecodeHeaderWordRuns(const QByteArray& text, bool lossy, bool phrase = false)
{
    // The result is built as the text is read (nothing decoded is searched again): a header of many
    // words is not moved once for each of them.
    QByteArray result;
    qsizetype copied = 0;  // the text before this is in the result
    qsizetype from = 0;
    TEncodedWord word;
    while (FindEncodedWord(text, from, word)) {
        // A run of words with only blanks between them is one text (the blanks are dropped).
        const qsizetype runStart = word.Start;
        qsizetype runEnd = word.End;
        TWordRunText run;
        run.Add(word);
        TEncodedWord next;
        while (FindEncodedWord(text, runEnd, next)) {
            bool onlyBlanks = true;
            for (qsizetype i = runEnd; i < next.Start && onlyBlanks; ++i)
                onlyBlanks = IsFoldingBlank(text[i]);
            if (!onlyBlanks)
                break;
            run.Add(next);
            runEnd = next.End;
        }
        QString decoded;
        const bool readable = run.Finish(decoded);
        // Text with no Windows-1252 form stays as the encoded words it arrived in (unless lossy).
        QByteArray local;
        const bool local1252 = readable && TryUnicodeToAnsi(decoded, local);
        if (!local1252 && !(readable && lossy)) {
            from = runEnd;
            continue;
        }
        if (!local1252)
            local = UnicodeToAnsi(decoded);
        // A decoded line break or control byte never splits the header line.
        for (char& c : local)
            if (uchar(c) < 0x20 && c != '\t')
                c = ' ';
        const bool quoted = runStart > 0 && text[runStart - 1] == '"' && runEnd < text.size() && text[runEnd] == '"';
        if (quoted)
            while (local.size() >= 2 && local.startsWith('"') && local.endsWith('"'))
                local = local.mid(1, local.size() - 2);
        else if (phrase && HasAddressSpecial(local))
            local = '"' + local.replace('\\', "\\\\").replace('"', "\\\"") + '"';
        result.append(text.constData() + copied, runStart - copied);
        result.append(local);
        copied = runEnd;
        from = runEnd;
    }
    if (copied == 0)
        return text;
    result.append(text.constData() + copied, text.size() - copied);
    return result;
}

} // namespace

QByteArray DecodeRfc2047Text(const QByteArray& text)
{
    return DecodeHeaderWordRuns(text, false);
}

QByteArray DecodeRfc2047Address(const QByteArray& text)
{
    return DecodeHeaderWordRuns(text, false, true);
}

QByteArray DecodeRfc2047FileName(const QByteArray& text)
{
    return DecodeHeaderWordRuns(text, true);
}

bool CharsetTextToLocal(const QByteArray& bytes, const QByteArray& charset, QByteArrayList& lines)
{
    QString text;
    if (!DecodeCharsetText(bytes, TrimBlanks(charset), text))
        return false;
    lines = SplitTextLines(UnicodeToAnsi(text));
    return true;
}

// --- UTF-8 ----------------------------------------------------------------------------------------

bool Utf8ToLocalInPlace(QByteArray& text)
{
    const QHash<quint32, char>& table = Windows1252Table();
    QByteArray out;
    out.reserve(text.size());
    bool replaced = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const uchar lead = U(text[i]);
        int length = 1;
        if (lead >= 0xC0 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF7)
            length = 4;
        bool sequence = length > 1 && i + length <= n;
        for (int k = 1; sequence && k < length; ++k)
            sequence = U(text[i + k]) >= 0x80 && U(text[i + k]) <= 0xBF;
        if (!sequence) {
            out.append(text[i]);
            ++i;
            continue;
        }
        out.append(table.value(PackSequence(text.constData() + i, length), '?'));
        replaced = true;
        i += length;
    }
    if (replaced)
        text = out;
    return replaced;
}

QByteArray Utf8ToLocalText(const QByteArray& text)
{
    QByteArray copy = text;
    Utf8ToLocalInPlace(copy);
    return copy;
}

bool AnsiToUtf8InPlace(QByteArray& text)
{
    const QByteArray utf8 = AnsiToUnicode(text).toUtf8();
    if (utf8 == text)
        return false;
    text = utf8;
    return true;
}

bool RepairUtf8Latin1(QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    bool replaced = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = U(text[i]);
        const uchar next = i + 1 < n ? U(text[i + 1]) : 0;
        if (c == 0xC2 && next == 0xA0) {
            out.append(char(0xA0));
        } else if (c == 0xC3 && next >= 0x80 && next <= 0xBF) {
            out.append(char(next + 0x40));
        } else {
            out.append(char(c));
            continue;
        }
        replaced = true;
        ++i;
    }
    if (replaced)
        text = out;
    return replaced;
}
