/*
 * Turns commands and transmit data into wire bytes and cuts single replies off the front of a
 * received buffer. The reply scan asks the length table how many payload pairs follow the code and
 * walks them pair by pair. Nothing is kept between calls, so an incomplete reply is scanned again
 * from its start once more bytes are there.
 */
#include "HALFrames.h"

QByteArray HalCommandBytes(const QByteArray& command)
{
    QByteArray wire;
    wire.reserve(command.size() * 2);
    for (char c : command) {
        wire += HalReplyStart;
        wire += c;
    }
    return wire;
}

QByteArray HalEscapeData(const QByteArray& data)
{
    QByteArray wire;
    wire.reserve(data.size() + 8);
    for (char c : data) {
        if (c == HalDataEscape || c == HalReplyStart)
            wire += HalDataEscape;
        wire += c;
    }
    return wire;
}

int HalDataLength(const QByteArray& escaped)
{
    int length = 0;
    // An escape and the byte behind it count as one: 41 81 80 81 81 gives 3.
    for (qsizetype at = 0; at < escaped.size(); ++at, ++length)
        if (escaped.at(at) == HalDataEscape)
            ++at;
    return length;
}

int HalReplyPayloadLength(quint8 code)
{
    if (code >= 0x20 && code <= 0x2F)
        return -1;
    switch (code) {
    case 0x70:
        return 8;
    case 0x71: case 0x73: case 0x74: case 0x7A: case 0x7D: case 0x7E: case 0xA3:
        return 1;
    case 0x72:
        return 14;
    case 0x75:
        return 4;
    case 0x76: case 0x77: case 0x78: case 0x79: case 0x7B: case 0x7C: case 0x7F: case 0xA0: case 0xA1:
        return 2;
    case 0xA2:
        return 3;
    default:
        return 0;
    }
}

THalReplyScan ScanHalReply(const QByteArray& wire, QByteArray& text, int& length)
{
    text.clear();
    length = 0;
    if (wire.size() < 2)
        return THalReplyScan::Incomplete;
    const int payload = HalReplyPayloadLength(quint8(wire.at(1)));
    text += wire.at(1);
    qsizetype at = 2;
    for (int count = 0;; ++count) {
        if (payload >= 0 && count == payload)
            break;
        // Checked before the next byte is asked for, so an endless reply is rejected at once: 256
        // text bytes and the closing zero pass, a 257th text byte does not.
        if (payload < 0 && count > HalVariableReplyLimit)
            return THalReplyScan::Malformed;
        if (at >= wire.size())
            return THalReplyScan::Incomplete;
        if (wire.at(at) != HalReplyStart)
            return THalReplyScan::Malformed;  // a payload byte without its prefix
        if (at + 1 >= wire.size())
            return THalReplyScan::Incomplete;
        const char byte = wire.at(at + 1);
        text += byte;
        at += 2;
        // The closing zero stays in the text.
        if (payload < 0 && byte == 0)
            break;
    }
    length = int(at);
    return THalReplyScan::Complete;
}
