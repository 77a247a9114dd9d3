#pragma once
// Mode set-up of the PTC-II driver: TPTC2Control::SetUpMode (what Initialize runs), SetShiftTones
// and SendCWIdentification are defined in PTC2Modes.cpp. They run on the main thread (the owning
// window) and wait for the modem by polling.

#include <QByteArray>

// "CWS " value for a CW speed in words per minute: speed x 5 above 7, 40 for 1 to 7, empty for 0.
QByteArray PTC2CWSpeedValue(int speed);
// The mark and space tones for a shift: half the shift (truncated) is negated unless the radio is
// on USB (2), or on FSK/AFSK (4, 5) with "Radio FSK reverse".
void PTC2ShiftTones(int center, int shift, int radioMode, bool fskReverse, int& mark, int& space);
