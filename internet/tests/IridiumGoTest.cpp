/*
 * Runs the Iridium GO! code against a scripted HTTP device on the local machine. TGoScript holds
 * the terminal's state and answers requests from it, and a task that starts or ends the data call
 * changes the state that later status replies show. The fixture ties that script to the device,
 * points a dialer at it and moves the logs to a temporary folder; the tests then judge flags,
 * queued lines, log text and recorded requests. Separate tests cover the HTTP client and the XML
 * queries without the fixture, and the last one goes through the real dialer thread.
 */
#include <gtest/gtest.h>

#include "FileIO.h"
#include "IniFile2.h"
#include "IridiumGo.h"
#include "IridiumGoHttp.h"
#include "IridiumGoTestServer.h"
#include "LinkDialer.h"
#include "ProgramClock.h"
#include "RasDial.h"
#include "SettingsStores.h"
#include "StoreFolders.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

// One named value as the terminal sends it; queries such as "status=GPS fix" look up this shape.
QByteArray StatusItem(const QByteArray& name, const QByteArray& value)
{
    return "<status><name>" + name + "</name><value>" + value + "</value></status>";
}

// The terminal as the tests want it: its answers are set per test.
struct TGoScript
{
    // Held through the whole of Answer, so a state change and the status built from it cannot
    // interleave with another request.
    QMutex Lock;
    QByteArray ConnectionCode = "0", ReasonCode = "0", CallStatus = "idle", GpsOn = "true", Fix = "true";
    QByteArray Status(const QByteArray& code)
    {
        return "<Envelope><Body><getStatusResponse>" + StatusItem("Iridium signal strength", "4") +
               StatusItem("Iridium registration", "registered") + StatusItem("Internet connection status", code) +
               StatusItem("Internet termination reason", ReasonCode) + StatusItem("Call status", CallStatus) +
               StatusItem("Is GPS powered on", GpsOn) + StatusItem("Valid location data", "true") +
               StatusItem("Location Source", "1") + StatusItem("GPS fix", Fix) +
               StatusItem("Latitude", "47.5") + StatusItem("Longitude", "-122.25") +
               StatusItem("Time", "2026-12-13T10:00:00") + "</getStatusResponse></Body></Envelope>";
    }
    // Requests are told apart by their body: task 9 powers the GPS on, "set state" starts or ends
    // the data call, and whatever is left is answered as a status query.
    TScriptedReply Answer(const TRecordedRequest& request)
    {
        QMutexLocker locker(&Lock);
        TScriptedReply reply;
        if (request.Body.contains("<taskID>9</taskID>")) {
            reply.Body = "<performTaskResponse><ResponseCode>1</ResponseCode></performTaskResponse>";
        } else if (request.Body.contains("<name>set state</name><value>true</value>")) {
            // Status code 4 reads as Connected, so the next status query finds the call up, as
            // after a real dial. The branch below does the same with 6, Terminated.
            ConnectionCode = "4";
            reply.Body = "<performTaskResponse><message>Data call started</message></performTaskResponse>";
        } else if (request.Body.contains("<name>set state</name><value>false</value>")) {
            ConnectionCode = "6";
            reply.Body = "<performTaskResponse><message>Data call ended</message></performTaskResponse>";
        } else {
            reply.Body = Status(ConnectionCode);
            // Status replies go out chunked, so the client's chunk decoding is exercised by nearly
            // every test here.
            reply.Chunked = true;
        }
        return reply;
    }
};

class IridiumGo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedLogs = LogsFolder;
        LogsFolder = QFile::encodeName(dir.path()) + '/';
        // The entry name decides whether the device code acts at all; PollStatus refuses another
        // entry.
        dialer.Entry = "Iridium GO!";
        dialer.Address = device.Host();
        dialer.Window = [this] { ++notified; };
        // Shortens the pause between the polls that confirm a disconnect, so the tests do not sit
        // it out.
        go.ConfirmIntervalMs = 10;
    }
    void TearDown() override
    {
        dialer.Entry.clear();  // the dialer's quiet hang-up at its end then touches no device
        LogsFolder = savedLogs;
    }
    QByteArray Log() { return ReadFileToString(LogsFolder + "Dialer.log"); }
    QByteArrayList Queue()
    {
        QByteArrayList lines;
        QByteArray line;
        // Taking the lines empties the queue, so each call returns only what was queued since the
        // one before.
        while (dialer.DeviceStatusQueue.TryTakeFirst(line))
            lines << line;
        return lines;
    }

    QTemporaryDir dir;
    QByteArray savedLogs;
    TGoScript script;
    // Declared after script because its handler calls it: members are destroyed in reverse order,
    // so the device is gone before the script it uses.
    TScriptedHttpDevice device{[this](const TRecordedRequest& r) { return script.Answer(r); }};
    TAutoDialThread dialer;
    TIridiumGoDevice go;
    std::atomic<int> notified{0};
};

// A bare CR inside a reply field would reach the device's next request as a line of its own (in
// the cookie sent back or the redirect's path): such a field is ignored.
TEST(DeviceHttp, ControlBytesInReplyFieldsReachNoRequest)
{
    TScriptedHttpDevice device([](const TRecordedRequest& request) {
        TScriptedReply reply;
        if (request.Path == "/first") {
            reply.Status = 302;
            // Holds one cookie with a bare CR, one proper cookie and a Location with a bare CR.
            // Only the proper cookie may be used.
            reply.ExtraHeaders = "Set-Cookie: a=b\rX-Injected: 1\r\nSet-Cookie: sid=ok\r\nLocation: /next\rX-Evil: 1\r\n";
        }
        return reply;
    });
    TDeviceHttp http;
    http.TimeoutMs = 5000;
    http.FollowRedirects = true;
    // Redirects are on, yet the result stays 302: the Location was dropped, so there is nowhere to
    // go. Had it been followed, the request count below would be higher.
    EXPECT_EQ(http.Request("GET", device.Host(), "/first").Status, 302);
    EXPECT_EQ(http.Request("GET", device.Host(), "/second").Status, 200);
    const std::vector<TRecordedRequest> requests = device.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Path, "/second");
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=ok");
    EXPECT_FALSE(requests[1].Headers.contains('\r' + QByteArray("X-"))) << requests[1].Headers.constData();
}

// A reply without a length is read to the connection's end; one larger than any device reply is
// refused rather than taken cut short.
TEST(DeviceHttp, OversizedReplyWithoutALengthIsAnError)
{
    struct Case {
        const char* name;
        qsizetype size;
        bool ok;
    } cases[] = {{"small", 100, true}, {"oversized", 5 * 1024 * 1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CloseDelimited sends the body without a length, so the connection's end is the only mark
        // of where it stops.
        TScriptedHttpDevice device([&c](const TRecordedRequest&) {
            TScriptedReply reply;
            reply.Body = QByteArray(c.size, 'x');
            reply.CloseDelimited = true;
            return reply;
        });
        TDeviceHttp http;
        http.TimeoutMs = 5000;
        const THttpReply reply = http.Request("POST", device.Host(), "/sdk/sdk.php", "<x/>");
        // The small reply must leave the message empty and the 5,242,880-byte one must fill it;
        // comparing with ok checks both directions.
        EXPECT_EQ(reply.ErrorMessage.isEmpty(), c.ok) << reply.ErrorMessage.constData();
        if (c.ok) {
            EXPECT_EQ(reply.Body.size(), c.size);
        }
    }
}

// A plain query returns the content of the first such tag. "tag=name" finds the element whose name
// child matches and returns its value child. The nested case needs the closing tags counted:
// stopping at the first one would give "<outer>inner".
TEST(IridiumGoXml, QueriesFindTagsAndNamedElementsInAnyCase)
{
    const QByteArray xml = "<Reply><ResponseCode>1</ResponseCode>"
                           "<STATUS><NAME>Call Status</NAME><VALUE>idle</VALUE></STATUS>"
                           "<status><name>GPS fix</name><value>true</value></status>"
                           "<outer><outer>inner</outer></outer></Reply>";
    const struct
    {
        const char* query;
        const char* value;
    } cases[] = {
        {"ResponseCode", "1"},
        {"status=call status", "idle"},
        {"status=GPS fix", "true"},
        {"status=Latitude", ""},
        {"missing", ""},
        {"outer", "<outer>inner</outer>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(XmlQueryValue(c.query, xml), QByteArray(c.value));
    }
    // Queries are parted by ";" or "," and trimmed. One that finds nothing still keeps its place,
    // hence the comma at the end.
    EXPECT_EQ(XmlQueryValues(" ResponseCode ; status=GPS fix,status=Latitude", xml), QByteArray("1,true,"));
    EXPECT_EQ(IridiumStatusName(4), QByteArray("Connected"));
    // Codes on either side of the list give an empty name; Connect relies on this for a state it
    // does not know.
    EXPECT_EQ(IridiumStatusName(7), QByteArray());
    EXPECT_EQ(IridiumStatusName(-1), QByteArray());
    EXPECT_EQ(IridiumTerminationReason(12), QByteArray("PPP negotiation failed"));
    EXPECT_EQ(IridiumTerminationReason(21), QByteArray("Authentication failed"));
}

TEST(IridiumGoXml, DeeplyNestedReplyIsReadInOnePass)
{
    // A reply of 100000 nested elements: each level searched the rest of the reply again (hours).
    constexpr int Levels = 100000;
    // The wanted element sits behind 1.7 million bytes of closed nesting and before 100000 opening
    // tags that share a single closing one, so neither deep nor unbalanced nesting may hide it or
    // make the search quadratic.
    const QByteArray xml = QByteArray("<status>").repeated(Levels) + QByteArray("</status>").repeated(Levels) +
                           "<status><name>GPS fix</name><value>true</value></status>" +
                           QByteArray("<status>").repeated(Levels) + "</status>";
    EXPECT_EQ(XmlQueryValue("status=GPS fix", xml), QByteArray("true"));
    // An absent name forces the search through the unclosed tail as well.
    EXPECT_EQ(XmlQueryValue("status=Latitude", xml), QByteArray());
}

TEST_F(IridiumGo, StatusPollSetsFlagsQueuesTheLineAndLogsChanges)
{
    script.ConnectionCode = "4";
    // Cleared first, so that a true value can only come from the poll.
    dialer.Connected = false;
    ASSERT_TRUE(go.PollStatus(dialer));
    EXPECT_TRUE(dialer.Connected.load());
    EXPECT_EQ(Queue(), QByteArrayList{"status:Sat Signal=\"4/5\"  registered, Connected"});
    EXPECT_FALSE(Log().contains("Iridium Connection Status")) << "reason Unknown is not logged";
    EXPECT_GT(notified.load(), 0);

    // The login in this request comes from the defaults, since the fixture gives the dialer
    // neither user name nor password.
    const TRecordedRequest request = device.Requests().back();
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Path, "/sdk/sdk.php");
    EXPECT_EQ(request.Header("Content-Type"), "text/xml;charset=UTF-8");
    EXPECT_TRUE(request.Body.contains("<sdk:getStatus><userCredentials><userName>morzy</userName>"
                                      "<password>morzy</password></userCredentials><request><options><name>"
                                      "iridium</name></options><options><name>active call</name>"));
    EXPECT_EQ(dialer.Password, "morzy") << "defaults fill the empty fields";

    // Code 6 with reason 12 has a known reason text, so this change reaches the log, and the
    // active call adds its note to the queued line.
    script.ConnectionCode = "6";
    script.ReasonCode = "12";
    script.CallStatus = "active";
    ASSERT_TRUE(go.PollStatus(dialer));
    EXPECT_TRUE(dialer.Disconnected.load());
    EXPECT_EQ(Queue(), QByteArrayList{"status:Sat Signal=\"4/5\"  registered, Terminated (call active)"});
    EXPECT_TRUE(Log().contains("Iridium GO!: Iridium Connection Status= Terminated (PPP negotiation failed)"));

    dialer.Entry = "Sailmail";
    EXPECT_FALSE(go.PollStatus(dialer)) << "only for the device's entry";
}

// Connect asks for the status first and sends the dial task only if the terminal is free. User
// name and password go into XML, so their markup characters have to arrive escaped or the request
// would be malformed.
TEST_F(IridiumGo, ConnectRefusesABusyTerminalAndSendsTheEscapedTask)
{
    script.ConnectionCode = "7";  // past the list: no status name
    EXPECT_FALSE(go.Connect(dialer));
    EXPECT_TRUE(Log().contains("Device in use, try later"));
    // One request means the status query alone: the refusal came before any task was sent.
    EXPECT_EQ(device.Requests().size(), 1u);

    script.ConnectionCode = "0";
    dialer.UserName = "skip<per>";
    dialer.Password = "a&b";
    dialer.FirewallText = "25,110";
    ASSERT_TRUE(go.Connect(dialer));
    const TRecordedRequest task = device.Requests().back();
    EXPECT_TRUE(task.Body.contains("<userName>skip&lt;per&gt;</userName><password>a&amp;b</password>"));
    EXPECT_TRUE(task.Body.contains("<options><name>Firewall exceptions</name><value>25,110</value>"
                                   "<dataType>bool</dataType></options><options><name>Enable DNS forwarding"));
    EXPECT_TRUE(task.Body.contains("<value>5999381921007</value>"));
    EXPECT_TRUE(Log().contains("Data call started"));
}

// With the GPS off the poll sends the power-on task and succeeds without a position, so a true
// result does not promise a queued line.
TEST_F(IridiumGo, PositionTurnsTheGpsOnOrQueuesThePosition)
{
    script.GpsOn = "false";
    EXPECT_TRUE(go.PollPosition(dialer)) << "the power-on task was accepted";
    EXPECT_TRUE(device.Requests().back().Body.contains("<taskID>9</taskID>"));
    EXPECT_TRUE(Queue().isEmpty());

    // The flag is read in any case.
    script.GpsOn = "TRUE";
    ASSERT_TRUE(go.PollPosition(dialer));
    EXPECT_EQ(Queue(), QByteArrayList{"position:47.5,-122.25,2026-12-13T10:00:00"});

    // The reply still carries latitude and longitude; without a fix they must not be queued.
    script.Fix = "false";
    EXPECT_FALSE(go.PollPosition(dialer));
    EXPECT_TRUE(Queue().isEmpty());
}

TEST_F(IridiumGo, DisconnectWaitsForTheTerminalToReportTheCallDown)
{
    // The call is up, so three kinds of step follow: a status query, the task that ends the call,
    // and at least one poll that sees code 6.
    script.ConnectionCode = "4";
    ASSERT_TRUE(go.Disconnect(dialer, false));
    EXPECT_TRUE(dialer.Disconnected.load());
    EXPECT_TRUE(Log().contains("Data call ended"));
    const auto requests = device.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_TRUE(requests[1].Body.contains("<name>set state</name><value>false</value>"));

    // Remembered because the recorded requests pile up over the whole test. With the call already
    // down just one more may come, the status query.
    const size_t before = device.Requests().size();
    script.ConnectionCode = "0";
    dialer.Disconnected = false;
    EXPECT_TRUE(go.Disconnect(dialer, true)) << "already down: no task";
    EXPECT_EQ(device.Requests().size(), before + 1);
}

// The terminal takes the disconnect task, then answers no status poll: each failed poll may take
// its whole time-out, so the wait for the call to go down is bounded by the clock, not by a count.
// A clock set back hours during the wait (a GPS fix) does not make it wait out the jump.
TEST_F(IridiumGo, UnconfirmedDisconnectEndsWhenTheWaitIsUp)
{
    // The first round runs the clock forward only; the second sets it back 10,800 seconds at the
    // first poll. At 20 seconds a poll, a wait that trusted the jump would need 540 extra polls to
    // make that up.
    for (double jump : {0.0, -3 * 3600.0}) {
        SCOPED_TRACE(jump);
        SetTestClock(46000.5);
        std::atomic<int> statusPolls{0};
        device.SetHandler([&](const TRecordedRequest& request) {
            TScriptedReply reply;
            // Only the polls that wait for the call to go down are left unanswered. The task is
            // accepted, and a request of another kind sees the call still up, so Disconnect gets
            // as far as its wait.
            if (request.Body.contains("<name>iridium</name>")) {
                AdvanceTestClock(++statusPolls == 1 ? jump + 20 : 20);
                reply.Status = 0;
            } else if (request.Body.contains("<sdk:performTask>")) {
                reply.Body = "<performTaskResponse><message>Data call ended</message></performTaskResponse>";
            } else {
                reply.Body = script.Status("4");
            }
            return reply;
        });
        const bool down = go.Disconnect(dialer, false);
        ClearTestClock();
        EXPECT_FALSE(down);
        EXPECT_FALSE(dialer.Disconnected.load());
        // Three polls take 60 seconds of test time, and both rounds must have given up by then.
        // The lower bound shows that the wait was entered at all.
        EXPECT_LE(statusPolls.load(), 3);
        EXPECT_GE(statusPolls.load(), 1);
    }
}

// The trace must hold both directions of the exchange without the password, while the request
// itself still carries it; masking the text before sending would break the login.
TEST_F(IridiumGo, NoAnswerIsReportedToTheWindowAndTheTracedPasswordIsMasked)
{
    dialer.Password = "s3cret!";
    dialer.TraceOn = true;
    dialer.TraceFileName = LogsFolder + "DialerTrace.log";
    ASSERT_TRUE(go.PollStatus(dialer));
    const QByteArray trace = ReadFileToString(dialer.TraceFileName);
    EXPECT_TRUE(trace.contains(" Sent: <soapenv:Envelope"));
    EXPECT_TRUE(trace.contains(" Rcvd: <Envelope>"));
    EXPECT_FALSE(trace.contains("s3cret"));
    EXPECT_TRUE(device.Requests().back().Body.contains("<password>s3cret!</password>"));

    // Listening on port 0 gets a free port from the system, and closing it again leaves an address
    // where a connection is refused at once instead of timing out.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    dialer.Address = "127.0.0.1:" + QByteArray::number(closed.serverPort());
    closed.close();
    // Throws away the line of the successful poll, so the comparison sees only the failure.
    Queue();
    EXPECT_FALSE(go.PollStatus(dialer));
    EXPECT_EQ(Queue(), QByteArrayList{"status:No connection to \"Iridium GO!\""});
}

TEST_F(IridiumGo, BuiltInLoginComesFromTheSettings)
{
    // The user name is not stored, so it falls back to the built-in one while the password comes
    // from the settings: the two are looked up independently.
    ScopedSettingsStores stores(QFile::encodeName(dir.path()) + '/');
    UserIni->WriteString("Dialer", IridiumGoPasswordKey, "changed");
    ASSERT_TRUE(go.PollStatus(dialer));
    EXPECT_TRUE(device.Requests().back().Body.contains("<userName>morzy</userName><password>changed</password>"));
}

// The whole road through the dialer thread: dial, connected, hang up.
class TNoRas : public TRasLayer
{
public:
    bool EnumEntries(QByteArrayList&) override { return true; }
    bool GetEntryDialParams(const QByteArray&, TRasDialParams&) override { return false; }
    // A nonzero result is a failed dial, so the test below can connect only if the dialer hands
    // the entry to the Iridium GO! code and not to this layer.
    int Dial(const TRasDialParams&, const TRasNotifier&, quintptr&) override { return 1; }
    int HangUp(quintptr, bool) override { return 0; }
    int GetConnectStatus(quintptr, int&) override { return RasErrorInvalidHandle; }
    int CountConnections() override { return 0; }
};

// Checks about every 20 ms, at most 750 times by default, and once more after the last sleep so
// that a late success still counts. Only the sleeps are counted, so a slow condition stretches the
// wait.
bool WaitUntil(const std::function<bool()>& condition, int ms = 15000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return condition();
}

// Uses the program's own dialer thread, not the fixture's dialer; the fixture supplies the device
// and the log folder.
TEST_F(IridiumGo, DialerBringsTheDataCallUpAndDown)
{
    // A failed ASSERT leaves the test at once, so the clean-up sits in a destructor. The thread is
    // stopped before its RAS layer is taken away, since it may still be calling it.
    struct TCleanup
    {
        ~TCleanup()
        {
            StopAutoDialThread();
            InstallRasLayer(nullptr);
        }
    } cleanup;
    InstallRasLayer(std::make_unique<TNoRas>());
    InstallIridiumGo();
    ASSERT_TRUE(DialerStartDial("Iridium GO!", [] {}, false, {}, device.Host(), {}, {}, {}));
    // The dial runs on the thread, so the result is read only after the operation is done.
    ASSERT_TRUE(WaitUntil([] { return DialerOperationDone(); }));
    EXPECT_TRUE(DialerIsConnected()) << AutoDialThread()->ErrorText().constData();

    ASSERT_TRUE(DialerHangUp());
    // The hang-up also runs on the thread. The log is complete only once the state is dsFinished,
    // so reading it earlier could miss the last line.
    ASSERT_TRUE(WaitUntil([] { return AutoDialThread()->State.load() == dsFinished; }));
    const QByteArray log = Log();
    EXPECT_TRUE(log.contains("Iridium GO!: Dialing Iridium GO!"));
    EXPECT_TRUE(log.contains("Iridium GO!: Connection complete"));
    EXPECT_TRUE(log.contains("Iridium GO!: Disconnect complete, all done"));
    EXPECT_TRUE(StopAutoDialThread());
}

}  // namespace
