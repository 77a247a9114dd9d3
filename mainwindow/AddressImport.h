#pragma once
// Address import: reads an address export of another mail program (Outlook-style CSV, Netscape
// LDIF, Juno ".nv") into a list of rows (name, e-mail address, checked), marks duplicates and
// addresses the address book already knows, and adds the checked rows to the address book.
//
// The file is outside input: it is read only when at most AddressImportMaxFileSize bytes, a line
// longer than AddressImportMaxLineLength and rows past AddressImportMaxRows are not used, and a
// line or record that gives no row (or a name the book cannot store) is kept in Rejected with its
// line number and logged. WriteRejectedImportLines keeps those lines aside in a file; the source
// file is never changed. Main thread; no widgets.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include <functional>

inline constexpr qint64 AddressImportMaxFileSize = 16 * 1024 * 1024;
inline constexpr int AddressImportMaxLineLength = 8192;
inline constexpr int AddressImportMaxRows = 50000;
inline constexpr char AddressImportRejectedFileName[] = "AddrImport.rejected.txt";

// [Address Book Settings] in the per-user settings.
inline constexpr char AddressImportSection[] = "Address Book Settings";
inline constexpr char AddressImportFolderKey[] = "Import Folder";
inline constexpr char AddressImportFileKey[] = "Import File";
inline constexpr char AddressImportSortByLastKey[] = "Sort by Last Name";
inline constexpr char AddressImportDuplicatesKey[] = "Duplicates Use Brevant";

enum class TAddressImportFormat { None, Csv, Ldif, Nv };

struct TAddressImportRow
{
    QByteArray Name;
    QByteArray Address;
    bool Checked = true;
};

struct TAddressImportResult
{
    QList<TAddressImportRow> Rows;
    // False when a CSV header has no first- or last-name column: name order means nothing.
    bool NameOrderEnabled = true;
    // The text of the error box ("File could not be found: ..."); empty when none.
    QByteArray Error;
    // "line N: text" of every line or record that gave no row.
    QByteArrayList Rejected;
};

// Asks the address book for the name stored for an address; LookUpAddressBookName by default.
using TAddressKnownTest = std::function<bool(const QByteArray& address)>;

// By the extension, any case: ".csv", ".ldif", ".nv".
TAddressImportFormat AddressImportFormatOf(const QByteArray& path);

// The readers, on the file's bytes. lastNameFirst: "Last, First" names, else "First Last".
TAddressImportResult ReadCsvAddresses(const QByteArray& bytes, bool lastNameFirst);
TAddressImportResult ReadLdifAddresses(const QByteArray& bytes, bool lastNameFirst);
TAddressImportResult ReadNvAddresses(const QByteArray& bytes, bool lastNameFirst);

// Sorts the rows by name (locale order, case counts) and sets their check marks: all checked but
// a row whose address the book knows (only with brevantFirst), a row whose name equals the one
// before it (any case) and a row named as a gateway pseudo-address.
void MarkAddressImportRows(QList<TAddressImportRow>& rows, bool brevantFirst, const TAddressKnownTest& known = {});

// Reads the file (chosen reader by extension), then MarkAddressImportRows. A missing, unreadable
// or oversized file gives an Error and no rows; rejects are logged.
TAddressImportResult LoadAddressImportFile(const QByteArray& path, bool lastNameFirst, bool brevantFirst,
                                           const TAddressKnownTest& known = {});

// Rows whose name equals (any case) the name of the row before.
int CountAddressImportDuplicates(const QList<TAddressImportRow>& rows);
// The window's status label (lines separated by CR LF).
QByteArray AddressImportStatusText(const QList<TAddressImportRow>& rows, bool brevantFirst);

// Appends a heading naming the source and the rejected lines to folder + "AddrImport.rejected.txt".
// True when there was nothing to write or the write worked.
bool WriteRejectedImportLines(const QByteArray& folder, const QByteArray& sourcePath, const QByteArrayList& rejected);

// Gives every checked row to SetAddressBookAddress, then saves the book (and re-sorts its window).
// The number of entries actually added or updated; saved tells whether the file was written.
int ImportAddressRows(const QList<TAddressImportRow>& rows, bool* saved = nullptr);
// The address book export: "Name,E-mail Address", then name and e-mail field of every entry
// (address book lines) that has one. A field holding a comma, a double quote or (the name) a blank
// goes in double quotes, its own quotes doubled.
QByteArray AddressBookCsvText(const QByteArrayList& entries);
// "<n> entries have been added to the address book".
QByteArray AddressImportDoneText(int count);
