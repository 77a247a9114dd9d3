/*
 * Changes the station's configuration from mail bodies: blocks of section commands, a list of
 * Winlink options, and complete settings files. Blocks and files take the same path: find the
 * marked lines, compare their check value with an MD5 digest keyed by CheckKey, and only then
 * write. The outcome of a block is put into the message body itself, that of a settings file is
 * shown in boxes. Boxes and replies go through one shared seams object, so it has to be filled
 * before the first message is handled. InstallSettingsMessages hooks the block and options
 * handlers into the router.
 */
#include "SettingsMessages.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "HeaderDecode.h"
#include "HtmlToText.h"
#include "IniFile2.h"
#include "Mail.h"
#include "Md5.h"
#include "ProgramClock.h"
#include "Router.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

// The strings mixed into the check values unless the operator sets others (the writing program
// must use the same bytes).
constexpr char SettingsKey[] = "\x1f\x8b" "Brevant settings block key \x07\x13\xa5\x5a\xc3\x3c" "0f4e91d2b7c";
// The literals are split after some \x escapes because such an escape takes in every hex digit
// that follows: "\x02B" would be read as the single character 0x2B.
constexpr char UpdateKey[] = "\x02" "BrevantUpd\x7f\xe2\x19" "8a3c\x04";
// sizeof counts the terminating zero, hence the -1. The assertions stop the build when an edit
// changes the length of a key.
static_assert(sizeof(SettingsKey) - 1 == 46);
static_assert(sizeof(UpdateKey) - 1 == 19);

constexpr int BlockSearchLines = 100;

constexpr char KeySection[] = "Settings";
constexpr char SettingsKeyName[] = "Settings Message Key";
constexpr char UpdateKeyName[] = "System Update Key";

// The key of a kind: the user's setting, kept enciphered (a plain one written by hand is
// enciphered at once), else the program's own.
QByteArray CheckKey(const char* name, const char* builtIn, qsizetype builtInSize)
{
    const QByteArray fallback(builtIn, builtInSize);
    if (!UserIni)
        return fallback;
    // A plain entry is taken over only while there is no entry of the same name with "*" appended;
    // once there is one, this step is passed over.
    if (UserIni->ValueExists(KeySection, name) && !UserIni->ValueExists(KeySection, QByteArray(name) + '*'))
        WriteSecretSetting(*UserIni, KeySection, name, UserIni->ReadString(KeySection, name, QByteArray()));
    const QByteArray key = ReadSecretSetting(*UserIni, KeySection, name);
    // An empty setting counts as not set, so a digest is never made with an empty operator key.
    return key.isEmpty() ? fallback : key;
}

// Knows both forms of the entry: "System Update Key" and "System Update Key*" give the same k.
// RefusalOf uses it to keep blocks from setting the keys, IsPasswordValue to keep them out of
// replies.
bool IsCheckKeyName(const QByteArray& section, const QByteArray& key)
{
    const QByteArray k = key.endsWith('*') ? key.chopped(1).trimmed() : key.trimmed();
    return TextEquals(section.trimmed(), KeySection) &&
           (TextEquals(k, SettingsKeyName) || TextEquals(k, UpdateKeyName));
}

// Created at the first call and returned by reference, so that SetSettingsMessageSeams can assign
// to the same object that ShowBox and the reply posting read.
TSettingsMessageSeams& SettingsMessagesSeams()
{
    static TSettingsMessageSeams seams;
    return seams;
}

// Each line, the last one too, is followed by CR LF before the key is appended: the lines "a" and
// "b" are hashed as "a\r\nb\r\n" plus the key. The writing program has to build the text in
// exactly this way.
QByteArray Digest(const QByteArrayList& lines, const QByteArray& key)
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return MD5Hex(text + key);
}

bool StartsNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

// Every "<nil>" removed, without regard to case.
QByteArray WithoutNil(QByteArray value)
{
    ReplaceAllNoCase(QByteArrayLiteral("<nil>"), QByteArray(), value);
    return value;
}

// A value that is a password: under a key that says so, any value of the mail server's local
// users (lines of name=password), or a check key.
bool IsPasswordValue(const QByteArray& section, const QByteArray& key)
{
    return PosNoCase(QByteArrayLiteral("password"), key) > 0 ||
           TextEquals(section.trimmed(), QByteArrayLiteral("Local POP Users")) || IsCheckKeyName(section, key);
}

// The text of "text\r\nmore\r\n" as body lines, the empty line after the last line end included.
QByteArrayList TextLines(const QByteArray& text)
{
    // Splitting at the line feed accepts text with either kind of line end; one CR directly before
    // the break is removed, a CR elsewhere in the line stays.
    QByteArrayList lines = text.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// File dates are kept at two-second resolution.
bool SameFileDate(TDateTime a, TDateTime b)
{
    // TDateTime counts in days, so 1.9 / 86400 is 1.9 seconds: dates one second apart are the same
    // file date, dates two seconds apart are not.
    return qAbs(a - b) < 1.9 / 86400.0;
}

// Made anew: inserting the lines one by one costs the body's length for each line.
void ReplaceLineWithText(QByteArrayList& body, int index, const QByteArray& text)
{
    // The index must lie inside the body. A text that ends in CR LF also leaves an empty line
    // behind it: "x\r\ny\r\n" turns one line into three, so a body of 5 lines grows to 7.
    const QByteArrayList lines = TextLines(text);
    QByteArrayList result;
    result.reserve(body.size() - 1 + lines.size());
    result << body.mid(0, index) << lines << body.mid(index + 1);
    body = std::move(result);
}

// Without a handler nobody can answer: the text goes to the log and a question that offers No is
// answered with No, so that nothing is saved without consent. A plain notice gives OK.
int ShowBox(const QByteArray& text, int kind, int buttons)
{
    const TSettingsMessageSeams& seams = SettingsMessagesSeams();
    if (seams.MessageBox)
        return seams.MessageBox(text, kind, buttons);
    WriteDebugLog(1, "Settings box: " + QByteArray(text).replace("\r\n", " "));
    return (buttons & sbNo) ? sbNo : sbOK;
}

// --- Settings blocks ---

struct TBlockPosition {
    // The line numbers are valid only after FindSettingsBlock has returned true; when the end mark
    // is missing, open may be set while close is still -1.
    int open = -1;
    int close = -1;
    QByteArray check;
};

// Both marks may stand anywhere in their line. The first opening mark and the first end mark after
// it make the block; the lines between them are left for the caller to cut out.
bool FindSettingsBlock(const QByteArrayList& body, TBlockPosition& block)
{
    const int limit = qMin(int(body.size()), BlockSearchLines);
    for (int i = 0; i < limit && block.open < 0; ++i)
        if (PosNoCase(QByteArrayLiteral("----Settings"), body[i]) > 0)
            block.open = i;
    if (block.open < 0)
        return false;
    for (int i = block.open + 1; i < body.size(); ++i) {
        const int p = PosNoCase(QByteArrayLiteral("----end (Check="), body[i]);
        if (p <= 0)
            continue;
        // PosNoCase counts from 1 and the mark has 15 characters. In "----end (Check=AB12)" p is
        // 1, mid(15) gives "AB12)", and cutting at the bracket leaves "AB12".
        QByteArray rest = body[i].mid(p - 1 + 15);
        const int end = rest.indexOf(')');
        if (end >= 0)
            rest.truncate(end);
        block.close = i;
        block.check = rest.trimmed();
        return true;
    }
    return false;
}

// "Verb [Section]": false for any other line.
bool ParseSectionCommand(const QByteArray& line, QByteArray& verb, QByteArray& section)
{
    // "Add [Folders]" gives the verb "Add" and the section "Folders"; text behind the "]" is
    // ignored. The verb is not tested here and may even be empty.
    const int open = line.indexOf('[');
    const int close = open < 0 ? -1 : line.indexOf(']', open + 1);
    if (close < 0)
        return false;
    verb = line.left(open).trimmed();
    section = line.mid(open + 1, close - open - 1).trimmed();
    return true;
}

void SplitItem(const QByteArray& item, QByteArray& key, QByteArray& value)
{
    // Splits at the first "=", so the value may contain more of them: "Path=a=b" gives "Path" and
    // "a=b". An item "Path=<nil>" gives an empty value. The caller has to reject items without
    // "=".
    const int eq = item.indexOf('=');
    key = item.left(eq).trimmed();
    value = WithoutNil(item.mid(eq + 1).trimmed());
}

// A name as the settings file keeps it: a line break inside it becomes a blank.
QByteArray StoredIniName(QByteArray name)
{
    name.replace('\r', ' ');
    name.replace('\n', ' ');
    return name.trimmed();
}

// Why a block may not set the key; empty when it may. Only the operator sets these:
// - the settings that name a program the station starts: the attachment openers, the dial-up
//   connection program, the new-mail file, the HTML converter (read from the common settings file,
//   which is this file when there is no shared data folder) and the folder of the propagation
//   engine;
// - the folders that take the files peers send: the store's folders and the attachment-copy rules
//   (a received file named by its sender would land wherever the block chose, a desktop's autostart
//   folder among them).
QByteArray RefusalOf(const QByteArray& section, const QByteArray& key)
{
    // The names are compared in their stored form. Otherwise a name with a line break in it would
    // pass the comparisons and then become a protected name when it is written.
    const QByteArray s = StoredIniName(section);
    const QByteArray k = StoredIniName(key);
    if (TextEquals(s, "File Associations") || (TextEquals(s, "Dialer") && TextEquals(k, "Connection Program")) ||
        (TextEquals(s, "Settings") && TextEquals(k, "New Mail Filename")) ||
        (TextEquals(s, HtmlConverterSection) && TextEquals(k, HtmlConverterKey)) ||
        (TextEquals(s, "Propagation") && TextEquals(k, "Path")))
        return QByteArrayLiteral("it names a program to start");
    // "Copy Attachments" is closed as a whole, whatever the key. In "Folders" the ending of the
    // key decides, in any case: "Inbox Folder" is refused, "Folder Count" is not.
    if (TextEquals(s, "Copy Attachments") ||
        (TextEquals(s, "Folders") && AsciiLowerText(k).endsWith("folder")))
        return QByteArrayLiteral("it names a folder for received files");
    // Otherwise a block could change the very key by which later blocks are judged.
    if (IsCheckKeyName(s, k))
        return QByteArrayLiteral("it is a check key");
    return {};
}

// --- System updates ---

QByteArray ReduceDashRuns(const QByteArray& line)
{
    // Brings the marks of an update to the three dashes that FindUpdateBlock looks for. The
    // carried lines pass through here as well, so the check value of an update is computed over
    // the reduced text.
    if (!line.contains("----"))
        return line;
    QByteArray out;
    out.reserve(line.size());
    for (int i = 0; i < line.size();) {
        int run = 0;
        while (i + run < line.size() && line[i + run] == '-')
            ++run;
        if (run == 0) {
            out.append(line[i++]);
            continue;
        }
        // Four dashes or more become three, shorter runs stay: "-----File: a--b" becomes "---File:
        // a--b".
        out.append(run >= 4 ? QByteArrayLiteral("---") : line.mid(i, run));
        i += run;
    }
    return out;
}

// A plain file name for the per-user root; empty (logged) when it would lead elsewhere or would
// replace one of the program's settings stores.
QByteArray ConfineUpdateName(const QByteArray& name)
{
    // The name is later appended to UserRootPath as it is, so it must be a single path component:
    // no separators, no "." or "..", no control characters. A name that passes is returned
    // unchanged.
    bool bad = name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\');
    for (char c : name)
        bad = bad || static_cast<unsigned char>(c) < 0x20;
    for (const char* store : {ProgramSettingsFileName, StationsSettingsFileName, RegistrySettingsFileName})
        bad = bad || TextEquals(name, QByteArray(store));
    // The systems' passwords.
    bad = bad || StartsNoCase(name, QByteArrayLiteral("Security."));
    if (bad) {
        WriteDebugLog(2, "System update refused: unusable file name \"" + StripControlChars(name) + "\"");
        return {};
    }
    return name;
}

// An update is saved as a new file or over a settings file (an earlier update, a system's file):
// never over the address book, the routing rules or another of the program's files in the root.
bool MayReplace(const QByteArray& target)
{
    // The first line that is neither blank nor a ";" comment decides: it has to start with "[". A
    // file with only comments, an empty one or one that cannot be read is therefore not replaced.
    if (!StoredFileExists(target))
        return true;
    QByteArrayList lines;
    if (ReadFileToStrings(target, &lines)) {
        for (const QByteArray& line : lines) {
            const QByteArray text = TrimBlanks(line);
            if (text.isEmpty() || text.startsWith(';'))
                continue;
            if (text.startsWith('['))
                return true;
            break;
        }
    }
    WriteDebugLog(2, "System update refused: " + target + " is no settings file");
    return false;
}

QByteArray TwinName(const QByteArray& target)
{
    // The twin keeps the last update that was applied. A dot counts as the start of an extension
    // only behind the last slash: "/u/a.b/Foo.ini" gives "/u/a.b/Foo.sav.txt", and "/u/a.b/Foo"
    // gives the same.
    const int slash = target.lastIndexOf('/');
    const int dot = target.lastIndexOf('.');
    return (dot > slash ? target.left(dot) : target) + ".sav.txt";
}

QByteArray UpdatedSystemName(const QByteArray& fileName)
{
    if (StartsNoCase(fileName, QByteArrayLiteral("Tidewick0")))
        return QByteArrayLiteral("Tidewick");
    const QByteArrayList parts = fileName.split('.');
    QByteArray name = parts.value(0);
    if (TextEquals(name, "System") || TextEquals(name, "Client") || TextEquals(name, "Server"))
        name = parts.size() > 2 ? parts.value(1) : QByteArray();
    return name.isEmpty() ? QByteArrayLiteral("???") : name;
}

// True when the path is the settings file of a configured system.
bool IsSystemSettingsFile(const QByteArray& path)
{
    // Without a systems list the loop does not run and the answer is false; entries without an
    // open settings file are passed over.
    for (int i = 0; SystemsList && i < SystemsList->Count(); ++i) {
        const TSystemsEntry* entry = SystemsList->Entry(i);
        if (entry && entry->SystemIni && TextEquals(entry->SystemIni->FileName(), path))
            return true;
    }
    return false;
}

struct TUpdateBlock {
    QByteArray name;
    TDateTime date = 0;
    QByteArrayList lines;  // as carried, marks included
    QByteArray check;
};

// The file line and the end line; false (logged) when they are missing or do not agree.
bool FindUpdateBlock(const QByteArrayList& body, TUpdateBlock& block)
{
    int fileLine = -1;
    const int limit = qMin(int(body.size()), BlockSearchLines);
    for (int i = 0; i < limit && fileLine < 0; ++i)
        if (StartsNoCase(body[i], QByteArrayLiteral("---File:")))
            fileLine = i;
    // At least two lines must follow the file line, one carried line and the end line: with the
    // file line at index 3 the body needs 6 lines or more.
    if (fileLine < 0 || fileLine + 2 >= body.size())
        return false;
    // "---File:" has 8 characters. The next calls take their tokens from the front of rest, so
    // their order must be that of the line: name, date, then the time up to the closing dashes.
    QByteArray rest = body[fileLine].mid(8).trimmed();
    block.name = NextQuotedToken(rest, QByteArrayLiteral(" "));
    const QByteArray date = NextQuotedToken(rest, QByteArrayLiteral(" "));
    const QByteArray time = NextToken(rest, QByteArrayLiteral("-"));
    block.date = ParseDateTimeText((date + ' ' + time).trimmed());
    // The date becomes the date of the saved file, and later updates are measured against it. One
    // in the future would make genuine later updates look older.
    if (block.date == 0 || block.date >= ProgramNow()) {
        WriteDebugLog(2, "System update " + block.name + ": no usable file date");
        return false;
    }
    for (int i = fileLine + 1; i < body.size(); ++i) {
        // A file's own text cannot be taken for the end line, because carried lines start with ">"
        // or "+". The first end line decides; the search does not go on after a mismatch.
        if (!StartsNoCase(body[i], QByteArrayLiteral("---end of ")))
            continue;
        // "---end of " has 10 characters. From "---end of Foo.ini Check=AB12---" come the name
        // "Foo.ini", the key "Check" and the check value "AB12".
        QByteArray end = body[i].mid(10).trimmed();
        const QByteArray name = NextQuotedToken(end, QByteArrayLiteral(" "));
        const QByteArray key = NextToken(end, QByteArrayLiteral("="));
        block.check = NextToken(end, QByteArrayLiteral("-"));
        if (!TextEquals(name, block.name) || !TextEquals(key, "Check")) {
            WriteDebugLog(2, "System update " + block.name + ": end line does not match");
            return false;
        }
        block.lines = body.mid(fileLine + 1, i - fileLine - 1);
        return true;
    }
    WriteDebugLog(2, "System update " + block.name + ": no end line");
    return false;
}

// Undoes the ">" and "+" marks; false on a line with neither.
bool UnmarkLines(const QByteArrayList& carried, QByteArrayList& file)
{
    // ">" starts a line of the file, "+" continues the one before: ">abc" and "+def" give
    // "abcdef". A "+" on the very first line fails, as does an empty carried line. After false,
    // file may be partly filled and must be dropped.
    for (const QByteArray& line : carried) {
        if (line.startsWith('>'))
            file.append(line.mid(1));
        else if (line.startsWith('+') && !file.isEmpty())
            file.last() += line.mid(1);
        else
            return false;
    }
    return true;
}

}  // namespace

QByteArray SettingsBlockDigest(const QByteArrayList& lines)
{
    // The key is looked up at each call, so a changed setting counts from the next message on.
    return Digest(lines, CheckKey(SettingsKeyName, SettingsKey, sizeof(SettingsKey) - 1));
}

QByteArray SystemUpdateDigest(const QByteArrayList& lines)
{
    return Digest(lines, CheckKey(UpdateKeyName, UpdateKey, sizeof(UpdateKey) - 1));
}

// A check value of 8 characters or more may be a shortened digest and has to equal its beginning;
// a shorter one must equal the whole digest, which an empty value does not. The comparison is
// sensitive to case.
bool CheckValueMatches(const QByteArray& checkValue, const QByteArray& digest)
{
    if (checkValue.size() > 7)
        return checkValue == digest.left(checkValue.size()) && checkValue.size() <= digest.size();
    return checkValue == digest;
}

// --- Settings messages -------------------------------------------------------------------------

bool ProcessSettingsMessage(TMail& message)
{
    // True means that the message held a complete block, also when its check value was wrong; in
    // both cases the body has been changed. False leaves the message as it was.
    TBlockPosition block;
    if (!FindSettingsBlock(message.Body, block))
        return false;
    const QByteArrayList lines = message.Body.mid(block.open + 1, block.close - block.open - 1);
    // The digest is taken over the lines as they were carried. Decoding comes after it, since the
    // decoded text would give another value.
    if (!CheckValueMatches(block.check, SettingsBlockDigest(lines))) {
        WriteDebugLog(1, "Settings message: check value does not match, nothing changed");
        ReplaceLineWithText(message.Body, block.open,
                            "The following message has been corrupted\r\nand the settings have NOT been saved.\r\n");
        return true;
    }
    const QByteArrayList decoded = TextLines(QuotedPrintableDecodeData(lines));
    QByteArray from = message.GetHeader("From");
    if (from.isEmpty())
        from = message.GetHeader("X-From");
    QByteArray to = message.GetHeader("To");
    if (to.isEmpty())
        to = message.GetHeader("X-To");
    QByteArray report;
    ProcessSettingsBlock(decoded, from, to, report);
    // The report takes the place of the opening mark only; the block's lines stay below it. The
    // block therefore has to be run before the body is changed.
    ReplaceLineWithText(message.Body, block.open, "The settings below have been processed as follows:\r\n" + report);
    return true;
}

// Runs the commands in order and fills the report. The result is a reply for the caller to post,
// or null when no command retrieved anything.
std::unique_ptr<TMail> RunSettingsBlock(const QByteArrayList& lines, const QByteArray& from, const QByteArray& to,
                                        QByteArray& report)
{
    report.clear();
    QByteArray replyTo = from;
    bool confirm = false;
    QByteArrayList replyBody;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue;
        // May stand anywhere in the block and applies to the whole reply. In "Confirm to: a@b" p
        // is 8, so the address starts at index 11; without " to:" the reply goes to the sender.
        if (StartsNoCase(line, QByteArrayLiteral("Confirm"))) {
            confirm = true;
            const int p = PosNoCase(QByteArrayLiteral(" to:"), line);
            if (p > 0)
                replyTo = line.mid(p - 1 + 4).trimmed();
            continue;
        }
        QByteArray verb;
        QByteArray section;
        if (!ParseSectionCommand(line, verb, section)) {
            report += "Syntax error: " + line + "\r\n";
            continue;
        }
        QByteArrayList items;
        // The items of a command run to the next blank line or the next line with a "[". An item
        // can therefore not contain "[" itself: it would be read as a command.
        while (i + 1 < lines.size() && !lines[i + 1].contains('[') && !lines[i + 1].trimmed().isEmpty())
            items.append(lines[++i].trimmed());
        // A line of blanks only is not empty for the test at the top of the loop and would be
        // reported as a syntax error if it were not passed over here.
        if (i + 1 < lines.size() && !lines[i + 1].contains('['))
            ++i;  // the blank line that ended the items

        const bool add = TextEquals(verb, "Add");
        const bool replace = TextEquals(verb, "Replace");
        // The spelling "Retreive" belongs to the message format; changing it would leave blocks
        // written that way unanswered. The items of an unknown verb have been consumed above, so
        // they are not taken for commands.
        const bool retrieve = TextEquals(verb, "Retreive") || TextEquals(verb, "Query");
        if ((add || replace) && !UserIni) {
            WriteDebugLog(2, "Settings message: no user settings file open");
            continue;
        }
        if (add || replace) {
            // One write of the settings file for the command: a write per key rewrites the whole file.
            QList<TIniChange> changes;
            if (replace) {
                // The erasing change has to come first in the list: the protected keys and the new
                // items behind it then go into the emptied section.
                changes.append(TIniChange{section, {}, {}, true});
                report += "  Section [" + section + "] erased\r\n";
                // What a block may not set it may not erase either: those keys are written back.
                QByteArrayList keys;
                // Nothing has been written yet, so the old keys and values can still be read
                // although the erasure is already in the list.
                UserIni->ReadSection(section, keys);
                for (const QByteArray& key : keys)
                    if (!RefusalOf(section, key).isEmpty())
                        changes.append(TIniChange{section, key, UserIni->ReadString(section, key, {})});
            }
            int added = 0;
            for (const QByteArray& item : items) {
                QByteArray key;
                QByteArray value;
                SplitItem(item, key, value);
                if (!item.contains('=') || key.isEmpty()) {
                    report += "Syntax error: " + item + "\r\n";
                    continue;
                }
                const QByteArray refusal = RefusalOf(section, key);
                if (!refusal.isEmpty()) {
                    report += "  [" + StoredIniName(section) + "] " + StoredIniName(key) + " refused: " + refusal + "\r\n";
                    // Decoded quoted-printable text may hold control characters, so both names are
                    // stripped of them before they reach the log.
                    WriteDebugLog(1, "Settings message: [" + StripControlChars(section) + "] " + StripControlChars(key) +
                                         " refused, " + refusal);
                    continue;
                }
                // "Add []" names no section: its items are neither written nor counted.
                if (!section.isEmpty()) {
                    changes.append(TIniChange{section, key, value});
                    ++added;
                }
            }
            // The changes go out together, so after a failed write no parameter is reported as
            // added.
            if (!UserIni->WriteChanges(changes))
                added = 0;
            report += "  " + QByteArray::number(added) + " parameters added to Section [" + section + "]\r\n";
            WriteDebugLog(1, "Settings message: " + QByteArray::number(added) + " keys written to [" + section + "]");
        } else if (retrieve && !from.isEmpty() && UserIni) {
            // Both forms of retrieval pass their values through this. A password that is not set
            // is masked as well, so the reply does not tell whether there is one.
            auto valueText = [&section](const QByteArray& key, const QByteArray& value) {
                return IsPasswordValue(section, key) ? QByteArray(HiddenSettingValue) : value;
            };
            if (!items.isEmpty()) {
                replyBody.append("Retreived parameters from [" + section + "]");
                for (const QByteArray& key : items) {
                    // "<nil>" marks a key that does not exist, as opposed to one with an empty
                    // value. Sent back in an Add command it becomes an empty value, see SplitItem.
                    const QByteArray value = UserIni->ValueExists(section, key)
                                                 ? UserIni->ReadString(section, key, {})
                                                 : QByteArrayLiteral("<nil>");
                    replyBody.append(key + '=' + valueText(key, value));
                }
                report += "  Retrieve message created for Section [" + section + "]\r\n";
            } else {
                replyBody.append("Retreived section [" + section + "]");
                QByteArrayList keys;
                UserIni->ReadSection(section, keys);
                for (const QByteArray& key : keys)
                    replyBody.append(key + '=' + valueText(key, UserIni->ReadString(section, key, {})));
            }
        }
    }
    // A block that only adds or replaces ends here, with or without Confirm: its report is
    // returned to the caller but not mailed.
    if (replyBody.isEmpty())
        return nullptr;
    if (confirm)
        replyBody += TextLines(report);
    auto reply = std::make_unique<TMail>();
    reply->SetHeader("To", replyTo);
    reply->SetHeader("Subject", "Settings Reply Message (" + to + ")");
    reply->Body = replyBody;
    return reply;
}

void ProcessSettingsBlock(const QByteArrayList& lines, const QByteArray& from, const QByteArray& to,
                          QByteArray& report)
{
    std::unique_ptr<TMail> reply = RunSettingsBlock(lines, from, to, report);
    if (!reply)
        return;
    const TSettingsMessageSeams& seams = SettingsMessagesSeams();
    auto post = [&](const QByteArray& source) {
        return seams.PostReply ? seams.PostReply(*reply, source) : RouteMessage(reply.get(), source, "Post");
    };
    // The second source is tried only when posting with the first one failed, so the reply is
    // posted once at most. The reply stays owned by this function.
    if (!post(QByteArrayLiteral("auto")) && !post(QByteArrayLiteral("user")))
        WriteDebugLog(2, "Settings reply to " + reply->GetHeader("To") + " was not posted");
}

// --- Winlink options ---------------------------------------------------------------------------

void ProcessWl2kOptionsMessage(TMail& message)
{
    // The message is taken only when its first line contains "options", in any case and at any
    // place.
    if (message.Body.isEmpty() || PosNoCase(QByteArrayLiteral("options"), message.Body.first()) <= 0)
        return;
    if (!UserIni) {
        WriteDebugLog(2, "Winlink options: no user settings file open");
        return;
    }
    // Any other text that is not empty means off, a misspelt "true" included.
    auto on = [](const QByteArray& v) { return TextEquals(v, "true") || TextEquals(v, "yes") || TextEquals(v, "on"); };
    for (int i = 1; i < message.Body.size(); ++i) {
        const QByteArray& line = message.Body[i];
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        const QByteArray s = Wl2kOptionsSection;
        // Prefix, Suffix and Alternate are handled ahead of the test for an empty value, so
        // "Suffix:" clears the setting. The switches and limits after that test keep their old
        // value when the line gives none. "Attachments: 5000 bytes" stores "5000".
        if (TextEquals(key, "Prefix"))
            UserIni->WriteString(s, "Callsign Prefix", value);
        else if (TextEquals(key, "Suffix"))
            UserIni->WriteString(s, "Callsign Suffix", value);
        else if (TextEquals(key, "Alternate"))
            UserIni->WriteString(s, "Alternate Address", value);
        else if (value.isEmpty())
            continue;
        else if (TextEquals(key, "Whitelist"))
            UserIni->WriteBool(s, "Use Whitelist", on(value));
        else if (TextEquals(key, "Whitelist Notice"))
            UserIni->WriteBool(s, "Whitelist Notice", on(value));
        else if (TextEquals(key, "Spam Threshold"))
            UserIni->WriteString(s, "Spam Level", FirstWord(value));
        else if (TextEquals(key, "Attachments"))
            UserIni->WriteString(s, "Attachment Limit", FirstWord(value));
    }
}

// --- System updates ----------------------------------------------------------------------------

bool ProcessSystemUpdateMessage(TMail& message, bool quiet)
{
    // Works on a reduced copy; the message's own body is not touched.
    QByteArrayList body;
    body.reserve(message.Body.size());
    for (const QByteArray& line : message.Body)
        body.append(ReduceDashRuns(line));
    TUpdateBlock block;
    if (!FindUpdateBlock(body, block))
        return false;
    const QByteArray fileName = ConfineUpdateName(block.name);
    if (fileName.isEmpty())
        return false;

    const QByteArray corrupted = QByteArrayLiteral(
        "Update message has been corrupted!\r\nSend a message to the originator and request a new copy");
    QByteArrayList file;
    // The check value covers the lines with their marks, so it is compared first and the marks are
    // undone only when it agrees.
    if (!CheckValueMatches(block.check, SystemUpdateDigest(block.lines)) || !UnmarkLines(block.lines, file)) {
        WriteDebugLog(2, "System update " + fileName + ": check value or line marks wrong, nothing saved");
        ShowBox(corrupted, sbError, sbOK);
        return false;
    }

    const QByteArray product = SettingsMessagesSeams().ProductName;
    QByteArray target = UserRootPath + fileName;
    // The twin is named before target can change, so it always belongs to the carried name. For a
    // live file the 8 characters of ".sav.txt" are cut off again: "Foo.ini" is saved as
    // "Foo.upd.txt", with the twin "Foo.sav.txt".
    const QByteArray twin = TwinName(target);
    // Never saved over the live settings file of the system it updates.
    if (IsSystemSettingsFile(target))
        target = TwinName(target).chopped(8) + ".upd.txt";
    if (!MayReplace(target))
        return false;
    // An applied update is renamed to its twin, so a file of this date still under the target name
    // is one that was saved and waits for the restart.
    if (SameFileDate(GetStoredFileDate(target), block.date)) {
        ShowBox("The update settings in this message have already been saved\r\nand will become effective when "
                "you close and restart " + product + ".",
                sbInformation, sbOK);
        return false;
    }
    const TDateTime twinDate = GetStoredFileDate(twin);
    // Stays true when a new update arrives in quiet mode, which saves without asking. A repeated
    // or older update is declined in that mode. Notices and errors are shown either way.
    bool save = true;
    if (twinDate != 0 && SameFileDate(twinDate, block.date)) {
        save = !quiet && ShowBox("The update settings in this message have already been processed.\r\n"
                                 "Do you want to save and process them again?",
                                 sbWarning, sbYes | sbNo) == sbYes;
    } else if (qMax(twinDate, GetStoredFileDate(target)) > block.date) {
        // A newer update saved under the target and not yet applied counts as processed too.
        save = !quiet && ShowBox("A newer update message has already been processed.\r\n"
                                 "Do you want to save this message and process it anyway?",
                                 sbWarning, sbYes | sbNo) == sbYes;
    } else if (!quiet) {
        save = ShowBox("Do you want to save the update settings in this message?", sbConfirmation,
                       sbYes | sbNo) == sbYes;
    }
    if (!save)
        return false;

    if (!WriteStringsToFile(target, file, false)) {
        ShowBox("The update settings could not be saved!\r\nCheck the help file for \"Disk errors\"", sbError, sbOK);
        return false;
    }
    // The file's date serves as the version of the update. Left at the time of writing, it would
    // make updates dated before that moment look older than this one.
    SetStoredFileDate(target, block.date);
    TSystemUpdateResult result = TSystemUpdateResult::NoSystem;
    if (SystemsList && SystemsList->ApplySystemUpdateToSystemIni(target, &result)) {
        ShowBox("The " + UpdatedSystemName(fileName) + " system configuration has been updated\r\n"
                "and will be effective when terminal Window is re-opened.",
                sbInformation, sbOK);
        // The old twin has to go first to free the name. The renamed file then records the date of
        // the last applied update for the comparisons above.
        DeleteStoredFile(twin);
        RenameStoredFile(target, twin);
    } else {
        WriteDebugLog(1, "System update " + fileName + " saved, not applied: " +
                             QByteArray(SystemUpdateResultText(result)));
        ShowBox("The update settings in this message have been saved\r\nand will become effective when you close "
                "and restart " + product + ".",
                sbInformation, sbOK);
    }
    // True means saved, whether or not a system took the update over at once.
    return true;
}

// --- Seams ---------------------------------------------------------------------------------------

const TSettingsMessageSeams& SettingsMessageSeams()
{
    return SettingsMessagesSeams();
}

// Replaces the whole set, the product name included. To change one member, start from a copy of
// SettingsMessageSeams().
void SetSettingsMessageSeams(const TSettingsMessageSeams& seams)
{
    SettingsMessagesSeams() = seams;
}

void InstallSettingsMessages()
{
    // Starts from the router's present seams and changes two of them, so that hooks set by others
    // before this call survive.
    TRouterSeams seams = RouterSeams();
    seams.ProcessSettingsMessage = [](TMail& message, const QByteArray&) { return ProcessSettingsMessage(message); };
    seams.Wl2kOptions = [](TMail& message) { ProcessWl2kOptionsMessage(message); };
    SetRouterSeams(seams);
}
