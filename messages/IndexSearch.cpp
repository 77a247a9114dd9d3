/*
 * Tests message rows against search criteria on a background thread and collects the rows that
 * match. A criteria text is parsed once per search, then IndexSearchRowMatches takes the rows one
 * after the other, with values from the row itself or from the message file. The functions at the
 * end own the thread through g_thread and are for the main thread: they queue work under a lock,
 * then set WorkEvent, and learn of progress and results by polling atomics, DoneEvent and Results.
 */
#include "IndexSearch.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Mail.h"
#include "MsgList.h"
#include "TextUtils.h"

#include <QMutexLocker>

#include <cmath>
#include <exception>

namespace {

constexpr char OpenQuote = char(0x93);
constexpr char CloseQuote = char(0x94);

bool IndexSearchIsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IndexSearchContainsNoCase(const QByteArray& value, const QByteArray& word)
{
    return PosNoCase(word, value) > 0;
}

// A date text: 0 when it does not read as a date.
TDateTime PlainDate(const QByteArray& text)
{
    return ParseDateTimeText(TrimBlanks(text));
}

TDateTime MailOrPlainDate(const QByteArray& text)
{
    const TDateTime date = ParseMailDate(TrimBlanks(text));
    return date != 0 ? date : PlainDate(text);
}

// The end of a range given as a day only takes in that whole day.
TDateTime EndOfRange(TDateTime end)
{
    // Dates count in days, so an end without a fraction is midnight. Adding a day less one
    // millisecond turns 45000.0 into just under 45001.0; an end with a time such as 45000.5 stays,
    // and so does 0, the mark of an unread date.
    return end != 0 && end == std::floor(end) ? end + 1.0 - 1.0 / 86400000.0 : end;
}

QByteArray StripRangeJoiner(QByteArray rest)
{
    // "..", "to" and the blanks around them, and the "-" that the blanks became.
    qsizetype i = 0;
    while (i < rest.size() && (IndexSearchIsBlank(rest[i]) || rest[i] == '.' || rest[i] == 'o' || rest[i] == 't' ||
                               rest[i] == '-'))
        ++i;
    return TrimBlanks(rest.mid(i));
}

bool WithinDates(TDateTime value, const QByteArray& startText, const QByteArray& endText)
{
    const TDateTime start = PlainDate(startText);
    const TDateTime end = PlainDate(endText);
    // A date that cannot be read is 0 and makes the test fail, so a malformed range matches no
    // row. Both ends belong to the range.
    return value != 0 && start != 0 && end != 0 && start <= value && value <= EndOfRange(end);
}

bool Within(int field, const QByteArray& value, const QByteArray& text)
{
    if (field == SearchDeliveredDate) {
        QByteArray range = text;
        // ".." goes first so that one "-" ends the first date. "2024/05/01 to 2024/05/31" becomes
        // "2024/05/01-to-2024/05/31", cut stops at 10, and StripRangeJoiner removes "-to-" from
        // the rest.
        range.replace("..", "-");
        range.replace(' ', '-');
        qsizetype cut = 0;
        while (cut < range.size() && range[cut] != '-' && range[cut] != ',')
            ++cut;
        return WithinDates(PlainDate(value), TrimBlanks(range.left(cut)), StripRangeJoiner(range.mid(cut)));
    }
    if (field == SearchMessageDate) {
        qsizetype cut = 0;
        while (cut < text.size() && !IndexSearchIsBlank(text[cut]) && text[cut] != '-' && text[cut] != ',' && text[cut] != '.')
            ++cut;
        return WithinDates(MailOrPlainDate(value), TrimBlanks(text.left(cut)), StripRangeJoiner(text.mid(cut)));
    }
    return true;
}

bool DatesEqual(TDateTime value, const QByteArray& text)
{
    const TDateTime date = PlainDate(text);
    // Equal means at most one day apart in either direction, so a date typed without a time still
    // finds a message from that day: 45000.0 against 45000.6 gives 0.6.
    return value != 0 && date != 0 && std::fabs(value - date) <= 1.0;
}

QByteArray ListValue(int field, const QByteArray& path, const QByteArrayList& fields)
{
    auto column = [&](int n) { return fields.value(n); };
    switch (field) {
    case SearchFromTo:
        return column(MsgListFrom) + ',' + column(MsgListTo);
    case SearchFrom:
        return column(MsgListFrom);
    case SearchTo:
        return column(MsgListTo);
    case SearchSubject:
        return column(MsgListSubject);
    case SearchVia:
        return column(MsgListVia);
    case SearchDeliveredDate:
        return column(MsgListDate);
    case SearchFileName:
        return path;
    default:
        return QByteArray();
    }
}

QByteArray FileValue(int field, TMail* message)
{
    // A message that did not load has empty values: "Contains" with a word fails for it, "Does not
    // contain" holds.
    if (!message || message->LoadFailed)
        return QByteArray();
    switch (field) {
    case SearchCc:
        return message->GetHeader(QByteArrayLiteral("CC"));
    case SearchAnyHeader:
        return message->Header.join("\r\n");
    case SearchMessageDate:
        return message->GetHeader(QByteArrayLiteral("Date"));
    case SearchMessageText:
        return message->Body.join("\r\n");
    default:
        return QByteArray();
    }
}

}  // namespace

QByteArrayList IndexSearchFieldNames()
{
    // IndexSearchFieldOf returns a position in this list as the field number, so the order must
    // stay that of TIndexSearchField, with the list-column names first.
    return {"From/To-Address", "From-Address", "To-Address",     "Subject-Line", "Delivered-Via", "Delivered-Date",
            "File-Name",       "CC-Address",   "Any-Header",     "Message-Date", "Message-Text"};
}

QByteArrayList IndexSearchOperatorNames()
{
    return {"Contains", "Does not contain", "Equals", "Within"};
}

int IndexSearchFieldOf(const QByteArray& name)
{
    const QByteArrayList names = IndexSearchFieldNames();
    for (int i = 0; i < names.size(); ++i)
        if (TextEquals(names.at(i), TrimBlanks(name)))
            return i;
    return -1;
}

QByteArray BuildIndexSearchCriteria(const std::vector<TIndexSearchRow>& rows)
{
    QByteArrayList listCriteria;
    QByteArrayList fileCriteria;
    for (const TIndexSearchRow& row : rows) {
        const QByteArray criterion = row.Field + ',' + row.Operator + ',' + row.Text;
        const int field = IndexSearchFieldOf(row.Field);
        // List-column criteria go first because IndexSearchRowMatches stops at the first one that
        // fails, which saves loading the message file. An unknown field (-1) joins the second
        // group.
        if (field >= 0 && field < IndexSearchListFieldCount)
            listCriteria.append(criterion);
        else
            fileCriteria.append(criterion);
    }
    return (listCriteria + fileCriteria).join(';');
}

QByteArrayList IndexSearchWords(const QByteArray& text)
{
    QByteArrayList words;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && IndexSearchIsBlank(text[i]))
            ++i;
        if (i >= n)
            break;
        QByteArray word;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // A doubled quote inside quotes is one quote character: "a ""b"" c" gives the
                    // single word a "b" c. Without a closing quote the word runs to the end of the
                    // text.
                    if (i + 1 < n && text[i + 1] == '"') {
                        word += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                word += text[i++];
            }
        } else if (text[i] == OpenQuote) {
            ++i;
            while (i < n && text[i] != CloseQuote)
                word += text[i++];
            ++i;
        } else {
            while (i < n && !IndexSearchIsBlank(text[i]))
                word += text[i++];
        }
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

std::vector<TIndexSearchCriterion> ParseIndexSearchCriteria(const QByteArray& text)
{
    // A ";" inside a search text does not start a criterion: a piece is a criterion only when it
    // begins with a field name and ",".
    QByteArrayList pieces;
    for (const QByteArray& piece : text.split(';')) {
        const qsizetype comma = piece.indexOf(',');
        // In "Subject-Line,Contains,a;b;From-Address,Equals,x" the piece "b" has no field name
        // before a comma, so it goes back with its ";" to make the text "a;b", while
        // "From-Address" starts a new criterion.
        const bool starts = comma >= 0 && IndexSearchFieldOf(piece.left(comma)) >= 0;
        if (starts || pieces.isEmpty())
            pieces.append(piece);
        else
            pieces.last() += ';' + piece;
    }
    std::vector<TIndexSearchCriterion> criteria;
    for (const QByteArray& piece : pieces) {
        if (TrimBlanks(piece).isEmpty())
            continue;
        TIndexSearchCriterion criterion;
        const qsizetype first = piece.indexOf(',');
        // Only the first two commas split; later ones stay in the text. A missing part stays
        // empty, and an empty operator holds for every value.
        const qsizetype second = first < 0 ? -1 : piece.indexOf(',', first + 1);
        criterion.Field = IndexSearchFieldOf(first < 0 ? piece : piece.left(first));
        if (first >= 0)
            criterion.Operator = TrimBlanks(second < 0 ? piece.mid(first + 1) : piece.mid(first + 1, second - first - 1));
        if (second >= 0)
            criterion.Text = piece.mid(second + 1);
        criterion.Words = IndexSearchWords(criterion.Text);
        criteria.push_back(criterion);
    }
    return criteria;
}

bool IndexSearchCriterionHolds(const TIndexSearchCriterion& criterion, const QByteArray& value)
{
    const QByteArray& op = criterion.Operator;
    if (TextEquals(op, "Contains")) {
        for (const QByteArray& word : criterion.Words)
            if (!IndexSearchContainsNoCase(value, word))
                return false;
        return true;
    }
    if (TextEquals(op, "Does not contain")) {
        for (const QByteArray& word : criterion.Words)
            if (IndexSearchContainsNoCase(value, word))
                return false;
        return true;
    }
    if (TextEquals(op, "Equals")) {
        if (criterion.Field == SearchDeliveredDate)
            return DatesEqual(PlainDate(value), criterion.Text);
        if (criterion.Field == SearchMessageDate)
            return DatesEqual(MailOrPlainDate(value), criterion.Text);
        return TextEquals(value, criterion.Text);
    }
    if (TextEquals(op, "Within"))
        return Within(criterion.Field, value, criterion.Text);
    // An operator that is not known holds, as an unknown field does.
    return true;
}

bool IndexSearchRowMatches(const std::vector<TIndexSearchCriterion>& criteria, const QByteArray& row)
{
    const qsizetype equals = row.indexOf('=');
    const QByteArray path = MsgListEntryPath(equals < 0 ? row : row.left(equals));
    QByteArrayList fields;
    ParseMsgListEntry(row, fields);
    if (!fields.isEmpty())
        fields[0] = path;
    std::unique_ptr<TMail> message;
    // Kept apart from the pointer so that a load that gives no message is not tried again for the
    // next criterion.
    bool loaded = false;
    for (const TIndexSearchCriterion& criterion : criteria) {
        if (criterion.Field < 0)
            continue;  // an unknown field holds
        QByteArray value;
        if (criterion.Field < IndexSearchListFieldCount) {
            value = ListValue(criterion.Field, path, fields);
        } else {
            if (!loaded) {
                message = TMail::CreateFromFile(path, 0, true, true);
                loaded = true;
            }
            value = FileValue(criterion.Field, message.get());
        }
        // The first failing criterion settles the row, so a file criterion further down costs no
        // load.
        if (!IndexSearchCriterionHolds(criterion, value))
            return false;
    }
    return true;
}

// --- The thread -------------------------------------------------------------------------------------

TIndexSearchThread::TIndexSearchThread()
{
    setObjectName(QStringLiteral("IndexSearchThread"));
}

TIndexSearchThread::~TIndexSearchThread()
{
    // A QThread must not be destroyed while it runs, and run() uses the members, so the destructor
    // waits without a time limit. Setting WorkEvent wakes a thread that sleeps for work.
    if (isRunning()) {
        Stop = true;
        WorkEvent.SetEvent();
        wait();
    }
}

void TIndexSearchThread::Queue(const QByteArray& criteria, QByteArrayList rows)
{
    QMutexLocker locker(&queueLock_);
    queue_.emplace_back(criteria, std::move(rows));
}

bool TIndexSearchThread::TakeWork(QByteArray& criteria, QByteArrayList& rows)
{
    QMutexLocker locker(&queueLock_);
    if (queue_.empty())
        return false;
    criteria = std::move(queue_.front().first);
    rows = std::move(queue_.front().second);
    queue_.pop_front();
    return true;
}

bool TIndexSearchThread::HasQueued()
{
    QMutexLocker locker(&queueLock_);
    return !queue_.empty();
}

bool TIndexSearchThread::RunSearch(const QByteArray& criteriaText, const QByteArrayList& rows)
{
    // Abort may still be set from the search this one replaced and would end this one at once.
    Abort = false;
    const std::vector<TIndexSearchCriterion> criteria = ParseIndexSearchCriteria(criteriaText);
    Results.Clear();
    if (Abort || Stop)
        return false;
    Total = int(rows.size());
    Current = 0;
    for (int i = 0; i < rows.size(); ++i) {
        if (HasQueued())
            Abort = true;  // a newer search replaces this one
        if (Abort || Stop)
            return false;
        Current = i;
        // Abort is read again because testing a row can take a file load, during which it may have
        // been set.
        if (IndexSearchRowMatches(criteria, rows.at(i)) && !Abort)
            Results.Add(rows.at(i));
    }
    Current = int(rows.size());
    return !Abort && !Stop;
}

void TIndexSearchThread::run()
{
    try {
        while (!Stop) {
            QByteArray criteria;
            QByteArrayList rows;
            bool lastCompleted = false;
            bool any = false;
            // Drains the queue oldest first. A search gives up at its next row when another is
            // queued behind it, and lastCompleted keeps only the outcome of the last one taken.
            while (!Stop && TakeWork(criteria, rows)) {
                any = true;
                // Caught here, a failing search costs only itself and the thread goes on.
                try {
                    lastCompleted = RunSearch(criteria, rows);
                } catch (const std::exception& e) {
                    lastCompleted = false;
                    WriteDebugLog(1, "Error in IndexSearchThread: " + QByteArray(e.what()));
                }
            }
            if (Stop)
                break;
            if (any && lastCompleted)
                DoneEvent.SetEvent();
            {
                // Clear the work event only when nothing was queued meanwhile.
                QMutexLocker locker(&queueLock_);
                // Queue uses the same lock: a search added before this leaves the event set, and
                // one added after sets it again once queued, so neither is slept through.
                if (queue_.empty())
                    WorkEvent.ResetEvent();
            }
            WorkEvent.WaitFor(-1);
        }
    } catch (...) {
        WriteDebugLog(1, QByteArrayLiteral("IndexSearchThread exception"));
    }
    // Reached after an exception too, since StopAndWait looks at this flag to end its wait.
    Finished = true;
}

bool TIndexSearchThread::StopAndWait(int timeoutMs)
{
    if (Finished)
        return true;
    Stop = true;
    WorkEvent.SetEvent();
    // A thread that never ran would never set Finished. Started this way, run() sees Stop, skips
    // its loop and sets it; exchange lets start() happen once.
    if (!Started.exchange(true))
        start(QThread::IdlePriority);
    requestInterruption();
    for (int waited = 0; !Finished && waited < timeoutMs; waited += 100)
        QThread::msleep(100);
    if (!Finished)
        WriteDebugLog(1, QByteArrayLiteral("IndexSearchThread did not stop in time"));
    return Finished;
}

// --- The program's search ---------------------------------------------------------------------------

namespace {

std::unique_ptr<TIndexSearchThread> g_thread;

}  // namespace

bool StartIndexSearch(const QByteArray& criteria, QByteArrayList rows)
{
    if (criteria.isEmpty())
        return false;
    if (!g_thread)
        g_thread = std::make_unique<TIndexSearchThread>();
    // Cleared first, so that an earlier search's end is not taken for the end of this one.
    g_thread->DoneEvent.ResetEvent();
    g_thread->Queue(criteria, std::move(rows));
    g_thread->WorkEvent.SetEvent();
    if (!g_thread->Started.exchange(true))
        g_thread->start(QThread::IdlePriority);
    return true;
}

bool IsIndexSearchIdle()
{
    // WorkEvent stays set from the start of a search until the queue is empty. Without a thread
    // the answer is false.
    return g_thread && !g_thread->WorkEvent.IsSet();
}

bool IsIndexSearchDone()
{
    if (!g_thread || !g_thread->DoneEvent.IsSet())
        return false;
    g_thread->DoneEvent.ResetEvent();
    return true;
}

void AbortIndexSearch()
{
    if (g_thread)
        g_thread->Abort = true;
}

bool IndexSearchThreadExists()
{
    return bool(g_thread);
}

std::pair<int, int> IndexSearchProgress()
{
    if (!g_thread)
        return {0, 0};
    return {g_thread->Current.load(), g_thread->Total.load()};
}

QByteArrayList IndexSearchResults()
{
    QByteArrayList lines;
    if (g_thread)
        g_thread->Results.CopyToStrings(lines);
    return lines;
}

int IndexSearchResultCount()
{
    return g_thread ? g_thread->Results.Count() : 0;
}

void StopIndexSearch()
{
    if (!g_thread)
        return;
    // Freeing the object would run the destructor, whose wait has no limit, so a thread that
    // missed the 10 seconds is let go instead. Either way g_thread is empty and the next search
    // makes a new one.
    if (g_thread->StopAndWait(10000))
        g_thread.reset();
    else
        (void)g_thread.release();  // left behind: it may still be reading its rows
}

QByteArray IndexSearchProgressText(int n, int m)
{
    return "Searching " + QByteArray::number(n) + " of " + QByteArray::number(m) + " messages";
}

int IndexSearchProgressPercent(int n, int m)
{
    if (m <= 0)
        return 0;
    // The product is made in double, so a large n cannot overflow an int. 1 of 8 is 12.5 and
    // rounds to 13.
    return int(std::lround(double(n) * 100.0 / double(m)));
}
