/*
 * Cuts binary GPS messages out of a byte stream and decodes the navigation ones.
 * TakeRockwellMessages finds a sync word, checks the header sum, waits for the full length, then
 * checks the data sum before RockwellNavigation reads the fields. Bytes that are used up leave
 * `pending`, while an incomplete message stays for the next call, so the caller must append to the
 * same buffer.
 */
#include "RockwellGps.h"

#include "DateTimeUtils.h"

#include <cmath>
#include <numbers>

namespace {

constexpr int RockwellHeaderBytes = 10;
constexpr double RockwellDegreesPerUnit = 1e-8 * 180 / std::numbers::pi;
constexpr double RockwellMetresPerMile = 1852;

// Word n (1 = the sync word) of the message starting at `start`.
quint16 RockwellWord(const QByteArray& bytes, qsizetype start, int n)
{
    const qsizetype at = start + 2 * qsizetype(n - 1);
    // Low byte first; quint8 keeps bytes above 7F from being sign-extended.
    return quint16(quint8(bytes.at(at)) | (quint8(bytes.at(at + 1)) << 8));
}

quint32 RockwellLong(const QByteArray& bytes, qsizetype start, int n)
{
    return quint32(RockwellWord(bytes, start, n)) | (quint32(RockwellWord(bytes, start, n + 1)) << 16);
}

// The 16-bit sum of words first..last.
quint16 RockwellSum(const QByteArray& bytes, qsizetype start, int first, int last)
{
    // Wraps at 65536; a block whose last word is the negated sum of the others gives 0.
    quint16 sum = 0;
    for (int n = first; n <= last; ++n)
        sum = quint16(sum + RockwellWord(bytes, start, n));
    return sum;
}

TRockwellNavigation RockwellNavigation(const QByteArray& bytes, qsizetype start, int dataWords)
{
    TRockwellNavigation nav;
    // Word 36 (the course) is the last one read.
    if (dataWords < 36 - 5 || RockwellWord(bytes, start, 10) != 0)
        return nav;
    const auto padded = [&](int n, int width) { return IntToZeroPadded(RockwellWord(bytes, start, n), width); };
    const QByteArray text = padded(21, 4) + '/' + padded(20, 2) + '/' + padded(19, 2) + ' ' + padded(22, 2) + ':' +
                            padded(23, 2) + ':' + padded(24, 2);
    // Signed units of 1e-8 radian: 78539816 gives about 45 degrees.
    const double latitude = qint32(RockwellLong(bytes, start, 27)) * RockwellDegreesPerUnit;
    const double longitude = qint32(RockwellLong(bytes, start, 29)) * RockwellDegreesPerUnit;
    if (std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
        return nav;
    nav.Valid = true;
    nav.DateTime = ParseDateTimeText(text);
    nav.Latitude = latitude;
    nav.Longitude = longitude;
    // Hundredths of a metre per second to knots: 1852 gives 36.
    nav.SpeedOverGround = RockwellLong(bytes, start, 34) / 100.0 * 3600 / RockwellMetresPerMile;
    // Thousandths of a radian; fmod turns 6284, about 360.05 degrees, into 0.05.
    nav.CourseTrue = std::fmod(RockwellWord(bytes, start, 36) * 1e-3 * 180 / std::numbers::pi, 360.0);
    return nav;
}

} // namespace

std::vector<TRockwellNavigation> TakeRockwellMessages(QByteArray& pending)
{
    std::vector<TRockwellNavigation> found;
    qsizetype start = 0;
    for (;;) {
        const qsizetype sync = pending.indexOf(QByteArrayLiteral("\xFF\x81"), start);
        if (sync < 0) {
            // A lone FF at the end may be the first half of the next sync word.
            start = pending.endsWith('\xFF') ? pending.size() - 1 : pending.size();
            break;
        }
        start = sync;
        if (pending.size() - start < RockwellHeaderBytes)
            break;
        const int dataWords = RockwellWord(pending, start, 3);
        // Data carries its own sum word: 31 data words make 10 + 62 + 2 = 74 bytes.
        const qsizetype length = RockwellHeaderBytes + (dataWords > 0 ? 2 * qsizetype(dataWords) + 2 : 0);
        if (RockwellSum(pending, start, 1, 5) != 0 || length > RockwellMessageLimit) {
            // Moves one byte only, since a real sync word may lie inside this false header.
            ++start;
            continue;
        }
        if (pending.size() - start < length)
            break;
        const bool dataGood = dataWords == 0 || RockwellSum(pending, start, 6, 6 + dataWords) == 0;
        if (dataGood && RockwellWord(pending, start, 2) == RockwellNavigationId)
            found.push_back(RockwellNavigation(pending, start, dataWords));
        // A message with a bad data sum is skipped whole too.
        start += length;
    }
    pending.remove(0, start);
    return found;
}
