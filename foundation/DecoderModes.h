#pragma once
// Mode codes of the modems and the smallest face of the modem driver base class that the
// foundation needs: the set of modes a modem offers. The drivers (drivers/) derive from TDecoder
// and extend it; nothing here opens a port.

#include <QtGlobal>

// Mode codes; a mode set has bit (1 << code) for each mode offered.
enum TDecoderMode : int {
    dmPactor = 3,
    dmPactor1 = 4,
    dmPactor2 = 5,
    dmPactor3 = 6,
    dmPactor4 = 7,
    dmClover = 8,
    dmGTor = 9,
    dmAmtor = 10,
    dmSitor = 11,
    dmPacket = 12,
    dmFax = 13,
    dmFEC = 16,
    dmRTTY = 17,
    dmCW = 18,
    dmRobust = 19,
    dmLongpath = 20,
};

using TDecoderModes = quint32;

constexpr TDecoderModes DecoderModeBit(TDecoderMode mode)
{
    return TDecoderModes(1) << int(mode);
}

constexpr bool HasDecoderMode(TDecoderModes modes, TDecoderMode mode)
{
    return (modes & DecoderModeBit(mode)) != 0;
}

// Base of every modem driver. Thread use: GetSupportedModes may be called from any thread.
class TDecoder
{
public:
    virtual ~TDecoder() = default;
    // The modes this modem offers; the base driver offers Pactor-1 alone.
    virtual TDecoderModes GetSupportedModes() const { return DecoderModeBit(dmPactor1); }
};
