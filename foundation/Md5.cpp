/*
 * Wraps Qt's MD5 as raw and hex digests and builds on them a keyed digest and the two halves of a
 * login exchange.
 */
#include "Md5.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

QByteArray MD5Digest(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5);
}

QByteArray MD5Hex(const QByteArray& text)
{
    return MD5Digest(text).toHex();
}

QByteArray HMACMD5Hex(const QByteArray& message, const QByteArray& key)
{
    constexpr int BlockSize = 64;
    QByteArray block = key.left(BlockSize);
    // A 16-byte key gains 48 zeros here; one of 64 bytes or more gains none, so the loop below can
    // index all 64 positions.
    block.append(BlockSize - block.size(), '\0');
    QByteArray inner(BlockSize, '\0');
    QByteArray outer(BlockSize, '\0');
    for (int i = 0; i < BlockSize; ++i) {
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5C);
    }
    return MD5Hex(outer + MD5Digest(inner + message));
}

QByteArray MakeLoginResponse(const QByteArray& a, const QByteArray& b, const QByteArray& c)
{
    if (a.isEmpty() || b.isEmpty())
        return {};
    const QByteArray d = MD5Digest(a + b + c);
    const auto byte = [&d](int i) { return static_cast<quint32>(static_cast<unsigned char>(d[i])); };
    // The mask keeps v at or below 1073741823, whose last eight digits are "73741823"; a small v
    // such as 512 stays "512".
    const quint32 v = (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) & 0x3FFFFFFFu;
    return QByteArray::number(v).right(8);
}

QByteArray MakeLoginChallenge()
{
    QRandomGenerator* source = QRandomGenerator::system();
    return QByteArray::number(source->bounded(100000000u)).rightJustified(8, '0');
}
