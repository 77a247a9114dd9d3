#pragma once
// Catalog update mails and the thread that merges them into the catalog files: Winlink inquiry
// lists (subject "INQUIRY: ..." with "LIST" or "UPDATE") into "Cat3.WL2K.Global.txt", a Winlink
// station's bulletin lists ("LB List Update", "LB 0 List Update", "WX List Update") into
// "Cat3.Winlink.<station>.txt", and the Loggrove catalog ("Loggrove Catalog..." from one of the
// service's sending addresses) into "Cat3.Loggrove.txt". Subscriptions (the three fields after the
// named columns) are kept across updates.
//
// A mail is outside input: column positions come from its own header line and are checked, codes
// that would break the file's lines are skipped, at most MaxCatalogMergeEntries entries are taken,
// and a mail that cannot be merged is logged and a copy kept in the data root's "Faulty" folder.
//
// Threads: IsCatalogUpdateMessage and QueueCatalogUpdate from any thread (the router runs on mail
// threads); the merges on the update thread (or a test's thread). The thread is made on the first
// queued mail and stopped by StopCatalogUpdateThread at shutdown.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>

class TMail;

// The Loggrove service's sending addresses (query replies, subscriptions, no-reply).
inline constexpr char LoggroveQueryReplyAddress[] = "query-reply@loggrove.org";
inline constexpr char LoggroveSubscriptionAddress[] = "subscription-server@loggrove.org";
inline constexpr char LoggroveNoReplyAddress[] = "no-reply@loggrove.org";
bool IsLoggroveSenderAddress(const QByteArray& address);

inline constexpr int MaxCatalogMergeEntries = 100000;

// Set while a batch is worked through; cleared at its end (also when the thread ends on an error).
extern std::atomic<bool> CatalogUpdateBusy;
// Set at the end of each batch; the main timer clears it and calls RebuildCatalogTree.
extern std::atomic<bool> CatalogsUpdated;

// The sender station: X-From, else the bare From; "SERVICE@<station>" gives the part after "@",
// anything else the X-Via header.
QByteArray CatalogSenderStation(TMail& message);

// Whether the message is a catalog update to apply; else false with the reason.
bool IsCatalogUpdateMessage(TMail& message, QByteArray& reason);
// Loads the file read-only and tests it; a file that cannot be loaded gives its own reason.
bool IsCatalogUpdateFile(const QByteArray& file, QByteArray& reason);

// Queues a whole copy and wakes the thread (made on first use). Null is ignored. After the thread
// ended on an error, or at shutdown when no thread runs, the mail is kept aside (see above) instead.
void QueueCatalogUpdate(TMail* message);
// Loads the file (read-only, raw) and queues it; false when it cannot be loaded.
bool QueueCatalogUpdateFile(const QByteArray& file);
// Stops the thread: true when it ended within 10 seconds (or there was none). The main window logs
// "Timeout closing CatUpdateThread from Main" otherwise.
bool StopCatalogUpdateThread();
// Waits (up to timeoutMs) until the queue is empty and no batch runs; true when idle.
bool WaitCatalogUpdateIdle(int timeoutMs);

// The main window's "Update Catalog": the message shown in the active message window, else the
// file focused in the index. True when it was queued; else false with the reason (shown as
// "Update not processed- " + reason).
bool QueueCatalogUpdateOf(TMail* message, const QByteArray& file, QByteArray& reason);

// One queued mail as the thread handles it: decodes the MIME structure and merges by the subject.
// True when a catalog file was written.
bool ApplyCatalogUpdate(TMail& message);

// The merges; true when the file was written.
bool MergeWl2kInquiryList(const QByteArray& name, const QByteArray& listDate, bool full, bool global,
                          const QByteArrayList& body);
// The list name is the sender station (as the bulletin-list writer names the files).
bool MergeWinlinkBulletinList(TMail& message);
bool MergeLoggroveCatalog(TMail& message);

// Cuts a fixed column: 1-based start up to two characters before the next column's start (next 0:
// to the end of the line), trimmed.
QByteArray CutCatalogColumn(const QByteArray& line, int start, int next);

// Puts the catalog services into the router's seams (the "Catalog" action) and the catalog
// migration's seam (the tree rebuild). Start-up, main thread.
void InstallCatalogServices();
