/*
 * Exercises a list of byte-string lines and its lockable counterpart, which threads share as a
 * queue. Lock() hands out the inner list for direct use until Unlock(), while the list's own
 * methods take the lock themselves; the Try methods give up if another thread has it. The lock is
 * reentrant, so contention can only be produced from a second thread, which is what the helper
 * template is for. Two further tests compare name lookups in a long list with a plain list put
 * through the same changes, and the last one runs producers against consumers.
 */
#include "ItemLists.h"
#include "ThreadStringList.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs `body` while another thread holds the list's lock.
template <class Body>
void WhileOtherThreadHolds(TThreadStringList& list, Body body)
{
    // Both start at zero. The first tells this thread that the lock is taken, the second tells the
    // holder to let go.
    QSemaphore locked, release;
    std::thread holder([&] {
        list.Lock();
        locked.release();
        release.acquire();
        list.Unlock();
    });
    // Without this wait the body could run before the holder has the lock, and its Try calls would
    // succeed.
    locked.acquire();
    body();
    // Reached only if the body returns normally, which it therefore must do; the holder waits for
    // this signal, and the join waits for the holder.
    release.release();
    holder.join();
}

} // namespace

TEST(TextStringList, LinesNamesAndText)
{
    TStringList list;
    // CR LF, a lone CR and a lone LF each end a line, and two line ends in a row give an empty
    // line. Text() writes CR LF after every line, the last included.
    list.SetText("a=1\r\nB=2\rc\n\r\nlast");
    EXPECT_EQ(list.Strings(), (QByteArrayList{"a=1", "B=2", "c", "", "last"}));
    EXPECT_EQ(list.Text(), "a=1\r\nB=2\r\nc\r\n\r\nlast\r\n");
    // A line end at the very end closes the last line and does not begin another.
    list.SetText("x\r\n");
    EXPECT_EQ(list.Count(), 1);

    list.SetText("Name=Value\r\nnam=x\r\nplain\r\n\xC4=\xE4");
    EXPECT_EQ(list.IndexOfName("NAME"), 0);
    EXPECT_EQ(list.IndexOfName("plain"), -1);    // no "=": no name
    EXPECT_EQ(list.IndexOfName("\xE4"), -1);     // no folding above ASCII
    EXPECT_EQ(list.GetValue("\xC4"), "\xE4");
    EXPECT_EQ(list.GetName(1), "nam");
    EXPECT_EQ(list.GetName(2), "");
    // A name ends at the first "=", so a value may contain further ones.
    list.SetValue("nam", "y=z");
    EXPECT_EQ(list.Get(1), "nam=y=z");
    list.SetValue("new", "1");
    EXPECT_EQ(list.Get(4), "new=1");
    // Setting an empty value deletes the line, and "plain" moves from index 2 to 1.
    list.SetValue("NAME", "");
    EXPECT_EQ(list.IndexOfName("name"), -1);
    EXPECT_EQ(list.IndexOf("PLAIN"), 1);

    TStringList comma;
    // Outside quotes a blank separates items just as a comma does, so d e becomes two items. The
    // comma at the end adds an empty last item.
    comma.SetCommaText(" a, \"b c\" ,\"say \"\"hi\"\"\", d e,\xE4\xFF,");
    EXPECT_EQ(comma.Strings(), (QByteArrayList{"a", "b c", "say \"hi\"", "d", "e", "\xE4\xFF", ""}));
    EXPECT_EQ(comma.CommaText(), "a,\"b c\",\"say \"\"hi\"\"\",d,e,\xE4\xFF,");
    TStringList back;
    back.SetCommaText(comma.CommaText());
    EXPECT_EQ(back.Strings(), comma.Strings());
    // One empty line is written as a quoted empty item, which keeps it apart from a list with no
    // lines.
    back.SetCommaText("\"\"");
    EXPECT_EQ(back.Strings(), QByteArrayList{""});
    EXPECT_EQ(back.CommaText(), "\"\"");
}

TEST(TextStringList, SortAndDuplicates)
{
    TStringList list;
    int first = 1, second = 2;
    list.AddObject("b", &first);
    list.AddObject("A", &second);
    list.Add("\xE4");
    list.Add("a");
    list.Sort();
    EXPECT_EQ(list.Strings(), (QByteArrayList{"A", "a", "b", "\xE4"}));
    EXPECT_EQ(list.GetObject(0), &second);   // objects move with their lines
    EXPECT_EQ(list.GetObject(2), &first);

    TStringList sorted;
    sorted.SetSorted(true);
    sorted.SetDuplicates(TDuplicates::Ignore);
    sorted.Add("m");
    sorted.Add("c");
    // With Ignore, the index of the line already present is returned: the order is c, m, so "M"
    // gives 1.
    EXPECT_EQ(sorted.Add("M"), 1);
    sorted.SetDuplicates(TDuplicates::Error);
    // With Error, the duplicate is refused and the index is -1.
    EXPECT_EQ(sorted.Add("c"), -1);
    sorted.SetDuplicates(TDuplicates::Accept);
    // With Accept, the duplicate goes in and the list must still be in order.
    sorted.Add("C");
    sorted.Add("x");
    EXPECT_EQ(sorted.Count(), 4);
    EXPECT_TRUE(IsSortedText(sorted.Strings()));
}

TEST(TextThreadStringList, OperationsAndModified)
{
    TThreadStringList list;
    EXPECT_FALSE(list.Modified);
    QByteArray line = "stale";
    EXPECT_FALSE(list.TakeFirst(line));      // empty: false, empty line, and still marks a change
    EXPECT_EQ(line, "");
    EXPECT_TRUE(list.Modified);

    list.Modified = false;
    EXPECT_EQ(list.Add("one"), 0);
    EXPECT_TRUE(list.Modified);
    list.Modified = false;
    list.SetDuplicates(TDuplicates::Error);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("list.txt"));
    list.Add("\xE4\xFF");
    // Reset after the second Add, so the check below sees the effect of saving alone.
    list.Modified = false;
    EXPECT_TRUE(list.SaveToFile(file));
    EXPECT_FALSE(list.Modified);             // saving and the duplicates rule change nothing
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "one\r\n\xE4\xFF\r\n");

    // Lines handed out are copies.
    QByteArray copy = list.Get(0);
    // Works on the inner list itself; each Lock() needs its Unlock().
    list.Lock().Put(0, "changed");
    list.Unlock();
    EXPECT_EQ(copy, "one");
    copy[0] = 'X';
    EXPECT_EQ(list.Get(0), "changed");
    // An index past the end gives an empty line, not a failure.
    EXPECT_EQ(list.Get(7), "");

    // Assign from a string list keeps each object with its line.
    int a = 1, b = 2;
    TStringList source;
    // The objects are addresses of local variables, so the lists must carry them without deleting
    // them.
    source.AddObject("a", &a);
    source.AddObject("b", &b);
    list.Assign(source);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetObject(0), &a);
    EXPECT_EQ(list.GetObject(1), &b);
    TStringList::Object object = nullptr;
    EXPECT_TRUE(list.TakeFirstWithObject(line, object));
    EXPECT_EQ(line, "a");
    EXPECT_EQ(object, &a);

    list.SetText("k=v\r\nx");
    EXPECT_EQ(list.GetValue("K"), "v");
    EXPECT_EQ(list.IndexOfName("k"), 0);
    EXPECT_EQ(list.IndexOf("X"), 1);
    list.SetValue("k", "w");
    EXPECT_EQ(list.GetName(0), "k");
    EXPECT_EQ(list.Get(0), "k=w");
    QByteArrayList lines;
    list.CopyToStrings(lines);
    EXPECT_EQ(lines, (QByteArrayList{"k=w", "x"}));
    TStringList target;
    target.Add("old");
    // The target is replaced, not extended: "old" is gone and the source keeps its lines.
    list.CopyToStringList(target);
    EXPECT_EQ(target.Strings(), lines);
    EXPECT_EQ(list.Count(), 2);

    // Without a target nothing is taken; the next call still finds both lines.
    EXPECT_FALSE(list.TakeAll(static_cast<TStringList*>(nullptr)));
    EXPECT_TRUE(list.TakeAll(&target));
    EXPECT_EQ(target.Strings(), lines);
    EXPECT_EQ(list.Count(), 0);
    // An empty list reports false, and the target is emptied nonetheless.
    EXPECT_FALSE(list.TakeAll(&target));
    EXPECT_EQ(target.Count(), 0);

    list.SetCommaText("c,b,a");
    // Trimming removes lines from the front: of c, b, a the last one stays. The second call finds
    // nothing to remove and returns false.
    EXPECT_TRUE(list.TryTrimToCount(1));
    EXPECT_EQ(list.Get(0), "a");
    EXPECT_FALSE(list.TryTrimToCount(1));
}

// A long list finds names through its index; after every kind of change it answers as the plain
// list does (case ignored, the first line of a name, indexes moved by a deletion).
TEST(TextThreadStringList, NameLookupsInALongListFollowEveryChange)
{
    TThreadStringList list;
    TStringList plain;
    // Applies one change to both lists, to the locked one through its inner list. Such changes
    // bypass the list's own methods, and the name index must notice them all the same.
    auto both = [&](auto&& change) {
        change(plain);
        TStringList& inner = list.Lock();
        change(inner);
        list.Unlock();
    };
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        // The names cover other letter case, a name used twice, one that is absent throughout, and
        // some that appear only in later steps.
        for (const QByteArray name : {"mid0", "MID7", "mid39", "Mid40", "dup", "none", "new", "added"}) {
            EXPECT_EQ(list.IndexOfName(name), plain.IndexOfName(name)) << name.constData();
            EXPECT_EQ(list.GetValue(name), plain.GetValue(name)) << name.constData();
        }
    };
    for (int i = 0; i < 40; ++i)
        both([i](TStringList& l) { l.Add("mid" + QByteArray::number(i) + "=v" + QByteArray::number(i)); });
    both([](TStringList& l) { l.Add("DUP=first"); l.Add("dup=second"); l.Add("no name here"); });
    check("filled");
    list.SetValue("MID7", "changed");
    plain.SetValue("MID7", "changed");
    list.SetValue("new", "x");
    plain.SetValue("new", "x");
    check("set");
    // Removes the first line, which moves every later one down by one.
    list.SetValue("mid0", QByteArray());
    plain.SetValue("mid0", QByteArray());
    check("removed");
    // Deleting one line and inserting another leaves the count as it was, while the first three
    // lines move up by one. An index that checked just the count would give stale answers here.
    list.Delete(3);
    plain.Delete(3);
    list.Insert(0, "added=1");
    plain.Insert(0, "added=1");
    check("moved");
    // Replaces a line in place: neither the count nor the other positions change, yet one name
    // goes and another appears.
    both([](TStringList& l) { l.Put(1, "Mid40=renamed"); });
    check("changed through the lock");
    list.Sort();
    plain.Sort();
    // Must reach the line at its new place after sorting; a remembered position would overwrite
    // some other line.
    list.SetValue("mid39", "sorted");
    plain.SetValue("mid39", "sorted");
    check("sorted");
}

TEST(TextThreadStringList, AddsToALongListKeepItsNameIndex)
{
    // A lookup after every Add (the import's MID list, one file of many messages) rebuilt the
    // whole index each time: time growing with the square of the list.
    TThreadStringList list;
    TStringList plain;
    QByteArrayList lines;
    // With 300000 lines present, a rebuild for each of the 100000 additions below would visit at
    // least 30 billion entries.
    for (int i = 0; i < 300000; ++i)
        lines << "old" + QByteArray::number(i) + "=v";
    list.AddStrings(lines);
    plain.AddStrings(lines);
    for (int i = 0; i < 100000; ++i) {
        const QByteArray name = "New" + QByteArray::number(i);
        // The lookup comes before the Add, so the index is in use each time a line is appended and
        // has to be extended, not discarded.
        ASSERT_TRUE(list.GetValue(name).isEmpty());
        list.Add(name + "=d" + QByteArray::number(i));
        plain.Add(name + "=d" + QByteArray::number(i));
    }
    // "old5" already has a line, so the later one must not replace it in the index: the answer
    // stays at position 5 with value v.
    for (const QByteArray& line : {QByteArray("DUP=first"), QByteArray("dup=second"), QByteArray("no name"),
                                   QByteArray("old5=later")}) {
        list.Add(line);
        plain.Add(line);
    }
    for (const QByteArray name : {"new0", "NEW99999", "old5", "dup", "no name", "none"}) {
        EXPECT_EQ(list.IndexOfName(name), plain.IndexOfName(name)) << name.constData();
        EXPECT_EQ(list.GetValue(name), plain.GetValue(name)) << name.constData();
    }
}

TEST(TextThreadStringList, TakeText)
{
    TThreadStringList list;
    list.Add("abc");
    list.Add("defg");
    QByteArray text;
    EXPECT_FALSE(list.TakeText(8, text));    // fewer bytes than asked: nothing taken
    EXPECT_EQ(text, "");
    EXPECT_EQ(list.Count(), 2);
    // Takes all of "abc" and two bytes of "defg"; the rest, "fg", stays as the first line.
    EXPECT_TRUE(list.TakeText(5, text));
    EXPECT_EQ(text, "abcde");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Get(0), "fg");

    // An empty line adds no bytes but must not stop the collecting: "fg" and the two bytes behind
    // it make the 4 asked for.
    list.Add("");
    list.Add("\x80\xFF");
    EXPECT_TRUE(list.TakeText(4, text));
    EXPECT_EQ(text, "fg\x80\xFF");
    EXPECT_EQ(list.Count(), 0);

    list.Add("x");
    list.Add("");
    list.Add("yz");
    EXPECT_TRUE(list.TakeText(3, text));
    EXPECT_EQ(text, "xyz");
    // A length of 0 means everything there is, and on an empty list that counts as failure.
    EXPECT_FALSE(list.TakeText(0, text));    // all of nothing
    list.Add("12");
    list.Add("34");
    EXPECT_TRUE(list.TakeText(0, text));
    EXPECT_EQ(text, "1234");
    EXPECT_EQ(list.Count(), 0);
}

TEST(TextThreadStringList, LockIsReentrant)
{
    TThreadStringList list;
    TStringList& inner = list.Lock();
    EXPECT_TRUE(list.TryLock());             // the holder may enter again
    EXPECT_EQ(list.Add("while held"), 0);
    // The inner list and the list's own methods work on the same lines, so this one follows "while
    // held".
    inner.Add("direct");
    QByteArray line;
    EXPECT_TRUE(list.TryTakeFirst(line));
    EXPECT_EQ(line, "while held");
    QByteArrayList all;
    EXPECT_TRUE(list.TryTakeAll(&all));
    EXPECT_EQ(all, QByteArrayList{"direct"});
    // Lock() and the successful TryLock() each need an Unlock(); with one missing, other threads
    // would stay shut out.
    list.Unlock();
    list.Unlock();
    {
        // The locker gives the lock back at the end of the block, also when the block is left
        // early.
        TThreadStringListLocker locker(list);
        locker.List().Add("scoped");
    }
    EXPECT_EQ(list.Count(), 1);
}

// The Try operations give up at once while another thread holds the lock (a waiting call would
// hang here: the holder lets go only after the body has run).
TEST(TextThreadStringList, TryOperationsDoNotWait)
{
    TThreadStringList list;
    list.Add("one");
    list.Add("two");
    list.Modified = false;
    WhileOtherThreadHolds(list, [&] {
        EXPECT_FALSE(list.TryLock());
        QByteArray line = "stale";
        // Failing for want of the lock clears the output just like finding an empty list, so the
        // caller cannot tell the two apart.
        EXPECT_FALSE(list.TryTakeFirst(line));
        EXPECT_EQ(line, "");
        TStringList target;
        target.Add("old");
        EXPECT_FALSE(list.TryTakeAll(&target));
        EXPECT_EQ(target.Count(), 0);        // the target is emptied all the same
        QByteArrayList lines = {"old"};
        EXPECT_FALSE(list.TryTakeAll(&lines));
        EXPECT_TRUE(lines.isEmpty());
        EXPECT_FALSE(list.TryTrimToCount(0));
    });
    // A try that did not get the lock changes nothing, so it must not set the flag; the lines are
    // still there as well.
    EXPECT_FALSE(list.Modified);
    EXPECT_EQ(list.Count(), 2);
    QByteArrayList lines;
    EXPECT_TRUE(list.TryTakeAll(&lines));
    EXPECT_EQ(lines, (QByteArrayList{"one", "two"}));
    EXPECT_TRUE(list.Modified);
}

// Several producers and consumers: every line arrives exactly once.
TEST(TextThreadStringList, ProducersAndConsumersLoseNothing)
{
    constexpr int Producers = 4;
    constexpr int LinesEach = 5000;
    TThreadStringList queue;
    std::atomic<int> producersDone{0};
    // Each consumer writes to a vector of its own, so they need no lock among themselves.
    std::vector<std::vector<QByteArray>> received(3);

    std::vector<std::thread> threads;
    for (int p = 0; p < Producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < LinesEach; ++i) {
                const QByteArray line = QByteArray::number(p) + ':' + QByteArray::number(i);
                if (i % 100 == 0) {
                    // Add takes the lock again inside the locker's hold, which works because the
                    // same thread may enter twice.
                    TThreadStringListLocker locker(queue);   // a holder using the list's own calls
                    queue.Add(line);
                } else {
                    queue.Add(line);
                }
            }
            // Counted after the producer's last Add, so a full count means that no more lines will
            // come.
            ++producersDone;
        });
    // The order of the two tests matters. Once all producers are done, an empty queue stays empty.
    // Asked the other way round, the queue could be empty for a moment, then receive the last
    // lines, and a consumer would leave while they wait.
    auto drained = [&] { return producersDone == Producers && queue.Count() == 0; };
    threads.emplace_back([&] {
        QByteArray line;
        while (!drained())
            if (queue.TakeFirst(line))
                received[0].push_back(line);
    });
    threads.emplace_back([&] {
        QByteArray line;
        // False can mean an empty queue or a busy lock, so the loop ends on drained() and not on a
        // failed try.
        while (!drained())
            if (queue.TryTakeFirst(line))
                received[1].push_back(line);
    });
    threads.emplace_back([&] {
        while (!drained()) {
            QByteArrayList lines;
            if (queue.TryTakeAll(&lines))
                received[2].insert(received[2].end(), lines.begin(), lines.end());
            std::this_thread::yield();
        }
    });
    // Joining makes everything the threads stored visible here, so the vectors can be read without
    // a lock.
    for (std::thread& t : threads)
        t.join();

    std::vector<int> seen(Producers * LinesEach, 0);
    std::vector<int> lastOfProducerPerConsumer(Producers, -1);
    for (const auto& lines : received) {
        // Order is checked within one consumer: what different consumers took cannot be put in
        // sequence afterwards.
        std::fill(lastOfProducerPerConsumer.begin(), lastOfProducerPerConsumer.end(), -1);
        for (const QByteArray& line : lines) {
            const QByteArrayList parts = line.split(':');
            ASSERT_EQ(parts.size(), 2);
            const int p = parts[0].toInt();
            const int i = parts[1].toInt();
            // Each line has its own slot: "2:17" counts at 2 * 5000 + 17 = 10017. A lost line
            // leaves 0 there, one delivered twice leaves 2.
            ++seen[p * LinesEach + i];
            EXPECT_GT(i, lastOfProducerPerConsumer[p]);   // one producer's lines keep their order
            lastOfProducerPerConsumer[p] = i;
        }
    }
    for (int k = 0; k < Producers * LinesEach; ++k)
        ASSERT_EQ(seen[k], 1) << "line " << k;
}
