/*
 * Turns notice mails, which list messages waiting on a remote server, into placeholder messages in
 * per-account folders, and turns choices made on those placeholders into command mails back to the
 * server. A notice arrives through the router seam and its body is walked once: entry lines become
 * placeholders, delete lines remove them, and the rest is logged. The way back starts at the
 * placeholder files: the message number is read from the header, wrapped as a command and merged
 * into a request still waiting in the out box, or posted as a new one. Both directions share the
 * enabled flag and the server name in the user settings, which registration and accepted notices
 * rewrite. InstallShadowMail has to run before the router and the store can reach any of this.
 */
#include "ShadowMail.h"

#include "Addresses.h"
#include "Callsigns.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "OwnAddresses.h"
#include "Router.h"
#include "RouterActions.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "TextUtils.h"

#include <QRecursiveMutex>
#include <QMutexLocker>

#include <memory>
#include <set>

// Off until set. While it is off, notices are not walked and no requests are queued;
// RegisterShadowService turns it on in memory and in the settings.
std::atomic<bool> ShadowMailEnabled{false};
std::atomic<bool> ShowNewmailPopup{true};
std::atomic<bool> SaveNewmailMessages{true};

namespace {

// Built at first use, so static objects in other source files can reach it whatever order they are
// initialised in.
TShadowMailSeams& SeamsStore()
{
    static TShadowMailSeams seams;
    return seams;
}

// The trailing blank belongs to the match: a trimmed line holding just "ID#:" is shorter than the
// prefix and counts as ordinary text.
const QByteArray IdPrefix = QByteArrayLiteral("ID#: ");
const QByteArray GoneText = QByteArrayLiteral("No longer on server");

// Works before the user settings are opened: with no UserIni the caller gets its fallback.
QByteArray ReadSetting(const char* section, const char* key, const QByteArray& fallback)
{
    return UserIni ? UserIni->ReadString(QByteArray(section), QByteArray(key), fallback) : fallback;
}

bool ReadFlag(const char* section, const char* key, bool fallback)
{
    return UserIni ? UserIni->ReadBool(QByteArray(section), QByteArray(key), fallback) : fallback;
}

// Without UserIni the value is dropped silently, so callers must not count on reading it back.
void WriteSetting(const char* section, const char* key, const QByteArray& value)
{
    if (UserIni)
        UserIni->WriteString(QByteArray(section), QByteArray(key), value);
}

void WriteFlag(const char* section, const char* key, bool value)
{
    if (UserIni)
        UserIni->WriteBool(QByteArray(section), QByteArray(key), value);
}

// The default server applies when the key is missing. The result can still be empty, which the
// request functions test before they queue anything.
QByteArray ConfiguredServer()
{
    return TrimBlanks(ReadSetting(ShadowMailSection, "Server", QByteArray(DefaultShadowServer)));
}

bool BeginsWithNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

bool IsIdLine(const QByteArray& line)
{
    return BeginsWithNoCase(line, IdPrefix);
}

// Ends a preview: the next entry, a delete line or a "***" line.
bool EndsPreview(const QByteArray& line)
{
    return IsIdLine(line) || BeginsWithNoCase(line, GoneText) || line.startsWith("***");
}

// Notice text comes from outside, so its length is limited before it reaches headers or logs. The
// cut counts bytes, not characters.
QByteArray Capped(const QByteArray& text)
{
    return text.size() > MaxShadowFieldLength ? text.left(MaxShadowFieldLength) : text;
}

// Passing text holds digits alone and has a bounded length, so it can go into a file name or a
// server command without bringing separators along.
bool IsMessageNumber(const QByteArray& text)
{
    return text.size() <= MaxShadowNumberDigits && IsDigitsText(text);
}

// A domain (trimmed) that is an item of [Shadow Mail] "Allowed Domains", any case.
bool IsAllowedDomain(const QByteArray& domain)
{
    // Refused before the list is read: a list such as "a.org,,b.org" has an empty item that would
    // otherwise match a missing domain.
    if (domain.isEmpty())
        return false;
    const QByteArray list = ReadSetting(ShadowMailSection, "Allowed Domains", QByteArray(DefaultShadowAllowedDomains));
    for (const QByteArray& item : list.split(','))
        if (TextEquals(TrimBlanks(item), domain))
            return true;
    return false;
}

QByteArray FromDomain(TMail& message)
{
    return TrimBlanks(GetAddressDomain(ExtractAddress(message.GetHeader(QByteArrayLiteral("From")))));
}

// The text inside the field's first "(" and its matching ")": an account name may hold
// parentheses itself ("(a(b))" is the account "a(b)"). Without the closing one: noMatch.
QByteArray AccountInParentheses(const QByteArray& field, const QByteArray& noMatch)
{
    return ExtractBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), field, noMatch);
}

// One "ID#: " line taken apart.
struct TNoticeEntry {
    QByteArray Number;
    QByteArray Account;
    // The digits before the slash. This part is checked as a number.
    QByteArray Size;
    // The text after the slash, only cut to length and not checked; without a slash it repeats the
    // whole size field.
    QByteArray Part2;
    // Whatever is left of the line, cut to length. It may be empty, and that does not make the
    // entry fail.
    QByteArray MessageId;
};

// Splits "ID#: number (account) size/part2 rest"; reason set when a field is missing or unsafe.
// strict: the account must stand in parentheses (the validation's rule).
bool ParseEntryLine(const QByteArray& line, TNoticeEntry& entry, QByteArray& reason, bool strict = false)
{
    // "ID#: 17 (bob) 2048/9000 <a@b>" gives Number 17, Account bob, Size 2048, Part2 9000 and
    // MessageId <a@b>. On failure the fields read so far stay filled, so callers must go by the
    // result.
    QByteArray rest = TrimBlanks(line.mid(IdPrefix.size()));
    // Cuts one field off the front of rest. The remainder is trimmed, so several blanks count as
    // one; once rest is used up, the field comes back empty and the checks below reject it.
    auto take = [&rest]() {
        const qsizetype blank = rest.indexOf(' ');
        QByteArray field = blank < 0 ? rest : rest.left(blank);
        rest = blank < 0 ? QByteArray() : TrimBlanks(rest.mid(blank + 1));
        return field;
    };
    entry.Number = take();
    if (!IsMessageNumber(entry.Number)) {
        reason = QByteArrayLiteral("ID# not found");
        return false;
    }
    QByteArray account = take();
    // Clearing the name sends a bare account into the "Account-name not found" branch below, so
    // strict needs no error path of its own.
    if (strict && !account.startsWith('('))
        account.clear();
    // Fields end at a blank, so "(a b)" arrives here as "(a", has no closing parenthesis and is
    // refused as a missing account.
    if (account.startsWith('('))
        account = AccountInParentheses(account, QByteArray());
    entry.Account = TrimBlanks(account);
    if (entry.Account.isEmpty()) {
        reason = QByteArrayLiteral("Account-name not found");
        return false;
    }
    const QByteArray size = take();
    const qsizetype slash = size.indexOf('/');
    entry.Size = slash < 0 ? size : size.left(slash);
    entry.Part2 = slash < 0 ? size : size.mid(slash + 1);
    if (!IsMessageNumber(entry.Size)) {
        reason = QByteArrayLiteral("Message-size not found");
        return false;
    }
    entry.Part2 = Capped(entry.Part2);
    entry.MessageId = Capped(rest);
    return true;
}

// The router source of an account's placeholders.
QByteArray ShadowSource(const QByteArray& account)
{
    return "Shadow." + account;
}

// ProcessNotice recognises messages it already holds by this name, and the same text goes into
// X-MID, so both must keep one form. The digits stay as they came: 7 and 07 give different names.
QByteArray PlaceholderName(const QByteArray& number)
{
    return "shdw_" + number;
}

// The folder must already end in a separator, as the parts are simply joined.
QByteArray PlaceholderFile(const QByteArray& folder, const QByteArray& number)
{
    return folder + PlaceholderName(number) + ".msg";
}

QByteArray SettingsAddress(const QByteArray& server)
{
    return "shadow@" + server;
}

// The account of a "No longer on server" line: the last word before the first ":", taken out of
// its parentheses when it holds "(".
QByteArray GoneLineAccount(const QByteArray& line)
{
    // "No longer on server (bob): 3, 5" gives bob. With the closing parenthesis missing, the text
    // after "(" is used; with no colon, the last word of the whole line.
    const qsizetype colon = line.indexOf(':');
    const QByteArray before = TrimBlanks(colon < 0 ? line : line.left(colon));
    const qsizetype blank = before.lastIndexOf(' ');
    QByteArray word = blank < 0 ? before : before.mid(blank + 1);
    if (word.contains('('))
        word = AccountInParentheses(word, word.mid(word.indexOf('(') + 1));
    return TrimBlanks(word);
}

QByteArray GoneLineNumbers(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    // Without a colon there is no number list, and the caller then deletes nothing.
    if (colon < 0)
        return {};
    QByteArray numbers = line.mid(colon + 1);
    // Blanks go so that each item passes the digit test after the split: " 3, 5" becomes "3,5".
    numbers.replace(' ', QByteArray());
    return numbers;
}

// The popup text naming the updated accounts.
QByteArray NewmailPopupText(const QByteArrayList& accounts)
{
    // Three accounts read as "a", "b" and "c"; one account takes the singular verb. The caller
    // passes at least one name.
    QByteArray names;
    for (int i = 0; i < accounts.size(); ++i) {
        if (i > 0)
            names += i == accounts.size() - 1 ? QByteArrayLiteral(" and ") : QByteArrayLiteral(", ");
        names += '"' + accounts.at(i) + '"';
    }
    names += accounts.size() == 1 ? QByteArrayLiteral(" Shadow-folder has") : QByteArrayLiteral(" Shadow-folders have");
    return "A new Shadowmail \"New Mail\" message has been processed.//The " + names +
           " been updated.//(To turn this message off, see the Shadowmail-Setup window)";
}

// Keeps the order of first appearance, which is the order in the popup. Names differing only in
// case count as two.
void RememberAccount(QByteArrayList& accounts, const QByteArray& account)
{
    if (!accounts.contains(account))
        accounts.append(account);
}

// Builds and routes the placeholder of one entry; lines [first, end) are its preview.
void StorePlaceholder(const TNoticeEntry& entry, const QByteArrayList& body, int at, int previewEnd,
                      const QByteArray& server)
{
    // The caller must have made sure that four lines follow the entry line, because they are read
    // by index without another check.
    auto placeholder = std::make_unique<TMail>();
    const QByteArray name = PlaceholderName(entry.Number);
    // The four lines after the entry are taken by position as From, To, Subject and Date.
    // X-Shadow-Size holds the two sizes the other way round from the notice: 2048/9000 becomes
    // 9000/2048.
    placeholder->Header = {
        "From: " + Capped(TrimBlanks(body.at(at + 1))),
        "To: " + Capped(TrimBlanks(body.at(at + 2))),
        "Subject: " + Capped(TrimBlanks(body.at(at + 3))),
        "Date: " + Capped(TrimBlanks(body.at(at + 4))),
        "X-Status: New",
        "X-Type: email; inmsg",
        "X-Via: Shadow." + entry.Account,
        "X-Shadow-Size: " + entry.Part2 + '/' + entry.Size,
        "X-Shadow-ID: " + entry.Number,
        "X-Shadow-Server: " + server,
        "X-Shadow-Account: " + entry.Account,
        "Message-ID: " + entry.MessageId,
        "X-MID: " + name,
        "X-Date: " + FormatTimeStamp(true, false),
        "X-Size: " + entry.Size,
    };
    // Counts the preview lines that are not blank. Each of them is logged, but just the first
    // MaxShadowPreviewLines go into the placeholder.
    int kept = 0;
    for (int i = at + 5; i < previewEnd; ++i) {
        const QByteArray line = TrimBlanks(body.at(i));
        if (line.isEmpty())
            continue;
        ShadowLog(line, {});
        if (kept++ < MaxShadowPreviewLines)
            placeholder->Body.append(Capped(line));
    }
    // An empty line parts the preview from the hint; without a preview the hint opens the body.
    if (!placeholder->Body.isEmpty())
        placeholder->Body.append(QByteArray());
    placeholder->Body.append(
        "To retrieve, forward or delete this message go back to the index, right-click on the message and select "
        "\"Retrieve\", \"Forward\" or \"Delete\". This will create a message to: " +
        SettingsAddress(server) + " with the appropriate commands.");
    ShadowLog("New message: " + name + " saved in " + entry.Account + " folder", entry.Account);
    const auto& route = StoreSeams().RouteMessage;
    // With no route installed, or when no rule takes the message, a debug line is written and the
    // walk goes on with the next entry.
    if (!route || !route(*placeholder, ShadowSource(entry.Account), QByteArrayLiteral("Received")))
        WriteDebugLog(2, "Shadowmail: placeholder " + name + " of account " + entry.Account + " was not stored");
}

// The message's shadow id (X-Shadow-ID, or X-PopQ-ID when allowed); empty when not a number.
QByteArray ShadowIdOf(const QByteArray& file, bool popqToo)
{
    // An empty result covers an unreadable file, a missing header and a value that is not a
    // number; callers skip the file in all three cases.
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0, true, true);
    if (message->LoadFailed) {
        WriteDebugLog(2, "Shadowmail: cannot read " + file + ": " + LastFileError());
        return {};
    }
    QByteArray id = TrimBlanks(message->GetHeader(QByteArrayLiteral("X-Shadow-ID")));
    // The second header is tried only when the first is blank; an unusable X-Shadow-ID does not
    // fall back to it.
    if (id.isEmpty() && popqToo)
        id = TrimBlanks(message->GetHeader(QByteArrayLiteral("X-PopQ-ID")));
    if (!id.isEmpty() && !IsMessageNumber(id)) {
        WriteDebugLog(2, "Shadowmail: " + file + " holds no usable message number: " + MakePrintable(Capped(id)));
        return {};
    }
    return id;
}

// Deletes the placeholders listed by a "No longer on server" line.
void DeleteGonePlaceholders(const QByteArray& line, QByteArrayList& updated)
{
    const QByteArray account = GoneLineAccount(line);
    if (TestMode) {
        WriteDebugLog(1, "Processing Shadowmail delete: " + MakePrintable(line));
        WriteDebugLog(1, "Shadowmail Delete from account: " + MakePrintable(account));
    }
    // The account name comes from the mail, so it must pass the folder check before any path is
    // built from it.
    const QByteArray folder = ShadowAccountFolder(account);
    if (folder.isEmpty()) {
        WriteDebugLog(2, "Shadowmail: delete line ignored, unusable account name: " + MakePrintable(Capped(line)));
        ShadowLog(Capped(line), {});
        return;
    }
    ShadowLog(Capped(line), account);
    const QByteArray numbers = ExpandNumberRanges(GoneLineNumbers(line));
    for (const QByteArray& number : numbers.split(',')) {
        // The sign test also drops empty items, which convert to 0. Later steps can therefore rely
        // on a number above zero.
        if (!IsMessageNumber(number) || number.toLongLong() <= 0)
            continue;
        QByteArray file = PlaceholderFile(folder, number);
        const QByteArray path = file;
        // Only the placeholder of that number: a stored message may carry the same file name.
        if (!StoredFileExists(file))
            continue;
        // Compared as numbers, so a header of "07" matches 7. A file without a usable id yields 0,
        // which cannot equal a positive number, and is therefore kept.
        if (ShadowIdOf(file, true).toLongLong() != number.toLongLong()) {
            WriteDebugLog(2, "Shadowmail: " + path + " is not the placeholder of message " + number + "; not deleted");
            continue;
        }
        if (DeleteMessageFile(file, false, false) && TestMode)
            WriteDebugLog(1, "Shadowmail deleted message: " + PlaceholderName(number) + " (" + path + ")");
    }
    // The account is named in the popup even when none of the listed placeholders was found.
    RememberAccount(updated, account);
}

QByteArrayList SplitFileList(const QByteArray& files)
{
    // Commas and semicolons both separate, so a path holding either one cannot be passed in such a
    // list.
    QByteArrayList result;
    QByteArray normal = files;
    normal.replace(';', ',');
    for (const QByteArray& item : normal.split(',')) {
        const QByteArray file = TrimBlanks(item);
        if (!file.isEmpty())
            result.append(file);
    }
    return result;
}

// Adds the address to [Settings] "Reserved Addresses" when not yet there.
void ReserveAddress(const QByteArray& address)
{
    // Reads the list and writes it back as a whole. The caller holds RequestLock, so two requests
    // cannot overwrite each other's addition.
    QByteArray list = ReadSetting("Settings", "Reserved Addresses", QByteArray());
    for (const QByteArray& item : list.split(','))
        if (TextEquals(TrimBlanks(item), address))
            return;
    AppendItem(list, address, QByteArrayLiteral(","));
    WriteSetting("Settings", "Reserved Addresses", list);
}

// Pending requests are merged one at a time.
QRecursiveMutex& RequestLock()
{
    // Recursive because the fill callback runs while the lock is held: one that posts again on the
    // same thread does not block itself.
    static QRecursiveMutex lock;
    return lock;
}

}  // namespace

const TShadowMailSeams& ShadowMailSeams()
{
    return SeamsStore();
}

void SetShadowMailSeams(const TShadowMailSeams& seams)
{
    // Replaces the whole set. To change one seam, copy the current set, alter the copy and pass
    // that in.
    SeamsStore() = seams;
}

// --- Notices and registration ---------------------------------------------------------------

namespace {

// A single folder name: no separator, no drive, no "." or ".." alone, no control bytes.
bool IsPlainAccountName(const QByteArray& account)
{
    if (account.isEmpty() || account.size() > MaxShadowAccountLength || account.contains('/') ||
        account.contains('\\') || account.contains(':') || account == "." || account == "..")
        return false;
    // The cast matters where char is signed: bytes above 0x7F would be negative there and would
    // make accented names look like control characters.
    for (const char c : account)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

}  // namespace

QByteArray ShadowAccountFolder(const QByteArray& account)
{
    // The folder the router stores the account's placeholders in.
    const QByteArray name = SourceAccountPart(ShadowSource(account));
    // Both the name from the mail and the name the router derives from it must be plain, since the
    // second one becomes the folder. An empty result means refused; callers must test for it, or
    // PlaceholderFile would build a path without a folder.
    return IsPlainAccountName(account) && IsPlainAccountName(name) ? ExpandFolderPath(name) : QByteArray();
}

// An empty list gives true, as no file breaks the rule; callers that need at least one file must
// check that themselves.
bool AllInShadowFolders(const QByteArray& files)
{
    for (const QByteArray& file : SplitFileList(files))
        if (!ShadowFolders.Contains(ExtractPathPart(file)))
            return false;
    return true;
}

bool RegisterShadowService(TMail& message)
{
    const QByteArray domain = FromDomain(message);
    if (!IsAllowedDomain(domain) || !BeginsWithNoCase(message.GetHeader(QByteArrayLiteral("Subject")), "Shadow")) {
        WriteDebugLog(2, "Shadowmail: registration ignored (from " + MakePrintable(Capped(domain)) + ")");
        return false;
    }
    // The domain of the sender becomes the server that later requests go to. The flag is set in
    // memory for immediate effect and in the settings for the next start.
    WriteSetting(ShadowMailSection, "Server", domain);
    ShadowMailEnabled = true;
    WriteFlag(ShadowMailSection, "Shadow Mail Enabled", true);
    return true;
}

bool ValidateShadowNoticeEntries(TMail& message, QByteArray& reason)
{
    // Only checks and changes nothing. It stops at the first bad entry; an empty reason at the end
    // means the notice passed.
    reason.clear();
    const QByteArrayList& body = message.Body;
    int valid = 0;
    int i = 0;
    while (reason.isEmpty() && i < body.size()) {
        while (i < body.size() && !IsIdLine(body.at(i)))
            ++i;
        if (i >= body.size())
            break;
        // From, To, Subject and Date must follow. An entry at index 10 in a body of 14 lines has
        // 14 - 10 - 1 = 3 lines after it and is refused.
        if (body.size() - i - 1 < 4) {
            reason = QByteArrayLiteral("not enough lines following ID#");
            break;
        }
        TNoticeEntry entry;
        if (!ParseEntryLine(body.at(i), entry, reason, true))
            break;
        const QByteArray from = TrimBlanks(body.at(i + 1));
        // The "@" is asked for separately, so a bare name fails whatever the syntax check says
        // about it.
        if (!IsValidEmailSyntax(ExtractAddress(from)) || !ExtractAddress(from).contains('@')) {
            reason = "from-address is not valid: " + Capped(from);
            break;
        }
        ++valid;
        // Steps over the entry line and its four header lines; the search at the top of the loop
        // then passes over the preview.
        i += 5;
    }
    // A body with no entry line at all never sets a reason in the loop, so it is turned down here.
    if (reason.isEmpty() && valid == 0)
        reason = QByteArrayLiteral("No valid entries found");
    return reason.isEmpty();
}

namespace {

// The notice walk; malformed counts the entries that were skipped as unusable.
bool ProcessNotice(TMail& message, int& malformed)
{
    malformed = 0;
    // Leaves the message and the settings untouched, with malformed at 0.
    if (!ShadowMailEnabled)
        return false;
    // Placeholders carry this name in X-Shadow-Server, so it has to be settled before the walk
    // begins.
    QByteArray server = ConfiguredServer();
    const QByteArray domain = FromDomain(message);
    if (!domain.isEmpty()) {
        // The request address follows the notice only for a sender the station accepts.
        if (IsAllowedDomain(domain)) {
            server = domain;
            WriteSetting(ShadowMailSection, "Server", server);
        } else {
            WriteDebugLog(2, "Shadowmail: notice from " + MakePrintable(Capped(domain)) +
                                 " outside the allowed domains; requests stay with " + server);
        }
    }

    const QByteArrayList body = message.Body;
    QByteArrayList updated;
    std::set<QByteArray> seen;  // account folder + number handled in this notice
    int i = 0;
    while (i < body.size()) {
        const QByteArray line = TrimBlanks(body.at(i));
        if (line.isEmpty()) {
            ++i;
            continue;
        }
        if (IsIdLine(line)) {
            TNoticeEntry entry;
            QByteArray reason;
            // Every skip below moves on by one line only, so the lines that belonged to a refused
            // entry are walked again as ordinary text and end up in the log.
            if (!ParseEntryLine(line, entry, reason)) {
                WriteDebugLog(2, "Shadowmail: entry skipped (" + reason + "): " + MakePrintable(Capped(line)));
                ShadowLog(Capped(line), {});
                ++malformed;
                ++i;
                continue;
            }
            const QByteArray folder = ShadowAccountFolder(entry.Account);
            if (folder.isEmpty()) {
                WriteDebugLog(2, "Shadowmail: entry skipped, unusable account name: " + MakePrintable(Capped(line)));
                ShadowLog(Capped(line), {});
                ++malformed;
                ++i;
                continue;
            }
            const QByteArray file = PlaceholderFile(folder, entry.Number);
            // The set catches a number repeated within this notice even if its first placeholder
            // did not reach the expected file. The test stands before the line count, so a cut-off
            // repeat is not counted as malformed.
            if (seen.count(file) || StoredFileExists(file)) {
                ShadowLog(Capped(line), {});
                ++i;  // already held: its lines count as ordinary lines
                continue;
            }
            if (body.size() - i - 1 < 4) {
                WriteDebugLog(2, "Shadowmail: entry skipped, not enough lines following ID#: " +
                                     MakePrintable(Capped(line)));
                ShadowLog(Capped(line), {});
                ++malformed;
                ++i;
                continue;
            }
            int end = i + 5;
            while (end < body.size() && !EndsPreview(body.at(end)))
                ++end;
            seen.insert(file);
            StorePlaceholder(entry, body, i, end, server);
            RememberAccount(updated, entry.Account);
            i = end;
            continue;
        }
        // The phrase may stand anywhere in the line, but here its letter case has to match.
        if (line.contains(GoneText))
            DeleteGonePlaceholders(line, updated);
        else
            ShadowLog(Capped(line), {});
        ++i;
    }

    // Delete lines count as updates too. The list must not be empty, or the text would name no
    // folder.
    if (!updated.isEmpty() && ShowNewmailPopup && ShadowMailSeams().QueueOperatorMessage)
        ShadowMailSeams().QueueOperatorMessage(NewmailPopupText(updated));

    // Prepending runs backwards: the finished body opens with the "received" line, then the hint,
    // an empty line and the original text. The walk used its own copy, so its indexes are not
    // affected.
    message.Body.prepend(QByteArray());
    message.Body.prepend(QByteArrayLiteral(
        "To retrieve, forward or delete any of these messages open the appropriate \"Shadow\" folder"));
    message.Body.prepend("This message was received and processed by Brevant at " + FormatTimeStamp(true, false));
    return true;
}

// A notice with unusable entries that the router will not archive is kept in the faulty folder.
void KeepMalformedNotice(TMail& message)
{
    const QByteArray folder = ExpandAndCreateFolder(QByteArray(FaultyRouterFolder));
    // A copy is saved so that the message still being routed does not take on the file name in the
    // faulty folder.
    std::unique_ptr<TMail> copy = TMail::CreateCopy(message, false);
    QByteArray mid = copy->GetHeader(QByteArrayLiteral("X-MID"));
    QByteArray file;
    if (!folder.isEmpty())
        MakeMessageFileName(folder, mid, file);
    // The file name also stays empty when the folder could not be made, so both failures end in
    // this one branch.
    if (file.isEmpty() || !copy->SaveAs(file)) {
        WriteDebugLog(2, "Shadowmail: the malformed notice could not be kept: " + LastFileError());
        return;
    }
    WriteDebugLog(2, "Shadowmail: malformed notice kept as " + file);
}

// An entry line or a delete line anywhere in the body.
bool HoldsNoticeLines(const TMail& message)
{
    // Uses the same two tests on trimmed lines as ProcessNotice. They must change together, or a
    // message could be taken for a notice that the walk finds nothing in.
    for (const QByteArray& raw : message.Body) {
        const QByteArray line = TrimBlanks(raw);
        if (IsIdLine(line) || line.contains(GoneText))
            return true;
    }
    return false;
}

// False for a message without notice lines: it is left as it came.
bool ParseShadowAction(TMail& message)
{
    if (!HoldsNoticeLines(message)) {
        WriteDebugLog(2, "Shadowmail: message from " + MakePrintable(Capped(message.GetHeader("From"))) +
                             " holds no notice lines; not processed");
        return false;
    }
    int malformed = 0;
    ProcessNotice(message, malformed);
    if (malformed > 0 && !ReadFlag(ShadowMailSection, "Save Newmail Messages", true))
        KeepMalformedNotice(message);
    return true;
}

}  // namespace

bool ProcessShadowNotice(TMail& message)
{
    // The count is dropped, so a notice processed this way leaves no copy in the faulty folder.
    int malformed = 0;
    return ProcessNotice(message, malformed);
}

bool ProcessShadowNoticeFile(const QByteArray& file)
{
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 1, true);
    if (message->LoadFailed) {
        WriteDebugLog(2, "Shadowmail: cannot load notice " + file + ": " + LastFileError());
        return false;
    }
    // The lines added to the body stay in the loaded message; this function does not write them
    // back to the file.
    return ProcessShadowNotice(*message);
}

// --- Requests -------------------------------------------------------------------------------

QByteArray ShadowRequestAddress()
{
    // Differs from the settings address only in letter case. Pending requests are matched by
    // address without regard to case, so subject and X-Via have to tell the two kinds apart.
    return "Shadow@" + ConfiguredServer();
}

void RequestShadowMailRetrieve(const QByteArray& files, bool forward)
{
    const QByteArrayList list = SplitFileList(files);
    if (!ShadowMailEnabled || list.isEmpty())
        return;
    QByteArrayList destinations;
    // Stays true for a forward, which therefore always goes through the form; only a plain
    // retrieve can be set to skip it.
    bool confirm = true;
    bool remove = false;
    if (forward) {
        for (const QByteArray& item : ReadSetting(ShadowRequestSection, "Forward Destinations", {}).split(';'))
            if (!TrimBlanks(item).isEmpty())
                destinations.append(TrimBlanks(item));
        remove = ReadFlag(ShadowRequestSection, "Delete Forward", false);
    } else {
        confirm = ReadFlag(ShadowRequestSection, "Confirm", true);
        remove = ReadFlag(ShadowRequestSection, "Delete", false);
    }
    // The first stored destination is the one offered; value(0) gives an empty text when there is
    // none.
    QByteArray destination = destinations.value(0);
    if (confirm) {
        TRetrieveChoice choice;
        choice.Forward = forward;
        choice.Destinations = destinations;
        choice.Destination = destination;
        choice.Delete = remove;
        choice.Confirm = confirm;
        const auto& show = ShadowMailSeams().ShowRetrieveForm;
        // With no form installed this counts as a cancel, and nothing is queued.
        const bool ok = show && show(choice);
        // For a forward, the chosen destination moves to the front and the others keep their
        // order: picking b from a;b;c stores b;a;c, so b is offered next time.
        QByteArray saved = choice.Destination;
        for (const QByteArray& item : destinations)
            if (item != choice.Destination)
                AppendItem(saved, item, QByteArrayLiteral(";"));
        WriteSetting(ShadowRequestSection, "Forward Destinations", saved);
        if (!ok)
            return;
        destination = TrimBlanks(choice.Destination);
        remove = choice.Delete;
        if (choice.SaveDefaults) {
            if (forward) {
                WriteSetting(ShadowRequestSection, "Default Destination", saved);
                WriteFlag(ShadowRequestSection, "Delete Forward", remove);
            } else {
                WriteFlag(ShadowRequestSection, "Delete", remove);
                // This point is reached only while confirm is true, so the one value that can be
                // written is false, which makes later retrieves skip the form.
                if (choice.Confirm != confirm)
                    WriteFlag(ShadowRequestSection, "Confirm", choice.Confirm);
            }
        }
    }
    // A forward to x@y with delete gives "x@y;del", a plain retrieve with delete gives "del". With
    // neither, the command ends in a bare semicolon, as in "Send 17;", which MergeShadowCommand
    // drops.
    QByteArray tail = destination;
    if (remove)
        tail = tail.isEmpty() ? QByteArrayLiteral("del") : tail + ";del";
    const QByteArray server = ConfiguredServer();
    for (const QByteArray& file : list) {
        // Only X-Shadow-ID is accepted here, unlike for deletes. A file without a usable id is
        // passed over and the others are still requested.
        const QByteArray id = ShadowIdOf(file, false);
        if (!id.isEmpty() && !server.isEmpty())
            QueueShadowRequest(ShadowRequestAddress(), QByteArray(ShadowRequestSubject), QByteArray(ShadowRequestVia),
                               "Send " + id + ';' + tail);
    }
}

// Only asks the server to delete; the local files are read for their number and not removed here.
// The store calls this through its seam, one file at a time.
void RequestShadowDelete(const QByteArray& files)
{
    if (!ShadowMailEnabled)
        return;
    const QByteArray server = ConfiguredServer();
    for (const QByteArray& file : SplitFileList(files)) {
        const QByteArray id = ShadowIdOf(file, true);
        if (!id.isEmpty() && !server.isEmpty())
            QueueShadowRequest(ShadowRequestAddress(), QByteArray(ShadowRequestSubject), QByteArray(ShadowRequestVia),
                               "Del " + id);
    }
}

// Adding "Send 5;del" to a body with "Send 3;del" gives "Send 3,5;del". Adding "Send 5" leaves
// that line alone, because its tail differs, and appends a new line.
void MergeShadowCommand(QByteArrayList& body, const QByteArray& command)
{
    const QByteArray trimmed = TrimBlanks(command);
    const qsizetype blank = trimmed.indexOf(' ');
    const QByteArray verb = blank < 0 ? trimmed : trimmed.left(blank);
    const QByteArray args = blank < 0 ? QByteArray() : trimmed.mid(blank + 1);
    const qsizetype semi = args.indexOf(';');
    const QByteArray number = TrimBlanks(semi < 0 ? args : args.left(semi));
    const QByteArray tail = semi < 0 ? QByteArray() : args.mid(semi + 1);
    auto build = [&](const QByteArray& numbers) {
        return verb + ' ' + numbers + (tail.isEmpty() ? QByteArray() : ';' + tail);
    };
    for (QByteArray& line : body) {
        const qsizetype b = line.indexOf(' ');
        if (b < 0 || line.left(b) != verb)
            continue;
        const QByteArray lineArgs = line.mid(b + 1);
        const qsizetype s = lineArgs.indexOf(';');
        const QByteArray lineTail = s < 0 ? QByteArray() : lineArgs.mid(s + 1);
        // The tail applies to every number in its line, so the tails must be equal: merging across
        // them would forward or delete messages nobody chose.
        if (lineTail != tail)
            continue;
        // Ranges are opened first so that a number inside one is found and not added twice; they
        // are closed again when the line is rebuilt.
        QByteArray numbers = ExpandNumberRanges(TrimBlanks(s < 0 ? lineArgs : lineArgs.left(s)));
        if (!numbers.split(',').contains(number))
            AppendItem(numbers, number, QByteArrayLiteral(","));
        line = build(CompressNumberRanges(numbers));
        return;
    }
    body.append(build(number));
}

QByteArray ShadowSettingsAddress()
{
    return "shadow@" + ConfiguredServer();
}

void PostShadowServiceMessage(const QByteArray& to, const QByteArray& subject, const QByteArray& via,
                              const std::function<void(TMail&)>& fill, const QByteArray& what)
{
    // Held from the search to the save. Otherwise two threads could both find no waiting request
    // and post two, or save over each other's commands.
    QMutexLocker locker(&RequestLock());
    ReserveAddress(to);

    std::unique_ptr<TMail> request;
    QByteArray claimed;
    QByteArrayList posted;
    SharedMsgList.FindByField(OutBoxFolder, MsgListStatus, &posted, QByteArrayLiteral("Posted"));
    for (const QByteArray& file : posted) {
        // A file claimed elsewhere is left alone; if no other request fits, a new one is made.
        if (!ClaimMailFile(file))
            continue;
        std::unique_ptr<TMail> candidate = TMail::CreateFromFile(file);
        // To is compared by its bare address in any case, the subject exactly. An empty via places
        // no condition on X-Via.
        const bool fits = !candidate->LoadFailed &&
                          TextEquals(ExtractAddress(candidate->GetHeader(QByteArrayLiteral("To"))), to) &&
                          candidate->GetHeader(QByteArrayLiteral("Subject")) == subject &&
                          (via.isEmpty() || candidate->GetHeader(QByteArrayLiteral("X-Via")) == via);
        if (fits) {
            request = std::move(candidate);
            claimed = file;
            break;
        }
        // The message object is destroyed before its claim is given up, so nothing here still
        // holds the file when another user takes it.
        candidate.reset();
        ReleaseMailFile(file);
    }
    if (!request)
        request = std::make_unique<TMail>();

    request->SetHeader(QByteArrayLiteral("To"), to);
    request->SetHeader(QByteArrayLiteral("Subject"), subject);
    if (!via.isEmpty())
        request->SetHeader(QByteArrayLiteral("X-Via"), via);
    // Runs for a new request and for one that already holds commands, so the callback has to merge
    // into the body and not assume it is empty.
    fill(*request);

    // A request loaded from the out box has a file name and is saved in place; a new one has none
    // and must be routed.
    if (!request->FileName.isEmpty()) {
        if (!request->Save())
            WriteDebugLog(2, "Shadowmail: cannot save the " + what + ' ' + request->FileName + ": " + LastFileError());
        else
            UpdateMsgListEntry(*request);
    } else {
        const auto& route = StoreSeams().RouteMessage;
        // The "user" source is tried only after "auto" has failed, so a request is not posted
        // twice.
        if (!route || (!route(*request, QByteArrayLiteral("auto"), QByteArrayLiteral("Post")) &&
                       !route(*request, QByteArrayLiteral("user"), QByteArrayLiteral("Post"))))
            WriteDebugLog(2, "Shadowmail: the " + what + " was not posted");
    }
    // Same order as in the search: drop the object first, then release the file.
    request.reset();
    if (!claimed.isEmpty())
        ReleaseMailFile(claimed);
}

void QueueShadowRequest(const QByteArray& to, const QByteArray& subject, const QByteArray& via,
                        const QByteArray& command)
{
    if (!ShadowMailEnabled)
        return;
    PostShadowServiceMessage(
        to, subject, via,
        [&command](TMail& request) {
            request.SetHeader(QByteArrayLiteral("X-Priority"), QByteArrayLiteral("4"));
            MergeShadowCommand(request.Body, command);
        },
        "request \"" + MakePrintable(command) + '"');
}

void ShadowLog(const QByteArray& text, const QByteArray& account)
{
    if (LogsFolder.isEmpty())
        return;
    QByteArray name = QByteArrayLiteral("Shadowmail.log");
    if (!account.isEmpty()) {
        // The account becomes part of the file name, so an unfit one is not logged at all. An
        // empty account means the shared log.
        if (!IsPlainAccountName(account))
            return;
        name = "Shadow." + account + ".log";
    }
    if (!AppendStringToFile(LogsFolder + name, LogTimeStamp(false, true) + text + "\r\n"))
        WriteDebugLog(2, "Shadowmail: cannot write " + LogsFolder + name + ": " + LastFileError());
}

void InstallShadowMail()
{
    // Starts from the seams already installed and changes only its own, so handlers set by other
    // modules survive.
    TRouterSeams router = RouterSeams();
    router.RegisterShadow = [](TMail& message) { RegisterShadowService(message); };
    router.ParseShadow = [](TMail& message, const QByteArray&) { return ParseShadowAction(message); };
    SetRouterSeams(router);
    TStoreSeams store = StoreSeams();
    store.RequestShadowDelete = [](const QByteArray& file) { RequestShadowDelete(file); };
    SetStoreSeams(store);
}
