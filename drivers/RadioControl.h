#pragma once
// TRadioControl: the face of the transceiver control thread that the decoder list drives. The
// decoder list makes one per driver entry (through the creator installed with
// InstallRadioControlCreator; none is made while no creator is installed), writes the configuration
// fields below, resumes it, opens its radio port in control mode 1, and at the last release empties
// its queue, waits for pending commands, closes its port and stops it. The thread class derives from
// it and adds the commands the windows queue.
//
// Threads: created, configured, stopped and freed on the main thread by the decoder list. The
// configuration fields are written before Resume and read by the thread afterwards. Stop must end
// the thread within its bounded wait; a thread that did not stop is never freed.

#include "BrevPorts.h"

#include <QByteArray>

#include <functional>
#include <memory>

class TDecoder;

class TRadioControl
{
public:
    TRadioControl() = default;
    virtual ~TRadioControl() = default;
    TRadioControl(const TRadioControl&) = delete;
    TRadioControl& operator=(const TRadioControl&) = delete;

    // Not owned: the decoder list sets it and frees the driver after the thread has stopped.
    TDecoder* Driver = nullptr;
    // The radio's own serial or network port (control mode 1).
    TBrevPorts Port{32768, 32768};

    // Configuration (the decoder list's configuration step).
    QByteArray RadioType = QByteArrayLiteral("Kenwood");
    int ControlMode = 1;  // 0 none, 1 direct port, 2 through the PTC-II's radio port, 3 the PTC-II's own
    QByteArray RadioPort;
    bool RS232Mode = false;
    bool RTSEnabled = true;
    bool DTREnabled = true;
    QByteArray VFOMemory = QByteArrayLiteral("A");
    QByteArray IcomAddress;
    int RadioMode = 3;
    int RadioFilters = 0;
    int NarrowFilter = 2;
    int NormalFilter = 1;
    int WideFilter = 1;
    bool FSKDialCenter = false;
    int RadioCommandDelay = 0;
    // "Icom-710 CW", "Icom-710 AFS", "Icom-710 USB", "Icom-710 LSB", "Icom-710 FSK", "Icom-710 AM".
    QByteArray MarineModeWords[6] = {"A1A", "AFS", "J3E", "LSB", "FSK", "AM"};
    // USB, LSB, FSK and AFSK mode bytes (two hexadecimal digits) of the Yaesu five-byte families.
    QByteArray ModeCommands[4];
    bool LockDial = false;
    bool TuneEnabled = false;
    int Retries = 5;
    bool RadioCapture = false;
    int RadioCaptureMaxLines = 0;

    // Control mode 1 or 2 and a marine NMEA Icom radio type (the radios that can tune).
    bool IsIcomMarineRadio() const;

    // Starts the thread, created suspended.
    virtual void Resume() = 0;
    // In control mode 1 opens the radio port (true when open); other modes true without opening.
    virtual bool OpenRadioPort() = 0;
    virtual void CloseRadioPort() = 0;
    // Empties the command queue.
    virtual void ClearCommands() = 0;
    // Queued commands have not all been carried out.
    virtual bool IsCommandPending() = 0;
    // Asks the thread to end and waits up to 10 s; true when it ended.
    virtual bool Stop() = 0;
};

using TRadioControlCreator = std::function<std::unique_ptr<TRadioControl>()>;
// The transceiver subsystem installs its thread's creator at start-up (main thread).
void InstallRadioControlCreator(TRadioControlCreator creator);
std::unique_ptr<TRadioControl> CreateRadioControl();

// Default FSK and PSK audio levels of the modem for a radio type.
QByteArray DefaultFSKAmplitude(const QByteArray& radioType);
QByteArray DefaultPSKAmplitude(const QByteArray& radioType);
