#pragma once
// Mode codes of the modems and their bit sets: the one definition shared by the foundation (the
// systems list's frequency lists take a modem's mode set as a value) and the drivers (drivers/).
// Nothing here opens a port. Safe from any thread.

#include <QtGlobal>

// Mode codes; a mode set has bit (1 << code) for each mode offered.
enum TDecoderMode : int {
    dmNone = 0,          // not yet known
    dmInitializing = 1,
    dmInitFailed = 2,
    dmPactor = 3,        // Pactor, level not known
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
    dmLocal = 21,
};
// Codes 14 and 15 are not used. Robust and Longpath exist only as words in mode lists.

using TDecoderModes = quint32;

constexpr TDecoderModes DecoderModeBit(TDecoderMode mode)
{
    return TDecoderModes(1) << int(mode);
}

constexpr bool HasDecoderMode(TDecoderModes modes, TDecoderMode mode)
{
    return (modes & DecoderModeBit(mode)) != 0;
}
