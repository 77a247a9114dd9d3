#pragma once
// The NMEA input ports of the data input window: any number of serial ports, TCP connections to an
// NMEA server and UDP ports, each with its sentence filter; their text form for the settings
// ("COM3:4800,n,8,1;RMC,GGA|U50000;<all>"), opening and closing them through TBrevPorts, the
// refusal of the modem's and the radio's ports, the quick choice of one COM port and the status
// lines. Reading them is TNmeaReader's line assembly (ReadInputPorts below).
//
// Threads: the list and its ports belong to the data input window and are used on the main thread.

#include "ProgramClock.h"

#include <QByteArray>

#include <memory>
#include <vector>

class TBrevPorts;
class TIniFile2;
class TNmeaReader;

inline constexpr char DefaultNmeaPortDescription[] = "COM1:4800,n,8,1";
inline constexpr int NmeaPortBufferSize = 32768;
// Seconds between attempts to reach again a TCP source whose connection was lost.
inline constexpr int NmeaRedialSeconds = 10;

// One NMEA input port.
struct TPortSettingsEntry {
    QByteArray Description;       // "COM1:4800,n,8,1", "192.168.1.5:10110", "U10110"
    QByteArray Status;            // "COM1:4800 port open", "... port closed" or the port's error text
    QByteArray Filter;            // sentence types "RMC,GGA", "<all>" or empty (all)
    bool BinaryFlag = false;      // the port showed the binary GPS handshake
    TDateTime LastDataTime = 0;   // program time of the last read that gave data
    QByteArray Pending;           // received text without its line end yet
    bool Opened = false;          // opened by OpenPorts and not closed since
    TDateTime LastRedialTime = 0; // program time of the last attempt to reach a lost TCP source
    std::unique_ptr<TBrevPorts> Port;

    TPortSettingsEntry();
    ~TPortSettingsEntry();
};

class TPortSettingsList
{
public:
    TPortSettingsList() = default;
    ~TPortSettingsList();
    TPortSettingsList(const TPortSettingsList&) = delete;
    TPortSettingsList& operator=(const TPortSettingsList&) = delete;

    int Count() const { return int(entries_.size()); }
    // Nothing for an index outside the list.
    TPortSettingsEntry* Get(int index) const;
    TPortSettingsEntry& Add();
    // DTR off and close every open port, then drop every entry.
    void Clear();

private:
    std::vector<std::unique_ptr<TPortSettingsEntry>> entries_;
};

// The port side of the data input window: the list, the enabled box and the controls that show it.
class TNmeaInputPorts
{
public:
    TPortSettingsList Ports;
    bool Enabled = false;                   // NMEAenabledBox
    bool ComPortBoxVisible = true;          // NMEAComPortBox
    QByteArray ComPortBoxText;
    bool PortSettingsButtonVisible = false; // PortSettingsButton
    bool AdvancedPanelVisible = true;       // "Advanced Port Settings"
    QByteArray NmeaLabel;                   // NMEAlabel

    // Replaces the list with the entries of a port list text (closing the ports it held).
    void SetPortList(const QByteArray& text);
    QByteArray PortListText() const;
    // Opens every entry's port that is not open with its description (reopening one whose
    // description changed). True when at least one port was opened by this call; `reader`, when
    // given, then counts its 30-second no-data clearing from now. Unless silent, a port that fails
    // shows the error box.
    bool OpenPorts(bool silent, TNmeaReader* reader = nullptr);
    void ClosePorts();
    // False when a port is the modem's or the radio's (unless the operator chose Ignore). True when
    // the input is not enabled.
    bool CheckPortConflicts(bool silent);
    // Switches the input on or off (NMEAenabledBoxClick): true when it ends up on. Clears the
    // reader's seen flags; writes "NMEA Enabled" and "NMEA Port Settings" when `settings` is given.
    bool SetEnabled(bool on, bool silent, TNmeaReader* reader = nullptr, TIniFile2* settings = nullptr);
    // Quick choice of one COM port at 4800 baud (NMEAComPortBoxChange); true when the input is on.
    bool ChooseComPort(const QByteArray& portName, bool silent, TNmeaReader* reader = nullptr);
    // Reads every open port through the reader; true when a port gave an accepted sentence. A TCP
    // source whose connection was lost is dialled again at most every NmeaRedialSeconds.
    bool ReadInputPorts(TNmeaReader& reader);
    // PortStatusLabel: one line per entry, ", active" when it gave data within 10 s; CR LF between.
    QByteArray StatusText(TDateTime now) const;

    // The port list text of the settings, from the old "NMEA COM port" when the new key is empty.
    static QByteArray LoadPortListText(TIniFile2& settings);
    // Writes "NMEA Enabled" and "NMEA Port Settings" and drops the old key.
    void SaveSettings(TIniFile2& settings) const;
};
