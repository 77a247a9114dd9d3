#pragma once
// Message identifiers (MIDs): the running counter behind them and its three stores, the MIDs of our
// own messages, message file names made from MIDs, the RFC 822 Message-ID header, and the list of
// recently seen MIDs ("MIDList.txt") that the import and the links use to drop duplicates.
//
// The counter (LastMidUsed) is kept in the user settings ["Message ID"] "Last MID Used", in the
// registry stand-in (SettingsRegistry, same section and key) and in CommonRootPath + "mid.txt".
// NewMid increments it under one lock and, before returning, brings all three stores up to it under
// a second, so no value is handed out twice and no store ever ends below a value handed out.
//
// Thread use: every function may be called from any thread once start-up has set the stores and
// roots. MidList is a TThreadStringList; PruneMidList holds its lock for the whole scan.

#include <QByteArray>

#include <atomic>

class TMail;
class TThreadStringList;

inline constexpr char MessageIdSection[] = "Message ID";
inline constexpr char LastMidUsedKey[] = "Last MID Used";
inline constexpr char MaxMidDaysKey[] = "Max MID days";
// Domain of the Message-ID headers we make; never empty.
inline constexpr char MessageIdDomainKey[] = "Message-ID Domain";
inline constexpr char DefaultMessageIdDomain[] = "brevant.invalid";
inline constexpr char MidCounterFileName[] = "mid.txt";
inline constexpr char MidListFileName[] = "MIDList.txt";
inline constexpr int DefaultLastMidUsed = 1000;
inline constexpr int MidLength = 12;
// Longest MID that names its message file as it stands; a longer one gets a new MID.
inline constexpr int MaxMidFileNameLength = 64;

// Blanks removed; then, while longer than 12, every "_", then every "-"; then the last 12 kept.
// Used on MIDs received from other stations.
QByteArray ShortenMid(const QByteArray& text);
// Our own MID for a counter value: counter, "_", callsign, squeezed like ShortenMid except that a
// text still too long is cut from the end of the callsign, so every counter digit stays. Characters
// no file name may hold ("/ \ : * ? \" < > |", "=", control bytes) are left out of the callsign.
QByteArray MakeOwnMid(qint32 counter, const QByteArray& callsign);

// --- The counter ---
qint32 LastMidUsed();
// Start-up: the largest of the user settings, "mid.txt" (common root, and per-user root when
// present) and the registry stand-in; written back to the settings when larger, then to "mid.txt".
void InitLastMidUsed();
// The operator's setting: the counter and all three stores take the value.
void SetLastMidUsed(qint32 value);
// The next MID from LastMidUsed + 1 and DefaultSystem's callsign.
QByteArray NewMid();

// --- Message file names ---
// folder (with "/") + NewMid() + extension ("." added when missing). A name already taken in the
// folder (any case, encrypted twin included) draws the next MID, at most 1,000 times; empty and a
// log line when none is free.
QByteArray NewMessageFileName(const QByteArray& folder, const QByteArray& extension);
// A given MID: folder + the MID without characters no file name may hold + ".msg", made unique
// (MakeUniqueFileName). No MID, nothing left of it, a hidden name (leading ".") or one longer than
// MaxMidFileNameLength: a new name, and the MID becomes its base name.
void MakeMessageFileName(const QByteArray& folder, QByteArray& mid, QByteArray& fileName);

// --- Message-ID header ---
// The user setting MessageIdDomainKey, or DefaultMessageIdDomain when it is empty or not a domain.
QByteArray MessageIdDomain();
// Keeps a well-formed "Message-ID" ("<local@domain>", nothing else but blanks); otherwise sets
// "<" + 16 hex digits of the MD5 of the message text + "." + X-MID (or the file's base name) + "@" +
// domain (MessageIdDomain() when empty) + ">". Returns the header as it now stands.
QByteArray EnsureMessageId(TMail& message, const QByteArray& domain, QByteArray& messageId);

// --- Recently seen MIDs ---
// Lines "MID=yyyy/mm/dd hh:nn:ss[,...]". Null until LoadMidList.
extern TThreadStringList* MidList;
// Age limit of MidList entries in days (user settings "Message ID"/"Max MID days", default 3).
extern std::atomic<int> MaxMidDays;
// Makes MidList when missing; the lines of UserRootPath + "MIDList.txt" replace it; the MIDs of
// Inbox messages with status "New" written since the file (a minute's margin; within MaxMidDays)
// are added with their file dates; prunes.
void LoadMidList();
// When modified: prunes and writes "MIDList.txt" (encrypted by EncryptFiles); Modified stays set
// when the write fails.
void SaveMidList();
// At most once every MaxMidDays / 10 days (the first call always): deletes entries dated before
// now - MaxMidDays (an unreadable date counts as 0).
void PruneMidList();
// Frees MidList and forgets the last prune time (shutdown, tests).
void FreeMidList();
