#pragma once
// The rules of the catalog browser window (no widgets): the rows a tree node shows, the schedule
// texts of the two request boxes, storing a row's tick and schedule into the loaded catalog,
// requesting a row through the waiting request message, and the Loggrove GRIB request of the map.
//
// Threads: main thread only.

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QSet>

class TIniFile2;

// One catalog loaded into the browser (a memory copy written back when it changed).
struct TBrowserCatalog {
    QByteArray Path;
    QByteArrayList Lines;
    bool Changed = false;
    int Columns = 1;     // names of "~ColNames"
    QByteArray DateText; // "Global List Date: ...", "Local List Date: ..." or "List Date: ..."

    // What this copy changed, so a save after someone else rewrote the file (the update thread's
    // merge) puts only these back into the fresh file.
    QSet<QByteArray> ChangedCodes;
    bool WidthsChanged = false;
    QDateTime FileTime;
    qint64 FileSize = -1;

    // Reads the file once; false (nothing kept) when it cannot be read. No retry loop here: the
    // window tries again on its own timer.
    bool Load(const QByteArray& path);
    // Writes the file when it changed. When the file was rewritten since it was loaded, the fresh
    // file is read and only the changed entries' subscription fields (and the column widths) of
    // this copy go into it, so a merge made meanwhile is kept.
    bool Save();
    int SelectionField() const;  // field N - 1 (5 when that gives 0)
};

struct TCatalogRow {
    QByteArray Code, SubCategory, Description, Size, Date, Schedule;
    bool Ticked = false;
};

// The rows of the catalog shown at a node whose sub-path below the file's node is `subPath`
// ("\" for the file's own node, else "\a\b\"). anySubCategory tells whether a row has one.
QList<TCatalogRow> CatalogRowsForNode(const TBrowserCatalog& catalog, const QByteArray& subPath,
                                      bool* anySubCategory = nullptr);

// The WL2K box as a schedule: "Once", or "Every <interval> hrs|days at <time>". A non-number
// interval becomes "24" with days, an empty or unreadable time "00:00" (both written back).
QByteArray Wl2kBoxSchedule(bool every, QByteArray& interval, bool& hours, QByteArray& time);
// The Loggrove box as a schedule: "Once", or "Sub" with " days=", " interval=", " time=" for
// values other than 14, 24 and 00:00.
QByteArray LoggroveBoxSchedule(bool subscribe, const QByteArray& days, const QByteArray& interval,
                               const QByteArray& time);

// Stores the tick and schedule of a row (by code); true when the catalog changed.
bool StoreCatalogRow(TBrowserCatalog& catalog, const QByteArray& code, bool ticked, const QByteArray& schedule);
// Requests a row: the waiting request message of the catalog's source gets (or loses) its line,
// and the row is stamped (or its stamp cleared). False when the source takes no requests or the
// message could not be updated.
bool RequestCatalogRow(TBrowserCatalog& catalog, const QByteArray& code);

// The Loggrove request of a GRIB map request line: once ("send " + line) or a subscription
// ("sub " + line with " Days=", " interval=", " time=" when not 14, 24 and 00:00). False with an
// error text (nothing posted) for days or interval that are no whole numbers or a bad time.
bool PostLoggroveGribRequest(const QByteArray& requestLine, bool once, const QByteArray& days,
                             const QByteArray& interval, const QByteArray& time, QByteArray& error);

// Tidies the subscriptions of every "Cat3.*.txt" of the folder, once per browser window: WL2K
// station catalogs (all but the global one) are deleted; the global catalog gets the entries
// "UPDATE" and "LIST" at the top when it lacks them; a ticked "Once"/"Sub" entry whose request is no
// longer waiting in the Outbox is unticked; "Always", "Weekly", "Monthly" and a list of times become
// "Every" schedules; an unknown schedule is unticked. Returns the number of files rewritten.
int TidyCatalogSubscriptions(const QByteArray& folder);

// The list's sort rule for two cell texts (direction 1 or -1): two empty texts are equal, an empty
// text sorts last in both directions, a number is greater than a non-number, two numbers compare as
// whole numbers (a non-whole number counts as 0), other texts without regard to case.
int CompareCatalogListTexts(const QByteArray& a, const QByteArray& b, int direction);

// The six list columns' default widths (80, 140, 170, 200, 50, 115 at 96 dpi), scaled, at least 3.
QList<int> DefaultCatalogColumnWidths(int dpi);
// The widths of "~ColWidth", a missing or bad one replaced by its default.
QList<int> CatalogColumnWidths(const TBrowserCatalog& catalog, const QList<int>& defaults);
// Stores the widths as "~ColWidth" when they differ (marks the catalog changed); true when changed.
bool StoreCatalogColumnWidths(TBrowserCatalog& catalog, const QList<int>& widths);

// The browser's view state, section "Cat Tree" of the user settings.
inline constexpr char CatTreeSectionName[] = "Cat Tree";
struct TCatTreeViewState {
    int TreeWidth = 140;
    QByteArray SelectedNode;
    QByteArray TopItem;
    QByteArrayList Expansion;  // paths of expanded nodes (the root not included)
    QByteArray SelectedLine;   // code of the selected row
    int TopLine = 0;
};
// What to restore for the start mode ("Grib", "Text" or empty).
TCatTreeViewState ReadCatTreeViewState(const TIniFile2& ini, const QByteArray& startMode);
// Saves the state; the "Grib" or text keys by the selected node's path.
void WriteCatTreeViewState(TIniFile2& ini, const TCatTreeViewState& state);
