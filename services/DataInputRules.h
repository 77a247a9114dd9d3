#pragma once
// The rules of the data input window (no widgets): which inputs count as active, what one 0.1 s
// tick reads and decides, which texts go over to the position report window, the close question,
// the PTC-II GPS port, and the log panel's freeze and the capture file.
//
// Threads: main thread only.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

struct TDisplayTimeFormat;

inline constexpr char DataInputSection[] = "Position Data Input";
inline constexpr char DataInputPlacementName[] = "Data Input Window2";

// The input switches of the window.
struct TDataInputSwitches {
    bool Nmea = false, Ptc2 = false, Raytech = false, DfW = false, Simulating = false;
    bool Gpsd = false;             // a GPS through a local gpsd
};
bool IsInputActive(const TDataInputSwitches& s);
// The close question while an input box is checked; empty when the window closes without asking
// (no input checked, or the main window, the session or the position window is closing it).
QByteArray DataInputCloseQuestion(const TDataInputSwitches& s, bool mainClosing, bool sessionEnding,
                                  bool positionWindowClosingIt);

// The quick port choice of a port list text: true when the list is empty (port empty) or holds one
// COM port at 4800 baud or with no baud (port its name); false when the settings button must serve.
bool QuickPortChoice(const QByteArray& portList, QByteArray& port);
// The port list of a quick choice: the port at 4800 baud with no sentence filter.
QByteArray QuickPortList(const QByteArray& port);

// The boxes of the data input window whose texts go to the position window.
struct TDataInputTexts {
    QByteArray InputLatitude, InputLongitude, InputDateTime;
    QByteArray AvgCourse, AvgSpeed, AvgWindDir, AvgWindSpeed;
};
// The position window's boxes that get a text; an empty member stays as it is.
struct TPositionPush {
    QByteArray LatBox, LonBox, DateTimeBox, CourseBox, SpeedBox, WindDirectionBox, WindSpeedBox;
};
// Position and time as latest values, course, speed and wind as averages; the time re-written in the
// position window's display format.
TPositionPush PositionPushTexts(const TDataInputTexts& texts, const TDisplayTimeFormat& format);

// What one tick does besides the simulator and the navigation programs.
struct TDataInputTickActions {
    bool ReadPorts = false;        // read every open port of the list
    bool RefreshPortStatus = false;
    bool NoDataLabel = false;      // NMEAlabel := "No NMEA data"
    bool ClearData = false;        // no fix for 30 s: clear once
    bool ReadModem = false;        // PTC-II GPS input due
};

class TDataInputTicker
{
public:
    TDateTime LastInputRead = 0, LastStatusUpdate = 0, LastModemRead = 0;
    bool ClearingArmed = true;     // a valid fix re-arms it

    // `lastDataTime` and `lastFixTime` are the reader's (program time of the last position sentence
    // and of the last valid fix).
    TDataInputTickActions Tick(TDateTime now, const TDataInputSwitches& s, TDateTime lastDataTime,
                               TDateTime lastFixTime);
};

// "NMEA data: " + keys, or "No NMEA data" when there are none.
QByteArray NmeaLabelText(const QByteArray& receivedKeys);
// The modem port for the GPS input: [Hardware] "<type> Port" (empty: "COM1:38400,N,8,1"); a
// serial description is completed from "COM1:57600,N,8,1".
QByteArray ModemGpsPort(const QByteArray& configured);

// The log panel keeps the last DataInputLogLines lines. While frozen, lines are held (the last
// DataInputLogLines of them: a device talks on however long the panel stays frozen); the first line
// after unfreezing brings them along.
inline constexpr int DataInputLogLines = 1000;
class TLogHold
{
public:
    bool Frozen = false;
    // The lines to append to the panel now (none while frozen).
    QByteArrayList Take(const QByteArray& line);
    int HeldCount() const { return int(held_.size()); }

private:
    QByteArrayList held_;
};

// Capture file: the proposed name "<folder>NMEA files/NMEA-yyyymmdd-hhnn.txt" (folder with its
// trailing "/"), the chosen name with ".txt" added unless it ends in ".txt" or ".log", and one line.
QByteArray CaptureProposedName(const QByteArray& captureFolder, TDateTime now);
QByteArray CaptureFileName(const QByteArray& chosen);
QByteArray CaptureLine(TDateTime now, const QByteArray& line);
