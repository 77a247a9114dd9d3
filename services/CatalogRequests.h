#pragma once
// Catalog request messages: one waiting request message per service address, subject and path in
// the Outbox (status "Posted"), one line per requested document. AddRequestX adds or replaces the
// line of one document (or removes it, deleting the message with its last line); the request line
// and the addressing of a catalog entry come from the catalog's source ("WL2K" or "Loggrove").
//
// Threads: main thread (the browser and the scheduler). Waiting messages are claimed while they
// are read and changed (MailClaims.h); one claimed by another thread is left alone.

#include <QByteArray>
#include <QByteArrayList>

// User settings, section "Catalogs".
inline constexpr char CatalogsSection[] = "Catalogs";
inline constexpr char Wl2kCatalogToKey[] = "WL2K Catalog-To";
inline constexpr char Wl2kCatalogSubjectKey[] = "WL2K Catalog-Subject";
inline constexpr char LoggroveCatalogToKey[] = "Loggrove Catalog-To";
inline constexpr char LoggroveCatalogSubjectKey[] = "Loggrove Catalog-Subject";
inline constexpr char DefaultWl2kCatalogTo[] = "INQUIRY";
inline constexpr char DefaultWl2kCatalogSubject[] = "REQUEST";
inline constexpr char DefaultLoggroveCatalogTo[] = "query@loggrove.org";
inline constexpr char DefaultLoggroveCatalogSubject[] = "Loggrove Request";

// Where the requests of a catalog go. Requestable is false for sources other than "WL2K" and
// "Loggrove" (no request address).
struct TCatalogAddress {
    bool Requestable = false;
    QByteArray To, Subject, Via;
};
// From the source and the third name part (file name or node level; "global" for the global list).
TCatalogAddress CatalogRequestAddressFor(const QByteArray& source, const QByteArray& third);
// From a catalog file name ("Cat3.<source>.<third>...txt").
TCatalogAddress CatalogRequestAddress(const QByteArray& catalogFile);

// The Loggrove request line of code C with schedule S; date is the Loggrove catalog's "~Date"
// (blanks become "_" here): "Sub C rest", "Sub Catalog update=D rest", "Send Catalog update=D",
// "Send C".
QByteArray LoggroveRequestLine(const QByteArray& code, const QByteArray& schedule, const QByteArray& date);
// The request line of an entry of a catalog of that source: WL2K the code itself; Loggrove as
// above with the date read from UserRootPath + "Cat3.Loggrove.txt"; empty for other sources.
QByteArray CatalogRequestLine(const QByteArray& source, const QByteArray& code, const QByteArray& schedule);

// A request text without a leading word "Sub" or "Send" (any case) and the blank after it.
QByteArray ReduceRequestKey(const QByteArray& text);
// Whether a body line is the request of the key: the reduced line equals the reduced key or
// continues it after a blank (without regard to case); "AB" is not the request "ABC".
bool RequestLineMatchesKey(const QByteArray& line, const QByteArray& key);

// Adds (add) or removes the request for the key in the waiting message of To, Subject and Via
// (Via may be empty: any path). Line empty: the key is the line. A new message is posted through
// the router ("Post" from "auto", then from "user"); an emptied waiting message is deleted (not to
// the Trash). False when a message could not be saved, posted or deleted (logged).
bool AddRequestX(const QByteArray& to, const QByteArray& subject, const QByteArray& via, const QByteArray& key,
                 const QByteArray& line, bool add);
// Whether the waiting message of To, Subject and Via holds the request of the key.
bool IsCatalogRequestPending(const QByteArray& to, const QByteArray& subject, const QByteArray& key,
                             const QByteArray& via);
// The waiting messages' files that match To, Subject and Via, in index order (for tests and tools).
QByteArrayList FindWaitingRequestFiles(const QByteArray& to, const QByteArray& subject, const QByteArray& via);
