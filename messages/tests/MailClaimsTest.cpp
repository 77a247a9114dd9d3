/*
 * Checks that a mail file is claimed by one thread at a time and that a message object takes,
 * moves and gives up its claim along with its file name. Claims are lines of path, "=" and thread
 * tag in one list shared by all threads, which the helpers read under its lock. A helper thread
 * plays the rival holder for the conflict cases. The timed tests measure how long a load waits for
 * such a claim, and the last one counts parses to show when a message is read again from disk.
 */
#include "Mail.h"
#include "MailClaims.h"
#include "MailHeaders.h"
#include "MailTestSupport.h"
#include "ThreadStringList.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace mailtest;

namespace {

// Returns the tag of the claiming thread, or an empty array when nobody holds the file. The lock
// lasts only for this lookup, so a test can go on to claim or release files afterwards.
QByteArray Holder(const QByteArray& file)
{
    TThreadStringListLocker locker(OpenMailFiles());
    return MailClaims::HolderOf(locker.List(), file);
}

// Counts the lines instead of asking whether one exists, so a file claimed twice would show as 2.
// The added "=" keeps "a.msg" from matching a longer name that starts the same way.
int LinesFor(const QByteArray& file)
{
    TThreadStringListLocker locker(OpenMailFiles());
    int n = 0;
    for (const QByteArray& line : locker.List().Strings())
        n += line.toLower().startsWith(file.toLower() + '=') ? 1 : 0;
    return n;
}

// A thread that claims a file and holds it until told to let go.
class Holding
{
public:
    // The constructor returns only after the thread has tried its claim, so a test can rely on the
    // claim being there; an empty tag means it failed. The same thread also releases the file,
    // since a claim can only be removed by the thread that made it.
    explicit Holding(const QByteArray& file)
    {
        std::future<QByteArray> tag = claimed_.get_future();
        std::future<void> release = release_.get_future();
        thread_ = std::thread([this, file, release = std::move(release)] {
            const bool ok = ClaimMailFile(file);
            claimed_.set_value(ok ? MailThreadTag() : QByteArray());
            release.wait();
            ReleaseMailFile(file);
        });
        tag_ = tag.get();
    }
    // The thread waits for the release signal, so joining it without giving the signal first would
    // never return.
    ~Holding()
    {
        Release();
        thread_.join();
    }
    const QByteArray& Tag() const { return tag_; }
    void Release()
    {
        // A promise can be set only once and throws at a second try. The flag lets a test release
        // early and the destructor call this again.
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

private:
    std::promise<QByteArray> claimed_;
    std::promise<void> release_;
    bool released_ = false;
    std::thread thread_;
    QByteArray tag_;
};

// The codec is handed over as a plain function pointer and can keep no state of its own, so the
// count is global. The test that uses it sets it to zero first.
int g_parses = 0;
void CountingParse(TMail& message, int)
{
    ++g_parses;
    SplitHeaderAndBody(message.Body, &message.Header, &message.Body);
}

} // namespace

TEST(MailClaims, ThreadTags)
{
    // A tag is "$" and eight upper-case hex digits. It must stay the same within a thread, because
    // ownership of a claim is decided by comparing tags.
    const QRegularExpression form(QStringLiteral("^\\$[0-9A-F]{8}$"));
    const QByteArray mine = MailThreadTag();
    EXPECT_TRUE(form.match(AnsiToUnicode(mine)).hasMatch()) << mine.constData();
    EXPECT_EQ(MailThreadTag(), mine);
    QByteArray other;
    std::thread([&other] { other = MailThreadTag(); }).join();
    EXPECT_TRUE(form.match(AnsiToUnicode(other)).hasMatch()) << other.constData();
    EXPECT_NE(other, mine);
}

TEST(MailClaims, ClaimAndReleaseOnlyOwnLines)
{
    ScratchFolder tmp;
    const QByteArray x = tmp.File("x.msg");
    const QByteArray y = tmp.File("a=b.msg");  // a path may hold "="
    EXPECT_FALSE(ClaimMailFile(QByteArray()));
    EXPECT_TRUE(ClaimMailFile(x));
    // A second claim is refused even to the thread that already holds the file, so a false result
    // does not by itself mean that another thread has it.
    EXPECT_FALSE(ClaimMailFile(x));
    EXPECT_FALSE(ClaimMailFile(x.toUpper()));  // names compare without regard to case
    EXPECT_EQ(Holder(x), MailThreadTag());

    {
        Holding other(y);
        ASSERT_FALSE(other.Tag().isEmpty());
        EXPECT_EQ(Holder(y), other.Tag());
        ReleaseMailFile(y);
        // Drops all claims of the calling thread at once. That removes x, while y stays because
        // its line carries the other thread's tag.
        ReleaseThreadMailFiles();
        EXPECT_EQ(Holder(y), other.Tag());  // another thread's line is never removed
        EXPECT_EQ(Holder(x), QByteArray());
    }
    EXPECT_EQ(Holder(y), QByteArray());

    ASSERT_TRUE(ClaimMailFile(x));
    ASSERT_TRUE(ClaimMailFile(y));
    ReleaseMailFiles({x.toUpper(), y});
    EXPECT_EQ(LinesFor(x) + LinesFor(y), 0);
}

TEST(MailClaims, ObjectClaimsFollowTheFileName)
{
    ScratchFolder tmp;
    const QByteArray a = tmp.File("a.msg");
    const QByteArray b = tmp.File("b.msg");
    ASSERT_TRUE(WriteBytes(a, "Subject: a\r\n\r\nbody\r\n"));
    ASSERT_TRUE(WriteBytes(b, "Subject: b\r\n\r\nbody\r\n"));
    const QByteArray me = MailThreadTag();
    {
        // Two objects of one thread on one file share one line; the first freed removes it.
        auto first = TMail::CreateFromFile(a);
        auto second = TMail::CreateFromFile(a);
        EXPECT_EQ(LinesFor(a), 1);
        second.reset();
        EXPECT_EQ(LinesFor(a), 0);
    }
    {
        auto readOnly = TMail::CreateFromFile(a, 0, true);
        EXPECT_EQ(LinesFor(a), 0);
        auto mail = TMail::CreateFromFile(a);
        EXPECT_EQ(Holder(a), me);
        // Changing the name moves the claim: the line for a goes and one for b appears. A stale
        // line would block other threads from a file this object no longer uses.
        mail->SetFileName(b);
        EXPECT_EQ(LinesFor(a), 0);
        EXPECT_EQ(Holder(b), me);
        mail->Load(a);  // loading another file gives up the old claim
        EXPECT_EQ(LinesFor(b), 0);
        EXPECT_EQ(Holder(a), me);
        // Lines from memory have no file behind them, so the claim on a is given up and no new one
        // is made.
        mail->LoadFromLines({"Subject: c"});
        EXPECT_EQ(LinesFor(a), 0);
        mail->SetFileName(b);
        auto copy = std::make_unique<TMail>();
        copy->Assign(*mail);  // same thread: the one line stays
        EXPECT_EQ(LinesFor(b), 1);
        mail->Clear();
        EXPECT_EQ(LinesFor(b), 0);
    }
    {
        Holding other(b);
        TMail mail;
        mail.SetFileName(b);  // held by another thread: no claim of ours
        EXPECT_EQ(Holder(b), other.Tag());
        EXPECT_EQ(LinesFor(b), 1);
    }
    {
        // Assigning another message gives up the claim of the old file.
        auto mail = TMail::CreateFromFile(a);
        auto source = TMail::CreateFromFile(b, 0, true);
        // The read-only state is copied together with the file name. That is why b gets no claim
        // here, although the object held one on its old file.
        mail->Assign(*source);
        EXPECT_EQ(mail->FileName, b);
        EXPECT_TRUE(mail->ReadOnly);
        EXPECT_EQ(LinesFor(a) + LinesFor(b), 0);
    }
    EXPECT_EQ(LinesFor(a) + LinesFor(b), 0);
}

// The load waits about 5 s for another thread's claim, logs the conflict and reads without a
// claim; meanwhile other threads' claims are not held up.
TEST(MailClaims, LoadWaitsForAnotherThreadThenGoesOn)
{
    ScratchFolder tmp;
    LogCapture log;
    const QByteArray file = tmp.File("held.msg");
    ASSERT_TRUE(WriteBytes(file, "Subject: held\r\n\r\nbody\r\n"));
    Holding holder(file);

    std::promise<qint64> thirdMs;
    // Starts 1.5 s into the load's wait and times 20 claims and releases of other files. If the
    // waiting load kept the list locked, they would take seconds and miss the 500 ms limit below.
    std::thread third([&tmp, &thirdMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 20; ++i) {
            const QByteArray other = tmp.File("other.msg") + QByteArray::number(i);
            ClaimMailFile(other);
            ReleaseMailFile(other);
        }
        thirdMs.set_value(t.elapsed());
    });

    QElapsedTimer timer;
    timer.start();
    TMail mail;
    ASSERT_TRUE(mail.Load(file));
    const qint64 waited = timer.elapsed();
    third.join();

    EXPECT_GE(waited, 4900);
    EXPECT_LT(waited, 7500);
    EXPECT_LT(thirdMs.get_future().get(), 500);
    EXPECT_EQ(mail.GetHeader("Subject"), QByteArray("held"));
    EXPECT_EQ(Holder(file), holder.Tag());
    const QByteArray text = log.Text();
    EXPECT_TRUE(text.contains(file)) << text.constData();
    EXPECT_TRUE(text.contains(holder.Tag())) << text.constData();
    EXPECT_TRUE(text.contains(MailThreadTag())) << text.constData();
}

TEST(MailClaims, LoadGoesOnAtTheNextCheckAfterRelease)
{
    ScratchFolder tmp;
    const QByteArray file = tmp.File("brief.msg");
    ASSERT_TRUE(WriteBytes(file, "Subject: brief\r\n\r\nbody\r\n"));
    Holding holder(file);
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.Release();
    });
    QElapsedTimer timer;
    timer.start();
    TMail mail;
    ASSERT_TRUE(mail.Load(file));
    const qint64 waited = timer.elapsed();
    releaser.join();
    // The holder lets go after 1.5 s. The lower bound shows that the load did wait, the upper one
    // that it did not sit out the full 5 s, and the holder check that it then got the claim.
    EXPECT_GE(waited, 1400);
    EXPECT_LT(waited, 3500);
    EXPECT_EQ(Holder(file), MailThreadTag());
}

TEST(MailClaims, ReloadOnlyWhenTheFileChanged)
{
    ScopedCodecs codecs(TMailCodecs{&CountingParse, nullptr, nullptr, nullptr});
    ScratchFolder tmp;
    const QByteArray file = tmp.File("r.msg");
    ASSERT_TRUE(WriteBytes(file, "Subject: one\r\nX-Status: New\r\n\r\nbody\r\n"));

    g_parses = 0;
    auto reader = TMail::CreateFromFile(file);
    ASSERT_EQ(g_parses, 1);
    // Text added only in memory serves as a marker: a reload would wipe it. After 1000 rounds of
    // reading and setting headers it is still there, so an unchanged file costs no parse and loses
    // no unsaved work.
    reader->Body << "not saved";
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(reader->GetHeader("Subject"), QByteArray("one"));
        reader->SetHeader("X-Round", QByteArray::number(i));
    }
    EXPECT_EQ(g_parses, 1);
    EXPECT_EQ(reader->Body.last(), QByteArray("not saved"));

    // Another writer saves; its date is later than the one the reader holds.
    auto writer = TMail::CreateFromFile(file, 0, false, true);
    writer->SetHeader("X-Status", "Sent");
    ASSERT_TRUE(writer->Save());
    // File dates count in days, so 4.0 / 86400 is four seconds. Setting the date by hand makes the
    // change visible however quickly the save followed the first load.
    ASSERT_TRUE(SetStoredFileDate(file, reader->FileDate + 4.0 / 86400));
    EXPECT_EQ(reader->GetHeader("X-Status"), QByteArray("Sent"));
    EXPECT_EQ(g_parses, 2);
    EXPECT_EQ(reader->Body, QByteArrayList{"body"});
    // The reload replaces the whole message, so the unsaved X-Round header is lost along with the
    // unsaved body line.
    EXPECT_EQ(reader->GetHeader("X-Round"), QByteArray());

    ASSERT_TRUE(SetStoredFileDate(file, reader->FileDate + 4.0 / 86400));
    // The reload has to come before the new header is stored, or it would wipe it at once. The
    // result is the header from disk with X-Via added at the end.
    reader->SetHeader("X-Via", "Tidewick");  // reloads, then sets
    EXPECT_EQ(g_parses, 3);
    EXPECT_EQ(reader->Header, (QByteArrayList{"Subject: one", "X-Status: Sent", "X-Via: Tidewick"}));
    for (int i = 0; i < 100; ++i)
        reader->GetHeader("Subject");
    EXPECT_EQ(g_parses, 3);
}
