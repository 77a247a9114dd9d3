#pragma once
// Address lists and address items: taking lists apart, finding the bare address inside a display
// form, telling what kind of address a text is. Items may be e-mail addresses, callsigns, stations
// at a BBS route, bulletins and NTS addresses, with an optional prefix ("SMTP:", "Radio:", ...),
// a quoted display name, comments in parentheses and the address in <> (or []).
// None of these fail: a text that is no address gives kind 0, an empty part or false.

#include <QByteArray>

#include "Callsigns.h"

class TMail;
class TSystemsEntry;

// Address kind bits (GetAddressKind).
enum : int {
    kAddressEmail = 2,
    kAddressRadio = 4,
    kAddressHam = 8,
    kAddressBulletin = 16,
    kAddressNts = 32,
};

// The names of the address book, as far as the address routines need them. The address book
// implements it; a test fills its own.
class TAddressBookNames
{
public:
    virtual ~TAddressBookNames() = default;
    // The display name stored for the address; false when there is none.
    virtual bool LookUpAddressBookName(const QByteArray& address, QByteArray& name) const = 0;
};

// --- Lists: items separated by ',' or ';' outside double quotes and parentheses -------------

// The first item, trimmed; the list keeps the (trimmed) text after its separator, or becomes empty.
QByteArray TakeFirstAddress(QByteArray& list);
QByteArray GetFirstNonEmptyAddress(const QByteArray& list);
// The n-th item (from 1) without its first "(...)" comment, trimmed; empty past the end.
QByteArray GetNthAddress(const QByteArray& list, int n);
int CountAddresses(const QByteArray& list);
// The address (item without its first "(...)" part) of the first item whose comment equals the
// given one, any case; empty when none.
QByteArray FindAddressByComment(const QByteArray& list, const QByteArray& comment);
bool HasMoreThanOneAddress(const QByteArray& list);
// Rewrites each item as name <address> (comment) or address (comment), joined by ", ". With
// lookUpNames, an item without a name asks the address book (may be null) for one.
QByteArray FormatAddressList(const QByteArray& list, bool quoteNames, bool lookUpNames,
                             const TAddressBookNames* addressBook = nullptr);

// True when the first To item is an e-mail address; the other To items then move in front of Cc
// (joined with "; ") and To keeps the first item alone.
bool MoveExtraToAddressesToCc(TMail& message);

// --- Parts of an address --------------------------------------------------------------------

// The bare address: quoted parts and comments cut out, the first <...> (or [...]) part taken,
// its prefix removed unless keepPrefix. Works without recursion on nested brackets.
QByteArray ExtractAddress(const QByteArray& text, bool keepPrefix = false);
// The bare address when the text has the e-mail kind bit, else empty.
QByteArray GetEmailPart(const QByteArray& text);
// The text between the first pair of double quotes; else the text without its first <...> part.
QByteArray GetAddressDisplayName(const QByteArray& text);
QByteArray GetDisplayNameOrAddress(const QByteArray& text);
// The text before a ':' that stands before any '.' and '@' and is not the last character.
QByteArray GetAddressPrefix(const QByteArray& text);
QByteArray RemoveAddressPrefix(const QByteArray& text);
QByteArray GetAddressLocalPart(const QByteArray& text, bool cutAtDot = false);
QByteArray StripAddressDomain(const QByteArray& text);
QByteArray GetAddressDomain(const QByteArray& text);
// The text with every blank removed, up to its first '.'; a text without '.' is returned as given.
QByteArray HostNameWithoutDomain(const QByteArray& text);

// The message's X-BV-RCPT; when empty, the header named by the gateway system's [Gateway]
// "SMTP-Recipient Header" ("name" or "name:pattern"): its value, or what the pattern's wildcards
// matched when the value matches the pattern. The gateway system may be null (none configured).
QByteArray GetRecipientHeaderValue(TMail& message, const TSystemsEntry* gatewaySystem);

// --- Kinds and tests ------------------------------------------------------------------------

int GetAddressKind(const QByteArray& text);
int GetAddressListKinds(const QByteArray& list);
bool IsRadioAddress(const QByteArray& text);
bool IsCallsignAtDomainAddress(const QByteArray& text);
bool IsEmailAddressList(const QByteArray& list);
bool AllEmailAddresses(const QByteArray& list);
bool AddressListMixesKinds(const QByteArray& list);
// The gateway pseudo-addresses "Veruv", "Email" and "SMTP" (any case): equal with exact, else
// the bare address begins with one.
bool IsGatewayAddress(const QByteArray& text, bool exact);
// IsGatewayAddress (not exact) of the text after a leading "SP " (any case).
bool IsGatewaySendLine(const QByteArray& text);
bool IsValidEmailSyntax(const QByteArray& text);
bool IsStationAddress(const QByteArray& text);
bool IsHamAddress(const QByteArray& text);
bool IsNtsAddress(const QByteArray& text);
// True when quotes, parentheses and angle brackets balance and one item holds at most one
// non-empty <...>; otherwise false with "quotes do not match", "()'s do not match",
// "<>'s do not match" or "multiple <>'s not allowed" in error.
bool CheckAddressSyntax(const QByteArray& text, QByteArray& error);
