/*
 * Turns commands and data into host-mode frames, cuts received bytes back into frames and reads
 * the free-byte and link-status answers. Escaping and unescaping undo each other only because of
 * the order of their two replacements. Nothing here keeps state: the receive buffer belongs to the
 * caller and shrinks only when TakeKamFrame returns true. KamModelOf supplies the level kind that
 * KamTxLevelCommand takes.
 */
#include "KAMFrames.h"

#include "Decoder.h"

#include "NumberText.h"
#include "TextUtils.h"

QByteArray KamEscape(const QByteArray& data)
{
    QByteArray out = data;
    // The escape byte goes first: the FEND step adds 0xDB bytes of its own, and a later 0xDB step
    // would turn its 0xDB 0xDC into 0xDB 0xDD 0xDC.
    out.replace(QByteArray(1, KamFesc), KamBytes({KamFesc, KamTfesc}));
    out.replace(QByteArray(1, KamFend), KamBytes({KamFesc, KamTfend}));
    return out;
}

QByteArray KamUnescape(const QByteArray& data)
{
    QByteArray out = data;
    // The data bytes 0xDB 0xDC travel as 0xDB 0xDD 0xDC. Undoing 0xDB 0xDD first would leave 0xDB
    // 0xDC, which the other step would then turn into a FEND.
    out.replace(KamBytes({KamFesc, KamTfend}), QByteArray(1, KamFend));
    out.replace(KamBytes({KamFesc, KamTfesc}), QByteArray(1, KamFesc));
    return out;
}

QByteArray KamCommandFrame(char port, char stream, const QByteArray& text)
{
    return KamBytes({KamFend, 'C', port, stream}) + text + KamFend;
}

QByteArray KamDataFrame(char port, char stream, const QByteArray& data)
{
    return KamBytes({KamFend, 'D', port, stream}) + KamEscape(data) + KamFend;
}

QByteArray KamImmediateFrame(char code)
{
    return KamBytes({KamFend, code, KamFend});
}

bool TakeKamFrame(QByteArray& buffer, TKamFrame& frame)
{
    const qsizetype first = buffer.indexOf(KamFend);
    if (first < 0 || buffer.size() - first - 1 < 4)
        return false;
    // Starting at the last FEND of a run keeps a closing FEND followed by an opening one from
    // being cut as an empty frame.
    qsizetype start = first;
    while (start + 1 < buffer.size() && buffer.at(start + 1) == KamFend)
        ++start;
    const qsizetype end = buffer.indexOf(KamFend, start + 1);
    if (end < 0)
        return false;
    frame = TKamFrame();
    frame.Raw = buffer.mid(start, end - start + 1);
    buffer.remove(0, end + 1);
    const QByteArray& raw = frame.Raw;
    frame.Type = raw.size() > 2 ? raw.at(1) : char(0);
    frame.Stream = raw.size() > 4 ? raw.at(3) : char(0);
    // 'A' is 0x41 and gives channel 1. A character below 0x40 would give a negative number, which
    // is raised to 0.
    frame.Channel = (raw.size() < 5 || frame.Stream == '0') ? 0 : quint8(frame.Stream) - 0x40;
    if (frame.Channel < 0)
        frame.Channel = 0;
    if (raw.size() > 5)
        frame.Payload = KamUnescape(raw.mid(4, raw.size() - 5));
    return true;
}

bool ParseKamFreeBytes(const QByteArray& payload, bool packetMode, int& freeBytes)
{
    const int at = PosNoCase(QByteArrayLiteral("FREE BYTES"), payload);
    if (at <= 0)
        return false;
    // The position is 1 based, so at - 1 is the offset and 10 the length of "FREE BYTES". From
    // "FREE BYTES 1500/3800" packet mode gets 1500, the other modes 3800.
    QByteArray text = TrimBlanks(payload.mid(at - 1 + 10));
    const qsizetype cr = text.indexOf('\r');
    if (cr >= 0)
        text.truncate(cr);
    const qsizetype slash = text.indexOf('/');
    if (slash >= 0)
        text = packetMode ? text.left(slash) : text.mid(slash + 1);
    const QByteArray token = NextToken(text, QByteArrayLiteral(" ,;/\r"));
    freeBytes = StrToIntDefault(token, 0);
    return true;
}

TKamLinkStatus DecodeKamLinkStatus(const QByteArray& bytes, int mode, quint8 linkState, bool freesig)
{
    TKamLinkStatus status;
    const char letter = bytes.at(0);
    const int phase = quint8(bytes.at(1)) & 7;
    const quint8 f = quint8(bytes.at(2));
    const quint8 g = quint8(bytes.at(3));

    if (phase == 6)
        status.Submode = lmUnproto;
    else if (letter == 'D' || letter == 'G')
        status.Submode = mode == dmSitor ? lmSitor : lmAmtor;
    else if (letter == 'H' || letter == 'I')
        status.Submode = lmPactor1;
    else if (letter == 'J')
        status.Submode = lmGTor;

    // Later rules override earlier ones.
    if (f & 0x02)
        status.StatusCode = 6;
    if (f & 0x08)
        status.StatusCode = 5;
    if (g & 0x04)
        status.StatusCode = 7;
    if (f & 0x0B)
        status.StatusCode = 3;
    if (f & 0x01)
        status.StatusCode = 4;

    status.LinkState = linkState;
    // The phase comes after the flags, so phases 0 and 1 replace a status code the flags chose;
    // phases 2 and 3 leave it and set only the link state.
    switch (phase) {
    case 0:
        status.StatusCode = 1;
        // A link being called, or in unproto, keeps its state although the controller still
        // reports phase 0.
        if (linkState != lsConnecting && linkState != lsUnproto)
            status.LinkState = lsIdle;
        break;
    case 1:
        status.StatusCode = 2;
        if (linkState == lsIdle)
            status.LinkState = lsLinkSetup;
        break;
    case 2:
        status.LinkState = lsConnected;
        break;
    case 3:
        status.LinkState = lsDisconnecting;
        break;
    default:
        break;
    }
    if (mode == dmSitor && status.StatusCode == 1)
        status.StatusCode = freesig ? 9 : 8;

    if (status.Submode == lmUnproto)
        status.Direction = 1;
    else if (phase == 0)
        status.Direction = 4;
    else
        status.Direction = (f & 0x20) ? 1 : 2;
    return status;
}


TKamModel KamModelOf(const QByteArray& modemType)
{
    // "KAM" has no branch: it and unlisted texts keep the defaults, with command port '2'.
    TKamModel model;
    if (modemType == "KAM-98") {
        model.CommandPort = '1';
        model.SingleValues = true;
        model.SingleMonitor = true;
        model.ShiftModem = false;
        model.PmodePacket = true;
        model.TxLevel = TKamTxLevel::XMITLVL;
    } else if (modemType == "KPC-3") {
        model.CommandPort = '1';
        model.SingleValues = true;
        model.HostSettings = false;
        model.TxLevel = TKamTxLevel::XM;
    } else if (modemType == "KAM-XL") {
        model.TxLevel = TKamTxLevel::XMITLVL;
    }
    return model;
}

QByteArray KamTxLevelCommand(TKamTxLevel kind, int level)
{
    if (level <= 0)
        return {};
    switch (kind) {
    case TKamTxLevel::XM: {
        // Both parts meet at 256 for level 128. Level 300 gives 172 / 15.7 = 10.96, rounded to 11,
        // so 267.
        const qint64 value = level <= 128 ? 2 * qint64(level) : RoundHalfEven((level - 128) / 15.7) + 256;
        return "XM " + QByteArray::number(qMin<qint64>(value, 502));
    }
    case TKamTxLevel::XMITLVL: {
        // Level 4000 is full scale, 255; level 1000 gives 63.75, sent as 64.
        const qint64 value = RoundHalfEven(level / 4000.0 * 255);
        return "XMITLVL " + QByteArray::number(qMin<qint64>(value, 255));
    }
    case TKamTxLevel::None:
        break;
    }
    return {};
}
