#include "Crc16.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace {

// Table k gives the CRC of a byte followed by k zero bytes, so sixteen bytes are folded per step.
constexpr std::array<std::array<quint16, 256>, 16> MakeCrc16Tables()
{
    std::array<std::array<quint16, 256>, 16> tables{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        tables[0][i] = crc;
    }
    for (int k = 1; k < 16; ++k)
        for (int i = 0; i < 256; ++i) {
            const quint16 prev = tables[k - 1][i];
            tables[k][i] = quint16(tables[0][prev >> 8] ^ (prev << 8));
        }
    return tables;
}

constexpr auto Crc16Tables = MakeCrc16Tables();

// The register after 16 bytes (a: the first 8 in memory order, b: the next 8) from register crc.
// Only the first two lookups wait for the register; the other fourteen run ahead of it.
Q_ALWAYS_INLINE quint16 Crc16Step(quint64 a, quint64 b, quint16 crc)
{
    const auto& t = Crc16Tables;
    const quint16 rest =
        quint16(t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF] ^ t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^
                t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56] ^ t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^
                t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF] ^ t[3][(b >> 32) & 0xFF] ^ t[2][(b >> 40) & 0xFF] ^
                t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56]);
    return quint16(t[15][(a ^ (crc >> 8)) & 0xFF] ^ t[14][((a >> 8) ^ crc) & 0xFF] ^ rest);
}

inline quint64 Crc16Load(const unsigned char* bytes)
{
    return qFromLittleEndian<quint64>(bytes);
}

} // namespace

quint16 UpdateCrc16(const char* data, qsizetype length, quint16 crc)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    const qsizetype head = length % 16;
    if (head == 1) {
        crc = quint16(Crc16Tables[0][bytes[0] ^ (crc >> 8)] ^ (crc << 8));
        i = 1;
    } else if (head > 1) {
        // The first length % 16 bytes behind leading zeros, which leave a zero register unchanged:
        // one step instead of a byte at a time.
        unsigned char block[16] = {};
        std::memcpy(block + 16 - head, bytes, size_t(head));
        block[16 - head] ^= static_cast<unsigned char>(crc >> 8);
        block[17 - head] ^= static_cast<unsigned char>(crc & 0xFF);
        crc = Crc16Step(Crc16Load(block), Crc16Load(block + 8), 0);
        i = head;
    }
    for (; i < length; i += 16)
        crc = Crc16Step(Crc16Load(bytes + i), Crc16Load(bytes + i + 8), crc);
    return crc;
}

quint16 UpdateCrc16(const QByteArray& text, quint16 crc)
{
    return UpdateCrc16(text.constData(), text.size(), crc);
}
