#pragma once
// Frames of the PTC-II CRC host mode: the CRC-16/X.25 check, building a frame for the wire (toggle
// and restart bits, CRC, byte stuffing, the AA AA header) and cutting replies out of the byte stream.
//
// An unframed frame (as kept in the driver's queues) is: channel, code (0x01 command, 0x00 data),
// info length - 1, info (1 to 256 bytes). On the wire: AA AA, then channel, code byte, length, info
// and the CRC (low byte first), with a 0x00 stuffed after every 0xAA.
//
// Pure functions and a plain receiver object; no thread of their own, used by the host-mode link.

#include <QByteArray>
#include <QtGlobal>

inline constexpr quint8 PtcHeaderByte = 0xAA;
inline constexpr quint8 PtcNakByte = 0x55;
inline constexpr quint16 PtcCrcGoodResidue = 0xF0B8;  // register after an intact frame and its CRC
inline constexpr int PtcMaxInfoLength = 1024;          // longest reply info (with the length extension)
inline constexpr int PtcMaxTextLength = 1024;          // longest text reply before its NUL

// The CRC register after `data`, starting from `crc` (reflected polynomial 0x8408, no final XOR).
quint16 PtcCrcUpdate(const QByteArray& data, quint16 crc = 0xFFFF);
// CRC-16/X.25 of `data`: register preset 0xFFFF, final value complemented. "123456789" gives 0x906E.
quint16 PtcCrc16(const QByteArray& data);
// The frame with its two CRC bytes is intact.
bool PtcCrcResidueOk(const QByteArray& frameWithCrc);

// Unframed frame of a command (code 0x01) or data (code 0x00); info is cut to 256 bytes, an empty
// info gives an empty result.
QByteArray MakePtcFrame(int channel, quint8 code, const QByteArray& info);
inline QByteArray MakePtcCommand(int channel, const QByteArray& command) { return MakePtcFrame(channel, 0x01, command); }
inline QByteArray MakePtcData(int channel, const QByteArray& data) { return MakePtcFrame(channel, 0x00, data); }

// A 0x00 after every 0xAA, and the reverse (a trailing lone 0xAA stays).
QByteArray PtcStuff(const QByteArray& data);
QByteArray PtcUnstuff(const QByteArray& data);

// The wire form of an unframed frame: code byte | 0x40 with `restart`, | 0x80 with `toggle`; CRC;
// stuffing; header. A text of one byte or less is returned unchanged.
QByteArray EncodePtcFrame(const QByteArray& unframed, bool restart, bool toggle);

// Cuts replies out of the received bytes, one step at a time. The owner appends what the port gave
// and calls Step with the channel of the frame in flight.
class TPtcReplyReader
{
public:
    enum class Result {
        NeedMore,    // nothing complete yet
        Nak,         // AA 55 after a header: the modem wants the frame again
        Frame,       // Frame() holds one reply with its CRC (un-stuffed); CRC not yet checked
        Mismatch,    // wrong channel or code: sync dropped, bytes tossed at the next header hunt
        Overlong,    // a text reply without its NUL within PtcMaxTextLength: sync dropped
    };

    void Append(const QByteArray& data) { buffer_.append(data); }
    // Forget everything (host mode re-entered).
    void Reset();
    // Drops the whole buffer (input while nothing is in flight); returns what was dropped.
    QByteArray TakeAll();
    bool IsEmpty() const { return buffer_.isEmpty(); }
    bool InSync() const { return inSync_; }

    // One step. `lengthExtension`: bits 4 and 5 of the code byte extend the length byte.
    Result Step(int expectedChannel, bool lengthExtension);
    const QByteArray& Frame() const { return frame_; }
    // Bytes tossed while hunting for the header in the last Step (empty when none).
    const QByteArray& Tossed() const { return tossed_; }
    // Number of extra 0xAA bytes dropped after a header in the last Step.
    int ExtraHeaderBytes() const { return extraHeaders_; }

    // Length in bytes (CRC included) of the reply starting `data` when known: -1 while more bytes
    // are needed, -2 when a text reply runs past PtcMaxTextLength.
    static int ReplyLength(const QByteArray& data, int available, bool lengthExtension);

private:
    void Unstuff();
    void LeaveSync();

    QByteArray buffer_;
    QByteArray frame_;
    QByteArray tossed_;
    int extraHeaders_ = 0;
    bool inSync_ = false;
    int unstuffed_ = 0;  // bytes at the front of buffer_ that are final (un-stuffed)
};
