/*
 * Turns the text fields of NMEA sentences into numbers, dates and speeds without keeping any
 * state. Callers test a line with CheckNmeaChecksum and split it before they pass fields to the
 * parsers. The time and date parsers are joined in NmeaTimeDateToDateTime, which settles the day
 * in UTC and converts to the program's time base as its last step. Unreadable numbers come back as
 * NoValue, unreadable times and dates as 0.
 */
#include "NmeaFields.h"

#include "DateTimeUtils.h"
#include "NumberText.h"
#include "ProgramClock.h"

#include <cmath>

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An unsigned decimal number (no sign), as the time and date fields are written.
bool IsUnsignedNumber(const QByteArray& text)
{
    // The pieces are cut at fixed offsets, so a sign or blank in front would shift them: " 12345"
    // would give the hours " 1".
    return IsFloatText(text) && text.front() != '-' && text.front() != '+' && text.front() != ' ';
}

double PieceValue(const QByteArray& piece)
{
    // A piece left out at the end counts as zero, so "1230" reads as 12:30:00.
    if (piece.isEmpty())
        return 0;
    return ParseNmeaFloat(piece);
}

QByteArray Field(const QByteArrayList& fields, int n)
{
    return n >= 1 && n < fields.size() ? fields.at(n) : QByteArray();
}

double UnitFactor(const QByteArray& unit)
{
    // Only the first letter of the unit counts, and 0 stands for an unknown unit, which
    // NmeaSpeedKnots skips.
    switch (unit.isEmpty() ? '\0' : unit.front()) {
    case 'K':
    case 'k':
        return 0.539957;
    case 'M':
    case 'm':
        return 1.94384;
    case 'N':
    case 'n':
        return 1;
    default:
        return 0;
    }
}

} // namespace

int HexToInt(const QByteArray& text)
{
    quint32 value = 0;  // wraps for overlong texts instead of overflowing
    for (char c : text) {
        value *= 16;
        if (c >= '0' && c <= '9')
            value += quint32(c - '0');
        else if (c >= 'A' && c <= 'F')
            value += quint32(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            value += quint32(c - 'a' + 10);
    }
    return int(value);
}

int NmeaChecksum(const QByteArray& line)
{
    if (line.size() < 5)
        return 0;
    int sum = 0;
    // The bound leaves out "*hh": for "$GPGLL*hh", 9 bytes, i runs from 1 to 5 and covers "GPGLL".
    for (qsizetype i = 1; i < line.size() - 3; ++i)
        sum ^= quint8(line.at(i));
    return sum;
}

bool CheckNmeaChecksum(const QByteArray& line)
{
    // A "*" always opens the checksum: it must be followed by exactly two hex digits ("*4", "*4G"
    // and "*123" are damaged sentences, not sentences without a checksum).
    const qsizetype star = line.lastIndexOf('*');
    if (star < 0)
        return true;
    if (star != line.size() - 3)
        return false;
    const char high = line.at(line.size() - 2);
    const char low = line.at(line.size() - 1);
    if (!IsHexDigit(high) || !IsHexDigit(low))
        return false;
    return HexToInt(line.right(2)) == NmeaChecksum(line);
}

double ParseNmeaTime(const QByteArray& text)
{
    if (!IsUnsignedNumber(text))
        return 0;
    // "123519.050" splits into 12, 35 and 19.05, which makes 12.588625 hours or 0.524526 of a day.
    const double hours = PieceValue(text.left(2));
    const double minutes = PieceValue(text.mid(2, 2));
    const double seconds = PieceValue(text.mid(4));
    if (hours == NoValue || minutes == NoValue || seconds == NoValue)
        return 0;
    // The small margin lets 24 hours and a 60th second pass in spite of rounding.
    if (hours > 24.0000001 || minutes > 60.0000001 || seconds > 60.0000001)
        return 0;
    return (hours + minutes / 60 + seconds / 3600) / 24;
}

TDateTime ParseNmeaDate(const QByteArray& text)
{
    if (!IsUnsignedNumber(text))
        return 0;
    int day = 0, month = 0, year = 0;
    if (!TryStrToInt(text.left(2), day) || !TryStrToInt(text.mid(2, 2), month) || !TryStrToInt(text.mid(4), year))
        return 0;
    TDateTime date = 0;
    if (year <= 100) {
        const TDateTime now = ProgramNow();
        const int century = DecodeDateTime(now).year / 100 * 100;
        if (!TryEncodeDate(century + year, month, day, date))
            return 0;
        // With a clock in 2025, "230394" first gives 2094, too far ahead, and becomes 1994, while
        // a year "30" stays 2030.
        if (date > now + 3650 && !TryEncodeDate(century - 100 + year, month, day, date))
            return 0;
        return date;
    }
    if (!TryEncodeDate(year, month, day, date))
        return 0;
    return date;
}

TDateTime NmeaTimeDateToDateTime(const QByteArray& timeText, const QByteArray& dateText)
{
    // The sentence's time is UTC.
    const double timeOfDay = ParseNmeaTime(timeText);
    TDateTime date = dateText.isEmpty() ? 0 : ParseNmeaDate(dateText);
    if (date == 0) {
        const TDateTime now = UtcNow();
        date = std::floor(now);
        // Around midnight the clock and the receiver may be on different days: at 00:01 a time of
        // 23:59 belongs to yesterday, at 23:59 a time of 00:01 to tomorrow.
        if (date + timeOfDay > now + 0.5)
            date -= 1;
        else if (date + timeOfDay < now - 0.5)
            date += 1;
    }
    return UtcToProgramTime(date + timeOfDay);
}

double ParseNmeaFloat(const QByteArray& text)
{
    if (!IsFloatText(text))
        return NoValue;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return NoValue;
    return value;
}

double NmeaSpeedKnots(int n, const QByteArrayList& fields)
{
    // The last index, so that a value at k has a unit field at k + 1.
    const int count = int(fields.size()) - 1;
    // Knots are searched through all pairs first, so "10.2,K,5.5,N" gives 5.5 and not a converted
    // 10.2.
    for (int k = n; k < count; k += 2) {
        if (Field(fields, k + 1) == "N") {
            const double knots = ParseNmeaFloat(Field(fields, k));
            if (knots != NoValue)
                return knots;
        }
    }
    // A sentence without knots: the first speed in another unit.
    for (int k = n; k < count; k += 2) {
        const double value = ParseNmeaFloat(Field(fields, k));
        const double factor = UnitFactor(Field(fields, k + 1));
        // A huge speed in metres per second turns infinite in knots.
        if (value != NoValue && factor != 0 && std::isfinite(value * factor))
            return value * factor;
    }
    return NoValue;
}
