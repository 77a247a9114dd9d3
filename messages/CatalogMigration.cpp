/*
 * Carries request selections and old catalog files over into the current catalog files, treating a
 * catalog as a list of text lines that helpers search and edit in place. UpdateAutoPullCatalog
 * merges the settings entries of one name into its catalog rows and removes them only once the
 * file is written. ConvertOldCatalogs runs once, guarded by a settings flag, and sends each old
 * file through ConvertCatalogFile, which handles the two formats differently. The two paths meet
 * in madeCatalogs: a catalog created from the default in this run may be replaced by an old one,
 * but its selected rows are carried across. Otherwise list dates decide, and a newer file is kept.
 */
#include "CatalogMigration.h"

#include <QMutex>
#include <QSet>

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace {

TCatalogSeams& Seams()
{
    // Built on first use, so it is ready even when called during the start-up of other static
    // objects.
    static TCatalogSeams seams;
    return seams;
}

// The Winlink catalogs this run made from the default for its auto pulls: an old catalog converted
// in the same start takes their place.
QMutex madeCatalogsLock;
// Holds full paths as WinlinkCatalogPath builds them and compares them byte for byte, so both
// sides must get the path from there. The set lives only in memory and starts empty with the
// program.
QSet<QByteArray> madeCatalogs;

void NoteMadeCatalog(const QByteArray& file)
{
    QMutexLocker lock(&madeCatalogsLock);
    madeCatalogs.insert(file);
}

bool MadeThisRun(const QByteArray& file)
{
    QMutexLocker lock(&madeCatalogsLock);
    return madeCatalogs.contains(file);
}

void RequestTreeRebuild()
{
    // False means that the caller does not wait for the tree to be rebuilt.
    if (Seams().RebuildCatalogTree)
        Seams().RebuildCatalogTree(false);
}

bool BeginsNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

// A catalog name becomes part of a file name: no folder separators, no reserved or control bytes.
bool IsSafeCatalogName(const QByteArray& name)
{
    if (!IsValidFileName(name))
        return false;
    // The cast matters where char is signed: without it, letters from 0x80 up would be negative,
    // fall below 0x20 and be refused.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// An [Auto Pull] key of the catalog: the name itself or the name followed by " " or "." ("X Last
// Pull", "X.2"). A longer name that merely begins with it belongs to another catalog.
bool KeyBelongsTo(const QByteArray& key, const QByteArray& name)
{
    if (!BeginsNoCase(key, name))
        return false;
    // Reading the byte after the name is within range: the key begins with the name and is not the
    // same length, so it is longer.
    return key.size() == name.size() || key[name.size()] == ' ' || key[name.size()] == '.';
}

bool IsLastPullKey(const QByteArray& key)
{
    return PosNoCase(QByteArray(AutoPullLastPullSuffix), key) > 0;
}

// --- Catalog lines -----------------------------------------------------------------------------------

bool IsCatalogHeaderLine(const QByteArray& line)
{
    return line.startsWith('~');
}

QByteArray LineName(const QByteArray& line)
{
    // The first "=" divides the line, so further ones stay in the value. A line without "=" is all
    // name and LineValue gives an empty value for it.
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? line : line.left(eq);
}

QByteArray LineValue(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.mid(eq + 1);
}

// The header flag keeps the two kinds of line apart, so a request cannot match a header. Names are
// compared trimmed and without regard to case; the first match wins and -1 means none.
int IndexOfLine(const QByteArrayList& lines, const QByteArray& name, bool header)
{
    for (int i = 0; i < lines.size(); ++i)
        if (IsCatalogHeaderLine(lines[i]) == header && TextEquals(TrimBlanks(LineName(lines[i])), name))
            return i;
    return -1;
}

QByteArray HeaderValue(const QByteArrayList& lines, const char* key)
{
    const int i = IndexOfLine(lines, QByteArray(key), true);
    // A missing header and one with an empty value look the same to the caller; where the
    // difference counts, IndexOfLine is asked.
    return i < 0 ? QByteArray() : LineValue(lines[i]);
}

void SetHeaderLine(QByteArrayList& lines, const char* key, const QByteArray& value)
{
    const QByteArray line = QByteArray(key) + '=' + value;
    const int i = IndexOfLine(lines, QByteArray(key), true);
    if (i >= 0) {
        lines[i] = line;
        return;
    }
    // A new header goes behind the existing ones and so ahead of the rows: with headers at 0 and 1
    // it is inserted at 2, with no headers at 0.
    int end = 0;  // after the last header line
    for (int j = 0; j < lines.size(); ++j)
        if (IsCatalogHeaderLine(lines[j]))
            end = j + 1;
    lines.insert(end, line);
}

QByteArray ListDate(const QByteArrayList& lines)
{
    const QByteArray date = HeaderValue(lines, "~List Date");
    return date.isEmpty() ? HeaderValue(lines, "~Date") : date;
}

bool IsLater(const QByteArray& date, const QByteArray& than)
{
    const TDateTime a = ParseSlashDateTime(TrimBlanks(date));
    const TDateTime b = ParseSlashDateTime(TrimBlanks(than));
    // A date that does not parse is 0 and makes the answer false either way round. An undated
    // catalog is therefore never later, and nothing is later than it; equal dates are not later
    // either.
    return a != 0 && b != 0 && a > b;
}

// Reads a catalog file; false when it is missing or cannot be read (logged when it exists).
bool ReadCatalog(const QByteArray& file, QByteArrayList& lines)
{
    lines.clear();
    if (!StoredFileExists(file))
        return false;
    if (!ReadFileToStrings(file, &lines)) {
        WriteDebugLog(2, "Catalog file " + file + " cannot be read: " + LastFileError());
        lines.clear();
        return false;
    }
    // As the catalog windows read it: what stands before the first "~" (a byte-order mark written by
    // an editor, stray lines) is no part of the catalog.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype tilde = lines[i].indexOf('~');
        if (tilde < 0)
            continue;
        // Whole lines before the one with "~" go first, then that line is cut to begin at it. The
        // loop must stop here because the indexes have shifted. When no line holds a "~" the list
        // stays as read.
        lines.remove(0, i);
        lines[0] = lines[0].mid(tilde);
        break;
    }
    return true;
}

bool WriteCatalog(const QByteArray& file, const QByteArrayList& lines)
{
    if (WriteStringsToFile(file, lines, false))
        return true;
    WriteDebugLog(2, "Catalog file " + file + " cannot be written: " + LastFileError());
    return false;
}

// The row of the request gets the selected flag, the schedule and the last pull; made when missing.
void SelectRequestRow(QByteArrayList& lines, const QByteArray& request, const QByteArray& schedule,
                      const QByteArray& lastPull)
{
    int i = IndexOfLine(lines, request, false);
    if (i < 0) {
        // The new row starts without fields; the steps below fill it like an existing one.
        lines.append(request + '=');
        i = int(lines.size()) - 1;
    }
    QByteArray fields = LineValue(lines[i]);
    // Fields count from 1. With schedule "S" and last pull "P", "LB=|||Text" becomes
    // "LB=|||Text|||1|S|P", so the description in field 4 is untouched.
    SetDelimitedField(QByteArrayLiteral("1"), fields, 7, '|');
    SetDelimitedField(schedule, fields, 8, '|');
    SetDelimitedField(lastPull, fields, 9, '|');
    // The row keeps its name as written in the file, even when the request was spelled in another
    // case.
    lines[i] = LineName(lines[i]) + '=' + fields;
}

// Cuts a "[tag]" out of the row's description (field 4); the tag, empty when none.
QByteArray TakeRowTag(QByteArray& row)
{
    QByteArray fields = LineValue(row);
    QByteArray description = GetDelimitedField(fields, 4, '|');
    const qsizetype open = description.indexOf('[');
    const qsizetype close = open < 0 ? -1 : description.indexOf(']', open + 1);
    // Without a complete pair of brackets the row is left exactly as it was.
    if (close < 0)
        return QByteArray();
    const QByteArray tag = description.mid(open + 1, close - open - 1);
    // "[G] Weather" gives the tag "G" and leaves "Weather" as the description; only the first pair
    // of brackets is cut.
    description.remove(open, close - open + 1);
    SetDelimitedField(TrimBlanks(description), fields, 4, '|');
    row = LineName(row) + '=' + fields;
    return tag;
}

void ConvertWl2kCatalog(const QByteArrayList& lines, const QByteArray& namePart)
{
    const QByteArray listDate = ListDate(lines);
    // The local catalog starts with the headers alone; its rows follow below once the tags have
    // been sorted out.
    QByteArrayList local;
    for (const QByteArray& line : lines)
        if (IsCatalogHeaderLine(line))
            local.append(line);

    const QByteArray globalFile = UserRootPath + GlobalWl2kCatalogFileName;
    QByteArrayList global;
    bool globalChanged = false;
    bool addGlobalRows = false;
    // With no usable global file, this catalog founds it: its headers are copied and its "G" rows
    // added.
    if (!ReadCatalog(globalFile, global) || global.isEmpty()) {
        global = local;
        globalChanged = true;
        addGlobalRows = true;
    } else {
        const QByteArray globalDate = ListDate(global);
        // Several old catalogs can bring their own copy of the global rows, and the latest list
        // wins. A later one clears the rows of the earlier; with an equal, older or unknown date
        // the global file stays and the "G" rows of this catalog are dropped, which avoids
        // duplicates.
        if (!globalDate.isEmpty() && IsLater(listDate, globalDate)) {
            // remove_if only moves the header lines to the front in their order; erase then cuts
            // off the rest.
            global.erase(std::remove_if(global.begin(), global.end(),
                                        [](const QByteArray& line) { return !IsCatalogHeaderLine(line); }),
                         global.end());
            SetHeaderLine(global, "~List Date", listDate);
            for (const char* key : {"~Date", "~ColNames", "~ColWidth"}) {
                // A header that the old catalog lacks keeps its value in the global file instead
                // of being emptied.
                if (IndexOfLine(lines, QByteArray(key), true) >= 0)
                    SetHeaderLine(global, key, HeaderValue(lines, key));
            }
            globalChanged = true;
            addGlobalRows = true;
        }
    }

    for (const QByteArray& line : lines) {
        if (IsCatalogHeaderLine(line) || TrimBlanks(line).isEmpty())
            continue;
        QByteArray row = line;
        const QByteArray tag = TakeRowTag(row);
        // The tag is compared exactly. A row with another tag goes to the local catalog, and its
        // tag is cut from the description all the same.
        if (tag == "G") {
            if (addGlobalRows) {
                global.append(row);
                globalChanged = true;
            }
        } else {
            local.append(row);
        }
    }
    if (globalChanged)
        WriteCatalog(globalFile, global);
    const QByteArray localFile = UserRootPath + Wl2kCatalogPrefix + namePart + ".txt";
    QByteArrayList current;
    // The global file has been dealt with by now, so keeping a newer local file does not undo the
    // global update. With an equal or unreadable date the local file is replaced.
    if (ReadCatalog(localFile, current) && IsLater(ListDate(current), listDate)) {
        WriteDebugLog(2, "ConvertCatalogFile: " + localFile + " is newer than the old catalog, kept");
        return;
    }
    WriteCatalog(localFile, local);
}

} // namespace

const TCatalogSeams& CatalogSeams()
{
    return Seams();
}

void SetCatalogSeams(const TCatalogSeams& seams)
{
    // Replaces the whole set without a lock, so it belongs in start-up, before another thread can
    // ask for a rebuild.
    Seams() = seams;
}

// The current time in "~Date" makes a fresh default look newer than an old catalog. That is why
// ConvertCatalogFile asks MadeThisRun before it compares dates.
QByteArrayList DefaultWinlinkCatalog()
{
    return {
        QByteArrayLiteral("~ColNames=Request|Number|To|From|At|Description|Size|Date"),
        QByteArrayLiteral("~ColWidth=60|105|75|75|75|200|50|75|75|75"),
        "~Date=" + FormatTimeStamp(false, false, ProgramNow()),
        QByteArrayLiteral("~Format=Winlink"),
        QByteArrayLiteral("LB=|||Request a list of new bulletins only"),
        QByteArrayLiteral("LB 0=|||Request a complete bulletin list"),
        QByteArrayLiteral("WX=|||Request a list of Weather Bulletins"),
    };
}

QByteArray WinlinkCatalogPath(const QByteArray& name)
{
    return UserRootPath + WinlinkCatalogPrefix + name + ".txt";
}

void RunCatalogAutoPulls()
{
    if (!UserIni)
        return;
    // The keys are read into a list first because UpdateAutoPullCatalog removes keys from the
    // section while the loop runs.
    QByteArrayList keys;
    UserIni->ReadSection(QByteArray(AutoPullSection), keys);
    // "X.2" and "X Last Pull" are passed over because the call for "X" collects them too.
    for (const QByteArray& key : keys)
        if (!key.contains('.') && !IsLastPullKey(key))
            UpdateAutoPullCatalog(key);
}

void UpdateAutoPullCatalog(const QByteArray& name)
{
    if (name.isEmpty() || !UserIni)
        return;
    if (!IsSafeCatalogName(name)) {
        WriteDebugLog(2, "UpdateAutoPullCatalog: catalog name refused: " + MakePrintable(name, 80));
        return;
    }
    const QByteArray section(AutoPullSection);
    const QByteArray file = WinlinkCatalogPath(name);
    const bool hasEntry = UserIni->ValueExists(section, name);
    const bool exists = StoredFileExists(file);
    // An existing catalog without a settings entry needs nothing. Without a file the work goes on
    // even when there is no entry, so the name still gets a default catalog.
    if (exists && !hasEntry)
        return;

    QByteArrayList lines;
    if (exists && !ReadCatalog(file, lines)) {
        // An unreadable catalog is left alone, and so are the entries that belong in it.
        WriteDebugLog(2, "UpdateAutoPullCatalog: " + file + " left as it is; auto pulls of " + name + " kept");
        return;
    }
    // Covers a new catalog as well as an existing file that is empty.
    if (lines.isEmpty())
        lines = DefaultWinlinkCatalog();

    QByteArrayList keys;
    UserIni->ReadSection(section, keys);
    QByteArrayList own;
    for (const QByteArray& key : keys)
        if (KeyBelongsTo(key, name))
            own.append(key);

    if (hasEntry) {
        for (const QByteArray& key : own) {
            if (IsLastPullKey(key))
                continue;
            QByteArray requests = UserIni->ReadString(section, key, QByteArray());
            // NextToken takes the schedule off the front and leaves the requests: "S LB,WX" gives
            // schedule "S" and selects the rows LB and WX. Both get the same schedule and last
            // pull.
            const QByteArray schedule = NextToken(requests, QByteArrayLiteral(" "));
            // Each key has its own time: for "X.2" it is read from "X.2 Last Pull".
            const QByteArray lastPull = UserIni->ReadString(section, key + AutoPullLastPullSuffix, QByteArray());
            for (const QByteArray& item : requests.split(',')) {
                const QByteArray request = TrimBlanks(item);
                if (!request.isEmpty())
                    SelectRequestRow(lines, request, schedule, lastPull);
            }
        }
    }

    const bool written = WriteCatalog(file, lines);
    // Only a file that did not exist before is noted. A catalog that was already there keeps the
    // protection of the date comparison in ConvertCatalogFile.
    if (written && !exists)
        NoteMadeCatalog(file);
    RequestTreeRebuild();

    if (hasEntry) {
        // After a failed write the settings hold the only copy of the selection, so they stay for
        // a later attempt.
        if (!written) {
            WriteDebugLog(2, "UpdateAutoPullCatalog: auto pulls of " + name + " kept in the settings");
            return;
        }
        // The list still includes the " Last Pull" keys that the merge skipped, so the times go
        // together with their entries.
        for (const QByteArray& key : own)
            UserIni->RemoveKey(section, key);
    }
}

void ConvertOldCatalogs()
{
    if (!UserIni)
        return;
    const QByteArray section(CatalogsConvertedSection);
    const QByteArray key(CatalogsConvertedKey);
    if (UserIni->ReadBool(section, key, false))
        return;
    // The pattern needs a dot after "Catalog", so the new "Cat3." files are not picked up as old
    // ones.
    QByteArrayList names;
    ListFiles(UserRootPath + "Catalog.*.txt", names);
    for (const QByteArray& name : names) {
        const QByteArray bare = ExtractNamePart(name);
        if (PosNoCase(QByteArrayLiteral(".sav"), bare) > 0)
            continue;
        ConvertCatalogFile(UserRootPath + bare);
    }
    // Set after the loop, so a run that is broken off converts again at the next start; the date
    // tests then keep files that are newer. It is also set when no old catalog was found.
    UserIni->WriteBool(section, key, true);
    RequestTreeRebuild();
}

void ConvertCatalogFile(const QByteArray& file)
{
    QByteArrayList lines;
    if (!ReadCatalog(file, lines))
        return;
    const QByteArrayList nameParts = ExtractNamePart(file).split('.');
    // "Catalog.Weather.txt" splits into "Catalog", "Weather" and "txt", and the second part names
    // the new file.
    const QByteArray namePart = nameParts.size() > 1 ? nameParts[1] : QByteArray();
    if (namePart.isEmpty()) {
        WriteDebugLog(2, "ConvertCatalogFile: no catalog name in " + file);
        return;
    }
    const QByteArray format = TrimBlanks(HeaderValue(lines, "~Format"));
    if (TextEquals(format, QByteArrayLiteral("Winlink"))) {
        const QByteArray target = WinlinkCatalogPath(namePart);
        QByteArrayList current;
        if (ReadCatalog(target, current)) {
            // Converted before (the flag was lost): a newer list is not replaced by the old one.
            if (!MadeThisRun(target) && IsLater(ListDate(current), ListDate(lines))) {
                WriteDebugLog(2, "ConvertCatalogFile: " + target + " is newer than " + file + ", kept");
                return;
            }
            // The auto pulls of this start already stand in the new file: the old rows take them over.
            for (const QByteArray& line : current) {
                if (IsCatalogHeaderLine(line))
                    continue;
                const QByteArray fields = LineValue(line);
                // Only selected rows are carried over, with their schedule and last pull.
                // SelectRequestRow adds a request that the old catalog does not list, so no auto
                // pull is lost.
                if (GetDelimitedField(fields, 7, '|') == "1")
                    SelectRequestRow(lines, TrimBlanks(LineName(line)), GetDelimitedField(fields, 8, '|'),
                                     GetDelimitedField(fields, 9, '|'));
            }
            // Writes the merged lines, not a copy of the old file, so text before the first "~"
            // does not come along.
            WriteCatalog(target, lines);
        } else if (!CopyStoredFile(file, target, false))
            WriteDebugLog(2, "ConvertCatalogFile: " + file + " not copied to " + target + ": " + LastFileError());
    } else if (TextEquals(format, QByteArrayLiteral("WL2K"))) {
        // Reached for "WL2K" alone; with another or a missing format nothing is written.
        ConvertWl2kCatalog(lines, namePart);
    }
}
