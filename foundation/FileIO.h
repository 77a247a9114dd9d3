#pragma once
// Whole-file reading and writing. Files are never held open: read whole, written whole (through a
// temporary file in the same folder renamed over the target), or appended and closed at once.
//
// Encrypted storage: while EncryptFiles is on, 'name.ext' may be stored as its twin 'name.(ext)'
// (FileCipher.h). Callers use the plain name; the routines resolve it to the stored form.
//
// Text files: CR LF after every line, the last one too. Reading ends a line at CR, CR LF or a lone LF
// (the LF of a CR LF is no end of its own).
//
// Failures are reported by the result and logged at level 2; nothing throws. Names are byte strings
// (Windows-1252); folder paths end with "/". Any thread may call any routine.
//
// Sharing: a read takes a shared lock on the file, a write or append an exclusive one (advisory,
// not waiting); a file locked by another reader or writer makes the call fail.

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <functional>
#include <vector>

#include "ProgramClock.h"

class QIODevice;
class TThreadStringList;

// Message of the last failure met by a read or write (any thread may overwrite it).
QByteArray LastFileError();

// --- Reading (each resolves the name first) -------------------------------------------------

bool TryReadFileToString(const QByteArray& fileName, QByteArray& text);
// Empty on a missing file or any failure.
QByteArray ReadFileToString(const QByteArray& fileName);
bool ReadFileToBytes(const QByteArray& fileName, QByteArray& bytes);
// As TryReadFileToString, showing the text while it comes in: see(data, size, end) gets the text
// read so far (a plain file: after every 512 KB; a deciphered one: at once), the last time with end
// true. After a failure (false) the text is empty; what was shown counts for nothing.
bool ReadFileInRuns(const QByteArray& fileName, QByteArray& text,
                    const std::function<void(const char* data, qsizetype size, bool end)>& see);
// Clears the list and fills it with the file's lines. With no list, only whether the file exists.
bool ReadFileToStrings(const QByteArray& fileName, QByteArrayList* lines);
// As ReadFileToStrings for a text a person may have saved from an editor: one with a byte-order
// mark (UTF-8 or UTF-16) is read as the system's text; other bytes are taken as they are.
bool ReadTextFileToStrings(const QByteArray& fileName, QByteArrayList& lines);
bool ReadFileToThreadList(const QByteArray& fileName, TThreadStringList& list);

// A file's text read whole, and its lines (split as ReadFileToStrings splits them) as views into
// that text: no allocation per line (four bytes of index each). The views live as long as this
// object and its last Read.
class TFileLines
{
public:
    // False on a missing file or any failure (no lines then).
    bool Read(const QByteArray& fileName);
    // Splits a text already in memory (false, with no lines, for a text of 4 GB or more).
    bool Assign(QByteArray text);

    qsizetype size() const { return qsizetype(ends_.size()); }
    bool isEmpty() const { return ends_.empty(); }
    QByteArrayView at(qsizetype i) const
    {
        const qsizetype start = i == 0 ? 0 : NextStart(ends_[size_t(i - 1)]);
        return QByteArrayView(text_.constData() + start, qsizetype(ends_[size_t(i)]) - start);
    }
    const QByteArray& Text() const { return text_; }

    class Iterator
    {
    public:
        Iterator(const TFileLines* lines, qsizetype i) : lines_(lines), i_(i) {}
        QByteArrayView operator*() const { return lines_->at(i_); }
        Iterator& operator++()
        {
            ++i_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i_ != other.i_; }

    private:
        const TFileLines* lines_;
        qsizetype i_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

private:
    // The start of the line after a line ending at `end` (its CR, LF or the text's end).
    qsizetype NextStart(quint32 end) const
    {
        return qsizetype(end) + 1 + (end + 1 < quint32(text_.size()) && text_[end] == '\r' && text_[end + 1] == '\n');
    }

    // Adds the end of a last line that has no line end of its own.
    void EndLastLine()
    {
        if ((ends_.empty() ? 0 : NextStart(ends_.back())) < text_.size())
            ends_.push_back(quint32(text_.size()));
    }

    QByteArray text_;
    std::vector<quint32> ends_;  // where each line ends
};
// Reads the stream from its current position in 8,192-byte chunks (deciphering when asked) and
// splits it into lines. False on a cipher or read failure (the lines read so far stay in the list).
bool ReadStreamToStrings(QIODevice& stream, QByteArrayList& lines, bool decrypt);

// --- Writing --------------------------------------------------------------------------------

// With encrypt and a pass phrase: writes the twin 'name.(ext)' and deletes the plain file; a failed
// encrypted write writes nothing and returns false. Otherwise writes the plain file.
bool WriteStringToFile(const QByteArray& fileName, const QByteArray& text, bool encrypt);
bool WriteStringsToFile(const QByteArray& fileName, const QByteArrayList& lines, bool encrypt);
// As WriteStringToFile, with the text given as pieces in order: a plain file takes them in one write.
bool WritePiecesToFile(const QByteArray& fileName, const std::vector<QByteArrayView>& pieces, bool encrypt);
bool WriteThreadListToFile(const QByteArray& fileName, TThreadStringList& list, bool encrypt);
// Writes lines first..last (last < 0: to the end), each with CR LF, from the start of the stream
// in 8,192-byte blocks, and cuts the stream to the written length.
bool WriteStringsToStream(QIODevice& stream, const QByteArrayList& lines, int first, bool encrypt,
                          int last = -1);

// --- Appending ------------------------------------------------------------------------------
// An append is all or nothing: on failure the file is cut back to its old length. A file stored as
// its encrypted twin is appended to in cipher form (the key stream continued from its length);
// otherwise the plain file is appended to (and created when missing).

bool AppendStringToFile(const QByteArray& fileName, const QByteArray& text);
// Each line followed by CR LF. With removeWritten the lines are removed from the list on success.
bool AppendStringsToFile(const QByteArray& fileName, QByteArrayList& lines, bool removeWritten);
// take: the lines are taken out of the list (and put back at its front when the append fails).
bool AppendThreadListToFile(const QByteArray& fileName, TThreadStringList& list, bool take);
// As AppendThreadListToFile with take, but gives up at once (false) when the list is locked.
bool TryAppendThreadListToFile(const QByteArray& fileName, TThreadStringList& list);

// --- File system ----------------------------------------------------------------------------

bool StoredFileExists(const QByteArray& fileName, bool resolve = true);
bool DeleteStoredFile(const QByteArray& fileName, bool resolve = true);
// The copy keeps the file's modification time; an encrypted source gives an encrypted target name.
bool CopyStoredFile(const QByteArray& source, const QByteArray& target, bool failIfExists);
// Moves the file (across file systems by copy, date kept, and delete). Unless keepTarget, an
// existing target is deleted first.
bool RenameStoredFile(const QByteArray& source, const QByteArray& target, bool keepTarget = false);
// Last-write time in the program's time base at two-second resolution; 0 when missing or a folder.
TDateTime GetStoredFileDate(const QByteArray& fileName, bool resolve = true);
// Sets the last-write (and access) time from a date in the program's time base.
bool SetStoredFileDate(const QByteArray& fileName, TDateTime date);
// "yyyy/mm/dd hh:nn:ss" of GetStoredFileDate; empty when missing.
QByteArray GetFileDateText(const QByteArray& fileName);
qint64 GetStoredFileSize(const QByteArray& fileName);
// Deletes every file older than `days` (all files when days is 0) in the folder tree, then each
// folder left empty. Never follows symbolic links; refuses an empty folder name. True when the
// folder itself was removed.
bool PurgeFolderTree(const QByteArray& folder, int days);

// --- Listings -------------------------------------------------------------------------------
// A mask is a folder path followed by a file pattern with "*" and "?", matched as the Windows file
// search does: without regard to case, "*.*" matches every name (also one without a dot), and a
// pattern ending in "." matches names without a dot. Folders are never listed as files, encrypted
// twins are listed (and matched) in their plain form, and temporary files of unfinished writes are
// never listed. The dates are UTC last-write times.

int CountFiles(const QByteArray& mask);
int ListFiles(const QByteArray& mask, QByteArrayList& list);
int ListFilesNewerThan(const QByteArray& mask, QByteArrayList& list, TDateTime afterUtc);
// Adds (without clearing).
int ListFilesWithPath(const QByteArray& mask, QByteArrayList& list, bool withPath);
int ListFilesInDateRange(const QByteArray& mask, QByteArrayList& list, bool withPath, TDateTime afterUtc,
                         TDateTime beforeUtc);
int ListFilesRecursive(const QByteArray& mask, bool recurse, bool withPath, TDateTime afterUtc,
                       TDateTime beforeUtc, QByteArrayList& list);
// Subfolders not starting with "." (full path with "/" when withPath); returns the number of direct
// subfolders. The list may be null.
int ListSubfolders(const QByteArray& folder, QByteArrayList* list, bool withPath, bool clearFirst,
                   bool recurse);
int CountSubfolders(const QByteArray& folder);
// Whether a bare file name matches a pattern by the rules above.
bool FileMaskMatches(const QByteArray& name, const QByteArray& pattern);

// --- Folders --------------------------------------------------------------------------------

bool CreateFolderPath(const QByteArray& path);
bool FolderExists(const QByteArray& path);
// Looks for the folder's entry in its parent's listing (case-insensitive); a root is not found.
bool FolderExistsByListing(const QByteArray& path);
// True when the folder holds at least one file or subfolder.
bool FolderHasContent(const QByteArray& folder);

// --- File names -----------------------------------------------------------------------------

QByteArray ExtractFileExtNoDot(const QByteArray& fileName);
// Removes / \ : * ? " < > |
QByteArray RemoveInvalidFileNameChars(const QByteArray& name);
bool IsValidFileName(const QByteArray& name);
// Up to and including the last "/", "\" or ":"; and the text after it.
QByteArray ExtractPathPart(const QByteArray& path);
QByteArray ExtractNamePart(const QByteArray& path);
// Drops the last "." and what follows when at most three characters follow it.
QByteArray RemoveShortExtension(const QByteArray& name);
QByteArray ExtractFileBaseName(const QByteArray& path);
// 'base(n).ext' -> 'base.ext' when n is a number.
QByteArray RemoveCopyNumber(const QByteArray& name);
// The name itself when free or already holding exactly the content; else the first 'base(n).ext'
// that is free or holds exactly the content. With next, the search starts at the number it holds
// (the name itself only below 2) and next is left at the number after the one given: many files
// of one name then cost one step each.
QByteArray MakeUniqueFileName(const QByteArray& fileName, const QByteArray& content, qint64* next = nullptr);
// Whether an absolute path names a file inside the folder (or a folder below it), "." and ".."
// steps resolved, and also once links are resolved. False for an empty folder.
bool PathLiesInFolder(const QByteArray& path, const QByteArray& folder);
// Whether a bare file name is the temporary file of an unfinished whole-file write.
bool IsWriteTempFileName(const QByteArray& name);
