#pragma once
// Message lists: one "MsgList.txt" per message folder, a one-line summary of each message file, and
// the one process-wide cache SharedMsgList through which every read and change of a list goes.
//
// The file: CR LF lines (stored encrypted while EncryptFiles is on). First line "Check=" and the
// CRC-16 (Crc16.h) of the entry lines, carried from line to line without line ends, as four
// upper-case hex digits. Then one line per message file, sorted by name without regard to case:
// the file name, "=", and columns 1-11 separated by ";" (MsgListColumn). A column holding ";" is
// wrapped in 0x93 ... 0x94. Values are cleaned before they are stored (CleanMsgListField), so every
// entry reads back exactly as written.
//
// Paths: a message path is folder + file name, the folder being everything up to and including the
// last "/". Folder paths end with "/" and are compared exactly (case matters on Linux); file names
// inside a folder are compared without regard to case.
//
// Threads: every operation may be called from any thread. One cache lock guards the folder table;
// each folder list has its own lock, held for a read or change of its entries and while its lines
// are built for a save (the file is written outside it). The two are held together only while a
// folder list loads. Finding and counting operations lock one entry at a time and resume by name,
// so a long scan never blocks writers; entries added or removed meanwhile may be seen or missed,
// entries left alone are seen exactly once. A folder list lives as long as someone uses it: a
// dropped list serves reads to whoever still holds it, but discards changes and never saves.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class TThreadStringList;

// Columns of an entry (column 0 is the file name).
enum MsgListColumn : int {
    MsgListName = 0,
    MsgListType = 1,
    MsgListStatus = 2,
    MsgListMid = 3,
    MsgListTo = 4,
    MsgListFrom = 5,
    MsgListSubject = 6,
    MsgListDate = 7,
    MsgListSize = 8,
    MsgListVia = 9,
    MsgListBvUid = 10,
    MsgListPriority = 11,
};
inline constexpr int MsgListColumnCount = 11;

inline constexpr char MsgListBaseName[] = "MsgList.txt";
inline constexpr char MsgListBackupBaseName[] = "MsgList.bak";
inline constexpr char MsgListTempBaseName[] = "MsgList.tmp";

// Set by every change of any list; the main window's schedule clears it when it asks for a save.
extern std::atomic<bool> MsgListsChanged;
// Moves on whenever an entry may have become a posted message (status "Posted" set, the Via of a
// posted entry changed, entries loaded, moved or replaced), so a link can tell whether looking
// for new postings is worth a scan.
quint64 MsgListPostingCount();

// Changes for the index window, drained by the main timer. ChangedFilesQueue: "path=yyyy/mm/dd
// hh:nn:ss", at most one line per path (the first time stays). FolderChangesQueue: "old folder=new
// folder" or "old folder=<none>".
extern TThreadStringList ChangedFilesQueue;
extern TThreadStringList FolderChangesQueue;
// Queues a message file whose entry changed (nothing for an empty path).
void NotifyFileChanged(const QByteArray& path);

// --- The file format ------------------------------------------------------------------------

// Folder + "MsgList.txt"; empty for an empty folder.
QByteArray MsgListFileName(const QByteArray& folder);
// Folder part (up to and including the last "/") and name part of a path.
QByteArray MsgListFolderOf(const QByteArray& path);
QByteArray MsgListNameOf(const QByteArray& path);
// A full-path entry (folder + entry line) whose first "=" still ends the path when a folder name
// holds "=": the folder's "=" are kept as 0x1A; MsgListEntryPath turns a path read from such an
// entry back into the real path.
QByteArray MsgListPathEntry(const QByteArray& folder, const QByteArray& line);
QByteArray MsgListEntryPath(const QByteArray& path);

// A column value as it is stored: 0x93 and 0x94 become '"', CR and LF blanks, and the value is
// trimmed as the reader trims (TrimBlanks).
QByteArray CleanMsgListField(const QByteArray& value);
// Whether a file name can be column 0: not empty, no "=", no byte below 0x20, nothing trimmed.
bool IsStorableMsgListName(const QByteArray& name);

// The entry line of a field list (item 0 the file name); trailing empty columns are left out, so
// the line reads back to the same fields.
QByteArray FormatMsgListEntry(const QByteArrayList& fields);
// Reads an entry line into fields (item 0 the trimmed name, then the columns). False for a blank
// line. Values are taken as the reader of the format takes them (not cleaned).
bool ParseMsgListEntry(const QByteArray& line, QByteArrayList& fields);
// Whether the text before the line's first "=" is "Check" in any case.
bool IsMsgListCheckLine(const QByteArray& line);
// "Check=" + the CRC-16 of the lines, four upper-case hex digits.
QByteArray MsgListCheckLine(const QByteArrayList& entryLines, int first = 0);

// The list file is valid when it cannot be read, when no line has a byte below 0x20 before its
// first "=" (in the whole line when it has none), and when a check line, if first, matches.
bool IsValidMessageList(const QByteArray& fileName);

// One folder's repair, as the index window runs it for each folder when it is first shown: a
// damaged list is replaced by its ".bak" copy when that is valid and its date is later than the
// list's date minus 10 minutes, else deleted (a backup left over is deleted too).
enum class TMsgListRepair {
    Valid,          // a list that reads as valid; nothing done
    RestoredBackup, // the backup replaced the damaged list
    Deleted,        // the damaged list was deleted: rebuild the folder
    Missing,        // no list: rebuild the folder
};
TMsgListRepair RepairFolderList(const QByteArray& folder);

// Returns once the replaced backups handed to the cleanup thread are deleted (tests).
void WaitForMsgListCleanup();

// Test hook: called between the steps of a save (1 the temporary file written, 2 the backup made,
// 3 the new list renamed into place, 4 the other forms removed), with the list's folder.
using TMsgListSaveStepHook = void (*)(int step, const QByteArray& folder);
void SetMsgListSaveStepHook(TMsgListSaveStepHook hook);

// --- One folder's list ----------------------------------------------------------------------

class TMsgListFile
{
public:
    // Reads the folder's list (a missing or unreadable file gives an empty list, and an unreadable
    // one is not saved over until the list is replaced); without load, an empty list of the folder.
    explicit TMsgListFile(const QByteArray& folder, bool load = true);
    TMsgListFile(const TMsgListFile&) = delete;
    TMsgListFile& operator=(const TMsgListFile&) = delete;

    const QByteArray& Folder() const { return folder_; }
    bool Changed() const { return changes_.load() != saved_.load(); }
    bool Dropped() const { return dropped_.load(); }

    int Count();
    // Column n of the entry (0 gives folder + name); empty when none. False when there is no entry.
    bool GetField(int n, const QByteArray& name, QByteArray& value);
    // n >= 1: sets the cleaned value, creating the entry and padding columns. False when the change
    // was not made (dropped list, unstorable name).
    bool SetField(int n, const QByteArray& name, const QByteArray& value);
    // Sets columns 1.. from the list (item 0 ignored); creates the entry.
    bool SetFields(const QByteArray& name, const QByteArrayList& fields);
    bool GetFields(const QByteArray& name, QByteArrayList& fields);
    bool GetEntryLine(const QByteArray& name, QByteArray& line);
    bool RemoveEntry(const QByteArray& name, QByteArrayList* removedFields = nullptr);
    void GetLines(QByteArrayList& lines);
    // The first entry whose name sorts after `after` (empty: the first entry); its fields copied.
    // `hint` (start with 0) lets a scan step on without a search while the list is unchanged.
    bool NextEntry(const QByteArray& after, int& hint, QByteArrayList& fields);

    // Writes the list when it is changed (or when forced): temporary file, the old list kept as
    // ".bak", the new list renamed into place. True when written or nothing was to be written.
    // Saves of all lists run one at a time.
    bool Save(bool force = false);
    // No change is made or saved from now on; returns once a save in progress has ended.
    void MarkDropped();
    // Replaces the entries (cleaned, sorted, later duplicates winning) and marks the list changed.
    void AssignEntries(std::vector<QByteArrayList> entries);

    // Calls test(entry) for the first entry whose name sorts after `after` (empty: the first
    // entry), under the list's lock; name gets its file name. The entry's Column views live only
    // during the call. False when no entry is left.
    class TEntryView;
    template <class Test>
    bool VisitNext(const QByteArray& after, int& hint, QByteArray& name, Test&& test);
    // As VisitNext for the entry of that name; false when there is none.
    template <class Test>
    bool VisitNamed(const QByteArray& name, Test&& test);
    // The names of the entries whose MID column equals the value without regard to case, in list order.
    QByteArrayList NamesWithMid(const QByteArray& mid);

private:
    // An entry is kept as its stored line (name "=" columns, as FormatMsgListEntry writes it). A
    // line loaded as it is stays in the file text read (text_); a changed or added one is owned, in
    // a slot of lines_. Entries are small, so a large list takes little fresh memory to load.
    struct TEntry {
        quint32 at = 0;  // its place in text_, or its slot in lines_ when owned
        quint32 size = 0;
        quint32 nameSize = 0;
        bool owned = false;
    };
    // The check value of lines of text_ that follow each other, each with CR LF, worked out while
    // the text was read in. A save takes it whole where the entries still stand as those lines.
    struct TCrcRun {
        qsizetype start = 0;  // the first line's place in text_
        qsizetype end = 0;    // after the last line's CR LF
        qsizetype bytes = 0;  // the lines without their line ends
        quint16 crc = 0;      // the CRC over those, started at 0
    };
    QByteArrayView LineOf(const TEntry& entry) const;
    QByteArrayView NameOf(const TEntry& entry) const { return LineOf(entry).first(entry.nameSize); }
    QByteArrayList FieldsOf(const TEntry& entry) const;
    // unique: the entries are known to be sorted, no two with equal names.
    void SortAndAssign(std::vector<TEntry> entries, QByteArray text, std::vector<QByteArray> lines,
                       std::vector<TCrcRun> crcRuns, bool change, bool unique);
    // Makes the line the entry's own (its slot reused when it has one); frees an entry's slot.
    void SetOwnLine(TEntry& entry, QByteArray line);
    void FreeLine(TEntry& entry);
    // Sets columns first.. of the entry from the count values, creating the entry.
    bool SetColumns(const QByteArray& name, int first, const QByteArray* values, qsizetype count);
    bool NextIndex(const QByteArray& after, int hint, size_t& index);
    int FindLocked(const QByteArray& name, bool& found);
    void Touch();
    void Load();
    // Enters or takes out the entry in the MID index, when the index is kept.
    void IndexMid(const TEntry& entry, bool add);

    QByteArray folder_;
    QMutex lock_;  // the entries
    QByteArray text_;  // the file text read by the load, which unchanged entries point into
    std::vector<TCrcRun> crcRuns_;  // of text_, by place
    std::vector<TEntry> entries_;  // sorted by name without case
    std::vector<QByteArray> lines_;  // the owned lines, by slot
    std::vector<quint32> freeSlots_;  // slots of lines_ no entry uses
    int memoIndex_ = -1;  // the last entry looked up, trusted while it still holds the name
    // The names by lower-case MID column, kept from the first NamesWithMid on.
    std::unique_ptr<QHash<QByteArray, QByteArrayList>> midIndex_;
    std::atomic<quint64> changes_{0};
    std::atomic<quint64> saved_{0};
    std::atomic<bool> dropped_{false};
    std::atomic<bool> unreadable_{false};  // the file is there but could not be read: not saved over
};

// --- The cache ------------------------------------------------------------------------------

class TMsgList
{
public:
    TMsgList();
    ~TMsgList();
    TMsgList(const TMsgList&) = delete;
    TMsgList& operator=(const TMsgList&) = delete;

    QByteArray GetField(int n, const QByteArray& path);
    void SetField(int n, const QByteArray& path, const QByteArray& value);
    // SetField for each (column, value) in turn, the file's list looked up and the change told once.
    void SetFieldsInOrder(const QByteArray& path, const QList<std::pair<int, QByteArray>>& fields);
    QByteArray GetEntryLine(const QByteArray& path);
    void GetFolderLines(const QByteArray& folder, QByteArrayList& lines);
    int CountEntries(const QByteArray& folder);
    // Counts (and lists as full paths) the entries whose column n equals the value without regard
    // to case and, with patterns (a ","-separated list; wildcards when it holds "*" or "?"), whose
    // column m has a ","-separated item matching one of them.
    int FindMessages(const QByteArray& folder, int n, QByteArrayList* list, const QByteArray& patterns, int m,
                     const QByteArray& value);
    int FindByField(const QByteArray& folder, int n, QByteArrayList* list, const QByteArray& value);
    // Entries with at least columns 0-9, status "posted", and a Via item (items split at "," or ";")
    // whose "."-separated parts all occur among the channel's parts (without regard to case).
    int CountPostedVia(const QByteArray& folder, const QByteArray& channel, QByteArrayList* list);
    // As CountPostedVia; a given station must also equal the bare e-mail address of column 4.
    int CountPostedViaFor(const QByteArray& folder, const QByteArray& channel, QByteArrayList* list,
                          const QByteArray& station);
    // Deletes the entry when present; unless quiet, queues the file. False only for an empty path.
    bool RemoveEntry(const QByteArray& path, bool quiet);
    // For a file already moved into another folder; the entry's columns follow it. newName gets the
    // target's file name when an entry was moved.
    void MoveEntry(const QByteArray& source, const QByteArray& target, QByteArray* newName, bool quiet);
    // Frees the folder's cached list (its unsaved changes are lost); true when it was cached.
    bool DropFolder(const QByteArray& folder);
    // Saves the folder's list when changed; an empty folder saves every changed list. False when a
    // write failed (the list stays marked changed).
    bool SaveFolder(const QByteArray& folder);
    // SaveFolder and DropFolder for the folder and every cached folder below it (a folder renamed or
    // moved on disk takes its saved lists along; the cache must not keep the old paths).
    bool SaveFolderTree(const QByteArray& folder);
    void DropFolderTree(const QByteArray& folder);

    // Puts a new list for the folder in place of the cached one (which is dropped) and saves it
    // forced. Used by the rebuild. False when the write failed (the list stays cached, changed).
    bool ReplaceFolder(const QByteArray& folder, const std::vector<QByteArrayList>& entries);
    // Whether the folder's cached list has unsaved changes (false when not cached).
    bool IsFolderChanged(const QByteArray& folder);
    // Drops every cached list (program end, tests).
    void Clear();

private:
    std::shared_ptr<TMsgListFile> Folder(const QByteArray& folder);
    template <class Test>
    int Scan(const QByteArray& folder, QByteArrayList* list, Test&& test);

    QMutex lock_;  // the cache lock: the folder table
    std::map<QByteArray, std::shared_ptr<TMsgListFile>> folders_;
};

// The one cache, created at program start and freed at its end. Freeing it does not save.
extern TMsgList SharedMsgList;
