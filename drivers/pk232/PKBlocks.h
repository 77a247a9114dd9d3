#pragma once
// Blocks of the PK-232 host mode, both directions: SOH, CTL byte, body, ETB. Inside the body every
// SOH, DLE and ETB is preceded by a DLE; nothing else is stuffed. The CTL byte tells the kind:
// 0x4F command (0x40 + n - 1 a command of packet channel n), 0x20 data (0x20 + n - 1 data of channel
// n), and from the controller 0x3F monitored traffic, 0x30 + n - 1 received data, 0x2x the echo of
// sent data, 0x4x command acknowledgements, 0x5x link messages (0x5F 'X' 'X' 0x00 the
// acknowledgement of a data block).
//
// Pure functions; safe from any thread.

#include <QByteArray>
#include <QtGlobal>

inline constexpr char PkSoh = 0x01;
inline constexpr char PkEtb = 0x17;
inline constexpr char PkDle = 0x10;
inline constexpr char PkCommandCtl = 0x4F;
inline constexpr char PkMonitorCtl = 0x3F;
inline constexpr char PkChannelCommandCtl = 0x40;
inline constexpr char PkDataCtl = 0x20;
inline constexpr char PkLinkCtl = 0x50;
// What is written to regain the command prompt.
inline constexpr char PkXon = 0x11;
inline constexpr char PkCan = 0x18;
inline constexpr char PkCtrlC = 0x03;

QByteArray PkStuff(const QByteArray& body);
// Every DLE removed and the byte after it kept.
QByteArray PkUnstuff(const QByteArray& stuffed);
// SOH, ctl, the stuffed body, ETB.
QByteArray PkBlock(char ctl, const QByteArray& body);
// The CTL of a channel block: base + n - 1 for channels 1 to 10, the base itself for any other.
char PkChannelCtl(char base, int channel);
// The changeover block and the block that leaves host mode.
QByteArray PkChangeoverBlock();
QByteArray PkLeaveHostBlock();

// The log form of a block: every byte as "[" + name + "]" ("SOH ", "dataCTL " for 0x3F, "cmdCTL " for
// 0x4F, "ETB ", "CMD " for 0x03, "DLE ") or as two hexadecimal digits; at most maxBytes, then "...".
QByteArray PkLogForm(const QByteArray& bytes, int maxBytes);

// Cuts the next block out of the received bytes. Bytes before its SOH leave the buffer into
// `discarded` (all of them when there is no SOH). The block is found once the buffer holds at least
// four bytes and an ETB: from the byte after the SOH a DLE makes the next byte plain, a plain SOH
// starts the block again there, the first plain ETB ends it. The block (SOH to ETB, DLEs removed)
// leaves the buffer; false when none is complete (what may still become one stays).
bool TakePkBlock(QByteArray& buffer, QByteArray& block, QByteArray& discarded);
