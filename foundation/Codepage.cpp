/*
 * Converts between Windows-1252 bytes and Unicode, one byte to one UTF-16 unit, with a single
 * table for 0x80-0x9F read in both directions. Text in other charsets, or with a byte-order mark,
 * goes through Qt's decoder, and marked text is then brought back to bytes by UnicodeToAnsi.
 * Nothing is kept between calls.
 */
#include "Codepage.h"

#include <QStringDecoder>

#include <array>
#include <optional>

namespace {

// Characters of bytes 0x80-0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ByteToChar(unsigned char b)
{
    if (b >= 0x80 && b < 0xA0)
        return kHighControls[b - 0x80];
    return b;
}

} // namespace

QString AnsiToUnicode(const QByteArray& text)
{
    QString result(text.size(), Qt::Uninitialized);
    QChar* out = result.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = QChar(ByteToChar(static_cast<unsigned char>(text[i])));
    return result;
}

bool TryUnicodeToAnsi(const QString& text, QByteArray& result)
{
    // Each UTF-16 unit gives one byte, so both texts share indexes, and a '?' that the source does
    // not have at that place marks a failed character. The result is filled even when false is
    // returned.
    result = UnicodeToAnsi(text);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (result[i] == '?' && text[i] != QLatin1Char('?'))
            return false;
    return true;
}

bool DecodeCharsetText(const QByteArray& bytes, const QByteArray& charset, QString& text)
{
    const QByteArray name = charset.trimmed();
    if (name.isEmpty())
        return false;
    // The system's own byte strings are read by the one table above; mail labelled Latin-1 or
    // ASCII is read the same way, as mail readers do.
    const QByteArray lower = name.toLower();
    if (lower == "windows-1252" || lower == "cp1252" || lower == "iso-8859-1" || lower == "latin1" ||
        lower == "us-ascii") {
        text = AnsiToUnicode(bytes);
        return true;
    }
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return false;
    text = decoder.decode(bytes);
    // Damaged bytes alone are no failure: false comes only when there were errors and no text came
    // out.
    return !decoder.hasError() || !text.isEmpty();
}

QByteArray UnicodeToAnsi(const QString& text)
{
    QByteArray result(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        char b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = static_cast<char>(c);
        } else {
            // U+2019 stands at index 18 and gives 0x92. A character above U+FFFF is two units and
            // so gives two '?'.
            for (int k = 0; k < 32; ++k) {
                if (kHighControls[k] == c) {
                    b = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        result[i] = b;
    }
    return result;
}

QByteArray ByteOrderMarkedToAnsi(const QByteArray& bytes)
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    if (!marked)
        return bytes;
    // The decoder drops the mark itself, so it does not turn into a '?' in the result.
    QStringDecoder decoder(*marked);
    return UnicodeToAnsi(decoder.decode(bytes));
}
