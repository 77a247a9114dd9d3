/*
 * Keeps a list of name=fields lines in AddressBook and derives from it AddressBookReverse and a
 * hash that find a name by address. The lines come from a text file or, without one, from old
 * settings; edits set AddressBookModified, and SaveAddressBook later writes the list and rebuilds
 * the derived maps. Lookups and edits load the book on first need. Load state, kept lines and hash
 * sit in one TBookState under BookLock, which is taken before the list's own lock wherever both
 * are held.
 */
#include "AddressBook.h"

#include <QHash>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <algorithm>

#include "Addresses.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "Mail.h"
#include "PositionSettings.h"
#include "SettingsStores.h"
#include "StoreSeams.h"
#include "TextUtils.h"

TThreadStringList AddressBook;
TThreadStringList AddressBookReverse;
std::atomic<bool> AddressBookModified{false};

namespace {

// Recursive because the locked routines call each other: LoadAddressBook can reach
// MigrateAddressList, then SaveAddressBook, then BuildAddressBookReverse, each locking again on
// the same thread. A plain mutex would deadlock there.
QRecursiveMutex& BookLock()
{
    static QRecursiveMutex lock;
    return lock;
}

// Guarded by BookLock.
struct TBookState {
    // True also after a failed read or without a data folder, so EnsureLoaded does not try again
    // on each call.
    bool Loaded = false;
    bool ReverseBuilt = false;
    bool ReadFailed = false;        // the file exists but could not be read: never overwrite it
    QByteArrayList KeptLines;       // lines without "=", written back after the entries
    QHash<QByteArray, QByteArray> Names;  // lower-case address -> name (the reverse map's first)
};
TBookState& State()
{
    static TBookState state;
    return state;
}

// Mirrors TBookState::Loaded so that AddressBookLoaded can read it without BookLock. Both must
// change together.
std::atomic<bool> g_loaded{false};

TAddressBookWindowSeams& WindowSeams()
{
    static TAddressBookWindowSeams seams;
    return seams;
}

// The first "=" ends the name: "Ann=x=y" gives "Ann" here and "x=y" from EntryFields. Without "="
// both give an empty result, and an empty name makes the reverse map and the migration skip the
// line.
QByteArray EntryName(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.left(eq);
}

QByteArray EntryFields(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.mid(eq + 1);
}

void EnsureLoaded()
{
    if (!State().Loaded)
        LoadAddressBook();
}

// Moves a file that could not be read out of the way; false when it is still there.
bool MoveUnreadableFileAside(const QByteArray& path)
{
    // No file left to protect counts as success, so a save whose write failed after the move can
    // be tried again.
    if (!StoredFileExists(path))
        return true;
    const QByteArray target = MakeUniqueFileName(UserRootPath + AddressBookUnreadableFileName, {});
    QByteArray stored = path;
    ResolveEncryptedFileName(stored);
    const QByteArray storedTarget = IsEncryptedFileName(stored) ? ToEncryptedFileName(target) : target;
    if (!RenameStoredFile(stored, storedTarget, true)) {
        WriteDebugLog(1, "Address book not saved: " + stored + " could not be read and could not be moved aside ("
                             + LastFileError() + ")");
        return false;
    }
    WriteDebugLog(1, "Address book: the unreadable " + stored + " was moved to " + storedTarget);
    return true;
}

class TAddressBookNamesImpl : public TAddressBookNames
{
public:
    bool LookUpAddressBookName(const QByteArray& address, QByteArray& name) const override
    {
        // The leading "::" is needed: an unqualified call would find this member first and recurse
        // without end.
        return ::LookUpAddressBookName(address, name);
    }
};

}  // namespace

bool AddressBookLoaded()
{
    return g_loaded;
}

QByteArray AddressBookPath()
{
    return UserRootPath + AddressBookFileName;
}

QByteArray GetAddressBookField(const QByteArray& line, int n)
{
    return GetDelimitedField(EntryFields(line), n, AddressBookDelimiter);
}

void LoadAddressBook()
{
    QMutexLocker lock(&BookLock());
    TBookState& state = State();
    AddressBook.Clear();
    state.KeptLines.clear();
    state.ReadFailed = false;
    // Set before the migration below, because SaveAddressBook writes only when Loaded is true. The
    // modified flag is also cleared before it, so a migration that could not be saved leaves it
    // set.
    state.Loaded = true;
    g_loaded = true;
    AddressBookModified = false;
    const QByteArray path = AddressBookPath();
    if (UserRootPath.isEmpty()) {
        WriteDebugLog(2, "Address book not loaded: no per-user data folder");
    } else if (StoredFileExists(path)) {
        QByteArrayList lines;
        if (!ReadTextFileToStrings(path, lines)) {
            state.ReadFailed = true;
            WriteDebugLog(1, "Address book " + path + " could not be read (" + LastFileError()
                                 + "); it will be moved aside before the book is saved");
            lines.clear();
        }
        QByteArrayList entries;
        for (int i = 0; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            // Blank lines become neither entries nor kept lines, so the next save drops them.
            if (line.contains('=')) {
                entries.append(line);
            } else if (!TrimBlanks(line).isEmpty()) {
                WriteDebugLog(1, "Address book " + path + " line " + QByteArray::number(i + 1)
                                     + " has no \"=\"; kept as it is: " + MakePrintable(line, 80));
                state.KeptLines.append(line);
            }
        }
        AddressBook.Assign(entries);
    } else {
        MigrateAddressList();
    }
    BuildAddressBookReverse();
}

// Having nothing to write counts as success. Each failure leaves the modified flag set, so the
// next save or lookup tries again.
bool SaveAddressBook()
{
    QMutexLocker lock(&BookLock());
    TBookState& state = State();
    bool ok = true;
    if (state.Loaded && AddressBookModified) {
        const QByteArray path = AddressBookPath();
        if (UserRootPath.isEmpty()) {
            WriteDebugLog(2, "Address book not saved: no per-user data folder");
            ok = false;
        } else if (state.ReadFailed && !MoveUnreadableFileAside(path)) {
            ok = false;
        } else {
            // Sorts the shared list itself, so an index taken before a save may no longer fit.
            // Kept lines join only the copy and stay out of the sort.
            AddressBook.Sort();
            QByteArrayList lines;
            AddressBook.CopyToStrings(lines);
            lines += state.KeptLines;
            if (WriteStringsToFile(path, lines, false)) {
                // The plain file is the book now; a twin left behind could win the next read.
                const QByteArray twin = ToEncryptedFileName(path);
                if (twin != path && StoredFileExists(twin, false))
                    DeleteStoredFile(twin, false);
                state.ReadFailed = false;
                AddressBookModified = false;
            } else {
                WriteDebugLog(1, "Address book " + path + " not saved: " + LastFileError());
                ok = false;
            }
        }
    }
    // Runs after a failed write too, so lookups follow the list in memory, not the file.
    BuildAddressBookReverse();
    return ok;
}

void SaveAddressBookAndResort()
{
    if (AddressBookLoaded())
        SaveAddressBook();
    if (WindowSeams().ResortByName)
        WindowSeams().ResortByName();
}

bool LookUpAddressBookName(const QByteArray& address, QByteArray& name)
{
    name.clear();
    QMutexLocker lock(&BookLock());
    TBookState& state = State();
    EnsureLoaded();
    // Saving also rebuilds Names, so an address edited a moment ago is already found by the search
    // below.
    if (AddressBookModified)
        SaveAddressBook();
    if (!state.ReverseBuilt)
        BuildAddressBookReverse();
    if (address.isEmpty() || IsGatewayAddress(address, true))
        return false;
    const auto found = state.Names.constFind(AsciiLowerText(address));
    if (found == state.Names.constEnd())
        return false;
    name = found.value();
    return true;
}

// The entry line is copied in the inner scope, which then releases both locks, so filling the
// message and reading settings do not run under them.
bool ApplyAddressBookEntry(const QByteArray& name, TMail* message)
{
    QByteArray line;
    {
        QMutexLocker lock(&BookLock());
        EnsureLoaded();
        if (name.isEmpty())
            return false;
        TThreadStringListLocker book(AddressBook);
        const int index = book.List().IndexOfName(name);
        if (index < 0)
            return false;
        line = book.List().Get(index);
    }
    if (!message)
        return true;

    message->SetHeader(QByteArrayLiteral("To"), GetAddressBookField(line, abEmail));
    message->SetHeader(QByteArrayLiteral("Cc"), GetAddressBookField(line, abCc));
    message->SetHeader(QByteArrayLiteral("From"), GetAddressBookField(line, abFrom));
    message->SetHeader(QByteArrayLiteral("Subject"), GetAddressBookField(line, abSubject));
    QByteArray xTo = GetAddressBookField(line, abGateway);
    // Only a gateway without "@" is completed: "GW" with the setting GW=dom becomes "GW@dom". An
    // empty setting leaves it bare.
    if (!xTo.isEmpty() && !xTo.contains('@') && UserIni) {
        const QByteArray domain = TrimBlanks(UserIni->ReadString(QByteArray(AddressDefaultsSection), xTo, {}));
        if (!domain.isEmpty())
            xTo += '@' + domain;
    }
    message->SetHeader(QByteArrayLiteral("X-To"), xTo);
    message->SetHeader(QByteArrayLiteral("X-Via"), GetAddressBookField(line, abVia));

    const QByteArray text = GetAddressBookField(line, abText);
    // Splitting an empty text would still give one empty piece and so add a blank line to the
    // body.
    if (!text.isEmpty())
        for (const QByteArray& piece : text.split(AddressBookLineBreak))
            message->Body.append(piece);

    // The footer must be enabled in the settings, and then either the setting for all messages or
    // the entry's own "1" selects it. A missing data folder rules it out.
    if (UserIni && !UserRootPath.isEmpty()
        && UserIni->ReadBool(QByteArray(PositionReportSectionName), QByteArray(PosFooterEnabledKeyName), false)
        && (UserIni->ReadBool(QByteArray(PositionReportSectionName), QByteArray(PosFooterAllKeyName), false)
            || GetAddressBookField(line, abFooter) == "1")) {
        const QByteArray footer = UserRootPath + PositionFooterFile;
        if (GetStoredFileSize(footer) > 0)
            message->SetHeader(QByteArrayLiteral("X-AddFooter"), footer);
    }
    return true;
}

bool SetAddressBookAddress(const QByteArray& name, const QByteArray& address, bool select)
{
    const auto hasLineBreak = [](const QByteArray& text) { return text.contains('\r') || text.contains('\n'); };
    // An "=" would end the name too early, and a line break would split the entry in two when the
    // file is read again. The address may hold "=", since only the first one in the line counts.
    if (name.isEmpty() || name.contains('=') || hasLineBreak(name) || hasLineBreak(address)) {
        WriteDebugLog(1, "Address book entry refused (empty name, \"=\" in the name or a line break): "
                             + MakePrintable(name, 80) + " / " + MakePrintable(address, 80));
        return false;
    }
    {
        QMutexLocker lock(&BookLock());
        EnsureLoaded();
        TThreadStringListLocker book(AddressBook);
        TStringList& list = book.List();
        const int index = list.IndexOfName(name);
        QByteArray fields = index < 0 ? QByteArray() : EntryFields(list.Get(index));
        SetDelimitedField(address, fields, abEmail, AddressBookDelimiter);
        // An existing entry keeps the spelling of its stored name, not the caller's.
        if (index < 0)
            list.Add(name + '=' + fields);
        else
            list.Put(index, EntryName(list.Get(index)) + '=' + fields);
        AddressBookModified = true;
    }
    // Both locks are released by now, so the hook may call the address book routines, which must
    // not run under the list's own lock.
    if (WindowSeams().ShowEntry)
        WindowSeams().ShowEntry(name, select);
    return true;
}

// Reads each old pair as a name and a message whose lines are joined by 0xB6. Loaded must already
// be set, as LoadAddressBook does, or the save at the end writes nothing.
void MigrateAddressList()
{
    QMutexLocker lock(&BookLock());
    if (!UserIni)
        return;
    QByteArrayList pairs;
    UserIni->ReadSectionValues(QByteArray(AddressListSection), pairs);
    // The sort is stable, so pairs with the same name keep their order and the later one replaces
    // the earlier in the loop below.
    std::stable_sort(pairs.begin(), pairs.end(), [](const QByteArray& a, const QByteArray& b) {
        return CompareTextCollated(EntryName(a), EntryName(b)) < 0;
    });
    int migrated = 0;
    for (const QByteArray& pair : pairs) {
        const QByteArray name = TrimBlanks(EntryName(pair));
        if (name.isEmpty())
            continue;
        const std::unique_ptr<TMail> old = TMail::CreateFromLines(EntryFields(pair).split(AddressBookLineBreak));
        QByteArray fields;
        const auto set = [&fields](int n, const QByteArray& value) {
            SetDelimitedField(value, fields, n, AddressBookDelimiter);
        };
        set(abEmail, GetEmailPart(old->GetHeader(QByteArrayLiteral("To"))));
        set(abGateway, old->GetHeader(QByteArrayLiteral("X-To")));
        set(abCc, old->GetHeader(QByteArrayLiteral("Cc")));
        set(abFrom, old->GetHeader(QByteArrayLiteral("From")));
        set(abVia, old->GetHeader(QByteArrayLiteral("X-Via")));
        const QByteArray subject = old->GetHeader(QByteArrayLiteral("Subject"));
        if (!TextEquals(subject, QByteArrayLiteral("(subject)")))
            set(abSubject, subject);
        const QByteArray text = old->Body.join(AddressBookLineBreak);
        if (!text.isEmpty())
            set(abText, text);
        TThreadStringListLocker book(AddressBook);
        const int index = book.List().IndexOfName(name);
        if (index < 0)
            book.List().Add(name + '=' + fields);
        else
            book.List().Put(index, name + '=' + fields);
        ++migrated;
    }
    // With nothing taken no file is written, so the next load without a file looks in the settings
    // again.
    if (migrated == 0)
        return;
    WriteDebugLog(1, "Address book: " + QByteArray::number(migrated) + " entries taken from the old settings");
    AddressBookModified = true;
    SaveAddressBook();
}

// Works on a copy of the list and replaces both maps as a whole. If "Ann" has address x alone and
// "Team" has x plus copies, x leads to "Ann", wherever the two stand in the list.
void BuildAddressBookReverse()
{
    QMutexLocker lock(&BookLock());
    TBookState& state = State();
    QByteArrayList lines;
    AddressBook.CopyToStrings(lines);
    QByteArrayList reverse;
    QList<QByteArray> withCopies;
    QHash<QByteArray, bool> seen;
    // Walks from the last entry up, so of several entries with copies on one address the latest is
    // taken: with "Team" before "Zoo", "Zoo" is kept.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray& line = lines[i];
        const QByteArray name = EntryName(line);
        if (name.isEmpty())
            continue;
        QByteArray address = GetAddressBookField(line, abEmail);
        if (address.isEmpty())
            address = GetAddressBookField(line, abGateway);
        if (address.isEmpty())
            continue;
        const QByteArray mapped = address + '=' + name;
        if (GetAddressBookField(line, abCc).isEmpty()) {
            reverse.append(mapped);
            seen.insert(AsciiLowerText(address), true);
        } else {
            withCopies.append(mapped);
        }
    }
    // The name never holds "=", so the address is everything before the last one.
    const auto addressOf = [](const QByteArray& mapped) { return mapped.left(mapped.lastIndexOf('=')); };
    for (const QByteArray& mapped : withCopies) {
        const QByteArray key = AsciiLowerText(addressOf(mapped));
        if (!seen.contains(key)) {
            reverse.append(mapped);
            seen.insert(key, true);
        }
    }
    SortTextList(reverse);
    state.Names.clear();
    for (const QByteArray& mapped : reverse) {
        // "a=b=Ann" splits into address "a=b" and name "Ann"; cutting at the first "=" would
        // shorten the address.
        const qsizetype eq = mapped.lastIndexOf('=');
        const QByteArray key = AsciiLowerText(mapped.left(eq));
        if (!state.Names.contains(key))
            state.Names.insert(key, mapped.mid(eq + 1));
    }
    AddressBookReverse.Assign(reverse);
    state.ReverseBuilt = true;
}

// Unsaved edits and kept lines are dropped; a later lookup or edit loads the book again.
void FreeAddressBook()
{
    QMutexLocker lock(&BookLock());
    TBookState& state = State();
    AddressBook.Clear();
    AddressBookReverse.Clear();
    state = TBookState();
    g_loaded = false;
    AddressBookModified = false;
}

const TAddressBookWindowSeams& AddressBookWindowSeams()
{
    return WindowSeams();
}

void SetAddressBookWindowSeams(const TAddressBookWindowSeams& seams)
{
    WindowSeams() = seams;
}

// Starts from the present seams so that the others keep their values. The names object is static
// because only its address is handed over, and it must outlive this call.
void InstallAddressBookSeams()
{
    static const TAddressBookNamesImpl names;
    TStoreSeams seams = StoreSeams();
    seams.AddressBook = &names;
    SetStoreSeams(seams);
}
