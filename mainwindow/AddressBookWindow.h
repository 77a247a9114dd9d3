#pragma once
// Rules of the address book window and its entry editor ("Address Properties"), without widgets:
// the editor's boxes as a value (TAddressEditValues), loading and building an entry's fields, the
// checks of the editor's OK, the list's address column and details, the sort order, the name a new
// entry from a sender gets, and the addresses handed back for the selected rows.
// Entries are the address book's field texts (after "name="), fields separated by 0xA6
// (AddressBook.h). The working copy is a TStringList of name=fields lines. Main thread.

#include <QByteArray>
#include <QByteArrayList>

class TStringList;

// [AddrBook Settings] and the window placements.
inline constexpr char AddrBookSettingsSection[] = "AddrBook Settings";
inline constexpr char AddrBookRememberKey[] = "Remember Selection";
inline constexpr char AddrBookSelectionKey[] = "Selection";
inline constexpr char AddrBookPlacementName[] = "Address Book2";
inline constexpr char AddrEditPlacementName[] = "Address Edit";

// The editor's boxes.
struct TAddressEditValues
{
    QByteArray Name;
    QByteArray To;
    QByteArray Gate;
    QByteArrayList Copies;  // one address a line
    QByteArray Via;
    QByteArray Subject;
    QByteArray Text;  // lines separated by CR LF
    bool Footer = false;
    // The copy memo takes addresses (e-mail entries, or radio entries with a gate).
    bool CopiesEnabled = true;
};

// The editor's LoadEntry: the boxes from a name and an entry's fields.
TAddressEditValues LoadAddressEntry(const QByteArray& name, const QByteArray& fields);
// The editor's BuildEntry: a radio To without a gate goes to field 1, else To to field 2, the gate
// to field 1 and the copies (0xA6 removed) to field 3; field 4 is never written.
QByteArray BuildAddressEntry(const TAddressEditValues& values);

// Outcome of the editor's OK checks.
enum class TAddressCheck {
    Ok,          // every box is sound
    NameInvalid, // the name holds "=" or a line break
    NameTaken,   // another entry has the name
    ToEmpty,     // no To address
    ToInvalid,   // To is neither an e-mail nor a radio address
    CopyInvalid  // copy line BadCopy is neither
};
struct TAddressEntryCheckResult
{
    TAddressCheck Check = TAddressCheck::Ok;
    QByteArray Message;  // the error box text
    int BadCopy = -1;    // index in Copies
};
// Checks in order: the name (when it differs from shownName, any case, and the working copy has
// it), the To box, each copy line. The first failure is returned.
TAddressEntryCheckResult CheckAddressEntry(const TAddressEditValues& values, const QByteArray& shownName,
                                      const TStringList& workingCopy);
// The single check of To (also run once more when the editor closes with OK).
TAddressEntryCheckResult CheckToAddress(const QByteArray& to);

// The list's address column: field 2 (" ..." added with copies), or field 1 without field 2.
QByteArray AddressColumnText(const QByteArray& fields);
// One item of GetSelectedAddresses: "\"name\" <address>"; the address is field 2, or field 1 with
// "radio:" in front when it is a callsign at a domain. Empty when the entry has no address.
QByteArray SelectedAddressItem(const QByteArray& name, const QByteArray& fields);
// The details memo's lines (without heading) for an entry.
QByteArrayList AddressDetailLines(const QByteArray& fields);
// The heading: "...to change" when the lines fit the visible line count, else "...to view all".
QByteArray AddressDetailHeading(int lineCount, int visibleLines);

// New from a sender text: on the operator's Yes, the name and address proposed for the entry.
void ProposeEntryFromSender(const QByteArray& sender, QByteArray& name, QByteArray& address);
// A name free for address: when the working copy has the name with another To address (any case),
// "(1)", "(2)", ... replaces the previous suffix until the name is free.
QByteArray UniqueEntryName(const TStringList& workingCopy, const QByteArray& name, const QByteArray& address);

// Sort order of the list: by the column's text without regard to case, times direction (1 or -1);
// empty texts last in either direction. <0, 0, >0.
int CompareAddressRows(const QByteArray& a, const QByteArray& b, int direction);

// Text pasted into the copy memo, after insertion: every ',' and ';' a line break, trailing blanks
// cut, empty lines removed.
QByteArrayList SplitPastedCopies(const QByteArray& memoText);
// Leaving the copy memo: each line that is an e-mail address list split into one address a line;
// empty lines removed.
QByteArrayList SplitCopyLines(const QByteArrayList& lines);
// Typing "Name <address>" into the name box: true with the display name and the bare address.
bool SplitNameBoxText(const QByteArray& text, QByteArray& name, QByteArray& address);

// After deleting row `deleted` of a list that now has `count` rows: the row to select, -1 for none.
int RowAfterDelete(int deleted, int count);
