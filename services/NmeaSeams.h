#pragma once
// What the NMEA input uses of the main window and the settings windows, which live in later
// libraries: the settings keys it reads and writes, and the two questions it may put to the
// operator. Each question is a function object; an empty one gives the result named in its
// comment. The program sets them at start-up on the main thread; a test sets its own with
// ScopedNmeaSeams.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

class QObject;

// Per-user settings of the data input window.
inline constexpr char PositionDataInputSection[] = "Position Data Input";
inline constexpr char NmeaPortSettingsKey[] = "NMEA Port Settings";
inline constexpr char NmeaOldComPortKey[] = "NMEA COM port";  // read once, dropped on save
inline constexpr char NmeaEnabledKey[] = "NMEA Enabled";

// Common settings of the modem and the radio (ports the NMEA input must not take).
inline constexpr char HardwareSection[] = "Hardware";
inline constexpr char DecoderTypeKey[] = "DecoderType";
inline constexpr char DecoderPortKeySuffix[] = " Port";  // "<modem type> Port"
inline constexpr char RadioPortKey[] = "RadioPort";
inline constexpr char RadioControlModeKey[] = "Control Mode";
inline constexpr char LocalLoopDecoderType[] = "Local Loop";

struct TNmeaSeams {
    // Shows an error box with an OK button. Empty: nothing shown.
    std::function<void(const QByteArray& text)> ShowPortError;
    // Shows a warning with the buttons OK and Ignore; true for Ignore. Empty: false (OK).
    std::function<bool(const QByteArray& text)> AskIgnorePortConflict;
    // The machine's COM port names and "name=device" pairs for the port boxes. Empty: none.
    std::function<void(QByteArrayList& ports, QByteArrayList& pairs)> ComPortLists;
    // The GPS input of a PTC-II family modem. ModemGpsType: the station's modem type when it is of
    // that family, else empty. StartModemGps: takes the modem's driver on its port for the window
    // (usage NMEA), initialises it and switches its GPS input on; false with the error text (nothing
    // held then). ReadModemGps: polls the driver and takes the GPS lines it queued. StopModemGps:
    // switches the input off and gives the driver back. Empty: no modem GPS input.
    std::function<QByteArray()> ModemGpsType;
    std::function<bool(const QObject* window, QByteArray& error)> StartModemGps;
    std::function<QByteArrayList(const QObject* window)> ReadModemGps;
    std::function<void(const QObject* window)> StopModemGps;
};

const TNmeaSeams& NmeaSeams();
void SetNmeaSeams(const TNmeaSeams& seams);

// Sets seams for a scope and restores the previous ones afterwards.
class ScopedNmeaSeams
{
public:
    explicit ScopedNmeaSeams(const TNmeaSeams& seams);
    ~ScopedNmeaSeams();
    ScopedNmeaSeams(const ScopedNmeaSeams&) = delete;
    ScopedNmeaSeams& operator=(const ScopedNmeaSeams&) = delete;

private:
    TNmeaSeams saved_;
};
