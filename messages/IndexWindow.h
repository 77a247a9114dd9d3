#pragma once
// The index window's rules, without widgets: the row list that shows the messages of every open
// folder, its sort and age keys, the icons of a row, the status text, and how the list follows the
// changes that any thread queues in ChangedFilesQueue and FolderChangesQueue (MsgList.h).
//
// A row's text is: sort key, "-", age key, "|", the folder path and the entry's line of the folder's
// message list (so the full path, "=" and columns 1-11). The sort key never holds "|": the full path
// is the text between the first "|" and the next "=", the columns follow that "=". Rows compare as
// whole texts without regard to case, times the sort direction, so they order by sort key, then age
// (newest first when ascending), then path.
//
// The list holds only texts; a view asks for cells row by row (TIndexListRules::Row*), so a folder
// of thousands of messages costs one line each and nothing is parsed until it is shown.
//
// Main thread only, except the queues and folder sets, which any thread fills.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <functional>
#include <vector>

class TThreadStringList;

// --- Settings keys ------------------------------------------------------------------------------

inline constexpr char IndexDisplaySection[] = "Display";
inline constexpr char IndexColumnWidthsKey[] = "Index Columnwidths";
inline constexpr char IndexTreeWidthKey[] = "FolderTree Width";
// The index window's saved place and size.
inline constexpr char IndexPlacementName[] = "Message Index";
inline constexpr char IndexTreeVisibleKey[] = "FolderTree Visible";
inline constexpr char IndexTreeExpansionKey[] = "Folder Tree Expansion";
inline constexpr char IndexFontSection[] = "Settings";
inline constexpr char IndexFontKey[] = "Index Font";
inline constexpr char IndexToggleModeSection[] = "Folders";
inline constexpr char IndexToggleModeKey[] = "Toggle Mode";

// --- Columns --------------------------------------------------------------------------------------

enum TIndexViewColumn : int {
    IndexColMessageId = 0,
    IndexColStatus = 1,
    IndexColFrom = 2,
    IndexColTo = 3,
    IndexColVia = 4,
    IndexColSubject = 5,
    IndexColSize = 6,
    IndexColDate = 7,
    IndexColFile = 8,
};
inline constexpr int IndexViewColumnCount = 9;

// The message-list column a view column shows (-1 for File, the full path).
int IndexSourceColumn(int viewColumn);
QByteArray IndexColumnCaption(int viewColumn);
int IndexDefaultColumnWidth(int viewColumn);
// Display/"Index Columnwidths": numbers separated by ","; at most 10 read, stopping at the first
// text that is not a number; the rest default. File is always 300, every width at least 3.
std::vector<int> ParseIndexColumnWidths(const QByteArray& text);
QByteArray FormatIndexColumnWidths(const std::vector<int>& widths);

// The sort column and direction (+1, -1), process-wide: they survive list rebuilds.
extern std::atomic<int> IndexSortColumn;
extern std::atomic<int> IndexSortDirection;

// --- Icons ------------------------------------------------------------------------------------------

// Type icons (ImageList1) and state icons (ImageList2); -1 is none.
enum TIndexTypeIcon : int {
    IconInMail = 0, IconBulletin, IconOutgoing, IconThruMail, IconInBull, IconOutBull, IconShadowMail
};
enum TIndexStateIcon : int {
    IconNew = 0, IconFiled, IconPosted, IconQuestion, IconFailed, IconCheck, IconTrash, IconSending,
    IconRefused, IconRepliedArrow, IconXDeferred, IconXAccept, IconXReject, IconNewShadow
};
// Resource names of the icons, in the lists' order.
QByteArrayList IndexTypeIconNames();
QByteArrayList IndexStateIconNames();
QByteArrayList IndexTreeIconNames();

int IndexTypeIcon(const QByteArray& type, const QByteArray& folder);
int IndexStateIcon(const QByteArray& status, const QByteArray& type, const QByteArray& folder);
// The type icon of a message file from its list entry (-1 when none).
int GetMessageIconIndex(const QByteArray& path);

// --- Rows -------------------------------------------------------------------------------------------

// Sort key of an entry text T (full path, "=", columns) for a view column.
QByteArray IndexSortKey(const QByteArray& entry, int viewColumn);
// (rebuild time - column 7 as a date) in days, 9 wide with 5 decimals (fewer when longer), leading
// blanks as "0".
QByteArray IndexAgeKey(const QByteArray& entry, TDateTime rebuildTime);
QByteArray MakeIndexRow(const QByteArray& entry, int viewColumn, TDateTime rebuildTime);
// The part after the first "|" (full path, "=", columns); the full path.
QByteArray IndexRowEntry(const QByteArray& row);
QByteArray IndexRowPath(const QByteArray& row);
// The row's fields: item 0 the full path, then columns 1-11 (always 12 items).
QByteArrayList IndexRowFields(const QByteArray& row);
// The cell text of a view column from the row's fields. The Date column shows local time when
// ShowLocalTime is on and UseLocalTime off.
QByteArray IndexCellText(const QByteArrayList& fields, int viewColumn);

// n + " Messages" + ", none selected" / ", m Selected".
QByteArray IndexStatusText(int count, int selected);

// Settings/"Index Font": name, ",", size, then ",Bold" and ",Italic". The size is kept in 8..16.
struct TIndexFont {
    QByteArray Name;
    int Size = 9;
    bool Bold = false;
    bool Italic = false;
};
TIndexFont ParseIndexFont(const QByteArray& text, const TIndexFont& base);
QByteArray FormatIndexFont(const TIndexFont& font);

// --- The row list -------------------------------------------------------------------------------

struct TIndexStringItem {
    QByteArray Text;
    bool Selected = false;
    bool Focused = false;
};

enum class TIndexDuplicates { Ignore, Accept, Error };

// A string list of rows with a selected and a focused flag each. Compared without regard to case,
// times the direction. Errors (a bad index, a duplicate refused, an insert into a sorted list) are
// logged and reported by the result; nothing is thrown.
class TIndexStringList
{
public:
    int Count() const { return int(items_.size()); }
    const TIndexStringItem& At(int i) const { return items_[size_t(i)]; }
    TIndexStringItem& At(int i) { return items_[size_t(i)]; }
    const QByteArray& Text(int i) const { return items_[size_t(i)].Text; }
    bool Sorted() const { return sorted_; }
    // Marking the list sorted sorts it first.
    void SetSorted(bool sorted);
    int Direction() const { return direction_; }
    void SetDirection(int direction);  // a sorted list is sorted again
    TIndexDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TIndexDuplicates rule) { duplicates_ = rule; }

    int Compare(const QByteArray& a, const QByteArray& b) const;
    // Binary search; index is the first equal item or where the text would go.
    bool Find(const QByteArray& text, int& index) const;
    // Sorted: inserted in place (an equal item: Ignore gives its index, Error gives -1); else appended.
    int Add(const QByteArray& text);
    bool Insert(int index, const QByteArray& text);  // refused on a sorted list
    bool Put(int index, const QByteArray& text);     // refused on a sorted list; clears the flags
    bool Delete(int index);
    bool Exchange(int a, int b);
    void Clear() { items_.clear(); }
    // Replaces every item (flags cleared); a sorted list sorts them and drops duplicates (all but
    // the first of equal items, unless duplicates are accepted).
    void Assign(QByteArrayList texts);
    void Sort();

    int SelectedCount() const;
    int FirstSelected() const;  // -1 when none
    int FocusedIndex() const;   // -1 when none
    void ClearFlags();

private:
    std::vector<TIndexStringItem> items_;
    bool sorted_ = false;
    int direction_ = 1;
    TIndexDuplicates duplicates_ = TIndexDuplicates::Ignore;
};

// --- Keeping the list ---------------------------------------------------------------------------

// Told of row changes before and after they happen (a list model announces them to its view).
class TIndexRowsObserver
{
public:
    virtual ~TIndexRowsObserver() = default;
    virtual void BeginReset() {}
    virtual void EndReset() {}
    virtual void BeginRemoveRow(int) {}
    virtual void EndRemoveRow() {}
    virtual void BeginInsertRow(int) {}
    virtual void EndInsertRow() {}
    // Row flags changed outside the view's own selection (copy them to the view).
    virtual void FlagsChanged() {}
};

struct TIndexRowUpdate {
    bool Deleted = false;
    bool Added = false;
    int AddedIndex = -1;
};

class TIndexListRules
{
public:
    TIndexListRules();

    TIndexStringList Rows;
    TIndexRowsObserver* Observer = nullptr;
    // Whether a folder is open in the tree (default: it is in OpenFolders).
    std::function<bool(const QByteArray& folder)> IsFolderOpen;
    // A closed folder received a "New" message (default: added to NewMessageFolders).
    std::function<void(const QByteArray& folder)> MarkFolderNewMail;
    // After a batch of changes: command states and the status text need a refresh.
    std::function<void()> StatusChanged;

    TDateTime RebuildTime() const { return rebuildTime_; }
    bool SearchResults() const { return searchResults_; }
    const QByteArrayList& SavedSelection() const { return savedSelection_; }

    // Rebuilds the rows from the open folders (OpenFolders, in its order).
    void RebuildList(bool restoreSelection, bool firstOnly);
    // Rows from search results ("path=columns" lines); the selection is saved first when asked.
    void ShowSearchResults(const QByteArrayList& lines, bool saveSelection);
    // Sort Date descending, rebuild without restoring, then row 0 selected and focused.
    void ReloadIndex();
    // A click on a column header: the current column reverses, another starts descending for Date
    // and ascending for the rest; rebuilt restoring the first selected row.
    void SortByColumn(int viewColumn);
    // Esc's return to the default sort; false when it was already so.
    bool RestoreDefaultSort();

    // One file's row: removed, and added again when its folder is open and it has an entry.
    TIndexRowUpdate UpdateRow(const QByteArray& path);
    // The rows of many files (a command on the selected messages), left as UpdateRow for each
    // leaves them: up to 50 one by one; more go and come back in one sort, which keeps the selected
    // rows still listed and the focus, or when none is left selects the row after the last one
    // selected. A "New" message in a closed folder marks that folder either way.
    void UpdateRows(const QByteArrayList& paths);
    // Drains the queues (ChangedFilesQueue and FolderChangesQueue by default). Lines younger than
    // 0.5 s stay queued; more than 50 queued files make one full rebuild instead.
    void ApplyPendingChanges();
    void ApplyPendingChanges(TThreadStringList& files, TThreadStringList& folders);

    // Selection helpers (the flags of the rows).
    QByteArrayList SelectedPaths() const;
    QByteArray RowPath(int row) const;
    int IndexOfPath(const QByteArray& path) const;
    void SelectOnly(int row);  // also focused; -1 clears

private:
    QByteArray MakeRow(const QByteArray& entry) const;
    void FillRows(const QByteArrayList& entries);
    void Restore(const QByteArrayList& paths, bool firstOnly);
    void SaveSelection();
    bool FolderOpen(const QByteArray& folder) const;

    TDateTime rebuildTime_ = 0;
    bool searchResults_ = false;
    bool applying_ = false;
    QByteArrayList savedSelection_;
};

// The index window's folder-change step for one queued line, on the folder set: an open folder
// (or one below it) that was renamed opens under its new path; one that is gone closes. Returns
// whether the open folders changed. The cached lists of the old folders are dropped.
bool ApplyFolderChange(const QByteArray& oldFolder, const QByteArray& newFolder);
