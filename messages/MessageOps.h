#pragma once
// Message file operations: every change of a message file's folder, name or status goes through
// these, and they keep the folder's message list (SharedMsgList, MsgList.h) in step with the files.
//
// Side files of a message (the exchange session's transfer files): the path with its extension
// replaced by ".bin", ".hbf" or ".bin.txt" ("X.bin", "X.hbf", "X.bin.txt" for "X.msg").
//
// A move never replaces a file: a target name taken (also one taken just before the move) is a
// failed move, and the file, its entry and its side files stay where they were.
//
// Thread use: any thread (the router runs on the mail and housekeeping threads). The folder sets
// are thread-safe (StoreFolders.h); the seams to windows and the router are in StoreSeams.h.

#include <QByteArray>

class QObject;
class TMail;

// --- Message list entries -------------------------------------------------------------------

// Writes the message's entry in its folder's list from its header (all columns).
void UpdateMsgListEntry(TMail& message);
// Columns 1 (type, keeping a "/R"-like mark already held), 4 (To), 5 (From), 6 (Subject, RFC 2047
// decoded) and 9 (Via).
void UpdateMsgListTypeFields(TMail& message);
// The same for a file, loaded without decoding. Nothing when it cannot be loaded.
void UpdateMsgListTypeFieldsForFile(const QByteArray& file);

// Column 4: empty for a received message (X-Type holds "InMsg") to one of the station's own
// addresses; else the display name of the To display text, or its bare address.
QByteArray GetMsgListToField(TMail& message);
// Column 5: the same for From, with "OutMail".
QByteArray GetMsgListFromField(TMail& message);
// Columns 4 and 5 by the same rules for a given type column (the index rebuild's).
QByteArray MsgListToFieldOfType(TMail& message, const QByteArray& type);
QByteArray MsgListFromFieldOfType(TMail& message, const QByteArray& type);
// Gives the index rebuild (MsgListRebuild.h) this unit's file test, address columns and the router
// door of StoreSeams. Called at start-up after the seams are set.
void InstallMsgListRebuildSeams();
// Column 1 from an X-Type value: its first word (to the first ";" or ","), "," and the trimmed
// rest; empty for an empty value.
QByteArray MsgListTypeText(const QByteArray& xType);
// Column 11 from an X-Priority value: "1".."5".
QByteArray MsgListPriorityDigit(const QByteArray& xPriority);

// --- Display texts ----------------------------------------------------------------------------

// The first non-empty To item (else X-To), RFC 2047-decoded: name in double quotes + " <" +
// address + ">" when there is a name (the address book's name in place of the item's own; none
// for a reserved address), else the bare address.
QByteArray GetToDisplayText(TMail& message);
// The same from From (else X-From), always with the address book's name.
QByteArray GetFromDisplayText(TMail& message);

// The summed sizes of the files the body's attachment reference lines name (a name without a
// folder taken in FilesFolder); missing files count 0.
qint64 GetAttachmentFilesSize(TMail& message);

// BullFolder for a type holding "Bull", InBoxFolder for one holding "InMsg", else OutBoxFolder.
QByteArray DefaultFolderForType(const QByteArray& type);

// --- Moving and deleting ----------------------------------------------------------------------

// Deletes the side files of a message path.
void DeleteSideFiles(const QByteArray& file);

// Moves the file to target (made unique first; the caller gets the name used). The list entry
// moves along when the target lies under UserRootPath, else it is removed. A "New" message moved
// into a folder neither open nor already listed adds it to NewMessageFolders. False when the file
// could not be moved: then nothing changed.
bool MoveMessageFile(const QByteArray& file, QByteArray& target, bool quiet);
// Test hook: called by MoveMessageFile once it has chosen the target name, before the file moves.
using TMoveMessageHook = void (*)(const QByteArray& target);
void SetMoveMessageHook(TMoveMessageHook hook);
// True when the file existed and was deleted or moved (false for a missing file, which loses its
// entry and side files, and for a failed delete or move, which changes nothing). In TrashFolder or FaxFilesFolder, or without toTrash, or without a
// Trash folder, the file is deleted (a fax ".hdr" sidecar with its picture, only a picture inside
// the fax folder) and file becomes empty; else it is moved to the Trash and file becomes its new
// path (a failed move deletes nothing: file keeps its name). serverDelete queues the shadow copy's
// delete request (not for the Trash and fax folders).
bool DeleteMessageFile(QByteArray& file, bool toTrash, bool serverDelete);
// A file of InBoxFolder, BullFolder or OutBoxFolder moves into its Saved folder; file becomes the
// new path. False for other folders and failed moves.
bool ArchiveMessageFile(QByteArray& file);

// --- Marks ------------------------------------------------------------------------------------

// X-Status "New" (any case) is removed, the message saved and its entry rewritten.
void ClearNewStatus(TMail& message);
// For an existing file outside HiddenFolders: loaded without decoding, then ClearNewStatus.
void MarkFileAsRead(const QByteArray& file);
// For a received message outside HiddenFolders: X-Status "New", entry rewritten, saved.
void MarkFileAsNew(const QByteArray& file);
// A bare name is taken in InBoxFolder, a name without extension gets ".msg"; a received message
// gets X-Status "Replied", its entry rewritten, and is saved.
void MarkFileAsReplied(const QByteArray& file);

// Writes the list entry (UpdateMsgListEntry) of each file that lies below UserRootPath and is a
// message file of a folder (IsIndexableFile), as for a new file: files written into the store from
// outside (an archive import) show in the index at once. Returns the number indexed.
int IndexStoredFiles(const QByteArrayList& files);

// Routes every file of the ";"-separated folders whose list status is "Sending", or whose list
// status is "Posted" and file status "Sending", with the event "Flag:Posted"
// (StoreSeams().RouteMessageFile). An entry listed "Posted" or "Sending" whose file holds another
// status (flagged after the list was last saved) takes the file's entry instead.
void ResetSendingStatus(const QByteArray& folders);

// --- Folders ----------------------------------------------------------------------------------

// Sets the line "old=new" in FolderChangesQueue (both with "/"; empty new path: "<none>") and moves
// the hidden, shadow and new-mail folder entries of the folder and of those below it (drops them).
void RecordFolderRename(const QByteArray& oldPath, const QByteArray& newPath);
// Renames a folder on disk (QDir::rename; false with errno set when it failed). The cached message
// lists of the folder and of the folders below it are saved first, so that their unsaved changes
// go with the folder, and dropped afterwards; the rename is recorded (RecordFolderRename).
bool RenameMessageFolder(const QByteArray& folder, const QByteArray& newFolder);
// The warning DeleteFolder shows for a folder holding files and subfolders (counted as it counts).
QByteArray DeleteFolderWarningText(const QByteArray& folder, int files, int subfolders);
// Deletes a folder tree after asking (when ask and it holds something besides its message list).
// Symbolic links inside are removed, never followed. True when the folder was removed; in any
// case the folder leaves OpenFolders, HiddenFolders and ShadowFolders and its cached list is dropped.
bool DeleteFolder(QObject* owner, const QByteArray& folder, bool ask);
// DeleteFolder, then the index window applies its pending changes when it was removed.
bool DeleteFolderWithConfirm(QObject* owner, const QByteArray& folder, bool ask);
// The index rebuild window for an existing folder (StoreSeams().ShowRebuildWindow); true on OK,
// false for a missing folder.
bool RebuildFolderIndex(const QByteArray& folder);
