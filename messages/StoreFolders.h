#pragma once
// The message store's folders: the folder paths set at start-up from the user settings, and the
// folder sets the index window and the store share.
//
// Paths are byte strings ending with "/" (or empty when not set). They are set on the main thread
// at start-up before worker threads run, and read from any thread afterwards. Folder paths are
// compared exactly: on Linux two names that differ in case are two folders.
//
// The folder sets are thread-safe: windows change them while worker threads read them.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>

#include <atomic>

extern QByteArray InBoxFolder;
extern QByteArray SavedInboxFolder;
extern QByteArray BullFolder;
extern QByteArray SavedBullFolder;
extern QByteArray OutBoxFolder;
extern QByteArray SavedOutboxFolder;
extern QByteArray TrashFolder;
extern QByteArray CaptureFolder;
extern QByteArray FaxFilesFolder;
extern QByteArray LogsFolder;
extern QByteArray DictionaryFolder;
extern QByteArray TransitFolder;
extern QByteArray ExternalFolder;
extern QByteArray ImportFolder;
extern QByteArray ExportFolder;
extern QByteArray AutoSendFolder;
extern QByteArray TempFolder;
// FilesFolder and FileTempFolder are kept by the message code (Mail.h).

// Empties every folder path above (tests).
void ClearStoreFolderPaths();

// A set of folder paths (exact comparison), safe from any thread. Order is insertion order.
class TFolderSet
{
public:
    TFolderSet() = default;
    TFolderSet(const TFolderSet&) = delete;
    TFolderSet& operator=(const TFolderSet&) = delete;

    bool Contains(const QByteArray& folder) const;
    // True when the folder was added (it was not in the set).
    bool Add(const QByteArray& folder);
    // True when the folder was in the set.
    bool Remove(const QByteArray& folder);
    int Count() const;
    QByteArrayList Items() const;
    void Assign(const QByteArrayList& folders);
    void Clear();
    // The folder and the folders below it (paths ending with "/") take the new path in their place;
    // an empty new path drops them. True when an entry changed.
    bool MoveTree(const QByteArray& folder, const QByteArray& newFolder);

private:
    mutable QMutex lock_;
    QByteArrayList items_;
};

// Expanded folders of the index tree.
extern TFolderSet OpenFolders;
// Folders whose messages are not marked read or unread.
extern TFolderSet HiddenFolders;
// Folders that received new messages since the operator last looked.
extern TFolderSet NewMessageFolders;
// Folders of the shadow-mail accounts.
extern TFolderSet ShadowFolders;

// Set when a folder's icon may have changed; the index window reads and clears it.
extern std::atomic<bool> FolderIconsChanged;
