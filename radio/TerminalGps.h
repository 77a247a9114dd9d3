#pragma once
// TTerminalGps: while the HF terminal runs and the data input window is not open, the NMEA 0183
// sentences of a GPS on the modem keep the station's own position current (RMC first; GGA-type
// sentences only until an RMC was seen; GLL only until either was seen). Main thread; the driver's
// queue is filled by the driver's own thread.

#include <QByteArray>

#include <functional>

#include "ProgramClock.h"

class TTerminalCore;

struct TNmeaFix {
    TDateTime Time = 0;
    double Latitude, Longitude, Speed, Course;
    TNmeaFix();
};

class TTerminalGps
{
public:
    explicit TTerminalGps(TTerminalCore& core);
    void Install();  // the core's ReadGpsInput hook

    // The data input window is open (it reads the GPS itself). Empty: never.
    std::function<bool()> DataInputOpen;
    // A new fix was stored (the position report window is told). Empty: nothing.
    std::function<void()> FixStored;

    void ReadGpsInput();
    // One sentence into the fix being built; false when it was skipped.
    bool TakeSentence(const QByteArray& sentence, TNmeaFix& fix);

    TDateTime LastFixTime = 0;
    bool RmcSeen = false, GgaSeen = false;
    bool GpsOk() const;  // a fix less than 60 s old

private:
    TTerminalCore& core_;
};
