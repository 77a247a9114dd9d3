/*
 * Runs the router control against a scripted HTTP device that plays the LuCI pages: login, status
 * poll and the Connect/Disconnect buttons. A TOptimizerDevice sends the requests, TRouterScript
 * answers them and keeps the link state, and the outcome is read back from the dialer's flags, its
 * status queue and its log. A button press changes the scripted state, which the control learns
 * from its next poll. The waiting tests swap the device's handler for one that leaves the status
 * polls unanswered.
 */
#include <gtest/gtest.h>

#include "FileIO.h"
#include "IridiumGoTestServer.h"
#include "LinkDialer.h"
#include "Optimizer.h"
#include "ProgramClock.h"
#include "StoreFolders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The path the login redirects to. The token in it belongs to the session, so later requests must
// start with this path.
const QByteArray SessionPath = "/cgi-bin/luci/;stok=4f2a";

// The router's LuCI pages as far as the control uses them.
struct TRouterScript
{
    // Held for the whole of Answer(), so that requests served at the same time read and change
    // State one after the other.
    QMutex Lock;
    // What the status page reports; a button press changes it, and tests preset it.
    QByteArray State = "Disconnected";
    QByteArray Password = "plumtarvel";
    bool AlwaysRedirect = false;
    // The login is checked before AlwaysRedirect, so a redirect loop starts only after a
    // successful login.
    TScriptedReply Answer(const TRecordedRequest& request)
    {
        QMutexLocker locker(&Lock);
        TScriptedReply reply;
        if (request.Method == "POST" && request.Path == "/cgi-bin/luci") {
            // Compares the percent-encoded form, so a client that sends special characters as they
            // are gets the 403.
            if (!request.Body.endsWith("&luci_password=" + Password.toPercentEncoding())) {
                reply.Status = 403;
                return reply;
            }
            reply.Status = 302;
            // The Location ends in a slash, but the page below answers the path without it: the
            // control has to drop the slash. The cookie must come back with later requests.
            reply.ExtraHeaders = "Location: " + SessionPath + "/\r\nSet-Cookie: sysauth=c0ffee; path=/\r\n";
            return reply;
        }
        if (AlwaysRedirect) {
            reply.Status = 302;
            reply.ExtraHeaders = "Location: /cgi-bin/luci/;stok=again/\r\n";
            return reply;
        }
        // Accepts a POST only, so a client that turns the redirect into a GET gets the 404.
        if (request.Method == "POST" && request.Path == SessionPath) {
            reply.Body = "<html>overview</html>";
        } else if (request.Path.startsWith(SessionPath + "/admin/network/modem/pppd_status?")) {
            reply.Body = "{\"statusstring\":\"" + State + "\",\"uptime\":\"0\"}";
        } else if (request.Path == SessionPath + "/admin/network/modem/status") {
            // A press without the disconnect field counts as Connect. The state changes at once,
            // with no connecting phase in between.
            State = request.Body.contains("cbid.tools.1.disconnect") ? "Disconnected" : "Connected";
            reply.Status = 302;
            reply.ExtraHeaders = "Location: " + SessionPath + "/admin/network/modem/status\r\n";
        } else {
            reply.Status = 404;
        }
        return reply;
    }
};

// The members are tied together by their order: device calls into script, so it is declared after
// script and destroyed before it.
class Optimizer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // LogsFolder is global; it points to the temporary folder during a test and is restored
        // afterwards.
        savedLogs = LogsFolder;
        LogsFolder = QFile::encodeName(dir.path()) + '/';
        dialer.Entry = "optimizer";
        dialer.Address = device.Host();
        // Shortens the pause between the polls that confirm a disconnect, which keeps these tests
        // quick.
        router.ConfirmIntervalMs = 10;
    }
    void TearDown() override
    {
        dialer.Entry.clear();
        LogsFolder = savedLogs;
    }
    QByteArray Log() { return ReadFileToString(LogsFolder + "Dialer.log"); }
    // Empties the queue while reading it, so a second call returns just the messages that came
    // since the first.
    QByteArrayList Queue()
    {
        QByteArrayList lines;
        QByteArray line;
        while (dialer.DeviceStatusQueue.TryTakeFirst(line))
            lines << line;
        return lines;
    }

    QTemporaryDir dir;
    QByteArray savedLogs;
    TRouterScript script;
    TScriptedHttpDevice device{[this](const TRecordedRequest& r) { return script.Answer(r); }};
    TAutoDialThread dialer;
    TOptimizerDevice router;
};

TEST(OptimizerPages, StateIsReadFromTheStatusReply)
{
    // The key is found in any letter case, with spaces around the colon and even without quotes,
    // but "status" alone does not count as "statusstring". An empty reply gives the same unknown
    // state.
    const struct
    {
        const char* reply;
        const char* state;
    } cases[] = {
        {"{\"statusstring\":\"Connected\"}", "Connected"},
        {"x {\"uptime\":\"5\", \"StatusString\" : \"Connecting/Disconnecting\"} y", "Connecting..."},
        {"{\"status\":\"up\"}", "status unknown"},
        {"", "status unknown"},
        {"statusstring: \"Disconnected\"", "Disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(OptimizerStateFromReply(c.reply), QByteArray(c.state));
    }
    EXPECT_EQ(OptimizerButtonForm("B", false), QByteArray("--B\r\nContent-Disposition: form-data; name=\"cbi.submit\"\r\n\r\n1\r\n"
                                                          "--B\r\nContent-Disposition: form-data; name=\"cbid.tools.1.connect\""
                                                          "\r\n\r\nConnect\r\n--B--\r\n"));
    EXPECT_TRUE(OptimizerButtonForm("B", true).contains("name=\"cbid.tools.1.disconnect\"\r\n\r\nDisconnect\r\n"));
    const QByteArray boundary = OptimizerBoundary();
    EXPECT_TRUE(boundary.startsWith("----WebKitFormBoundary."));
    // The fixed start has 23 characters: four dashes, the 18 letters of WebKitFormBoundary and the
    // dot. Another 16 follow.
    EXPECT_EQ(boundary.size(), 23 + 16);
    // A long reply is cut to its first 32 characters and its full length is added, which keeps the
    // trace readable.
    EXPECT_EQ(OptimizerShownReply(QByteArray(40, 'a')), QByteArray(32, 'a') + " (40 bytes)");
}

TEST_F(Optimizer, LoginFollowsTheSessionRedirectAndPollsTheState)
{
    dialer.TraceOn = true;
    dialer.TraceFileName = LogsFolder + "DialerTrace.log";
    script.State = "Connected";
    // Cleared first, so that the flag can only have been set by the poll.
    dialer.Connected = false;
    ASSERT_TRUE(router.PollStatus(dialer));
    EXPECT_TRUE(router.LoggedIn);
    EXPECT_EQ(router.BasePath, SessionPath);
    EXPECT_TRUE(dialer.Connected.load());
    EXPECT_EQ(Queue(), QByteArrayList{"status:Optimizer Connected"});

    const auto requests = device.Requests();
    // One poll by a control that is not logged in makes three requests: the login, the post to the
    // redirect target and the status query.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Body, "luci_username=ebjswirdwy&luci_password=plumtarvel");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].Path, SessionPath) << "posted again to the Location";
    EXPECT_EQ(requests[2].Method, "GET");
    EXPECT_EQ(requests[2].Path, SessionPath + "/admin/network/modem/pppd_status?_=0.9517041442158976");
    // Just the name and value go back; the "path=/" attribute of Set-Cookie is left out.
    EXPECT_EQ(requests[2].Header("Cookie"), "sysauth=c0ffee");
    EXPECT_EQ(requests[2].Header("Content-Type"), "text/html");
    EXPECT_TRUE(requests[2].Header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 6.1; Win64; x64)"));

    const QByteArray trace = ReadFileToString(dialer.TraceFileName);
    EXPECT_TRUE(trace.contains(" Login Sent: luci_username=ebjswirdwy&luci_password=*****\r\n"));
    // The scripted reply has 41 characters, and the cut after 32 falls inside "uptime".
    EXPECT_TRUE(trace.contains(" StatusPoll Rcvd: {\"statusstring\":\"Connected\",\"upt (41 bytes)"));
    EXPECT_FALSE(trace.contains("plumtarvel"));
}

TEST_F(Optimizer, ConnectAsksForTheStateFirstThenPressesTheButton)
{
    // A new control knows neither session nor state, so this one call logs in, polls and then
    // presses the button.
    ASSERT_TRUE(router.Connect(dialer));
    EXPECT_FALSE(Log().contains("already connected"));
    const TRecordedRequest press = device.Requests().back();
    EXPECT_EQ(press.Path, SessionPath + "/admin/network/modem/status");
    EXPECT_TRUE(press.Header("Content-Type").startsWith("multipart/form-data; boundary=----WebKitFormBoundary."));
    EXPECT_TRUE(press.Body.contains("name=\"cbid.tools.1.connect\"\r\n\r\nConnect\r\n"));
    EXPECT_EQ(Queue(), (QByteArrayList{"status:Optimizer Disconnected", "status:Optimizer Connecting"}));
    EXPECT_FALSE(dialer.Disconnected.load()) << "the state before the press would fail the dial at once";

    // The press switched the script to Connected, but the control learns that only from this poll.
    ASSERT_TRUE(router.PollStatus(dialer));
    const size_t before = device.Requests().size();
    ASSERT_TRUE(router.Connect(dialer));
    EXPECT_TRUE(Log().contains("optimizer: Optimizer already connected..."));
    // The second call relies on the last polled state and sends no request at all.
    EXPECT_EQ(device.Requests().size(), before);
}

TEST_F(Optimizer, DisconnectWaitsUntilThePollShowsTheLinkDown)
{
    script.State = "Connected";
    ASSERT_TRUE(router.PollStatus(dialer));
    EXPECT_TRUE(router.Disconnect(dialer, true));
    EXPECT_EQ(router.LastState, "Disconnected");
    bool pressed = false;
    // The confirming polls come after the press, so it is not the last request and all of them are
    // searched.
    for (const auto& request : device.Requests())
        pressed |= request.Body.contains("name=\"cbid.tools.1.disconnect\"\r\n\r\nDisconnect\r\n");
    EXPECT_TRUE(pressed);

    const size_t before = device.Requests().size();
    // With the flag cleared, the result below has to come from the state the control itself
    // remembers.
    dialer.Disconnected = false;
    EXPECT_TRUE(router.Disconnect(dialer, false)) << "already down: nothing is pressed";
    EXPECT_EQ(device.Requests().size(), before);
}

// The router takes the Disconnect press, then answers no status poll: the wait for the link to go
// down ends after its time on the clock, however long each failed poll takes. A clock set back
// hours during the wait (a GPS fix) does not make it wait out the jump.
TEST_F(Optimizer, UnconfirmedDisconnectEndsWhenTheWaitIsUp)
{
    for (double jump : {0.0, -3 * 3600.0}) {
        SCOPED_TRACE(jump);
        // The press of the previous round left the script disconnected and the handler silent;
        // both are reset, as this poll must succeed.
        script.State = "Connected";
        device.SetHandler([&](const TRecordedRequest& request) { return script.Answer(request); });
        ASSERT_TRUE(router.PollStatus(dialer));
        SetTestClock(46000.5);
        std::atomic<int> statusPolls{0};
        device.SetHandler([&](const TRecordedRequest& request) {
            if (!request.Path.contains("/pppd_status?"))
                return script.Answer(request);
            // Each failed poll costs 20 s on the test clock. In the second round the first one
            // also sets the clock back three hours, a net step of -10780 s, and the wait must
            // still end after at most three polls.
            AdvanceTestClock(++statusPolls == 1 ? jump + 20 : 20);
            TScriptedReply reply;
            reply.Status = 0;
            return reply;
        });
        const bool down = router.Disconnect(dialer, false);
        ClearTestClock();
        EXPECT_FALSE(down);
        EXPECT_GE(statusPolls.load(), 1);
        EXPECT_LE(statusPolls.load(), 3);
    }
}

// At shutdown the router takes the Disconnect press and then holds every status poll open: the
// polls of the quick disconnect give up after its short time-out, not the usual minute.
TEST_F(Optimizer, QuickDisconnectPollsWithShortTimeOuts)
{
    script.State = "Connected";
    ASSERT_TRUE(router.PollStatus(dialer));
    // Keeps the wait itself to a second, so the time measured below is mainly that of the poll
    // held open.
    router.ConfirmLimitSeconds = 1;
    std::atomic<bool> release{false};
    device.SetHandler([&](const TRecordedRequest& request) {
        if (!request.Path.contains("/pppd_status?"))
            return script.Answer(request);
        // Holds the poll for up to 30 s. The limit of 20 s below is shorter, so the test passes
        // only if the client gives up by itself.
        for (int waited = 0; !release.load() && waited < 30000; waited += 20)
            QThread::msleep(20);
        TScriptedReply reply;
        reply.Status = 0;
        return reply;
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(router.Disconnect(dialer, true));
    const qint64 elapsed = timer.elapsed();
    // Lets a handler that is still holding a request finish now instead of after its 30 s.
    release = true;
    EXPECT_LT(elapsed, 20000);
}

TEST_F(Optimizer, FailedLoginsAreReportedAndRetried)
{
    // Sent as they are, '&' and '=' would split the form into other fields.
    dialer.Password = "a&b=c";
    script.Password = "a&b=c";
    ASSERT_TRUE(router.PollStatus(dialer)) << "the password is form-encoded";
    EXPECT_EQ(device.Requests().front().Body, "luci_username=ebjswirdwy&luci_password=a%26b%3Dc");

    // A new control has no session and must log in, so it meets the changed password; the first
    // one is already logged in.
    TOptimizerDevice second;
    script.Password = "other";
    EXPECT_FALSE(second.PollStatus(dialer));
    EXPECT_FALSE(second.LoggedIn);
    EXPECT_TRUE(Log().contains("Exception in PollStatus HTTP/1.1 403 Forbidden"));
    script.Password = "a&b=c";
    EXPECT_TRUE(second.PollStatus(dialer)) << "the next poll logs in again";

    TOptimizerDevice third;
    script.AlwaysRedirect = true;
    EXPECT_FALSE(third.Login(dialer)) << "a redirect loop ends";

    // Listens just long enough to get a free port number and then closes it, so that connecting to
    // this port fails.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    dialer.Address = "127.0.0.1:" + QByteArray::number(closed.serverPort());
    closed.close();
    // Drops the messages of the earlier polls, so the check below sees the failed connection
    // alone.
    Queue();
    TOptimizerDevice fourth;
    EXPECT_FALSE(fourth.PollStatus(dialer));
    EXPECT_EQ(Queue(), QByteArrayList{"status:No connection to \"Optimizer\""});
}

}  // namespace
