/*
 * Packs and unpacks bzip2 blocks in memory, with an optional CRC and length in front. The string
 * functions handle this header and turn exceptions into a logged false, while the buffer functions
 * run the bzip2 stream, grow the output as it fills and throw on failure. Unpacking checks the CRC
 * before it reads the length or the stream. A block does not record which header fields it has, so
 * both sides must use the same flags.
 */
#include "Compression.h"

#include "Crc16.h"
#include "DebugLog.h"
#include "FileIO.h"

#include <bzlib.h>

#include <climits>
#include <string>

EBZip2Error::EBZip2Error(int code)
    : std::runtime_error("Compression Error " + std::to_string(code)), m_code(code)
{
}

EBZCompressionError::EBZCompressionError(int code) : EBZip2Error(code, "error " + std::to_string(code)) {}

EBZDecompressionError::EBZDecompressionError(int code) : EBZip2Error(code, "error " + std::to_string(code)) {}

namespace {

// bzip2 counts in unsigned int; larger inputs are not handled.
constexpr qsizetype MaxBZ2Input = INT_MAX;

// Frees the bzip2 state on every way out, exceptions included. open is set only after a successful
// init, so a failed one is not ended. The zeroed s leaves the allocator pointers null, which makes
// bzip2 use malloc and free.
struct CompressStream {
    bz_stream s{};
    bool open = false;
    ~CompressStream()
    {
        if (open)
            BZ2_bzCompressEnd(&s);
    }
};

struct DecompressStream {
    bz_stream s{};
    bool open = false;
    ~DecompressStream()
    {
        if (open)
            BZ2_bzDecompressEnd(&s);
    }
};

} // namespace

// Needs four readable bytes, at any alignment. The unsigned cast keeps a byte from 0x80 up from
// being sign-extended over the higher ones. The hex bytes 10 27 00 00 read as 10000.
quint32 ReadLE32(const char* p)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

void WriteLE32(char* p, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

bool HasValidCrcPrefix(const QByteArray& block)
{
    if (block.size() < 2)
        return false;
    const quint16 stored = static_cast<quint16>(static_cast<unsigned char>(block[0])
                                                | static_cast<unsigned char>(block[1]) << 8);
    return UpdateCrc16(block.constData() + 2, block.size() - 2, 0) == stored;
}

// Call this last: a later change to any byte from index 2 on makes the stored CRC wrong.
void WriteCrcPrefix(QByteArray& block)
{
    if (block.size() < 2)
        return;
    const quint16 crc = UpdateCrc16(block.constData() + 2, block.size() - 2, 0);
    block[0] = static_cast<char>(crc & 0xFF);
    block[1] = static_cast<char>(crc >> 8);
}

QByteArray BZ2CompressBuffer(const QByteArray& data)
{
    if (data.size() > MaxBZ2Input)
        throw EBZCompressionError(BZ_PARAM_ERROR);
    const qsizetype n = data.size();
    // A first guess with room to spare, in steps of 256: 1000 bytes of input get 1536. The loop
    // enlarges it if needed.
    QByteArray out((n + n / 10 + 267) / 256 * 256 + 256, Qt::Uninitialized);
    CompressStream stream;
    int rc = BZ2_bzCompressInit(&stream.s, 9, 0, 0);
    if (rc != BZ_OK)
        throw EBZCompressionError(rc);
    stream.open = true;
    stream.s.next_in = const_cast<char*>(data.constData());
    stream.s.avail_in = static_cast<unsigned>(n);
    qsizetype produced = 0;
    for (;;) {
        stream.s.next_out = out.data() + produced;
        stream.s.avail_out = static_cast<unsigned>(out.size() - produced);
        rc = BZ2_bzCompress(&stream.s, BZ_FINISH);
        produced = out.size() - stream.s.avail_out;
        if (rc == BZ_STREAM_END)
            break;
        if (rc < 0)
            throw EBZCompressionError(rc);
        // Neither end nor error means that output is still pending, so the buffer grows and
        // BZ_FINISH is repeated. The next pass sets next_out anew because resize may move the
        // data.
        out.resize(out.size() + qMax<qsizetype>(256, out.size() / 2));
    }
    out.truncate(produced);
    return out;
}

QByteArray BZ2DecompressBuffer(const char* data, qsizetype length, qsizetype sizeHint, qsizetype maxSize,
                               qsizetype* used)
{
    if (length <= 0 || length > MaxBZ2Input)
        throw EBZDecompressionError(BZ_PARAM_ERROR);
    const qsizetype rounded = (length + 255) / 256 * 256;
    qsizetype size = qMin(sizeHint > 0 ? sizeHint : rounded, maxSize);
    // The buffer has at least 256 bytes even under a smaller maxSize, so a stream can end beyond
    // the limit; the check after the loop catches that.
    QByteArray out(qMax<qsizetype>(size, 256), Qt::Uninitialized);
    DecompressStream stream;
    int rc = BZ2_bzDecompressInit(&stream.s, 0, 0);
    if (rc != BZ_OK)
        throw EBZDecompressionError(rc);
    stream.open = true;
    stream.s.next_in = const_cast<char*>(data);
    stream.s.avail_in = static_cast<unsigned>(length);
    qsizetype produced = 0;
    for (;;) {
        stream.s.next_out = out.data() + produced;
        stream.s.avail_out = static_cast<unsigned>(qMin<qsizetype>(out.size() - produced, UINT_MAX));
        const unsigned before = stream.s.avail_out;
        rc = BZ2_bzDecompress(&stream.s);
        produced += before - stream.s.avail_out;
        if (rc == BZ_STREAM_END)
            break;
        if (rc < 0)
            throw EBZDecompressionError(rc);
        if (produced > maxSize)
            break;
        // A full buffer skips this test even when the input is used up, because bzip2 may still
        // hold output for the next pass.
        if (stream.s.avail_out > 0) {
            // All input used and room left, yet no end marker: the stream is cut short.
            if (stream.s.avail_in == 0)
                throw EBZDecompressionError(BZ_UNEXPECTED_EOF);
            continue;
        }
        // The one byte beyond maxSize tells a result that just fits from an oversized one: with a
        // limit of 1000, a 512-byte buffer grows to 1001, and output that fills it is rejected.
        out.resize(qMin(out.size() * 2, maxSize + 1));
    }
    if (produced > maxSize)
        throw EBZDecompressionError(BZ_MEM_ERROR, "unpacked size exceeds the limit of "
                                                      + std::to_string(maxSize) + " bytes");
    out.truncate(produced);
    if (used)
        *used = length - qsizetype(stream.s.avail_in);
    return out;
}

bool BZ2CompressString(const QByteArray& text, QByteArray& packed, bool addCrc, bool addLength)
{
    // Clearing first means that text and packed must be different objects, or the input would be
    // lost.
    packed.clear();
    if (text.isEmpty())
        return false;
    try {
        const QByteArray stream = BZ2CompressBuffer(text);
        const qsizetype header = (addCrc ? 2 : 0) + (addLength ? 4 : 0);
        packed = QByteArray(header, '\0') + stream;
        // The length goes in before the CRC, which covers it. With both fields the CRC takes bytes
        // 0-1, the length 2-5, and the stream starts at 6. The cast loses nothing, as
        // BZ2CompressBuffer refuses sizes above INT_MAX.
        if (addLength)
            WriteLE32(packed.data() + (addCrc ? 2 : 0), static_cast<quint32>(text.size()));
        if (addCrc)
            WriteCrcPrefix(packed);
        return true;
    } catch (const std::exception& e) {
        packed.clear();
        WriteDebugLog(1, QByteArrayLiteral("Exception in BZ2CompressString: ") + QByteArray(e.what()));
        return false;
    }
}

bool BZ2DecompressString(const QByteArray& packed, QByteArray& text, bool hasCrc, bool hasLength,
                         qsizetype maxSize)
{
    text.clear();
    if (packed.isEmpty())
        return false;
    qsizetype pos = 0;
    if (hasCrc) {
        if (!HasValidCrcPrefix(packed))
            return false;
        pos = 2;
    }
    // A signed 64-bit value keeps -1 apart from every 32-bit stored length; -1 and 0 both reach
    // the unpacker as no hint.
    qint64 storedLength = -1;
    if (hasLength) {
        if (packed.size() < pos + 4) {
            WriteDebugLog(2, QByteArrayLiteral("BZ2DecompressString: block too short"));
            return false;
        }
        storedLength = ReadLE32(packed.constData() + pos);
        pos += 4;
        if (storedLength > maxSize) {
            WriteDebugLog(2, QByteArrayLiteral("BZ2DecompressString: stored length ")
                                 + QByteArray::number(storedLength)
                                 + QByteArrayLiteral(" exceeds the limit of ") + QByteArray::number(maxSize));
            return false;
        }
    }
    try {
        QByteArray out = BZ2DecompressBuffer(packed.constData() + pos, packed.size() - pos,
                                             qMax<qint64>(storedLength, 0), maxSize);
        // The stream is whole; a stored length that disagrees is only noted.
        if (hasLength && storedLength != out.size())
            WriteDebugLog(2, QByteArrayLiteral("BZ2DecompressString: Length mismatch: ")
                                 + QByteArray::number(storedLength) + '/' + QByteArray::number(out.size()));
        text = std::move(out);
        return true;
    } catch (const std::exception& e) {
        WriteDebugLog(2, QByteArrayLiteral("BZ2DecompressString Exception: ") + QByteArray(e.what()));
        return false;
    }
}

bool VerifyFileCrc16(const QByteArray& path)
{
    QByteArray data;
    if (!ReadFileToBytes(path, data))
        return false;
    // Handled before the CRC test, which fails for anything shorter than two bytes; a file of one
    // byte therefore does not pass.
    if (data.isEmpty())
        return true;
    return HasValidCrcPrefix(data);
}
