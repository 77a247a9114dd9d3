#include "Crc16.h"

#include <array>

namespace {

constexpr std::array<quint16, 256> makeTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> Crc16Table = makeTable();

} // namespace

quint16 UpdateCrc16(const char* data, qsizetype length, quint16 crc)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (qsizetype i = 0; i < length; ++i)
        crc = quint16(Crc16Table[(bytes[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
    return crc;
}

quint16 UpdateCrc16(const QByteArray& text, quint16 crc)
{
    return UpdateCrc16(text.constData(), text.size(), crc);
}
