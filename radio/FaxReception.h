#pragma once
// The rules of the fax reception window that need no widgets: the station and frequency lists of
// "WxFax.ini", the frequency a list entry tunes, whether the window yields its modem to the HF
// terminal, the first mode from the command line, and what each 50 ms tick decides for a fax
// picture (lines painted, manual and automatic start and stop, the size limit, the sidecar keys).
//
// Threads: main thread only (the window's tick and event handlers).

#include "FaxPicture.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>

class TFaxControl;
class TIniFile2;

inline constexpr char FaxStationsFileName[] = "WxFax.ini";
inline constexpr double FaxLowestKHz = 99.9;
inline constexpr double FaxBeyondKHz = 30000.1;  // first value not accepted
inline constexpr int FaxMinimumBaud = 38400;

// Receive modes of the window (driver mode codes).
inline constexpr int FaxModeFax = 13;
inline constexpr int FaxModeFEC = 16;
inline constexpr int FaxModeRTTY = 17;
inline constexpr int FaxModeCW = 18;

// "Fax", "FEC", "RTTY", "Morse" for the mode codes (the station-list names); "Fax" otherwise.
QByteArray FaxModeListName(int modeCode);
// The "Initial Mode" word written for a mode code: "Fax", "FEC", "RTTY" or "CW".
QByteArray FaxInitialModeWord(int modeCode);
// The mode an "Initial Mode" word starts: FEC, RTTY and CW by name (any case); anything else Fax.
int FaxModeFromInitialWord(const QByteArray& word);
// The first mode chosen on the command line: a first argument "Fax", "FEC", "RTTY" or "CW" (any
// case), then "/Mode=<word>" (trimmed) wherever it stands; `current` when neither is there.
QByteArray FaxInitialModeFromArguments(const QStringList& arguments, const QByteArray& current);

// --- Stations and frequencies --------------------------------------------------------------------

// The stations of a mode: the keys of section mode name + " Frequencies".
QByteArrayList FaxStations(const TIniFile2& stations, const QByteArray& modeName);
// A station's comma-separated frequencies, trimmed, empty entries dropped.
QByteArrayList FaxStationFrequencies(const TIniFile2& stations, const QByteArray& modeName,
                                     const QByteArray& station);
// The index of `wanted` in the list (any case), else 0; -1 for an empty list.
int FaxChooseEntry(const QByteArrayList& entries, const QByteArray& wanted);
// Settings keys of the last choices ("WxFax" section).
QByteArray FaxLastStationKey(const QByteArray& modeName);
QByteArray FaxLastFrequencyKey(const QByteArray& station, const QByteArray& modeName);

// What one frequency entry tunes.
struct TFaxTuning {
    bool Valid = false;
    double FrequencyKHz = 0;  // absolute value of the entry
    int RadioMode = 2;        // the radio mode to use (2 USB, 3 LSB for a negative fax entry)
    int ModemMode = FaxModeFax;  // the modem mode whose dial offset applies
};
// An entry counts when it is a number (a comma taken as the decimal point) whose absolute value
// is from 99.9 up to but excluding 30000.1 kHz. A radio mode outside 1..5 becomes USB; in fax
// mode a negative entry means LSB.
TFaxTuning FaxTuningForEntry(const QByteArray& entry, int modeCode, int radioMode);
// "Dial freq= " + the dial frequency (width 9, 3 decimals, one trailing 0 dropped) + the mode
// word; empty when the frequency comes to 0.
QByteArray FaxDialFrequencyText(const QByteArray& entry, double dialOffsetKHz, double modeOffsetKHz,
                                int radioMode);

// --- Modem and first checks -------------------------------------------------------------------------

// Whether the window gives up its modem to the HF terminal: not in a text mode, nor in fax mode
// while a picture is coming in (decoder state above Idle).
bool FaxCanYieldModem(int driverMode, int decoderState);
// The warning of a serial port too slow for fax; empty when the port is fine or not serial.
QByteArray FaxSlowPortText(bool serialPort, int baud, bool refusingMode);
// The reminder to update a PTC-II family modem (not the DR models) whose firmware is below 3.5;
// empty when none is due. At 115200 baud or more on a serial port it adds the 57600-baud advice.
QByteArray FaxFirmwareReminderText(const QByteArray& modemType, const QByteArray& firmwareVersion, bool serialPort,
                                   int baud);

// --- Tick decisions in fax mode ---------------------------------------------------------------------

// What the window shows after a tick (it applies these to its controls).
struct TFaxTickResult {
    QByteArray StatusText;  // panel 0; empty: leave
    QByteArray Caption;     // new window caption; empty: leave
    bool PictureStarted = false;
    bool PictureFiled = false;
};

class TFaxReception
{
public:
    TFaxReception(TFaxControl& decoder, TFaxPicture& picture) : fax_(decoder), picture_(picture) {}

    QByteArray FaxFilesFolder;
    double FrequencyKHz = 0;
    int LPMSetting = 0;
    int IOCSetting = 0;
    int LineLimit = 1500;

    bool StartRequested = false;
    bool StopRequested = false;
    bool StopIssued = false;
    bool PictureActive = false;
    bool Oversize = false;
    TDateTime PictureStartTime = 0;

    // Whether "Stop" does something now (a manual start pending, or a picture being received
    // without a pending stop).
    bool StopAllowed() const;
    // Takes every waiting line into the picture and updates the sidecar's LPM and IOC once the
    // decoder is phased; then status panel 0.
    void TakeLines(TFaxTickResult& result);
    // Manual and automatic start and stop, the size limit, picture start and filing.
    void StartStopStep(TFaxTickResult& result);
    // Both, in the tick's order.
    TFaxTickResult Tick();
    // Values of the statistics lines "LPM:", "IOC:", "track", "noise", "qual:", "gray:", "start:",
    // "stop:", "lag:", "mde", "io:"; the last three only with a decoder.
    QByteArrayList StatisticsValues() const;

private:
    void WriteAverages();

    TFaxControl& fax_;
    TFaxPicture& picture_;
    bool manualStartThisPicture_ = false;
    bool stopModeSet_ = false;
};
