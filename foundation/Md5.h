#pragma once
// MD5 (RFC 1321), HMAC-MD5 and the station login's challenge and response. Plain functions over
// byte strings; no state.

#include <QByteArray>

QByteArray MD5Digest(const QByteArray& text);  // 16 bytes
QByteArray MD5Hex(const QByteArray& text);     // 32 lower-case hex digits

// HMAC-MD5 (block 64) as 32 lower-case hex digits. The key is zero-padded to 64 bytes, or cut after
// its 64th byte (a longer key is cut, not hashed first as RFC 2104 would).
QByteArray HMACMD5Hex(const QByteArray& message, const QByteArray& key);

// Station login response: the last 8 decimal digits of the first four digest bytes of a+b+c (little
// endian, top two bits cleared), not padded. Empty when a or b is empty.
QByteArray MakeLoginResponse(const QByteArray& a, const QByteArray& b, const QByteArray& c);

// 8 random decimal digits (leading zeros kept) from the system's cryptographic source.
QByteArray MakeLoginChallenge();
