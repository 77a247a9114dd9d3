/*
 * Holds the store's folder paths as plain globals and implements the locked folder sets. Each set
 * method takes the set's own mutex for its whole run, so a check and the change that follows it
 * are one step for other threads. The mutex is not recursive: a method here must not call another
 * locking method of the same set.
 */
#include "StoreFolders.h"

#include <QMutexLocker>

QByteArray InBoxFolder;
QByteArray SavedInboxFolder;
QByteArray BullFolder;
QByteArray SavedBullFolder;
QByteArray OutBoxFolder;
QByteArray SavedOutboxFolder;
QByteArray TrashFolder;
QByteArray CaptureFolder;
QByteArray FaxFilesFolder;
QByteArray LogsFolder;
QByteArray DictionaryFolder;
QByteArray TransitFolder;
QByteArray ExternalFolder;
QByteArray ImportFolder;
QByteArray ExportFolder;
QByteArray AutoSendFolder;
QByteArray TempFolder;

TFolderSet OpenFolders;
TFolderSet HiddenFolders;
TFolderSet NewMessageFolders;
TFolderSet ShadowFolders;

std::atomic<bool> FolderIconsChanged{false};

void ClearStoreFolderPaths()
{
    // A path variable added above must be added to this list too. No lock is taken, so no other
    // thread may be using the paths.
    for (QByteArray* folder :
         {&InBoxFolder, &SavedInboxFolder, &BullFolder, &SavedBullFolder, &OutBoxFolder, &SavedOutboxFolder,
          &TrashFolder, &CaptureFolder, &FaxFilesFolder, &LogsFolder, &DictionaryFolder, &TransitFolder,
          &ExternalFolder, &ImportFolder, &ExportFolder, &AutoSendFolder, &TempFolder})
        folder->clear();
}

bool TFolderSet::Contains(const QByteArray& folder) const
{
    QMutexLocker locker(&lock_);
    return items_.contains(folder);
}

bool TFolderSet::Add(const QByteArray& folder)
{
    QMutexLocker locker(&lock_);
    // When two threads add the same folder, just one of them gets true.
    if (folder.isEmpty() || items_.contains(folder))
        return false;
    items_.append(folder);
    return true;
}

bool TFolderSet::Remove(const QByteArray& folder)
{
    QMutexLocker locker(&lock_);
    return items_.removeAll(folder) > 0;
}

int TFolderSet::Count() const
{
    QMutexLocker locker(&lock_);
    return int(items_.size());
}

QByteArrayList TFolderSet::Items() const
{
    QMutexLocker locker(&lock_);
    return items_;
}

void TFolderSet::Assign(const QByteArrayList& folders)
{
    QMutexLocker locker(&lock_);
    // Emptied and refilled under one lock, so readers see the old set or the new one, never a
    // part.
    items_.clear();
    for (const QByteArray& folder : folders)
        if (!folder.isEmpty() && !items_.contains(folder))
            items_.append(folder);
}

void TFolderSet::Clear()
{
    QMutexLocker locker(&lock_);
    items_.clear();
}

bool TFolderSet::MoveTree(const QByteArray& folder, const QByteArray& newFolder)
{
    QMutexLocker locker(&lock_);
    // Without the final "/" the prefix test would also match siblings: "/a/b" is a prefix of
    // "/a/bc/".
    if (folder.isEmpty() || !folder.endsWith('/'))
        return false;
    bool changed = false;
    QByteArrayList moved;
    for (const QByteArray& item : std::as_const(items_)) {
        QByteArray path = item;
        if (item.startsWith(folder)) {
            changed = true;
            if (newFolder.isEmpty())
                continue;
            // Moving "/a/b/" to "/x/" turns "/a/b/c/" into "/x/c/". The new path must end with "/"
            // as well, since the rest is joined to it directly.
            path = newFolder + item.mid(folder.size());
        }
        // A moved path can equal one already in the set; it is kept once, at the earlier position.
        if (!moved.contains(path))
            moved.append(path);
    }
    if (changed)
        items_ = moved;
    return changed;
}
