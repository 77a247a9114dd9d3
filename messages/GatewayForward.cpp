/*
 * Routes one received message to its recipients across the border between radio and Internet mail.
 * XforwardAction reads channel and account from the call's source, picks the system whose settings
 * apply, collects the recipients and groups them by destination, then makes one copy per
 * destination, rewriting addresses to suit the direction. Copies for this station go to the inbox,
 * others to the transit folder and on to PostAction; refused recipients lead to a bounce or to
 * Trash. The lookups above it search the shared systems list under SystemsEntriesLock, which they
 * take themselves. InstallGatewayForwarding hooks the action into the router.
 */
#include "GatewayForward.h"

#include "Addresses.h"
#include "Bounces.h"
#include "Codepage.h"
#include "ItemLists.h"
#include "MailHeaders.h"
#include "RunState.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "HeaderDecode.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "Md5.h"
#include "MessageIds.h"
#include "OwnAddresses.h"
#include "PostingLists.h"
#include "RoutedCopies.h"
#include "Router.h"
#include "RouterActions.h"
#include "RoutingLog.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "UserLists.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QUtf8StringView>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QByteArray kGateway = QByteArrayLiteral("Gateway");
// Stands in the target map for delivery at this station, next to real destinations from the
// posting lists.
const QByteArray kOurs = QByteArrayLiteral("<ours>");

bool ContainsNoCase(const QByteArray& text, const char* word)
{
    // PosNoCase counts from 1 and gives 0 when the word is absent.
    return PosNoCase(QByteArray(word), text) > 0;
}

// Trimmed items of a "," or ";" list compared without case.
bool InTrimmedList(const QByteArray& item, const QByteArray& list)
{
    for (const QByteArray& part : QByteArray(list).replace(';', ',').split(','))
        if (!item.isEmpty() && TextEquals(TrimBlanks(part), item))
            return true;
    return false;
}

// GatewaySystem can hold a placeholder entry as well as null; both mean that no gateway system is
// set.
bool IsRealSystem(const TSystemsEntry* entry)
{
    return entry && entry != NoSystemEntry();
}

// Empty when the entry has no settings file or no domain. The callers here hold SystemsEntriesLock
// while they use the entry.
QByteArray PrimaryDomainOf(const TSystemsEntry& entry)
{
    return entry.SystemIni ? TrimBlanks(entry.SystemIni->ReadString(kGateway, QByteArrayLiteral("Primary Domain"), {}))
                           : QByteArray();
}

// The pointers belong to SystemsList, so the callers here keep SystemsEntriesLock for as long as
// they use the result. The order is that of the list, which decides which system wins when several
// match.
QList<TSystemsEntry*> EnabledEntries()
{
    QList<TSystemsEntry*> result;
    if (!SystemsList)
        return result;
    for (int i = 0; i < SystemsList->Count(); ++i)
        if (TSystemsEntry* entry = SystemsList->Entry(i); entry && !entry->Disabled)
            result.append(entry);
    return result;
}

// The bare address of the first item of a list, prefix removed.
QByteArray FirstBareAddress(const QByteArray& list)
{
    QByteArray rest = list;
    while (!rest.isEmpty())
        if (QByteArray address = ExtractAddress(TakeFirstAddress(rest)); !address.isEmpty())
            return address;
    return {};
}

// The gateway settings of the context system; defaults when it has none.
struct TGatewaySettings {
    // Not owned: it points at the settings of a systems entry. Null makes each read return its
    // default.
    const TIniFile2* Ini = nullptr;
    QByteArray System;
    QByteArray ReadString(const char* key, const QByteArray& def) const
    {
        return Ini ? Ini->ReadString(kGateway, QByteArray(key), def) : def;
    }
    bool ReadBool(const char* key, bool def) const { return Ini ? Ini->ReadBool(kGateway, QByteArray(key), def) : def; }
    int ReadInteger(const char* key, int def) const
    {
        return Ini ? Ini->ReadInteger(kGateway, QByteArray(key), def) : def;
    }
};

// The sender's e-mail address from a header value: an e-mail address as it is, else the user's.
QByteArray SenderEmail(const QByteArray& value, const QByteArray& domain)
{
    const QByteArray bare = ExtractAddress(value);
    if (bare.isEmpty())
        return {};
    // Anything that is not an e-mail address is taken as a user name and turned into an address in
    // the given domain.
    if (GetAddressKind(bare) & kAddressEmail)
        return bare;
    QByteArray address;
    GetUserEmailAddress(bare, domain, address);
    return address;
}

// A reference path from a message: the full path under which the decoder saved the file in
// FilesFolder, or a path relative to that folder; empty when it would lead outside.
QByteArray AttachmentPathInFiles(const QByteArray& path)
{
    const QByteArray files = FilesFolder();
    if (files.isEmpty() || path.isEmpty())
        return {};
    // Made absolute before the test, so that full and relative references pass through the same
    // check.
    const QByteArray full = MakeAbsolutePath(path, files);
    return PathLiesInFolder(full, files) ? full : QByteArray();
}

// Internet to radio: reference lines of refused attachments become notes.
void FilterAttachments(TMail& copy, const TGatewaySettings& settings)
{
    const bool accept = settings.ReadBool("Accept attachments", true);
    const qint64 limit = settings.ReadInteger("Attachment Limit", 0);
    // Dots are removed because the extension compared below has none: ".jpg, .pdf" becomes "jpg,
    // pdf".
    const QByteArray types = settings.ReadString("Accept only file types", {}).replace('.', QByteArray());
    // With no restriction set, the copy is left exactly as it came, without decoding and encoding
    // it again.
    if (accept && limit <= 0 && TrimBlanks(types).isEmpty())
        return;
    const TMailCodecs& codecs = MailCodecs();
    // Decoding turns the MIME parts into reference lines in the body, which the loop then examines
    // one by one.
    codecs.MimeDecodeMail(copy, FilesFolder());
    const char* tags[] = {EmbeddedFileTag, AttachmentTag, FileHandleTag};
    for (QByteArray& line : copy.Body) {
        QByteArray path, tagFound, alternative, name;
        bool found = false;
        for (const char* tag : tags)
            if ((found = ParseAttachmentLine(QByteArray(tag), line, path, tagFound, alternative, name)))
                break;
        if (!found)
            continue;
        const QByteArray file = AttachmentPathInFiles(TrimBlanks(path));
        // The name is what follows the last separator of either kind. Without one, both searches
        // give -1, so mid(0) takes the whole path.
        if (name.isEmpty())
            name = path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
        if (file.isEmpty()) {
            WriteDebugLog(1, "Gateway: attachment reference outside the files folder dropped: " + path);
            line = "(Attachment \"" + name + "\" deleted, not in the files folder)";
            continue;
        }
        const qint64 size = QFileInfo(AnsiToUnicode(file)).size();
        // The text after the last dot counts, so "a.tar.gz" gives "gz". A name without a dot gives
        // an empty extension, which InTrimmedList never matches, so such a file is refused
        // whenever a type list is set.
        const qsizetype dot = name.lastIndexOf('.');
        const QByteArray ext = dot < 0 ? QByteArray() : name.mid(dot + 1);
        const QByteArray sizeText = QByteArray::number(size) + " bytes";
        // The tests run from general to specific and the first that applies supplies the note. A
        // limit of 0 or less means no limit, and a file of exactly the limit still passes.
        if (!accept)
            line = "(Attachments not accepted, file \"" + name + "\" (" + sizeText + ") was deleted)";
        else if (limit > 0 && size > limit)
            line = "(Attachment \"" + name + "\" (" + sizeText + ") deleted, exceeds limit of " +
                   QByteArray::number(limit) + ")";
        else if (!TrimBlanks(types).isEmpty() && !InTrimmedList(ext, types))
            line = "(Attachment \"" + name + "\" (" + sizeText + ") deleted, \"." + ext + "\" files not accepted)";
    }
    // The list does not follow the edits made to the body lines above, so it is emptied before the
    // copy is encoded again.
    copy.Attachments.Clear();
    codecs.MimeEncodeMail(copy, FilesFolder());
}

// The "Forwarding" column of the user's row in the system's user list.
QByteArray ForwardingOf(const QByteArray& user, const QByteArray& system)
{
    // Held until the value has been read, since the entry is used after it is found. An unknown
    // system gives an empty result, which the caller treats as no redirection.
    QMutexLocker lock(&SystemsEntriesLock());
    TSystemsEntry* entry = SystemsList ? SystemsList->FindByNameDef(system, nullptr) : nullptr;
    if (!entry)
        return {};
    return TrimBlanks(TSystemsList::GetUserListValue(*entry, user, QByteArrayLiteral("Forwarding")));
}

// Adds the recipient to the destination's entry of the ordered target map.
void AddTarget(std::vector<std::pair<QByteArray, QByteArray>>& map, const QByteArray& destination,
               const QByteArray& recipient)
{
    // Recipients with the same destination share one pair and so one copy: A and B both for X
    // become X with "A, B". A vector is used instead of a map to keep the order in which
    // destinations first appear.
    for (auto& [name, list] : map)
        if (TextEquals(name, destination)) {
            AppendItem(list, recipient, QByteArrayLiteral(", "));
            return;
        }
    map.emplace_back(destination, recipient);
}

// The "Received" header fields, unfolded.
QByteArrayList ReceivedFields(const TMail& message)
{
    QByteArrayList fields;
    bool inReceived = false;
    for (const QByteArray& line : message.Header) {
        // A line starting with a blank or tab continues the field before it. It is joined only
        // while that field is a "Received" one; continuations of other fields are dropped.
        if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            if (inReceived)
                fields.last() += ' ' + TrimBlanks(line);
            continue;
        }
        // Position 1 means the line begins with the word; a mention further along does not count.
        // The 9 characters cut off below are "Received:" itself.
        inReceived = PosNoCase(QByteArrayLiteral("Received:"), line) == 1;
        if (inReceived)
            fields << line.mid(9);
    }
    return fields;
}

}  // namespace

// --- User lookups -------------------------------------------------------------------------------

QByteArray GatewayDomainValue()
{
    QMutexLocker lock(&SystemsEntriesLock());
    const TSystemsEntry* gateway = GatewaySystem.load();
    return IsRealSystem(gateway) ? PrimaryDomainOf(*gateway) : QByteArray();
}

// Searches the enabled systems in order, the system's own callsign before its user list, and then
// the local POP users. The first match wins. The outputs are cleared at the start, so after a
// false result both are empty.
bool FindSystemOfUser(const QByteArray& callsign, QByteArray& domain, QByteArray& system)
{
    domain.clear();
    system.clear();
    const QByteArray wanted = TrimBlanks(callsign);
    if (wanted.isEmpty())
        return false;
    {
        QMutexLocker lock(&SystemsEntriesLock());
        for (TSystemsEntry* entry : EnabledEntries()) {
            bool found = TextEquals(entry->Callsign, wanted);
            if (!found) {
                QByteArrayList rows;
                TSystemsList::LoadUserList(*entry, &rows, false);
                // Rows beginning with ";" are skipped as comments; the user's name is the first
                // field of a row.
                for (const QByteArray& row : rows)
                    if (!row.startsWith(';') && TextEquals(TrimBlanks(GetCsvField(row, 1)), wanted)) {
                        found = true;
                        break;
                    }
            }
            if (found) {
                system = entry->Name;
                domain = PrimaryDomainOf(*entry);
                return true;
            }
        }
    }
    QByteArrayList popUsers;
    if (UserIni)
        UserIni->ReadSection(QByteArrayLiteral("Local POP Users"), popUsers);
    for (const QByteArray& user : popUsers)
        if (TextEquals(TrimBlanks(user), wanted)) {
            // The lock of the search above has been released by its block, so it is taken afresh
            // here.
            QMutexLocker lock(&SystemsEntriesLock());
            const TSystemsEntry* gateway = GatewaySystem.load();
            // A local POP user is not tied to a system, so one is named only when the list has a
            // single entry and a gateway is set. Otherwise the result is still true but domain and
            // system stay empty; callers must not take true to mean that a system is known.
            if (SystemsList && SystemsList->Count() == 1 && IsRealSystem(gateway)) {
                domain = PrimaryDomainOf(*gateway);
                system = gateway->Name;
            }
            return true;
        }
    return false;
}

// True for local POP users as well, even when no system can be named for them.
bool IsSystemUser(const QByteArray& callsign)
{
    QByteArray domain, system;
    return FindSystemOfUser(callsign, domain, system);
}

bool IsUserOfSystem(const QByteArray& callsign, const QByteArray& system)
{
    QByteArray domain, found;
    // The blank test matters because FindSystemOfUser can succeed with an empty system, which
    // would equal an empty argument. As that search stops at the first match, a user listed in two
    // systems counts as belonging to the earlier one only.
    return !TrimBlanks(system).isEmpty() && FindSystemOfUser(callsign, domain, found) &&
           TextEquals(found, TrimBlanks(system));
}

bool FindSystemByDomain(const QByteArray& address, QByteArray& system)
{
    system.clear();
    const QByteArray domain = TrimBlanks(GetAddressDomain(ExtractAddress(address)));
    // Without this test an address lacking a domain could be compared with systems that have none
    // set.
    if (domain.isEmpty())
        return false;
    QMutexLocker lock(&SystemsEntriesLock());
    for (TSystemsEntry* entry : EnabledEntries()) {
        if (!entry->SystemIni)
            continue;
        const QByteArray primary = TrimBlanks(entry->SystemIni->ReadString(kGateway, QByteArrayLiteral("Primary Domain"), {}));
        const QByteArray alternate =
            TrimBlanks(entry->SystemIni->ReadString(kGateway, QByteArrayLiteral("Alternate Domain"), {}));
        if ((!primary.isEmpty() && TextEquals(primary, domain)) || (!alternate.isEmpty() && TextEquals(alternate, domain))) {
            system = entry->Name;
            return true;
        }
    }
    return false;
}

bool FindUserByEmail(const QByteArray& address, QByteArray& callsign, QByteArray& system)
{
    callsign.clear();
    const QByteArray bare = ExtractAddress(address);
    if (bare.isEmpty())
        return false;
    QByteArray ownSystem;
    // Called before the lock is taken below, because it takes the same lock itself.
    const bool bySystem = FindSystemByDomain(bare, ownSystem);
    const QByteArray local = GetAddressLocalPart(bare);
    QMutexLocker lock(&SystemsEntriesLock());
    for (TSystemsEntry* entry : EnabledEntries()) {
        // When the domain belongs to one of the systems, only that system is searched, and both
        // the name and the alias can match. For a foreign domain all enabled systems are searched,
        // but only by alias.
        if (bySystem && !TextEquals(entry->Name, ownSystem))
            continue;
        const int aliasColumn = IndexOfCsvField(TSystemsList::UserListFields(*entry), QByteArrayLiteral("Alias"));
        QByteArrayList rows;
        TSystemsList::LoadUserList(*entry, &rows, true);
        for (const QByteArray& row : rows) {
            if (row.startsWith(';'))
                continue;
            const QByteArray first = TrimBlanks(GetCsvField(row, 1));
            const QByteArray alias = aliasColumn > 0 ? TrimBlanks(GetCsvField(row, aliasColumn)) : QByteArray();
            // The name is compared with the part before the "@", the alias with the whole address.
            // The name match needs bySystem, or the same local part at a foreign domain would be
            // taken for the user.
            if ((bySystem && TextEquals(first, local)) || (!alias.isEmpty() && TextEquals(alias, bare))) {
                callsign = first;
                system = entry->Name;
                return true;
            }
        }
    }
    return false;
}

// XforwardAction uses this to tell the channel part of a source from the account part.
bool IsChannelName(const QByteArray& name)
{
    static const QByteArray channels = QByteArrayLiteral(
        "HF,PKT,Telnet,TNS,SMTP,POP,FTP,shadow,FAX,autosend,user,test,Router,housekeeper,build,auto");
    return InTrimmedList(TrimBlanks(name), channels);
}

// --- Address rewriting --------------------------------------------------------------------------

QByteArray RewriteRadioFrom(const QByteArray& oldFrom, const QByteArray& senderAddress)
{
    // A sender that already is an e-mail address stays as it is, display name included.
    if (GetAddressKind(oldFrom) & kAddressEmail)
        return oldFrom;
    QByteArray result;
    QByteArray text = oldFrom;
    // The old address is cut out first so that it cannot end up in the display name. With sender
    // S, "Duty Desk" in quotes followed by <CALL> keeps the quoted name: the quotes stand at 0 and
    // 10, so mid(1, 9) gives Duty Desk, and the result is "Duty Desk" <S>.
    CutBetween(QByteArrayLiteral("<"), QByteArrayLiteral(">"), text);
    text.replace('<', QByteArray()).replace('>', QByteArray());
    const qsizetype open = text.indexOf('"');
    const qsizetype close = open < 0 ? -1 : text.indexOf('"', open + 1);
    // Without a closing quote close is -1, so the whole remaining text serves as the name and
    // stray quotes are removed below.
    QByteArray name = close > open ? text.mid(open + 1, close - open - 1) : text;
    name = TrimBlanks(name.replace('"', QByteArray()));
    if (!name.isEmpty())
        result = '"' + name + "\" ";
    return result + '<' + ExtractAddress(senderAddress) + '>';
}

QByteArray ConvertRadioAddresses(const QByteArray& list, const QByteArray& domain)
{
    QByteArrayList items;
    QByteArray rest = list;
    while (!rest.isEmpty()) {
        QByteArray item = TakeFirstAddress(rest);
        if (item.isEmpty())
            continue;
        const QByteArray bare = ExtractAddress(item);
        const int kind = GetAddressKind(bare);
        // Only plain radio addresses are converted. NTS and bulletin addresses, and those that
        // already are e-mail addresses alone, are passed on unchanged.
        if ((kind & kAddressRadio) && !(kind & (kAddressNts | kAddressBulletin)) && !bare.isEmpty()) {
            QByteArray email;
            GetUserEmailAddress(GetAddressLocalPart(bare), domain, email);
            // The address in angle brackets, not the same callsign as the name before it.
            const qsizetype bracketed = item.indexOf('<' + bare + '>');
            // For the item CALL <CALL> the bracket is found at 5, so the 4 characters from 6 on
            // are replaced and the name in front survives. If the address is not found in the
            // item, at is -1 and the item is kept as it was.
            const qsizetype at = bracketed >= 0 ? bracketed + 1 : item.indexOf(bare);
            if (!email.isEmpty() && at >= 0)
                item.replace(at, bare.size(), email);
        }
        items << item;
    }
    return items.join(", ");
}

// --- The action ---------------------------------------------------------------------------------

void XforwardAction(TMail& message, TRouterCall& call)
{
    // Source parts.
    QByteArray systemPart, channel, account;
    // A source such as "HF.CALL" is split at its dots: HF becomes the channel and CALL the
    // account. The first part that names a system and the first that names a channel are taken;
    // for the account the last remaining part wins.
    for (const QByteArray& raw : call.Source.split('.')) {
        const QByteArray part = TrimBlanks(raw);
        if (part.isEmpty())
            continue;
        if (systemPart.isEmpty() && SystemsList && SystemsList->HasSystem(part))
            systemPart = part;
        else if (channel.isEmpty() && IsChannelName(part))
            channel = part;
        else
            account = part;
    }
    // Lets e-mail recipients be routed below even if the posting lists have no entry for them.
    // Mail fetched by POP never gets this.
    const bool localRelay = !TextEquals(channel, "POP") && (TextEquals(account, "local") || IsSystemUser(account));

    // The context is the header's value if there is one, then the gateway system for POP and SMTP,
    // and last the system of the account. It may remain empty, and then the default settings
    // apply.
    QByteArray context = TrimBlanks(message.GetHeader("X-System-Context"));
    QByteArray domain;
    {
        QMutexLocker lock(&SystemsEntriesLock());
        const TSystemsEntry* gateway = GatewaySystem.load();
        if (context.isEmpty() && (TextEquals(channel, "POP") || TextEquals(channel, "SMTP")) && IsRealSystem(gateway))
            context = gateway->Name;
    }
    if (context.isEmpty())
        FindSystemOfUser(account, domain, context);
    // Prefixes the source with the system, so context S and source "HF.CALL" look up "S.HF.CALL"
    // in the posting lists.
    const QByteArray lookupKey = context.isEmpty() ? call.Source : context + '.' + call.Source;

    // The context system's settings (the entries outlive a routing call: retired, not freed).
    TGatewaySettings settings;
    QByteArray contextCallsign;
    {
        QMutexLocker lock(&SystemsEntriesLock());
        TSystemsEntry* entry = SystemsList ? SystemsList->FindByNameDef(context, nullptr) : nullptr;
        if (entry) {
            settings.Ini = entry->SystemIni.get();
            settings.System = entry->Name;
            contextCallsign = entry->Callsign;
            // A domain set for the context system replaces the one found through the account; an
            // empty one leaves that in place.
            if (const QByteArray primary = PrimaryDomainOf(*entry); !primary.isEmpty())
                domain = primary;
        }
    }
    // Applies to radio mail whose recipients all belong to the context system: when true, such a
    // copy is not converted to Internet form. The default is on, except for the one system name
    // tested here.
    const bool allowLocal = settings.ReadBool("Allow Local", !TextEquals(settings.System, "Tidewick"));
    const QByteArray senderHeader = TrimBlanks(settings.ReadString("X-Sender header", QByteArrayLiteral("X-BV-Sender")));

    // Message-ID and the remembered X-MID.
    QByteArray messageId = message.GetHeader("Message-ID");
    // Only a message without a file name hands its X-MID on, and only to the first copy; the other
    // copies get a new one, so that no two copies share an identifier.
    QByteArray firstMid = message.FileName.isEmpty() ? message.GetHeader("X-MID") : QByteArray();

    // Recipients.
    QByteArray recipients = message.GetHeader("X-BV-RCPT");
    bool explicitRecipients = !recipients.isEmpty();
    // Needs explicit recipients as well as a radio channel at the start of the source. It decides
    // at the end which kind of bounce may be sent.
    const bool radioOrigin =
        explicitRecipients && InTrimmedList(TrimBlanks(call.Source.split('.').first()), "HF,Telnet,TNS,Packet,PKT");
    bool unexamined = false;
    if (!explicitRecipients && PosNoCase(QByteArrayLiteral("POP."), call.Source) == 1) {
        const TSystemsEntry* gateway = GatewaySystem.load();
        const TSystemsEntry* gatewayOrNull = IsRealSystem(gateway) ? gateway : nullptr;
        recipients = GetRecipientHeaderValue(message, gatewayOrNull);
        if (!recipients.isEmpty()) {
            explicitRecipients = true;
        } else {
            // Without a recipient header the visible To and Cc are the best guess, and
            // explicitRecipients stays false, which later limits whom a bounce may name.
            recipients = JoinNonEmpty(QByteArray(), ";", message.GetHeader("To"), message.GetHeader("Cc"));
            const bool parseReceived = gatewayOrNull && gatewayOrNull->SystemIni &&
                                       gatewayOrNull->SystemIni->ReadBool(kGateway, "Parse Received Headers", false);
            if (parseReceived) {
                for (const QByteArray& field : ReceivedFields(message)) {
                    // The search text is 6 characters long, so the address starts at open + 6. In
                    // "by host for <A>; date" open is 7 and ">;" stands at 14, so mid(13, 1) gives
                    // A.
                    const qsizetype open = field.indexOf(" for <");
                    const qsizetype close = open < 0 ? -1 : field.indexOf(">;", open + 6);
                    const QByteArray found = close < 0 ? QByteArray() : TrimBlanks(field.mid(open + 6, close - open - 6));
                    if (!found.isEmpty() && IsValidEmailSyntax(found) && (GetAddressKind(found) & kAddressEmail) &&
                        !InTrimmedList(found, recipients))
                        recipients = JoinNonEmpty(QByteArray(), ";", recipients, found);
                }
            }
        }
        // Outside server mode these guessed addresses are not looked up: each goes to the inbox
        // target, without a duplicate check.
        unexamined = !ServerMode.load();
    }

    QByteArray ensured;
    EnsureMessageId(message, domain, ensured);
    messageId = TrimBlanks(ensured);  // a message without one would otherwise share its keys with others

    const bool limited = ContainsNoCase(message.GetHeader("X-User-Status"), "Limited");
    QByteArray limitedAddresses;
    if (limited) {
        QMutexLocker lock(&SystemsEntriesLock());
        const TSystemsEntry* entry = SystemsList ? SystemsList->FindByNameDef(systemPart, nullptr) : nullptr;
        if (entry && entry->SecurityIni)
            limitedAddresses = entry->SecurityIni->ReadString("LimitedAccess", "LimitedAddresses", {});
    }

    // The length of the body's text with CR LF between the lines.
    qsizetype bodySize = message.Body.isEmpty() ? 0 : 2 * (message.Body.size() - 1);
    for (const QByteArray& line : std::as_const(message.Body))
        bodySize += line.size();
    const QByteArray bodyLength = QByteArray::number(bodySize);
    const QByteArray xType = message.GetHeader("X-Type");

    std::vector<std::pair<QByteArray, QByteArray>> targets;
    std::vector<std::pair<QByteArray, QByteArray>> keys;  // destination, duplicate key
    QByteArray bounceList, limitedForward, lastAddress;
    QByteArray list = recipients;
    while (!list.isEmpty()) {
        const QByteArray address = ExtractAddress(TakeFirstAddress(list), true);
        if (address.isEmpty())
            continue;
        lastAddress = address;
        if (unexamined) {
            AddTarget(targets, kOurs, address);
            continue;
        }
        // NTS and bulletin messages are kept at this station whatever the address, so the lookups
        // below are skipped.
        bool ours = ContainsNoCase(xType, "NTS") || ContainsNoCase(xType, "Bulletin");
        QByteArray target;
        if (!ours && IsRadioAddress(address)) {
            const QByteArray bare = RemoveAddressPrefix(address);
            const QByteArray local = GetAddressLocalPart(bare);
            const QByteArray host = GetAddressDomain(bare);
            // The first label of the host, so "call.example" gives "call"; a host without a dot is
            // used whole.
            const QByteArray label = host.left(host.indexOf('.') < 0 ? host.size() : host.indexOf('.'));
            if (IsOwnAddress(local))
                ours = true;
            else if (!label.isEmpty()) {
                // At one of our own hosts the part before the "@" names the user. At another host
                // the host label itself may be a user of ours, who then gets the message. In
                // either case an unknown name falls through to the posting lists.
                const bool ownHost = IsOwnAddress(label);
                if (ownHost && IsSystemUser(local))
                    target = local;
                else if (!ownHost && IsSystemUser(label))
                    target = label;
            } else if (IsSystemUser(local)) {
                target = local;
            }
            // A "?" from the lookup means that no route is known, so the address is used as a
            // target only for another answer.
            if (!ours && target.isEmpty() && LookupPostingList(lookupKey, address) != "?")
                target = address;
        }
        if (!ours && target.isEmpty()) {
            if (GetAddressKind(address) & kAddressEmail) {
                QByteArray user, userSystem;
                // The order sets the priority: a known user, then relaying for a local sender,
                // then our own address, then a posting-list route. An e-mail address that fits
                // none of these is kept at this station.
                if (ServerMode.load() && FindUserByEmail(address, user, userSystem))
                    target = user;
                else if (localRelay)
                    target = address;
                else if (IsOwnAddress(address))
                    ours = true;
                else if (LookupPostingList(lookupKey, address) != "?")
                    target = address;
                else
                    ours = true;
                // A limited sender reaches only the e-mail addresses on the list. Clearing the
                // target takes the address out of routing, so it appears in the bounce alone;
                // addresses kept at this station are not tested.
                if (!target.isEmpty() && limited) {
                    if (InTrimmedList(ExtractAddress(address), limitedAddresses)) {
                        AppendItem(limitedForward, address, QByteArrayLiteral(","));
                    } else {
                        AppendItem(bounceList, address, QByteArrayLiteral(","));
                        target.clear();
                    }
                }
            } else if (ServerMode.load() && explicitRecipients) {
                AppendItem(bounceList, address, QByteArrayLiteral(","));
            } else {
                ours = true;
            }
        }
        if (ours)
            target = address;
        // Reached with an empty target when the address went to the bounce list instead.
        if (target.isEmpty())
            continue;
        // The same message for the same target gives the same key, however it arrived. The body
        // length is included so that a message reusing an ID with a text of another length is not
        // suppressed.
        const QByteArray key = target + ':' + messageId + ':' + bodyLength;
        if (IsDuplicateRouting(key)) {
            AddRouterNote(2, address + " already routed, copy suppressed", call.LogText);
            continue;
        }
        // A target that is our own address is delivered here even if it was found as a user or by
        // a route.
        const QByteArray destination =
            (ours || IsOwnAddress(target)) ? kOurs : LookupPostingList(lookupKey, target);
        AddTarget(targets, destination, target);
        // Kept with its destination so that forgetFrom can release exactly the keys of copies that
        // were not stored.
        keys.emplace_back(destination, key);
    }

    // Done on the message before any copy is made, so that each copy carries the mark.
    if (limited)
        message.SetHeader("Subject", message.GetHeader("Subject") + " (Limited)");

    // A copy that could not be stored leaves its keys, and those of the copies not yet made, free:
    // the sender keeps the message and offers it again.
    auto forgetFrom = [&targets, &keys](size_t index) {
        for (size_t i = index; i < targets.size(); ++i)
            for (const auto& [destination, key] : keys)
                if (TextEquals(destination, targets[i].first))
                    ForgetRoutedKey(key);
    };

    const bool radioChannel = InTrimmedList(channel, "HF,PKT,Telnet,TNS");
    bool routed = false;
    bool first = true;
    for (size_t index = 0; index < targets.size(); ++index) {
        // Bound by value on purpose: the redirection below changes destination and copyRecipients,
        // while forgetFrom still has to find the original destination in targets to match its
        // keys.
        auto [destination, copyRecipients] = targets[index];
        // A user whose mail is redirected.
        if (!TextEquals(destination, kOurs)) {
            QByteArray userDomain, userSystem;
            if (FindSystemOfUser(destination, userDomain, userSystem)) {
                // A redirection replaces the recipients of this copy as a whole. The route is
                // looked up for the first address in the list, and the others travel with it.
                if (const QByteArray forward = ForwardingOf(destination, userSystem); !forward.isEmpty()) {
                    copyRecipients = forward;
                    destination = LookupPostingList(lookupKey, FirstBareAddress(forward));
                }
            }
        }

        std::unique_ptr<TMail> copy = TMail::CreateCopy(message, false);
        copy->SetHeader("X-MID", first && !firstMid.isEmpty() ? firstMid : NewMid());
        first = false;
        // Built after the redirection, so it reflects the final recipients: the same recipients
        // and Message-ID give the same value again.
        copy->SetHeader("X-BV-UID", MD5Hex(copyRecipients + ':' + messageId));
        // Gives a copy without any sender the callsign of the context system.
        if (copy->GetHeader("X-From").isEmpty() && copy->GetHeader("From").isEmpty())
            copy->SetHeader("X-From", contextCallsign);

        if (!TextEquals(destination, kOurs)) {
            bool allLocal = !copyRecipients.isEmpty();
            QByteArray rest = copyRecipients;
            while (allLocal && !rest.isEmpty()) {
                const QByteArray item = ExtractAddress(TakeFirstAddress(rest));
                if (item.isEmpty())
                    continue;
                // One recipient who is not a radio user of the context system settles it. Without
                // a context system nobody qualifies, so allLocal becomes false.
                allLocal = IsRadioAddress(item) && IsUserOfSystem(GetAddressLocalPart(item), settings.System);
            }
            // Radio mail is converted unless all its recipients are local and this is allowed.
            // Mail from other channels is adapted only if all recipients are local; the remaining
            // combinations pass with their addresses unchanged.
            if (radioChannel && !(allowLocal && allLocal)) {
                // Radio to Internet.
                QByteArray sender;
                // The first of these headers that has a value decides, even if no address can be
                // made of it; then sender is empty and From stays as it is. The account is used
                // only if all three are empty.
                if (const QByteArray value = copy->GetHeader(senderHeader); !value.isEmpty())
                    sender = SenderEmail(value, domain);
                else if (const QByteArray xFrom = copy->GetHeader("X-From"); !xFrom.isEmpty())
                    sender = SenderEmail(xFrom, domain);
                else if (const QByteArray from = copy->GetHeader("From"); !from.isEmpty())
                    sender = SenderEmail(from, domain);
                else
                    GetUserEmailAddress(account, domain, sender);
                if (!sender.isEmpty()) {
                    copy->SetHeader("From", RewriteRadioFrom(copy->GetHeader("From"), sender));
                    if (copy->GetHeader(senderHeader).isEmpty())
                        copy->SetHeader(senderHeader, sender);
                }
                // From now holds the sender in Internet form, so the radio form is cleared. It
                // stays only where there is no From at all.
                if (!copy->GetHeader("From").isEmpty())
                    copy->SetHeader("X-From", QByteArray());
                copyRecipients = ConvertRadioAddresses(copyRecipients, domain);
                if (settings.ReadBool("Add RtoI Footer", false)) {
                    const QByteArray stored = TrimBlanks(
                        settings.ReadString("RtoI Footer File", "RtoIfooter." + settings.System + ".txt"));
                    // The name may come from a system update message: the file it reads into mail
                    // leaving the station never lies outside the data root.
                    QByteArray name = stored;
                    // Backslashes become slashes first, so that the name is cut off after either
                    // kind: "sub\foot.txt" gives "foot.txt".
                    name.replace('\\', '/');
                    name = ExtractNamePart(name);
                    if (name != stored)
                        WriteDebugLog(2, "Gateway: footer file name " + MakePrintable(stored) + " reduced to " +
                                             MakePrintable(name));
                    const QByteArray footer = DataRootFolder + name;
                    QByteArrayList lines;
                    // A footer that cannot be read or added is logged and left out; the copy is
                    // sent all the same. The body has to be decoded first, since plain lines
                    // cannot simply be put behind encoded MIME text.
                    if (!ReadTextFileToStrings(footer, lines)) {
                        WriteDebugLog(1, "Gateway: footer file not read: " + footer);
                    } else if (!lines.isEmpty() && !DecodeMimeForAppending(*copy)) {
                        WriteDebugLog(1, "Gateway: footer not added, the MIME text of the message could not be decoded");
                    } else {
                        // The footer file is local text; a UTF-8 body gets it in UTF-8 (lines an
                        // editor saved in UTF-8 already stay as they are).
                        if (TextEquals(TrimLine(copy->GetCharset()), QByteArrayLiteral("UTF-8")))
                            for (QByteArray& line : lines)
                                if (!QUtf8StringView(line).isValidUtf8())
                                    AnsiToUtf8InPlace(line);
                        copy->Body << lines;
                    }
                }
                // Done before the conversion below, so that addresses taken over from X-To are
                // converted too.
                if (copy->GetHeader("To").isEmpty()) {
                    copy->SetHeader("To", copy->GetHeader("X-To"));
                    copy->SetHeader("X-To", QByteArray());
                }
                for (const char* name : {"To", "Cc"})
                    if (const QByteArray value = copy->GetHeader(name); !value.isEmpty())
                        copy->SetHeader(name, ConvertRadioAddresses(value, domain));
            } else if (!radioChannel && allLocal) {
                // Internet to radio.
                if (const QByteArray from = copy->GetHeader("From"); !from.isEmpty()) {
                    QByteArray user, userSystem;
                    // A sender known as one of our users appears under the callsign; all others
                    // appear as "EMAIL", since a radio sender field is expected here.
                    copy->SetHeader("X-From", FindUserByEmail(from, user, userSystem) ? user : QByteArrayLiteral("EMAIL"));
                }
                if (TextEquals(channel, "POP") || TextEquals(channel, "SMTP"))
                    FilterAttachments(*copy, settings);
            }
        }
        if (copy->GetHeader("Date").isEmpty())
            copy->SetHeader("Date", MailDateNow());

        if (TextEquals(destination, kOurs)) {
            copy->SetHeader("X-Type", QByteArrayLiteral("email; inmsg"));
            const QByteArray status = copy->GetHeader("X-Status");
            // A message already marked rejected or deferred keeps that mark in the inbox; any
            // other status becomes new.
            const bool keep = TextEquals(status, MailStatus::Rejected) || TextEquals(status, MailStatus::Deferred);
            StoreFlagged(*copy, call, InBoxFolder, keep ? status : QByteArray(MailStatus::New));
            // Copies stored in earlier rounds keep their keys. When the message is offered again
            // they are suppressed as duplicates, and only the missing ones are made.
            if (call.StoreFailed) {
                forgetFrom(index);
                return;
            }
            AddRouterNote(2, copyRecipients + " local recipient", call.LogText);
        } else {
            // Drops the station's own headers, such as X-Type and X-Status, before the copy
            // leaves. The configured sender header is added to the list because its name can
            // differ from the default.
            copy->KeepOnlyHeaders(
                "X-Received,Received,To,From,X-From,Reply-To,Cc,Bcc,Subject,Date,X-MID,Message-ID,X-BV-CT,"
                "MIME-Version,Content-Type,Content-Transfer-Encoding,X-BV-Sender," +
                senderHeader);
            // Set after the filter, which would remove both this header and X-Via.
            copy->SetHeader("X-BV-RCPT", copyRecipients);
            copy->SetHeader("X-Via", destination);
            // Stored before it is posted, so PostAction never handles a copy that failed to reach
            // the transit folder.
            StoreInFolder(*copy, call, TransitFolder);
            if (call.StoreFailed) {
                forgetFrom(index);
                return;
            }
            // The Post's own outcome (an unknown path) is its copy's, not the received message's.
            TRouterCall post{call.Source, QByteArrayLiteral("Post"), call.Depth, call.LogText};
            PostAction(*copy, post, QByteArrayLiteral("<forward>"));
            AddRouterNote(2, copyRecipients + " routed to " + destination, call.LogText);
        }
        routed = true;
    }

    // Happens when there were no usable recipients or all were suppressed as duplicates. The
    // message is then kept as a local one.
    if (!routed && bounceList.isEmpty()) {
        StoreAsLocalMessage(message, call);
        return;
    }
    if (bounceList.isEmpty())
        return;

    // The recipients were only guessed from the visible headers, so a bounce may name just those
    // in our own domain. With no domain known the list becomes empty.
    if (!explicitRecipients) {
        QByteArray kept;
        QByteArray rest = bounceList;
        while (!rest.isEmpty())
            if (const QByteArray item = TakeFirstAddress(rest);
                !item.isEmpty() && !domain.isEmpty() && TextEquals(GetAddressDomain(ExtractAddress(item)), domain))
                AppendItem(kept, item, QByteArrayLiteral(","));
        bounceList = kept;
    }
    bool bounced = false;
    if (!bounceList.isEmpty()) {
        // Limited access takes precedence over the other two kinds. Those depend on where the
        // message came from and are sent only if the settings turn them on; both are off by
        // default.
        if (limited)
            bounced = SendLimitedAccessBounce(message, bounceList, limitedForward, systemPart, call.Depth, call.Source,
                                              domain);
        else if (radioOrigin && settings.ReadBool("Send Radio Bounce", false))
            bounced = SendRadioBounce(message, bounceList, domain, call.Depth, call.Source);
        else if (!radioOrigin && settings.ReadBool("Send Internet Bounce", false))
            bounced = SendInternetBounce(message, bounceList, QByteArray(), call.Depth, GatewayDomainValue());
    }
    // Nothing sent back and nothing routed: the message is kept in Trash rather than lost.
    if (!bounced && (!routed || !bounceList.isEmpty())) {
        TRouterCall trash{QByteArrayLiteral("Router"), QByteArrayLiteral("Received"), call.Depth, call.LogText};
        StoreInFolder(message, trash, TrashFolder);
        // The store ran on its own call record, so its failure has to be carried over for the
        // router to see it.
        if (trash.StoreFailed) {
            call.StoreFailed = true;
            return;
        }
        AddRouterNote(2, "XForward dumping message to: " + lastAddress + ' ' + messageId, call.LogText);
    }
}

void InstallGatewayForwarding()
{
    // Starts from the present set and replaces two entries, so that hooks installed by others are
    // kept.
    TRouterSeams seams = RouterSeams();
    seams.Xforward = [](TMail& message, TRouterCall& call) { XforwardAction(message, call); };
    seams.FindSystemOfUser = [](const QByteArray& callsign, QByteArray& domain, QByteArray& system) {
        return FindSystemOfUser(callsign, domain, system);
    };
    SetRouterSeams(seams);
}
