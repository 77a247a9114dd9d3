#include "Crc16.h"

#include <QtEndian>

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BREVANT_CRC16_CLMUL 1
#include <immintrin.h>
#endif

namespace {

// Table k gives the CRC of a byte followed by k zero bytes, so sixteen bytes are folded per step.
constexpr std::array<std::array<quint16, 256>, 16> MakeCrc16Tables()
{
    std::array<std::array<quint16, 256>, 16> tables{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        tables[0][i] = crc;
    }
    for (int k = 1; k < 16; ++k)
        for (int i = 0; i < 256; ++i) {
            const quint16 prev = tables[k - 1][i];
            tables[k][i] = quint16(tables[0][prev >> 8] ^ (prev << 8));
        }
    return tables;
}

constexpr auto Crc16Tables = MakeCrc16Tables();

// The register after 16 bytes (a: the first 8 in memory order, b: the next 8) from register crc.
// Only the first two lookups wait for the register; the other fourteen run ahead of it.
Q_ALWAYS_INLINE quint16 Crc16Step(quint64 a, quint64 b, quint16 crc)
{
    const auto& t = Crc16Tables;
    const quint16 rest =
        quint16(t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF] ^ t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^
                t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56] ^ t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^
                t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF] ^ t[3][(b >> 32) & 0xFF] ^ t[2][(b >> 40) & 0xFF] ^
                t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56]);
    return quint16(t[15][(a ^ (crc >> 8)) & 0xFF] ^ t[14][((a >> 8) ^ crc) & 0xFF] ^ rest);
}

inline quint64 Crc16Load(const unsigned char* bytes)
{
    return qFromLittleEndian<quint64>(bytes);
}

quint16 Crc16ByTable(const unsigned char* bytes, qsizetype length, quint16 crc)
{
    qsizetype i = 0;
    const qsizetype head = length % 16;
    if (head == 1) {
        crc = quint16(Crc16Tables[0][bytes[0] ^ (crc >> 8)] ^ (crc << 8));
        i = 1;
    } else if (head > 1) {
        // The first length % 16 bytes behind leading zeros, which leave a zero register unchanged:
        // one step instead of a byte at a time.
        unsigned char block[16] = {};
        std::memcpy(block + 16 - head, bytes, size_t(head));
        block[16 - head] ^= static_cast<unsigned char>(crc >> 8);
        block[17 - head] ^= static_cast<unsigned char>(crc & 0xFF);
        crc = Crc16Step(Crc16Load(block), Crc16Load(block + 8), 0);
        i = head;
    }
    for (; i < length; i += 16)
        crc = Crc16Step(Crc16Load(bytes + i), Crc16Load(bytes + i + 8), crc);
    return crc;
}

#ifdef BREVANT_CRC16_CLMUL

// x^n mod the polynomial (0x11021), for the folding constants.
constexpr quint64 Crc16PowerOfX(int n)
{
    quint32 r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x11021;
    }
    return r;
}

#define BREVANT_CRC16_TARGET __attribute__((target("pclmul,ssse3")))

// 16 bytes as a polynomial, the first byte highest.
BREVANT_CRC16_TARGET inline __m128i Crc16Block(const unsigned char* bytes)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reverse);
}

// x times x^n mod P, where by holds x^n mod P for the low half and x^(n+64) mod P for the high half.
BREVANT_CRC16_TARGET inline __m128i Crc16Fold(__m128i x, __m128i by)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, by, 0x00), _mm_clmulepi64_si128(x, by, 0x11));
}

// Long inputs by carry-less multiplication: the text is taken 16 bytes at a time as polynomials,
// four blocks side by side, each block moved forward onto the next one of its lane by multiplying
// its halves with x^n mod P. What is left, 16 bytes, goes through the table with the bytes that did
// not fill a block. length >= 64.
BREVANT_CRC16_TARGET quint16 Crc16ByClmul(const unsigned char* bytes, qsizetype length, quint16 crc)
{
    constexpr quint64 x576 = Crc16PowerOfX(512 + 64), x512 = Crc16PowerOfX(512);
    constexpr quint64 x192 = Crc16PowerOfX(128 + 64), x128 = Crc16PowerOfX(128);
    const __m128i by512 = _mm_set_epi64x(qint64(x576), qint64(x512));
    const __m128i by128 = _mm_set_epi64x(qint64(x192), qint64(x128));
    // The register enters as a change of the first two bytes.
    __m128i x0 = _mm_xor_si128(Crc16Block(bytes), _mm_set_epi64x(qint64(quint64(crc) << 48), 0));
    __m128i x1 = Crc16Block(bytes + 16);
    __m128i x2 = Crc16Block(bytes + 32);
    __m128i x3 = Crc16Block(bytes + 48);
    qsizetype at = 64;
    for (; at + 64 <= length; at += 64) {
        x0 = _mm_xor_si128(Crc16Fold(x0, by512), Crc16Block(bytes + at));
        x1 = _mm_xor_si128(Crc16Fold(x1, by512), Crc16Block(bytes + at + 16));
        x2 = _mm_xor_si128(Crc16Fold(x2, by512), Crc16Block(bytes + at + 32));
        x3 = _mm_xor_si128(Crc16Fold(x3, by512), Crc16Block(bytes + at + 48));
    }
    __m128i x = _mm_xor_si128(Crc16Fold(x0, by128), x1);
    x = _mm_xor_si128(Crc16Fold(x, by128), x2);
    x = _mm_xor_si128(Crc16Fold(x, by128), x3);
    for (; at + 16 <= length; at += 16)
        x = _mm_xor_si128(Crc16Fold(x, by128), Crc16Block(bytes + at));
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    alignas(16) unsigned char rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
    const quint16 folded = Crc16Step(Crc16Load(rest), Crc16Load(rest + 8), 0);
    return Crc16ByTable(bytes + at, length - at, folded);
}

#define BREVANT_CRC16_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq")))

// 64 bytes as four 16-byte polynomials, each with its first byte highest.
BREVANT_CRC16_WIDE_TARGET inline __m512i Crc16WideBlock(const unsigned char* bytes)
{
    constexpr qint64 high = 0x0001020304050607, low = 0x08090A0B0C0D0E0F;
    const __m512i reverse = _mm512_set_epi64(high, low, high, low, high, low, high, low);
    return _mm512_shuffle_epi8(_mm512_loadu_si512(bytes), reverse);
}

BREVANT_CRC16_WIDE_TARGET inline __m512i Crc16WideFold(__m512i x, __m512i by)
{
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, by, 0x00), _mm512_clmulepi64_epi128(x, by, 0x11));
}

// As Crc16ByClmul, four blocks to an instruction and sixteen side by side. length >= 256.
BREVANT_CRC16_WIDE_TARGET quint16 Crc16ByWideClmul(const unsigned char* bytes, qsizetype length, quint16 crc)
{
    constexpr quint64 x2112 = Crc16PowerOfX(2048 + 64), x2048 = Crc16PowerOfX(2048);
    constexpr quint64 x576 = Crc16PowerOfX(512 + 64), x512 = Crc16PowerOfX(512);
    constexpr quint64 x448 = Crc16PowerOfX(384 + 64), x384 = Crc16PowerOfX(384);
    constexpr quint64 x320 = Crc16PowerOfX(256 + 64), x256 = Crc16PowerOfX(256);
    constexpr quint64 x192 = Crc16PowerOfX(128 + 64), x128 = Crc16PowerOfX(128);
    const __m512i by2048 = _mm512_set_epi64(qint64(x2112), qint64(x2048), qint64(x2112), qint64(x2048),
                                            qint64(x2112), qint64(x2048), qint64(x2112), qint64(x2048));
    const __m512i by512 = _mm512_set_epi64(qint64(x576), qint64(x512), qint64(x576), qint64(x512), qint64(x576),
                                           qint64(x512), qint64(x576), qint64(x512));
    // The register enters as a change of the first two bytes.
    const __m512i start = _mm512_inserti32x4(_mm512_setzero_si512(), _mm_set_epi64x(qint64(quint64(crc) << 48), 0), 0);
    __m512i x0 = _mm512_xor_si512(Crc16WideBlock(bytes), start);
    __m512i x1 = Crc16WideBlock(bytes + 64);
    __m512i x2 = Crc16WideBlock(bytes + 128);
    __m512i x3 = Crc16WideBlock(bytes + 192);
    qsizetype at = 256;
    for (; at + 256 <= length; at += 256) {
        x0 = _mm512_xor_si512(Crc16WideFold(x0, by2048), Crc16WideBlock(bytes + at));
        x1 = _mm512_xor_si512(Crc16WideFold(x1, by2048), Crc16WideBlock(bytes + at + 64));
        x2 = _mm512_xor_si512(Crc16WideFold(x2, by2048), Crc16WideBlock(bytes + at + 128));
        x3 = _mm512_xor_si512(Crc16WideFold(x3, by2048), Crc16WideBlock(bytes + at + 192));
    }
    __m512i x = _mm512_xor_si512(Crc16WideFold(x0, by512), x1);
    x = _mm512_xor_si512(Crc16WideFold(x, by512), x2);
    x = _mm512_xor_si512(Crc16WideFold(x, by512), x3);
    for (; at + 64 <= length; at += 64)
        x = _mm512_xor_si512(Crc16WideFold(x, by512), Crc16WideBlock(bytes + at));
    // The four blocks onto the last one.
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, x);
    __m128i y = _mm_xor_si128(Crc16Fold(lanes[0], _mm_set_epi64x(qint64(x448), qint64(x384))),
                              Crc16Fold(lanes[1], _mm_set_epi64x(qint64(x320), qint64(x256))));
    y = _mm_xor_si128(y, Crc16Fold(lanes[2], _mm_set_epi64x(qint64(x192), qint64(x128))));
    y = _mm_xor_si128(y, lanes[3]);
    for (; at + 16 <= length; at += 16)
        y = _mm_xor_si128(Crc16Fold(y, _mm_set_epi64x(qint64(x192), qint64(x128))), Crc16Block(bytes + at));
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    alignas(16) unsigned char rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(y, reverse));
    const quint16 folded = Crc16Step(Crc16Load(rest), Crc16Load(rest + 8), 0);
    return Crc16ByTable(bytes + at, length - at, folded);
}

const bool Crc16HasWideClmul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("vpclmulqdq");
}();

const bool Crc16HasClmul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();

#endif

} // namespace

quint16 UpdateCrc16(const char* data, qsizetype length, quint16 crc)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
#ifdef BREVANT_CRC16_CLMUL
    if (length >= 1024 && Crc16HasWideClmul)
        return Crc16ByWideClmul(bytes, length, crc);
    if (length >= 256 && Crc16HasClmul)
        return Crc16ByClmul(bytes, length, crc);
#endif
    return Crc16ByTable(bytes, length, crc);
}

namespace {

// a times b mod the polynomial (0x11021).
constexpr quint16 Crc16MulMod(quint16 a, quint16 b)
{
    quint32 r = 0;
    for (int bit = 15; bit >= 0; --bit) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x11021;
        if ((b >> bit) & 1)
            r ^= a;
    }
    return quint16(r);
}

// Entry k: x^(8 * 2^k) mod the polynomial, what 2^k zero bytes multiply the register by.
constexpr std::array<quint16, 64> MakeCrc16ZeroPowers()
{
    std::array<quint16, 64> powers{};
    powers[0] = 0x100;
    for (size_t k = 1; k < powers.size(); ++k)
        powers[k] = Crc16MulMod(powers[k - 1], powers[k - 1]);
    return powers;
}

constexpr auto Crc16ZeroPowers = MakeCrc16ZeroPowers();

} // namespace

quint16 Crc16AfterZeros(quint16 crc, quint64 count)
{
    for (size_t k = 0; count != 0 && crc != 0; ++k, count >>= 1)
        if (count & 1)
            crc = Crc16MulMod(crc, Crc16ZeroPowers[k]);
    return crc;
}

quint16 UpdateCrc16(const QByteArray& text, quint16 crc)
{
    return UpdateCrc16(text.constData(), text.size(), crc);
}
