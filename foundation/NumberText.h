#pragma once
// Number texts, hexadecimal and byte-string forms. The decimal separator is always "." whatever
// the machine's locale; nothing here goes through the C library's locale.

#include <QByteArray>
#include <QtGlobal>

// No-data value of numbers, positions and angles, in its double and single-precision forms.
inline constexpr double NoValue = 1e-37;
inline constexpr float NoValueSingle = 1e-37f;
inline constexpr char DecimalSeparator = '.';
// True for the double form and for the single form widened to double.
bool IsNoValue(double value);

bool IsIntegerText(const QByteArray& text);
bool IsNumberText(const QByteArray& text, char separator);
bool IsFloatText(const QByteArray& text);  // IsNumberText with "."
// IsIntegerText and fits 32 bits.
bool TryStrToInt(const QByteArray& text, int& value);
int StrToIntDefault(const QByteArray& text, int defaultValue);
double StrToFloatDefault(const QByteArray& text, bool commaToPoint, double defaultValue);
QByteArray CommaDecimalToPoint(const QByteArray& text);
int MaxInteger(int a, int b);
int MinInteger(int a, int b);
double MaxFloat(double a, double b);

// Rounds to the nearest integer, halves to the even neighbour (banker's rounding), as the
// system's stored figures expect; std::round rounds halves away from zero.
qint64 RoundHalfEven(double value);
double MinFloat(double a, double b);

QByteArray FloatToFixedWidth(int width, int decimals, double value);
QByteArray FloatToZeroPaddedWidth(int width, int decimals, double value);
QByteArray FloatToTextDecimals(int decimals, double value);  // empty for NoValue
QByteArray FloatToTextTrimmed(int decimals, double value);
QByteArray IntToFixedWidth(int value, int width);
QByteArray IntToZeroPadded(int value, int width);
QByteArray IntToSignedText(int value);
QByteArray ReformatLeadingNumber(const QByteArray& text, int minDecimals);

char HexDigitChar(int value);  // 0-15 -> "0"-"9", "A"-"F"
QByteArray IntToHexDigits(quint32 value, int n);
QByteArray StringToHex(const QByteArray& text);
// Every byte a hex digit of either case (empty: true and 0); false when the value needs more than
// 32 bits. Eight digits give the 32-bit pattern ("FFFFFFFF" is -1).
bool TryHexToInt(const QByteArray& text, int& value);
int HexToIntDefault(const QByteArray& text, int defaultValue);
QByteArray HexToBinary(const QByteArray& hex);
QByteArray IntToByteStringN(quint32 value, int n);  // n <= 4 bytes, least significant first
QByteArray IntToByteString(quint32 value);
int ByteStringToInt(const QByteArray& text);
