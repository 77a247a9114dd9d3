/*
 * Finds the system that accepts a callsign and the e-mail addresses of the systems' users, by
 * walking the systems list and reading each system's user list file. The searches coded here hold
 * the systems lock from start to end, and the helpers rely on that while they use the entry
 * pointers. FindSystemUser can also write: a system with Auto Register appends a new valid
 * callsign to its file during the search. The address queries register nobody.
 */
#include "UserLists.h"

#include <QMutexLocker>

#include "Callsigns.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "OwnAddresses.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

const QByteArray kUserListsGateway = QByteArrayLiteral("Gateway");
const QByteArray kPrimaryDomain = QByteArrayLiteral("Primary Domain");
const QByteArray kAlias = QByteArrayLiteral("Alias");

// Empty when the system has no settings file or no such value; callers then build no address from
// this system.
QByteArray PrimaryDomain(const TSystemsEntry& entry)
{
    return entry.SystemIni ? TrimBlanks(entry.SystemIni->ReadString(kUserListsGateway, kPrimaryDomain, {})) : QByteArray();
}

// The enabled systems to search: the named one only (none when it is not enabled), else all.
QList<TSystemsEntry*> EnabledSystems(const QByteArray& name)
{
    QList<TSystemsEntry*> result;
    if (!SystemsList)
        return result;
    for (int i = 0; i < SystemsList->Count(); ++i) {
        TSystemsEntry* entry = SystemsList->Entry(i);
        if (!entry || entry->Disabled)
            continue;
        if (name.isEmpty() || TextEquals(entry->Name, name))
            result.append(entry);
    }
    return result;
}

// The "Alias" column of the row; empty when the list has no such column.
QByteArray AliasOf(TSystemsEntry& entry, const QByteArray& row)
{
    const int index = IndexOfCsvField(TSystemsList::UserListFields(entry), kAlias);
    // CSV fields count from 1, the callsign being field 1, so an index of 0 or less means no such
    // column.
    return index > 0 ? TrimBlanks(GetCsvField(row, index)) : QByteArray();
}

bool IsExcluded(const TSystemsEntry& entry, const QByteArray& callsign)
{
    const QByteArray file = UserRootPath + UserListExcludeFileName(entry.Name);
    QByteArrayList lines;
    if (!StoredFileExists(file) || !ReadFileToStrings(file, &lines))
        return false;
    // IsListedCallsign compares without trimming, so blanks around a callsign in the file would
    // hide it.
    for (QByteArray& line : lines)
        line = TrimBlanks(line);
    return IsListedCallsign(callsign, lines);
}

bool IsValidUserCallsign(const TSystemsEntry& entry, const QByteArray& callsign)
{
    // The system's name picks the rule: "HAM" takes amateur callsigns, other systems take station
    // callsigns.
    return TextEquals(entry.Name, QByteArrayLiteral("HAM")) ? IsValidHamCallsign(callsign)
                                                            : IsValidStationCallsign(callsign);
}

// Whether the system accepts the callsign; adds a new valid callsign to an "Auto Register" list.
bool SystemAcceptsUser(TSystemsEntry& entry, const QByteArray& callsign, bool& registered)
{
    // Comes before the list check, so an excluded callsign is refused even when the user list has
    // it. Systems without Auto Register do not look at the exclude file.
    if (entry.AutoRegister && IsExcluded(entry, callsign))
        return false;
    // A system is not a user of itself; this also keeps Auto Register from adding the system's own
    // callsign.
    if (TextEquals(entry.Callsign, callsign))
        return false;
    QByteArrayList rows;
    const bool read = TSystemsList::LoadUserList(entry, &rows, false);
    if (IsListedCallsign(callsign, rows))
        return true;
    if (!entry.AutoRegister || !IsValidUserCallsign(entry, callsign))
        return false;
    // The new row is the callsign alone: a comma or quote (in a "(...)" part) would add fields.
    if (GetCsvField(callsign, 1) != callsign) {
        WriteDebugLog(2, "User list of " + entry.Name + ": " + MakePrintable(callsign) +
                             " not registered (not a plain callsign)");
        return false;
    }
    // A list that exists but cannot be read is never replaced by one holding only the new user.
    if (!read && StoredFileExists(TSystemsList::UserListFileName(entry))) {
        WriteDebugLog(1, "User list of " + entry.Name + " unreadable: " + callsign + " not registered");
        return false;
    }
    // The file is written back as it is, with its column line and the rows the load passed over.
    QByteArrayList lines;
    if (read && !TSystemsList::ReadUserListLines(entry, &lines)) {
        WriteDebugLog(1, "User list of " + entry.Name + " unreadable: " + callsign + " not registered");
        return false;
    }
    // When there was no list file yet, lines is empty here and the new file starts with this
    // callsign alone.
    lines.append(callsign);
    if (!TSystemsList::SaveUserList(entry, lines)) {
        WriteDebugLog(1, "User list of " + entry.Name + " not saved: " + callsign + " not registered");
        return false;
    }
    WriteDebugLog(3, callsign + " registered as a user of " + entry.Name);
    // Set only after the save has worked, so the caller never reports a registration that is not
    // on disk.
    registered = true;
    return true;
}

}  // namespace

QByteArray UserListExcludeFileName(const QByteArray& system)
{
    return "Userlist." + system + ".exclude.txt";
}

bool IsListedCallsign(const QByteArray& callsign, const QByteArrayList& userList)
{
    // An empty callsign would otherwise match a row whose first field is empty.
    if (callsign.isEmpty())
        return false;
    for (const QByteArray& row : userList)
        if (TextEquals(GetCsvField(row, 1), callsign))
            return true;
    return false;
}

bool FindSystemUser(const QByteArray& callsign, QByteArray& system, bool& registered)
{
    registered = false;
    const QByteArray wanted = TrimBlanks(callsign);
    if (wanted.isEmpty())
        return false;
    QMutexLocker lock(&SystemsEntriesLock());
    // The first system to accept ends the search, so list order matters: an Auto Register system
    // may take a new callsign before a later system that already lists it is asked. The name in
    // system is replaced only on success.
    for (TSystemsEntry* entry : EnabledSystems(TrimBlanks(system))) {
        if (SystemAcceptsUser(*entry, wanted, registered)) {
            system = entry->Name;
            return true;
        }
    }
    return false;
}

void ListSystemUserAddresses(const QByteArray& system, QByteArray& addresses)
{
    QByteArrayList items;
    QMutexLocker lock(&SystemsEntriesLock());
    for (TSystemsEntry* entry : EnabledSystems(TrimBlanks(system))) {
        const QByteArray domain = PrimaryDomain(*entry);
        // Without a domain the whole system is passed over, its users' aliases included.
        if (domain.isEmpty())
            continue;
        QByteArrayList rows;
        TSystemsList::LoadUserList(*entry, &rows, true);
        for (const QByteArray& row : rows) {
            if (row.startsWith(';'))
                continue;
            const QByteArray callsign = TrimBlanks(GetCsvField(row, 1));
            if (callsign.isEmpty())
                continue;
            items.append(callsign + '@' + domain);
            QByteArray alias = AliasOf(*entry, row);
            if (alias.startsWith('(')) {
                const qsizetype close = alias.indexOf(')');
                // An alias in brackets is listed without them: in "(A1B)" the closing bracket is
                // at 4, so 3 characters from position 1 give "A1B". With no closing bracket the
                // rest of the text is taken.
                alias = TrimBlanks(alias.mid(1, close < 0 ? -1 : close - 1));
            }
            if (!alias.isEmpty())
                items.append(alias);
        }
    }
    addresses = items.join(',');
}

void GetUserEmailAddress(const QByteArray& callsign, const QByteArray& domain, QByteArray& address)
{
    address.clear();
    const QByteArray wanted = TrimBlanks(callsign);
    if (wanted.isEmpty())
        return;
    {
        QMutexLocker lock(&SystemsEntriesLock());
        for (TSystemsEntry* entry : EnabledSystems({})) {
            QByteArrayList rows;
            TSystemsList::LoadUserList(*entry, &rows, true);
            for (const QByteArray& row : rows) {
                if (!TextEquals(GetCsvField(row, 1), wanted))
                    continue;
                const QByteArray alias = AliasOf(*entry, row);
                // An alias in brackets is not used as the address here, unlike in
                // ListSystemUserAddresses; the primary domain is tried instead.
                if (!alias.isEmpty() && !alias.startsWith('('))
                    address = alias;
                else if (const QByteArray primary = PrimaryDomain(*entry); !primary.isEmpty())
                    address = wanted + '@' + primary;
                // Only the first matching row of a system counts. If it gave neither an alias nor
                // a domain, address is still empty and the next system is searched.
                break;
            }
            if (!address.isEmpty())
                return;
        }
    }
    address = domain.isEmpty() ? wanted : wanted + '@' + domain;
}

void GetSystemUserField(const QByteArray& callsign, const QByteArray& column, QByteArray& value)
{
    value = GetSystemUserFieldValue(callsign, column);
}
