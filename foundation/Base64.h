#pragma once
// Base64 as the stored texts use it: standard alphabet, no "=" padding on output; decoding stops at
// the first character outside the alphabet (unlike QByteArray::fromBase64, which skips it).

#include <QByteArray>

QByteArray Base64Encode(const QByteArray& data);
QByteArray Base64Decode(const QByteArray& text);
