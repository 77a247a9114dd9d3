#pragma once
// The address book: named entries with the addresses, path, subject, text and footer choice a new
// message to that person starts with. One file per user, "AddrBook.txt" in the per-user data folder:
// one entry a line, name + "=" + fields separated by 0xA6 (a field holding 0xA6 wrapped in
// 0x93 ... 0x94), written sorted without regard to case, always plain. In memory it is one
// program-wide list (AddressBook) and a reverse map address=name (AddressBookReverse) that gives
// listed and received messages a person's name.
//
// The file may be edited by hand: a line without "=" is logged when read and kept (written back
// after the entries); a file with a byte-order mark (UTF-8 or UTF-16) is read as the system's
// text. A file that exists but cannot be read is never overwritten: the next save
// moves it aside ("AddrBook.unreadable.txt", or a numbered free name) and logs where.
//
// Thread use: the lists are TThreadStringList objects; the routines below serialise on one lock
// of their own, so lookups may come from any thread (message-list building) while the main thread
// loads, saves and edits. Never call them while holding AddressBook's own lock (Lock()).

#include <QByteArray>

#include <atomic>
#include <functional>

#include "ThreadStringList.h"

class TMail;

inline constexpr char AddressBookFileName[] = "AddrBook.txt";
inline constexpr char AddressBookUnreadableFileName[] = "AddrBook.unreadable.txt";
inline constexpr char AddressListSection[] = "Address List";     // old settings
inline constexpr char AddressDefaultsSection[] = "Address Defaults";
inline constexpr char AddressBookDelimiter = '\xA6';
inline constexpr char AddressBookLineBreak = '\xB6';

// Fields of an entry (after "name="), from 1.
enum TAddressBookField : int {
    abGateway = 1,  // gateway, or the radio address itself when abEmail is empty: "X-To"
    abEmail = 2,    // "To"
    abCc = 3,       // "Cc", joined by ","
    abFrom = 4,     // "From" (entries made from old settings)
    abVia = 5,      // posting path: "X-Via"
    abSubject = 6,  // "Subject"
    abText = 7,     // body text, line breaks as 0xB6
    abFooter = 8,   // "1": add the position footer
};

extern TThreadStringList AddressBook;
extern TThreadStringList AddressBookReverse;
// An entry changed and is not yet saved; the address book window shares it.
extern std::atomic<bool> AddressBookModified;

bool AddressBookLoaded();
// UserRootPath + "AddrBook.txt".
QByteArray AddressBookPath();
// Field n of an entry line ("name=fields"); empty past the end.
QByteArray GetAddressBookField(const QByteArray& line, int n);

// Reads the file (or its encrypted twin); without a file, builds the book from the old settings
// (MigrateAddressList). Clears AddressBookModified (unless a migration could not be saved) and
// builds the reverse map.
void LoadAddressBook();
// When loaded and modified: sorts and writes the file plain (an encrypted twin is removed so it can
// never win over the new file), then clears AddressBookModified. A failed write is logged and
// leaves the flag set. The reverse map is rebuilt in every case. True unless a write failed.
bool SaveAddressBook();
// SaveAddressBook when loaded, then the window's resort to the name column (when it is open).
void SaveAddressBookAndResort();
// Saves pending changes first. False for an empty address or a gateway pseudo-address ("Veruv",
// "Email", "SMTP"); else the name stored for the address (any case).
bool LookUpAddressBookName(const QByteArray& address, QByteArray& name);
// Applies the entry to a new message: To, Cc, From, Subject, X-To (with the [Address Defaults]
// domain of a bare gateway), X-Via, the text lines and the footer header "X-AddFooter". Without a
// message, only whether the entry exists. False for an empty or unknown name.
bool ApplyAddressBookEntry(const QByteArray& name, TMail* message);
// Sets the entry's e-mail address (making the entry when missing), marks the book modified and
// shows the entry in the open window. False (logged, nothing changed) for an empty name, a name
// holding "=" or a line break, or an address holding a line break.
bool SetAddressBookAddress(const QByteArray& name, const QByteArray& address, bool select);
// Entries from the old [Address List] section (which stays), saved at once.
void MigrateAddressList();
// The map address=name: entries without copy addresses first, then those with copy addresses whose
// address is not yet there; sorted; the first of an address wins.
void BuildAddressBookReverse();
// Program end (and tests): both lists emptied, nothing saved, the book not loaded.
void FreeAddressBook();

// --- Seams --------------------------------------------------------------------------------------

// The address book window, when open, fills these (main thread); empty hooks do nothing.
struct TAddressBookWindowSeams {
    // Resets the window's sort to the name column ascending and re-sorts.
    std::function<void()> ResortByName;
    // Adds or updates the window's line for the entry, selecting it when asked.
    std::function<void(const QByteArray& name, bool select)> ShowEntry;
};
const TAddressBookWindowSeams& AddressBookWindowSeams();
void SetAddressBookWindowSeams(const TAddressBookWindowSeams& seams);

// Gives the store (StoreSeams.h) the address book's names. Start-up, main thread.
void InstallAddressBookSeams();
