/*
 * Turns bytes into base64 text and back, three bytes to four characters, through a 24-bit group.
 * The encoder leaves a short last group short; the decoder first pads it again, decodes whole
 * groups only, and then cuts off one byte for each pad it met.
 */
#include "Base64.h"

namespace {

// The position of a character is its six-bit value; ValueOf is the inverse and has to follow the
// same order.
const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character; -1 for padding (blank or "="), -2 for a character that ends decoding.
int ValueOf(unsigned char c)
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
    if (c == ' ' || c == '=')
        return -1;
    return -2;
}

} // namespace

QByteArray Base64Encode(const QByteArray& data)
{
    QByteArray out;
    out.reserve((data.size() + 2) / 3 * 4);
    // Read as unsigned, since a negative char would spread its sign bits over the whole group when
    // shifted.
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
        out.append(Alphabet[v >> 18 & 63]).append(Alphabet[v >> 12 & 63])
           .append(Alphabet[v >> 6 & 63]).append(Alphabet[v & 63]);
    }
    // One byte left gives two characters, two bytes give three: "M" (0x4D) becomes "TQ", from 19
    // and 16.
    if (n - i == 1) {
        const unsigned v = p[i] << 16;
        out.append(Alphabet[v >> 18 & 63]).append(Alphabet[v >> 12 & 63]);
    } else if (n - i == 2) {
        const unsigned v = p[i] << 16 | p[i + 1] << 8;
        out.append(Alphabet[v >> 18 & 63]).append(Alphabet[v >> 12 & 63]).append(Alphabet[v >> 6 & 63]);
    }
    return out;
}

QByteArray Base64Decode(const QByteArray& text)
{
    QByteArray in = text;
    // "TQ" becomes "TQ==", which decodes to three bytes, of which the last two are cut off below.
    // A single leftover character is not padded and never fills a group.
    if (in.size() % 4 == 3)
        in.append('=');
    else if (in.size() % 4 == 2)
        in.append("==", 2);

    QByteArray out;
    out.reserve(in.size() / 4 * 3);
    int padding = 0;
    unsigned group = 0;
    int count = 0;
    for (const char ch : std::as_const(in)) {
        int v = ValueOf(static_cast<unsigned char>(ch));
        if (v == -2)
            break;
        if (v == -1) {
            ++padding;
            // A pad still takes its six bits, so that the group fills up and the real bytes land
            // in their places.
            v = 0;
        }
        group = group << 6 | static_cast<unsigned>(v);
        if (++count == 4) {
            out.append(static_cast<char>(group >> 16 & 0xFF))
               .append(static_cast<char>(group >> 8 & 0xFF))
               .append(static_cast<char>(group & 0xFF));
            group = 0;
            count = 0;
        }
    }
    // Three pads: a lone character of the last group, which holds no whole byte.
    if (padding >= 1 && padding <= 3 && out.size() >= padding)
        out.chop(padding);
    return out;
}
