/*
 * Turns frequencies, meter values and texts into the byte strings of several radio protocols, and
 * reads CI-V data back. Outside CI-V a frequency takes one path: FrequencyDigits scales kHz to
 * decimal text, and PackBcd puts two digits in a byte. The frame builders then add header and
 * checksum around the data. Where a frame carries parity, it goes on last, over the finished
 * checksum.
 */
#include "TrxProtocols.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>

// Takes two digits per pass from the low end, so 14070 kHz (14070000 Hz) gives 00 00 07 14 00. A
// negative frequency is sent as zero, and a byteCount other than 4 gives five bytes.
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
    if (bytes.size() > 9)
        return -1;  // more digits than any frequency (and than a qint64 holds)
    qint64 hz = 0;
    // The last byte holds the highest digits, so the loop runs backwards and moves the sum up two
    // decimal places per byte. Empty input gives 0, not -1.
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
        // The high half of the first byte is ignored: 01 20 reads as 120.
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

namespace {

bool HasOddOnes(quint8 value)
{
    int ones = 0;
    // value & (value - 1) clears the lowest set bit, so the loop runs once per one. Bit 7 is
    // masked out first because it is the parity bit itself.
    for (value &= 0x7F; value; value &= quint8(value - 1))
        ++ones;
    return ones & 1;
}

}  // namespace

QByteArray WithOddParity(const QByteArray& data)
{
    // Parity already present is removed first. 0x41 has two ones and becomes 0xC1.
    QByteArray out = StripBit7(data);
    for (char& c : out) {
        if (!HasOddOnes(quint8(c)))
            c = char(quint8(c) | 0x80);
    }
    return out;
}

QByteArray WithEvenParity(const QByteArray& data)
{
    QByteArray out = StripBit7(data);
    for (char& c : out) {
        if (HasOddOnes(quint8(c)))
            c = char(quint8(c) | 0x80);
    }
    return out;
}

QByteArray StripBit7(QByteArray data)
{
    for (char& c : data)
        c = char(quint8(c) & 0x7F);
    return data;
}

QByteArray FrequencyDigits(double kHz, double unitHz, int digits)
{
    const qint64 units = std::llround(std::fabs(kHz) * 1000 / unitHz);
    return QByteArray::number(units).rightJustified(digits, '0');
}

QByteArray PackBcd(const QByteArray& digits, bool leastSignificantFirst)
{
    QByteArray bytes;
    // Expects decimal digits only; a last digit without a partner is dropped.
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        bytes += char(((digits.at(i) - '0') << 4) | (digits.at(i + 1) - '0'));
    if (leastSignificantFirst)
        std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray YaesuCommand(quint8 p1, quint8 p2, quint8 p3, quint8 p4, quint8 opcode)
{
    QByteArray bytes;
    for (quint8 value : {p1, p2, p3, p4, opcode})
        bytes += char(value);
    return bytes;
}

QByteArray YaesuBcdFrequency(double kHz, bool leastSignificantFirst)
{
    // right(8) keeps the lowest eight digits, so the result is four bytes at any frequency. 14070
    // kHz is 01407000: 01 40 70 00, or 00 70 40 01 when reversed.
    return PackBcd(FrequencyDigits(kHz, 10, 8).right(8), leastSignificantFirst);
}

QByteArray TBusFrame(bool transmit, int radioMode, double kHz)
{
    quint8 mode = 0x24;
    if (radioMode == 1)
        mode = 0x44;
    else if (radioMode == 4)
        mode = 0x14;
    else if (radioMode == 6)
        mode = 0x34;
    QByteArray frame;
    frame += char(transmit ? 0xC3 : 0xC2);
    frame += char(mode);
    const QByteArray digits = FrequencyDigits(kHz, 1, 8);
    // From 100 MHz up there are nine digits, and the frame is just its first two bytes.
    if (digits.size() == 8)
        frame += PackBcd(digits, false);
    return frame;
}

QByteArray SeaChecksum(const QByteArray& sentence)
{
    quint8 sum = 0xFF;
    for (qsizetype i = sentence.startsWith('$') ? 1 : 0; i < sentence.size(); ++i)
        sum ^= quint8(sentence.at(i));
    sum ^= quint8('*');
    return IntToHexDigits(sum, 2);
}

QByteArray SeaSentence(const QByteArray& sentence)
{
    return sentence + '*' + SeaChecksum(sentence) + '\r';
}

QByteArray JrcFrame(const QByteArray& text)
{
    const QByteArray body = '\x1B' + StripBit7(text);
    // Counts ESC, the text and one byte more. The checksum starts from this length and leaves out
    // SOH: text "A" gives length 3 and checksum 03 ^ 1B ^ 41 = 59, all before parity.
    const quint8 length = quint8(body.size() + 1);
    quint8 sum = length;
    for (char c : body)
        sum ^= quint8(c);
    QByteArray frame;
    frame += '\x01';
    frame += char(length);
    frame += body;
    frame += char(sum);
    return WithEvenParity(frame);
}

QByteArray SgcFrame(double rxKHz, double txKHz, quint8 flags)
{
    QByteArray body;
    body += char(0x85);
    body += PackBcd(FrequencyDigits(rxKHz, 100, 6).right(6), true);
    body += PackBcd(FrequencyDigits(txKHz, 100, 6).right(6), true);
    body += char(flags);
    // Sums the eight body bytes; the length byte put in front is not included.
    quint8 sum = 0;
    for (char c : body)
        sum = quint8(sum + quint8(c));
    return char(body.size()) + body + char(sum);
}
