#pragma once
// TContactLog: one connection's record. The link window creates and fills it before the session
// starts; the session engine reads and updates it during the exchange; the contact summary is
// written from it afterwards. Also here: the SID line a station announces itself with, and the
// macro expansion of station texts.
//
// Thread use: a record belongs to the thread that runs its session (the link window's main thread,
// or a telnet server connection's thread).

#include <QByteArray>
#include <QByteArrayList>

#include "FileCipher.h"
#include "ProgramClock.h"

class TSystemsEntry;

// Protocol levels of a contact.
enum : int {
    kLevelUnknown = -1,  // not yet agreed
    kLevelBbs = 0,       // plain BBS
    kLevelFbbAscii = 1,  // FBB ASCII
    kLevelB0 = 2,
    kLevelB1 = 3,
    kLevelB2 = 4,
    kLevelTwp = 10,  // the level-10 skeleton (Level10.h)
};

// No frequency offset reported by the modem.
inline constexpr int kNoFreqOffset = -1000;

// The connection-time allowance of a contact; the link window fills it, the time check reads it.
struct TTimeLimitParams {
    double Remaining = 0;  // TDateTime span
    double WarningThreshold = 0;
    QByteArray WarningFile;
    double Minimum = 0;
    QByteArray NoticeFile;
    bool Announce = false;
};

class TContactLog
{
public:
    TContactLog() = default;
    TContactLog(const TContactLog&) = delete;
    TContactLog& operator=(const TContactLog&) = delete;

    // Case-insensitively, everywhere: 0xB6 and "//" -> CR LF; "#callsign#", "%callsign%" ->
    // RemoteCall; "#mycall#", "%mycall%" -> MyCall; "#sysname#" -> the system's name (SystemName
    // when no system is set).
    QByteArray ExpandMacros(const QByteArray& text) const;

    TDateTime ConnectTime = 0;
    TDateTime DisconnectRequestTime = 0;
    TDateTime DisconnectTime = 0;
    double ConnectTimeSpan = 0;  // DisconnectTime - ConnectTime
    QByteArray RemoteCall;
    QByteArray MyCall;
    int Channel = 0;
    int PacketPort = 0;
    QByteArray RemoteLocation;
    QByteArray PeerChallenge;
    bool ChallengeAnswered = false;
    QByteArray OwnChallenge;
    QByteArray KeyChallenge;
    bool Refused = false;
    bool LimitedAccess = false;
    QByteArray LimitedAddresses;
    bool PasswordMismatch = false;
    QByteArray UserNotice;
    // The peer is a copy of this program: its capability line or its telnet login said so.
    bool PeerIsCopy = false;
    // The telnet login checked the caller's own password; the banner asks no further challenge.
    bool LoggedInByPassword = false;
    bool IsCaller = false;
    TSystemsEntry* System = nullptr;  // not owned
    QByteArray FilesFolder;
    QByteArray SystemName;
    QByteArray LinkKind;  // "HF", "PKT", "Telnet" or "TNS"
    QByteArray LinkMode;  // "telnet", "Pkt", or the modem's mode name
    QByteArray RemoteSID;
    QByteArray ConnectMode;  // "P1" ... "P4"
    QByteArray Direction;    // ">" caller, "<" answering side
    QByteArray Frequency;
    QByteArray ProtocolName;  // "KBD", "BBS", "FBB-A", "FBB-" + n or "TWP"
    QByteArray RemoteProgram;
    QByteArray RemoteVersion;
    QByteArray RemoteFeatures;
    int PeerLevel = kLevelUnknown;
    int OfferedLevel = kLevelUnknown;
    int Level = kLevelUnknown;
    bool Bzip2Allowed = false;
    QByteArray DisconnectStatus;
    bool AllowMime = false;
    bool ForceMime = false;
    bool SendMime = false;
    bool FullHeaders = false;
    int HeaderOptions = 0;  // 1 keep names and send Bcc, 2 no From from the domain, 4 UTF-8 body
    bool StampOutgoing = false;
    bool StampIncoming = false;
    bool ReceiveFirst = false;
    int RejectSizeLimit = 0;  // bytes; 0 none
    int DeferSizeLimit = 0;
    TTimeLimitParams TimeLimits;
    bool NewUser = false;
    TDateTime LastActivity = 0;
    QByteArray SIDName;
    QByteArray SIDVersion;
    double TxTime = 0;  // TDateTime spans
    double RxTime = 0;
    int TxBytes = 0;
    int RxBytes = 0;
    int TxMessages = 0;
    int RxMessages = 0;
    int FreqOffset = 0;
    QByteArray SpeedText;
    QByteArray ModemModeText;
    int StartFreqOffset = 0;
    bool StartFreqOffsetTaken = false;
    QByteArray SecureKeyText;
    TCryptKey SecureKey;
    qint8 SecurityLevel = 0;
    qint8 PeerSecurityLevel = 0;
    qint8 SecurityLevelInUse = 0;  // 0 none, 1 message contents, 2 whole link

    // The discontinued frequencies and callsigns of the station, where the link window has them.
    QByteArrayList DiscontinuedFrequencies;
    QByteArrayList DiscontinuedCallsigns;
};

// Copies what a file entry's own record needs: times, calls, challenges, access flags, System
// through RemoteFeatures, the levels, DisconnectStatus, the MIME and header flags, stamps and
// receive-first, size limits, TimeLimits, NewUser, LastActivity, SID texts, totals, SecureKeyText
// and the security levels. Channel, PacketPort, RemoteLocation, UserNotice, Bzip2Allowed,
// HeaderOptions, the modem texts and offsets and SecureKey keep the destination's values.
void CopyContactLog(TContactLog& destination, const TContactLog& source);

// "[" name "-" version "-" features "$]" CR LF. Features by level: 1 "FHIM", 2 "BFHIM",
// 3 "B1FHIM", 4 "B2FHIM", any other "IHM".
QByteArray MakeSIDLine(int level, const QByteArray& name, const QByteArray& version);

// A copy of this program is on the other end: known from its capability line or login, or from
// the program name of its SID.
bool PeerIsThisProgram(const TContactLog& contact);

// The station records' "<call> Protocol" value: program;version;peer level;offered level;connect
// mode, then ";" + the remote location when asked, without control bytes (the peer names them).
QByteArray ContactProtocolValue(const TContactLog& contact, bool withLocation);

// The n-th (1-based) blank-separated word, trimmed; empty when there are fewer words.
QByteArray NthWord(const QByteArray& text, int n);
