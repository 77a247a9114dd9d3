#pragma once
// The rules of the options window that need no widgets: the checks OK runs (each says whether it
// passes, refuses, or asks with an Ignore button, and with which text), the routing table, the
// message counter, folder names, attachment-copy rules, the auto-answer and module keys. The window
// (ui/OptionForm) asks the operator what a check asks and stores through these. Main thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

class TIniFile2;

// --- Checks ----------------------------------------------------------------------------------------

struct TOptionCheck
{
    enum Kind { Pass, Advisory, Refuse, AskIgnore };  // Advisory: a message, then pass
    Kind Result = Pass;
    QByteArray Text;
    bool Warning = false;  // a warning box rather than an error box
    static TOptionCheck Ok() { return {}; }
};

TOptionCheck CheckModemBaud(const QByteArray& modemPort, const QByteArray& modemType, const QByteArray& baud);
// panelWording: the connection panel's own texts ("FSK Amplitude", "PSK Amplitude"), else the
// options window's.
TOptionCheck CheckAmplitude(const QByteArray& modemType, const QByteArray& text, bool psk, bool panelWording = false);
TOptionCheck CheckCenterFrequency(const QByteArray& text);
// The modem port against the radio port and the NMEA input ports (user settings). AskIgnore.
TOptionCheck CheckModemPort(const QByteArray& modemPort, const QByteArray& modemType, bool radioDirectCom,
                            const QByteArray& radioPort, const TIniFile2& user);
TOptionCheck CheckRadioPort(const QByteArray& radioPort, int controlMode, const QByteArray& modemPort,
                            const QByteArray& modemType, const TIniFile2& user);
TOptionCheck CheckHomeBbs(const QByteArray& text);
TOptionCheck CheckLocation(const QByteArray& latitude, const QByteArray& longitude);
// The callsign of a system tab (checked only when changed) and its ID string (when shown).
TOptionCheck CheckCallsign(const QByteArray& callsign, const QByteArray& storedCallsign);
TOptionCheck CheckIDString(const QByteArray& idString, const QByteArray& storedIdString, const QByteArray& callsign);

// The ports of the NMEA/GPS input (user settings) when that input is enabled.
QByteArrayList NmeaInputPorts(const TIniFile2& user);

// The location boxes hold no position (empty, the blank templates or the question-mark forms).
bool IsEmptyLocation(const QByteArray& latitude, const QByteArray& longitude);

// --- Message counter --------------------------------------------------------------------------------

// A whole number from 0 to 999999 (blanks around allowed); false for anything else.
bool ParseMessageNumber(const QByteArray& text, int& value);

// --- Routing table ----------------------------------------------------------------------------------

struct TRoutingRow
{
    QByteArray ReceivedVia, AddressedTo, PostVia, Comment;
    bool IsEmpty() const;
    bool operator==(const TRoutingRow&) const = default;
};

// One posting-list line ("via,address=post(comment)") into its four cells.
TRoutingRow RoutingRowFromLine(const QByteArray& line);
// True for "any", "(any)", "<any>", "<any portal>" and empty.
bool IsAnySource(const QByteArray& text);
// The list lines of the rows. Empty rows are skipped; a row missing its address or its path, a
// cell the line form cannot hold, or two rows with one key refuse with error (1-based row).
bool RoutingLinesFromRows(const QList<TRoutingRow>& rows, QByteArrayList& lines, QByteArray& error, int& errorRow);

// --- Folders ----------------------------------------------------------------------------------------

// "\Inbox\Saved" style display name of a folder path under the root (root and path end with "/").
QByteArray FolderDisplayName(const QByteArray& root, const QByteArray& folder);
QByteArray FolderFromDisplayName(const QByteArray& root, const QByteArray& displayName);
// A new or renamed folder name: not empty, no path separator, not "." or "..".
bool IsValidFolderName(const QByteArray& name);

struct TCopyRule
{
    QByteArray Pattern, Folder;
    int Mode = 1;  // bit 0 active, bit 1 added by the program
};
// "grb" -> "*.grb", ".txt" -> "*.txt".
QByteArray NormaliseAttachmentPattern(const QByteArray& pattern);
QList<TCopyRule> ReadCopyRules(const TIniFile2& user);
// Rewrites [Copy Attachments] and removes [Folders] "Save Attachments To".
bool WriteCopyRules(TIniFile2& user, const QList<TCopyRule>& rules);

// --- Auto answer ------------------------------------------------------------------------------------

struct TAutoAnswerSettings
{
    bool Enabled = true;
    QByteArray WelcomeText;  // lines joined with "\r\n"
    QByteArray HomeBBS, ZipCode, RoutingStampID;
    bool StampOutgoing = false, StampIncoming = false;
    QByteArrayList Allowed, Excluded;

    // firstSystemName/Callsign: the first enabled system (for the default welcome text);
    // stampDefault: "[" + product name + " " + version + "]".
    void Load(const TIniFile2& user, const QByteArray& firstSystemName, const QByteArray& firstCallsign,
              const QByteArray& stampDefault);
    bool Save(TIniFile2& user) const;
};
QByteArray DefaultWelcomeText(const QByteArray& systemName, const QByteArray& callsign);

// --- Modules ----------------------------------------------------------------------------------------

struct TModuleRowInfo
{
    const char* Caption;
    quint32 Bit;
    const char* Prefix;  // [Modules] key prefix; empty for shadow mail
    bool AutostartDefault;
    bool HasSetup;
    bool VisibleDefault = false;  // shown without a key, as the main window counts it
};
// The rows in the page's order.
const QList<TModuleRowInfo>& ModuleRows();
// The order in which OK writes the rows.
QList<quint32> ModuleStoreOrder();

struct TModuleRowState
{
    bool Available = false, Autostart = false, Taskbar = false;
};

// Reads the rows (availability from "<prefix> Visible", "Shadowmail Visible").
QList<TModuleRowState> ReadModuleRows(const TIniFile2& user);
// Erases [Modules] and writes the rows whose bit is in mask; a row not in mask keeps its keys.
bool WriteModuleRows(TIniFile2& user, const QList<TModuleRowState>& rows, quint32 mask);

// The shadow-mail switch-off question for active accounts (comma list); empty when none.
QByteArray ShadowMailQuestion(const QByteArray& activeAccounts, bool shadowMailAvailable);
