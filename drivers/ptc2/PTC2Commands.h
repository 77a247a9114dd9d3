#pragma once
// How the PTC-II driver carries out the base's operations with PTC-II commands: amplitudes, tones,
// CW/RTTY/FEC settings, calls and selcal, connects and disconnects on the Pactor and packet
// channels, unproto, tone generator, break-in and change-over, packet mode, fax and spectrum
// streams, the scan lock and radio commands through the modem's transceiver port. The operations
// are members of TPTC2Control (PTC2Commands.cpp) and run on the thread that owns the driver (main
// thread, or the radio thread under PollLock for the radio requests of Poll). The plain rules
// below have no state and are safe from any thread.

#include <QByteArray>

struct TRadioOutputParams;

// The unproto mode number of an unproto text ("P3 1400 long" gives 38).
int PTC2UnprotoModeNumber(const QByteArray& text);

// Amplitude limits by the configured modem type: "PTC-II" 10..1000, "PTC-IIe" 20..2000, others
// 30..3000.
int PTC2MaxAmplitude(const QByteArray& modemType);
int PTC2MinAmplitude(const QByteArray& modemType);
// level x sqrt(scale) rounded half to even and kept within [minimum, maximum]; 0 (send nothing)
// when the rounded value is not above 0.
int PTC2AmplitudeValue(int level, double scale, int minimum, int maximum);

// Chunk size of packet data for a port's packet length: 120 for 0 (or less), 255 from 256 on.
int PTC2PacketChunkSize(int packetLength);
// Whether a baud text is valid for a radio port's modem ("DSP", "AFSK" or "FSK").
bool PTC2PortBaudValid(const QByteArray& modem, const QByteArray& baud);

// Modem types whose transceiver type line carries the RS-232 flag (" V"/" T").
bool PTC2TrxInterfaceType(const QByteArray& modemType);
// The "TRX TY" line sent before the first radio command; `noVfo`: firmware 3.1n.
QByteArray PTC2TrxTypeLine(const QByteArray& modemType, const TRadioOutputParams& request, bool noVfo);
// The "TRX TY" line sent before the first frequency the modem sets itself.
QByteArray PTC2FrequencyTypeLine(const QByteArray& modemType, const TRadioOutputParams& request);
// Radio commands passed as text rather than hex ("TRX T FA7070000;").
bool PTC2RadioTakesText(const QByteArray& radioType);

// The connect path of a channel target: " v " and " via " become a blank.
QByteArray PTC2ConnectPath(const QByteArray& target);
