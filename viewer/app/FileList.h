#pragma once
// Stepping from file to file in the viewer: through the files chosen together in the open dialog
// (the open list), or else through the folder watcher's date list (oldest first). Also what the
// start-up and new-file messages and the Delete command open. Plain values, main thread.

#include <QByteArray>
#include <QByteArrayList>

enum class TFolderListKind { Next, Previous, First, Last };

// Over the date list: empty when the list is empty. A current file that is not listed gives the
// newest file for Next and Last, the oldest for Previous and First. Otherwise First and Last give
// the ends, Next the following file and Previous the preceding one (empty past either end).
QByteArray FindInFolderList(const QByteArrayList& dateList, const QByteArray& current, TFolderListKind kind);

// Message 0x412: the current file, or the newest listed one when the current one is not listed.
QByteArray FileToOpenAtStart(const QByteArrayList& dateList, const QByteArray& current);

class TFileList
{
public:
    // The files chosen together, sorted by name; the index at the first. One file or none makes
    // the open list empty (stepping then goes through the folder list).
    void SetOpenList(const QByteArrayList& files);
    void ClearOpenList();
    const QByteArrayList& OpenList() const { return openList_; }
    int OpenIndex() const { return openIndex_; }

    // The file to open for each navigation command (empty: nothing is opened). The open list's
    // index follows.
    QByteArray First(const QByteArrayList& dateList, const QByteArray& current);
    QByteArray Previous(const QByteArrayList& dateList, const QByteArray& current);
    QByteArray Next(const QByteArrayList& dateList, const QByteArray& current);
    QByteArray Last(const QByteArrayList& dateList, const QByteArray& current);
    // Only without an open list: the previous and next files of the folder list.
    QByteArray BackOneDay(const QByteArrayList& dateList, const QByteArray& current);
    QByteArray AdvanceOneDay(const QByteArrayList& dateList, const QByteArray& current);

    // After the current file was deleted: the file it leaves as current (the one before it in
    // the folder list, empty when it was the oldest) and the file Next then opens. The deleted
    // file is left out of both lists, so that Next never lands on it before the next rescan.
    QByteArray AfterDelete(const QByteArrayList& dateList, const QByteArray& deleted, QByteArray& newCurrent);

private:
    QByteArrayList openList_;
    int openIndex_ = 0;
};
