/*
 * Turns received bytes into readable text, picks the bytes that take a controller out of host
 * mode, collects typed keys, and reads port names and baud rates out of port description lists.
 * The functions keep no state of their own: the key buffer and the press count belong to the
 * caller and come in with each call. An empty result is the normal answer for an unknown type or
 * name, not an error.
 */
#include "DumbTerminal.h"

#include "DecoderSeams.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QByteArrayList>

#include <algorithm>

namespace {

bool DumbTerminalTypeIn(const QByteArray& type, const char* list)
{
    for (const QByteArray& item : QByteArray(list).split(','))
        if (TextEquals(item, type))
            return true;
    return false;
}

constexpr char kDumbKamTypes[] = "KAM+,KAM-98,KAM-XL,KPC-3";
constexpr char kDumbPtcTypes[] = "PTC-II,PTC-IIe,PTC-IIex,PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400";
constexpr char kDumbPkTypes[] = "PK-232,PK-900,DSP-1232,DSP-2232";

}  // namespace

QByteArray DumbTerminalDisplayText(const QByteArray& received)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray text;
    for (char c : received) {
        const quint8 b = quint8(c);
        // The CR branch below already gives both characters, so "A\r\nB" shows one line break, not
        // two; a lone LF leaves no trace.
        if (c == '\n')
            continue;
        if (c == '\r')
            text += "\r\n";
        else if (b >= 0x20 && b <= 0x7F)
            text += c;
        else
            text += QByteArray("[") + hex[b >> 4] + hex[b & 15] + ']';
    }
    return text;
}

QByteArray DumbTerminalHostReset(const QByteArray& modemType, int press)
{
    if (DumbTerminalTypeIn(modemType, kDumbKamTypes))
        return QByteArray("\xC0q\xC0", 3);
    if (DumbTerminalTypeIn(modemType, kDumbPtcTypes))
        return press % 2 == 1 ? QByteArray("\xAA\xAA\x1F\x01\x05JHOST0GT", 13) : QByteArray("\xAA\xAA\x1F\xC1\x05JHOST0T\xFA", 13);
    if (DumbTerminalTypeIn(modemType, kDumbPkTypes))
        return QByteArray("\x17\x01OHON\x17", 7);
    return {};
}

bool DumbTerminalNeedsEscAfterReset(const QByteArray& modemType)
{
    return DumbTerminalTypeIn(modemType, kDumbPtcTypes);
}

QByteArray DumbTerminalTypedKey(QByteArray& buffer, char key, bool udpPort)
{
    buffer += key;
    // On a UDP port 'A', 'B', CR return nothing, nothing, then all three bytes together. The cast
    // makes 0x80 and above count as text; as a signed char they would be negative and flush the
    // buffer.
    if (udpPort && quint8(key) >= 0x20)
        return {};
    QByteArray out;
    out.swap(buffer);
    return out;
}

QByteArrayList ModemPortBoxNames(const QByteArrayList& modemPorts)
{
    QByteArrayList names;
    for (const QByteArray& description : modemPorts) {
        const QByteArray name = IsNetworkPortName(description) ? description : PortNameFromSpec(description);
        const bool listed = std::any_of(names.cbegin(), names.cend(), [&name](const QByteArray& n) { return TextEquals(n, name); });
        if (!name.isEmpty() && !listed)
            names << name;
    }
    return names;
}

QByteArray ModemPortBaud(const QByteArrayList& modemPorts, const QByteArray& name)
{
    for (const QByteArray& description : modemPorts) {
        const QByteArray baud = BaudTextFromSpec(description);
        // An entry of the right name without a baud rate does not end the search; a later one may
        // still supply it.
        if (TextEquals(PortNameFromSpec(description), name) && !baud.isEmpty())
            return baud;
    }
    return {};
}

QByteArrayList ScannedPortDescriptions()
{
    QByteArrayList scanned, descriptions;
    // The scan function is optional: when it is not set, both lists stay empty and the caller gets
    // no ports.
    if (DecoderSeams().GetComPortLists)
        DecoderSeams().GetComPortLists(scanned, &descriptions);
    return descriptions;
}
