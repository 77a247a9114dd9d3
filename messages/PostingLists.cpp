/*
 * Keeps the posting list that decides which link or system carries a message, as entries
 * "source,destination=target(comment)" in the shared ForwardingList. LoadPostingList fills it from
 * the user settings, converts an old-style list when there is none, then adds defaults for routes
 * that a lookup still leaves open. LookupPostingList turns a source and a destination into
 * candidate keys, ranks them and takes the first entry found; its "?" for no route is also what
 * the defaults test for. Changes set the list's Modified flag and reach the settings only through
 * SavePostingList. CollectPostedMessages works at the other end: it gathers the stored messages
 * posted for a channel and can claim, sort and mark them for sending.
 */
#include "PostingLists.h"

#include "Addresses.h"
#include "Callsigns.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "GatewayForward.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "MailClaims.h"
#include "MsgList.h"
#include "RoutingLog.h"
#include "RoutingRules.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QSet>

#include <algorithm>

// Shared by the lookups and the editing functions. SavePostingList writes nothing unless Modified
// is set, so code that changes the list directly has to set the flag as well.
TThreadStringList ForwardingList;

namespace {

// ConvertOldForwardingList recognises this line by its opening words and drops it when reading the
// section again. Change both texts together, or the note will be converted as if it were an entry.
const QByteArray OldListNote = QByteArrayLiteral(
    "NOTE: This is the old forwarding list, left for compatibility with Brevant ver 3.2.035 or older");

// Without a source the key is the bare destination, the same form as the source-less keys that
// LookupPostingList tries.
QByteArray PostingKey(const QByteArray& source, const QByteArray& destination)
{
    return source.isEmpty() ? destination : source + ',' + destination;
}

// Keeps the first spelling and its position, ignoring case, and drops empty items. The lookup
// relies on that order to break ties between keys of equal score.
void AppendUnique(QByteArrayList& list, const QByteArray& item)
{
    if (item.isEmpty())
        return;
    for (const QByteArray& existing : list)
        if (TextEquals(existing, item))
            return;
    list << item;
}

// "key=target(comment)" -> the comment without its parentheses.
QByteArray ValueComment(const QByteArray& value)
{
    const qsizetype open = value.indexOf('(');
    if (open < 0)
        return {};
    // An unclosed comment runs to the end of the value, since a length of -1 makes mid() take the
    // rest. "FTP(default)" gives "default", and so does "FTP(default".
    const qsizetype close = value.indexOf(')', open + 1);
    return TrimBlanks(value.mid(open + 1, close < 0 ? -1 : close - open - 1));
}

// Everything from the first "(" on is the comment (an unclosed one too).
QByteArray ValueTarget(const QByteArray& value)
{
    const qsizetype open = value.indexOf('(');
    return TrimBlanks(open < 0 ? value : value.left(open));
}

// Ranks a key by how specific it is, with the destination counting far more than the source. A
// plain destination alone scores 1 + 20 = 21 and beats "user,email" (2 + 10 = 12), which beats
// "user,default" (2) and then "default" (1). An "@" adds 10, so a full address with a source
// reaches 32.
int KeyScore(const QByteArray& key)
{
    int score = int(key.count(',')) + 1;
    if (PosNoCase(QByteArrayLiteral("default"), key) > 0)
        score += 0;
    else if (PosNoCase(QByteArrayLiteral("email"), key) > 0)
        score += 10;
    else
        score += 20;
    if (key.contains('@'))
        score += 10;
    return score;
}

QByteArray SystemName(const TSystemsEntry* entry)
{
    return entry ? SystemsEntryField(entry, &TSystemsEntry::Name) : QByteArray();
}

bool HasSystemNamed(const char* name)
{
    return SystemsList && SystemsList->HasSystem(QByteArray(name));
}

// Adds the entry when the lookup of the source and the destination (or lookupDestination) gives "?".
void AddUnsettled(const QByteArray& source, const QByteArray& destination, const QByteArray& target,
                  const QByteArray& comment, const QByteArray& lookupDestination = QByteArray())
{
    if (target.isEmpty())
        return;
    // The lookup destination may be narrower than the key to be added. Testing "Email" before
    // adding a "default" entry finds an existing "email" entry as well as a "default" one, because
    // the lookup falls back to "default"; either one prevents the addition.
    const QByteArray lookFor = lookupDestination.isEmpty() ? destination : lookupDestination;
    // Only "?" means unsettled. An entry with the target "To" looked up for "default" gives an
    // empty result, which counts as settled, so running the defaults again does not overwrite it.
    if (LookupPostingList(source, lookFor) == "?")
        AddPostingEntry(source, destination, target, comment);
}

}  // namespace

// Returns the target of the best matching entry without its comment, "?" when no entry gives a
// target, or an empty string when "To" is matched for a destination that is not a radio address.
// Callers must tell the last two apart.
QByteArray LookupPostingList(const QByteArray& sourceKey, const QByteArray& destination)
{
    const bool trace = LogRouting.load();
    QByteArrayList log;
    if (trace)
        log << "Called with Source=\"" + sourceKey + "\", Dest=\"" + destination + "\"";

    QByteArrayList parts;
    for (const QByteArray& part : sourceKey.split('.'))
        parts << TrimBlanks(part);
    // Builds each run of consecutive source parts, those ending at the last part first and longer
    // runs before shorter ones. "A.B.C" gives A.B.C, B.C, C, A.B, B, A. An empty source gives
    // none, so only bare destination keys are tried.
    QByteArrayList sources;
    for (qsizetype end = parts.size() - 1; end >= 0; --end)
        for (qsizetype start = 0; start <= end; ++start)
            AppendUnique(sources, parts.mid(start, end - start + 1).join('.'));

    const QByteArray dest = TrimBlanks(destination);
    const bool radio = IsRadioAddress(dest);
    const QByteArray localPart = GetAddressLocalPart(dest);
    // Destinations go from the exact address to ever wider classes, ending with "default", so a
    // general entry can catch what no narrower one names.
    QByteArrayList dests;
    AppendUnique(dests, dest);
    if (radio) {
        AppendUnique(dests, localPart);
        const QByteArray domain = GetAddressDomain(dest);
        // Only the first label of the domain is used; a domain without a dot is taken whole.
        AppendUnique(dests, domain.left(domain.indexOf('.') < 0 ? domain.size() : domain.indexOf('.')));
        if (IsValidHamCallsign(localPart))
            AppendUnique(dests, QByteArrayLiteral("ham"));
        AppendUnique(dests, QByteArrayLiteral("callsign"));
    } else if (GetAddressKind(dest) & kAddressEmail) {
        AppendUnique(dests, QByteArrayLiteral("email"));
    }
    AppendUnique(dests, QByteArrayLiteral("default"));

    QByteArrayList keys;
    for (const QByteArray& d : dests)
        for (const QByteArray& s : sources)
            keys << s + ',' + d;
    // The keys without a source come last and also have one comma fewer, so for the same
    // destination an entry that names a source wins.
    keys << dests;
    // The sort must be stable. "A.B,default" and "B,default" both score 2, and only the order in
    // which they were built puts the longer source first.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QByteArray& a, const QByteArray& b) { return KeyScore(a) > KeyScore(b); });
    if (trace) {
        log << QByteArrayLiteral("Sorted Posting List (source,dest) follows...");
        for (const QByteArray& key : keys)
            log << "   " + key;
    }

    QByteArray value;
    for (const QByteArray& key : keys) {
        // The first non-empty value ends the search, even if it holds nothing but a comment. Such
        // an entry hides the wider ones below it and makes the result "?".
        value = ForwardingList.GetValue(key);
        if (!value.isEmpty()) {
            if (trace)
                log << "Routing matched: \"" + key + '=' + value + '"';
            break;
        }
    }
    QByteArray target = ValueTarget(value);
    if (target.isEmpty())
        target = QByteArrayLiteral("?");
    // "To" stands for the addressee: a radio address is posted to its own local part. For other
    // destinations the target becomes empty, not "?".
    if (TextEquals(target, QByteArrayLiteral("To"))) {
        target = radio ? localPart : QByteArray();
        if (trace)
            log << "Token \"To\" translated to \"" + target + '"';
    }
    if (trace)
        WritePostingLog(log);
    return target;
}

// Adds or replaces an entry in memory; the caller saves. Parentheses are put round a comment that
// does not start with one, because the first "(" is what separates target from comment. With
// target and comment both empty the entry is removed instead.
void AddPostingEntry(const QByteArray& source, const QByteArray& destination, const QByteArray& target,
                     const QByteArray& comment)
{
    QByteArray note = comment;
    if (!note.isEmpty() && !note.startsWith('('))
        note = '(' + note + ')';
    const QByteArray value = target + note;
    if (value.isEmpty()) {
        RemovePostingEntry(source, destination);
        return;
    }
    ForwardingList.SetValue(PostingKey(source, destination), value);
    ForwardingList.Modified = true;
}

bool RemovePostingEntry(const QByteArray& source, const QByteArray& destination)
{
    // The lock covers both the search and the deletion, so the index cannot be shifted by another
    // thread in between.
    TThreadStringListLocker lock(ForwardingList);
    const int index = lock.List().IndexOfName(PostingKey(source, destination));
    if (index < 0)
        return false;
    ForwardingList.Delete(index);
    ForwardingList.Modified = true;
    return true;
}

// Fills ForwardingList from the old section, whose keys had no separate source. Returns true only
// if some converted entry was a guess and carries a "CHECK THIS" comment; starting defaults or
// plain conversions return false.
bool ConvertOldForwardingList()
{
    if (!UserIni)
        return false;
    QByteArrayList old;
    UserIni->ReadWholeSection(QByteArray(OldForwardingSection), old);
    // The note of an earlier conversion is no entry.
    old.removeIf([](const QByteArray& line) {
        return line.startsWith(QByteArrayLiteral("NOTE: This is the old forwarding list"));
    });

    const bool serverTidewick = ServerMode.load() && HasSystemNamed("Tidewick");
    if (old.isEmpty()) {
        // With no old list, a client with systems gets starting entries: Tidewick if configured,
        // otherwise WL2K if there is a system "Ham", otherwise the default system if it has a
        // name. Server mode adds nothing here.
        if (!ServerMode.load() && SystemsList && SystemsList->Count() > 0) {
            if (HasSystemNamed("Tidewick")) {
                ForwardingList.Add(QByteArrayLiteral("User,Email=Tidewick(user-generated email)"));
                ForwardingList.Add(QByteArrayLiteral("User,Default=Tidewick(default)"));
            } else if (!HasSystemNamed("Ham")) {
                const QByteArray name = SystemName(DefaultSystem.load());
                if (!name.isEmpty())
                    ForwardingList.Add("User,Default=" + name + "(default)");
            } else {
                ForwardingList.Add(QByteArrayLiteral("User,Email=WL2K(user-generated email)"));
                ForwardingList.Add(QByteArrayLiteral("User,Default=WL2K(default)"));
            }
        }
        return false;
    }

    // The old entries are written back under the note, so the old section is kept and not emptied
    // by the conversion.
    UserIni->WriteSectionValues(QByteArray(OldForwardingSection), QByteArrayList{OldListNote} + old);
    ForwardingList.Modified = true;
    // After this one program version, the target "HAM" of an "email" or "default" key is read as
    // "WL2K": "Default=HAM" becomes "User,Default=WL2K". Other keys keep their target.
    const bool fixHam = UserIni->ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Last Program Version"),
                                            QByteArray()) == "3.1.933";

    static const QByteArrayList channelWords = {"HF", "PSK", "TNS", "FTP", "SMTP", "POP3"};
    bool check = false;
    for (const QByteArray& line : old) {
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = TrimBlanks(line.left(eq));
        QByteArray target = TrimBlanks(line.mid(eq + 1));
        if (key.isEmpty())
            continue;
        const bool defaultKey = TextEquals(key, QByteArrayLiteral("email")) || TextEquals(key, QByteArrayLiteral("default"));
        if (fixHam && defaultKey && TextEquals(target, QByteArrayLiteral("HAM")))
            target = QByteArrayLiteral("WL2K");
        if (defaultKey) {
            // On a Tidewick server one old "Default=To" becomes two entries, one for callsigns in
            // local messages and one for what arrives through Tidewick's FTP.
            if (serverTidewick && TextEquals(key, QByteArrayLiteral("Default")) && TextEquals(target, QByteArrayLiteral("To"))) {
                ForwardingList.Add(QByteArrayLiteral("User,Callsign=To(Default for locally-created msgs)"));
                ForwardingList.Add(QByteArrayLiteral("Tidewick.FTP,Default=To(Tidewick default for ItoR)"));
            } else {
                ForwardingList.Add("User," + key + '=' + target + "(Default for locally-created msgs)");
            }
            continue;
        }
        // The old entry "Tidewick=FTP" covered several sources, so it is split into one entry for
        // each of the HF and TNS channels and one for local e-mail.
        if (serverTidewick && TextEquals(key, QByteArrayLiteral("Tidewick")) && TextEquals(target, QByteArrayLiteral("FTP"))) {
            ForwardingList.Add(QByteArrayLiteral("Tidewick.HF,default=FTP(Tidewick default for RtoI)"));
            ForwardingList.Add(QByteArrayLiteral("Tidewick.TNS,default=FTP(Tidewick default for RtoI)"));
            ForwardingList.Add(QByteArrayLiteral("User,email=FTP(Default for locally-created messages)"));
            continue;
        }
        // From here on the meaning of the key is inferred from its form, so the caller is told
        // that the result needs checking.
        check = true;
        const qsizetype dot = key.indexOf('.');
        if (dot < 0) {
            ForwardingList.Add("User," + key + '=' + target + "(CHECK THIS!!)");
            continue;
        }
        // The part after the first dot decides the form. "X.HF=T" names a channel and becomes
        // "X.HF,default=T"; "X.Y=T" is read as source and destination and becomes "X,Y=T".
        const QByteArray a = key.left(dot);
        const QByteArray b = key.mid(dot + 1);
        bool channel = false;
        for (const QByteArray& word : channelWords)
            channel = channel || TextEquals(b, word);
        if (channel)
            ForwardingList.Add(key + ",default=" + target + "(CHECK THIS!)");
        else
            ForwardingList.Add(a + ',' + b + '=' + target + "(CHECK THIS!)");
    }
    return check;
}

// Adds routes only where a lookup finds none, so existing entries keep priority. It also removes
// entries whose setting or local user is gone, and saves if anything changed.
void AddPostingListDefaults()
{
    if (ServerMode.load()) {
        const int count = SystemsList ? SystemsList->EnabledCount() : 0;
        for (int i = 0; i < count; ++i) {
            const TSystemsEntry* entry = SystemsList->EnabledEntry(i);
            // Only enabled systems with the Server field set get server defaults.
            if (!entry || !SystemsEntryField(entry, &TSystemsEntry::Server))
                continue;
            const QByteArray sys = SystemName(entry);
            if (sys.isEmpty())
                continue;
            if (TextEquals(sys, QByteArrayLiteral("Tidewick"))) {
                AddUnsettled(sys + ".FTP", "default", "To", "(Tidewick default for ItoR)");
                AddUnsettled(sys + ".HF", "default", "FTP", "(Tidewick default for RtoI)", "Email");
                AddUnsettled(sys + ".TNS", "default", "FTP", "(Tidewick default for RtoI)", "Email");
                AddUnsettled("user", "default", "FTP", "(locally-created messages)", "Email");
                AddUnsettled("user", "callsign", "To", "(locally-created messages)", "Callsign");
                AddUnsettled("auto", "email", "FTP", "(auto-created messages)");
                continue;
            }
            const TIniFile2* ini = entry->SystemIni.get();
            if (!ini)
                continue;
            const QByteArray gateway = QByteArrayLiteral("Gateway");
            const QByteArray pop = TrimBlanks(ini->ReadString(gateway, "POP3 Account", QByteArray()));
            const QByteArray smtp = TrimBlanks(ini->ReadString(gateway, "SMTP Account", QByteArray()));
            if (!pop.isEmpty()) {
                if (ini->ReadBool(gateway, "Route Incoming POP3", false))
                    AddUnsettled("POP3." + pop, "default", "To", "(default for incoming-POP3)");
                else
                    RemovePostingEntry("POP3." + pop, "default");
                if (ini->ReadBool(gateway, "Route Incoming SMTP", false))
                    AddUnsettled("SMTP", "default", "To", "(default for inward-SMTP)");
                else
                    RemovePostingEntry("SMTP", "default");
            }
            if (!smtp.isEmpty()) {
                for (const char* channel : {".HF", ".TNS", ".PKT"})
                    AddUnsettled(sys + channel, "default", "SMTP." + smtp, "(defaults for outgoing-SMTP)", "Email");
                AddUnsettled("user", "default", "SMTP." + smtp, "(locally-created messages)", "Email");
                AddUnsettled("user", "callsign", "To", "(locally-created messages)", "Callsign");
            }
        }
    } else {
        const bool tidewick = HasSystemNamed("Tidewick");
        const bool ham = HasSystemNamed("Ham");
        // Tidewick comes before Ham, and a Ham system is reached through WL2K. With neither, the
        // default system's name is used; if that is empty, AddUnsettled adds nothing.
        const QByteArray target = tidewick ? QByteArrayLiteral("Tidewick")
                                  : !ham   ? SystemName(DefaultSystem.load())
                                           : QByteArrayLiteral("WL2K");
        AddUnsettled("User", "default", target, "default routing");
        AddUnsettled("User", "email", tidewick ? QByteArrayLiteral("Tidewick") : ham ? QByteArrayLiteral("WL2K") : QByteArray(),
                     "user-generated email");

        QByteArrayList users;
        if (UserIni)
            UserIni->ReadSection(QByteArrayLiteral("Local POP Users"), users);
        {
            TThreadStringListLocker lock(ForwardingList);
            TStringList& list = lock.List();
            // Runs backwards so that a deletion does not shift the entries still to be visited.
            for (int i = list.Count() - 1; i >= 0; --i) {
                // The comment is the mark of entries made below for local users. Entries with
                // another comment are left alone even if their key is no longer a user, so this
                // text must stay the same as the one used when adding.
                if (!TextEquals(ValueComment(list.ValueFromIndex(i)), QByteArrayLiteral("to local POP3 user")))
                    continue;
                const QByteArray key = TrimBlanks(list.GetName(i));
                if (std::none_of(users.begin(), users.end(), [&](const QByteArray& u) { return TextEquals(u, key); })) {
                    ForwardingList.Delete(i);
                    ForwardingList.Modified = true;
                }
            }
        }
        if (!users.isEmpty()) {
            const QByteArray userEmail = LookupPostingList("user", "email");
            if (userEmail != "?")
                AddUnsettled("SMTP", "Email", userEmail, "from local POP3/SMTP Uusers");
            for (const QByteArray& user : users)
                AddUnsettled(QByteArray(), user, user, "to local POP3 user");
        }
    }
    if (ForwardingList.Modified)
        SavePostingList();
}

bool LoadPostingList()
{
    QByteArrayList lines;
    if (UserIni)
        UserIni->ReadWholeSection(QByteArray(ForwardingListSection), lines);
    ForwardingList.Assign(lines);
    // Loading is not a change. Clearing the flag here means that only a conversion or added
    // defaults cause a write.
    ForwardingList.Modified = false;
    // Conversion runs only when the new list is empty, and before the defaults, so that these fill
    // just what the converted entries leave open.
    const bool converted = ForwardingList.Count() == 0 && ConvertOldForwardingList();
    AddPostingListDefaults();
    // If the save inside AddPostingListDefaults succeeded, the flag is already clear and nothing
    // is written twice; if it failed, this tries once more.
    if (ForwardingList.Modified)
        SavePostingList();
    return converted;
}

// Returns true when there is nothing to write. Without user settings, or when the write fails, it
// returns false and the flag stays set, so a later call tries again.
bool SavePostingList()
{
    if (!ForwardingList.Modified)
        return true;
    if (!UserIni)
        return false;
    QByteArrayList lines;
    ForwardingList.CopyToStrings(lines);
    // Cleared before the write, so that a change made by another thread during the write sets it
    // again and is picked up by the next save.
    ForwardingList.Modified = false;
    if (!UserIni->WriteSectionValues(QByteArray(ForwardingListSection), lines)) {
        ForwardingList.Modified = true;
        WriteDebugLog(2, QByteArrayLiteral("SavePostingList: cannot write [Forwarding List]"));
        return false;
    }
    return true;
}

// Returns the number of messages found. With a result list the messages are also claimed and
// appended to it; the claims are not released here. Without one it only counts, so the number can
// include messages that could not be claimed.
int CollectPostedMessages(const QByteArray& first, const QByteArray& second, const QByteArray& items,
                          const QByteArray& folder, bool sort, bool mark, QByteArrayList* result)
{
    QByteArrayList itemList;
    for (const QByteArray& item : items.split(';'))
        for (const QByteArray& part : item.split(','))
            if (!TrimBlanks(part).isEmpty())
                itemList << TrimBlanks(part);
    // One empty item keeps the loop below running once, for the channel made of first and second
    // alone.
    if (itemList.isEmpty())
        itemList << QByteArray();

    QByteArrayList folders;
    if (!folder.isEmpty()) {
        folders << folder;
    } else {
        folders << OutBoxFolder << TransitFolder;
        if (!ExternalFolder.isEmpty() && FolderExists(ExternalFolder))
            folders << ExternalFolder;
    }

    QByteArrayList found;
    QSet<QByteArray> foundSet;
    for (const QByteArray& item : itemList) {
        // The non-empty parts are joined with dots: "A", "HF" and item "X" give the channel
        // "A.HF.X".
        QByteArray channel;
        AppendNonEmptyItem(channel, TrimBlanks(first), QByteArrayLiteral("."));
        AppendNonEmptyItem(channel, TrimBlanks(second), QByteArrayLiteral("."));
        AppendNonEmptyItem(channel, item, QByteArrayLiteral("."));
        for (const QByteArray& f : folders) {
            if (f.isEmpty())
                continue;
            QByteArrayList listed;
            SharedMsgList.CountPostedVia(f, channel, &listed);
            // A message posted for several of the items is listed more than once; the set keeps
            // its first occurrence, so it is counted and sent once.
            for (const QByteArray& path : listed)
                if (!foundSet.contains(path)) {
                    foundSet.insert(path);
                    found << path;
                }
        }
    }

    if (result) {
        QByteArrayList kept;
        // The existence test comes first, so no claim is taken for a file that is gone. Messages
        // that cannot be claimed are left out.
        for (const QByteArray& path : found)
            if (StoredFileExists(path) && ClaimMailFile(path))
                kept << path;
        found = kept;
    }
    if (sort) {
        struct Keyed {
            int priority;
            QByteArray date;
            QByteArray path;
        };
        std::vector<Keyed> keyed;
        for (const QByteArray& path : found) {
            const QByteArray digit = TrimBlanks(SharedMsgList.GetField(MsgListPriority, path));
            // Anything but a single digit counts as priority 3.
            const int priority = digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9' ? digit[0] - '0' : 3;
            keyed.push_back({priority, SharedMsgList.GetField(MsgListDate, path), path});
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            // Higher priority first, then earlier date. Dates are compared as text, and messages
            // equal in both keep the order in which they were found.
            return a.priority != b.priority ? a.priority > b.priority : a.date < b.date;
        });
        found.clear();
        for (const Keyed& k : keyed)
            found << k.path;
    }
    // Marking comes after claiming, so with a result list only messages claimed here get the
    // status. It does not depend on the list, however: a call that only counts also marks when
    // asked to.
    if (mark)
        for (const QByteArray& path : found)
            SharedMsgList.SetField(MsgListStatus, path, QByteArrayLiteral("Sending"));
    // Appends, so anything the caller already had in the list stays.
    if (result)
        *result << found;
    return int(found.size());
}

// Tells whether a name can serve as a single item for CollectPostedMessages, which splits items at
// "," and ";" and joins channel parts with ".". A name with one of these would be taken as several
// items or as a longer channel.
bool IsOnePostingItem(const QByteArray& name)
{
    if (name.contains(',') || name.contains(';') || name.contains('.'))
        return false;
    // A link's or service's name: as the last part of a channel it would stand for the messages
    // posted for that link ("FTP": the mail going out by the sync link).
    const QByteArray word = TrimBlanks(name);
    return !IsChannelName(word) && !TextEquals(word, QByteArrayLiteral("PSK")) && !TextEquals(word, QByteArrayLiteral("POP3"));
}
