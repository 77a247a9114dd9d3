/*
 * Builds byte-exact Rockwell messages, so tests can feed the decoder good and deliberately damaged
 * input. RwNavData fills the data words, RwMessage puts a header and sums around them, and RwBytes
 * turns words into bytes, low byte first.
 */
#pragma once
// Rockwell binary GPS messages built for the tests.

#include <QByteArray>

#include <cmath>
#include <numbers>
#include <vector>

inline QByteArray RwBytes(const std::vector<quint16>& words)
{
    QByteArray bytes;
    for (quint16 w : words) {
        bytes += char(w & 0xFF);
        bytes += char(w >> 8);
    }
    return bytes;
}

// A message with correct sums unless told otherwise; `count` overrides the data-word count.
inline QByteArray RwMessage(quint16 id, const std::vector<quint16>& data, bool badHeader = false, bool badData = false,
                     int count = -1)
{
    // The sum is taken after `count` is applied, so a false count still has a correct header sum.
    std::vector<quint16> header{0x81FF, id, quint16(count >= 0 ? count : int(data.size())), 0};
    quint16 sum = 0;
    for (quint16 w : header)
        sum = quint16(sum + w);
    // The negated sum brings the header to zero modulo 65536: 0x81FF + 1000 + 55 is 34334, so the
    // sum word is 31202.
    header.push_back(quint16(-sum + (badHeader ? 1 : 0)));
    QByteArray bytes = RwBytes(header);
    if (!data.empty()) {
        quint16 dataSum = 0;
        for (quint16 w : data)
            dataSum = quint16(dataSum + w);
        bytes += RwBytes(data);
        bytes += RwBytes({quint16(-dataSum + (badData ? 1 : 0))});
    }
    return bytes;
}

// The data words of a message 1000 (55 words; word n of the message is data[n - 6]).
inline std::vector<quint16> RwNavData(double latitude, double longitude, quint32 speedCm, quint16 courseMrad,
                               quint16 validity = 0)
{
    std::vector<quint16> d(55, 0);
    const auto word = [&d](int n, quint16 v) { d[size_t(n - 6)] = v; };
    // 32-bit values go low word first.
    const auto pair = [&word](int n, quint32 v) {
        word(n, quint16(v & 0xFFFF));
        word(n + 1, quint16(v >> 16));
    };
    word(10, validity);
    word(19, 10);
    word(20, 5);
    word(21, 2024);
    word(22, 12);
    word(23, 35);
    word(24, 19);
    // Angles are in 1e-8 rad; the cast through qint32 keeps negative ones in two's complement.
    pair(27, quint32(qint32(std::lround(latitude * std::numbers::pi / 180 * 1e8))));
    pair(29, quint32(qint32(std::lround(longitude * std::numbers::pi / 180 * 1e8))));
    pair(34, speedCm);
    word(36, courseMrad);
    return d;
}

