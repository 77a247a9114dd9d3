#pragma once
// Attachment rules of the message window, without widgets: the list caption, UU blocks and
// attachment reference lines of a body turned into attachments, the programs that open an
// attachment (the user's [File Associations], then the viewer), the safety test before opening,
// and the keyboard text blocks. Main thread only.
//
// A body is outside input: a UU "begin" name is reduced to a safe base name, and a reference line
// names only files inside the station's own data folders.

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

class TIniFile2;
class TMail;

inline constexpr char FileAssociationsSection[] = "File Associations";
inline constexpr char InhibitAttachmentQueryKey[] = "Inhibit attachment query";
inline constexpr char AttachmentSaveAsFolderKey[] = "Attachment SaveAs Folder";
inline constexpr char InsertFromFileFolderKey[] = "Insert-From-File Folder";
// The viewer of pictures and forecast files, beside the program.
inline constexpr char ViewerProgramName[] = "Tovimar";

// name + " (" + (size / 1024 + 1) + "KB)".
QByteArray AttachmentCaption(const QByteArray& name, qint64 size);
// The name of a caption (what is before its last " (" when it ends with ")").
QByteArray AttachmentNameOfCaption(const QByteArray& caption);

// Every UU block of the body becomes an attachment (its lines leave the body). A block that does
// not decode stays, with "[Brevant UU-decode error: ...]" before it. Returns the blocks decoded.
int DecodeUUBlocks(TMail& message);

// True when the path lies inside one of the folders (after resolving "." and ".."); a relative
// path never does.
bool PathInsideFolders(const QByteArray& path, const QByteArrayList& folders);
// The station's own data folders a reference line may name: the data roots and the Files folder.
QByteArrayList StationDataFolders();
// The reference lines of the body become attachments (data read, disk path kept) and leave the body
// with the trailing empty lines. A reference outside the allowed folders, or to a file that is
// missing, is logged and its line stays. Returns the attachments added.
int LoadAttachmentLines(TMail& message, const QByteArrayList& allowedFolders);

// An opener: the program's base name and full path.
struct TAttachmentOpener {
    QByteArray Name;
    QByteArray Path;
};
// The programs for the attachment's extension: the [File Associations] lines of the ini ("ext,ext;ext
// = program"), then the viewer for GRB, JPG, JPEG, BMP, TIF, PNG and GIF; only existing programs,
// no two with the same base name.
std::vector<TAttachmentOpener> FindOpeners(const QByteArray& attachmentPath, const TIniFile2* ini,
                                           const QByteArray& programFolder);
// No question before opening: the viewer, a safe extension, or the query turned off.
bool IsSafeAttachmentOpen(const QByteArray& program, const QByteArray& attachmentPath, bool inhibitQuery);
QByteArray AttachmentOpenWarning();

// Ctrl+Shift+letter: "Signature.txt" for S (when it has text), else "Ctrl-<letter>.txt" in the
// per-user root; empty when neither gives text.
QByteArray TextBlockText(char letter, const QByteArray& userRoot);

// Where a drop of a file on the text goes: its text is inserted for these extensions, any other
// file is attached.
bool IsTextInsertFile(const QByteArray& path);
