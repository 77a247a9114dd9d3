/*
 * Frames bytes into host-mode blocks, finds such blocks in a received stream and prints them for
 * the log. PkBlock is the one builder, and the changeover and leave-host blocks go through it.
 * TakePkBlock works the other way on a buffer that the caller keeps between calls, and hands out
 * blocks with the stuffing already gone. Nothing is remembered here from one call to the next.
 */
#include "PKBlocks.h"

#include "NumberText.h"
#include "TextUtils.h"

QByteArray PkStuff(const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size() + 8);
    for (char c : body) {
        // In hex, 41 17 42 goes out as 41 10 17 42, so the reader can tell this ETB from the block
        // end.
        if (c == PkSoh || c == PkDle || c == PkEtb)
            out.append(PkDle);
        out.append(c);
    }
    return out;
}

QByteArray PkUnstuff(const QByteArray& stuffed)
{
    QByteArray out;
    out.reserve(stuffed.size());
    for (qsizetype i = 0; i < stuffed.size(); ++i) {
        if (stuffed.at(i) == PkDle && i + 1 < stuffed.size())
            ++i;
        else if (stuffed.at(i) == PkDle)
            continue;
        out.append(stuffed.at(i));
    }
    return out;
}

QByteArray PkBlock(char ctl, const QByteArray& body)
{
    QByteArray block(1, PkSoh);
    block.append(ctl);
    block.append(PkStuff(body));
    block.append(PkEtb);
    return block;
}

char PkChannelCtl(char base, int channel)
{
    // Channel 10 over base 0x40 gives 0x49, short of PkCommandCtl; channels 0 and 11 give 0x40,
    // the same CTL as channel 1.
    return channel >= 1 && channel <= 10 ? char(base + channel - 1) : base;
}

QByteArray PkChangeoverBlock()
{
    return PkBlock(PkDataCtl, QByteArray(1, char(0x1A)));
}

QByteArray PkLeaveHostBlock()
{
    return PkBlock(PkCommandCtl, QByteArrayLiteral("HON"));
}

QByteArray PkLogForm(const QByteArray& bytes, int maxBytes)
{
    QByteArray out;
    const qsizetype n = qMin<qsizetype>(bytes.size(), qMax(maxBytes, 0));
    for (qsizetype i = 0; i < n; ++i) {
        const quint8 b = quint8(bytes.at(i));
        out.append('[');
        switch (b) {
        case 0x01:
            out.append("SOH ");
            break;
        case 0x3F:
            out.append("dataCTL ");
            break;
        case 0x4F:
            out.append("cmdCTL ");
            break;
        case 0x17:
            out.append("ETB ");
            break;
        case 0x03:
            out.append("CMD ");
            break;
        case 0x10:
            out.append("DLE ");
            break;
        default:
            out.append(IntToHexDigits(b, 2));
            break;
        }
        out.append(']');
    }
    if (bytes.size() > n)
        out.append("...");
    return out;
}

bool TakePkBlock(QByteArray& buffer, QByteArray& block, QByteArray& discarded)
{
    discarded.clear();
    const qsizetype soh = buffer.indexOf(PkSoh);
    if (soh < 0) {
        // Host-mode traffic always begins with an SOH: what came before one is lost anyway.
        discarded.swap(buffer);
        return false;
    }
    if (soh > 0) {
        discarded = buffer.left(soh);
        buffer.remove(0, soh);
    }
    // The ETB found here may be a stuffed one: this only spares a scan that cannot succeed, and
    // the loop below decides.
    if (buffer.size() < 4 || buffer.indexOf(PkEtb) < 0)
        return false;
    qsizetype start = 0;
    for (qsizetype i = 1; i < buffer.size(); ++i) {
        const char c = buffer.at(i);
        if (c == PkDle) {
            ++i;  // the next byte is plain
        } else if (c == PkSoh) {
            // What stood before this SOH leaves the buffer with the block and is not reported in
            // discarded.
            start = i;
        } else if (c == PkEtb) {
            const QByteArray raw = buffer.mid(start, i - start + 1);
            buffer.remove(0, i + 1);
            // In hex, 01 2F 10 17 17 becomes 01 2F 17 17. The body may now hold a plain ETB, so
            // the result must not be scanned for its end again.
            block = QByteArray(1, PkSoh) + PkUnstuff(raw.mid(1, raw.size() - 2)) + PkEtb;
            return true;
        }
    }
    return false;
}

