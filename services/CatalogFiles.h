#pragma once
// Catalog files and the catalog tree. A catalog is "Cat3.<source>[.<part>...].txt" in UserRootPath:
// plain CR LF lines, header lines "~Key=value" ("~ColNames", "~ColWidth", "~Date", "~List Date",
// "~Global Date", "~Format") and entry lines "<code>=<field>|<field>|..." (a field holding "|" is
// wrapped in 0x93 ... 0x94, DelimitedFields.h). With N names in "~ColNames", column k (3..N) is
// entry field k - 2 and fields N - 1, N, N + 1 hold the subscription: selected ("1"), schedule,
// time of the last request.
//
// The tree: node paths "Catalogs\<source>\<part>...\<category levels>" joined by "\"; the tree file
// "CatTree.txt" holds one line per node, (depth - 1) TABs and the node's own name, in tree order.
//
// Threads: every routine is free of process state beyond the files and UserRootPath; any thread.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>


inline constexpr char CatalogFilePrefix[] = "Cat3.";
inline constexpr char CatalogFileMask[] = "Cat3.*.txt";
inline constexpr char CatalogTreeFileName[] = "CatTree.txt";
inline constexpr char CatalogTreeRootName[] = "Catalogs";
inline constexpr char GlobalCatalogName[] = "Cat3.WL2K.Global.txt";
inline constexpr char LoggroveCatalogName[] = "Cat3.Loggrove.txt";

// --- Status and main-window services --------------------------------------------------------------

// What the catalog code asks of the main window. Empty entries do nothing. Set at start-up.
struct TCatalogHost {
    // Shows a text in a status-bar message slot (0..4) for a while; called from any thread.
    std::function<void(int slot, const QByteArray& text)> SetStatusMessage;
    // Adds a service address to the in-memory reserved addresses when not yet there (main thread).
    std::function<void(const QByteArray& address)> ReserveAddress;
};
TCatalogHost CatalogHost();  // a copy
void SetCatalogHost(const TCatalogHost& host);
// Through the host, when it has the entry.
void ShowCatalogStatus(int slot, const QByteArray& text);

// --- Lines of a catalog -------------------------------------------------------------------------

// Reads the file's lines and drops everything in front of the first "~" of the text; a file in
// which no "~" occurs reads as empty. False when the file does not exist or cannot be read.
bool ReadCatalogFile(const QByteArray& path, QByteArrayList& lines);
// Writes the lines plainly (CR LF); false (logged) on failure.
bool WriteCatalogFile(const QByteArray& path, const QByteArrayList& lines);

bool IsCatalogHeaderLine(const QByteArray& line);  // begins with "~"
QByteArray CatalogLineCode(const QByteArray& line);   // before the first "=" (trimmed)
QByteArray CatalogLineValue(const QByteArray& line);  // after the first "="; empty without "="
// Index of the first entry line (not a header) whose code equals the code without regard to case;
// -1 when none.
int FindCatalogEntry(const QByteArrayList& lines, const QByteArray& code);
// The value of a header key (given with its "~"), compared without regard to case; empty when none.
QByteArray CatalogHeaderValue(const QByteArrayList& lines, const QByteArray& key);
// Replaces the header line or inserts it after the last header line.
void SetCatalogHeader(QByteArrayList& lines, const QByteArray& key, const QByteArray& value);
// Number of names in "~ColNames" (1 when the header is missing or empty).
int CatalogColumnCount(const QByteArrayList& lines);
// The selection field: column count - 1, 5 when that gives 0.
int CatalogSelectionField(const QByteArrayList& lines);
// The entry field of the named column (column k is field k - 2); 0 when there is no such column.
int CatalogColumnField(const QByteArrayList& lines, const QByteArray& name);

// --- Names ----------------------------------------------------------------------------------------

// The dot-separated parts of a catalog file name between "Cat3." and ".txt" ("Cat3.WL2K.Global.txt"
// gives WL2K, Global); empty for a name that is not a catalog name. Any folder part is ignored.
QByteArrayList CatalogNameParts(const QByteArray& fileName);
// Whether a part can be part of a catalog file name: a valid file name without control bytes.
bool IsSafeCatalogPart(const QByteArray& part);
// UserRootPath + "Cat3." + parts joined by "." + ".txt"; empty when a part is not safe.
QByteArray CatalogFilePath(const QByteArrayList& parts);

// The file of a tree node: for k = levels down to 2, the first existing "Cat3." (then "Cat3v.") +
// levels 2..k + ".txt"; categoryPath gets the levels after k joined by "\". Empty when none exists.
// Levels that cannot be part of a file name are never tried.
QByteArray CatalogFileForNode(const QByteArray& nodePath, int levels, QByteArray* categoryPath = nullptr);

// --- The tree -------------------------------------------------------------------------------------

// The sort key of a node name at a level (1 = "Catalogs"): level 3 "global" -> "@global" and
// "grib files" -> "@grib" (any case); level 4 "I".."XVIII" (exactly) -> "01".."18".
QByteArray CatalogTreeSortKey(int level, const QByteArray& name);
// Tree order of two node paths: level by level on their keys, letters compared as capitals, a path
// before the paths that continue it. <0, 0, >0.
int CompareCatalogTreePaths(const QByteArray& a, const QByteArray& b);

// Levels of an entry's category path that become tree nodes; a catalog received from outside
// could otherwise ask for a node per byte, each holding the whole path before it.
inline constexpr int MaxCatalogCategoryLevels = 16;
// One category path of an entry as the tree shows it: split at "\", each level trimmed and cleaned
// of control bytes (they would break the tree file's lines), empty levels dropped, at most
// MaxCatalogCategoryLevels kept (the entry still shows at the deepest node kept). The lists of
// the nodes match entries on this form.
QByteArray CatalogCategoryNodePath(const QByteArray& path);

// The tree-file lines from the catalogs in the folder (normally UserRootPath). False with the error
// "File open failed: "<name>"" when a catalog cannot be read; false without an error when stop()
// asked to end early.
bool BuildCatalogTreeLines(const QByteArray& folder, QByteArrayList& treeLines, QByteArray& error,
                           const std::function<bool()>& stop = {});
// Writes folder + "CatTree.txt" unless its content equals the lines without regard to case.
// written tells whether the file was written; false with the error "CatTree Write Failed".
bool WriteCatalogTreeFile(const QByteArray& folder, const QByteArrayList& treeLines, bool& written,
                          QByteArray& error);
