#pragma once
// The advanced modem settings ("Advanced Modem Settings") and the radio options ("Radio Settings")
// of one modem type or radio type in one section of the common settings file: which options apply
// to the type, the values shown, and what OK writes. The dialogs (ui/AdvancedModemForm,
// ui/RadioOptionsForm) mirror these fields. Main thread.

#include <QByteArray>

class TIniFile2;

struct TAdvancedModemSettings
{
    // Which panels the modem type shows.
    struct TShown
    {
        bool Reset, Restore, DrOnly, PowerOff, MorseId, TxDelay, CSDelay, BaudLock, SetTones, IgnoreCTS, Flow, DataAck,
            WriteDebug;
    };
    static TShown ShownFor(const QByteArray& modemType);
    static bool IsNineTypeList(const QByteArray& modemType);

    bool ShowLinkMessages = false, BytesPerSec = false, Reset = false, Restore = false, DisableModemLog = false,
         DisableAutoDecode = false, PowerOff = false, MorseId = false;
    QByteArray MorseSpeed;  // "20" by default; empty while Morse ID is off
    QByteArray TxDelay, CSDelay;
    int LockBaudRate = -1;  // 1 lock, 0 unlock, -1 no change
    bool SetTones = true, IgnoreCTS = false, HardwareFlow = false, SoftwareFlow = false, DataAck = false,
         WriteDebug = false;

    // serverMode: the default of the two DR-only boxes.
    void Load(const TIniFile2& common, const QByteArray& section, const QByteArray& modemType, bool serverMode);
    bool Save(TIniFile2& common, const QByteArray& section, const QByteArray& modemType) const;
};

struct TRadioOptionsSettings
{
    struct TShown
    {
        bool VfoEnabled, NarrowEnabled, LockDialEnabled, ControlLinesEnabled;
        bool IcomModes, IcomFilters, YaesuCommands, RS232Group;
    };
    static TShown ShownFor(const QByteArray& radioType, bool directCom);

    QByteArray Vfo, DialOffset, DialHzPerMHz;
    bool Narrow = false, LockDial = false, Rts = true, Dtr = true;
    bool StoredRts = true, StoredDtr = true;
    QByteArray IcomUSB, IcomLSB, IcomAFS, IcomFSK, IcomCW;
    QByteArray NormalFilter, NarrowFilter, WideFilter;
    QByteArray YaesuUSB, YaesuLSB, YaesuFSK, YaesuAFSK;

    void Load(const TIniFile2& common, const QByteArray& section, const QByteArray& radioType, bool directCom);
    bool Save(TIniFile2& common, const QByteArray& section, const QByteArray& radioType, bool directCom) const;
    // The Icom marine mode labels (stored upper-cased) and the Icom CI-V filter codes alone.
    void LoadIcomModes(const TIniFile2& common, const QByteArray& section);
    bool SaveIcomModes(TIniFile2& common, const QByteArray& section) const;
    void LoadIcomFilters(const TIniFile2& common, const QByteArray& section);
    bool SaveIcomFilters(TIniFile2& common, const QByteArray& section) const;
};

// The radio types whose modes button opens the Icom marine mode labels, and those for which it
// opens the Icom CI-V filter codes (neither: no modes button).
bool HasIcomModeLabels(const QByteArray& radioType);
bool HasIcomFilterCodes(const QByteArray& radioType);
