#pragma once
// Queries on the systems' user lists ("Userlist.<system>.txt" in the per-user root: one row per
// user, the callsign first, columns named by the system's user-list fields) for the gateway, the
// station side of the links and the mail client. The lists are read from file on each call; nothing
// is kept. A system with "Auto Register" refuses the callsigns of its exclude file
// "Userlist.<system>.exclude.txt" (one per line) and adds new valid callsigns to its user list.
//
// Thread use: any thread; they read the program's systems list (SystemsList) and the files.

#include <QByteArray>
#include <QByteArrayList>

// A row's first column equals the callsign (any case).
bool IsListedCallsign(const QByteArray& callsign, const QByteArrayList& userList);

// Whether an enabled system accepts the callsign as a user: only the named system when system is
// given (false when it is not an enabled system's name), else every enabled system in order until
// one accepts. On true, system is that system's name; registered is set when the callsign was
// added to an "Auto Register" system's user list just now.
bool FindSystemUser(const QByteArray& callsign, QByteArray& system, bool& registered);

// callsign@primary domain for each user (and each user's alias) of the named enabled system, or of
// every enabled system, that has a [Gateway] "Primary Domain"; joined with ",".
void ListSystemUserAddresses(const QByteArray& system, QByteArray& addresses);

// The user's alias, else callsign@the system's primary domain, from the first enabled system whose
// user list has the callsign; else callsign@domain, or the callsign without a domain. Empty for an
// empty callsign.
void GetUserEmailAddress(const QByteArray& callsign, const QByteArray& domain, QByteArray& address);

// The named column of the callsign's row in the first enabled system's user list that has it;
// empty when the column does not exist or no row matches (GetSystemUserFieldValue, OwnAddresses.h).
void GetSystemUserField(const QByteArray& callsign, const QByteArray& column, QByteArray& value);

// "Userlist." + system name + ".exclude.txt".
QByteArray UserListExcludeFileName(const QByteArray& system);
