#pragma once
// The HAL DXP38 binary host framing. Commands: every byte with 0x80 in front. Transmit data: as it
// is, with 0x81 and 0x80 escaped by 0x81. From the modem: 0x80 starts a reply (0x80, the reply code,
// then its payload bytes each again with 0x80 in front); 0x81 makes the next byte a data byte; any
// other byte is data. The reply text is the reply without its 0x80 prefixes.

#include <QByteArray>

inline constexpr char HalReplyStart = char(0x80);
inline constexpr char HalDataEscape = char(0x81);
// A variable reply (codes 0x20 to 0x2F) ends with 0x80 0x00; one longer than this is malformed.
inline constexpr int HalVariableReplyLimit = 256;

// The command bytes framed for the wire.
QByteArray HalCommandBytes(const QByteArray& command);
// Transmit data escaped for the wire.
QByteArray HalEscapeData(const QByteArray& data);
// The number of data bytes in escaped transmit data.
int HalDataLength(const QByteArray& escaped);
// Payload bytes of a reply code; -1 for a variable reply.
int HalReplyPayloadLength(quint8 code);

enum class THalReplyScan {
    Incomplete,  // more bytes must come
    Complete,    // `length` wire bytes make the reply; `text` is its reply text
    Malformed,   // the bytes after the reply start are no reply: drop the start and read on
};
// Reads one reply at the front of `wire` (which begins with 0x80).
THalReplyScan ScanHalReply(const QByteArray& wire, QByteArray& text, int& length);
