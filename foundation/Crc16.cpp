#include "Crc16.h"

#include <array>

namespace {

// Table k gives the CRC of a byte followed by k zero bytes, so eight bytes are folded per step.
constexpr std::array<std::array<quint16, 256>, 8> MakeCrc16Tables()
{
    std::array<std::array<quint16, 256>, 8> tables{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        tables[0][i] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            const quint16 prev = tables[k - 1][i];
            tables[k][i] = quint16(tables[0][prev >> 8] ^ (prev << 8));
        }
    return tables;
}

constexpr auto Crc16Tables = MakeCrc16Tables();

} // namespace

quint16 UpdateCrc16(const char* data, qsizetype length, quint16 crc)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const auto& t = Crc16Tables;
    qsizetype i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned b0 = bytes[i] ^ (crc >> 8);
        const unsigned b1 = bytes[i + 1] ^ (crc & 0xFF);
        crc = quint16(t[7][b0] ^ t[6][b1] ^ t[5][bytes[i + 2]] ^ t[4][bytes[i + 3]] ^ t[3][bytes[i + 4]] ^
                      t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]]);
    }
    for (; i < length; ++i)
        crc = quint16(t[0][(bytes[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
    return crc;
}

quint16 UpdateCrc16(const QByteArray& text, quint16 crc)
{
    return UpdateCrc16(text.constData(), text.size(), crc);
}
