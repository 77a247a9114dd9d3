/*
 * Answers which path the viewer opens next, from one of two sources. The caller passes the
 * folder's date list and the current file on each call, while TFileList itself owns the open list
 * and its index. While the open list holds files, the four stepping commands move that index, wrap
 * round at both ends and ignore the caller's arguments. Otherwise they go through
 * FindInFolderList, which stops at either end with an empty path.
 */
#include "FileList.h"

#include <algorithm>

QByteArray FindInFolderList(const QByteArrayList& dateList, const QByteArray& current, TFolderListKind kind)
{
    if (dateList.isEmpty())
        return QByteArray();
    const qsizetype index = dateList.indexOf(current);
    // With a, b, c listed and x current, Next gives c and Previous gives a.
    if (index < 0) {
        const bool newest = kind == TFolderListKind::Next || kind == TFolderListKind::Last;
        return newest ? dateList.last() : dateList.first();
    }
    switch (kind) {
    case TFolderListKind::First:
        return dateList.first();
    case TFolderListKind::Last:
        return dateList.last();
    case TFolderListKind::Next:
        return index + 1 < dateList.size() ? dateList[index + 1] : QByteArray();
    case TFolderListKind::Previous:
        return index > 0 ? dateList[index - 1] : QByteArray();
    }
    return QByteArray();
}

QByteArray FileToOpenAtStart(const QByteArrayList& dateList, const QByteArray& current)
{
    if (!dateList.isEmpty() && !dateList.contains(current))
        return dateList.last();
    return current;
}

void TFileList::SetOpenList(const QByteArrayList& files)
{
    // A single file would only wrap onto itself, so it leaves the open list empty. Sorting comes
    // before the index is used, so index 0 is the lowest name and not the file picked first.
    openList_ = files.size() > 1 ? files : QByteArrayList();
    std::sort(openList_.begin(), openList_.end());
    openIndex_ = 0;
}

void TFileList::ClearOpenList()
{
    openList_.clear();
    openIndex_ = 0;
}

QByteArray TFileList::First(const QByteArrayList& dateList, const QByteArray& current)
{
    if (openList_.isEmpty())
        return FindInFolderList(dateList, current, TFolderListKind::First);
    openIndex_ = 0;
    return openList_[openIndex_];
}

QByteArray TFileList::Previous(const QByteArrayList& dateList, const QByteArray& current)
{
    if (openList_.isEmpty())
        return FindInFolderList(dateList, current, TFolderListKind::Previous);
    // With three files, index 0 steps back to 2.
    openIndex_ = openIndex_ > 0 ? openIndex_ - 1 : int(openList_.size()) - 1;
    return openList_[openIndex_];
}

QByteArray TFileList::Next(const QByteArrayList& dateList, const QByteArray& current)
{
    if (openList_.isEmpty())
        return FindInFolderList(dateList, current, TFolderListKind::Next);
    openIndex_ = openIndex_ + 1 < openList_.size() ? openIndex_ + 1 : 0;
    return openList_[openIndex_];
}

QByteArray TFileList::Last(const QByteArrayList& dateList, const QByteArray& current)
{
    if (openList_.isEmpty())
        return FindInFolderList(dateList, current, TFolderListKind::Last);
    openIndex_ = int(openList_.size()) - 1;
    return openList_[openIndex_];
}

QByteArray TFileList::BackOneDay(const QByteArrayList& dateList, const QByteArray& current)
{
    return openList_.isEmpty() ? FindInFolderList(dateList, current, TFolderListKind::Previous) : QByteArray();
}

QByteArray TFileList::AdvanceOneDay(const QByteArrayList& dateList, const QByteArray& current)
{
    return openList_.isEmpty() ? FindInFolderList(dateList, current, TFolderListKind::Next) : QByteArray();
}

QByteArray TFileList::AfterDelete(const QByteArrayList& dateList, const QByteArray& deleted, QByteArray& newCurrent)
{
    // Looked up while the deleted file is still listed, as its position decides which file
    // precedes it.
    newCurrent = FindInFolderList(dateList, deleted, TFolderListKind::Previous);
    const qsizetype at = openList_.indexOf(deleted);
    if (at >= 0) {
        // Removal shifts later files down by one, so the index follows. From a, b, c at index 1,
        // deleting b gives index 0, and Next opens c. Deleting a at index 0 gives index 1, and
        // Next wraps round to b.
        openList_.removeAt(at);
        // Next then steps to the file that followed the deleted one.
        if (at < openIndex_)
            --openIndex_;
        else if (at == openIndex_)
            openIndex_ = at > 0 ? int(at) - 1 : int(openList_.size()) - 1;
        // Removing the last entry would have left the index at -1.
        if (openList_.isEmpty())
            openIndex_ = 0;
    }
    QByteArrayList remaining = dateList;
    remaining.removeAll(deleted);
    if (openList_.isEmpty())
        return FindInFolderList(remaining, newCurrent, TFolderListKind::Next);
    return Next(remaining, newCurrent);
}
