/*
 * Cuts a message's body and drops its attachments where they exceed limits kept in one text file
 * per system. LoadRadioLimits turns that file into a TRadioLimits, cached behind a mutex for as
 * long as the file's date text stays the same. ApplyRadioLimitsWith decodes a MIME message first,
 * measures and cuts the body, then measures the files its reference lines name, and encodes the
 * message again last. A lookup prefers the callsign's own key to the general one and picks the
 * number by the mode's position in a list of mode names.
 */
#include "MessageLimits.h"

#include <QMutex>
#include <QMutexLocker>

#include <map>

#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

// Stands for a line break inside a notice, which is a single line in the limits file.
// FillLimitNotice writes it for "//"; the body notice turns it into CR LF and an attachment notice
// is split at it.
const char LineBreakMark = char(0xB6);

// Lines kept by this test have a "=", so HasName and Value can use its position without checking
// for -1.
bool IsSettingLine(const QByteArray& line)
{
    return !line.isEmpty() && !line.startsWith(';') && line.contains('=');
}

QByteArrayList SplitList(const QByteArray& list)
{
    // NextToken shortens the string it reads from, so the loop works on a copy and ends when that
    // is used up.
    QByteArray rest = list;
    QByteArrayList items;
    while (!rest.isEmpty())
        items.append(NextToken(rest, QByteArrayLiteral(";,")));
    return items;
}

struct TCachedLimits {
    QByteArray DateText;
    TRadioLimits Limits;
};

QMutex& CacheLock()
{
    // Built on first use, so it is ready whatever the order of static initialisation. Hold it for
    // every use of Cache().
    static QMutex lock;
    return lock;
}

// Keyed by file name as well as date, so two systems' files never share an entry.
std::map<QByteArray, TCachedLimits>& Cache()
{
    static std::map<QByteArray, TCachedLimits> cache;
    return cache;
}

// The last line gets its CR LF too, and the breaks count towards the body limit: lines of 10 and 5
// bytes measure 19.
QByteArray BodyText(const QByteArrayList& body)
{
    QByteArray text;
    for (const QByteArray& line : body)
        text += line + "\r\n";
    return text;
}

} // namespace

QByteArray FormatLimitKilo(double kilo)
{
    return TrimBlanks(FloatToFixedWidth(4, 1, kilo)) + 'K';
}

QByteArray FillLimitNotice(const QByteArray& notice, const TLimitNoticeValues& values)
{
    QByteArray text = notice;
    ReplaceAllNoCase("%filename%", values.FileName, text);
    // The added 0.1 keeps a file just over its limit from showing the same figure as the limit:
    // 5001 bytes against 5000 gives 5.101 and 5.0 before formatting.
    ReplaceAllNoCase("%filesize%", FormatLimitKilo(double(values.FileSize) / 1000.0 + 0.1), text);
    ReplaceAllNoCase("%ext%", values.Ext, text);
    ReplaceAllNoCase("%limit%", FormatLimitKilo(double(values.Limit) / 1000.0), text);
    ReplaceAllNoCase("%filesizebytes%", QByteArray::number(values.FileSize), text);
    ReplaceAllNoCase("%limitbytes%", QByteArray::number(values.Limit), text);
    ReplaceAllNoCase("%mode%", values.Mode, text);
    ReplaceAllNoCase("%system%", values.System, text);
    ReplaceAllNoCase("%programname%", values.ProgramName, text);
    ReplaceAllNoCase("%usercallsign%", values.UserCallsign, text);
    ReplaceAllNoCase("%stationcallsign%", values.StationCallsign, text);
    // Comes last, so a "//" brought in by one of the values becomes a break as well.
    ReplaceAllNoCase("//", QByteArray(1, LineBreakMark), text);
    return text;
}

// --- TRadioLimits ---

void TRadioLimits::SetLines(const QByteArrayList& lines)
{
    lines_.clear();
    for (const QByteArray& line : lines)
        if (IsSettingLine(line))
            lines_.append(line);
}

// Tells a key with an empty value from an absent one, which Value cannot: it returns an empty text
// for both.
bool TRadioLimits::HasName(const QByteArray& name) const
{
    for (const QByteArray& line : lines_) {
        const int eq = line.indexOf('=');
        if (TextEquals(line.left(eq), name))
            return true;
    }
    return false;
}

// The first matching line wins, and only its first "=" separates, so the value may contain more of
// them.
QByteArray TRadioLimits::Value(const QByteArray& name) const
{
    for (const QByteArray& line : lines_) {
        const int eq = line.indexOf('=');
        if (TextEquals(line.left(eq), name))
            return line.mid(eq + 1);
    }
    return QByteArray();
}

// Counts from 1, leaving 0 for a mode not in the list. A "mode-names" line replaces the default
// names as a whole, which shifts the meaning of each limit list in the file.
int TRadioLimits::ModeIndex(const QByteArray& mode) const
{
    const QByteArray names = HasName("mode-names") ? Value("mode-names") : QByteArray(DefaultLimitModeNames);
    const QByteArrayList items = SplitList(names);
    for (int i = 0; i < items.size(); ++i)
        if (TextEquals(items.at(i), mode))
            return i + 1;
    return 0;
}

// With mode names "A;B", mode B has index 2 and takes 5000 from "3000;5000". An unknown mode, a
// list too short for it, and a text that is no number or a negative one mean no limit; 0 is a real
// limit.
qint64 TRadioLimits::LimitFromList(const QByteArray& list, const QByteArray& mode) const
{
    const int index = ModeIndex(mode);
    const QByteArrayList items = SplitList(list);
    if (index == 0 || index > items.size())
        return NoRadioLimit;
    bool ok = false;
    const qint64 value = TrimBlanks(items.at(index - 1)).toLongLong(&ok);
    return ok && value >= 0 ? value : NoRadioLimit;
}

qint64 TRadioLimits::BodyLimit(const QByteArray& callsign, const QByteArray& mode) const
{
    QByteArray key = callsign + ".body-limit";
    // A callsign key that exists is final: if its list has no number for the mode, the general key
    // is not tried.
    if (callsign.isEmpty() || !HasName(key))
        key = QByteArrayLiteral("body-limit");
    if (!HasName(key))
        return NoRadioLimit;
    return LimitFromList(Value(key), mode);
}

qint64 TRadioLimits::AttachmentLimit(const QByteArray& callsign, const QByteArray& ext, const QByteArray& mode) const
{
    QByteArray key = callsign + '.' + ext;
    if (callsign.isEmpty() || !HasName(key))
        key = ext;
    // Unlike the body, an extension without a key gets 0 and not NoRadioLimit, so unlisted types
    // are refused. So is a file without an extension.
    if (ext.isEmpty() || !HasName(key))
        return 0;
    return LimitFromList(Value(key), mode);
}

QByteArray TRadioLimits::Notice(const QByteArray& name) const
{
    // A key present with an empty value gives an empty notice and not the default text.
    if (HasName(name))
        return Value(name);
    if (TextEquals(name, "body-size-notice"))
        return DefaultBodySizeNotice;
    if (TextEquals(name, "att-size-notice"))
        return DefaultAttSizeNotice;
    if (TextEquals(name, "att-type-notice"))
        return DefaultAttTypeNotice;
    return QByteArray();
}

// --- The file and its cache ---

QByteArray LimitsFileName(const QByteArray& systemName)
{
    return UserRootPath + "Limits." + systemName + ".txt";
}

TRadioLimits LoadRadioLimits(const QByteArray& systemName)
{
    const QByteArray fileName = LimitsFileName(systemName);
    if (!StoredFileExists(fileName) || GetStoredFileSize(fileName) == 0)
        return TRadioLimits();
    // Read before the contents: if the file changes in between, the cached date is the older one
    // and the next call reads the file again.
    const QByteArray dateText = GetFileDateText(fileName);
    // Held until the return, as the iterator and the entry reference point into the shared map;
    // callers get a copy.
    QMutexLocker locker(&CacheLock());
    auto it = Cache().find(fileName);
    if (it != Cache().end() && it->second.DateText == dateText)
        return it->second.Limits;
    QByteArrayList lines;
    // A failed read leaves the cache as it was, so the next call tries again.
    if (!ReadFileToStrings(fileName, &lines)) {
        WriteDebugLog(2, "Limits file could not be read: " + fileName);
        return TRadioLimits();
    }
    TCachedLimits& entry = Cache()[fileName];
    entry.DateText = dateText;
    entry.Limits.SetLines(lines);
    return entry.Limits;
}

void ClearRadioLimitsCache()
{
    QMutexLocker locker(&CacheLock());
    Cache().clear();
}

// --- Applying them ---

bool ApplyRadioLimits(TMail& message, const TLimitsContact& contact)
{
    return ApplyRadioLimitsWith(message, contact, LoadRadioLimits(contact.SystemName));
}

// True when the body was cut or an attachment dropped. Empty limits leave the message untouched,
// without even decoding it.
bool ApplyRadioLimitsWith(TMail& message, const TLimitsContact& contact, const TRadioLimits& limits,
                          const QByteArray& tempFolder)
{
    if (limits.IsEmpty())
        return false;
    const QByteArray folder = tempFolder.isEmpty() ? FileTempFolder() : tempFolder;
    // Remembered because decoding changes the message; it also decides whether to encode at the
    // end, which happens even when nothing was cut.
    const bool mime = CheckMimeEnding(message);
    if (mime)
        MimeDecodeMail(message, folder);

    TLimitNoticeValues values;
    values.Mode = contact.LinkMode;
    values.System = contact.SystemName;
    values.ProgramName = contact.ProgramName;
    values.UserCallsign = contact.RemoteCall;
    values.StationCallsign = contact.MyCall;

    bool cut = false;
    const qint64 bodyLimit = limits.BodyLimit(contact.RemoteCall, contact.LinkMode);
    if (bodyLimit != NoRadioLimit) {
        // The reference lines leave the body as files: they are not its text, and a cut keeps them
        // (after the notice) for the attachment limits below.
        QByteArrayList textLines, refLines;
        std::vector<bool> isRef(message.Body.size(), false);
        for (const TAttachmentRef& ref : GetAttachmentRefs(message.Body))
            isRef[ref.Line] = true;
        for (qsizetype i = 0; i < message.Body.size(); ++i)
            (isRef[i] ? refLines : textLines).append(message.Body[i]);
        const QByteArray text = BodyText(textLines);
        if (text.size() > bodyLimit) {
            values.Limit = bodyLimit;
            QByteArray notice = FillLimitNotice(limits.Notice("body-size-notice"), values);
            notice.replace(LineBreakMark, "\r\n");
            // The limit applies to the kept text only; the notice comes on top. The cut counts
            // bytes and may fall inside a line, and the notice follows directly unless it starts
            // with a break. A limit of 0 leaves just the notice.
            const QByteArray cutText = TrimBlanks(text.left(bodyLimit)) + notice + "\r\n";
            message.Body = SplitTextLines(cutText) + refLines;
            cut = true;
            WriteDebugLog(3, "Radio limits: body cut to " + QByteArray::number(bodyLimit) + " bytes");
        }
    }

    // The reference line of a dropped attachment goes wherever it stands (also as the first body
    // line) and its notice follows the body; a notice line in the form of a reference is looked at
    // in its turn, after those of the body. The lines go in one step at the end.
    std::vector<TAttachmentRef> refs = GetAttachmentRefs(message.Body);
    // Taken before the loop, which appends references found in notices: an index below this
    // belongs to the body.
    const size_t bodyRefs = refs.size();
    QByteArrayList notices;
    std::vector<int> dropped;
    // Goes by index and copies the fields it needs, since push_back below may move the vector's
    // elements.
    for (size_t k = 0; k < refs.size(); ++k) {
        QByteArray path = refs[k].Path;
        const QByteArray name = refs[k].Name;
        // The file the link would carry, found as the senders find it (the Files folder, a file
        // handle); else a bare name is one decoded into the temporary folder.
        QByteArray sent = path;
        if (ResolveAttachmentPath(sent, refs[k].AlternativeName) && StoredFileExists(sent))
            path = sent;
        else if (ExtractPathPart(path).isEmpty())
            path = folder + path;
        const qint64 size = GetStoredFileSize(path);
        // The name shown to the reader decides the type, and the stored path only when there is
        // none.
        const QByteArray ext = ExtractFileExtNoDot(name.isEmpty() ? path : name);
        const qint64 limit = limits.AttachmentLimit(contact.RemoteCall, ext, contact.LinkMode);
        // A limit of 0 is exceeded by any file that is not empty, which is how a refused type gets
        // dropped.
        if (size == 0 || limit == NoRadioLimit || size <= limit)
            continue;
        values.FileName = name.isEmpty() ? ExtractNamePart(path) : name;
        values.FileSize = size;
        values.Ext = ext;
        values.Limit = limit;
        const QByteArray notice =
            FillLimitNotice(limits.Notice(limit != 0 ? "att-size-notice" : "att-type-notice"), values);
        dropped.push_back(refs[k].Line);
        for (const QByteArray& part : notice.split(LineBreakMark)) {
            const QByteArray line = TrimBlanks(part);
            // A reference in the notice of a notice's own reference stays text: the same notice
            // would come again and again.
            if (k < bodyRefs) {
                for (TAttachmentRef ref : GetAttachmentRefs({line})) {
                    // The line number this notice line will have once the notices follow the body:
                    // with 20 body lines and 3 notices so far it is 23. This holds because the
                    // body is not changed inside the loop and the line is appended only
                    // afterwards.
                    ref.Line = int(message.Body.size() + notices.size());
                    refs.push_back(ref);
                }
            }
            notices.append(line);
        }
        cut = true;
        WriteDebugLog(3, "Radio limits: attachment dropped: " + values.FileName);
    }
    if (!dropped.empty()) {
        // The notices must join the body before the flags are sized, as a dropped line may be one
        // of them. Removing all lines in one pass keeps the collected line numbers valid.
        message.Body += notices;
        std::vector<bool> gone(message.Body.size(), false);
        for (int line : dropped)
            gone[line] = true;
        QByteArrayList kept;
        kept.reserve(message.Body.size() - qsizetype(dropped.size()));
        for (qsizetype i = 0; i < message.Body.size(); ++i)
            if (!gone[i])
                kept.append(message.Body[i]);
        message.Body = kept;
    }

    if (mime)
        MimeEncodeMail(message, folder);
    return cut;
}
