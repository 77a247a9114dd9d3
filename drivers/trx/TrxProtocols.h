#pragma once
// Byte forms shared by the radio families: CI-V frequency and meter data, NMEA sentences of the
// marine radios. Free of state; any thread.

#include <QByteArray>

// The frequency in Hz (rounded) as ten BCD digits, least significant pair first; byteCount 4 drops
// the most significant pair.
QByteArray CivFrequencyBytes(double kHz, int byteCount);
// Hz of BCD frequency bytes, least significant pair first; -1 when a digit is not decimal or there
// are more than nine bytes.
qint64 CivFrequencyHz(const QByteArray& bytes);
// A meter reading: one byte as two BCD digits, two bytes as (low half of the first) x 100 plus the
// second as two BCD digits; -1 for other lengths.
int CivMeterReading(const QByteArray& data);
// XOR of the bytes after "$" (or from the start when there is none) as two upper-case hex digits.
QByteArray NmeaChecksumText(const QByteArray& sentence);
// "$" + body + "*" + checksum + CR LF.
QByteArray NmeaSentence(const QByteArray& body);

// Parity in bit 7 of every byte: odd (bit 7 set when the low seven bits hold an even number of ones,
// the Harris family) or even (set when they hold an odd number, Furuno and JRC).
QByteArray WithOddParity(const QByteArray& data);
QByteArray WithEvenParity(const QByteArray& data);
QByteArray StripBit7(QByteArray data);

// The frequency in units of `unitHz` (kHz x 1000 / unitHz, rounded; a negative one as its absolute
// value) as `digits` decimal digits with leading zeros; more digits when it does not fit.
QByteArray FrequencyDigits(double kHz, double unitHz, int digits);
// An even number of decimal digits packed two to a byte, in the text's order or reversed by pairs.
QByteArray PackBcd(const QByteArray& digits, bool leastSignificantFirst);

// Yaesu five-byte CAT: P1 P2 P3 P4 and the opcode; frequency data as four BCD bytes in units of 10 Hz.
QByteArray YaesuCommand(quint8 p1, quint8 p2, quint8 p3, quint8 p4, quint8 opcode);
QByteArray YaesuBcdFrequency(double kHz, bool leastSignificantFirst);

// T-Bus frame: 0xC2 (receive) or 0xC3 (transmit), the mode byte and the Hz as eight BCD digits
// (left out when they do not fit).
QByteArray TBusFrame(bool transmit, int radioMode, double kHz);

// SEA: 0xFF XOR every character after "$" up to and including "*", as two upper-case hex digits,
// of a sentence given without its "*"; the whole sentence with "*", checksum and CR.
QByteArray SeaChecksum(const QByteArray& sentence);
QByteArray SeaSentence(const QByteArray& sentence);

// JRC: SOH, length, ESC, the text, the XOR checksum, every byte with even parity.
QByteArray JrcFrame(const QByteArray& text);

// SGC: length, 0x85, receive and transmit frequency (100 Hz units, six digits, least significant
// pair first), the flags byte, the sum of the body.
QByteArray SgcFrame(double rxKHz, double txKHz, quint8 flags);
