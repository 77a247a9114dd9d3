#pragma once
// The HF terminal's modem start and initialisation (TTerminalCore::StartModem and
// TTerminalCore::InitializeModem live in TerminalModem.cpp): the rules that need no driver are here.
// Plain routines without state.

#include <QByteArray>

#include "ConnectionSettings.h"  // IsLocalLoopType
#include "ProgramClock.h"

class TIniFile2;

inline constexpr char TerminalDefaultPortSpec[] = "COM1:57600,N,8,1";
inline constexpr char TerminalLocalLoopPortSpec[] = ":57600,N,8,1";
inline constexpr char TerminalNoPort[] = "<none>";
// The firmware versions the PTC-II checks ask for.
inline constexpr char PtcBinaryFirmware[] = "2.4";
inline constexpr char PtcReminderFirmware[] = "3.3a";
inline constexpr char FirmwareNagKey[] = "PTC-II Ver3.3a firmware nag";
inline constexpr char FirmwareNagDateKey[] = "PTC-II Ver3.3a firmware nag-date";
inline constexpr int FirmwareNagDays = 7;

// The port description the terminal opens: "<none>" gives empty; a serial description gets its
// missing fields from "COM1:57600,N,8,1" (":57600,N,8,1" for the local loop); network ports stay.
QByteArray CompleteTerminalPortText(const QByteArray& path, const QByteArray& modemType);
// "<type> Tune Power Percent" as a fraction: below 0.01 gives 0.01, above 1.0 the default 0.15;
// unreadable text the default.
double TunePowerFromPercent(const QByteArray& text);
// The error box text of a failed initialisation, without the window's closing line.
QByteArray InitFailureText(const QByteArray& modemType);
// The question that offers FBB ASCII on old PTC-II firmware.
QByteArray FirmwareLevelQuestion(const QByteArray& firmware);
// The firmware update reminder.
QByteArray FirmwareReminderText();
// Whether the reminder is due: not when it was accepted less than 7 days ago; an older acceptance
// clears both keys.
bool FirmwareReminderDue(TIniFile2& common, TDateTime now);
// Whether the modem's firmware text is below the version (VersionTextToNumber order).
bool FirmwareBelow(const QByteArray& firmware, const QByteArray& version);
