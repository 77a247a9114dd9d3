#pragma once
// The HF terminal's link control and supervision (the TTerminalCore members live in
// TerminalLink.cpp): the rules that need no driver are here. Plain routines without state.

#include <QByteArray>

#include "ProgramClock.h"

// Minutes without traffic before a link is disconnected.
inline constexpr int OutgoingActivityMinutes = 5;
inline constexpr int IncomingActivityMinutes = 3;
inline constexpr int DirtyDisconnectSeconds = 60;
inline constexpr int AutocallHoldOffSeconds = 30;

// The call to connect to from the station box text (already mapped to its station name):
// upper-cased and trimmed; with "(" cut before it in the modes 3..9, without "(" cut to 8
// characters; empty when not a valid call sign or "STANDBY" / "SCAN".
QByteArray ConnectTargetFromText(const QByteArray& text, int displayMode);
// The connect repeats of an expanded channel list: 3 x the item count of the group whose item
// begins with the frequency text (the last group when none), + 3; 0 for an empty or scan list.
int ConnectRepeatsFromList(const QByteArray& channelList, bool isScanList, const QByteArray& frequencyText);
// The activity time-out of a link as a TDateTime span.
double ActivityTimeout(bool outgoing);
// A "Time Limits" value "minutes,message": minutes (-1000 when empty) and the trimmed message.
void ParseTimeLimitSetting(const QByteArray& value, double& minutes, QByteArray& message);
