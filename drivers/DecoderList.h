#pragma once
// TDecoderList: the one registry of open modem drivers. A window asks it for the driver of a port
// with a usage mask; the first request creates the driver (with its port and its transceiver
// control thread), later ones share it, a second window wanting the same kind of use or a different
// modem type on a busy port is refused, and the last release closes everything. Also: the
// configuration of a new driver from the common settings by its modem type, the list of configured
// modem ports, and the discovery of a network modem on the LAN.
//
// Threads: the list lives on the main thread and every operation runs there; it has no lock.
// Drivers and radio threads are reached by their own threads only through their queues. Release
// stops the radio thread before the driver is freed. Freeing the list stops the radio threads of
// entries still held and frees them without closing the modems down.

#include "Decoder.h"
#include "RadioControl.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>
#include <vector>

class QObject;

// Usage flags (bit positions of the mode bit set).
inline constexpr quint32 UsagePactorMask = 0xF8;  // windows pass 8
inline constexpr quint32 UsagePactor = 0x08;
inline constexpr quint32 UsagePacket = 0x1000;
inline constexpr quint32 UsageWefax = 0x2000;
inline constexpr quint32 UsageSpectrum = 0x4000;
inline constexpr quint32 UsageNMEA = 0x8000;

// " for " + the words of the flags joined by " and "; empty when none has a word.
QByteArray DecoderUsageText(quint32 usage);

// Driver families of the factory table.
enum class TDriverFamily { PTC2, PTC1, KAM, PK232, MFJ, HAL, LocalLoop, DStar, AGW };
// The family of a modem type (compared without regard to case); false for "None" and unknown types.
bool DriverFamilyOfType(const QByteArray& modemType, TDriverFamily& family);
using TDriverCreator = std::function<std::unique_ptr<TDecoder>(const QByteArray& modemType)>;
// Each driver family installs its creator at start-up (main thread); an empty one removes it.
void InstallDriverCreator(TDriverFamily family, TDriverCreator creator);

// The factory table: the driver for a modem type, or null with the reason.
std::unique_ptr<TDecoder> CreateDriver(const QByteArray& modemType, QByteArray& errorText);

class TDecoderUser
{
public:
    const QObject* Form = nullptr;  // the window; not owned, never dereferenced
    quint32 Usage = 0;
};

class TDecoderEntry
{
public:
    TDecoderEntry() = default;
    ~TDecoderEntry();
    TDecoderEntry(const TDecoderEntry&) = delete;
    TDecoderEntry& operator=(const TDecoderEntry&) = delete;

    std::vector<std::unique_ptr<TDecoderUser>> Users;
    std::unique_ptr<TDecoder> Decoder;
    // Declared after Decoder: freed first. Null when no radio thread is made.
    std::unique_ptr<TRadioControl> RadioThread;
    QByteArray ModemType;
    QByteArray PortName;  // the port name part of the description
};

// The union of the entry's users' usage flags.
quint32 EntryUsage(const TDecoderEntry& entry);
// The configuration step: per-type settings of the common settings file's section.
void ConfigureEntry(TDecoderEntry& entry, const QByteArray& section);
// Closes a driver down before its port closes: state cleared, power off when asked, DTR off, the
// port capture and the modem log written to the capture folder.
void ShutdownDriver(TDecoderEntry& entry);
// Modem port descriptions from the settings (and the scanned COM ports not yet among them).
QByteArrayList ListModemPorts(bool withScannedPorts);
// Broadcasts the network modem probe and waits up to timeoutMs for one reply: the modem's address,
// ":" and its TCP port, or empty. The address and port can be changed for tests.
QByteArray DiscoverNetworkModem(const QByteArray& address = QByteArrayLiteral("255.255.255.255"),
                                quint16 port = 1101, int timeoutMs = 1000);
// "Modem Log (<port>) yyyymmdd.txt" or "ModemLog yyyymmdd.txt" for a port name and date.
QByteArray ModemLogFileName(const QByteArray& portName, TDateTime date);

class TDecoderList
{
public:
    TDecoderList() = default;
    ~TDecoderList();
    TDecoderList(const TDecoderList&) = delete;
    TDecoderList& operator=(const TDecoderList&) = delete;

    // The driver of the port for the window, or null with the reason in errorText. A driver may come
    // back with an error text when its port did not open; the window must still release it.
    TDecoder* AcquireDecoder(const QObject* window, const QByteArray& portDescription, bool xonXoff, bool rtsCts,
                             QByteArray& errorText, quint32 usage, const QByteArray& iniSection,
                             const QByteArray& modemType);
    // Gives up the window's usage flags on the port (all for 0); the last user closes the modem down.
    void ReleaseDecoder(const QObject* window, const QByteArray& portDescription, quint32 usage);
    TDecoderEntry* FindEntry(const QByteArray& portDescription) const;
    TRadioControl* FindRadioThread(const QByteArray& portDescription) const;

    int Count() const { return int(entries_.size()); }
    TDecoderEntry* Entry(int index) const { return entries_.at(size_t(index)).get(); }

private:
    std::vector<std::unique_ptr<TDecoderEntry>> entries_;
};

// The program's list (main thread).
TDecoderList& DecoderList();
