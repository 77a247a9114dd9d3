#include "MsgListScan.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BREVANT_MSGLISTSCAN_X86 1
#include <immintrin.h>
#endif

namespace {

// The bytes of 64 that reading a list's lines looks at, one bit per byte.
struct TMsgListByteMasks {
    quint64 marks = 0;  // "=" and the two quote bytes
    quint64 crs = 0;
    quint64 lfs = 0;
    quint64 semis = 0;
    quint64 trims = 0;  // bytes the reader trims
};

// The places in a block that need a closer look: CR, LF, "=", the quotes, and a ";" next to a byte
// the reader trims (outside quotes such a column would not read back as it stands).
Q_ALWAYS_INLINE quint64 MsgListPlaces(const TMsgListByteMasks& m, TMsgListScanCarry& carry)
{
    const quint64 edges = (((m.semis << 1) | carry.semi) & m.trims) | (m.semis & ((m.trims << 1) | carry.trim));
    // The LF of a CR LF is no place of its own: the line ended at the CR.
    const quint64 lineEnds = m.crs | (m.lfs & ~((m.crs << 1) | carry.cr));
    carry.semi = m.semis >> 63;
    carry.trim = m.trims >> 63;
    carry.cr = m.crs >> 63;
    return m.marks | lineEnds | edges;
}

TMsgListByteMasks MsgListBytesByByte(const char* data, qsizetype count)
{
    TMsgListByteMasks m;
    for (qsizetype i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        const quint64 bit = quint64(1) << i;
        if (c == '=' || c == 0x93 || c == 0x94)
            m.marks |= bit;
        if (c == '\r')
            m.crs |= bit;
        if (c == '\n')
            m.lfs |= bit;
        if (c == ';')
            m.semis |= bit;
        if (IsMsgListTrimmed(char(c)))
            m.trims |= bit;
    }
    return m;
}

// Fills places[i] for the blocks of 64 bytes from data (whole blocks only).
using TMsgListClassify = void (*)(const char* data, qsizetype blocks, quint64* places, TMsgListScanCarry& carry);

void MsgListClassifyPlain(const char* data, qsizetype blocks, quint64* places, TMsgListScanCarry& carryIn)
{
    TMsgListScanCarry carry = carryIn;  // kept in registers, apart from the places written
    for (qsizetype b = 0; b < blocks; ++b, data += 64) {
#ifdef __SSE2__
        TMsgListByteMasks m;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part));
            const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0x93))),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0x94))));
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);
            auto bits = [](__m128i x) { return quint64(quint32(_mm_movemask_epi8(x))); };
            const int shift = 16 * part;
            m.marks |= bits(_mm_or_si128(quotes, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')))) << shift;
            m.crs |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))) << shift;
            m.lfs |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))) << shift;
            m.semis |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(';'))) << shift;
            m.trims |= bits(_mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xA0))))) << shift;
        }
        places[b] = MsgListPlaces(m, carry);
#else
        places[b] = MsgListPlaces(MsgListBytesByByte(data, 64), carry);
#endif
    }
    carryIn = carry;
}

#ifdef BREVANT_MSGLISTSCAN_X86
__attribute__((target("avx2"))) inline quint64 MsgListMask32(__m256i x)
{
    return quint64(quint32(_mm256_movemask_epi8(x)));
}

__attribute__((target("avx2"))) void MsgListClassifyAvx2(const char* data, qsizetype blocks, quint64* places,
                                                        TMsgListScanCarry& carryIn)
{
    TMsgListScanCarry carry = carryIn;  // kept in registers, apart from the places written
    for (qsizetype b = 0; b < blocks; ++b, data += 64) {
        TMsgListByteMasks m;
        for (int part = 0; part < 2; ++part) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * part));
            const __m256i quotes = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0x93))),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0x94))));
            const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x20)), v);
            const int shift = 32 * part;
            m.marks |= MsgListMask32(_mm256_or_si256(quotes, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('=')))) << shift;
            m.crs |= MsgListMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))) << shift;
            m.lfs |= MsgListMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))) << shift;
            m.semis |= MsgListMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(';'))) << shift;
            m.trims |= MsgListMask32(_mm256_or_si256(low, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0xA0))))) << shift;
        }
        places[b] = MsgListPlaces(m, carry);
    }
    carryIn = carry;
}

__attribute__((target("avx512bw"))) void MsgListClassifyAvx512(const char* data, qsizetype blocks, quint64* places,
                                                              TMsgListScanCarry& carryIn)
{
    TMsgListScanCarry carry = carryIn;  // kept in registers, apart from the places written
    for (qsizetype b = 0; b < blocks; ++b, data += 64) {
        const __m512i v = _mm512_loadu_si512(data);
        TMsgListByteMasks m;
        m.marks = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('=')) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0x93))) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0x94)));
        m.crs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
        m.lfs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
        m.semis = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(';'));
        m.trims = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(0x20)) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xA0)));
        places[b] = MsgListPlaces(m, carry);
    }
    carryIn = carry;
}
#endif

// The widest form this processor runs.
const TMsgListClassify MsgListClassify = [] {
#ifdef BREVANT_MSGLISTSCAN_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw"))
        return &MsgListClassifyAvx512;
    if (__builtin_cpu_supports("avx2"))
        return &MsgListClassifyAvx2;
#endif
    return &MsgListClassifyPlain;
}();

// Whether bytes from..to of the text hold no byte below 0x20 and no "/" (as a stored name).
bool IsMsgListNameText(const char* data, qsizetype size, qsizetype from, qsizetype to)
{
    qsizetype i = from;
#ifdef __SSE2__
    for (; i < to && i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        const qsizetype count = std::min<qsizetype>(16, to - i);
        if (quint32(_mm_movemask_epi8(bad)) & ((1u << count) - 1))
            return false;
    }
#endif
    for (; i < to; ++i)
        if (static_cast<unsigned char>(data[i]) < 0x20 || data[i] == '/')
            return false;
    return true;
}

// Whether bytes from..to of the text hold a ";".
bool HasMsgListSemicolon(const char* data, qsizetype size, qsizetype from, qsizetype to)
{
    qsizetype i = from;
#ifdef __SSE2__
    for (; i < to && i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const qsizetype count = std::min<qsizetype>(16, to - i);
        if (quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')))) & ((1u << count) - 1))
            return true;
    }
#endif
    for (; i < to; ++i)
        if (data[i] == ';')
            return true;
    return false;
}

}  // namespace

bool TMsgListScanner::Fill()
{
    const qsizetype whole = std::min<qsizetype>(Blocks, (size_ - classified_) / Step);
    filled_ = int(whole);
    if (whole > 0)
        (MsgListClassify ? MsgListClassify : &MsgListClassifyPlain)(data_ + classified_, whole, places_, carry_);
    else if (end_ && classified_ < size_)
        places_[filled_++] = MsgListPlaces(MsgListBytesByByte(data_ + classified_, size_ - classified_), carry_);
    else
        return false;
    base_ = classified_;
    classified_ = std::min(size_, classified_ + filled_ * Step);
    current_ = 0;
    mask_ = places_[0];
    return true;
}


// Reads the line starting at `start` up to its line end (CR LF, CR or LF); `next` gets the start
// of the line after it. Judges on the way whether the line is in stored form.
TMsgListScannedLine ScanMsgListLine(TMsgListScanner& scanner, const char* data, qsizetype size, qsizetype start,
                                    qsizetype& next)
{
    // The scanner's place in locals: the text read through `data` could otherwise stand for them.
    qsizetype base = scanner.base_;
    quint64 mask = scanner.mask_;
    int current = scanner.current_;
    // The position of the next place at or after `from`; the size when none is known.
    auto nextPlace = [&](qsizetype from) -> qsizetype {
        for (;;) {
            while (mask == 0) {
                if (current + 1 < scanner.filled_) {
                    ++current;
                    base += TMsgListScanner::Step;
                    mask = scanner.places_[current];
                    continue;
                }
                scanner.base_ = base;
                scanner.mask_ = mask;
                scanner.current_ = current;
                const bool filled = scanner.Fill();
                base = scanner.base_;
                mask = scanner.mask_;
                current = scanner.current_;
                if (!filled)
                    return scanner.size_;
            }
            const qsizetype at = base + qCountTrailingZeroBits(mask);
            mask &= mask - 1;
            if (at >= from)
                return at;
        }
    };
    TMsgListScannedLine line;
    line.start = start;
    bool ok = true;
    bool inName = true;
    bool inQuote = false;
    qsizetype open = 0;  // the open quote of the quoted column
    qsizetype at = start;
    auto isLineEnd = [data, size](qsizetype i) { return i >= size || data[i] == '\r' || data[i] == '\n'; };
    for (;;) {
        at = nextPlace(at);
        // c is unsigned: the quote bytes are compared as 0x93 and 0x94.
        const unsigned char c = at < size ? static_cast<unsigned char>(data[at]) : '\n';
        if (c == '\r' || c == '\n') {
            line.end = at;
            next = at + 1 + (c == '\r' && at + 1 < size && data[at + 1] == '\n');
            break;
        }
        if (inName) {
            if (c == '=') {
                line.nameEnd = at;
                inName = false;
                if (!IsMsgListNameText(data, size, start, at))
                    ok = false;
                if (!isLineEnd(at + 1) && IsMsgListTrimmed(data[at + 1]))
                    ok = false;  // column 1 starts with a trimmed byte
            }
        } else if (inQuote) {
            if (c == 0x94) {
                if (at == open + 1 || IsMsgListTrimmed(data[open + 1]) || IsMsgListTrimmed(data[at - 1]) ||
                    !HasMsgListSemicolon(data, size, open + 1, at) || (!isLineEnd(at + 1) && data[at + 1] != ';'))
                    ok = false;
                inQuote = false;
            } else if (c == 0x93)
                ok = false;
        } else if (c == 0x93) {
            if (data[at - 1] != ';' && at - 1 != line.nameEnd)
                ok = false;  // a quote inside a column
            inQuote = true;
            open = at;
        } else if (c == 0x94 || c == ';' || IsMsgListTrimmed(char(c)))
            ok = false;  // a stray close quote, or a column with a trimmed byte at an edge
        ++at;
    }
    scanner.base_ = base;
    scanner.mask_ = mask;
    scanner.current_ = current;
    const qsizetype end = line.end;
    if (line.nameEnd <= start || inQuote || IsMsgListTrimmed(data[start]) || IsMsgListTrimmed(data[line.nameEnd - 1]))
        ok = false;
    else if (end - 1 != line.nameEnd && (data[end - 1] == ';' || IsMsgListTrimmed(data[end - 1])))
        ok = false;  // a trailing empty column, or a last column ending in a trimmed byte
    line.stored = ok;
    return line;
}
