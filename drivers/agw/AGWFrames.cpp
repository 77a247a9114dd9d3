/*
 * Converts between TAgwFrame values and the engine's byte stream. TakeAgwFrame cuts whole frames
 * off the front of a buffer the caller owns, FromBytes parses one, and ToBytes lays one out for
 * sending.
 */
#include "AGWFrames.h"

#include "TextUtils.h"

#include <QtEndian>

namespace {

QByteArray CallField(const QByteArray& call)
{
    QByteArray field = call.left(10);
    // The cut above keeps this count from going negative: "BB2" gets 7 NULs, a 10-byte call none.
    field.append(QByteArray(10 - field.size(), '\0'));
    return field;
}

QByteArray ReadCall(const QByteArray& field)
{
    const qsizetype end = field.indexOf('\0');
    return TrimBlanks(end >= 0 ? field.left(end) : field);
}

// Reads bytes 28 to 31 unchecked, so callers first make sure a whole header is there.
qint32 StatedLength(const QByteArray& header)
{
    return qFromLittleEndian<qint32>(header.constData() + 28);
}

}  // namespace

QByteArray TAgwFrame::ToBytes() const
{
    QByteArray bytes(AgwHeaderSize, '\0');
    bytes[0] = char(Port);
    bytes[4] = DataKind;
    bytes[6] = char(PID);
    bytes.replace(8, 10, CallField(CallFrom));
    bytes.replace(18, 10, CallField(CallTo));
    qToLittleEndian<qint32>(qint32(Data.size()), bytes.data() + 28);
    return bytes + Data;
}

TAgwFrame TAgwFrame::FromBytes(const QByteArray& bytes)
{
    TAgwFrame frame;
    if (bytes.size() < AgwHeaderSize) {
        frame.DataLength = -1;
        return frame;
    }
    frame.Port = quint8(bytes.at(0));
    frame.DataKind = bytes.at(4);
    frame.PID = quint8(bytes.at(6));
    frame.CallFrom = ReadCall(bytes.mid(8, 10));
    frame.CallTo = ReadCall(bytes.mid(18, 10));
    frame.DataLength = StatedLength(bytes);
    // A length of -1 would make mid return everything to the end, hence the 0.
    frame.Data = bytes.mid(AgwHeaderSize, qMax(frame.DataLength, 0));
    return frame;
}

QByteArray BuildAgwFrame(char kind, int radioPort, const QByteArray& callFrom, const QByteArray& callTo,
                         const QByteArray& data)
{
    TAgwFrame frame;
    frame.Port = quint8(radioPort);
    frame.DataKind = kind;
    frame.CallFrom = callFrom;
    frame.CallTo = callTo;
    frame.Data = data;
    return frame.ToBytes();
}

TAgwSplit TakeAgwFrame(QByteArray& buffer, QByteArray& frame)
{
    frame.clear();
    if (buffer.size() < AgwHeaderSize)
        return TAgwSplit::NeedMore;
    const qint32 length = StatedLength(buffer);
    // Leaves the buffer as it is; the caller has to drop it, or the next call fails again.
    if (length < 0 || length > AgwMaxDataLength)
        return TAgwSplit::Broken;
    // With 100 data bytes stated this is 136, so 135 buffered bytes stay untouched.
    const qsizetype total = AgwHeaderSize + length;
    if (buffer.size() < total)
        return TAgwSplit::NeedMore;
    frame = buffer.left(total);
    buffer.remove(0, total);
    return TAgwSplit::Frame;
}
