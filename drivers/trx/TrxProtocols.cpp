#include "TrxProtocols.h"

#include "NumberText.h"

#include <cmath>

QByteArray CivFrequencyBytes(double kHz, int byteCount)
{
    qint64 hz = qint64(std::llround(kHz * 1000));
    if (hz < 0)
        hz = 0;
    QByteArray bytes;
    for (int i = 0; i < 5; ++i) {
        const int low = int(hz % 10);
        hz /= 10;
        const int high = int(hz % 10);
        hz /= 10;
        bytes += char((high << 4) | low);
    }
    return bytes.left(byteCount == 4 ? 4 : 5);
}

qint64 CivFrequencyHz(const QByteArray& bytes)
{
    qint64 hz = 0;
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        const int high = quint8(bytes.at(i)) >> 4;
        const int low = quint8(bytes.at(i)) & 0x0F;
        if (high > 9 || low > 9)
            return -1;
        hz = hz * 100 + high * 10 + low;
    }
    return hz;
}

namespace {

int BcdPair(quint8 value)
{
    const int high = value >> 4, low = value & 0x0F;
    return (high > 9 || low > 9) ? -1 : high * 10 + low;
}

}  // namespace

int CivMeterReading(const QByteArray& data)
{
    if (data.size() == 1)
        return BcdPair(quint8(data.at(0)));
    if (data.size() == 2) {
        const int hundreds = quint8(data.at(0)) & 0x0F;
        const int rest = BcdPair(quint8(data.at(1)));
        return (hundreds > 9 || rest < 0) ? -1 : hundreds * 100 + rest;
    }
    return -1;
}

QByteArray NmeaChecksumText(const QByteArray& sentence)
{
    quint8 sum = 0;
    for (qsizetype i = sentence.startsWith('$') ? 1 : 0; i < sentence.size(); ++i)
        sum ^= quint8(sentence.at(i));
    return IntToHexDigits(sum, 2);
}

QByteArray NmeaSentence(const QByteArray& body)
{
    const QByteArray text = '$' + body;
    return text + '*' + NmeaChecksumText(text) + "\r\n";
}
