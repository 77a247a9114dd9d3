#pragma once
// Frames of the Kantronics host mode and the model table of the KAM family. A frame is FEND, type
// ('C' command, 'D' data, 'S' status, '?' link status, ...), radio port character, stream
// character ('0' for the command stream, 'A' + n - 1 for packet channel n), payload, FEND. Data
// payloads are escaped (0xDB -> 0xDB 0xDD first, then 0xC0 -> 0xDB 0xDC); command texts are not.
// An immediate frame is FEND, one code byte, FEND.
//
// Pure functions and values; safe from any thread.

#include <QByteArray>
#include <QtGlobal>

#include <initializer_list>

inline constexpr char KamFend = char(0xC0);
inline constexpr char KamFesc = char(0xDB);
inline constexpr char KamTfend = char(0xDC);
inline constexpr char KamTfesc = char(0xDD);

// Immediate codes.
inline constexpr char KamLinkPoll = '?';
inline constexpr char KamAbort = 'X';        // before a connect and when leaving a mode
inline constexpr char KamOrderlyDisconnect = 'D';
inline constexpr char KamHardDisconnect = 'A';
inline constexpr char KamBreakIn = 'T';      // also the start of unproto
inline constexpr char KamFlush = char(0x18);
inline constexpr char KamChangeover = 'E';   // queued as a frame on the data queue
inline constexpr char KamLeaveHost = 'q';

inline constexpr int KamDataPartLength = 254;  // SendData cuts into parts of this size

// The bytes as a byte string.
inline QByteArray KamBytes(std::initializer_list<char> bytes)
{
    return QByteArray(bytes.begin(), qsizetype(bytes.size()));
}

QByteArray KamEscape(const QByteArray& data);
// 0xDB 0xDC -> 0xC0, then 0xDB 0xDD -> 0xDB.
QByteArray KamUnescape(const QByteArray& data);

// The stream letter of packet channel n (1 based).
inline char KamStreamLetter(int channel)
{
    return char('A' + channel - 1);
}
// FEND 'C' port stream text FEND; the text is not escaped.
QByteArray KamCommandFrame(char port, char stream, const QByteArray& text);
// FEND 'D' port stream escaped-data FEND.
QByteArray KamDataFrame(char port, char stream, const QByteArray& data);
QByteArray KamImmediateFrame(char code);

// One frame cut out of the received bytes.
struct TKamFrame {
    QByteArray Raw;      // FEND to FEND, as received
    char Type = 0;       // frame byte 2
    char Stream = 0;     // frame byte 4
    int Channel = 0;     // 0 for the stream '0' (or a frame too short to carry one), else stream - 0x40
    QByteArray Payload;  // after the four header bytes up to the closing FEND, unescaped
};
// Cuts the next frame out of the buffer: the first FEND is found; nothing happens until at least four
// bytes follow it; a run of FENDs counts as one start; the frame ends at the next FEND. The frame and
// everything before it leave the buffer. False (buffer unchanged) when no whole frame is there.
bool TakeKamFrame(QByteArray& buffer, TKamFrame& frame);

// The number of a "FREE BYTES" report in a reply payload: the text after "FREE BYTES", trimmed and
// cut at the first CR; with a "/" the part before it in packet mode, after it otherwise; its first
// token as a number (0 when none). False when the payload holds no report.
bool ParseKamFreeBytes(const QByteArray& payload, bool packetMode, int& freeBytes);

// What a link-status answer (mode letter, phase, flags F, flags G) says.
struct TKamLinkStatus {
    quint8 Submode = 0;
    quint8 StatusCode = 0;
    quint8 LinkState = 0;  // the new link state of the default link
    quint8 Direction = 0;
};
// `bytes` holds at least four bytes; `mode` and `linkState` are the driver's; `freesig` tells whether a
// FREESIG report arrived lately.
TKamLinkStatus DecodeKamLinkStatus(const QByteArray& bytes, int mode, quint8 linkState, bool freesig);

// Differences between the models of the family (chosen by the exact modem type text).
enum class TKamTxLevel { None, XM, XMITLVL };
struct TKamModel {
    char CommandPort = '2';
    bool SingleValues = false;   // "MAXUSERS 10", "CRSUP OFF", ... instead of the pair forms
    bool SingleMonitor = false;  // "MON ON" instead of "MON ON/OFF"
    bool ShiftModem = true;      // "SHIFT MODEM" in the tone commands
    bool PmodePacket = false;    // "PMODE PACKET" after a Ctrl-C start, else "PMODE NONE"
    bool HostSettings = true;    // "XMITECHO ON", "AUTOCR 0", "CRADD OFF", "ARQID 0", "ARQBBS OFF", "PTHUFF ON"
    TKamTxLevel TxLevel = TKamTxLevel::None;
};
TKamModel KamModelOf(const QByteArray& modemType);

// The transmit level command for the packet parameter "Tx Level" (empty when none is sent).
QByteArray KamTxLevelCommand(TKamTxLevel kind, int level);
