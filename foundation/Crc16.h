#pragma once
// CRC-16 of the program's file and block formats: polynomial 0x1021, most significant bit first,
// no reflection, no final XOR (started at 0 it is CRC-16/XMODEM). Chain by passing the last result.

#include <QByteArray>
#include <QtGlobal>

quint16 UpdateCrc16(const QByteArray& text, quint16 crc);
quint16 UpdateCrc16(const char* data, qsizetype length, quint16 crc);
// The register after `count` zero bytes from crc, in a few steps however many. It joins the CRCs of
// pieces worked out apart: UpdateCrc16(a + b, crc) equals
// Crc16AfterZeros(UpdateCrc16(a, crc), b.size()) ^ UpdateCrc16(b, 0).
quint16 Crc16AfterZeros(quint16 crc, quint64 count);
