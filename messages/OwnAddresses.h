#pragma once
// The station's own addresses and the tests built on them: the callsigns of the enabled systems
// (and the own-stations pseudo-address "Brevanters"), their gateway and domain addresses, the
// From addresses (mail-client accounts, the default From address, aliases, shadow-mail accounts),
// the mail-client account names, and the tests of posting destinations.
//
// Settings read (user settings unless named otherwise): [Settings] "Default From-address",
// "Reply-From"; [Setup] "My Alias", "Alias Addresses"; [Mail Client] "Account 1", "Account 2"...;
// [Shadow Mail] "Accounts" and each account's section "<account> Shadow"; the system settings
// [Gateway] "Local Address"; the stations file "Last <list> Connect" and "<name> Protocol".
//
// Addresses from messages are always the text of a match, never its pattern: a received "*" or
// "Q1AB?" is not the station's own. Patterns are the station's own settings (callsigns, From
// addresses, "Reply-From").
//
// Thread use: any thread (the parser and router call these on mail threads); they only read the
// systems list and the settings. None fails: missing settings give empty lists or defaults.

#include <QByteArray>

inline constexpr char OwnStationsAddress[] = "Brevanters";
inline constexpr char MailClientSection[] = "Mail Client";
inline constexpr char ShadowMailSection[] = "Shadow Mail";
inline constexpr char ShadowAccountSectionSuffix[] = " Shadow";

// --- Own addresses ------------------------------------------------------------------------------

// The bare address is "Brevanters" or an own callsign (any case).
bool IsOwnCallsign(const QByteArray& address);
// The enabled systems' callsigns, then "Brevanters", joined with ",".
QByteArray ListOwnCallsigns();
// Per enabled system: [Gateway] "Local Address" and callsign@domain for each of its Domains. With
// names, the address of a system with a Friendly Name is written '"name" <address>'.
QByteArray ListOwnEmailAddresses(bool withNames);
// The From addresses in order (accounts, default, alias, aliases, own e-mail addresses, shadow
// accounts) joined with ","; without names each item is its bare address. Empty items are left out.
QByteArray ListFromAddresses(bool withNames);
// Some item of the list is "Brevanters", has an own callsign as its local part (SSID dropped), or
// matches a From address taken as a wildcard pattern.
bool IsOwnAddress(const QByteArray& list);
// With more than one candidate (From addresses with names, then the "Reply-From" items), the first
// whose bare address as a pattern matches the bare address; else empty.
QByteArray FindReplyFromAddress(const QByteArray& address);

// --- Shadow-mail accounts -----------------------------------------------------------------------

// The address equals (any case) an account's "From Email", or, for an account without one, its
// "Login Name" after the first ':'.
bool IsShadowAccountAddress(const QByteArray& address);
// The last account whose "From Email" equals the address (any case); empty when none.
QByteArray FindShadowAccountByFrom(const QByteArray& address);
// The account's "Footer", default "None".
QByteArray GetShadowAccountFooter(const QByteArray& account);

// --- Accounts and destinations ------------------------------------------------------------------

// The mail-client account names joined with ", ".
QByteArray ListMailClientAccounts();
bool IsMailClientAccount(const QByteArray& name);
// The named column of the user's row in the first enabled system's user list that has the user.
QByteArray GetSystemUserFieldValue(const QByteArray& user, const QByteArray& column);
bool HasSystemUserField(const QByteArray& user, const QByteArray& column);
// A configured system, a mail-client account, an own callsign or "<any>"; else some selected
// frequency list of the names (comma list) was connected through less than 14 days ago.
bool IsUsableDestination(const QByteArray& name);
// Names (";" or "," list) of systems or stations. all: every name is WL2K (by name, system or
// protocol); else some name is "WL2K" or has the protocol "WL2K".
bool SystemsUseWl2kProtocol(const QByteArray& names, bool all);

// --- Seams --------------------------------------------------------------------------------------

// Gives the store (StoreSeams.h) the own-address test. Start-up, main thread.
void InstallOwnAddressSeams();
