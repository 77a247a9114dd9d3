/*
 * Checks how gpsd's JSON reports become NMEA RMC sentences, first through the pure conversion,
 * then through a client on a local TCP connection, and last through a gpsd process when one is
 * installed. A report goes in as one line, comes out of the client as a fix with its sentence,
 * time and position, and is fed to TNmeaReader, whose Data must show the same values. Fixes are
 * collected in a loop of waiting for SentenceReady and calling TakeFixes until enough have come or
 * a wait times out.
 */
#include "GpsdClient.h"
#include "NmeaFields.h"
#include "NmeaReader.h"

#include "DateTimeUtils.h"
#include "NumberText.h"
#include "SignalWait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Noon on 10 May 2024. A fix without "time" takes this value from the test clock, so its sentence
// has to carry 120000.00 and 100524.
const TDateTime kGpsdNow = EncodeDateTime(2024, 5, 10, 12, 0, 0);

TEST(GpsdLineToRmcTest, BuildsAnRmcThatTheReaderTakesBack)
{
    ScopedTestClock clock{kGpsdNow};
    struct Case {
        const char* name;
        QByteArray json;
        QByteArray rmcBody;   // without "$" and checksum; empty: no sentence
        // What the reader must hold afterwards. NoValue in knots stands for both speed and course
        // being absent, and rows with an empty rmcBody never have these numbers looked at.
        double lat, lon, knots, course;
    };
    // Worked numbers of the first row: latitude 48.1173 is 48 degrees and 0.1173 * 60 = 7.038
    // minutes, hence 4807.0380, and a speed of 11.524 m/s times 1.94384 is 22.40 knots.
    const Case cases[] = {
        {"3D fix", R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"2024-05-10T11:59:58.500Z",)"
                   R"("lat":48.1173,"lon":11.516667,"alt":545.4,"track":84.4,"speed":11.524})",
         "GPRMC,115958.50,A,4807.0380,N,01131.0000,E,22.40,84.4,100524,,,A", 48.1173, 11.516667, 22.4, 84.4},
        {"south west, no speed or track", R"({"class":"TPV","mode":2,"time":"2024-05-10T00:00:01Z","lat":-33.5,"lon":-70.25})",
         "GPRMC,000001.00,A,3330.0000,S,07015.0000,W,,,100524,,,A", -33.5, -70.25, NoValue, NoValue},
        // A course that rounds up to a whole turn is north.
        {"course of 359.96", R"({"class":"TPV","mode":2,"time":"2024-05-10T00:00:01Z","lat":1.5,"lon":2.5,"track":359.96,"speed":0})",
         "GPRMC,000001.00,A,0130.0000,N,00230.0000,E,0.00,0.0,100524,,,A", 1.5, 2.5, 0, 0},
        {"course of 360", R"({"class":"TPV","mode":2,"time":"2024-05-10T00:00:01Z","lat":1.5,"lon":2.5,"track":360,"speed":0})",
         "GPRMC,000001.00,A,0130.0000,N,00230.0000,E,0.00,0.0,100524,,,A", 1.5, 2.5, 0, 0},
        {"no fix", R"({"class":"TPV","mode":1,"time":"2024-05-10T00:00:01Z"})", "", 0, 0, 0, 0},
        // gpsd 3.22 with a receiver that sends GGA alone: no "time" until it knows a date.
        {"fix without time", R"({"class":"TPV","device":"/dev/pts/3","mode":3,"lat":48.117300000,"lon":11.516666667,)"
                             R"("altHAE":592.3000,"altMSL":545.4000,"alt":545.4000,"magvar":3.3,"geoidSep":46.900,"eph":17.100})",
         "GPRMC,120000.00,A,4807.0380,N,01131.0000,E,,,100524,,,A", 48.1173, 11.516667, NoValue, NoValue},
        {"unreadable time", R"({"class":"TPV","mode":3,"time":"yesterday","lat":1.5,"lon":2.5})", "", 0, 0, 0, 0},
        {"latitude out of range", R"({"class":"TPV","mode":3,"time":"2024-05-10T00:00:01Z","lat":91,"lon":2})", "", 0, 0, 0, 0},
        {"text where a number belongs", R"({"class":"TPV","mode":3,"time":"2024-05-10T00:00:01Z","lat":"1","lon":2})", "", 0, 0, 0, 0},
        {"sky report", R"({"class":"SKY","satellites":[]})", "", 0, 0, 0, 0},
        {"not JSON", "$GPRMC,1,2,3", "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray rmc = GpsdLineToRmc(c.json);
        if (c.rmcBody.isEmpty()) {
            EXPECT_TRUE(rmc.isEmpty()) << rmc.constData();
            continue;
        }
        // The closing "*" pins the end of the body, so an extra field fails too. The checksum
        // after it is tested on the next line. A failed ASSERT leaves the whole test, and later
        // rows are then not run.
        ASSERT_TRUE(rmc.startsWith("$" + c.rmcBody + "*")) << rmc.constData();
        EXPECT_TRUE(CheckNmeaChecksum(rmc));
        // A new reader per row, so that values left by the row before cannot satisfy the checks.
        TNmeaReader reader;
        QByteArray pending;
        bool binary = false;
        ASSERT_TRUE(reader.ProcessReceived(rmc + "\r\n", pending, QByteArray(), binary));
        // A hundredth of a minute is about 1.7e-4 degrees, so 2e-4 allows for one such step.
        EXPECT_NEAR(reader.Data.Latitude, c.lat, 2e-4);  // the reader keeps minutes to 2 decimals
        EXPECT_NEAR(reader.Data.Longitude, c.lon, 2e-4);
        // The branch looks at knots alone: a row with a speed but no course would compare against
        // NoValue in the else part and needs its own check.
        if (IsNoValue(c.knots)) {
            EXPECT_TRUE(IsNoValue(reader.Data.SpeedOverGround));
            EXPECT_TRUE(IsNoValue(reader.Data.CourseTrue));
        } else {
            EXPECT_NEAR(reader.Data.SpeedOverGround, c.knots, 0.01);
            EXPECT_NEAR(reader.Data.CourseTrue, c.course, 0.01);
        }
    }
}

TEST(GpsdLineToRmcTest, AddressesAreReadWithTheDefaultPort)
{
    QByteArray host;
    quint16 port = 0;
    EXPECT_TRUE(ParseGpsdAddress("127.0.0.1:2948", host, port));
    EXPECT_EQ(host, QByteArray("127.0.0.1"));
    EXPECT_EQ(port, 2948);
    // port still holds 2948 from the first call, so 2947 below shows that an address without a
    // port writes the default instead of leaving the variable as it was.
    EXPECT_TRUE(ParseGpsdAddress("localhost", host, port));
    EXPECT_EQ(port, 2947);
    // Port 0, a port that is not a number and an empty address are refused.
    EXPECT_FALSE(ParseGpsdAddress("127.0.0.1:0", host, port));
    EXPECT_FALSE(ParseGpsdAddress("127.0.0.1:x", host, port));
    EXPECT_FALSE(ParseGpsdAddress("", host, port));
}

// The client started against a server of the test's own; peer stays null when it did not connect.
void ConnectToGpsdPeer(QTcpServer& server, TGpsdClient& client, QTcpSocket*& peer)
{
    // Port 0 lets the system choose a free one, which the client is then told. An ASSERT in this
    // helper returns only from the helper, which is why callers test peer themselves.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(client.Start("127.0.0.1:" + QByteArray::number(server.serverPort())));
    ASSERT_TRUE(WaitUntil([&] { return server.hasPendingConnections(); }, 5000));
    // The socket is a child of the server and is deleted with it, so peer must not be used after
    // the server is gone.
    peer = server.nextPendingConnection();
}

// A small server speaking gpsd's side: it waits for ?WATCH and answers with a version report, a
// sky report, an over-long line and two fixes.
TEST(GpsdClientTest, ReadsFixesFromAServerSpeakingGpsdJson)
{
    QTcpServer server;
    TGpsdClient client;
    QTcpSocket* peer = nullptr;
    ConnectToGpsdPeer(server, client, peer);
    ASSERT_TRUE(peer);
    QByteArray watch;
    // TCP may deliver the command in pieces, so the condition itself gathers them until a line end
    // arrives. The result of the wait is ignored because the comparison below shows what did come.
    WaitUntil([&] {
        watch += peer->readAll();
        return watch.contains('\n');
    }, 5000);
    EXPECT_EQ(watch, QByteArray(GpsdWatchCommand));
    // The x line is 10 bytes over the limit and has to be skipped without harming the report after
    // it. The last report stops in mid-line, so the client must keep that half until the rest
    // arrives.
    peer->write(R"({"class":"VERSION","release":"3.22","proto_major":3,"proto_minor":14})" "\n"
                R"({"class":"SKY","satellites":[]})" "\n"
                + QByteArray(TGpsdClient::MaxLineBytes + 10, 'x') + "\n"
                R"({"class":"TPV","mode":3,"time":"2024-05-10T11:59:58.000Z","lat":48.1173,"lon":11.516667,"speed":0})" "\n"
                R"({"class":"TPV","mode":3,"time":"2024-05-10T11:59:59.000Z","lat":48.1174,)");
    peer->flush();
    // The first fix must be announced while the second report is still incomplete. Only then is
    // its tail written.
    ASSERT_TRUE(WaitForSignal(&client, &TGpsdClient::SentenceReady, 5000));
    peer->write(R"("lon":11.516667})" "\n");
    peer->flush();
    QList<TGpsdFix> got = client.TakeFixes();
    // The size is tested before waiting, because both fixes may have been taken already and no
    // further signal would come.
    while (got.size() < 2 && WaitForSignal(&client, &TGpsdClient::SentenceReady, 5000))
        got += client.TakeFixes();
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got[0].Sentence.startsWith("$GPRMC,115958.00,A,4807.0380,N,01131.0000,E,0.00,,"));
    // 0.1174 * 60 = 7.044 minutes, which tells this fix from the first one's 7.038.
    EXPECT_TRUE(got[1].Sentence.startsWith("$GPRMC,115959.00,A,4807.0440,N,"));
    EXPECT_DOUBLE_EQ(got[1].Latitude, 48.1174);
    // TDateTime counts days, so 1e-9 is less than a tenth of a millisecond.
    EXPECT_NEAR(got[1].Time, EncodeDateTime(2024, 5, 10, 11, 59, 59), 1e-9);
    // The over-long line is the one counted. The version and sky reports give no fix but are not
    // dropped lines.
    EXPECT_EQ(client.DroppedLines(), 1);
    EXPECT_TRUE(client.StatusText().startsWith("gpsd: connected to 127.0.0.1:"));
}

// What gpsd 3.22 sent for a receiver giving GGA alone, after a request it did not know: every fix
// comes without "time" and reaches the reader with the clock's.
TEST(GpsdClientTest, FixesOfAReceiverWithoutDateReachTheReader)
{
    ScopedTestClock clock{kGpsdNow};
    QTcpServer server;
    TGpsdClient client;
    QTcpSocket* peer = nullptr;
    ConnectToGpsdPeer(server, client, peer);
    ASSERT_TRUE(peer);
    // Neighbouring literals without "\n" between them form one report line. Inside the raw string
    // the \n of the ERROR message stays a backslash and an n, so it does not split that report. Of
    // these reports only the two with mode 3 give fixes.
    peer->write(R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})" "\n"
                R"({"class":"ERROR","message":"Unrecognized request '?FOO;\n'"})" "\n"
                R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/pts/3","activated":"2026-12-15T05:41:10.852Z",)"
                R"("native":0,"bps":38400,"parity":"N","stopbits":1,"cycle":1.00}]})" "\n"
                R"({"class":"WATCH","enable":true,"json":true,"nmea":false,"raw":0,"scaled":false,"timing":false,)"
                R"("split24":false,"pps":false})" "\n"
                R"({"class":"DEVICE","path":"/dev/pts/3","driver":"NMEA0183","activated":"2026-12-15T05:41:12.564Z",)"
                R"("native":0,"bps":38400,"parity":"N","stopbits":1,"cycle":1.00})" "\n"
                R"({"class":"TPV","device":"/dev/pts/3","mode":1,"time":"2024-05-10T12:00:03.000Z","ept":0.005})" "\n"
                R"({"class":"TPV","device":"/dev/pts/3","mode":3,"lat":48.117300000,"lon":11.516666667,"altHAE":592.3000,)"
                R"("altMSL":545.4000,"alt":545.4000,"magvar":3.3,"geoidSep":46.900,"eph":17.100})" "\n"
                R"({"class":"TPV","device":"/dev/pts/3","mode":3,"lat":-0.000000000,"lon":-180.000000000,"altHAE":592.3000,)"
                R"("altMSL":545.4000,"alt":545.4000,"magvar":9.8,"geoidSep":46.900,"eph":17.100})" "\n");
    peer->flush();
    QList<TGpsdFix> got;
    while (got.size() < 2 && WaitForSignal(&client, &TGpsdClient::SentenceReady, 5000))
        got += client.TakeFixes();
    ASSERT_EQ(got.size(), 2);
    // The mode 1 report before it carried 12:00:03, so equality with the clock shows that its time
    // is not carried over to a fix without one.
    EXPECT_EQ(got[0].Time, kGpsdNow);
    // One reader takes both sentences, so the second position has to replace the first. It also
    // checks that -0.0 and -180 survive the way through the sentence.
    TNmeaReader reader;
    const double expected[][2] = {{48.1173, 11.516667}, {0, -180}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(got[i].Sentence.constData());
        EXPECT_TRUE(got[i].Sentence.startsWith("$GPRMC,120000.00,A,"));
        EXPECT_EQ(reader.DispatchSentence(got[i].Sentence), "RMC");
        EXPECT_NEAR(reader.Data.Latitude, expected[i][0], 2e-4);
        EXPECT_NEAR(reader.Data.Longitude, expected[i][1], 2e-4);
        EXPECT_EQ(reader.Data.PositionDateTime, kGpsdNow);
    }
    EXPECT_EQ(client.DroppedLines(), 0);
}

TEST(GpsdClientTest, ALostServerIsTriedAgain)
{
    QTcpServer server;
    // Opening and closing a listener yields a port where nothing answers, so that the first
    // attempt is refused. The same port is opened again further down.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    server.close();
    TGpsdClient client;
    ASSERT_TRUE(client.Start("127.0.0.1:" + QByteArray::number(port)));
    WaitUntil([&] { return client.StatusText().contains("refused"); }, 5000);
    EXPECT_TRUE(client.StatusText().contains("refused")) << client.StatusText().constData();
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    // Poll is given the time, so a moment one day ahead makes the next attempt due without a real
    // wait.
    client.Poll(ProgramNow() + 1);
    EXPECT_TRUE(WaitUntil([&] { return server.hasPendingConnections(); }, 5000));
}

// gpsfake (Debian gpsd-clients) replays a recorded track through a real gpsd.
TEST(GpsdClientTest, PositionsFromGpsfakeReachTheReader)
{
    const QString gpsfake = QStandardPaths::findExecutable(QStringLiteral("gpsfake"));
    // gpsd is looked for in /usr/sbin as well, which is often not on an ordinary user's path.
    if (gpsfake.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gpsd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}).isEmpty())
        GTEST_SKIP() << "gpsfake and gpsd are not installed";
    // The port has to be released before gpsfake can take it over.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess fake;
    // Error output is merged in so that the failure message below can show it.
    fake.setProcessChannelMode(QProcess::MergedChannels);
    fake.start(gpsfake, {QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("0.2"), QStringLiteral("-P"),
                         QString::number(port), QStringLiteral(BREVANT_TEST_DATA "gpsd/track.nmea")});
    ASSERT_TRUE(fake.waitForStarted(5000));

    TGpsdClient client;
    ASSERT_TRUE(client.Start("127.0.0.1:" + QByteArray::number(port)));
    TNmeaReader reader;
    QByteArray pending;
    bool binary = false;
    bool taken = false;
    // At most 120 waits of 250 ms, about 30 seconds. A started process does not mean a listening
    // gpsd, so after a wait without a fix the client is polled with a time a day ahead to make it
    // connect again.
    for (int i = 0; i < 120 && !taken; ++i) {
        if (!WaitForSignal(&client, &TGpsdClient::SentenceReady, 250))
            client.Poll(ProgramNow() + 1);
        // The call stands before "|| taken" on purpose: the other way round, short-circuiting
        // would keep the remaining sentences of the list from the reader.
        for (const TGpsdFix& fix : client.TakeFixes())
            taken = reader.ProcessReceived(fix.Sentence + "\r\n", pending, QByteArray(), binary) || taken;
    }
    // Client and process are ended before the assertion, which may leave the test.
    client.Stop();
    fake.terminate();
    if (!fake.waitForFinished(5000))
        fake.kill();
    ASSERT_TRUE(taken) << fake.readAll().constData();
    EXPECT_NEAR(reader.Data.Latitude, 48.1173, 0.001);
    EXPECT_NEAR(reader.Data.Longitude, 11.5167, 0.001);
    EXPECT_NEAR(reader.Data.SpeedOverGround, 22.4, 0.05);
}

} // namespace
