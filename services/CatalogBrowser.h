#pragma once
// The rules of the catalog browser window (no widgets): the rows a tree node shows, the schedule
// texts of the two request boxes, storing a row's tick and schedule into the loaded catalog,
// requesting a row through the waiting request message, and the Loggrove GRIB request of the map.
//
// Threads: main thread only.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

// One catalog loaded into the browser (a memory copy written back when it changed).
struct TBrowserCatalog {
    QByteArray Path;
    QByteArrayList Lines;
    bool Changed = false;
    int Columns = 1;     // names of "~ColNames"
    QByteArray DateText; // "Global List Date: ...", "Local List Date: ..." or "List Date: ..."

    // Reads the file once; false (nothing kept) when it cannot be read. No retry loop here: the
    // window tries again on its own timer.
    bool Load(const QByteArray& path);
    // Writes the file when it changed.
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
