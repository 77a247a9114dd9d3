/*
 * Reads and writes catalog text files as lists of "~" header lines and "code=value" entries, and
 * builds the browser's node tree from a folder of them. The file name gives a catalog's upper tree
 * levels and the entries' Category fields give the levels below it. Tree building collects paths
 * in a case-insensitive set, sorts them level by level and emits tab-indented names, which a
 * separate step writes to disk if the text differs. In the other direction, a node path is
 * resolved to its file by trying the longest possible name first. A mutex-guarded host record
 * carries the status callback.
 */
#include "CatalogFiles.h"

#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "TextUtils.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <map>

namespace {

// A function-local static is built on first use, so the lock also works when called during
// start-up of other static objects.
QMutex& HostLock()
{
    static QMutex lock;
    return lock;
}

// The reference is to the shared record itself, so callers must hold HostLock() for as long as
// they use it.
TCatalogHost& HostSlot()
{
    static TCatalogHost host;
    return host;
}

// Names of one node path.
QByteArrayList PathLevels(const QByteArray& path)
{
    return path.split('\\');
}

// Letters compared as capitals, other bytes by their unsigned code.
int CompareAsCapitals(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The unsigned cast matters where char is signed: bytes from 0x80 up would otherwise be
        // negative and sort before the ASCII letters.
        const int x = static_cast<unsigned char>(AsciiUpper(a[i]));
        const int y = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The node list: first spelling of each path kept, duplicates compared without regard to case.
class TNodeSet
{
public:
    // Adds the path and its parents from the top down: "a\b\c" stores "a", "a\b" and "a\b\c". The
    // tree text needs this, since a child line is placed only by the parent line above it.
    void AddWithAncestors(const QByteArray& path)
    {
        qsizetype from = 0;
        while (true) {
            const qsizetype slash = path.indexOf('\\', from);
            const QByteArray part = slash < 0 ? path : path.left(slash);
            // emplace leaves an existing key alone, which is what keeps the earlier spelling.
            nodes_.emplace(AsciiUpperText(part), part);
            if (slash < 0)
                break;
            from = slash + 1;
        }
    }
    QByteArrayList Sorted() const
    {
        QByteArrayList paths;
        for (const auto& item : nodes_)
            paths.append(item.second);
        // The map's own order will not do: a space sorts before the backslash, so "A B" would fall
        // between "A" and its child "A\C". Comparing by level keeps children directly under their
        // parent.
        std::stable_sort(paths.begin(), paths.end(),
                         [](const QByteArray& a, const QByteArray& b) { return CompareCatalogTreePaths(a, b) < 0; });
        return paths;
    }

private:
    std::map<QByteArray, QByteArray> nodes_;
};

} // namespace

TCatalogHost CatalogHost()
{
    QMutexLocker lock(&HostLock());
    return HostSlot();
}

void SetCatalogHost(const TCatalogHost& host)
{
    QMutexLocker lock(&HostLock());
    HostSlot() = host;
}

void ShowCatalogStatus(int slot, const QByteArray& text)
{
    // Works on a copy, so the lock is already released when the callback runs. A callback that
    // calls CatalogHost() or SetCatalogHost() would otherwise deadlock on the non-recursive mutex.
    const TCatalogHost host = CatalogHost();
    if (host.SetStatusMessage)
        host.SetStatusMessage(slot, text);
}

// --- Lines ------------------------------------------------------------------------------------------

bool ReadCatalogFile(const QByteArray& path, QByteArrayList& lines)
{
    lines.clear();
    if (path.isEmpty() || !StoredFileExists(path))
        return false;
    if (!ReadFileToStrings(path, &lines)) {
        WriteDebugLog(2, "Catalog file " + path + " cannot be read: " + LastFileError());
        lines.clear();
        return false;
    }
    // Drops whatever precedes the first "~", both whole lines and leading text on that line:
    // "xx~ColNames=a" becomes "~ColNames=a". After the erase, old line i is at index 0, hence
    // lines[0].
    for (int i = 0; i < lines.size(); ++i) {
        const qsizetype tilde = lines[i].indexOf('~');
        if (tilde < 0)
            continue;
        lines.erase(lines.begin(), lines.begin() + i);
        lines[0] = lines[0].mid(tilde);
        return true;
    }
    // A readable file without a "~" counts as success with no lines, so callers must not take true
    // to mean that there are entries.
    lines.clear();  // nothing of a catalog in it
    return true;
}

bool WriteCatalogFile(const QByteArray& path, const QByteArrayList& lines)
{
    if (WriteStringsToFile(path, lines, false))
        return true;
    WriteDebugLog(1, "Catalog file " + path + " cannot be written: " + LastFileError());
    return false;
}

bool IsCatalogHeaderLine(const QByteArray& line)
{
    return line.startsWith('~');
}

QByteArray CatalogLineCode(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    return TrimBlanks(eq < 0 ? line : line.left(eq));
}

QByteArray CatalogLineValue(const QByteArray& line)
{
    // Splits at the first "=" only, so further "=" signs stay part of the value.
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.mid(eq + 1);
}

// Returns the index of the first match, or -1. Header lines are skipped, so a "~" key is never
// found here.
int FindCatalogEntry(const QByteArrayList& lines, const QByteArray& code)
{
    for (int i = 0; i < lines.size(); ++i)
        if (!IsCatalogHeaderLine(lines[i]) && TextEquals(CatalogLineCode(lines[i]), code))
            return i;
    return -1;
}

// An absent key and a key with an empty value both give an empty result.
QByteArray CatalogHeaderValue(const QByteArrayList& lines, const QByteArray& key)
{
    for (const QByteArray& line : lines)
        if (IsCatalogHeaderLine(line) && TextEquals(CatalogLineCode(line), key))
            return CatalogLineValue(line);
    return QByteArray();
}

// The key must include its "~"; without it the stored line would not be recognized as a header,
// and a second call would add another one.
void SetCatalogHeader(QByteArrayList& lines, const QByteArray& key, const QByteArray& value)
{
    const QByteArray line = key + '=' + value;
    // Tracks the position just after the last header seen, so a new header joins the others; with
    // no headers it goes to the top.
    int end = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (!IsCatalogHeaderLine(lines[i]))
            continue;
        if (TextEquals(CatalogLineCode(lines[i]), key)) {
            lines[i] = line;
            return;
        }
        end = i + 1;
    }
    lines.insert(end, line);
}

int CatalogColumnCount(const QByteArrayList& lines)
{
    return CountFields(CatalogHeaderValue(lines, QByteArrayLiteral("~ColNames")), '|');
}

int CatalogSelectionField(const QByteArrayList& lines)
{
    const int q = CatalogColumnCount(lines) - 1;
    return q == 0 ? 5 : q;
}

// Converts a column name to its field number in the text after "=". The first two names are not
// searched, and the third is field 1: "~ColNames=a|b|Category" gives 1 for "Category". Zero means
// not found.
int CatalogColumnField(const QByteArrayList& lines, const QByteArray& name)
{
    const QByteArrayList names = GetDelimitedFields(CatalogHeaderValue(lines, QByteArrayLiteral("~ColNames")), '|');
    for (int k = 3; k <= names.size(); ++k)
        if (TextEquals(TrimBlanks(names[k - 1]), name))
            return k - 2;
    return 0;
}

QByteArray CatalogCategoryNodePath(const QByteArray& path)
{
    QByteArrayList levels;
    for (const QByteArray& level : path.split('\\')) {
        const QByteArray name = TrimBlanks(StripControlChars(level));
        if (!name.isEmpty())
            levels.append(name);
        // Only non-empty names count toward the limit, and deeper levels are cut off. Empty ones
        // vanish, so "\a\\b\" becomes "a\b".
        if (levels.size() == MaxCatalogCategoryLevels)
            break;
    }
    return levels.join('\\');
}

// --- Names ------------------------------------------------------------------------------------------

QByteArrayList CatalogNameParts(const QByteArray& fileName)
{
    const QByteArray name = ExtractNamePart(fileName);
    const QByteArray prefix(CatalogFilePrefix);
    // Requires at least one character between prefix and extension, which also stops the two from
    // overlapping in a short name. An empty list means the name is not a catalog's.
    if (name.size() <= prefix.size() + 4 || !TextEquals(name.left(prefix.size()), prefix) ||
        !TextEquals(name.right(4), QByteArrayLiteral(".txt")))
        return {};
    return name.mid(prefix.size(), name.size() - prefix.size() - 4).split('.');
}

bool IsSafeCatalogPart(const QByteArray& part)
{
    if (part.isEmpty() || !IsValidFileName(part))
        return false;
    for (char c : part)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

QByteArray CatalogFilePath(const QByteArrayList& parts)
{
    if (parts.isEmpty())
        return QByteArray();
    // One unusable part rejects the whole path; callers get an empty result instead of a shortened
    // name.
    for (const QByteArray& part : parts)
        if (!IsSafeCatalogPart(part))
            return QByteArray();
    return UserRootPath + CatalogFilePrefix + parts.join('.') + ".txt";
}

// Finds the file with the most name parts that covers the node. For "root\A\B\C" with 4 levels it
// tries "A.B.C", then "A.B" (category "C"), then "A" (category "B\C"). The root name is never part
// of a file name, and levels beyond the given count are ignored.
QByteArray CatalogFileForNode(const QByteArray& nodePath, int levels, QByteArray* categoryPath)
{
    const QByteArrayList names = PathLevels(nodePath);
    const int count = std::min<int>(levels, int(names.size()));
    for (int k = count; k >= 2; --k) {
        const QByteArrayList parts = names.mid(1, k - 1);
        bool safe = true;
        for (const QByteArray& part : parts)
            safe = safe && IsSafeCatalogPart(part);
        // The offending level may be a category rather than part of the file name, so shorter
        // names are still tried.
        if (!safe)
            continue;
        const QByteArray joined = parts.join('.');
        // At equal depth "Cat3." wins over "Cat3v.", but a longer "Cat3v." name beats a shorter
        // "Cat3." one.
        for (const char* prefix : {"Cat3.", "Cat3v."}) {
            const QByteArray candidate = UserRootPath + prefix + joined + ".txt";
            if (StoredFileExists(candidate)) {
                if (categoryPath)
                    *categoryPath = names.mid(k, count - k).join('\\');
                return candidate;
            }
        }
    }
    if (categoryPath)
        categoryPath->clear();
    return QByteArray();
}

// --- The tree ---------------------------------------------------------------------------------------

QByteArray CatalogTreeSortKey(int level, const QByteArray& name)
{
    // "@" sorts just before "A", so these two lead the names that start with a letter, global
    // ahead of grib; names starting with a digit still come earlier.
    if (level == 3) {
        if (TextEquals(name, QByteArrayLiteral("global")))
            return QByteArrayLiteral("@global");
        if (TextEquals(name, QByteArrayLiteral("grib files")))
            return QByteArrayLiteral("@grib");
    }
    // Numerals sort by value, since as text "IX" would precede "V". Two digits are needed because
    // "10" would sort before "9"; IX gives "09" and X gives "10". The match is case-sensitive, so
    // "ix" sorts as plain text.
    if (level == 4) {
        static const char* const numerals[] = {"I",   "II",   "III", "IV", "V",   "VI",   "VII",   "VIII",  "IX",
                                               "X",   "XI",   "XII", "XIII", "XIV", "XV", "XVI", "XVII", "XVIII"};
        for (int i = 0; i < 18; ++i)
            if (name == numerals[i])
                return QByteArray::number(i + 1).rightJustified(2, '0');
    }
    return name;
}

int CompareCatalogTreePaths(const QByteArray& a, const QByteArray& b)
{
    const QByteArrayList x = PathLevels(a);
    const QByteArrayList y = PathLevels(b);
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int level = int(i) + 1;
        const int c = CompareAsCapitals(CatalogTreeSortKey(level, x[i]), CatalogTreeSortKey(level, y[i]));
        if (c != 0)
            return c;
    }
    // With all shared levels equal, the shorter path goes first, which puts a parent before its
    // children.
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Returns false both when stopped and when a file cannot be read; only the latter sets the error
// text. The tree lines stay empty in both cases, so no partial tree gets out.
bool BuildCatalogTreeLines(const QByteArray& folder, QByteArrayList& treeLines, QByteArray& error,
                           const std::function<bool()>& stop)
{
    treeLines.clear();
    error.clear();
    QByteArrayList files;
    ListFilesWithPath(folder + CatalogFileMask, files, true);
    // A fixed file order makes the spelling kept for names that differ only in case independent of
    // the directory listing.
    std::sort(files.begin(), files.end());

    TNodeSet nodes;
    const QByteArray root(CatalogTreeRootName);
    for (const QByteArray& file : files) {
        if (stop && stop())
            return false;
        const QByteArrayList parts = CatalogNameParts(file);
        if (parts.isEmpty())
            continue;
        QByteArrayList levels;
        for (const QByteArray& part : parts)
            levels.append(TrimBlanks(StripControlChars(part)));
        const QByteArray fileNode = root + '\\' + levels.join('\\');
        // Added before the entries are looked at, so a catalog with no entries or no Category
        // column still has its node.
        nodes.AddWithAncestors(fileNode);

        QByteArrayList lines;
        if (!ReadCatalogFile(file, lines)) {
            error = "File open failed: \"" + ExtractNamePart(file) + '"';
            return false;
        }
        const int category = CatalogColumnField(lines, QByteArrayLiteral("Category"));
        if (category == 0)
            continue;
        for (const QByteArray& line : lines) {
            if (IsCatalogHeaderLine(line))
                continue;
            const QByteArray field = TrimBlanks(GetDelimitedField(CatalogLineValue(line), category, '|'));
            if (TextEquals(field, QByteArrayLiteral("INACTIVE")) || TextEquals(field, QByteArrayLiteral("DELETED")))
                continue;
            // One entry can belong to several categories: "a\b,c" adds both "a\b" and "c" below
            // the file's node.
            QByteArray rest = field;
            while (!rest.isEmpty()) {
                const QByteArray path = CatalogCategoryNodePath(NextToken(rest, QByteArrayLiteral(",;")));
                if (!path.isEmpty())
                    nodes.AddWithAncestors(fileNode + '\\' + path);
            }
        }
    }
    if (stop && stop())
        return false;
    for (const QByteArray& path : nodes.Sorted()) {
        const QByteArrayList levels = PathLevels(path);
        // The depth is the number of tabs: "root\A\B" becomes two tabs and "B". The parent is
        // implied by the lines above, so this relies on the sorted order.
        treeLines.append(QByteArray(levels.size() - 1, '\t') + levels.last());
    }
    return true;
}

bool WriteCatalogTreeFile(const QByteArray& folder, const QByteArrayList& treeLines, bool& written,
                          QByteArray& error)
{
    written = false;
    const QByteArray file = folder + CatalogTreeFileName;
    QByteArray text;
    for (const QByteArray& line : treeLines)
        text += line + "\r\n";
    // Matching text leaves the file untouched and returns true with written still false, so
    // callers must check written to learn whether the file was replaced.
    if (TextEquals(text, ReadFileToString(file)))
        return true;
    if (!WriteStringToFile(file, text, false)) {
        error = QByteArrayLiteral("CatTree Write Failed");
        WriteDebugLog(1, "CatTree write failed, error code: " + LastFileError());
        return false;
    }
    written = true;
    WriteDebugLog(2, "CatTree File Updated, " + QByteArray::number(GetStoredFileSize(file)) + " bytes");
    return true;
}
