#pragma once
// Byte forms shared by the radio families: CI-V frequency and meter data, NMEA sentences of the
// marine radios. Free of state; any thread.

#include <QByteArray>

// The frequency in Hz (rounded) as ten BCD digits, least significant pair first; byteCount 4 drops
// the most significant pair.
QByteArray CivFrequencyBytes(double kHz, int byteCount);
// Hz of BCD frequency bytes, least significant pair first; -1 when a digit is not decimal.
qint64 CivFrequencyHz(const QByteArray& bytes);
// A meter reading: one byte as two BCD digits, two bytes as (low half of the first) x 100 plus the
// second as two BCD digits; -1 for other lengths.
int CivMeterReading(const QByteArray& data);
// XOR of the bytes after "$" (or from the start when there is none) as two upper-case hex digits.
QByteArray NmeaChecksumText(const QByteArray& sentence);
// "$" + body + "*" + checksum + CR LF.
QByteArray NmeaSentence(const QByteArray& body);
