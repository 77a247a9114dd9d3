#pragma once
// What a PTC-II reports, turned into the base's link model: the link state fields of
// TPTC2Control that the status bytes and link texts change, and the tables of the status decoder.
// The decoders themselves are members of TPTC2Control (PTC2Status.cpp): DecodeStatus,
// DecodeLinkText, HandleDisconnect, CheckDisconnectDeadline. They run inside ProcessInput on the
// thread that polls the driver (main thread, or the radio thread under PollLock).

#include "DecoderModes.h"
#include "ProgramClock.h"

#include <QByteArray>

struct TPTC2Version;

struct TPTC2LinkStatus {
    int SpeedLevel = 0;          // level index from the status plus 1
    QByteArray SpeedText;        // "600"
    QByteArray SpeedLabel;       // "SL3 (600)"
    int FrequencyError = -1000;  // Hz; -1000 when the status had none
    int LinkStartFrequencyError = -1000;
    bool LinkStartErrorTaken = false;
    bool ConnectSent = false;           // this station sent "C" (or the modem said "CALLING")
    bool IdSent = false;                // an identification after a disconnect is running
    bool StatusDisconnectArmed = false; // the next idle status ends the link
    TDateTime DisconnectDeadline = 0;   // 0: none
    bool DisableConnectionsLater = false;
    bool CWIDOffForConnect = false;
    bool BreakInPending = false;
    bool ChangeoverPending = false;
    bool TerminalFax = false;  // the fax window's terminal-fax setting
    bool CWFixedSpeed = false; // CW terminal at a fixed speed (Ctrl-F sent)
    TDateTime InitializedTime = 0;  // last mode set-up
    TDateTime ConnectFrameShownTime = 0;  // when a window last showed ConnectFrameText; 0 = not yet
};

// Speed text of a level index for a link submode; false when the index is outside its row.
bool PTC2SpeedText(int submode, int index, QByteArray& text);
// 2 for Pactor1 and Pactor2, 6 for Pactor3, 10 for Pactor4, else 0.
int PTC2MaxSpeedLevel(int submode);
// The mode set a modem offers, by its version.
TDecoderModes PTC2SupportedModes(const TPTC2Version& version);
