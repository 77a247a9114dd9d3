/*
 * Tests the way a forecast request travels: a request line becomes an address with a token, the
 * HTTP thread fetches it and queues status lines, and the reply is unpacked, given a harmless name
 * and stored in a folder. The first tests check the naming, address and online-state functions
 * without any network. The fixture then starts a local Python server that serves a small GRIB file
 * and odd replies chosen by the request line. The last tests put the progress window on top of the
 * same thread and wait for its Done callback.
 */
#include "DateTimeUtils.h"
#include "FetchRequests.h"
#include "FileIO.h"
#include "FileProgressForm.h"
#include "GribViewTestData.h"
#include "HttpThread.h"
#include "Md5.h"
#include "ViewerStart.h"
#include "PythonTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Windows of this test program ping a closed local port, never an outside host.
class LocalFetchServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { SetTestFetchServer("http://127.0.0.1:9"); }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment object.
const auto* const localFetchServer = ::testing::AddGlobalTestEnvironment(new LocalFetchServerEnvironment);

// Runs the event loop in slices of up to 20 ms until the condition holds, so the window's timers
// and signals keep working during the wait. Returns false once the time is over.
template <typename Condition>
bool FetchWaitFor(Condition condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(FetchNames, SafeBaseNames)
{
    // Only the part after the last slash or backslash is kept, while a colon is just dropped, so
    // C:x.grb becomes Cx.grb. Names made only of dots and blanks end up empty. The literal with
    // control characters is split in two because the b after \x1f would otherwise be read as
    // another hex digit.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"gfs.grb", "gfs.grb"},
        {"../../x", "x"},
        {"..\\..\\windows\\x.grb", "x.grb"},
        {"/etc/passwd", "passwd"},
        {"C:x.grb", "Cx.grb"},
        {"..", ""},
        {" . ", ""},
        {"a\x01\x1f" "b.grb", "ab.grb"},
        {"na*me?.grb", "name.grb"},
        {"trailing. ", "trailing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(SafeFetchFileName(c.given), QByteArray(c.stored));
    }
    // 304 characters are cut to 120 with the extension kept, so 116 letters remain in front of
    // .grb.
    const QByteArray longName = QByteArray(300, 'a') + ".grb";
    const QByteArray cut = SafeFetchFileName(longName);
    EXPECT_EQ(cut.size(), 120);
    EXPECT_TRUE(cut.endsWith(".grb"));
}

TEST(FetchNames, ContentTypeNames)
{
    EXPECT_EQ(ContentTypeFileName("application/octet-stream; name=\"gfs.grb.bzz\""), "gfs.grb.bzz");
    // With two names in the header the last one wins, and quotes around it are optional.
    EXPECT_EQ(ContentTypeFileName("application/octet-stream;name=a.grb, name=\"b.grb\""), "b.grb");
    EXPECT_EQ(ContentTypeFileName("application/octet-stream"), "");
    // UnpackFetchedFile works in place: on success the data is replaced by its unpacked form and
    // the name loses its .bzz ending. Data that is not a valid packed block makes it return false.
    QByteArray name = "gfs.grb.bzz", packed;
    ASSERT_TRUE(BZ2CompressString("GRIB data", packed, true, true));
    EXPECT_TRUE(UnpackFetchedFile(name, packed, MaxBZ2UnpackedSize));
    EXPECT_EQ(name, "gfs.grb");
    EXPECT_EQ(packed, "GRIB data");
    QByteArray damaged = "gfs.grb.bzz", body = "not a block";
    EXPECT_FALSE(UnpackFetchedFile(damaged, body, MaxBZ2UnpackedSize));
}

TEST(FetchNames, AddressesAndToken)
{
    const QByteArray line = "GFS:40N,30N,140W>120W|0.5,0.5|0,6..72|WIND,PRMSL";
    TFetchIdentity identity;
    // The token is the first ten hex digits of an MD5 over the request line, a space, and the
    // client's name and code joined by a slash. It is computed here by hand to pin that format
    // down.
    const QByteArray token = MD5Hex(line + " Brevant/Tovimar/Kq7Vz3Rw").left(10);
    EXPECT_EQ(FetchToken(line, identity.ClientName, identity.ClientCode), token);
    const QByteArray url = FetchRequestUrl("http://h", line, identity);
    EXPECT_EQ(url, "http://h/fetch?GFS%3A40N%2C30N%2C140W%3E120W%7C0.5%2C0.5%7C0%2C6..72%7CWIND%2CPRMSL&1=" + token);
    identity.NoCompression = true;
    EXPECT_TRUE(FetchRequestUrl("http://h", line, identity).endsWith("&u"));
    // A request text cannot add parameters or change the path.
    const QByteArray hostile = FetchRequestUrl("http://h", "a&b=c#d /e", identity);
    EXPECT_TRUE(hostile.startsWith("http://h/fetch?a%26b%3Dc%23d%20%2Fe&1="));

    // A scheme is added only when the server name has none, and a closing slash is dropped so that
    // paths can be appended.
    EXPECT_EQ(FetchServerBase("fetch.example", "https"), "https://fetch.example");
    EXPECT_EQ(FetchServerBase("http://127.0.0.1:8080/", "https"), "http://127.0.0.1:8080");
    EXPECT_EQ(FetchServerScheme("HTTP://x"), "http");
    // The name is the request up to its first colon plus the given time. An empty request gives a
    // fixed name without a time.
    EXPECT_EQ(FetchTextFileName("GFS:40N,30N", EncodeDateTime(2026, 3, 4, 5, 6, 7)), "GFS-20260304050607.txt");
    EXPECT_EQ(FetchTextFileName("", 45000), "fetchtemp.txt");
}

// The machine does no network work itself: StartPing and Tick return the next address to fetch, or
// an empty string if there is none, and the caller reports back each address with its reply code.
TEST(FetchNames, OnlineStatusMachine)
{
    // https is tried first; no answer at all falls back to http.
    TOnlineStatus status;
    status.Server = "fetch.example";
    status.Callsign = "N0CALL";
    status.Password = "secret";
    EXPECT_EQ(status.StartPing(), "https://fetch.example/ping");
    EXPECT_EQ(status.Tick("other", 200), "");  // not the ping's answer
    // Code 0 stands for no answer at all. The server was given without a scheme, so the ping is
    // repeated over http, and the login then stays with http as well.
    EXPECT_EQ(status.Tick("https://fetch.example/ping", 0), "http://fetch.example/ping");
    const QByteArray login = status.Tick("http://fetch.example/ping", 200);
    EXPECT_TRUE(login.startsWith("http://fetch.example/status?N0CALL&")) << login.constData();
    EXPECT_EQ(status.State, osOnline);
    EXPECT_TRUE(status.GetDataEnabled());
    EXPECT_FALSE(status.RequestsEnabled());
    status.Tick(login, 403);
    EXPECT_EQ(status.State, osRegistered);
    EXPECT_EQ(OnlineStateText(status.State), "Online, Registered");
    EXPECT_TRUE(status.RequestsEnabled());
    EXPECT_TRUE(status.DirectFetch());

    // An error 500 with the main program beside gives a state in which requests are allowed but
    // not fetched directly. No answer and a 404, tried without that program, both end offline.
    const struct {
        int pingCode;
        bool beside;
        int state;
    } offline[] = {{500, true, osViaBrevant}, {0, false, osOffline}, {404, false, osOffline}};
    for (const auto& c : offline) {
        TOnlineStatus machine;
        machine.Server = "http://127.0.0.1:9";
        machine.MainProgramBeside = c.beside;
        const QByteArray ping = machine.StartPing();
        EXPECT_EQ(machine.Tick(ping, c.pingCode), "");  // a named scheme is not changed
        EXPECT_EQ(machine.State, c.state);
        EXPECT_EQ(machine.RequestsEnabled(), c.state == osViaBrevant);
        EXPECT_FALSE(machine.DirectFetch());
    }
}

// Runs each test against a fresh server process with its own folder and HTTP thread. Fetch, Stored
// and StatusLines read the result of the thread's latest request, so they must be used before the
// next one is queued.
class FetchServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path().toUtf8() + "/temp/";
        TGrib grib;
        const TMapTestGrid grid{20, 0, -10, 10, 3, 3};
        // Two fields at two forecast hours make four records, the count checked after the stored
        // file is loaded again.
        for (double hours : {0.0, 12.0}) {
            grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, grid, 101300, 45000, hours), false);
            grib.AddRecord(MakeMapRecord("U GRD", 105, 10, grid, 5, 45000, hours), false);
        }
        gribFile_ = dir_.path().toUtf8() + "/source.grb";
        ASSERT_TRUE(SaveGribToFile(grib, gribFile_, false));
        gribBytes_ = ReadFileToString(gribFile_);
        const QString python = TestPython();
        ASSERT_FALSE(python.isEmpty()) << "python3 is needed (scripts/install-deps.sh installs it)";
        server_.start(python, {QStringLiteral(BREVANT_TEST_DATA "fetch_server.py"), QString::fromUtf8(gribFile_)});
        ASSERT_TRUE(server_.waitForStarted(10000));
        // The server writes its port as its first line of output. Waiting for that line both
        // yields the address and keeps a request from being sent too early.
        ASSERT_TRUE(server_.waitForReadyRead(20000));
        port_ = server_.readLine().trimmed();
        ASSERT_FALSE(port_.isEmpty());
        base_ = "http://127.0.0.1:" + port_;
    }
    void TearDown() override
    {
        // The thread is stopped first, so no transfer is running when the server goes away.
        // Closing the server's input lets it end by itself; after 5 seconds it is killed.
        thread_.Stop();
        server_.closeWriteChannel();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    QByteArray Fetch(const QByteArray& line)
    {
        // The true makes Queue wait for the end of the request, so the body can be read right
        // after it. Its result is ignored because a text reply counts as false, although it is a
        // proper answer.
        thread_.Queue(FetchRequestUrl(base_, line, TFetchIdentity()), true);
        return thread_.ReplyBody();
    }
    // Takes the lines out of the queue, so a second call returns only what was added since.
    QByteArrayList StatusLines()
    {
        QByteArrayList lines;
        QByteArray line;
        while (thread_.StatusQueue.TakeFirst(line))
            lines += line;
        return lines;
    }
    QByteArray Stored(const QByteArray& request)
    {
        TFetchReply reply{thread_.FileName(), thread_.ReplyBody(), {}};
        thread_.HeaderList.CopyToStrings(reply.Headers);
        QByteArray error;
        // The fixed time makes the names of stored texts predictable.
        return StoreFetchReply(folder_, reply, request, EncodeDateTime(2026, 1, 2, 3, 4, 5), error);
    }

    // Members are destroyed in reverse order: the thread goes first, then the server, and the
    // temporary folder last.
    QTemporaryDir dir_;
    QByteArray folder_, gribFile_, gribBytes_, port_, base_;
    QProcess server_;
    THTTPThread thread_;
};

TEST_F(FetchServerTest, GribReplyUnpackedStoredWithHeadersAndProgress)
{
    const QByteArray line = "GFS:40N,30N,140W>120W|0.5,0.5|0,6..72|WIND,PRMSL";
    EXPECT_TRUE(thread_.Queue(FetchRequestUrl(base_, line, TFetchIdentity()), true));
    EXPECT_EQ(thread_.ReplyCode(), 200);
    EXPECT_EQ(thread_.FileName(), "gfs.grb");
    // The body is already unpacked and its name without the packing suffix, so it can be compared
    // with the source file byte for byte.
    EXPECT_EQ(thread_.ReplyBody(), gribBytes_);
    const QByteArrayList lines = StatusLines();
    EXPECT_TRUE(lines.contains("Status=Request sent, waiting for response..."));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("Progress="); }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("Status=Reply received, "); }));
    // The server saw the line percent-encoded and read it back unchanged.
    QByteArrayList headers;
    thread_.HeaderList.CopyToStrings(headers);
    // The server returns the path exactly as it received it in a header of its own, which shows
    // the encoding as sent over the wire.
    EXPECT_TRUE(headers.contains("X-Raw-Path: /fetch?GFS%3A40N%2C30N%2C140W%3E120W%7C0.5%2C0.5%7C0%2C6..72%7CWIND%2CPRMSL&1=" +
                                 FetchToken(line, "Brevant/Tovimar", "Kq7Vz3Rw")));

    const QByteArray path = Stored(line);
    EXPECT_EQ(path, folder_ + "gfs.grb");
    EXPECT_EQ(ReadFileToString(path), gribBytes_);
    EXPECT_TRUE(ReadFileToString(path + ".hdr").contains("Content-Type: application/octet-stream"));
    TGrib grib;
    EXPECT_TRUE(grib.LoadFile(path, nullptr, true, true, nullptr));
    EXPECT_EQ(grib.GetRecordCount(), 4);

    // A second download of other content does not replace the first.
    ASSERT_TRUE(WriteStringToFile(path, "older", false));
    // Nothing is fetched again: the same reply is stored a second time. The file on disk now has
    // other content, so the new one gets (2) before its extension.
    EXPECT_EQ(Stored(line), folder_ + "gfs(2).grb");
    EXPECT_EQ(ReadFileToString(path), "older");
}

TEST_F(FetchServerTest, Bz2FileOfSeveralStreamsUnpacksWhole)
{
    // Only the first stream was unpacked: a shortened forecast stored as a good one.
    EXPECT_TRUE(thread_.Queue(FetchRequestUrl(base_, "STREAMS:1", TFetchIdentity()), true));
    EXPECT_EQ(thread_.FileName(), "gfs.grb");
    EXPECT_EQ(thread_.ReplyBody(), gribBytes_);
    // The limit counts all streams together.
    thread_.MaxUnpackedSize = gribBytes_.size() - 1;
    // The limit is one byte below the total, so it is the sum over the streams that exceeds it. A
    // refused unpack leaves neither a file name nor a body.
    EXPECT_FALSE(thread_.Queue(FetchRequestUrl(base_, "STREAMS:2", TFetchIdentity()), true));
    EXPECT_TRUE(thread_.FileName().isEmpty());
    EXPECT_TRUE(thread_.ReplyBody().isEmpty());
}

TEST_F(FetchServerTest, HostileNameLandsInsideTheFolder)
{
    Fetch("HOSTILE:1");
    // The thread reports the name just as the server sent it. The directories are removed only
    // when the reply is stored, and the checks below look both one and two levels above the target
    // folder.
    EXPECT_EQ(thread_.FileName(), "../../x.grb");
    const QByteArray path = Stored("HOSTILE:1");
    EXPECT_EQ(path, folder_ + "x.grb");
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(folder_ + "x.grb")));
    EXPECT_FALSE(QFile::exists(dir_.path() + QStringLiteral("/x.grb")));
    EXPECT_FALSE(QFile::exists(QDir(dir_.path()).filePath(QStringLiteral("../x.grb"))));
}

TEST_F(FetchServerTest, OversizeRepliesAndExpansionsRefused)
{
    // Two separate limits apply: one to the bytes received, the other to their unpacked size. The
    // BOMB reply stays under the first and breaks the second, which is why it is reported as a
    // corrupted file and not as one that is too large.
    thread_.MaxReplySize = 100000;
    thread_.MaxUnpackedSize = 1000000;
    for (const char* line : {"BIG:1", "STREAM:1", "BOMB:1"}) {
        SCOPED_TRACE(line);
        thread_.StatusQueue.Clear();
        EXPECT_FALSE(thread_.Queue(FetchRequestUrl(base_, line, TFetchIdentity()), true));
        EXPECT_TRUE(thread_.FileName().isEmpty());
        // The refused data is not kept; the body holds only a short text in its place.
        EXPECT_LT(thread_.ReplyBody().size(), 1000);
        const QByteArray all = StatusLines().join('\n');
        if (QByteArray(line) == "BOMB:1")
            EXPECT_TRUE(all.contains("File was corrupted during download"));
        else
            EXPECT_TRUE(all.contains("larger than the limit")) << all.constData();
    }
}

TEST_F(FetchServerTest, ChunkedStreamRefusedWhileItArrives)
{
    thread_.MaxReplySize = 100000;
    EXPECT_FALSE(thread_.Queue(FetchRequestUrl(base_, "CHUNKED:1", TFetchIdentity()), true));
    EXPECT_TRUE(thread_.FileName().isEmpty());
    // The body now carries the refusal text, in which the received byte count begins at position
    // 9, right after the words "Reply of ". The bound below is far above the 100000 byte limit
    // because data comes in pieces and some may arrive before the refusal takes effect.
    const QByteArray body = thread_.ReplyBody();
    ASSERT_TRUE(body.startsWith("Reply of ")) << body.constData();
    // Refused as it came in, not once all 64 MB were held.
    EXPECT_LT(body.mid(9, body.indexOf(' ', 9) - 9).toLongLong(), 8 * 1024 * 1024) << body.constData();
}

TEST_F(FetchServerTest, TextAndErrorReplies)
{
    Fetch("TEXT:please");
    EXPECT_TRUE(thread_.FileName().isEmpty());
    EXPECT_EQ(thread_.ReplyBody(), "No data for that area\r\nTry again\r\n");
    // A reply without a file name is stored as a text, named from the request before its colon and
    // the fixed time.
    EXPECT_EQ(Stored("TEXT:please"), folder_ + "TEXT-20260102030405.txt");

    thread_.StatusQueue.Clear();
    Fetch("NOTHING:1");
    EXPECT_EQ(thread_.ReplyCode(), 404);
    // For an HTTP error the body begins with the status line, and the cause is also queued as a
    // status line. The queue was cleared before, so the line found must come from this request.
    EXPECT_TRUE(thread_.ReplyBody().startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(StatusLines().join('\n').contains("Status=Exception fetching data: "));
}

TEST_F(FetchServerTest, CancelIsSilentAndTheNextRequestRuns)
{
    // Queued without waiting, so this call returns while the transfer runs. The first Progress
    // line proves that data is flowing and that there really is something to cancel.
    thread_.Queue(FetchRequestUrl(base_, "SLOW:1", TFetchIdentity()));
    ASSERT_TRUE(FetchWaitFor([&] { return thread_.StatusQueue.Text().contains("Progress="); }));
    // A new address cancels the running one; only the new one reports.
    thread_.StatusQueue.Clear();
    EXPECT_FALSE(thread_.Queue(FetchRequestUrl(base_, "TEXT:1", TFetchIdentity()), true));  // a text: no file
    const QByteArray lines = StatusLines().join('\n');
    EXPECT_FALSE(lines.contains("Exception")) << lines.constData();
    EXPECT_EQ(thread_.ReplyBody(), "No data for that area\r\nTry again\r\n");

    thread_.Queue(FetchRequestUrl(base_, "SLOW:2", TFetchIdentity()));
    ASSERT_TRUE(FetchWaitFor([&] { return thread_.StatusQueue.Text().contains("Progress="); }));
    QElapsedTimer timer;
    // The time is taken only around Stop, which must break off the slow transfer and not wait for
    // it to finish.
    timer.start();
    EXPECT_TRUE(thread_.Stop());
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST_F(FetchServerTest, ProgressWindowStoresTheReply)
{
    tovimar::TFileProgressForm form(&thread_, folder_, nullptr);
    // The start value tells a callback that has not come yet from one that came with an empty
    // path.
    QByteArray done = "none";
    form.Done = [&](const QByteArray& path) { done = path; };
    form.show();
    const QByteArray line = "GFS:40N,30N,140W>120W|0.5,0.5|0,6..72|WIND,PRMSL";
    // RunFetch only starts the work; the event loop in FetchWaitFor lets the window follow the
    // thread and call Done when the reply is stored.
    ASSERT_TRUE(form.RunFetch(FetchRequestUrl(base_, line, TFetchIdentity()), line));
    EXPECT_FALSE(form.RunFetch(FetchRequestUrl(base_, line, TFetchIdentity()), line));  // one at a time
    ASSERT_TRUE(FetchWaitFor([&] { return done != "none"; }));
    EXPECT_EQ(done, folder_ + "gfs.grb");
    EXPECT_EQ(form.FileLabel->text().toUtf8(), line);
    EXPECT_TRUE(form.ProgressLabel->text().endsWith(QStringLiteral(" bytes downloaded")));
    // 1000 is the bar's full scale, not a byte count.
    EXPECT_EQ(form.ProgressBar->value(), 1000);
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(done + ".hdr")));
    // No fetch while the status login is outstanding.
    EXPECT_FALSE(form.RunFetch(FetchRequestUrl(base_, line, TFetchIdentity()), line, true));
}

TEST_F(FetchServerTest, ProgressWindowTellsABrokenDownloadFromADoneOne)
{
    // A packed file that does not unpack is stored as nothing (not as its packed bytes read as a
    // text); a transfer cut off after "200 OK" leaves a text that says so.
    const struct {
        const char* line;
        bool stored;
        const char* said;
    } cases[] = {
        {"DAMAGED:1", false, "File was corrupted during download"},
        {"CUT:1", true, "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Removed before each round, so that the check for an empty folder is not disturbed by
        // files of the round before.
        QDir(QString::fromUtf8(folder_)).removeRecursively();
        tovimar::TFileProgressForm form(&thread_, folder_, nullptr);
        QByteArray done = "none";
        form.Done = [&](const QByteArray& path) { done = path; };
        ASSERT_TRUE(form.RunFetch(FetchRequestUrl(base_, c.line, TFetchIdentity()), c.line));
        ASSERT_TRUE(FetchWaitFor([&] { return done != "none"; }));
        EXPECT_TRUE(thread_.FileName().isEmpty());
        if (!c.stored) {
            // Done is called even when nothing was stored, with an empty path; otherwise a caller
            // waiting for it would never learn of the end.
            EXPECT_EQ(done, "");
            EXPECT_TRUE(QDir(QString::fromUtf8(folder_)).isEmpty());
            EXPECT_TRUE(form.StatusLabel->text().startsWith(QString::fromUtf8(c.said)));
            continue;
        }
        ASSERT_FALSE(done.isEmpty());
        const QByteArray text = ReadFileToString(done);
        EXPECT_TRUE(text.startsWith(c.said)) << text.constData();
        // The status line alone would look like success, so some text giving the cause has to
        // follow it.
        EXPECT_TRUE(text.mid(qstrlen(c.said)).trimmed().size() > 0) << "no cause given: " << text.constData();
    }
}

TEST(FetchProgressWindow, ProgressAndStatusLines)
{
    tovimar::TFileProgressForm form(nullptr, "/nonexistent/", nullptr);
    // 512 of 2048 is a quarter, so four times the bar's value must equal its maximum. The form has
    // no thread here, and the lines are handed to it directly.
    form.ShowStatusLine("Progress=512/2048");
    EXPECT_EQ(form.ProgressBar->value() * 4, form.ProgressBar->maximum());
    EXPECT_EQ(form.ProgressLabel->text(), QStringLiteral("512/2048 bytes downloaded"));
    form.ShowStatusLine("Status=Connected to h");
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("Connected to h"));
    EXPECT_FALSE(form.RunFetch("http://127.0.0.1:9/fetch?x", "x"));  // no thread
}

} // namespace
