#pragma once
// The retrieval of a DR modem's internal event log, without widgets: the conversation at the
// modem's command prompt (wake it, identify the model once, "SYS LOG GET", the sector count, each
// sector after an ACK) as a state machine that the window steps with what its port read and the
// time. Every wait is bounded in seconds and none blocks: the window's timer drives it, so closing
// the window mid-fetch simply stops it. Main thread.

#include <QByteArray>

#include "FirmwareUpdate.h"
#include "ProgramClock.h"

inline constexpr char ModemLogSyn = 0x16;
inline constexpr int ModemLogSectorSize = 256;

// "<folder>Modem Log (<port>) yyyymmdd-hhnn.txt" for a COM port, an IPv4 address, "local" or
// "localhost"; else "<folder>ModemLog yyyymmdd-hhnn.txt".
QByteArray DefaultModemLogFileName(const QByteArray& folder, const QByteArray& port, TDateTime now);
// A sector's payload: every 0x00 and 0xFF byte removed.
QByteArray ModemLogPayload(const QByteArray& sector);
// The network-capable models double their 0xFF bytes over TCP (telnet); the port takes them back.
bool ModemLogTelnetModel(const QByteArray& model);

class TModemLogSession
{
public:
    enum class TPhase { Idle, Running, Queried, Fetched, Failed, Aborted, Cleared };

    // A query (the sector count) or, with `fetch`, the whole log.
    QByteArray Start(bool fetch, TDateTime now);
    // "sys log clear", then a new query.
    QByteArray StartClear(TDateTime now);
    QByteArray Step(const QByteArray& received, TDateTime now);
    void Abort() { aborted_ = true; }
    bool Running() const { return Phase == TPhase::Running; }
    void ForgetModem()
    {
        Model.clear();
        identified_ = false;
    }

    TPhase Phase = TPhase::Idle;
    QByteArray Status;  // what the progress label shows
    QByteArray Model, Version;
    int SectorCount = 0, SectorsRead = 0;
    QByteArray LogText;
    bool Identified() const { return identified_; }

private:
    enum class TStep { None, Wake, WakeEsc, LeaveSys, Ptcc, PtccZero, Ver, PtccRestore, LogGet, Count, Sector, FinalEsc, Clear };
    QByteArray Fail(const QByteArray& status, bool sendEsc, TDateTime now);
    QByteArray AfterPrompt(const QByteArray& reply, TDateTime now);
    QByteArray AfterIdentified(TDateTime now);
    QByteArray NextSector(TDateTime now);
    TModemChat chat_;
    TStep step_ = TStep::None;
    bool fetch_ = false, aborted_ = false, sectorError_ = false, identified_ = false;
    bool escPending_ = false;  // a last ESC goes out before the failure shows
    int ptcc_ = 0;
    QByteArray deferred_;
    TDateTime waitUntil_ = 0;
};
