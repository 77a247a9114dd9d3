#pragma once
// The rules of the modem firmware update, without widgets: the model and flash-chip tables, the
// firmware file formats (PTC-II family and DR), the checks that refuse a file before anything is
// sent, and the sector transfer as a state machine that the window drives with the bytes it read
// and the time (no waiting inside). Every offset read from a file is checked against its length.
// Main thread.

#include <QByteArray>
#include <QList>

#include "ProgramClock.h"

#include <memory>

inline constexpr char FirmwareUpdateSection[] = "PTC-II Firmware Update";
inline constexpr char FirmwareAck = 0x06;
inline constexpr char FirmwareEsc = 0x1B;
inline constexpr int FirmwareAckWaitSeconds = 5;

// The model named in the answer to "VER" (first match of the table, any case) and its file
// extension; empty when unknown.
struct TFirmwareModel {
    QByteArray Name;
    QByteArray Extension;
};
TFirmwareModel FirmwareModelFromVersionReply(const QByteArray& reply);

struct TFlashChip {
    quint8 Manufacturer = 0, Device = 0;
    QByteArray Name;
    qint64 Capacity = 0;
    int SectorSize = 0;
};
// The chip of the table, or false for an unknown one (which is refused).
bool FindFlashChip(quint8 manufacturer, quint8 device, TFlashChip& chip);
// Capacity - sector size - 16384; 0 when that leaves no room (the file is then refused).
qint64 LargestFirmwareFile(qint64 capacity, int sectorSize);

// MS-DOS packed date and time (time in the low word); 0 when invalid.
TDateTime DosDateTimeToDateTime(quint32 packed);

// What a firmware file says of itself.
struct TFirmwareFileInfo {
    bool Ok = false;
    QByteArray Error;  // why the file cannot be used
    qint64 FirmwareSize = 0;
    TDateTime FirmwareDate = 0;
    QByteArray Version;
    struct TSection {
        QByteArray Tag, Name, Version;
        qint64 Size = 0;
        TDateTime Date = 0;
    };
    QList<TSection> Sections;  // DR files
};
TFirmwareFileInfo ParsePtcFirmware(const QByteArray& file);
TFirmwareFileInfo ParseDrFirmware(const QByteArray& file);
quint32 FirmwareCrc32(const QByteArray& bytes);

// The firmware version in a file name ("p3_5_1.pt2" -> "3.5.1", "xyz36a.pt2" -> "3.6a").
QByteArray FirmwareVersionFromFileName(const QByteArray& fileName);

// Refusals before the transfer starts; empty when the file may be sent. `isDr`: the model's name
// begins "DR".
QByteArray CheckFirmwareForUpdate(const QByteArray& fileName, const QByteArray& file, const TFirmwareModel& model,
                                  const TFlashChip* chip, bool isDr);

// The warning shown under a usable file, compared with the installed firmware; empty when none.
// DR files by their firmware section's version, PTC-II files by the day of their firmware date;
// without a memory module, a PTC-II file of version 3.6 or later that is not "tiny" first.
QByteArray FirmwareFileWarning(const QByteArray& fileName, const TFirmwareFileInfo& info, bool isDr,
                               const QByteArray& installedVersion, TDateTime installedDate, bool noMemoryModule);
// Whether the installed firmware is of a later day than the file's (the update asks first).
bool FirmwareFileIsOlder(const TFirmwareFileInfo& info, TDateTime installedDate);

int FirmwareSectorCount(qint64 fileSize, int sectorSize);
// Sector i (0-based) of the file, the last padded with zero bytes.
QByteArray FirmwareSector(const QByteArray& file, int index, int sectorSize);

// The texts shown when the transfer ends.
QByteArray FirmwareCompletedText(const QByteArray& model);
QByteArray FirmwareLastAckMissingText(const QByteArray& model);

// The transfer: ACK and the sector count, then each sector after the ACK of the one before.
class TFirmwareTransfer
{
public:
    enum class TOutcome { Running, Completed, NoStartAck, SectorAckMissing, LastAckMissing, WriteFailed };

    TFirmwareTransfer(const QByteArray& file, int sectorSize, const QByteArray& model);
    // The opening bytes: ACK and the sector count, high byte first.
    QByteArray Begin(TDateTime now);
    // Bytes read since the last step, and the time; returns what to write now (a sector) or
    // nothing. Ends with Outcome() other than Running.
    QByteArray Step(const QByteArray& received, TDateTime now);
    // The bytes Step returned have gone out: the wait for their ACK starts now (a large sector at a
    // low baud rate takes longer to write than the ACK may take).
    void Written(TDateTime now);
    // The port refused a write: the remaining sectors are abandoned.
    void WriteFailed();

    TOutcome Outcome() const { return outcome_; }
    bool Succeeded() const { return outcome_ == TOutcome::Completed; }
    int SectorCount() const { return sectors_; }
    int SectorsSent() const { return sent_; }
    // The message for the operator when the transfer ended; empty while running.
    QByteArray Message() const;

private:
    QByteArray file_;
    int sectorSize_;
    QByteArray model_;
    int sectors_;
    int sent_ = 0;
    bool started_ = false;
    TDateTime waitSince_ = 0;
    TOutcome outcome_ = TOutcome::Running;
};

// One command and its reply on the modem's command line: the reply is complete after the quiet
// time without new bytes (0.1 s once it ends in "cmd:"), when it holds maxLength bytes (0: no
// limit), or after the overall limit in seconds. Driven by Feed; never waits.
class TModemChat
{
public:
    // Starts a command; the bytes to write come back.
    QByteArray Send(const QByteArray& command, TDateTime now, int quietMs = 300, int maxLength = 0, int limitSeconds = 5);
    // Adds what was read; true once the reply is complete (then Reply holds it).
    bool Feed(const QByteArray& received, TDateTime now);
    bool Busy() const { return busy_; }
    QByteArray Reply;

private:
    bool busy_ = false;
    TDateTime started_ = 0, lastByte_ = 0;
    int quietMs_ = 300, maxLength_ = 0, limitSeconds_ = 5;
};

// The firmware window's conversation with the modem: the check (wake the command line, identify
// the model once, ask for the flash chip with "UPDATE") and, when asked, the update. The window
// feeds every read and the time into Step and writes what Step returns; Step never waits.
class TFirmwareSession
{
public:
    enum class TPhase { Idle, Checking, Checked, Updating, Done, Failed };

    // Starts a check; with `update` the file is sent after it (when it passes the checks).
    QByteArray Start(bool update, TDateTime now);
    QByteArray Step(const QByteArray& received, TDateTime now);
    // What Step returned has been written.
    void Written(TDateTime now);
    // The port could not take a write.
    void WriteFailed();
    // Another port: the model must be identified again.
    void ForgetModem()
    {
        Model = {};
        identified_ = false;
    }
    bool IsDrModel() const { return Model.Name.startsWith("DR"); }
    // "Modem type: ...", the firmware version and date, the flash chip and sector size.
    QByteArray ParametersText() const;

    TPhase Phase = TPhase::Idle;
    QByteArray Message;  // why it failed, or the outcome of the update
    TFirmwareModel Model;
    QByteArray InstalledVersion;
    bool Tiny = false, Profi = false, NoMemoryModule = false;
    bool ChipKnown = false;
    TFlashChip Chip;
    TDateTime InstalledDate = 0;
    // The file to send (set before Start with update).
    QByteArray FileName, File;
    std::unique_ptr<TFirmwareTransfer> Transfer;

private:
    enum class TStep { None, Wake, WakeEsc, LeaveSys, Ptcc, PtccZero, Ver, SysRam, SysRamQuit, PtccRestore, Update, UpdateInfo, Sending };
    QByteArray Fail(const QByteArray& message, bool sendEsc);
    QByteArray AfterCommandLine(const QByteArray& reply, TDateTime now);
    QByteArray RestorePtcc(TDateTime now);
    QByteArray AfterIdentified(TDateTime now);
    QByteArray AfterUpdateInfo(TDateTime now);
    void ReadVersion(const QByteArray& reply);
    TModemChat chat_;
    TStep step_ = TStep::None;
    bool update_ = false;
    bool identified_ = false;
    int ptcc_ = 0;
    TDateTime waitUntil_ = 0, infoSince_ = 0;
    QByteArray deferred_;
    QByteArray info_;
};
