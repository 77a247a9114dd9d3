/*
 * Builds the message index list: turns cached message lines into sortable rows, picks their icons
 * and texts, and keeps the rows in step with changes to messages and folders. A row is "sort
 * key-age key|path=columns", so plain text comparison in TIndexStringList gives the order, and the
 * part after "|" gives the data back. TIndexListRules fills the rows from the open folders or from
 * search results, and tells its Observer before and after it adds or removes rows. Changes wait in
 * queues until ApplyPendingChanges turns them into single row updates or one rebuild.
 */
#include "IndexWindow.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Mail.h"
#include "MsgList.h"
#include "StoreFolders.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QHash>
#include <QSet>

#include <algorithm>

// A new value shows only after a rebuild, since each row's text carries the key of the column it
// was made for. The start is the date column, descending.
std::atomic<int> IndexSortColumn{IndexColDate};
std::atomic<int> IndexSortDirection{-1};

namespace {

constexpr double HalfSecond = 0.5 / 86400.0;
// Beyond this many changes, one rebuild or one sort replaces the updates row by row.
constexpr int MaxSingleUpdates = 50;

bool Has(const QByteArray& text, const char* word)
{
    return PosNoCase(QByteArray(word), text) > 0;
}

bool SameFolder(const QByteArray& a, const QByteArray& b)
{
    return !a.isEmpty() && a == b;
}

QByteArray ReplacePipes(QByteArray key)
{
    // The first "|" of a row ends its keys, so a key must not hold one.
    key.replace('|', '-');
    return key;
}

// "Re: Fwd: x" -> "x".
QByteArray StripReplyPrefixes(QByteArray subject)
{
    subject = TrimBlanks(subject);
    // Each pass takes one prefix off: "Re: Fwd: x" leaves "Fwd: x", then "x", which has no colon
    // and ends the loop. "Note: x" stays whole, as Note is no reply prefix.
    for (;;) {
        const qsizetype colon = subject.indexOf(':');
        if (colon < 0)
            return subject;
        const QByteArray prefix = TrimBlanks(subject.left(colon));
        if (!TextEquals(prefix, "Re") && !TextEquals(prefix, "Fw") && !TextEquals(prefix, "Fwd"))
            return subject;
        subject = TrimBlanks(subject.mid(colon + 1));
    }
}

QByteArrayList EntryFields(const QByteArray& entry)
{
    QByteArrayList fields;
    ParseMsgListEntry(entry, fields);
    if (!fields.isEmpty())
        fields[0] = MsgListEntryPath(fields.at(0));
    // Pads to the path plus every column, so the callers may use at() without checking.
    while (fields.size() < MsgListColumnCount + 1)
        fields.append(QByteArray());
    return fields;
}

QByteArray SortKeyOf(const QByteArrayList& fields, int viewColumn)
{
    const int source = IndexSourceColumn(viewColumn);
    if (source < 0)
        return ReplacePipes(fields.at(0));
    QByteArray key = fields.at(source);
    // Without its prefixes a reply sorts beside its subject. A size is padded to 8 digits, because
    // the keys compare as text: 950 becomes 00000950 and comes before 00001234.
    if (source == MsgListSubject)
        key = StripReplyPrefixes(key);
    else if (source == MsgListSize)
        key = RightChars(QByteArrayLiteral("00000000") + key, 8);
    return ReplacePipes(key);
}

QByteArray AgeKeyOf(const QByteArrayList& fields, TDateTime rebuildTime)
{
    // Age in days before rebuildTime. A date that cannot be read is 0 and so gives rebuildTime
    // itself as the age.
    const double age = rebuildTime - ParseDateTimeText(fields.at(MsgListDate));
    QByteArray text;
    // Gives up decimals until the text fits in 9 characters, then fills with zeros: 2.5 gives
    // "002.50000", and 1234.5, ten characters with 5 decimals, gives "1234.5000".
    for (int decimals = 5; decimals >= 0; --decimals) {
        text = QByteArray::number(age, 'f', decimals);
        if (text.size() <= 9)
            break;
    }
    if (text.size() < 9)
        text.prepend(QByteArray(9 - text.size(), '0'));
    return text;
}

}  // namespace

// --- Columns ----------------------------------------------------------------------------------

int IndexSourceColumn(int viewColumn)
{
    // Indexed by view column. The -1 stands for the File column, whose text is the path; a number
    // out of range gives -1 too.
    static constexpr int sources[IndexViewColumnCount] = {
        MsgListMid, MsgListStatus, MsgListFrom, MsgListTo, MsgListVia, MsgListSubject, MsgListSize, MsgListDate, -1};
    return viewColumn >= 0 && viewColumn < IndexViewColumnCount ? sources[viewColumn] : -1;
}

QByteArray IndexColumnCaption(int viewColumn)
{
    static const char* const captions[IndexViewColumnCount] = {
        "          Message ID", "Status", "From", "To", "Via", "Subject", "Size", "Date", "File"};
    return viewColumn >= 0 && viewColumn < IndexViewColumnCount ? QByteArray(captions[viewColumn]) : QByteArray();
}

int IndexDefaultColumnWidth(int viewColumn)
{
    static constexpr int widths[IndexViewColumnCount] = {123, 2, 94, 94, 71, 162, 42, 116, 300};
    return viewColumn >= 0 && viewColumn < IndexViewColumnCount ? widths[viewColumn] : 50;
}

std::vector<int> ParseIndexColumnWidths(const QByteArray& text)
{
    std::vector<int> widths;
    for (int i = 0; i < IndexViewColumnCount; ++i)
        widths.push_back(IndexDefaultColumnWidth(i));
    const QByteArrayList items = text.split(',');
    for (int i = 0; i < items.size() && i < 10 && !text.isEmpty(); ++i) {
        bool ok = false;
        const int width = TrimBlanks(items.at(i)).toInt(&ok);
        // The first item that is no number ends the reading: "100,x,80" sets the first column to
        // 100 and leaves the rest at their defaults.
        if (!ok)
            break;
        if (i < IndexViewColumnCount)
            widths[size_t(i)] = width;
    }
    // The File column is 300 wide whatever the text says.
    widths[IndexColFile] = 300;
    // No width below 3: the status column's default of 2 becomes 3.
    for (int& width : widths)
        width = std::max(width, 3);
    return widths;
}

QByteArray FormatIndexColumnWidths(const std::vector<int>& widths)
{
    QByteArrayList items;
    for (int width : widths)
        items.append(QByteArray::number(width));
    return items.join(',');
}

// --- Icons --------------------------------------------------------------------------------------

QByteArrayList IndexTypeIconNames()
{
    return {"INMAIL", "BULLETIN", "OUTGOING", "THRUMAIL", "INBULL", "OUTBULL", "SHADOWMAIL"};
}

QByteArrayList IndexStateIconNames()
{
    return {"NEW",     "FILED",   "POSTED",            "QUESTION",  "FAILED",  "CHECK",   "TRASH",
            "SENDING", "REFUSED", "BLACKREPLIEDARROW", "XDEFERRED", "XACCEPT", "XREJECT", "NEWSHADOW"};
}

QByteArrayList IndexTreeIconNames()
{
    return {"CLOSED", "OPEN", "BREVANT", "HIDDEN", "NEWMESS", "CLOSEDSHADOW", "OPENSHADOW", "NEWSHADOWFOLDER"};
}

int IndexTypeIcon(const QByteArray& type, const QByteArray& folder)
{
    // Tested first, because a bulletin's type may name OutMail as well and would otherwise pass
    // for plain outgoing mail.
    if (Has(type, "Bull"))
        return Has(type, "OutMail") ? IconOutBull : IconInBull;
    if (Has(type, "InMsg"))
        return ShadowFolders.Contains(folder) ? IconShadowMail : IconInMail;
    if (Has(type, "OutMail"))
        return IconOutgoing;
    if (Has(type, "Thru"))
        return IconThruMail;
    return -1;
}

int IndexStateIcon(const QByteArray& status, const QByteArray& type, const QByteArray& folder)
{
    if (SameFolder(folder, TrashFolder))
        return IconTrash;
    const bool shadow = ShadowFolders.Contains(folder);
    int icon = -1;
    const QByteArray files = FilesFolder();
    const bool storeFolder = SameFolder(folder, InBoxFolder) || SameFolder(folder, OutBoxFolder) ||
                             SameFolder(folder, ExternalFolder) || SameFolder(folder, TransitFolder) ||
                             SameFolder(folder, files) || SameFolder(folder, BullFolder) ||
                             SameFolder(folder, FaxFilesFolder);
    // A default for folders outside the fixed set; the tests below may replace it.
    if (!storeFolder && !shadow)
        icon = IconFiled;
    // This chain decides by its first status that fits. "Posted" changes the icon only in three of
    // the folders; elsewhere the default from above stays.
    if (Has(status, "Posted")) {
        if (SameFolder(folder, OutBoxFolder) || SameFolder(folder, TransitFolder) || SameFolder(folder, ExternalFolder))
            icon = IconPosted;
    } else if (Has(status, "Sending")) {
        icon = IconSending;
    } else if (!Has(type, "Outmail")) {
        if (Has(status, "New") && !Has(status, "Deferred"))
            icon = shadow ? IconNewShadow : IconNew;
        else if (Has(type, "/R") || Has(status, "Replied"))
            icon = IconRepliedArrow;
        else if (Has(status, "Mailed"))
            icon = IconCheck;
    }
    // Whatever was found so far wins: a "Failed" message in a folder outside the fixed set can
    // keep IconFiled.
    if (icon >= 0)
        return icon;
    if (Has(status, "Failed") || Has(status, "Not Del"))
        return IconFailed;
    if (Has(status, "Refused"))
        return IconRefused;
    if (Has(status, "Unknown"))
        return IconQuestion;
    // The longer texts come before the plain "Deferred", which would match them too.
    if (Has(status, "Deferred: Accept"))
        return IconXAccept;
    if (Has(status, "Deferred: Reject") || Has(status, "Rejected"))
        return IconXReject;
    if (Has(status, "Deferred"))
        return IconXDeferred;
    if (TextEquals(status, "Sent") || TextEquals(status, "Delivered") || TextEquals(status, "Confirmed"))
        return IconCheck;
    return -1;
}

int GetMessageIconIndex(const QByteArray& path)
{
    return IndexTypeIcon(SharedMsgList.GetField(MsgListType, path), MsgListFolderOf(path));
}

// --- Rows -----------------------------------------------------------------------------------------

QByteArray IndexSortKey(const QByteArray& entry, int viewColumn)
{
    return SortKeyOf(EntryFields(entry), viewColumn);
}

QByteArray IndexAgeKey(const QByteArray& entry, TDateTime rebuildTime)
{
    return AgeKeyOf(EntryFields(entry), rebuildTime);
}

QByteArray MakeIndexRow(const QByteArray& entry, int viewColumn, TDateTime rebuildTime)
{
    const QByteArrayList fields = EntryFields(entry);
    // With the size column, a size of 1234 and an age of 2.5 days, the row begins
    // "00001234-002.50000|". The age key orders rows whose first keys are equal.
    return SortKeyOf(fields, viewColumn) + '-' + AgeKeyOf(fields, rebuildTime) + '|' + entry;
}

QByteArray IndexRowEntry(const QByteArray& row)
{
    // The first "|" is the border, as the sort key had its own replaced; a "|" in the path does no
    // harm. Without one, indexOf gives -1 and the whole text is the entry.
    return row.mid(row.indexOf('|') + 1);
}

QByteArray IndexRowPath(const QByteArray& row)
{
    const qsizetype bar = row.indexOf('|');
    // Searched from the bar on, because the sort key may hold a "=" of its own, for example from a
    // subject.
    const qsizetype equals = row.indexOf('=', bar + 1);
    return MsgListEntryPath(equals < 0 ? row.mid(bar + 1) : row.mid(bar + 1, equals - bar - 1));
}

QByteArrayList IndexRowFields(const QByteArray& row)
{
    return EntryFields(IndexRowEntry(row));
}

QByteArray IndexCellText(const QByteArrayList& fields, int viewColumn)
{
    const int source = IndexSourceColumn(viewColumn);
    if (source < 0)
        return viewColumn == IndexColFile ? fields.value(0) : QByteArray();
    const QByteArray value = fields.value(source);
    // Converts from UTC for display only; the row keeps the stored text, so sorting is not
    // affected. A date that cannot be read is shown as it is.
    if (viewColumn == IndexColDate && ShowLocalTime && !UseLocalTime) {
        const TDateTime date = ParseDateTimeText(value);
        if (date != 0)
            return FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), UtcToLocal(date));
    }
    return value;
}

QByteArray IndexStatusText(int count, int selected)
{
    QByteArray text = QByteArray::number(count) + " Messages";
    if (selected <= 0)
        return text + ", none selected";
    return text + ", " + QByteArray::number(selected) + " Selected";
}

TIndexFont ParseIndexFont(const QByteArray& text, const TIndexFont& base)
{
    TIndexFont font = base;
    const QByteArrayList items = text.split(',');
    if (!TrimBlanks(items.value(0)).isEmpty()) {
        font.Name = TrimBlanks(items.value(0));
        bool ok = false;
        const int size = TrimBlanks(items.value(1)).toInt(&ok);
        if (ok)
            font.Size = size;
        // A size that is no number leaves the base size. Bold and Italic are looked for in
        // everything after the name, so "Sans,Bold" works without a size.
        const QByteArray rest = items.mid(1).join(',');
        font.Bold = Has(rest, "Bold");
        font.Italic = Has(rest, "Italic");
    }
    font.Size = std::clamp(font.Size, 8, 16);
    return font;
}

QByteArray FormatIndexFont(const TIndexFont& font)
{
    QByteArray text = font.Name + ',' + QByteArray::number(font.Size);
    if (font.Bold)
        text += ",Bold";
    if (font.Italic)
        text += ",Italic";
    return text;
}

// --- TIndexStringList -------------------------------------------------------------------------------

int TIndexStringList::Compare(const QByteArray& a, const QByteArray& b) const
{
    // The direction turns the order round but not equality, so Find and the duplicate test work
    // for both.
    return CompareTextNoCase(a, b) * direction_;
}

void TIndexStringList::SetSorted(bool sorted)
{
    // Sorts only when switched on; a list already marked sorted is taken to be in order.
    if (sorted && !sorted_)
        Sort();
    sorted_ = sorted;
}

void TIndexStringList::SetDirection(int direction)
{
    direction = direction < 0 ? -1 : 1;
    if (direction == direction_)
        return;
    direction_ = direction;
    if (sorted_) {
        // SetSorted sorts only when the flag was off, so it is cleared to force a new sort.
        sorted_ = false;
        SetSorted(true);
    }
}

bool TIndexStringList::Find(const QByteArray& text, int& index) const
{
    // Binary search, which needs a list sorted by the same Compare. When the text is not there,
    // index is the place where inserting it keeps the order.
    const auto it = std::lower_bound(items_.begin(), items_.end(), text,
                                     [this](const TIndexStringItem& item, const QByteArray& t) {
                                         return Compare(item.Text, t) < 0;
                                     });
    index = int(it - items_.begin());
    return it != items_.end() && Compare(it->Text, text) == 0;
}

int TIndexStringList::Add(const QByteArray& text)
{
    if (!sorted_) {
        items_.push_back({text, false, false});
        return Count() - 1;
    }
    int index = 0;
    // Under Ignore the item already there stays, with its flags, and its index is returned. Under
    // Error nothing is added and the result is -1.
    if (Find(text, index)) {
        if (duplicates_ == TIndexDuplicates::Ignore)
            return index;
        if (duplicates_ == TIndexDuplicates::Error) {
            WriteDebugLog(2, QByteArrayLiteral("String list does not allow duplicates"));
            return -1;
        }
    }
    items_.insert(items_.begin() + index, TIndexStringItem{text, false, false});
    return index;
}

bool TIndexStringList::Insert(int index, const QByteArray& text)
{
    // Inserting at a chosen place could break the order that Find relies on.
    if (sorted_) {
        WriteDebugLog(2, QByteArrayLiteral("Operation not allowed on sorted string list"));
        return false;
    }
    if (index < 0 || index > Count()) {
        WriteDebugLog(2, "List index out of bounds (" + QByteArray::number(index) + ")");
        return false;
    }
    items_.insert(items_.begin() + index, TIndexStringItem{text, false, false});
    return true;
}

bool TIndexStringList::Put(int index, const QByteArray& text)
{
    if (sorted_) {
        WriteDebugLog(2, QByteArrayLiteral("Operation not allowed on sorted string list"));
        return false;
    }
    if (index < 0 || index >= Count()) {
        WriteDebugLog(2, "List index out of bounds (" + QByteArray::number(index) + ")");
        return false;
    }
    items_[size_t(index)] = TIndexStringItem{text, false, false};
    return true;
}

bool TIndexStringList::Delete(int index)
{
    if (index < 0 || index >= Count()) {
        WriteDebugLog(2, "List index out of bounds (" + QByteArray::number(index) + ")");
        return false;
    }
    items_.erase(items_.begin() + index);
    return true;
}

bool TIndexStringList::Exchange(int a, int b)
{
    if (a < 0 || a >= Count() || b < 0 || b >= Count()) {
        WriteDebugLog(2, "List index out of bounds (" + QByteArray::number(a < 0 || a >= Count() ? a : b) + ")");
        return false;
    }
    std::swap(items_[size_t(a)], items_[size_t(b)]);
    return true;
}

void TIndexStringList::Assign(QByteArrayList texts)
{
    items_.clear();
    items_.reserve(size_t(texts.size()));
    // Old flags are lost here; callers that need them must note them before and set them again.
    for (QByteArray& text : texts)
        items_.push_back({std::move(text), false, false});
    if (!sorted_)
        return;
    // One sort for the whole set, where adding one by one would shift items at each insertion.
    // Being stable, it keeps the first of equal texts in front, and that one survives unique.
    std::stable_sort(items_.begin(), items_.end(), [this](const TIndexStringItem& a, const TIndexStringItem& b) {
        return Compare(a.Text, b.Text) < 0;
    });
    if (duplicates_ != TIndexDuplicates::Accept) {
        const auto end = std::unique(items_.begin(), items_.end(),
                                     [this](const TIndexStringItem& a, const TIndexStringItem& b) {
                                         return Compare(a.Text, b.Text) == 0;
                                     });
        // The duplicates are removed all the same; Error only adds the log line.
        if (end != items_.end() && duplicates_ == TIndexDuplicates::Error)
            WriteDebugLog(2, QByteArrayLiteral("String list does not allow duplicates"));
        items_.erase(end, items_.end());
    }
}

void TIndexStringList::Sort()
{
    std::stable_sort(items_.begin(), items_.end(), [this](const TIndexStringItem& a, const TIndexStringItem& b) {
        return Compare(a.Text, b.Text) < 0;
    });
}

int TIndexStringList::SelectedCount() const
{
    return int(std::count_if(items_.begin(), items_.end(), [](const TIndexStringItem& i) { return i.Selected; }));
}

int TIndexStringList::FirstSelected() const
{
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)].Selected)
            return i;
    return -1;
}

int TIndexStringList::FocusedIndex() const
{
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)].Focused)
            return i;
    return -1;
}

void TIndexStringList::ClearFlags()
{
    for (TIndexStringItem& item : items_)
        item.Selected = item.Focused = false;
}

// --- TIndexListRules --------------------------------------------------------------------------------

TIndexListRules::TIndexListRules()
{
    Rows.SetDuplicates(TIndexDuplicates::Ignore);
    Rows.SetDirection(IndexSortDirection);
    Rows.SetSorted(true);
}

bool TIndexListRules::FolderOpen(const QByteArray& folder) const
{
    // The callback, when set, decides in place of OpenFolders.
    return IsFolderOpen ? IsFolderOpen(folder) : OpenFolders.Contains(folder);
}

QByteArray TIndexListRules::MakeRow(const QByteArray& entry) const
{
    return MakeIndexRow(entry, IndexSortColumn, rebuildTime_);
}

QByteArray TIndexListRules::RowPath(int row) const
{
    return row >= 0 && row < Rows.Count() ? IndexRowPath(Rows.Text(row)) : QByteArray();
}

int TIndexListRules::IndexOfPath(const QByteArray& path) const
{
    const QByteArray folder = MsgListFolderOf(path);
    const QByteArray name = MsgListNameOf(path);
    for (int i = 0; i < Rows.Count(); ++i) {
        const QByteArray rowPath = IndexRowPath(Rows.Text(i));
        // The folder must match exactly, the name in any letter case. The size test comes first as
        // the cheapest way to pass over a row.
        if (rowPath.size() == path.size() && MsgListFolderOf(rowPath) == folder &&
            TextEquals(MsgListNameOf(rowPath), name))
            return i;
    }
    return -1;
}

QByteArrayList TIndexListRules::SelectedPaths() const
{
    QByteArrayList paths;
    for (int i = 0; i < Rows.Count(); ++i)
        if (Rows.At(i).Selected)
            paths.append(IndexRowPath(Rows.Text(i)));
    return paths;
}

void TIndexListRules::SelectOnly(int row)
{
    Rows.ClearFlags();
    if (row >= 0 && row < Rows.Count())
        Rows.At(row).Selected = Rows.At(row).Focused = true;
    if (Observer)
        Observer->FlagsChanged();
}

void TIndexListRules::SaveSelection()
{
    const QByteArrayList selected = SelectedPaths();
    // A search result list with nothing selected keeps the selection saved before the search.
    if (!selected.isEmpty() || !searchResults_)
        savedSelection_ = selected;
}

void TIndexListRules::FillRows(const QByteArrayList& entries)
{
    // The Observer must hear of the reset before the rows change.
    if (Observer)
        Observer->BeginReset();
    Rows.SetSorted(false);
    Rows.SetDuplicates(TIndexDuplicates::Ignore);
    // Brought to -1 or 1 and stored back, since SortByColumn turns it round by negation and 0
    // would never change.
    IndexSortDirection = IndexSortDirection.load() < 0 ? -1 : 1;
    Rows.SetDirection(IndexSortDirection);
    Rows.SetSorted(true);
    QByteArrayList rows;
    rows.reserve(entries.size());
    for (const QByteArray& entry : entries)
        rows.append(MakeRow(entry));
    // Assign sorts once and leaves each row without flags; the caller restores the selection where
    // it wants one.
    Rows.Assign(std::move(rows));
    if (Observer)
        Observer->EndReset();
}

void TIndexListRules::Restore(const QByteArrayList& paths, bool firstOnly)
{
    Rows.ClearFlags();
    if (Rows.Count() == 0 || paths.isEmpty())
        return;
    QHash<QByteArray, int> index;
    index.reserve(Rows.Count());
    // Goes from the bottom up, so that for a path found twice the upper row is stored last and
    // wins.
    for (int i = Rows.Count() - 1; i >= 0; --i)
        index.insert(IndexRowPath(Rows.Text(i)), i);
    int first = -1;
    const qsizetype n = firstOnly ? 1 : paths.size();
    for (qsizetype k = 0; k < n; ++k) {
        const int row = index.value(paths.at(k), -1);
        const int chosen = row >= 0 ? row : 0;  // a message that disappeared selects row 0
        Rows.At(chosen).Selected = true;
        if (first < 0)
            first = chosen;
    }
    Rows.At(first).Focused = true;
}

void TIndexListRules::RebuildList(bool restoreSelection, bool firstOnly)
{
    // One day ahead, which keeps ages positive for mail dated before then. Rebuilt at 45000.25,
    // the time is 45001.25: a message of 45000.0 gets age 1.25, one of 45001.0 gets 0.25.
    // UpdateRow rebuilds once this time is reached.
    rebuildTime_ = ProgramNow() + 1.0;
    // Comes before searchResults_ changes, which it reads, and before FillRows drops the flags.
    SaveSelection();
    searchResults_ = false;
    QByteArrayList entries;
    for (const QByteArray& folder : OpenFolders.Items()) {
        QByteArrayList lines;
        SharedMsgList.GetFolderLines(folder, lines);
        for (const QByteArray& line : lines)
            entries.append(MsgListPathEntry(folder, line));
    }
    FillRows(entries);
    if (restoreSelection)
        Restore(savedSelection_, firstOnly);
    if (Observer)
        Observer->FlagsChanged();
}

void TIndexListRules::ShowSearchResults(const QByteArrayList& lines, bool saveSelection)
{
    // Done while searchResults_ still describes the list on view, so the first result list saves
    // the normal list's selection even when it is empty.
    if (saveSelection)
        SaveSelection();
    searchResults_ = true;
    FillRows(lines);
    if (Observer)
        Observer->FlagsChanged();
}

void TIndexListRules::ReloadIndex()
{
    IndexSortColumn = IndexColDate;
    IndexSortDirection = -1;
    RebuildList(false, false);
    SelectOnly(Rows.Count() > 0 ? 0 : -1);
}

void TIndexListRules::SortByColumn(int viewColumn)
{
    if (viewColumn < 0 || viewColumn >= IndexViewColumnCount)
        return;
    // The same column again turns the direction round; a new one starts ascending, except the
    // date, which starts descending.
    if (viewColumn == IndexSortColumn)
        IndexSortDirection = -IndexSortDirection;
    else {
        IndexSortColumn = viewColumn;
        IndexSortDirection = viewColumn == IndexColDate ? -1 : 1;
    }
    // A full rebuild rather than a sort, as the key inside each row belongs to the old column.
    RebuildList(true, true);
}

bool TIndexListRules::RestoreDefaultSort()
{
    if (IndexSortColumn == IndexColDate && IndexSortDirection == -1)
        return false;
    IndexSortColumn = IndexColDate;
    IndexSortDirection = -1;
    RebuildList(true, true);
    return true;
}

TIndexRowUpdate TIndexListRules::UpdateRow(const QByteArray& path)
{
    TIndexRowUpdate result;
    if (path.isEmpty())
        return result;
    // Has to come before the row numbers below are taken, which a rebuild would change.
    if (ProgramNow() >= rebuildTime_)
        RebuildList(true, false);  // renews the age keys at least daily

    const bool topAlone = Rows.SelectedCount() == 1 && Rows.Count() > 0 && Rows.At(0).Selected;
    const bool topFocused = Rows.Count() > 0 && Rows.At(0).Focused;
    // low is the topmost row selected or focused, kept for the case that no selection is left at
    // the end.
    int low = -1;
    for (int i = 0; i < Rows.Count() && low < 0; ++i)
        if (Rows.At(i).Selected || Rows.At(i).Focused)
            low = i;

    bool selected = false;
    bool focused = false;
    // Found by path and not by text, since the old row carries old columns and keys. The row is
    // removed and, if the message still exists, added again where its new key sorts.
    const int old = IndexOfPath(path);
    if (old >= 0) {
        selected = Rows.At(old).Selected;
        focused = Rows.At(old).Focused;
        if (Observer)
            Observer->BeginRemoveRow(old);
        Rows.Delete(old);
        if (Observer)
            Observer->EndRemoveRow();
        result.Deleted = true;
        // A row removed at or above low moves it up by one.
        if (low >= 0 && old <= low)
            --low;
    }

    const QByteArray folder = MsgListFolderOf(path);
    if (FolderOpen(folder)) {
        const QByteArray line = SharedMsgList.GetEntryLine(path);
        // An empty line means that the list no longer has the message, so the removal stands.
        if (!line.isEmpty()) {
            const QByteArray row = MakeRow(MsgListPathEntry(folder, line));
            int at = 0;
            // Find gives the place before Add inserts, because the Observer must be told
            // beforehand. An identical row already there is kept and only takes over the flags.
            if (!Rows.Find(row, at)) {
                if (Observer)
                    Observer->BeginInsertRow(at);
                Rows.Add(row);
                if (Observer)
                    Observer->EndInsertRow();
                result.Added = true;
            }
            result.AddedIndex = at;
            TIndexStringItem& item = Rows.At(at);
            item.Selected = item.Selected || selected;
            item.Focused = item.Focused || focused;
            if (at == 0 && Rows.Count() > 1) {
                // The lone selected top row gives its place to a new row sorted above it.
                if (topAlone) {
                    Rows.At(0).Selected = true;
                    Rows.At(1).Selected = false;
                }
                if (topFocused) {
                    Rows.At(0).Focused = true;
                    Rows.At(1).Focused = false;
                }
            }
        }
    } else if (TextEquals(SharedMsgList.GetField(MsgListStatus, path), "New")) {
        if (MarkFolderNewMail)
            MarkFolderNewMail(folder);
        else
            NewMessageFolders.Add(folder);
    }

    // If the only selected row, 3, was removed, low is 2 and the new row 3 gets selected; at the
    // end of the list it is the last row instead.
    if (Rows.Count() > 0 && Rows.SelectedCount() == 0)
        Rows.At(std::min(low + 1, Rows.Count() - 1)).Selected = true;
    const int first = Rows.FirstSelected();
    if (first >= 0 && Rows.FocusedIndex() < 0)
        Rows.At(first).Focused = true;
    if (Observer)
        Observer->FlagsChanged();
    return result;
}

void TIndexListRules::UpdateRows(const QByteArrayList& paths)
{
    if (paths.size() <= MaxSingleUpdates) {
        for (const QByteArray& path : paths)
            UpdateRow(path);
        return;
    }
    // Row by row, each change would search and shift the whole list: thousands of them froze the
    // window for hours. The rows of the files go and come back in one sort, as UpdateRow leaves them.
    if (ProgramNow() >= rebuildTime_)
        RebuildList(true, false);
    // The same rule as IndexOfPath: folder exact, name in lower case.
    const auto key = [](const QByteArray& path) {
        return MsgListFolderOf(path) + AsciiLowerText(MsgListNameOf(path));
    };
    QSet<QByteArray> changed;
    for (const QByteArray& path : paths)
        if (!path.isEmpty())
            changed.insert(key(path));

    QSet<QByteArray> selected;
    QByteArray focusedBefore;
    QByteArray lastSelectedRow;
    QByteArrayList texts;
    texts.reserve(Rows.Count() + paths.size());
    for (int i = 0; i < Rows.Count(); ++i) {
        const QByteArray path = RowPath(i);
        if (Rows.At(i).Selected) {
            selected.insert(path);
            // The whole row text, key included, so that Find can locate its old place later.
            lastSelectedRow = Rows.Text(i);
        }
        if (Rows.At(i).Focused)
            focusedBefore = path;
        if (!changed.contains(key(path)))
            texts.append(Rows.Text(i));
    }
    QSet<QByteArray> done;
    for (const QByteArray& path : paths) {
        if (path.isEmpty() || done.contains(key(path)))
            continue;
        done.insert(key(path));
        const QByteArray folder = MsgListFolderOf(path);
        if (FolderOpen(folder)) {
            const QByteArray line = SharedMsgList.GetEntryLine(path);
            if (!line.isEmpty())
                texts.append(MakeRow(MsgListPathEntry(folder, line)));
        } else if (TextEquals(SharedMsgList.GetField(MsgListStatus, path), "New")) {
            if (MarkFolderNewMail)
                MarkFolderNewMail(folder);
            else
                NewMessageFolders.Add(folder);
        }
    }

    if (Observer)
        Observer->BeginReset();
    Rows.Assign(std::move(texts));
    if (Observer)
        Observer->EndReset();
    int focused = -1;
    for (int i = 0; i < Rows.Count(); ++i) {
        const QByteArray path = RowPath(i);
        Rows.At(i).Selected = selected.contains(path);
        if (focused < 0 && !focusedBefore.isEmpty() && path == focusedBefore)
            focused = i;
    }
    if (Rows.Count() > 0 && Rows.SelectedCount() == 0) {
        // The row that took the place of the last selected one (the first row when none was).
        int at = 0;
        // Find sets at even when the row is gone: it is where the row would be, now held by the
        // next one.
        if (!lastSelectedRow.isEmpty())
            Rows.Find(lastSelectedRow, at);
        Rows.At(std::min(at, Rows.Count() - 1)).Selected = true;
    }
    if (focused < 0)
        focused = Rows.FirstSelected();
    if (focused >= 0)
        Rows.At(focused).Focused = true;
    if (Observer)
        Observer->FlagsChanged();
}

void TIndexListRules::ApplyPendingChanges()
{
    ApplyPendingChanges(ChangedFilesQueue, FolderChangesQueue);
}

namespace {
// Where "old folder=new folder" (or "=<none>") splits. A folder's name may hold "=": the split is
// the first "=" after a "/" that a whole path (from "/") or "<none>" follows.
qsizetype FolderChangeSplit(const QByteArray& line)
{
    // In "/a/b=c/=/a/d/" the "=" at 4 follows no "/" and is passed over; the one at 7 follows "/"
    // and has "/a/d/" after it, so it splits.
    for (qsizetype at = line.indexOf("/="); at >= 0; at = line.indexOf("/=", at + 1)) {
        const qsizetype equals = at + 1;
        if (line.mid(equals + 1) == "<none>" || line.mid(equals + 1).startsWith('/'))
            return equals;
    }
    return line.indexOf('=');
}
}  // namespace

void TIndexListRules::ApplyPendingChanges(TThreadStringList& files, TThreadStringList& folders)
{
    // The callbacks and the Observer run inside this call and may lead back here; a nested call
    // leaves at once.
    if (applying_)
        return;
    applying_ = true;
    // Clears the flag on every way out, an exception included.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{applying_};

    bool changed = false;
    bool rebuild = false;
    // The entries can be dropped because the rebuild reads the current lines of all open folders.
    if (files.Count() > MaxSingleUpdates) {
        files.Clear();
        rebuild = true;
    } else {
        const TDateTime now = ProgramNow();
        for (;;) {
            QByteArray path;
            {
                // The lock covers only the look at the queue; UpdateRow runs without it, so
                // changes can still be queued meanwhile.
                TThreadStringListLocker locker(files);
                TStringList& list = locker.List();
                if (list.Count() == 0)
                    break;
                // The time follows the last "=": a folder's name may hold one.
                const QByteArray& line = list[0];
                const qsizetype equals = line.lastIndexOf('=');
                const TDateTime queued = equals < 0 ? 0 : ParseDateTimeText(line.mid(equals + 1));
                if (queued != 0 && now - queued < HalfSecond)
                    break;  // stays queued: bursts of changes to one file cost one update
                // Copied before Delete, as line refers to the item being deleted.
                path = equals < 0 ? line : line.left(equals);
                list.Delete(0);
                if (queued == 0) {
                    WriteDebugLog(2, "Index: queued change without a time dropped: " + path);
                    continue;
                }
            }
            const TIndexRowUpdate update = UpdateRow(path);
            changed = changed || update.Added || update.Deleted;
        }
    }

    QByteArrayList lines;
    folders.TakeAll(&lines);
    for (const QByteArray& line : lines) {
        const qsizetype equals = FolderChangeSplit(line);
        if (equals < 0)
            continue;
        const QByteArray newFolder = line.mid(equals + 1);
        if (ApplyFolderChange(line.left(equals), newFolder == "<none>" ? QByteArray() : newFolder))
            rebuild = true;
    }
    if (rebuild)
        RebuildList(true, true);
    if ((changed || rebuild) && StatusChanged)
        StatusChanged();
}

bool ApplyFolderChange(const QByteArray& oldFolder, const QByteArray& newFolder)
{
    // Every text starts with an empty one, so an empty old folder would match all open folders.
    if (oldFolder.isEmpty())
        return false;
    bool openChanged = false;
    QByteArrayList open = OpenFolders.Items();
    for (QByteArray& folder : open) {
        if (!folder.startsWith(oldFolder))
            continue;
        // A folder below the renamed one moves with it; its old cached list is stale.
        SharedMsgList.DropFolder(folder);
        openChanged = true;
        // From "/a/x/" to "/a/y/", the open folder "/a/x/sub/" becomes "/a/y/sub/". The closing
        // "/" keeps "/a/xy/" out.
        if (!newFolder.isEmpty())
            folder = newFolder + folder.mid(oldFolder.size());
        else
            folder.clear();
    }
    SharedMsgList.DropFolder(oldFolder);
    if (openChanged) {
        // Folders without a new name were emptied above and go here; a renamed one may now equal a
        // folder already open, so repeats go as well.
        open.removeAll(QByteArray());
        QByteArrayList unique;
        for (const QByteArray& folder : open)
            if (!unique.contains(folder))
                unique.append(folder);
        OpenFolders.Assign(unique);
    }
    return openChanged;
}
