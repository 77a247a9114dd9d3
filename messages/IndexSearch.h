#pragma once
// Index search: up to three criteria tested against the rows the index list showed when the search
// began, on one background thread per program. List columns are read from the row itself; the
// fields the list does not hold (CC, the header, the Date header, the body) load the message file
// (read-only, raw) once per row, and only for rows that passed every list-column criterion.
//
// Criteria text: criteria joined by ";", each "field,operator,text" (the text may hold "," and
// ";"). Rows are "full path=columns" lines (columns as in "MsgList.txt").
//
// The thread runs at idle priority. The window polls it (IsIndexSearchIdle, IsIndexSearchDone,
// IndexSearchProgress, IndexSearchResults) from the main thread; the thread never touches a widget.

#include <QByteArray>
#include <QByteArrayList>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "Event.h"
#include "ThreadStringList.h"

enum TIndexSearchField : int {
    SearchFromTo = 0,
    SearchFrom,
    SearchTo,
    SearchSubject,
    SearchVia,
    SearchDeliveredDate,
    SearchFileName,
    SearchCc,
    SearchAnyHeader,
    SearchMessageDate,
    SearchMessageText,
};
// The first seven fields come from the list; the rest need the message file.
inline constexpr int IndexSearchListFieldCount = 7;

inline constexpr char IndexSearchPlaceholder[] = "--enter search text--";

// The field box's items and the operator box's items, in their order.
QByteArrayList IndexSearchFieldNames();
QByteArrayList IndexSearchOperatorNames();
// -1 for a text that is no field name.
int IndexSearchFieldOf(const QByteArray& name);

struct TIndexSearchRow {
    QByteArray Field;
    QByteArray Operator;
    QByteArray Text;
};
// The criteria text of the rows shown, list-column criteria first, each group in row order.
QByteArray BuildIndexSearchCriteria(const std::vector<TIndexSearchRow>& rows);

struct TIndexSearchCriterion {
    int Field = -1;  // -1: unknown field, always holds
    QByteArray Operator;
    QByteArray Text;
    QByteArrayList Words;  // of Text, for Contains / Does not contain
};
// Splits at ";" (a piece that does not begin with a field name and "," belongs to the text before
// it) and each criterion at its first two ",". Blank criteria are ignored.
std::vector<TIndexSearchCriterion> ParseIndexSearchCriteria(const QByteArray& text);
// Words at blanks; a word in straight double quotes (a doubled quote is one quote) or in 0x93/0x94
// is taken whole.
QByteArrayList IndexSearchWords(const QByteArray& text);
// Whether a criterion holds for a value of its field.
bool IndexSearchCriterionHolds(const TIndexSearchCriterion& criterion, const QByteArray& value);
// Whether every criterion holds for a "path=columns" row; the message file is read only when a
// file field is reached.
bool IndexSearchRowMatches(const std::vector<TIndexSearchCriterion>& criteria, const QByteArray& row);

// --- The search thread --------------------------------------------------------------------------

class TIndexSearchThread : public QThread
{
public:
    TIndexSearchThread();
    ~TIndexSearchThread() override;

    void Queue(const QByteArray& criteria, QByteArrayList rows);
    TThreadStringList Results;
    TEvent WorkEvent{true, false};
    TEvent DoneEvent{true, false};
    std::atomic<bool> Abort{false};
    std::atomic<bool> Stop{false};
    std::atomic<bool> Finished{false};
    std::atomic<bool> Started{false};
    std::atomic<int> Total{0};
    std::atomic<int> Current{0};

    // Unless finished: stop flag, wake, start when it never ran, wait up to timeoutMs in 100 ms
    // sleeps. False when it did not finish in time.
    bool StopAndWait(int timeoutMs = 10000);

protected:
    void run() override;

private:
    bool TakeWork(QByteArray& criteria, QByteArrayList& rows);
    bool HasQueued();
    // False when the search was aborted.
    bool RunSearch(const QByteArray& criteria, const QByteArrayList& rows);

    QMutex queueLock_;
    std::deque<std::pair<QByteArray, QByteArrayList>> queue_;
};

// The program's one search thread (created by the first search).
bool StartIndexSearch(const QByteArray& criteria, QByteArrayList rows);
bool IsIndexSearchIdle();
// True once when the last queued search finished without being aborted.
bool IsIndexSearchDone();
void AbortIndexSearch();
bool IndexSearchThreadExists();
// The row being tested and the total rows of the current search.
std::pair<int, int> IndexSearchProgress();
QByteArrayList IndexSearchResults();
int IndexSearchResultCount();
// Stops the thread (10 s at most) and frees it when it finished; the index window's close.
void StopIndexSearch();

// "Searching n of m messages" and the progress bar's percent (0 when m <= 0).
QByteArray IndexSearchProgressText(int n, int m);
int IndexSearchProgressPercent(int n, int m);
