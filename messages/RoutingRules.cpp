/*
 * Turns the text lines of the routing file into rules and keeps the current rule list for the
 * router. LoadRoutingList puts the built-in leading rules, the usable lines of the file and the
 * built-in trailing rules together, in that order, and parses them into entries. It rebuilds only
 * when the file's stamp or the server mode differs from the last build. Each build fills two
 * holders under RouterLock: RoutingList, which is refilled in place, and builtRules, a constant
 * snapshot that is replaced as a whole. The two getters run the load first, so a changed file is
 * noticed at the next request for rules.
 */
#include "RoutingRules.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "StringList.h"
#include "SystemsEntry.h"
#include "TextUtils.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>

std::unique_ptr<TRoutingList> RoutingList;
// Guards RoutingList and the built... variables below. It is recursive, so a thread that already
// holds it can still call the loader and the getters, which lock it themselves.
QRecursiveMutex RouterLock;
std::atomic<TDateTime> RoutingFileTime{0};

namespace {

// What the last build saw: the file's identity (0 when missing) and the mode.
struct FileStamp {
    // The fields are compared together: a file replaced by another of the same size and time still
    // differs by its inode.
    bool exists = false;
    qint64 mtimeNs = 0;
    qint64 size = 0;
    qint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The built... variables change only under RouterLock. While builtOnce is false no stamp counts as
// current, so the next load builds again.
bool builtOnce = false;
FileStamp builtStamp;
// The rules of the last build, shared with the evaluations that walk them.
std::shared_ptr<const std::vector<TRoutingEntry>> builtRules;
bool builtServerMode = false;

FileStamp StampOf(const QByteArray& fileName)
{
    QByteArray stored = fileName;
    ResolveEncryptedFileName(stored);
    struct stat st;
    // Anything but a regular file, a directory for instance, counts as missing and gives the
    // all-zero stamp.
    if (::stat(QFile::encodeName(AnsiToUnicode(stored)).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {true, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size), qint64(st.st_ino)};
}

// Splits at the separator; every item trimmed.
QByteArrayList SplitTrimmedItems(const QByteArray& text, char separator)
{
    QByteArrayList items;
    for (const QByteArray& item : text.split(separator))
        items << TrimBlanks(item);
    return items;
}

// The ";" fields of a line (at least one), trimmed.
QByteArrayList LineFields(const QByteArray& line)
{
    return SplitTrimmedItems(line, ';');
}

}  // namespace

// --- Entries ----------------------------------------------------------------------------------

bool TRoutingEntry::HasEventItem(const QByteArray& word) const
{
    // Compares the items in place, without building a list. Blanks count as part of an item:
    // "received, continue" holds " continue" with 9 characters, which does not equal the 8 of
    // "continue".
    const QByteArrayView event(Event);
    // The "<=" lets the empty item after a trailing comma take its turn; start then becomes size +
    // 1 and the loop ends.
    for (qsizetype start = 0; start <= event.size();) {
        qsizetype end = event.indexOf(',', start);
        if (end < 0)
            end = event.size();
        if (end - start == word.size() &&
            std::equal(word.begin(), word.end(), event.begin() + start,
                       [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }))
            return true;
        start = end + 1;
    }
    return false;
}

bool TRoutingEntry::Continues() const
{
    return HasEventItem(QByteArrayLiteral("continue"));
}

bool TRoutingEntry::Restarts() const
{
    return HasEventItem(QByteArrayLiteral("restart"));
}

QByteArrayList TRoutingEntry::SourceItems() const
{
    // Splitting an empty text would give one empty item. An empty list keeps "no source given"
    // apart from the empty item that RoutingLineProblem refuses.
    return Source.isEmpty() ? QByteArrayList() : SplitTrimmedItems(Source, ',');
}

QList<TRoutingCondition> TRoutingEntry::ConditionItems() const
{
    return ParseRoutingConditions(Conditions);
}

QList<TRoutingAction> TRoutingEntry::ActionItems() const
{
    return ParseRoutingActions(Actions);
}

// Cuts each comma-separated item at its first three slashes. "Subject/begins/INQUIRY: LIST/or"
// gives the field "Subject", the operator "begins", the value "INQUIRY: LIST" and the connector
// "or". Parts that are not there stay empty; nothing is refused here, that is left to
// RoutingLineProblem.
QList<TRoutingCondition> ParseRoutingConditions(const QByteArray& conditions)
{
    QList<TRoutingCondition> result;
    if (conditions.isEmpty())
        return result;
    for (const QByteArray& item : conditions.split(',')) {
        TRoutingCondition condition;
        QByteArray* parts[] = {&condition.Field, &condition.Operator, &condition.Value};
        QByteArray rest = TrimBlanks(item);
        // Stays true only while another slash was found. After three parts it tells whether text
        // is left for the connector, which takes all of it, further slashes included.
        bool more = true;
        for (QByteArray* part : parts) {
            if (!more)
                break;
            const qsizetype slash = rest.indexOf('/');
            more = slash >= 0;
            *part = TrimBlanks(more ? rest.left(slash) : rest);
            rest = more ? rest.mid(slash + 1) : QByteArray();
        }
        if (more)
            condition.Connector = TrimBlanks(rest);
        result << condition;
    }
    return result;
}

// Only the first slash separates, so "Store/Inbox/Sub" gives the name "Store" and the argument
// "Inbox/Sub". The argument is not trimmed here, and it cannot hold a comma, because commas
// separate the actions.
QList<TRoutingAction> ParseRoutingActions(const QByteArray& actions)
{
    QList<TRoutingAction> result;
    if (actions.isEmpty())
        return result;
    for (const QByteArray& item : actions.split(',')) {
        TRoutingAction action;
        const qsizetype slash = item.indexOf('/');
        action.Name = TrimBlanks(slash < 0 ? item : item.left(slash));
        if (slash >= 0)
            action.Argument = item.mid(slash + 1);
        result << action;
    }
    return result;
}

TRoutingEntry ParseRoutingLine(const QByteArray& line)
{
    const QByteArrayList fields = LineFields(line);
    TRoutingEntry entry;
    QByteArray* targets[] = {&entry.Event, &entry.Source, &entry.Conditions, &entry.Actions};
    // A short line leaves the remaining members empty, and fields after the fourth, such as the
    // description in the built-in rules, are ignored.
    for (int i = 0; i < 4 && i < fields.size(); ++i)
        *targets[i] = fields.at(i);
    return entry;
}

// Gives the first reason why a line cannot be used, or an empty text for a usable one.
// LoadRoutingList applies it to the file's lines only; the built-in rules are not checked.
QByteArray RoutingLineProblem(const QByteArray& line)
{
    const TRoutingEntry entry = ParseRoutingLine(line);
    if (entry.Event.isEmpty())
        return QByteArrayLiteral("no event");
    // The fields are counted again because ParseRoutingLine does not show a missing field:
    // "received;;" and "received;;;" give equal entries. Tested before the actions, so that a
    // short line is reported as short.
    if (LineFields(line).size() < 4)
        return QByteArrayLiteral("fewer than four fields");
    if (entry.Actions.isEmpty())
        return QByteArrayLiteral("no action");
    // A rule whose action does nothing would take a received message and store it nowhere.
    for (const TRoutingAction& action : entry.ActionItems())
        if (!action.Name.isEmpty() && !IsKnownRoutingAction(action.Name))
            return "unknown action \"" + MakePrintable(action.Name, 40) + '"';
    // A wholly empty source gives no items and passes; "PopQ,,Shadow" gives an empty second item
    // and is refused.
    for (const QByteArray& source : entry.SourceItems())
        if (source.isEmpty())
            return QByteArrayLiteral("empty source item");
    if (!entry.Conditions.isEmpty())
        for (const QByteArray& item : entry.Conditions.split(',')) {
            if (TrimBlanks(item).isEmpty())
                return QByteArrayLiteral("empty condition");
            // The item is parsed by itself, so the result holds exactly one condition.
            const TRoutingCondition condition = ParseRoutingConditions(item).value(0);
            // Two slashes are required, but the value between or after them may be empty:
            // "Subject/contains/" passes, "Subject/contains" does not.
            if (item.count('/') < 2 || condition.Field.isEmpty() || condition.Operator.isEmpty())
                return QByteArrayLiteral("condition without field, operator and value");
            // A value cannot hold "/": "text/html" would test "text" and take "html" as a connector.
            const QByteArray& connector = condition.Connector;
            if (!connector.isEmpty() &&
                (connector.contains('/') || (PosNoCase(QByteArrayLiteral("and"), connector) <= 0 &&
                                             PosNoCase(QByteArrayLiteral("unless"), connector) <= 0 &&
                                             PosNoCase(QByteArrayLiteral("or"), connector) <= 0)))
                return "condition connector \"" + MakePrintable(connector, 40) +
                       "\" is none of and, or, unless (a value cannot hold \"/\")";
        }
    return {};
}

// The names a file rule may use. An action missing from this list makes LoadRoutingList skip the
// file's rules that name it, so a new action has to be added here as well.
bool IsKnownRoutingAction(const QByteArray& name)
{
    // A name with a wildcard passes unchecked; only literal names are compared with the list.
    if (name.contains('*'))
        return true;
    for (const char* known : {"Store", "Flag", "Post", "Move", "Delete", "ForwardCopy", "ForwardOrig", "LocalForward",
                              "Xforward", "Settings", "Catalog", "WL2KOptions", "RegisterShadow", "ParseShadow",
                              "VirusCheck"})
        if (TextEquals(name, known))
            return true;
    return false;
}

// The words listed here must cover the ones that HasEventItem is asked for, or valid rules would
// draw a warning. An unknown item does not make the rule unusable, since the other items of its
// event can still match.
QByteArrayList UnknownRoutingEventItems(const QByteArray& event)
{
    QByteArrayList unknown;
    for (const QByteArray& item : event.split(',')) {
        bool known = item.isEmpty();  // "received," adds nothing
        for (const char* word : {"Received", "Sent", "Post", "Flag", "Store", "continue", "restart"})
            known = known || TextEquals(item, word);
        if (!known)
            unknown << item;
    }
    return unknown;
}

// Reports parts of a usable line that will have no effect; the line is kept all the same.
// RoutingLineProblem is meant to have passed it before.
QByteArrayList RoutingLineWarnings(const QByteArray& line)
{
    const TRoutingEntry entry = ParseRoutingLine(line);
    QByteArrayList warnings;
    for (const QByteArray& item : UnknownRoutingEventItems(entry.Event))
        warnings << "event item \"" + MakePrintable(item, 40) +
                        "\" is none of Received, Sent, Post, Flag, Store, continue, restart and never matches";
    for (const TRoutingAction& action : entry.ActionItems()) {
        if (!TextEquals(action.Name, "Store") && !TextEquals(action.Name, "Move"))
            continue;
        const QByteArray argument = TrimBlanks(action.Argument);
        const qsizetype slash = argument.indexOf('/');
        // For "Store/Inbox/Sub" the argument is "Inbox/Sub", the slash is at 5, and the warning
        // names "Inbox" as the folder used. "Store/Inbox/" has nothing after the slash and draws
        // no warning.
        if (slash >= 0 && !TrimBlanks(argument.mid(slash + 1)).isEmpty())
            warnings << "action \"" + MakePrintable(action.Name + '/' + argument, 80) + "\" uses the folder \"" +
                            MakePrintable(TrimBlanks(argument.left(slash)), 80) +
                            "\" only (subfolders are written with \"\\\")";
    }
    return warnings;
}

// --- The list ---------------------------------------------------------------------------------

TRoutingEntry* TRoutingList::Add()
{
    // Each entry has its own allocation, so a pointer returned earlier stays valid when the
    // container grows.
    entries_.push_back(std::make_unique<TRoutingEntry>());
    return entries_.back().get();
}

TRoutingEntry* TRoutingList::Item(int index) const
{
    return index >= 0 && index < Count() ? entries_[size_t(index)].get() : nullptr;
}

// --- Built-in rules ---------------------------------------------------------------------------

TRouterSenders RouterSenders()
{
    // The default applies without a UserIni, for a missing key and for a blank value, so the rules
    // built from these senders always have a text to look for.
    const auto read = [](const char* key, const QByteArray& defaultValue) {
        const QByteArray value =
            UserIni ? TrimBlanks(UserIni->ReadString(QByteArrayLiteral("Router"), QByteArray(key), defaultValue))
                    : QByteArray();
        return value.isEmpty() ? defaultValue : value;
    };
    TRouterSenders senders;
    senders.WinlinkService = read("Winlink Service Sender", QByteArrayLiteral("SERVICE@") + Wl2kMailDomain);
    senders.RegistrationReply = read("Registration Reply Sender", QByteArrayLiteral("register@"));
    senders.ShadowReply = read("Shadow Reply Sender", QByteArrayLiteral("shadow@"));
    return senders;
}

// The rules placed ahead of the file's own. Most carry "continue", so a message they match can
// still reach the later rules; the two that do not are the infected messages and the shadow
// notices, both outside server mode. VirusCheck stands first so that the rule looking for "[virus
// deleted]" sees the subject as the check leaves it.
QByteArrayList LeadingRoutingRules(bool serverMode)
{
    if (serverMode)
        return {
            QByteArrayLiteral("received,continue;;Subject/contains/Settings;Settings;settings messages"),
            QByteArrayLiteral("received,continue;;Subject/begins/INQUIRY: LIST/or,Subject/begins/List Update;"
                              "Catalog;catalog updates"),
            QByteArrayLiteral("received,continue;;Subject/begins/Loggrove Catalog;Catalog;request service catalog"),
        };
    // The senders become part of the rule text at build time. LoadRoutingList does not compare
    // them, so a changed setting takes effect with the next rebuild.
    const TRouterSenders senders = RouterSenders();
    return {
        QByteArrayLiteral("received,continue;;;VirusCheck;virus check"),
        QByteArrayLiteral("received;;Subject/contains/[virus deleted];Store/Trash;infected messages"),
        QByteArrayLiteral("received,continue;;Subject/contains/Settings;Settings;settings messages"),
        QByteArrayLiteral("received,continue;;Subject/begins/INQUIRY: LIST/or,Subject/begins/List Update;"
                          "Catalog;catalog updates"),
        "received,continue;;from/contains/" + senders.WinlinkService + ";WL2KOptions;Winlink options",
        QByteArrayLiteral("received,continue;;Subject/begins/Loggrove Catalog;Catalog;request service catalog"),
        "received,continue;;from/contains/" + senders.RegistrationReply + ";RegisterShadow;shadow registration",
        "received;;from/contains/" + senders.ShadowReply + ";ParseShadow;shadow mail notices",
    };
}

// The defaults placed after the file's rules. Their order matters: within an event the narrow
// rules come before the one without conditions. Deferred messages, for example, are stored in the
// Inbox without Flag/New only because their rule precedes "everything else".
QByteArrayList TrailingRoutingRules(bool serverMode)
{
    if (serverMode)
        return {
            QByteArrayLiteral("Sent,continue;;;LocalForward;copy to local users"),
            QByteArrayLiteral("received,continue;;;LocalForward;copy to local users"),
            QByteArrayLiteral("received;;;xforward;gateway"),
            QByteArrayLiteral("received;;X-Status/contains/Defer;Store/Inbox;deferred messages"),
            QByteArrayLiteral("received;;;Store/Inbox,Flag/New;everything else"),
            QByteArrayLiteral("Sent;;;Flag/Sent;sent messages"),
            QByteArrayLiteral("Post;;;Post/<forward>;posting list"),
            QByteArrayLiteral("Post;;;Post/??;ask"),
            QByteArrayLiteral("Store;;;Store/Outbox;store"),
            QByteArrayLiteral("Flag;;;Flag;flag"),
        };
    // The source rules stand ahead of the general ones. For SMTP, mail with a recipient equal to
    // our address goes to the Inbox; what is left goes to the Outbox and is posted.
    return {
        QByteArrayLiteral("Sent,continue;;;LocalForward;copy to local users"),
        QByteArrayLiteral("received,continue;;;LocalForward;copy to local users"),
        QByteArrayLiteral("received;PopQ;;Store/<shadowfolder>,Flag/New;shadow mail"),
        QByteArrayLiteral("received;Shadow;;Store/<shadowfolder>,Flag/New;shadow mail"),
        QByteArrayLiteral("received;Import;X-type/contains/outmail;Store/<Outbox>,post;imported outgoing mail"),
        QByteArrayLiteral("received;;;xforward;gateway"),
        QByteArrayLiteral("received;SMTP;<any recipient>/equals/<our address>;Store/Inbox,Flag/New;local mail"),
        QByteArrayLiteral("received;SMTP;;Store/Outbox,Post;outgoing SMTP mail"),
        QByteArrayLiteral("received;;X-Status/contains/Defer;Store/Inbox;deferred messages"),
        QByteArrayLiteral("received;;;Store/Inbox,Flag/New;everything else"),
        QByteArrayLiteral("Sent;;;Flag/Sent;sent messages"),
        QByteArrayLiteral("Post;;;Post/<forward>;posting list"),
        QByteArrayLiteral("Post;;;Post/??;ask"),
        QByteArrayLiteral("Store;;;Store/Outbox;store"),
        QByteArrayLiteral("Flag;;;Flag;flag"),
    };
}

// --- Loading ----------------------------------------------------------------------------------

void LoadRoutingList()
{
    try {
        const QByteArray fileName = UserRootPath + RoutingFileName;
        const bool serverMode = ServerMode.load();
        // Taken before the file is read, so that a change during the read shows up as a different
        // stamp in the second check below.
        const FileStamp stamp = StampOf(fileName);
        {
            // Held only for the comparison. The file is then read and checked without the lock, so
            // slow file access does not hold up threads that need the rules.
            QMutexLocker lock(&RouterLock);
            if (RoutingList && builtOnce && stamp == builtStamp && serverMode == builtServerMode)
                return;
        }

        // The file's rules; comments, blank lines and malformed lines (logged) dropped.
        QByteArrayList lines;
        // Together with stamp.exists this tells three cases apart: file read, file missing (the
        // built-in rules alone are a full result) and file present but unreadable.
        bool fileRead = false;
        if (stamp.exists) {
            QByteArray text;
            if (TryReadFileToString(fileName, text)) {
                fileRead = true;
                // A text with a byte-order mark (UTF-8 or UTF-16 from an editor) is read as the
                // system's text; the mark would otherwise stick to the first rule's event.
                text = ByteOrderMarkedToAnsi(text);
                TStringList fileLines;
                fileLines.SetText(text);
                for (int i = 0; i < fileLines.Count(); ++i) {
                    const QByteArray& line = fileLines[i];
                    // Only a ";" in the first column marks a comment. A line with a blank before
                    // it has an empty first field and is logged as "no event".
                    if (line.startsWith(';') || TrimBlanks(line).isEmpty())
                        continue;
                    const QByteArray problem = RoutingLineProblem(line);
                    if (!problem.isEmpty()) {
                        // At the normal level: the operator must learn that the rule is not used.
                        WriteDebugLog(1, "LoadRoutingList: " + QByteArray(RoutingFileName) + " line " +
                                             QByteArray::number(i + 1) + " skipped (" + problem + "): " +
                                             MakePrintable(line, 200));
                        continue;
                    }
                    // Read as written, but the operator learns what it will not do.
                    for (const QByteArray& warning : RoutingLineWarnings(line))
                        WriteDebugLog(1, "LoadRoutingList: " + QByteArray(RoutingFileName) + " line " +
                                             QByteArray::number(i + 1) + ": " + warning + ": " + MakePrintable(line, 200));
                    lines << line;
                }
            } else {
                WriteDebugLog(1, "LoadRoutingList: cannot read " + fileName + ": " + LastFileError());
            }
        }

        WriteDebugLog(19, QByteArrayLiteral("LoadRoutingList checking routing defaults"));
        // The order sets precedence: the file's rules come after the leading ones and before the
        // trailing defaults, so they can take a message before a default does.
        QByteArrayList rules = LeadingRoutingRules(serverMode);
        rules << lines << TrailingRoutingRules(serverMode);

        WriteDebugLog(19, QByteArrayLiteral("LoadRoutingList locking routinglist"));
        QMutexLocker lock(&RouterLock);
        // A file that exists but could not be read: keep the rules we have, try again next time.
        if (!fileRead && stamp.exists && RoutingList)
            return;
        // The file changed while it was read (another thread may already have built the newer
        // rules): what was read must not replace them; the next load reads the file again.
        if (RoutingList && StampOf(fileName) != stamp)
            return;
        WriteDebugLog(19, QByteArrayLiteral("LoadRoutingList creating routing list"));
        if (RoutingList)
            RoutingList->Clear();
        else
            RoutingList = std::make_unique<TRoutingList>();
        WriteDebugLog(19, QByteArrayLiteral("LoadRoutingList copying xrouting to routinglist"));
        auto shared = std::make_shared<std::vector<TRoutingEntry>>();
        shared->reserve(size_t(rules.size()));
        for (const QByteArray& line : rules) {
            // Parsed once and copied into both holders, so the list and the snapshot hold the same
            // rules in the same order.
            shared->push_back(ParseRoutingLine(line));
            *RoutingList->Add() = shared->back();
        }
        // The snapshot is replaced, not altered: an evaluation still walking the previous one
        // keeps it alive through its own pointer.
        builtRules = std::move(shared);
        // After a failed read on the very first load the built-in rules serve for now, but no
        // stamp is recorded, so the next load tries the file again. If the file changed during a
        // first build, the older stamp recorded here no longer matches and also leads to a
        // rebuild.
        if (fileRead || !stamp.exists) {
            builtOnce = true;
            builtStamp = stamp;
            builtServerMode = serverMode;
            if (fileRead)
                RoutingFileTime = GetStoredFileDate(fileName);
        }
        lock.unlock();
        WriteDebugLog(19, QByteArrayLiteral("LoadRoutingList routinglist unlocked"));
    } catch (const std::exception& e) {
        // Exceptions end here and do not reach the getters' callers. Until a build gets as far as
        // replacing builtRules, SharedRoutingRules goes on handing out the previous snapshot.
        WriteDebugLog(2, QByteArrayLiteral("LoadRoutingList exception: ") + e.what());
    } catch (...) {
        WriteDebugLog(2, QByteArrayLiteral("LoadRoutingList exception"));
    }
}

// Copies every entry under the lock, so the caller can read or change the result without holding
// it. The list is empty when no build has succeeded.
std::vector<TRoutingEntry> CurrentRoutingRules()
{
    LoadRoutingList();
    std::vector<TRoutingEntry> rules;
    QMutexLocker lock(&RouterLock);
    if (!RoutingList)
        return rules;
    rules.reserve(size_t(RoutingList->Count()));
    for (int i = 0; i < RoutingList->Count(); ++i)
        rules.push_back(*RoutingList->Item(i));
    return rules;
}

// Copies only the pointer, so it costs far less than CurrentRoutingRules. The result is null when
// no build has completed, and callers must allow for that.
std::shared_ptr<const std::vector<TRoutingEntry>> SharedRoutingRules()
{
    LoadRoutingList();
    QMutexLocker lock(&RouterLock);
    return builtRules;
}

// Forgets the last build, so the next load reads the file again even if it has not changed.
// Snapshots already handed out stay valid for their holders.
void ResetRoutingList()
{
    QMutexLocker lock(&RouterLock);
    RoutingList.reset();
    builtRules.reset();
    builtOnce = false;
    builtStamp = {};
    builtServerMode = false;
    RoutingFileTime = 0;
}
