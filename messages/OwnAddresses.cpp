/*
 * Answers which callsigns, e-mail addresses and accounts belong to this station, and whether a
 * name can be used as a destination. Small collectors gather the raw lists from the user settings,
 * the enabled entries of SystemsList and the shadow-mail accounts; the public functions join these
 * lists or match an address against them. The lists are built anew at each call, so a changed
 * setting shows at once. UserIni, SystemsList and StationsIni may each be null, which gives
 * defaults or empty lists. The collectors of callsigns and system addresses hold
 * SystemsEntriesLock while they walk the entries.
 */
#include "OwnAddresses.h"

#include <QMutexLocker>

#include "Addresses.h"
#include "Callsigns.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "MailAccountsSeam.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "Wildcard.h"

namespace {

const QByteArray kComma = QByteArrayLiteral(",");

QByteArray UserSetting(const char* section, const QByteArray& key, const QByteArray& defaultValue = {})
{
    return UserIni ? UserIni->ReadString(QByteArray(section), key, defaultValue) : defaultValue;
}

// The items of an address list (quotes and comments respected), trimmed, empty ones left out.
QByteArrayList OwnAddressesAddressItems(const QByteArray& list)
{
    QByteArrayList items;
    QByteArray rest = list;
    while (!rest.isEmpty()) {
        // TakeFirstAddress cuts the item it returns off rest, which is what ends the loop.
        const QByteArray item = TakeFirstAddress(rest);
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

// Items of a plain list cut at any of the delimiters, trimmed, empty ones left out.
QByteArrayList PlainItems(const QByteArray& list, const QByteArray& delimiters)
{
    QByteArrayList items;
    QByteArray rest = list;
    // The test is on the trimmed rest, so blanks left at the end do not start another round. With
    // the delimiters ";," the list "a;;b, " gives "a" and "b".
    while (!TrimBlanks(rest).isEmpty()) {
        const QByteArray item = NextToken(rest, delimiters);
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

QByteArray WithName(const QByteArray& name, const QByteArray& address)
{
    // A name Home gives "Home" in quotes, followed by the address in angle brackets; without a
    // name the address stands bare.
    return name.isEmpty() ? address : '"' + name + "\" <" + address + '>';
}

// One system's addresses, kept together with the name that FromAddressItems and
// ListOwnEmailAddresses put before them.
struct TSystemAddresses {
    QByteArray FriendlyName;
    QByteArrayList Addresses;
};

// The own e-mail addresses of each enabled system, in list order.
QList<TSystemAddresses> SystemEmailAddresses()
{
    QList<TSystemAddresses> result;
    if (!SystemsList)
        return result;
    // Held for the whole walk, as the entry pointers and their fields are read directly. The
    // result holds no pointers to entries, so callers can use it after the lock is gone.
    QMutexLocker lock(&SystemsEntriesLock());
    for (int i = 0; i < SystemsList->Count(); ++i) {
        const TSystemsEntry* entry = SystemsList->Entry(i);
        if (!entry || entry->Disabled)
            continue;
        TSystemAddresses system;
        system.FriendlyName = entry->FriendlyName;
        if (entry->SystemIni) {
            const QByteArray local = TrimBlanks(
                entry->SystemIni->ReadString(QByteArrayLiteral("Gateway"), QByteArrayLiteral("Local Address"), {}));
            if (!local.isEmpty())
                system.Addresses.append(local);
        }
        // Without a callsign there is no own address at the system's domains.
        if (!entry->Callsign.isEmpty())
            for (const QByteArray& domain : PlainItems(entry->Domains, QByteArrayLiteral(";,")))
                system.Addresses.append(entry->Callsign + '@' + domain);
        // A system without any address is added too, with an empty list; the callers' inner loops
        // then do nothing for it.
        result.append(system);
    }
    return result;
}

QByteArrayList ShadowAccounts()
{
    return PlainItems(UserSetting(ShadowMailSection, QByteArrayLiteral("Accounts")), kComma);
}

QByteArray ShadowSetting(const QByteArray& account, const char* key)
{
    if (!UserIni)
        return {};
    // Each account has its own section, named by the account plus a fixed suffix.
    return UserIni->ReadString(account + ShadowAccountSectionSuffix, QByteArray(key), {});
}

// The login name after its first ':' (the whole name without one).
QByteArray LoginAfterColon(const QByteArray& login)
{
    const qsizetype colon = login.indexOf(':');
    // "box:joe" gives "joe". Only the first colon cuts, so later ones stay in the name.
    return colon < 0 ? login : login.mid(colon + 1);
}

// The last two "."-separated labels of a host name.
QByteArray LastTwoLabels(const QByteArray& host)
{
    const qsizetype last = host.lastIndexOf('.');
    if (last < 0)
        return host;
    // For "imap.mail.host" the last dot is at 9 and the one before it at 4, so the result is
    // "mail.host". A host with a single dot finds none before it and is returned whole.
    const qsizetype previous = host.lastIndexOf('.', last - 1);
    return previous < 0 ? host : host.mid(previous + 1);
}

// The From address of a shadow-mail account (with its name when asked); empty when it has none.
QByteArray ShadowFromAddress(const QByteArray& account, bool withNames)
{
    QByteArray address = TrimBlanks(ShadowSetting(account, "Email Address"));
    // Without a set address the login name is tried: as it stands if it is a valid address, else
    // its local part at the server's last two labels. Login "box:joe" on server "imap.mail.host"
    // gives joe at mail.host. If the local part or the server is missing, the account has no
    // address.
    if (address.isEmpty()) {
        const QByteArray login = TrimBlanks(LoginAfterColon(ShadowSetting(account, "Login Name")));
        if (IsValidEmailSyntax(login)) {
            address = login;
        } else {
            const QByteArray local = StripAddressDomain(login);
            const QByteArray server = TrimBlanks(ShadowSetting(account, "Server Name"));
            if (!local.isEmpty() && !server.isEmpty())
                address = local + '@' + LastTwoLabels(server);
        }
    }
    if (address.isEmpty())
        return {};
    return withNames ? WithName(TrimBlanks(ShadowSetting(account, "Email Name")), address) : address;
}

// Collects the possible From addresses. The order matters: FindReplyFromAddress takes the first
// match, so the mail client's and the default address come before aliases, systems and shadow
// accounts. Duplicates are kept.
QByteArrayList FromAddressItems(bool withNames)
{
    QByteArrayList items = OwnAddressesAddressItems(GetMailClientFromAddresses());
    items += OwnAddressesAddressItems(UserSetting("Settings", QByteArrayLiteral("Default From-address")));
    items += OwnAddressesAddressItems(UserSetting("Setup", QByteArrayLiteral("My Alias")));
    items += OwnAddressesAddressItems(UserSetting("Setup", QByteArrayLiteral("Alias Addresses")));
    for (const TSystemAddresses& system : SystemEmailAddresses())
        for (const QByteArray& address : system.Addresses)
            items.append(WithName(system.FriendlyName, address));
    for (const QByteArray& account : ShadowAccounts()) {
        const QByteArray address = ShadowFromAddress(account, true);
        if (!address.isEmpty())
            items.append(address);
    }
    // The names are cut off only here, at the end, so both forms hold the same addresses in the
    // same order. An item that yields no address becomes empty and is removed below.
    if (!withNames)
        for (QByteArray& item : items)
            item = ExtractAddress(item);
    items.removeAll(QByteArray());
    return items;
}

QByteArrayList OwnCallsigns()
{
    QByteArrayList callsigns;
    if (SystemsList) {
        QMutexLocker lock(&SystemsEntriesLock());
        for (int i = 0; i < SystemsList->Count(); ++i) {
            const TSystemsEntry* entry = SystemsList->Entry(i);
            // A disabled system's callsign does not count as own, so mail to it is not recognised
            // through this list.
            if (entry && !entry->Disabled && !entry->Callsign.isEmpty())
                callsigns.append(entry->Callsign);
        }
    }
    return callsigns;
}

}  // namespace

// --- Own addresses ------------------------------------------------------------------------------

bool IsOwnCallsign(const QByteArray& address)
{
    const QByteArray bare = ExtractAddress(address);
    if (bare.isEmpty())
        return false;
    // The fixed own-stations address counts as own even when no system is set up.
    if (TextEquals(bare, QByteArray(OwnStationsAddress)))
        return true;
    // The whole address must equal the callsign. Unlike in IsOwnAddress, no domain or SSID is cut
    // off first and no wildcard is applied.
    for (const QByteArray& callsign : OwnCallsigns())
        if (TextEquals(bare, callsign))
            return true;
    return false;
}

QByteArray ListOwnCallsigns()
{
    QByteArrayList callsigns = OwnCallsigns();
    // Added last, so the list holds at least this entry even without systems.
    callsigns.append(QByteArray(OwnStationsAddress));
    return callsigns.join(',');
}

QByteArray ListOwnEmailAddresses(bool withNames)
{
    QByteArrayList items;
    for (const TSystemAddresses& system : SystemEmailAddresses())
        for (const QByteArray& address : system.Addresses)
            items.append(withNames ? WithName(system.FriendlyName, address) : address);
    return items.join(',');
}

QByteArray ListFromAddresses(bool withNames)
{
    return FromAddressItems(withNames).join(',');
}

// True as soon as one item of the list is own. The tests run in three steps: the fixed
// own-stations address, then the callsigns, then the From addresses, whose list is built only if
// the first two found nothing.
bool IsOwnAddress(const QByteArray& list)
{
    QByteArrayList bareItems;
    for (const QByteArray& item : OwnAddressesAddressItems(list)) {
        const QByteArray bare = ExtractAddress(item);
        if (bare.isEmpty())
            continue;
        if (TextEquals(bare, QByteArray(OwnStationsAddress)))
            return true;
        bareItems.append(bare);
    }
    if (bareItems.isEmpty())
        return false;
    const QByteArrayList callsigns = OwnCallsigns();
    for (const QByteArray& bare : bareItems) {
        // Only the part before the domain is compared, without its SSID: N0CALL-5 at some domain
        // is compared as N0CALL. The domain itself plays no part in this step.
        const QByteArray local = StripCallsignSsid(StripAddressDomain(bare));
        for (const QByteArray& callsign : callsigns)
            if (MatchesWildcard(local, callsign))
                return true;
    }
    const QByteArrayList fromAddresses = FromAddressItems(false);
    // Here the whole address is compared, and the From address is the pattern, so an alias setting
    // may hold wildcards.
    for (const QByteArray& bare : bareItems)
        for (const QByteArray& pattern : fromAddresses)
            if (MatchesWildcard(bare, pattern))
                return true;
    return false;
}

QByteArray FindReplyFromAddress(const QByteArray& address)
{
    const QByteArray bare = ExtractAddress(address);
    QByteArrayList candidates = FromAddressItems(true);
    // The "Reply-From" items come last and so decide only when no From address matches.
    candidates += OwnAddressesAddressItems(UserSetting("Settings", QByteArrayLiteral("Reply-From")));
    // With a single candidate there is nothing to choose between, and the empty result leaves the
    // sender to the caller.
    if (candidates.size() <= 1 || bare.isEmpty())
        return {};
    for (const QByteArray& candidate : candidates) {
        const QByteArray pattern = ExtractAddress(candidate);
        // The match is made on the bare address, but the candidate is returned as written, with
        // its name.
        if (!pattern.isEmpty() && MatchesWildcard(bare, pattern))
            return candidate;
    }
    return {};
}

// --- Shadow-mail accounts -----------------------------------------------------------------------

bool IsShadowAccountAddress(const QByteArray& address)
{
    const QByteArray bare = TrimBlanks(address);
    if (bare.isEmpty())
        return false;
    for (const QByteArray& account : ShadowAccounts()) {
        QByteArray own = TrimBlanks(ShadowSetting(account, "From Email"));
        // The login name stands in when "From Email" is not set. If both are empty, own is empty
        // and cannot equal bare, which was checked above.
        if (own.isEmpty())
            own = TrimBlanks(LoginAfterColon(ShadowSetting(account, "Login Name")));
        if (TextEquals(bare, own))
            return true;
    }
    return false;
}

QByteArray FindShadowAccountByFrom(const QByteArray& address)
{
    const QByteArray bare = TrimBlanks(address);
    QByteArray found;
    if (bare.isEmpty())
        return found;
    // The loop does not stop at a match, so of several accounts with the same address the last one
    // in the list is returned. The login name is not tried here.
    for (const QByteArray& account : ShadowAccounts())
        if (TextEquals(bare, TrimBlanks(ShadowSetting(account, "From Email"))))
            found = account;
    return found;
}

QByteArray GetShadowAccountFooter(const QByteArray& account)
{
    if (!UserIni)
        return QByteArrayLiteral("None");
    // Read directly and not through ShadowSetting, whose default is empty: callers get "None" when
    // no footer is set.
    return UserIni->ReadString(account + ShadowAccountSectionSuffix, QByteArrayLiteral("Footer"),
                               QByteArrayLiteral("None"));
}

// --- Accounts and destinations ------------------------------------------------------------------

namespace {
QByteArrayList MailClientAccounts()
{
    QByteArrayList accounts;
    for (int n = 1;; ++n) {
        const QByteArray name =
            TrimBlanks(UserSetting(MailClientSection, "Account " + QByteArray::number(n)));
        // The numbering must have no gap: with "Account 1" and "Account 3" but no "Account 2",
        // only the first is found. This is also what ends the loop, at once when UserIni is null.
        if (name.isEmpty())
            break;
        accounts.append(name);
    }
    return accounts;
}
}  // namespace

QByteArray ListMailClientAccounts()
{
    return MailClientAccounts().join(", ");
}

bool IsMailClientAccount(const QByteArray& name)
{
    const QByteArray wanted = TrimBlanks(name);
    if (wanted.isEmpty())
        return false;
    for (const QByteArray& account : MailClientAccounts())
        if (TextEquals(account, wanted))
            return true;
    return false;
}

QByteArray GetSystemUserFieldValue(const QByteArray& user, const QByteArray& column)
{
    if (!SystemsList || user.isEmpty() || column.isEmpty())
        return {};
    for (int i = 0; i < SystemsList->Count(); ++i) {
        TSystemsEntry* entry = SystemsList->Entry(i);
        if (!entry || entry->Disabled)
            continue;
        QByteArrayList rows;
        if (!TSystemsList::LoadUserList(*entry, &rows, true))
            continue;
        for (const QByteArray& row : rows) {
            if (!TextEquals(GetCsvField(row, 1), user))
                continue;
            const int index = IndexOfCsvField(TSystemsList::UserListFields(*entry), column);
            // The first enabled system with a row for the user decides. If that system's list
            // lacks the column, the result is empty and later systems are not asked.
            return index > 0 ? GetCsvField(row, index) : QByteArray();
        }
    }
    return {};
}

bool HasSystemUserField(const QByteArray& user, const QByteArray& column)
{
    // A column that exists but is empty counts as not there.
    return !GetSystemUserFieldValue(user, column).isEmpty();
}

bool IsUsableDestination(const QByteArray& name)
{
    const QByteArray wanted = TrimBlanks(name);
    if (wanted.isEmpty())
        return false;
    // The whole text is first taken as one name; only if that fails is it cut at commas below.
    // "<any>" must match exactly.
    if (wanted == "<any>" || (SystemsList && SystemsList->HasSystem(wanted)) || IsMailClientAccount(wanted)
        || IsOwnCallsign(wanted))
        return true;
    // The second part needs both stores: the frequency lists come from SystemsList, the connect
    // times from StationsIni.
    if (!SystemsList || !StationsIni)
        return false;
    const TDateTime now = ProgramNow();
    for (const QByteArray& item : PlainItems(wanted, kComma)) {
        for (const QByteArray& list : PlainItems(SystemsList->SelectedFrequencyLists(item), kComma)) {
            const TSystemsEntry* system = SystemsList->SystemForName(list);
            const QByteArray systemName = system ? SystemsEntryField(system, &TSystemsEntry::Name) : QByteArray();
            if (systemName.isEmpty())
                continue;
            // The default of 1990 lies far back, so a list without a recorded connect never passes
            // as recent below.
            const QByteArray text = StationsIni->ReadString(systemName, "Last " + list + " Connect",
                                                            QByteArrayLiteral("1990/01/01 00:00"));
            const TDateTime last = ParseDateTimeText(text);
            // A time of 0 means the text could not be read. The list is passed over, but another
            // one may still make the name usable.
            if (last == 0) {
                WriteDebugLog(2, "IsUsableDestination: unreadable last connect time \"" + text + "\" of " + list);
                continue;
            }
            // One frequency list with a connect recent enough is sufficient for the whole
            // destination.
            if (now - last < 14)
                return true;
        }
    }
    return false;
}

// With all set, each name must use WL2K; otherwise one is enough. An empty list gives false in
// both cases.
bool SystemsUseWl2kProtocol(const QByteArray& names, bool all)
{
    const QByteArrayList items = PlainItems(names, QByteArrayLiteral(";,"));
    if (items.isEmpty())
        return false;
    const QByteArray wl2k = QByteArrayLiteral("WL2K");
    for (const QByteArray& name : items) {
        QByteArray systemName;
        QByteArray protocol;
        if (SystemsList) {
            const TSystemsEntry* system = SystemsList->SystemForName(name);
            if (system && system != NoSystemEntry())
                systemName = SystemsEntryField(system, &TSystemsEntry::Name);
        }
        // The protocol is the first ";" field of the setting, so a value "WL2K;x" counts as WL2K.
        if (StationsIni && !systemName.isEmpty())
            protocol = TrimBlanks(GetDelimitedField(StationsIni->ReadString(systemName, name + " Protocol", {}), 1, ';'));
        // Belonging to a system named WL2K counts only when all is set; otherwise the name itself
        // or its protocol must say so.
        const bool isWl2k = TextEquals(name, wl2k) || TextEquals(protocol, wl2k)
                            || (all && TextEquals(systemName, wl2k));
        if (all && !isWl2k)
            return false;
        if (!all && isWl2k)
            return true;
    }
    // Reached with all set when no name failed, and without it when no name matched, so all is
    // itself the answer.
    return all;
}

// --- Seams --------------------------------------------------------------------------------------

void InstallOwnAddressSeams()
{
    // Starts from a copy of the present seams, so those installed before stay in place when the
    // set is written back.
    TStoreSeams seams = StoreSeams();
    seams.IsOwnAddress = [](const QByteArray& address) { return IsOwnAddress(address); };
    SetStoreSeams(seams);
}
