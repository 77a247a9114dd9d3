#pragma once
// Frames of the AGW packet engine's TCP interface: a 36-byte header (radio port, data kind, PID,
// two 10-byte call fields, the data length as a 32-bit little-endian number) followed by the data.
// Plain values; any thread.

#include <QByteArray>

inline constexpr int AgwHeaderSize = 36;
// Longest data a received header may state; a longer or negative length means the stream is broken.
inline constexpr int AgwMaxDataLength = 65536;
// Longest data the driver puts into one frame of connected data.
inline constexpr int AgwDataChunk = 256;

struct TAgwFrame {
    quint8 Port = 0;
    char DataKind = 0;  // "C", "D", "G", "R", ...
    quint8 PID = 0;
    QByteArray CallFrom;
    QByteArray CallTo;
    QByteArray Data;
    int DataLength = 0;  // as the header states it; -1 for a frame shorter than a header

    // Header and data; each call cut to 10 bytes or padded with NUL to 10.
    QByteArray ToBytes() const;
    // A received frame. Shorter than the header: DataLength -1 and kind 0. Calls end at their first
    // NUL and are trimmed of blanks.
    static TAgwFrame FromBytes(const QByteArray& bytes);
};

QByteArray BuildAgwFrame(char kind, int radioPort, const QByteArray& callFrom, const QByteArray& callTo,
                         const QByteArray& data = QByteArray());

enum class TAgwSplit {
    Frame,     // one whole frame was cut from the front of the buffer
    NeedMore,  // the buffer holds no whole frame yet
    Broken,    // the header at the front states an impossible length
};
// Cuts the first whole frame (header + stated data) from the front of the buffer.
TAgwSplit TakeAgwFrame(QByteArray& buffer, QByteArray& frame);
