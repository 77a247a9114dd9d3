#pragma once
// Moves the request catalogs into their current files in UserRootPath: once per installation the old
// catalog files ("Catalog.<name>.txt") become "Cat3.Winlink.<name>.txt" or "Cat3.WL2K.<name>.txt"
// (rows tagged "[G]" going to "Cat3.WL2K.Global.txt"), and at every start the auto pulls kept in
// the user settings ([Auto Pull]) become the selected, scheduled rows of the Winlink catalogs.
//
// Catalog file: plain text lines; header lines "~Key=value" ("~ColNames", "~ColWidth", "~Date",
// "~List Date", "~Format") and rows "<request>=<field>|<field>|...". Rows used here: field 4
// description, 7 selected ("1"), 8 schedule, 9 time of the last pull.
//
// Thread use: main thread at start-up, or the exchange session's thread for one catalog; reads and
// writes UserIni and the catalog files. Nothing is reported: causes go to the debug log.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

inline constexpr char AutoPullSection[] = "Auto Pull";
inline constexpr char AutoPullLastPullSuffix[] = " Last Pull";
inline constexpr char CatalogsConvertedSection[] = "Settings";
inline constexpr char CatalogsConvertedKey[] = "Catalogs converted";
inline constexpr char WinlinkCatalogPrefix[] = "Cat3.Winlink.";
inline constexpr char Wl2kCatalogPrefix[] = "Cat3.WL2K.";
inline constexpr char GlobalWl2kCatalogFileName[] = "Cat3.WL2K.Global.txt";

// The catalog windows' services this needs. Empty: nothing happens.
struct TCatalogSeams {
    // Asks the catalog tree thread to rebuild the tree; with wait, returns when it is done.
    std::function<void(bool wait)> RebuildCatalogTree;
};
const TCatalogSeams& CatalogSeams();
void SetCatalogSeams(const TCatalogSeams& seams);

// The Winlink catalog written when one is needed and none exists ("~Date" the program's now).
QByteArrayList DefaultWinlinkCatalog();
// UserRootPath + "Cat3.Winlink." + name + ".txt".
QByteArray WinlinkCatalogPath(const QByteArray& name);

// UpdateAutoPullCatalog for every [Auto Pull] key without "." and " Last Pull".
void RunCatalogAutoPulls();
// Moves the name's auto-pull entries into the rows of its Winlink catalog (made from the default when
// missing). A name that cannot be a file-name part is refused; the settings entries are removed only
// after the catalog was written.
void UpdateAutoPullCatalog(const QByteArray& name);
// Once per installation ([Settings] "Catalogs converted"): every "Catalog.*.txt" without ".sav".
void ConvertOldCatalogs();
// One old catalog file by its "~Format" ("Winlink" copied, "WL2K" split into local and global). A
// Winlink catalog that this start made for its auto pulls keeps its selected rows in the copy; a new
// file whose list date is later than the old file's (converted before) is left as it is.
void ConvertCatalogFile(const QByteArray& file);
