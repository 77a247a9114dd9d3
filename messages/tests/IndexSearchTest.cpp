// Index search: words, criteria, matching on list columns and message files, the search thread and
// the search panel's rules.

#include "DateTimeUtils.h"
#include "IndexSearch.h"
#include "IndexSearchPanel.h"
#include "IndexWindow.h"
#include "MailTestSupport.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "StoreFolders.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Words are split by the same IndexSearchWords that has its own test below, so a table case can
// give raw text with its quotes: "grib file" without quotes carries two words, with quotes one.
TIndexSearchCriterion Criterion(int field, const char* op, const QByteArray& text)
{
    TIndexSearchCriterion c;
    c.Field = field;
    c.Operator = op;
    c.Text = text;
    c.Words = IndexSearchWords(text);
    return c;
}

// Polls every 5 ms for at most 5 seconds, so a stuck search fails the test rather than hanging it.
// A true return has already taken the done state, so call it once for each search.
bool WaitForDone()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (IsIndexSearchDone())
            return true;
        QThread::msleep(5);
    }
    return false;
}

// Result lines have the form path=fields. Cutting at the first "=" leaves the path, which
// MsgListNameOf reduces to the bare file name, so the expected lists need no folder.
QByteArrayList Names(const QByteArrayList& lines)
{
    QByteArrayList names;
    for (const QByteArray& line : lines)
        names.append(MsgListNameOf(line.left(line.indexOf('='))));
    return names;
}

class IndexSearchThreadTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT has left the test early, so a search thread does not live on into
    // the next test.
    void TearDown() override { StopIndexSearch(); }
};

}  // namespace

TEST(IndexSearchWords, QuotesAndBlanks)
{
    // Blanks at either end give no words, a doubled quote inside quotes stands for one, a missing
    // closing quote runs to the end, and an empty pair gives nothing. Bytes 93 and 94 are the
    // curly quotes of Windows-1252. Their literal is in pieces because a hex escape takes in every
    // hex digit after it, and "a" is one.
    const struct {
        QByteArray text;
        QByteArrayList words;
    } cases[] = {
        {"  one two ", {"one", "two"}},
        {"\"weather fax\" grib", {"weather fax", "grib"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {QByteArray("\x93" "a b\x94" " c"), {"a b", "c"}},
        {"\"open ended", {"open ended"}},
        {"\"\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(IndexSearchWords(c.text), c.words);
    }
}

TEST(IndexSearchCriteria, BuildAndParse)
{
    const std::vector<TIndexSearchRow> rows = {
        {"Message-Text", "Contains", "storm"},
        {"Subject-Line", "Contains", "a;b, c"},
        {"From-Address", "Equals", "ann"},
    };
    const QByteArray text = BuildIndexSearchCriteria(rows);
    // The Message-Text row was given first but is written last; the other two keep their order.
    EXPECT_EQ(text, "Subject-Line,Contains,a;b, c;From-Address,Equals,ann;Message-Text,Contains,storm");
    // The extra semicolons must not add empty criteria, so the count stays at three.
    const auto criteria = ParseIndexSearchCriteria(text + ";;");
    ASSERT_EQ(criteria.size(), 3u);
    EXPECT_EQ(criteria[0].Field, SearchSubject);
    EXPECT_EQ(criteria[0].Text, "a;b, c") << "a \";\" in the text stays in it";
    EXPECT_EQ(criteria[1].Operator, "Equals");
    EXPECT_EQ(criteria[2].Field, SearchMessageText);
}

// "Contains" needs all the words but in no set order, so "grib file" matches "GRIB request for
// file" until quotes make it one phrase. "Does not contain" fails on a single word: "ads here" is
// refused for "spam ads". An unknown operator, or "Within" on a field that is not a date, holds
// and so filters nothing.
TEST(IndexSearchCriteria, OperatorsAndDates)
{
    // A date "Equals" reaches one day either side of the given midnight, both ends included: for
    // 2024/03/10, 03/11 00:00:00 holds and one second later does not. A "Within" end date without
    // a time covers that whole day, so 03/10 18:00 is inside; with 12:00 given, 13:00 is outside.
    // A single date is no range, and an empty or unreadable date never holds.
    const struct {
        TIndexSearchCriterion criterion;
        QByteArray value;
        bool holds;
    } cases[] = {
        {Criterion(SearchFromTo, "Contains", "smith"), "JOHN SMITH,Ann", true},
        {Criterion(SearchSubject, "Contains", "grib file"), "GRIB request for file", true},
        {Criterion(SearchSubject, "Contains", "\"grib file\""), "GRIB request for file", false},
        {Criterion(SearchSubject, "Contains", "\"grib file\""), "my grib file", true},
        {Criterion(SearchSubject, "Does not contain", "spam ads"), "ads here", false},
        {Criterion(SearchSubject, "Does not contain", "spam ads"), "clean", true},
        {Criterion(SearchSubject, "Equals", "hello"), "HELLO", true},
        {Criterion(SearchSubject, "Equals", "hello"), "hello you", false},
        {Criterion(SearchSubject, "Within", "anything"), "x", true},
        {Criterion(SearchSubject, "Whatever", "x"), "y", true},
        {Criterion(SearchDeliveredDate, "Equals", "2024/03/10"), "2024/03/11 00:00:00", true},
        {Criterion(SearchDeliveredDate, "Equals", "2024/03/10"), "2024/03/09 00:00:00", true},
        {Criterion(SearchDeliveredDate, "Equals", "2024/03/10"), "2024/03/11 00:00:01", false},
        {Criterion(SearchDeliveredDate, "Equals", "soon"), "2024/03/10 00:00:00", false},
        {Criterion(SearchDeliveredDate, "Within", "2024/03/01..2024/03/10"), "2024/03/01 00:00:00", true},
        {Criterion(SearchDeliveredDate, "Within", "2024/03/01..2024/03/10"), "2024/03/10 18:00:00", true},
        {Criterion(SearchDeliveredDate, "Within", "2024/03/01..2024/03/10"), "2024/03/11 00:00:00", false},
        {Criterion(SearchDeliveredDate, "Within", "2024/03/01..2024/03/10"), "2024/02/29 23:59:59", false},
        {Criterion(SearchDeliveredDate, "Within", "2024/03/01 to 2024/03/10"), "2024/03/05 00:00:00", true},
        {Criterion(SearchDeliveredDate, "Within", "2024/03/01,2024/03/10 12:00"), "2024/03/10 13:00:00", false},
        {Criterion(SearchDeliveredDate, "Within", "2024/03/01"), "2024/03/05 00:00:00", false},
        {Criterion(SearchMessageDate, "Within", "2024/03/01 - 2024/03/10"), "Tue, 05 Mar 2024 10:00:00 +0000", true},
        {Criterion(SearchMessageDate, "Equals", "2024/03/05"), "05 Mar 2024 10:00:00 -0000", true},
        {Criterion(SearchMessageDate, "Equals", "2024/03/05"), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.criterion.Operator + " " + c.criterion.Text + " / " + c.value).constData());
        EXPECT_EQ(IndexSearchCriterionHolds(c.criterion, c.value), c.holds);
    }
}

TEST(IndexSearchCriteria, FileFieldsReadTheMessage)
{
    mailtest::ScratchFolder folder;
    const QByteArray path = folder.File("M1.msg");
    ASSERT_TRUE(mailtest::WriteBytes(path, "From: a@b.c\r\nCC: Carol <carol@x.org>\r\nSubject: s\r\n\r\n"
                                           "Gale warning for the\r\nnorth sea\r\n"));
    // The file has no To header and another From, so the "bob" case can only match through the
    // row's own fields. "gale north" takes its words from two different body lines, and the "calm"
    // case shows that one failing criterion rejects the row.
    const QByteArray row = path + "=Email,InMsg;New;M1;Bob;Ann;Hello;2024/03/01 10:00:00";
    const struct {
        std::vector<TIndexSearchCriterion> criteria;
        bool holds;
    } cases[] = {
        {{Criterion(SearchCc, "Contains", "carol")}, true},
        {{Criterion(SearchMessageText, "Contains", "gale north")}, true},
        {{Criterion(SearchAnyHeader, "Contains", "Subject: s")}, true},
        {{Criterion(SearchFrom, "Contains", "ann"), Criterion(SearchMessageText, "Contains", "calm")}, false},
        {{Criterion(SearchFileName, "Contains", "M1.msg"), Criterion(SearchTo, "Equals", "bob")}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(int(i));
        EXPECT_EQ(IndexSearchRowMatches(cases[i].criteria, row), cases[i].holds);
    }
    // A file that cannot be read gives empty values.
    const QByteArray missing = folder.File("gone.msg") + "=;;;;;";
    // With an empty value no word can be found, so "Contains" fails while "Does not contain"
    // holds: an unreadable message is still listed by a negative search.
    EXPECT_FALSE(IndexSearchRowMatches({Criterion(SearchMessageText, "Contains", "gale")}, missing));
    EXPECT_TRUE(IndexSearchRowMatches({Criterion(SearchMessageText, "Does not contain", "gale")}, missing));
}

TEST(IndexSearchProgressText, Texts)
{
    EXPECT_EQ(IndexSearchProgressText(5, 20), "Searching 5 of 20 messages");
    // Percentages round to the nearest whole number: 33.3 gives 33 and 66.7 gives 67. A total of 0
    // gives 0 instead of dividing by it.
    EXPECT_EQ(IndexSearchProgressPercent(1, 3), 33);
    EXPECT_EQ(IndexSearchProgressPercent(2, 3), 67);
    EXPECT_EQ(IndexSearchProgressPercent(5, 0), 0);
}

TEST_F(IndexSearchThreadTest, SearchesQueueAndStop)
{
    // Empty criteria start no search.
    EXPECT_FALSE(StartIndexSearch(QByteArray(), {}));
    QByteArrayList rows;
    // Only multiples of 50 are from Storm, so four of the 200 rows match.
    for (int i = 0; i < 200; ++i)
        rows.append("/m/R" + QByteArray::number(i) + ".msg=Email;;;To;" + (i % 50 == 0 ? "Storm" : "Calm") + ";S");
    ASSERT_TRUE(StartIndexSearch("From-Address,Contains,storm", rows));
    ASSERT_TRUE(WaitForDone());
    EXPECT_EQ(Names(IndexSearchResults()), (QByteArrayList{"R0.msg", "R50.msg", "R100.msg", "R150.msg"}));
    EXPECT_FALSE(IsIndexSearchDone()) << "the done state is taken once";
    QElapsedTimer timer;
    timer.start();
    // Done and idle are separate states: results can be ready before the search reports idle,
    // hence the second wait.
    while (!IsIndexSearchIdle() && timer.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_TRUE(IsIndexSearchIdle());
    EXPECT_EQ(IndexSearchProgress().second, 200);

    // Two searches queued at once: the later one's results stand.
    StartIndexSearch("From-Address,Contains,storm", rows);
    // Of R0 to R2, R0 is from Storm, so "Equals calm" leaves R1 and R2. The first search would
    // have given R0, which tells the two results apart.
    StartIndexSearch("From-Address,Equals,calm;Subject-Line,Equals,s", rows.mid(0, 3));
    ASSERT_TRUE(WaitForDone());
    EXPECT_EQ(Names(IndexSearchResults()), (QByteArrayList{"R1.msg", "R2.msg"}));

    // TearDown stops the search again after this, so stopping must also work when no thread is
    // left.
    StopIndexSearch();
    EXPECT_FALSE(IndexSearchThreadExists());
}

TEST_F(IndexSearchThreadTest, PanelRowsAndRefiningSearches)
{
    TIndexSearchPanelRules panel;
    // Toggle returns whether the panel is now open.
    EXPECT_TRUE(panel.Toggle());
    EXPECT_EQ(panel.RowsShown(), 1);
    panel.More(1);
    panel.More(2);
    EXPECT_EQ(panel.RowsShown(), 3);
    // Row numbers start at 1 and three is the limit, so the third row offers no More. Less shows
    // on the last row but not on the second while a third is below it.
    EXPECT_FALSE(panel.MoreVisible(3));
    EXPECT_TRUE(panel.LessVisible(3));
    EXPECT_FALSE(panel.LessVisible(2));
    panel.Less(3);
    EXPECT_FALSE(panel.Toggle());
    EXPECT_TRUE(panel.Toggle());
    EXPECT_EQ(panel.RowsShown(), 2) << "opens with the rows it had";
    panel.Less(2);
    panel.Less(1);
    EXPECT_EQ(panel.RowsShown(), 0);
    panel.Toggle();

    std::vector<TIndexSearchRow> rows = {{"From/To-Address", "Contains", IndexSearchPlaceholder},
                                         {"Subject-Line", "Contains", ""},
                                         {"Message-Text", "Contains", ""}};
    // The grey hint counts as no text, just like an empty row. Text in a Message-Text row alone
    // does not make the search live either, as the third check shows.
    EXPECT_FALSE(panel.IsLive(rows));
    rows[0].Text = "ann";
    EXPECT_TRUE(panel.IsLive(rows));
    rows[0].Field = "Message-Text";
    EXPECT_FALSE(panel.IsLive(rows));
    rows[0].Field = "From/To-Address";

    // The list's rows, and a search over them; refining starts again from the same rows.
    msglisttest::ResetMsgListState();
    mailtest::ScratchFolder folder;
    const QByteArray inbox = folder.Path();
    for (const char* name : {"Ann", "Annie", "Bob"}) {
        const QByteArray path = inbox + name + ".msg";
        SharedMsgList.SetField(MsgListFrom, path, name);
        SharedMsgList.SetField(MsgListDate, path, "2024/03/01 10:00:00");
    }
    // ReloadIndex fills the list from the open folders, so the folder has to be set first.
    OpenFolders.Assign({inbox});
    TIndexListRules list;
    list.ReloadIndex();
    ASSERT_EQ(list.Rows.Count(), 3);
    int progressCalls = 0;
    panel.ShowProgress = [&](int, int) { ++progressCalls; };

    ASSERT_TRUE(panel.Start(rows, list));
    ASSERT_TRUE(WaitForDone());
    // The poll finds the done state: simulate it by handing the results to the list.
    list.ShowSearchResults(IndexSearchResults(), true);
    EXPECT_TRUE(list.SearchResults());
    EXPECT_EQ(list.Rows.Count(), 2);
    EXPECT_EQ(panel.SourceRows().size(), 3);

    // Bob is not among the two rows now shown, so this search can succeed only by going back to
    // the three source rows.
    rows[0].Text = "bob";
    ASSERT_TRUE(panel.Start(rows, list));
    EXPECT_EQ(panel.SourceRows().size(), 3) << "the first search's rows, not its results";
    // TDateTime counts in days, so 1.0 / 86400 is one second. Each poll is handed a time 0.2
    // seconds later while the loop really sleeps 5 ms, so time-based steps in Poll need no real
    // waiting.
    TDateTime now = ProgramNow() + 1.0 / 86400;
    for (int i = 0; i < 500 && !list.SearchResults(); ++i) {
        QThread::msleep(5);
        panel.Poll(list, now += 0.2 / 86400);
    }
    // SearchResults() does not tell which search the rows came from, so the count decides: "ann"
    // left two rows, "bob" leaves one.
    for (int i = 0; i < 500 && list.Rows.Count() != 1; ++i) {
        QThread::msleep(5);
        panel.Poll(list, now += 0.2 / 86400);
    }
    ASSERT_EQ(list.Rows.Count(), 1);
    EXPECT_EQ(MsgListNameOf(list.RowPath(0)), "Bob.msg");

    // Closing hides the rows, remembers control 2 for the next opening and gives the list its
    // three folder rows back.
    panel.Close(2, list);
    EXPECT_EQ(panel.RowsShown(), 0);
    EXPECT_EQ(panel.RememberedControl(), 2);
    EXPECT_FALSE(list.SearchResults());
    EXPECT_EQ(list.Rows.Count(), 3);
    // The open folders and the message lists are shared by all tests in the program, so they are
    // emptied again.
    OpenFolders.Clear();
    msglisttest::ResetMsgListState();
}
