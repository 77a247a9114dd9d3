/*
 * Merges catalog lists that arrive by mail into the catalog files on disk. QueueCatalogUpdate
 * copies a mail into a locked queue and wakes a single worker thread, whose Loop hands the mails
 * in order to ApplyCatalogUpdate. That function picks one of three merges by subject and sender:
 * inquiry lists, bulletin lists or Loggrove catalogs. Each merge reads the old catalog, builds a
 * TCatalogList from it and the mail, and writes the result back. IsCatalogUpdateMessage is meant
 * to be asked before queueing, since QueueCatalogUpdate does not look at the kind of mail.
 * InstallCatalogServices connects these functions to the router and the catalog code.
 */
#include "CatalogUpdate.h"

#include "Addresses.h"
#include "CatalogFiles.h"
#include "CatalogMigration.h"
#include "CatalogTree.h"
#include "Callsigns.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "Event.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "Router.h"
#include "RunState.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <deque>
#include <exception>
#include <memory>

// Atomic because the worker writes it without holding the state lock.
std::atomic<bool> CatalogUpdateBusy{false};
// Raised at the end of each round of the worker, whatever the single merges returned.
std::atomic<bool> CatalogsUpdated{false};

namespace {

constexpr int CatalogUpdateStopTimeoutMs = 10000;

// How a merge ended. Skipped leaves the old file alone because the list is older. Malformed means
// that a name, the heading line or a column could not be found or used, and it is the one result
// that makes ApplyCatalogUpdate keep the mail aside. Failed means that the catalog could not be
// written.
enum class TMerge { Written, Skipped, Malformed, Failed };

bool BeginsNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

// Accepts complete lists and updates alike. ApplyCatalogUpdate tells them apart by the word UPDATE
// alone, so a subject with both words counts as an update.
bool IsInquirySubject(const QByteArray& subject)
{
    return BeginsNoCase(subject, QByteArrayLiteral("INQUIRY: ")) &&
           (PosNoCase(QByteArrayLiteral("LIST"), subject) > 0 || PosNoCase(QByteArrayLiteral("UPDATE"), subject) > 0);
}

// The whole trimmed subject has to match, so a subject with other text in front or behind is not
// taken for a list.
bool IsBulletinListSubject(const QByteArray& subject)
{
    const QByteArray s = TrimBlanks(subject);
    return TextEquals(s, QByteArrayLiteral("LB List Update")) || TextEquals(s, QByteArrayLiteral("LB 0 List Update")) ||
           TextEquals(s, QByteArrayLiteral("WX List Update"));
}

// Subject and sender must both fit. IsCatalogUpdateMessage makes no call sign check for this kind,
// so the sender address is what decides.
bool IsLoggroveCatalogMail(TMail& message)
{
    return BeginsNoCase(message.GetHeader(QByteArrayLiteral("Subject")), QByteArrayLiteral("Loggrove Catalog")) &&
           IsLoggroveSenderAddress(ExtractAddress(message.GetHeader(QByteArrayLiteral("From"))));
}

// A code from a mail can become an entry: not empty, no "=", no control byte, not a header.
bool IsStorableCode(const QByteArray& code)
{
    if (code.isEmpty() || code.startsWith('~') || code.contains('='))
        return false;
    // Without the cast, a byte from 0x80 up would be negative where char is signed and would be
    // refused as a control byte.
    for (char c : code)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// 1-based position of the word in the line at or after `from`; 0 when absent.
int ColumnStart(const QByteArray& line, const char* word, int from)
{
    // When a word is missing, its 0 makes the caller's next search start at column 1 again, and
    // that search may well succeed. Testing just the last column would therefore not show the gap.
    return PosFrom(from, QByteArray(word), line);
}

// Fields from `first` on of a value, with the "|" in front; empty when it has fewer fields.
QByteArray FieldsFrom(const QByteArray& value, int first)
{
    // For "a|b|c|d|e" and first 5, the fourth "|" is at position 8, so the result is "|e", which
    // can be appended directly to a value.
    const int position = FindDelimiterPosition(value, first - 1, '|');
    return position > value.size() ? QByteArray() : value.mid(position - 1);
}

// The entry lines of a catalog being built, with an index by code (without regard to case).
class TCatalogList
{
public:
    explicit TCatalogList(QByteArrayList lines = {})
    {
        for (QByteArray& line : lines)
            Append(line);
    }
    // A code appended twice keeps both lines, and lookups go to the later one. Set avoids this by
    // replacing the line it finds.
    void Append(const QByteArray& line)
    {
        if (!IsCatalogHeaderLine(line) && line.contains('='))
            index_.insert(AsciiUpperText(CatalogLineCode(line)), int(lines_.size()));
        lines_.append(line);
    }
    bool Has(const QByteArray& code) const { return index_.contains(AsciiUpperText(code)); }
    QByteArray Value(const QByteArray& code) const
    {
        const int i = index_.value(AsciiUpperText(code), -1);
        return i < 0 ? QByteArray() : CatalogLineValue(lines_.at(i));
    }
    // A known code keeps its place in the list but takes the spelling given now. A new or removed
    // code goes to the end.
    void Set(const QByteArray& code, const QByteArray& value)
    {
        const int i = index_.value(AsciiUpperText(code), -1);
        if (i < 0)
            Append(code + '=' + value);
        else
            lines_[i] = code + '=' + value;
    }
    void SetWhenAbsent(const QByteArray& code, const QByteArray& value)
    {
        if (!Has(code))
            Set(code, value);
    }
    void Remove(const QByteArray& code)
    {
        const auto found = index_.find(AsciiUpperText(code));
        if (found == index_.end())
            return;
        lines_[found.value()] = QByteArray();  // dropped on output
        index_.erase(found);
    }
    int EntryCount() const { return int(index_.size()); }
    void SetHeader(const QByteArray& key, const QByteArray& value)
    {
        for (QByteArray& line : lines_)
            if (IsCatalogHeaderLine(line) && TextEquals(CatalogLineCode(line), key)) {
                line = key + '=' + value;
                return;
            }
        // A new header goes right behind the last header, or to the top when there is none, so it
        // does not land among the entries.
        int end = 0;
        for (int i = 0; i < lines_.size(); ++i)
            if (IsCatalogHeaderLine(lines_[i]))
                end = i + 1;
        lines_.insert(end, key + '=' + value);
        // The insertion moved the lines below it down by one, so the stored positions would now
        // name the wrong lines.
        Reindex();
    }
    QByteArrayList Entries() const
    {
        QByteArrayList out;
        for (const QByteArray& line : lines_)
            if (!line.isNull() && !IsCatalogHeaderLine(line))
                out.append(line);
        return out;
    }
    QByteArrayList Lines() const
    {
        QByteArrayList out;
        for (const QByteArray& line : lines_)
            if (!line.isNull())
                out.append(line);
        return out;
    }

private:
    // Needed after each change that shifts lines. Null lines are left out here, or a removed entry
    // could be found again.
    void Reindex()
    {
        index_.clear();
        for (int i = 0; i < lines_.size(); ++i)
            if (!lines_[i].isNull() && !IsCatalogHeaderLine(lines_[i]) && lines_[i].contains('='))
                index_.insert(AsciiUpperText(CatalogLineCode(lines_[i])), i);
    }

    // A removed entry stays as a null line, so the positions held in index_ remain valid; Entries
    // and Lines leave such lines out. The test is for null, so an empty line that is not null is
    // still written.
    QByteArrayList lines_;
    // Upper-case code to position in lines_. Headers and lines without "=" stay in lines_ but are
    // not indexed, so Has and EntryCount do not see them.
    QHash<QByteArray, int> index_;
};

// Sets the entry (when absent) with the subscription fields of the old entry of the same code.
void SetWithOldSubscription(TCatalogList& list, const TCatalogList& old, int firstSubscriptionField,
                            const QByteArray& code, const QByteArray& value)
{
    // The first value set for a code wins, so a mail that names a code twice cannot replace the
    // earlier line.
    if (list.Has(code))
        return;
    QByteArray v = value;
    if (old.Has(code)) {
        const QByteArray before = old.Value(code);
        // Carries three fields: 5 to 7 for an inquiry catalog, 7 to 9 for a bulletin catalog. An
        // empty old field leaves the new value as it is.
        for (int k = firstSubscriptionField; k < firstSubscriptionField + 3; ++k) {
            const QByteArray field = GetDelimitedField(before, k, '|');
            if (!field.isEmpty())
                SetDelimitedField(field, v, k, '|');
        }
    }
    list.Set(code, v);
}

QByteArray NoQuotes(const QByteArray& text)
{
    QByteArray out = text;
    out.replace('"', QByteArray());
    return out;
}

// "~" headers of the old catalog.
QByteArrayList ReadOldCatalog(const QByteArray& file, bool* readable = nullptr)
{
    QByteArrayList lines;
    // A failed read does not stop the merge. Callers that must tell an unreadable catalog from an
    // empty one ask for the flag.
    const bool ok = ReadCatalogFile(file, lines);
    if (readable)
        *readable = ok;
    return lines;
}

// Builds the catalog anew from the mail instead of editing the old one. A full list drops the old
// entries that the mail does not name, while an update puts them back in the last loop. In both
// cases a code that the mail still names keeps its subscription fields.
TMerge MergeInquiry(const QByteArray& name, const QByteArray& listDate, bool full, bool global,
                    const QByteArrayList& body)
{
    const QByteArray file = CatalogFilePath({QByteArrayLiteral("WL2K"), name});
    if (file.isEmpty()) {
        WriteDebugLog(1, "Catalog update: list name \"" + name + "\" cannot name a catalog");
        return TMerge::Malformed;
    }
    const QByteArrayList oldLines = ReadOldCatalog(file);
    TCatalogList old(oldLines);
    TCatalogList list;
    list.Append(QByteArrayLiteral("~ColNames=Request|ID Code|Category|Description|Size|Date"));
    // The headers are written afresh, so the column widths have to be fetched from the old file or
    // they would be lost.
    const QByteArray widths = CatalogHeaderValue(oldLines, QByteArrayLiteral("~ColWidth"));
    if (!widths.isEmpty())
        list.Append("~ColWidth=" + widths);
    list.Append("~Date=" + listDate);
    list.Append(QByteArrayLiteral("~Format=WL2K"));

    // The dates stand above the CATEGORY line, so the search ends there and list lines are not
    // mistaken for them. The offsets 10 and 16 are the lengths of "Processed:" and
    // "Global_Modified:".
    int header = -1;
    for (int i = 0; i < body.size(); ++i) {
        const QByteArray& line = body.at(i);
        if (BeginsNoCase(line, QByteArrayLiteral("CATEGORY"))) {
            header = i;
            break;
        }
        if (BeginsNoCase(line, QByteArrayLiteral("Processed:")))
            list.SetHeader(QByteArrayLiteral("~List Date"), TrimBlanks(line.mid(10)));
        else if (global && BeginsNoCase(line, QByteArrayLiteral("Global_Modified:")))
            list.SetHeader(QByteArrayLiteral("~Global Date"), TrimBlanks(line.mid(16)));
    }
    if (global) {
        const TDateTime newDate = ParseDateTimeText(CatalogHeaderValue(list.Lines(), QByteArrayLiteral("~Global Date")));
        const TDateTime oldDate = ParseDateTimeText(CatalogHeaderValue(oldLines, QByteArrayLiteral("~Global Date")));
        // A date of 0 on either side counts as unknown and lets the merge go on; equal dates are
        // merged again. This test comes before the one for the CATEGORY line, so an older list
        // ends as Skipped even when it has no such line.
        if (newDate != 0 && oldDate != 0 && newDate < oldDate) {
            ShowCatalogStatus(2, QByteArrayLiteral("Global update skipped, list is older"));
            WriteDebugLog(2, QByteArrayLiteral("Global update skipped, list is older"));
            return TMerge::Skipped;
        }
    }
    if (header < 0) {
        WriteDebugLog(1, QByteArrayLiteral("Catalog update: inquiry list without a CATEGORY line"));
        return TMerge::Malformed;
    }
    const QByteArray& head = body.at(header);
    // Column positions come from the heading line, so a list with other widths still fits. Each
    // search starts to the right of the heading found before it, which also fixes the order of the
    // columns.
    const int category = ColumnStart(head, "CATEGORY", 1);
    const int id = ColumnStart(head, "INQUIRY_ID", category + 1);
    const int subject = ColumnStart(head, "SUBJECT", id + 1);
    const int size = ColumnStart(head, "SIZE", subject + 1);
    const int originated = ColumnStart(head, "ORIGINATED", size + 1);
    if (category == 0 || id == 0 || subject == 0 || size == 0 || originated == 0) {
        WriteDebugLog(1, "Catalog update: inquiry list columns not found in \"" + head + '"');
        return TMerge::Malformed;
    }

    // The leading "|" leaves field 1, the category, empty and puts the text into field 2, the
    // description. Both entries are set before the mail is read, so a mailed line with one of
    // these codes is passed over.
    SetWithOldSubscription(list, old, 5, QByteArrayLiteral("UPDATE"), QByteArrayLiteral("|Request an update from WL2K"));
    SetWithOldSubscription(list, old, 5, QByteArrayLiteral("LIST"), QByteArrayLiteral("|Request a complete new list"));

    const int total = int(body.size());
    int skipped = 0;
    for (int i = header + 1; i < total; ++i) {
        const QByteArray& line = body.at(i);
        // Reports every 100th line after the heading and the last one. It stands before the skips,
        // so the final count is shown even when the last line is blank.
        if ((i - header) % 100 == 0 || i == total - 1)
            ShowCatalogStatus(2, "Updating Global Catalog " + QByteArray::number(i + 1) + '/' + QByteArray::number(total));
        if (line.startsWith('[') || TrimBlanks(line).isEmpty())
            continue;
        // EntryCount counts distinct codes, with UPDATE and LIST among them. Lines past the limit
        // are counted for the log.
        if (list.EntryCount() >= MaxCatalogMergeEntries) {
            ++skipped;
            continue;
        }
        const QByteArray code = NoQuotes(CutCatalogColumn(line, id, subject));
        QByteArray rest = CutCatalogColumn(line, originated, 0);
        const QByteArray marker = TrimBlanks(CutBetween(QByteArrayLiteral("["), QByteArrayLiteral("]"), rest));
        if (!IsStorableCode(code)) {
            ++skipped;
            continue;
        }
        // A global merge takes only lines marked "G", and any other merge only lines without that
        // mark. A code already in the list is passed over as well, so its first line counts.
        if (list.Has(code) || TextEquals(marker, QByteArrayLiteral("G")) != global)
            continue;
        QByteArray value;
        SetDelimitedField(NoQuotes(CutCatalogColumn(line, category, id)), value, 1, '|');
        SetDelimitedField(NoQuotes(CutCatalogColumn(line, subject, size)), value, 2, '|');
        SetDelimitedField(NoQuotes(CutCatalogColumn(line, size, originated)), value, 3, '|');
        SetDelimitedField(NoQuotes(TrimBlanks(rest)), value, 4, '|');
        if (old.Has(code)) {
            // Fields 1 to 4 come from the mail. The old text from field 5 on, which holds the
            // subscription, is added with its leading "|".
            value += FieldsFrom(old.Value(code), 5);
            // The carry-over below overwrites with Set, so an entry left in old would put its
            // former text back over this line.
            old.Remove(code);
        }
        list.Set(code, value);
    }
    if (skipped > 0)
        WriteDebugLog(1, "Catalog update: " + QByteArray::number(skipped) + " inquiry lines skipped in " + file);

    if (!full) {
        for (const QByteArray& line : old.Entries()) {
            const QByteArray code = CatalogLineCode(line);
            // LIST was set above together with its old subscription, so codes that begin with it
            // are not brought over again.
            if (!line.contains('=') || BeginsNoCase(code, QByteArrayLiteral("LIST")))
                continue;
            QByteArray value = CatalogLineValue(line);
            QByteArray fifth = GetDelimitedField(value, 5, '|');
            if (fifth.contains('[')) {
                const QByteArray marker = TrimBlanks(CutBetween(QByteArrayLiteral("["), QByteArrayLiteral("]"), fifth));
                // An old entry with a marker for the other kind of list is dropped here. One
                // without a bracket in field 5 is carried over unchanged.
                if (TextEquals(marker, QByteArrayLiteral("G")) != global)
                    continue;
                SetDelimitedField(TrimBlanks(fifth), value, 5, '|');
            }
            list.Set(code, value);
        }
    }
    return WriteCatalogFile(file, list.Lines()) ? TMerge::Written : TMerge::Failed;
}

QByteArray CutColumnTo(const QByteArray& line, int start, int endInclusive)
{
    // Both ends are 1-based and included: start 5 and end 8 read four characters from offset 4. A
    // column that ends before it starts is empty, and mid copes with a line that is too short to
    // reach it.
    if (start < 1 || endInclusive < start)
        return QByteArray();
    return TrimBlanks(line.mid(start - 1, endInclusive - start + 1));
}

// Like MergeInquiry, but with one catalog file for each sending station, and with the subject
// instead of a flag saying whether the list is complete. All names and columns are checked before
// anything is written, so a malformed mail leaves the old file untouched.
TMerge MergeBulletins(TMail& message)
{
    const QByteArrayList& body = message.Body;
    int header = -1;
    for (int i = 0; i < body.size() && header < 0; ++i)
        if (BeginsNoCase(body.at(i), QByteArrayLiteral("NUMBER")))
            header = i;
    if (header < 0) {
        WriteDebugLog(1, QByteArrayLiteral("Catalog update: bulletin list without a NUMBER line"));
        return TMerge::Malformed;
    }
    QByteArray subject = TrimBlanks(message.GetHeader(QByteArrayLiteral("Subject")));
    // For "LB 0 List Update" the position is 5, so the first 4 characters, "LB 0", become the
    // kind. It is used again at the end to decide whether old entries stay.
    const int at = PosNoCase(QByteArrayLiteral(" List Update"), subject);
    const QByteArray kind = at > 0 ? TrimBlanks(subject.left(at - 1)) : QByteArray();
    if (PosNoCase(QByteArrayLiteral("LB"), kind) == 0 && PosNoCase(QByteArrayLiteral("WX"), kind) == 0) {
        WriteDebugLog(1, "Catalog update: \"" + subject + "\" names no bulletin list");
        return TMerge::Malformed;
    }
    const QByteArray station = TrimBlanks(CatalogSenderStation(message));
    const QByteArray file = CatalogFilePath({QByteArrayLiteral("Winlink"), station});
    if (file.isEmpty()) {
        WriteDebugLog(1, "Catalog update: station \"" + station + "\" cannot name a catalog");
        return TMerge::Malformed;
    }
    const QByteArrayList oldLines = ReadOldCatalog(file);
    const TCatalogList old(oldLines);
    TCatalogList list;
    list.Append(QByteArrayLiteral("~ColNames=Request|Number|To|From|At|Description|Size|Date"));
    const QByteArray widths = CatalogHeaderValue(oldLines, QByteArrayLiteral("~ColWidth"));
    if (!widths.isEmpty())
        list.Append("~ColWidth=" + widths);
    list.Append("~Date=" + message.GetHeader(QByteArrayLiteral("X-Date")));
    list.Append(QByteArrayLiteral("~Format=Winlink"));
    // Three leading "|" leave To, From and At empty and put the text into field 4, the
    // description. Size and date take fields 5 and 6, so the subscription starts at 7 here.
    SetWithOldSubscription(list, old, 7, QByteArrayLiteral("LB"), QByteArrayLiteral("|||Request additions to this list"));
    SetWithOldSubscription(list, old, 7, QByteArrayLiteral("LB 0"), QByteArrayLiteral("|||Request a complete new list"));
    SetWithOldSubscription(list, old, 7, QByteArrayLiteral("WX"),
                           QByteArrayLiteral("|||Request an update of Weather Bulletins"));

    const QByteArray& head = body.at(header);
    const int number = ColumnStart(head, "NUMBER", 1);
    const int ts = ColumnStart(head, "TS", number + 1);
    // The size column is read from one character left of its heading. With SIZE at 20 this gives
    // 19, and the search for TO starts at 21, just after the S. A missing SIZE gives -1, which is
    // why the test below is for less than 1.
    const int size = ColumnStart(head, "SIZE", ts + 1) - 1;
    const int to = ColumnStart(head, "TO", size + 2);
    const int from = ColumnStart(head, "FROM", to + 1);
    const int atColumn = ColumnStart(head, "AT", from + 1);
    const int filed = ColumnStart(head, "FILED", atColumn + 1);
    const int subjectColumn = ColumnStart(head, "SUBJECT", filed + 1);
    if (ts == 0 || size < 1 || to == 0 || from == 0 || atColumn == 0 || filed == 0 || subjectColumn == 0) {
        WriteDebugLog(1, "Catalog update: bulletin list columns not found in \"" + head + '"');
        return TMerge::Malformed;
    }
    int skipped = 0;
    for (int i = header + 1; i < body.size(); ++i) {
        const QByteArray& line = body.at(i);
        if (line.startsWith('[') || TrimBlanks(line).isEmpty())
            continue;
        const QByteArray code = CutCatalogColumn(line, number, ts);
        if (!IsStorableCode(code) || list.EntryCount() >= MaxCatalogMergeEntries) {
            ++skipped;
            continue;
        }
        QByteArray value;
        // The fields follow ~ColNames, not the order in the mail: size stands before TO in the
        // list but is stored as field 5, behind the subject. The TS column serves only as the
        // right edge of the number and is not stored.
        SetDelimitedField(CutCatalogColumn(line, to, from), value, 1, '|');
        SetDelimitedField(CutCatalogColumn(line, from, atColumn), value, 2, '|');
        SetDelimitedField(CutCatalogColumn(line, atColumn, filed), value, 3, '|');
        // The subject ends at column 80; text beyond it is not stored.
        SetDelimitedField(CutColumnTo(line, subjectColumn, 80), value, 4, '|');
        SetDelimitedField(CutCatalogColumn(line, size, to), value, 5, '|');
        SetDelimitedField(CutCatalogColumn(line, filed, subjectColumn), value, 6, '|');
        SetWithOldSubscription(list, old, 7, code, value);
    }
    if (skipped > 0)
        WriteDebugLog(1, "Catalog update: " + QByteArray::number(skipped) + " bulletin lines skipped in " + file);
    // A complete "LB 0" list lets the old entries go. After any other list they are added behind
    // the new lines, and where both have a code the line from the mail stays.
    if (PosNoCase(QByteArrayLiteral("LB 0"), kind) == 0)
        for (const QByteArray& line : old.Entries())
            if (line.contains('='))
                list.SetWhenAbsent(CatalogLineCode(line), CatalogLineValue(line));
    return WriteCatalogFile(file, list.Lines()) ? TMerge::Written : TMerge::Failed;
}

// The entries end at the first such line. Text below it could contain "=" and would otherwise be
// stored as an entry.
bool IsLoggroveEnd(const QByteArray& line)
{
    return line.startsWith("----") || line.startsWith("====") || line.startsWith("****");
}

// A Loggrove value that asks for the entry's removal: its first field reads "delete".
bool IsLoggroveDelete(const QByteArray& value)
{
    return TextEquals(TrimBlanks(GetDelimitedField(value, 1, '|')), QByteArrayLiteral("delete"));
}

// Applies the "code=value" lines of the mail to the old catalog, or to a fresh one when the list
// is complete. The body is gone through twice because ~Type and ~Date may stand on any line above
// the end mark, and ~Type decides which list the entries go into.
TMerge MergeLoggrove(TMail& message)
{
    const QByteArray file = UserRootPath + LoggroveCatalogName;
    bool readable = false;
    const QByteArrayList oldLines = ReadOldCatalog(file, &readable);
    const QByteArray widths = CatalogHeaderValue(oldLines, QByteArrayLiteral("~ColWidth"));
    QByteArray date = FormatTimeStamp(false, false, ProgramNow());
    // Without a readable catalog there is nothing to update, so the mail is then used as a
    // complete list even if it does not say so.
    bool complete = !readable;

    int end = 0;
    while (end < message.Body.size() && !IsLoggroveEnd(message.Body.at(end)))
        ++end;
    const QByteArrayList lines = message.Body.mid(0, end);
    for (const QByteArray& line : lines) {
        if (line.startsWith('/') || line.startsWith(';') || !line.contains('='))
            continue;
        const QByteArray key = CatalogLineCode(line);
        const QByteArray value = CatalogLineValue(line);
        if (TextEquals(key, QByteArrayLiteral("~Update Date")) || TextEquals(key, QByteArrayLiteral("~Date")))
            date = TrimBlanks(value);
        else if (TextEquals(key, QByteArrayLiteral("~Type")) && PosNoCase(QByteArrayLiteral("New"), value) > 0)
            complete = true;
    }

    TCatalogList list;
    if (complete) {
        list.Append(QByteArrayLiteral("~ColNames=Request|ID Code|Category|Description|Size|Date"));
        if (!widths.isEmpty())
            list.Append("~ColWidth=" + widths);
        list.Append("~Date=" + date);
        list.Append(QByteArrayLiteral("~Format=Loggrove"));
        // Only a fresh list needs these two entries; an update starts with what the old file
        // holds. They are set before the mail's lines, which can still change or delete them.
        list.Append(QByteArrayLiteral("GRIB=Grib Files|"));
        list.Append(QByteArrayLiteral("CATALOG=|Request a Loggrove Catalog Update|"));
    } else {
        list = TCatalogList(oldLines);
        list.SetHeader(QByteArrayLiteral("~Date"), date);
    }
    int skipped = 0;
    for (const QByteArray& line : lines) {
        if (line.startsWith('/') || line.startsWith(';') || line.startsWith('~') || !line.contains('='))
            continue;
        const QByteArray key = CatalogLineCode(line);
        if (key.isEmpty())
            continue;
        if (!IsStorableCode(key) || list.EntryCount() >= MaxCatalogMergeEntries) {
            ++skipped;
            continue;
        }
        QByteArray value = CatalogLineValue(line);
        if (IsLoggroveDelete(value)) {
            // Remove does nothing for an unknown code, so a deletion that arrives twice passes
            // quietly.
            list.Remove(key);
            continue;
        }
        // A value with five or more fields brings its own subscription and is stored as it is. A
        // shorter one, such as "A|B" with two fields, gets the old fields 5 to 7 that are not
        // empty.
        if (list.Has(key) && CountFields(value, '|') < 5) {
            // A changed description keeps the operator's subscription.
            const QByteArray before = list.Value(key);
            for (int k = 5; k <= 7; ++k) {
                const QByteArray field = GetDelimitedField(before, k, '|');
                if (!field.isEmpty())
                    SetDelimitedField(field, value, k, '|');
            }
        }
        list.Set(key, value);
    }
    if (skipped > 0)
        WriteDebugLog(1, "Catalog update: " + QByteArray::number(skipped) + " Loggrove lines skipped");
    return WriteCatalogFile(file, list.Lines()) ? TMerge::Written : TMerge::Failed;
}

// Keeps a copy of a mail that could not be merged in the data root's "Faulty" folder.
void KeepAside(const QByteArrayList& text, const QByteArray& reason)
{
    const QByteArray folder = ExpandAndCreateFolder(QByteArray(FaultyRouterFolder));
    if (folder.isEmpty() || DataRootFolder.isEmpty()) {
        WriteDebugLog(1, "Catalog update not applied (" + reason + "); no folder to keep it in");
        return;
    }
    QByteArray content;
    for (const QByteArray& line : text)
        content += line + "\r\n";
    const QByteArray name =
        MakeUniqueFileName(folder + "Catalog_" + FormatDateTimeFixed(QByteArrayLiteral("yyyymmddhhnnss"), ProgramNow()) +
                               ".msg",
                           content);
    // The result is only logged, so callers go on in the same way whether or not the copy could be
    // kept.
    if (WriteStringToFile(name, content, false))
        WriteDebugLog(1, "Catalog update not applied (" + reason + "); kept as " + name);
    else
        WriteDebugLog(1, "Catalog update not applied (" + reason + "); could not keep it: " + LastFileError());
}

// --- The thread ---------------------------------------------------------------------------------------

class TCatUpdateThread;

// The lock guards every member, and the queue owns its mails. finished says that run is past its
// loop; the thread object itself stays until StopCatalogUpdateThread deletes it.
struct TUpdateState {
    QMutex lock;
    std::deque<std::unique_ptr<TMail>> queue;
    TCatUpdateThread* thread = nullptr;
    bool quit = false;
    bool finished = false;
};

TUpdateState& CatalogUpdateState()
{
    static TUpdateState state;
    return state;
}

class TCatUpdateThread : public QThread
{
public:
    TEvent Wake{true, false};

protected:
    void run() override
    {
        try {
            Loop();
        } catch (const std::exception& e) {
            WriteDebugLog(1, QByteArray("CatTreeUpdateThread exception: ") + e.what());
        } catch (...) {
            WriteDebugLog(1, QByteArrayLiteral("CatTreeUpdateThread exception: unknown"));
        }
        // An exception leaves Loop before its own reset, and the flag would then read as busy for
        // good.
        CatalogUpdateBusy = false;
        QMutexLocker lock(&CatalogUpdateState().lock);
        CatalogUpdateState().finished = true;
    }

private:
    // Takes the state lock, so it must not be called by code that already holds it.
    bool StopAsked()
    {
        QMutexLocker lock(&CatalogUpdateState().lock);
        return CatalogUpdateState().quit || isInterruptionRequested();
    }

    void Loop()
    {
        TUpdateState& s = CatalogUpdateState();
        while (!StopAsked()) {
            Wake.WaitFor(-1);
            if (StopAsked())
                return;
            CatalogUpdateBusy = true;
            // Asked again between two mails, so a stop has to wait for the mail being merged but
            // not for the rest of the queue.
            while (!StopAsked()) {
                std::unique_ptr<TMail> message;
                {
                    QMutexLocker lock(&s.lock);
                    if (s.queue.empty()) {
                        Wake.ResetEvent();  // under the lock: a mail queued now sets it again
                        break;
                    }
                    message = std::move(s.queue.front());
                    s.queue.pop_front();
                }
                // Runs without the lock, so more mails can be queued while a long list is merged.
                ApplyCatalogUpdate(*message);
            }
            CatalogsUpdated = true;
            CatalogUpdateBusy = false;
        }
    }
};

} // namespace

bool IsLoggroveSenderAddress(const QByteArray& address)
{
    return TextEquals(address, QByteArray(LoggroveQueryReplyAddress)) ||
           TextEquals(address, QByteArray(LoggroveSubscriptionAddress)) ||
           TextEquals(address, QByteArray(LoggroveNoReplyAddress));
}

QByteArray CatalogSenderStation(TMail& message)
{
    // A sender such as "SERVICE@STATION" yields "STATION". With any other local part, or nothing
    // behind the "@", the X-Via header names the station, and the result may be empty.
    QByteArray sender = TrimBlanks(message.GetHeader(QByteArrayLiteral("X-From")));
    if (sender.isEmpty())
        sender = ExtractAddress(message.GetHeader(QByteArrayLiteral("From")));
    const qsizetype at = sender.indexOf('@');
    if (at >= 0 && BeginsNoCase(sender.left(at), QByteArrayLiteral("SERVIC"))) {
        const QByteArray station = TrimBlanks(sender.mid(at + 1));
        if (!station.isEmpty())
            return station;
    }
    return TrimBlanks(message.GetHeader(QByteArrayLiteral("X-Via")));
}

bool IsCatalogUpdateMessage(TMail& message, QByteArray& reason)
{
    reason.clear();
    const QByteArray station = CatalogSenderStation(message);
    const QByteArray subject = TrimBlanks(message.GetHeader(QByteArrayLiteral("Subject")));
    const QByteArray callReason = '"' + station + "\" is not a valid ham call";
    if (IsInquirySubject(subject)) {
        TDateTime processed = 0;
        // There is no break, so when several lines match, the last one counts. Without such a line
        // the date stays 0.
        for (const QByteArray& line : message.Body)
            if (BeginsNoCase(line, QByteArrayLiteral("Processed:")))
                processed = ParseDateTimeText(TrimBlanks(line.mid(10)));
        // Stays 0 when the global catalog cannot be read or has no list date, and a mail is then
        // not refused for its age. The date compared is the ~List Date that MergeInquiry stored
        // from an earlier mail.
        TDateTime held = 0;
        QByteArrayList lines;
        if (ReadCatalogFile(UserRootPath + GlobalCatalogName, lines))
            held = ParseDateTimeText(TrimBlanks(CatalogHeaderValue(lines, QByteArrayLiteral("~List Date"))));
        // Tested before the dates, so a bad call sign is the reason given even when the list is
        // too old as well.
        if (!IsValidHamCallsign(station)) {
            reason = callReason;
            return false;
        }
        // Equal dates pass, so the list already held can be applied a second time.
        if (held <= processed)
            return true;
        reason = QByteArrayLiteral("Date is older than current catalog");
        return false;
    }
    if (IsBulletinListSubject(subject)) {
        if (IsValidHamCallsign(station))
            return true;
        reason = callReason;
        return false;
    }
    if (IsLoggroveCatalogMail(message))
        return true;
    reason = QByteArrayLiteral("Subject line is not a valid update code");
    return false;
}

bool IsCatalogUpdateFile(const QByteArray& file, QByteArray& reason)
{
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0, true);
    if (message->LoadFailed) {
        reason = "File " + file + " cannot be read";
        return false;
    }
    return IsCatalogUpdateMessage(*message, reason);
}

void QueueCatalogUpdate(TMail* message)
{
    if (!message)
        return;
    // The queue outlives this call, so it holds a copy of its own; the caller keeps its message
    // and may free it at once.
    std::unique_ptr<TMail> copy = TMail::CreateCopy(*message, true);
    copy->ReadOnly = true;  // the copy never writes the stored message
    TUpdateState& s = CatalogUpdateState();
    QMutexLocker lock(&s.lock);
    // Not queued: after the thread ended on an error, or once the thread is stopped at shutdown
    // (one made now, for a mail routed while the windows close, would run on past the program's
    // end). The mail is kept for a later update.
    const bool ended = s.thread && s.finished;
    if (ended || (!s.thread && MainClosing)) {
        // Released before the mail is written to disk, so file work does not hold up the worker or
        // other callers.
        lock.unlock();
        KeepAside(copy->GetFullText(), ended ? QByteArrayLiteral("the update thread has ended")
                                             : QByteArrayLiteral("the program is closing"));
        return;
    }
    s.queue.push_back(std::move(copy));
    if (!s.thread) {
        // The new thread's first StopAsked needs the lock held here, so it starts its work only
        // after this function has let go. By then the mail is queued and Wake is set.
        s.thread = new TCatUpdateThread;
        s.quit = s.finished = false;
        s.thread->start();
    }
    s.thread->Wake.SetEvent();
}

bool QueueCatalogUpdateFile(const QByteArray& file)
{
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0, true, true);
    if (message->LoadFailed) {
        WriteDebugLog(1, "Catalog update: " + file + " cannot be read");
        return false;
    }
    QueueCatalogUpdate(message.get());
    return true;
}

bool StopCatalogUpdateThread()
{
    TUpdateState& s = CatalogUpdateState();
    TCatUpdateThread* thread = nullptr;
    {
        QMutexLocker lock(&s.lock);
        thread = s.thread;
        if (!thread)
            return true;
        s.quit = true;
        thread->requestInterruption();
        thread->Wake.SetEvent();
    }
    // Waits without the lock, because StopAsked and the end of run both need it. After a timeout
    // the thread object and the state are left as they are, so the stop can be asked for again.
    if (!thread->wait(CatalogUpdateStopTimeoutMs))
        return false;
    delete thread;
    QMutexLocker lock(&s.lock);
    s.thread = nullptr;
    // Mails not merged by now are dropped, and KeepAside is not called for them. Clearing the
    // state lets a later QueueCatalogUpdate make a new thread.
    s.queue.clear();
    s.quit = s.finished = false;
    return true;
}

bool WaitCatalogUpdateIdle(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (true) {
        {
            QMutexLocker lock(&CatalogUpdateState().lock);
            // Idle means that no mail is queued, none is being merged and no wake-up is still
            // unanswered. An empty queue alone is not enough, as the last mail leaves it before
            // its merge begins.
            if (CatalogUpdateState().queue.empty() && !CatalogUpdateBusy && (!CatalogUpdateState().thread || !CatalogUpdateState().thread->Wake.IsSet()))
                return true;
            // A thread that has ended takes no more mails, so waiting longer would not help; the
            // answer is then whether any were left behind.
            if (CatalogUpdateState().finished)
                return CatalogUpdateState().queue.empty();
        }
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(5);
    }
}

bool QueueCatalogUpdateOf(TMail* message, const QByteArray& file, QByteArray& reason)
{
    reason.clear();
    // A given message goes before the file name. True means that the mail was handed over, not
    // that it was merged, as the merge happens later on the worker.
    if (message) {
        if (!IsCatalogUpdateMessage(*message, reason))
            return false;
        QueueCatalogUpdate(message);
        return true;
    }
    if (file.isEmpty()) {
        reason = QByteArrayLiteral("no message is selected");
        return false;
    }
    if (!IsCatalogUpdateFile(file, reason))
        return false;
    // The file is read a second time here, so this can fail although the check just before
    // succeeded.
    if (!QueueCatalogUpdateFile(file)) {
        reason = "File " + file + " cannot be read";
        return false;
    }
    return true;
}

bool ApplyCatalogUpdate(TMail& message)
{
    // Taken before DecodeMime changes the message, so a mail kept aside has the text it arrived
    // with.
    const QByteArrayList original = message.GetFullText();
    message.DecodeMime();
    const QByteArray subject = TrimBlanks(message.GetHeader(QByteArrayLiteral("Subject")));
    // Stays Skipped for a mail that fits none of the three kinds; it is then neither merged nor
    // kept aside.
    TMerge result = TMerge::Skipped;
    QByteArray done;
    if (IsInquirySubject(subject)) {
        // The list counts as complete when the subject lacks the word UPDATE: "INQUIRY: LIST"
        // replaces the old entries, "INQUIRY: UPDATE" adds to them.
        result = MergeInquiry(QByteArrayLiteral("Global"), message.GetHeader(QByteArrayLiteral("X-Date")),
                              PosNoCase(QByteArrayLiteral("UPDATE"), subject) == 0, true, message.Body);
        done = QByteArrayLiteral("WL2K Global Catalog updated");
    } else if (IsBulletinListSubject(subject)) {
        result = MergeBulletins(message);
        done = QByteArrayLiteral("Winlink Catalog Updated");
    } else if (IsLoggroveCatalogMail(message)) {
        result = MergeLoggrove(message);
        done = QByteArrayLiteral("Loggrove Catalog Updated");
    }
    if (result == TMerge::Written)
        ShowCatalogStatus(2, done);
    else if (result == TMerge::Malformed)
        KeepAside(original, "\"" + subject + "\" could not be read");
    return result == TMerge::Written;
}

bool MergeWl2kInquiryList(const QByteArray& name, const QByteArray& listDate, bool full, bool global,
                          const QByteArrayList& body)
{
    return MergeInquiry(name, listDate, full, global, body) == TMerge::Written;
}

bool MergeWinlinkBulletinList(TMail& message)
{
    // Unlike ApplyCatalogUpdate, this does not decode MIME, so the body must already be plain
    // lines, and a malformed mail is not kept aside.
    return MergeBulletins(message) == TMerge::Written;
}

bool MergeLoggroveCatalog(TMail& message)
{
    return MergeLoggrove(message) == TMerge::Written;
}

// Cuts from one heading to the next, leaving out the character just before the next one: start 1
// and next 10 read columns 1 to 8. A next of 0 reads to the end of the line, and a start below 1
// gives an empty field.
QByteArray CutCatalogColumn(const QByteArray& line, int start, int next)
{
    if (start < 1)
        return QByteArray();
    if (next <= 0)
        return TrimBlanks(line.mid(start - 1));
    return CutColumnTo(line, start, next - 2);
}

void InstallCatalogServices()
{
    // The current set is fetched, changed and put back, so the hooks not named here keep their
    // values.
    TRouterSeams router = RouterSeams();
    router.IsCatalogUpdateMessage = [](TMail& message, QByteArray& reason) {
        return IsCatalogUpdateMessage(message, reason);
    };
    router.QueueCatalogUpdate = [](TMail& message) { QueueCatalogUpdate(&message); };
    SetRouterSeams(router);
    TCatalogSeams catalog = CatalogSeams();
    catalog.RebuildCatalogTree = [](bool wait) { RebuildCatalogTree(wait); };
    SetCatalogSeams(catalog);
}
