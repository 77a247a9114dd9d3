/*
 * Converts bytes to uuencoded text and back, in memory or from file to file, and locates such a
 * block in a list of received lines. Three bytes become four characters of six bits each, and each
 * body line starts with a character for its byte count. The file functions wrap the in-memory ones
 * with existence checks and error texts. Names read from a begin line are cut to a bare name
 * before they are handed out.
 */
#include "UUCode.h"

#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"

#include <cctype>

namespace {

constexpr int BytesPerLine = 45;

// Zero becomes a backquote instead of a space, which could be lost at a line's end in transit.
// Higher bits are masked off, so callers may pass shifted values as they are.
char EncodeSix(unsigned v)
{
    v &= 63;
    return v == 0 ? '`' : static_cast<char>(v + 32);
}

// Both forms of zero work: a space gives 0, and a backquote gives 96 - 32 = 64, which the mask
// turns into 0.
unsigned DecodeSix(char c)
{
    return (static_cast<unsigned char>(c) - 32) & 63;
}

QByteArray StripLineEnd(QByteArray line)
{
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    return line;
}

bool StartsWithBegin(const QByteArray& line)
{
    return line.size() >= 6 && line.left(6).compare("begin ", Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray BareUUFileName(const QByteArray& name)
{
    QByteArray bare = name.trimmed();
    const qsizetype slash = qMax(bare.lastIndexOf('/'), bare.lastIndexOf('\\'));
    // Without a slash the index is -1 and mid(0) keeps the whole name.
    bare = bare.mid(slash + 1);
    if (bare.size() >= 2 && bare.at(1) == ':' && std::isalpha(static_cast<unsigned char>(bare.at(0))))
        bare = bare.mid(2);
    // Tested last, because stripping a folder or a drive can leave just the dots, as in "C:..".
    if (bare == "." || bare == "..")
        return {};
    return bare;
}

// The lines must come without their line ends, as the length and "end" tests are exact. The
// results are reset first and filled only on success.
bool FindUUEncodedBlock(const QByteArrayList& lines, QByteArray& fileName, int& beginLine, int& endLine,
                        int from)
{
    fileName.clear();
    beginLine = endLine = -1;
    const int count = static_cast<int>(lines.size());
    int begin = -1;
    for (int i = qMax(from, 0); i < qMin(count, qMax(from, 0) + 100); ++i) {
        if (StartsWithBegin(lines.at(i))) {
            begin = i;
            break;
        }
    }
    if (begin < 0)
        return false;
    int i = begin + 1;
    // "M" is the length character for 45 bytes (77 - 32), and 45 bytes give 60 characters, hence
    // 61 with the "M". A block with less than 45 bytes has no such line and is not found.
    while (i < count && lines.at(i).size() == 61 && lines.at(i).startsWith('M'))
        ++i;
    if (i == begin + 1 || i >= count)
        return false;
    int end = -1;
    // Normally a shorter last line, the zero line and "end" follow.
    for (int k = i; k < qMin(count, i + 5); ++k) {
        if (lines.at(k) == "end")
            end = k;
    }
    if (end < 0)
        return false;
    const QByteArray& line = lines.at(begin);
    const QByteArray name = BareUUFileName(line.mid(line.lastIndexOf(' ') + 1));
    if (name.isEmpty()) {
        WriteDebugLog(2, QByteArrayLiteral("Uuencoded block with an unusable file name: ") + line);
        return false;
    }
    fileName = name;
    beginLine = begin;
    endLine = end;
    return true;
}

QByteArray UUEncode(const QByteArray& data, const QByteArray& name)
{
    QByteArray out = QByteArrayLiteral("begin 644 ") + name + "\r\n";
    out.reserve(out.size() + data.size() * 4 / 3 + data.size() / BytesPerLine * 3 + 16);
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    for (qsizetype at = 0; at < data.size(); at += BytesPerLine) {
        const qsizetype n = qMin<qsizetype>(BytesPerLine, data.size() - at);
        out.append(EncodeSix(static_cast<unsigned>(n)));
        // "Cat" (67, 97, 116) gives the values 16, 54, 5 and 52, thus the line "#0V%T". Bytes
        // missing in the last group are filled with zero; the line's length character tells the
        // decoder to drop them.
        for (qsizetype k = 0; k < n; k += 3) {
            const unsigned b0 = p[at + k];
            const unsigned b1 = k + 1 < n ? p[at + k + 1] : 0;
            const unsigned b2 = k + 2 < n ? p[at + k + 2] : 0;
            out.append(EncodeSix(b0 >> 2)).append(EncodeSix(b0 << 4 | b1 >> 4))
               .append(EncodeSix(b1 << 2 | b2 >> 6)).append(EncodeSix(b2));
        }
        out.append("\r\n", 2);
    }
    out.append("`\r\nend\r\n");
    return out;
}

// On failure data is empty, without a partial result. The name is set as soon as a begin line is
// found, so it can be filled although the body then fails.
bool UUDecode(const QByteArray& text, QByteArray& data, QByteArray* name)
{
    data.clear();
    const QByteArrayList lines = text.split('\n');
    qsizetype i = 0;
    while (i < lines.size() && !StartsWithBegin(lines.at(i)))
        ++i;
    if (i == lines.size())
        return false;
    if (name) {
        const QByteArray begin = StripLineEnd(lines.at(i));
        *name = BareUUFileName(begin.mid(begin.lastIndexOf(' ') + 1));
    }
    for (++i; i < lines.size(); ++i) {
        const QByteArray line = StripLineEnd(lines.at(i));
        // Must come before the length is decoded: "e" would read as a count of 5 and the line
        // would be refused as too short.
        if (line == "end")
            return true;
        if (line.isEmpty())
            continue;
        const unsigned n = DecodeSix(line.at(0));
        if (n == 0)
            continue;  // the closing "`" line; "end" follows
        // A count of 4 needs two groups, so 1 + 8 = 9 characters. This check keeps the at() calls
        // below within the line.
        if (n > BytesPerLine || line.size() < 1 + (static_cast<qsizetype>(n) + 2) / 3 * 4) {
            data.clear();
            return false;
        }
        for (unsigned k = 0, c = 1; k < n; k += 3, c += 4) {
            const unsigned v0 = DecodeSix(line.at(c)), v1 = DecodeSix(line.at(c + 1));
            const unsigned v2 = DecodeSix(line.at(c + 2)), v3 = DecodeSix(line.at(c + 3));
            data.append(static_cast<char>((v0 << 2 | v1 >> 4) & 0xFF));
            if (k + 1 < n)
                data.append(static_cast<char>((v1 << 4 | v2 >> 2) & 0xFF));
            if (k + 2 < n)
                data.append(static_cast<char>((v2 << 6 | v3) & 0xFF));
        }
    }
    data.clear();
    return false;  // no "end" line
}

bool UUEncodeFile(const QByteArray& sourcePath, const QByteArray& targetPath, QByteArray& errorText)
{
    errorText.clear();
    QByteArray data;
    if (!StoredFileExists(sourcePath, true)) {
        errorText = QByteArrayLiteral("File ") + sourcePath + QByteArrayLiteral(" not found");
        return false;
    }
    if (!ReadFileToBytes(sourcePath, data)
        || !WriteStringToFile(targetPath, UUEncode(data, ExtractNamePart(sourcePath)), false)) {
        errorText = QByteArrayLiteral("UUencode failure (NetCode exception)");
        WriteDebugLog(2, errorText + QByteArrayLiteral(": ") + LastFileError());
        return false;
    }
    return true;
}

bool UUDecodeFile(const QByteArray& sourcePath, const QByteArray& targetPath, QByteArray& errorText)
{
    errorText.clear();
    if (!StoredFileExists(sourcePath, true)) {
        errorText = QByteArrayLiteral("File ") + sourcePath + QByteArrayLiteral(" not found");
        return false;
    }
    // The old target goes before the source is read, so the two paths must name different files
    // and a failed decoding leaves no earlier result behind.
    DeleteStoredFile(targetPath, false);
    if (HasEncryptedFileNameForm(targetPath))
        DeleteStoredFile(ToEncryptedFileName(targetPath), false);
    QByteArray text;
    QByteArray data;
    if (!ReadFileToBytes(sourcePath, text) || !UUDecode(text, data)
        || !WriteStringToFile(targetPath, data, false)) {
        errorText = QByteArrayLiteral("UU Decode failure (NetCode exception)");
        WriteDebugLog(2, errorText + QByteArrayLiteral(": ") + sourcePath);
        return false;
    }
    return true;
}
