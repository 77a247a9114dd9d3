/*
 * Remembers the keys of messages already routed, with the time each was first seen, so that a
 * further copy can be recognised. IsDuplicateRouting both asks and records; ForgetRoutedKey takes
 * a record back. The list lives in memory and is exchanged with a file by the load and save
 * functions, and old entries are dropped when a changed list is saved. One mutex guards the list,
 * its key set and the changed flag together.
 */
#include "RoutedCopies.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "ProgramClock.h"

namespace {

// Prune reads these times back with ParseSlashDateTime, so the pattern must stay readable for it;
// otherwise fresh entries would be dropped as old.
const QByteArray kTimePattern = QByteArrayLiteral("yyyy/mm/dd hh:nn:ss");

// Keys is an index of Lines for quick lookups. Whoever changes one must change the other under the
// same lock, or call Rebuild.
struct TRoutedUidList {
    QByteArrayList Lines;   // key=time
    QSet<QByteArray> Keys;  // the keys, ASCII lower case (names compare without regard to case)
    bool Changed = false;
};

// Built at the first call. The reference is to be used only while RoutedUidLock is held.
TRoutedUidList& List()
{
    static TRoutedUidList list;
    return list;
}

// Empty for a line without "=" as well as for one that starts with it.
QByteArray KeyOf(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.left(eq);
}

void Rebuild(TRoutedUidList& list)
{
    list.Keys.clear();
    for (const QByteArray& line : list.Lines)
        list.Keys.insert(KeyOf(line).toLower());
}

QByteArray FilePath()
{
    return UserRootPath + RoutedUidFileName;
}

// Drops lines whose time is more than the keep period before now (an unreadable time counts as old).
void Prune(TRoutedUidList& list)
{
    const TDateTime now = ProgramNow();
    int unreadable = 0;
    QByteArrayList kept;
    for (const QByteArray& line : list.Lines) {
        const qsizetype eq = line.indexOf('=');
        const TDateTime seen = eq < 0 ? 0 : ParseSlashDateTime(line.mid(eq + 1));
        // With 0 as the time the difference below is the whole of now, far beyond the keep period,
        // so the line goes.
        if (seen == 0)
            ++unreadable;
        if (now - seen <= RoutedUidKeepDays)
            kept.append(line);
    }
    if (unreadable > 0)
        WriteDebugLog(2, QByteArrayLiteral("Routed-copy list: ") + QByteArray::number(unreadable) +
                             " line(s) without a readable time dropped");
    if (kept.size() != list.Lines.size()) {
        list.Lines = kept;
        Rebuild(list);
    }
}

}  // namespace

// The mutex is not recursive and the public functions below take it themselves, so calling them
// while holding it would deadlock.
QMutex& RoutedUidLock()
{
    static QMutex lock;
    return lock;
}

bool IsDuplicateRouting(const QByteArray& key)
{
    QByteArray name = key;
    // "=" separates key and time in a line, so it is taken out of the key: "A=b" is stored as "Ab"
    // and compared as "ab".
    name.replace('=', QByteArray());
    if (name.isEmpty())
        return false;
    QMutexLocker lock(&RoutedUidLock());
    TRoutedUidList& list = List();
    const QByteArray folded = name.toLower();
    // The first time stays; a repeated copy does not extend the keep period. Test and insertion
    // share one lock, so of two threads with the same new key only one gets false.
    if (list.Keys.contains(folded))
        return true;
    list.Lines.append(name + '=' + FormatDateTimeFixed(kTimePattern, ProgramNow()));
    list.Keys.insert(folded);
    list.Changed = true;
    return false;
}

void ForgetRoutedKey(const QByteArray& key)
{
    QByteArray name = key;
    name.replace('=', QByteArray());
    if (name.isEmpty())
        return;
    QMutexLocker lock(&RoutedUidLock());
    TRoutedUidList& list = List();
    const QByteArray folded = name.toLower();
    if (!list.Keys.remove(folded))
        return;
    // Removes each line with this key, as a loaded file may hold several that differ only in case.
    list.Lines.removeIf([&folded](const QByteArray& line) { return KeyOf(line).toLower() == folded; });
    list.Changed = true;
}

// Replaces what is in memory, so keys recorded earlier are lost. A file that cannot be read gives
// an empty list.
void LoadRoutedUidList()
{
    QByteArrayList lines;
    if (!ReadFileToStrings(FilePath(), &lines))
        lines.clear();
    QByteArrayList kept;
    for (const QByteArray& line : lines)
        if (!KeyOf(line).isEmpty())
            kept.append(line);
    if (kept.size() != lines.size())
        WriteDebugLog(2, QByteArrayLiteral("Routed-copy list: ") + QByteArray::number(lines.size() - kept.size()) +
                             " line(s) without a key ignored in " + RoutedUidFileName);
    QMutexLocker lock(&RoutedUidLock());
    TRoutedUidList& list = List();
    list.Lines = kept;
    Rebuild(list);
    list.Changed = false;
}

bool SaveRoutedUidList()
{
    // The flag is read and cleared under the lock, so a key added during the write is not lost.
    QMutexLocker lock(&RoutedUidLock());
    TRoutedUidList& list = List();
    if (!list.Changed)
        return true;
    // Runs only for a changed list; an unchanged one keeps its old entries.
    Prune(list);
    if (!WriteStringsToFile(FilePath(), list.Lines, EncryptFiles)) {
        WriteDebugLog(1, QByteArrayLiteral("Routed-copy list not written: ") + FilePath());
        // The flag stays set, so the next call tries again.
        return false;
    }
    list.Changed = false;
    return true;
}

// Writes regardless of the flag and without pruning. An empty list is stored as no file at all,
// and success then means that the file is gone.
bool WriteRoutedUidListAtExit()
{
    QMutexLocker lock(&RoutedUidLock());
    TRoutedUidList& list = List();
    if (list.Lines.isEmpty()) {
        DeleteStoredFile(FilePath());
        list.Changed = false;
        return !StoredFileExists(FilePath());
    }
    if (!WriteStringsToFile(FilePath(), list.Lines, EncryptFiles)) {
        WriteDebugLog(1, QByteArrayLiteral("Routed-copy list not written: ") + FilePath());
        return false;
    }
    list.Changed = false;
    return true;
}

QByteArrayList RoutedUidListLines()
{
    QMutexLocker lock(&RoutedUidLock());
    return List().Lines;
}

bool RoutedUidListChanged()
{
    QMutexLocker lock(&RoutedUidLock());
    return List().Changed;
}

// Clears memory only; with the flag off, SaveRoutedUidList leaves the file as it is.
void ClearRoutedUidList()
{
    QMutexLocker lock(&RoutedUidLock());
    TRoutedUidList& list = List();
    list.Lines.clear();
    list.Keys.clear();
    list.Changed = false;
}
