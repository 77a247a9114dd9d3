#pragma once
// Texts of the HF terminal's status bar. Main thread.

#include <QByteArray>

// Panel 1: the link mode name; for a mode code above 2 the direction (1 ": Send", 2 ": Receive",
// 3 ": Monitor", 4 ": Standby"); then the link phase (2 ": Phasing", 3 ": Traffic", 4 ": Idle",
// 5 ": Request", 6 ": Retry", 8 ": Occupied", 9 ": FreeSig").
QByteArray TerminalLinkStatusText(const QByteArray& modeName, int modeCode, int direction, int phase);
