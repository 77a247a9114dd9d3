/*
 * Builds outgoing host-mode frames and cuts replies out of a byte stream that may arrive in
 * pieces. Sending goes from MakePtcFrame through EncodePtcFrame, which sets the flag bits, adds
 * the CRC and stuffs the result. For receiving, the owner appends bytes and repeats Step, which
 * finds a header, un-stuffs in place and removes one reply once its length is known. The reader
 * keeps its sync and its count of un-stuffed bytes between calls, and the owner must check the CRC
 * of each reply itself.
 */
#include "PTC2HostFrames.h"

#include <array>

namespace {

// Each entry is the register after eight shifts of one byte value, for example 0x1189 for value 1.
// The static local is built once, on first use, and C++ makes that initialization thread-safe.
const std::array<quint16, 256>& CrcTable()
{
    static const std::array<quint16, 256> table = [] {
        std::array<quint16, 256> t{};
        for (int value = 0; value < 256; ++value) {
            quint16 crc = quint16(value);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
            t[size_t(value)] = crc;
        }
        return t;
    }();
    return table;
}

// Plain char may be signed, so comparing it directly with 0xAA could fail; the cast gives 0 to
// 255.
quint8 At(const QByteArray& data, int index)
{
    return quint8(data.at(index));
}

}  // namespace

quint16 PtcCrcUpdate(const QByteArray& data, quint16 crc)
{
    const auto& table = CrcTable();
    for (const char c : data)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(c)) & 0xFF]);
    return crc;
}

quint16 PtcCrc16(const QByteArray& data)
{
    return quint16(PtcCrcUpdate(data) ^ 0xFFFF);
}

bool PtcCrcResidueOk(const QByteArray& frameWithCrc)
{
    // Running the CRC over the data and then its own complemented value, low byte first, leaves a
    // fixed register value, so the two bytes need no separate compare.
    return frameWithCrc.size() >= 2 && PtcCrcUpdate(frameWithCrc) == PtcCrcGoodResidue;
}

QByteArray MakePtcFrame(int channel, quint8 code, const QByteArray& info)
{
    if (info.isEmpty())
        return {};
    const QByteArray body = info.left(256);
    QByteArray frame;
    frame.reserve(body.size() + 3);
    frame.append(char(quint8(channel)));
    frame.append(char(code));
    // Storing the size less one lets 256 bytes fit as 255. A size of zero has no encoding, hence
    // the early return for empty info.
    frame.append(char(quint8(body.size() - 1)));
    frame.append(body);
    return frame;
}

QByteArray PtcStuff(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 8 + 2);
    for (const char c : data) {
        out.append(c);
        if (quint8(c) == PtcHeaderByte)
            out.append('\0');
    }
    return out;
}

QByteArray PtcUnstuff(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size());
    for (int i = 0; i < data.size(); ++i) {
        out.append(data.at(i));
        // Only one zero is skipped per 0xAA, so AA 00 00 becomes AA 00 and a real zero in the data
        // survives.
        if (At(data, i) == PtcHeaderByte && i + 1 < data.size() && data.at(i + 1) == '\0')
            ++i;
    }
    return out;
}

QByteArray EncodePtcFrame(const QByteArray& unframed, bool restart, bool toggle)
{
    if (unframed.size() <= 1)
        return unframed;
    QByteArray body = unframed;
    quint8 code = At(body, 1);
    if (restart)
        code |= 0x40;
    if (toggle)
        code |= 0x80;
    body[1] = char(code);
    // The CRC covers the flag bits but not the stuffed zeros. It is appended before stuffing
    // because a CRC byte can itself be 0xAA.
    const quint16 crc = PtcCrc16(body);
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    QByteArray wire;
    wire.reserve(body.size() + body.size() / 8 + 4);
    wire.append(char(PtcHeaderByte));
    wire.append(char(PtcHeaderByte));
    wire.append(PtcStuff(body));
    return wire;
}

// --- TPtcReplyReader --------------------------------------------------------------------------------

void TPtcReplyReader::Reset()
{
    buffer_.clear();
    frame_.clear();
    tossed_.clear();
    extraHeaders_ = 0;
    inSync_ = false;
    unstuffed_ = 0;
}

QByteArray TPtcReplyReader::TakeAll()
{
    QByteArray all = buffer_;
    buffer_.clear();
    inSync_ = false;
    unstuffed_ = 0;
    return all;
}

void TPtcReplyReader::LeaveSync()
{
    inSync_ = false;
}

void TPtcReplyReader::Unstuff()
{
    // Work resumes where the last call stopped, so bytes already un-stuffed are not treated twice.
    // That would eat a real zero after an 0xAA.
    int i = unstuffed_;
    while (i < buffer_.size()) {
        if (At(buffer_, i) == PtcHeaderByte) {
            if (i + 1 >= buffer_.size())
                break;  // its partner byte decides
            if (buffer_.at(i + 1) == '\0')
                buffer_.remove(i + 1, 1);
        }
        ++i;
    }
    unstuffed_ = i;
}

// Code 0 is channel, code and CRC; codes 1 to 5 are text up to a NUL; higher codes carry a length
// byte. With length byte 2 and no extension the total is 3 + 2 + 1 + 2 = 8.
int TPtcReplyReader::ReplyLength(const QByteArray& data, int available, bool lengthExtension)
{
    if (available < 2)
        return -1;
    const quint8 codeByte = At(data, 1);
    const int code = codeByte & 0x0F;
    if (code == 0)
        return 4;
    if (code <= 5) {
        for (int i = 2; i < available; ++i)
            if (data.at(i) == '\0')
                return i + 1 + 2;
        return available - 2 > PtcMaxTextLength ? -2 : -1;
    }
    if (available < 3)
        return -1;
    int length = At(data, 2);
    if (lengthExtension)
        length |= ((codeByte >> 4) & 0x03) << 8;
    return 3 + length + 1 + 2;
}

TPtcReplyReader::Result TPtcReplyReader::Step(int expectedChannel, bool lengthExtension)
{
    tossed_.clear();
    extraHeaders_ = 0;
    if (!inSync_) {
        if (buffer_.size() < 4)
            return Result::NeedMore;
        const char header[2] = {char(PtcHeaderByte), char(PtcHeaderByte)};
        const int at = int(buffer_.indexOf(QByteArrayView(header, 2)));
        if (at < 0) {
            // Noise without a header: keep only a last byte that may begin one.
            const int keep = At(buffer_, int(buffer_.size()) - 1) == PtcHeaderByte ? 1 : 0;
            tossed_ = buffer_.left(buffer_.size() - keep);
            buffer_.remove(0, buffer_.size() - keep);
            unstuffed_ = 0;
            return Result::NeedMore;
        }
        // Two bytes beyond the header are awaited before anything is removed, so an incomplete
        // start is hunted again on the next call.
        if (buffer_.size() < at + 4)
            return Result::NeedMore;
        tossed_ = buffer_.left(at);
        buffer_.remove(0, at + 2);
        unstuffed_ = std::max(0, unstuffed_ - (at + 2));
        inSync_ = true;
    }

    Unstuff();
    // A last 0xAA is not counted in unstuffed_ until its partner arrives, so an AA 55 split
    // between two reads is still recognized as a NAK.
    while (unstuffed_ >= 1 && At(buffer_, 0) == PtcHeaderByte) {
        if (unstuffed_ >= 2 && At(buffer_, 1) == PtcNakByte) {
            buffer_.remove(0, 2);
            unstuffed_ -= 2;
            LeaveSync();
            return Result::Nak;
        }
        buffer_.remove(0, 1);
        --unstuffed_;
        ++extraHeaders_;
    }
    if (unstuffed_ < 4)
        return Result::NeedMore;
    // Only the low four bits are the code, and 9 to 15 are refused. The bytes stay in the buffer,
    // where the next Step looks for a header.
    if (At(buffer_, 0) != quint8(expectedChannel) || (At(buffer_, 1) & 0x0F) >= 9) {
        LeaveSync();
        return Result::Mismatch;
    }
    const int length = ReplyLength(buffer_, unstuffed_, lengthExtension);
    if (length == -2) {
        LeaveSync();
        return Result::Overlong;
    }
    // Sync is kept here, so the next call continues with the same reply once more bytes are
    // appended.
    if (length < 0 || length > unstuffed_)
        return Result::NeedMore;
    frame_ = buffer_.left(length);
    buffer_.remove(0, length);
    unstuffed_ -= length;
    LeaveSync();
    return Result::Frame;
}
