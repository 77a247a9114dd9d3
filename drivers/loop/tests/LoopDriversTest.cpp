/*
 * Exercises both drivers from the call to the end of the link. In the file fixture, local loop
 * drivers share one loop file in a temporary folder and are polled by hand in turn; in the port
 * fixture, a driver talks to a peer at the far end of a connection. The tests move a test clock
 * forward themselves, so expiry, call time-outs and command retries need no real waiting. A poll
 * handles one received line at most, which fixes how many polls an exchange needs and in what
 * order. Results are read from the Pactor channel's queue, the link state, and the raw bytes in
 * the file or at the peer.
 */
#include "LoopDrivers.h"
#include "LoopLines.h"

#include "../../tests/DriverTestSupport.h"

#include "Base64.h"
#include "DateTimeUtils.h"
#include "DecoderList.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

using Item = std::pair<QByteArray, int>;

// Reading takes the items out of the queue, so each check after a Drain sees only what came since
// the previous one.
std::vector<Item> Drain(TDecoder& driver)
{
    std::vector<Item> items;
    QByteArray text;
    int kind = 0;
    while (driver.ReadChannel(0, driver.PactorChannel, text, kind))
        items.emplace_back(text, kind);
    return items;
}

// Text and kind must both match exactly, but the position in the queue does not count; tests of
// the order compare the drained items themselves.
bool Has(const std::vector<Item>& items, const QByteArray& text, int kind)
{
    for (const Item& item : items)
        if (item.first == text && item.second == kind)
            return true;
    return false;
}

// A file that cannot be opened gives empty text, so a check for "empty" does not tell a missing
// file from an emptied one.
QByteArray ReadAll(const QByteArray& fileName)
{
    QFile file(QString::fromUtf8(fileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts rows into the file as another program would, but without taking the lock. A failed ASSERT
// leaves only this function, hence the ASSERT_NO_FATAL_FAILURE around the calls.
void AppendRaw(const QByteArray& fileName, const QByteArray& text)
{
    QFile file(QString::fromUtf8(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(text);
}

// The rows of the loop file without their time stamps.
QByteArrayList FileLines(const QByteArray& fileName)
{
    QByteArrayList lines;
    for (const QByteArray& row : ReadAll(fileName).split('\n')) {
        // The stamp has 19 characters and a blank follows it, so "2026/05/04 12:00:00 C BB2 de
        // AA1" gives "C BB2 de AA1" from index 20. Rows without a stamp would lose their first 20
        // characters.
        const QByteArray trimmed = row.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed.mid(20);
    }
    return lines;
}

const TDateTime Start = EncodeDateTime(2026, 5, 4, 12, 0, 0);

}  // namespace

// --- Line protocol -----------------------------------------------------------------------------------

TEST(LoopLines, MakeAndParse)
{
    EXPECT_EQ(MakeLoopLine('C', "B1", "A1"), "C B1 de A1");
    // The bytes include NUL, CR, LF and a colon, each of which could cut the line if it went out
    // unencoded. sizeof less one drops the closing NUL yet keeps the inner one, where a string
    // length would stop.
    const char raw[] = "bin\x00\xff\r\n:data";
    const QByteArray payload(raw, sizeof raw - 1);
    const QByteArray dataLine = MakeLoopDataLine("B1", "A1", payload);
    EXPECT_EQ(dataLine, "D B1 de A1: " + Base64Encode(payload));

    // The rows cover extra blanks, a first word longer than the letter, a missing sender and an
    // empty line. In the third, "aGVs" decodes to "hel" and the asterisk ends the decoding, so the
    // "lo" held in "bG8=" is not added.
    struct Case {
        QByteArray line;
        char letter;
        QByteArray addressee, sender, data;
    } cases[] = {
        {dataLine, 'D', "B1", "A1", payload},
        {"x  K1ABC  de   W9XYZ-1  ", 'x', "K1ABC", "W9XYZ-1", ""},
        {"D B de A: aGVs*bG8=", 'D', "B", "A", "hel"},  // decoding stops at a byte outside the alphabet
        {"Cxx B", 'C', "B", "", ""},
        {"", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        const TLoopLine parsed = ParseLoopLine(c.line);
        EXPECT_EQ(parsed.Letter, c.letter);
        EXPECT_EQ(parsed.Addressee, c.addressee);
        EXPECT_EQ(parsed.Sender, c.sender);
        EXPECT_EQ(parsed.Data, c.data);
    }
}

// --- Local loop over the shared file ------------------------------------------------------------------

class LocalLoopFile : public ::testing::Test
{
protected:
    // The path must be in the user settings before the drivers are made, as they have it in
    // LoopFileName even before OpenPort. The folder "Loop" is not created here, so that opening
    // the driver has to do it.
    void SetUp() override
    {
        root_ = dir_.path().toUtf8() + '/';
        loopFile_ = root_ + "Loop/LocalLoop.txt";
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        UserIni->WriteString(LocalLoopSection, LocalLoopFileKey, loopFile_);
        a_ = MakeDriver("AA1");
        b_ = MakeDriver("BB2");
    }

    std::unique_ptr<tUDPLoop> MakeDriver(const QByteArray& call)
    {
        auto driver = std::make_unique<tUDPLoop>(QByteArrayLiteral("Local Loop"));
        driver->SetMyCall(call);
        return driver;
    }

    // Both drivers connected: A called B.
    void ConnectAToB()
    {
        ASSERT_TRUE(a_->OpenPort(QByteArray(), 0, 0, 0));
        ASSERT_TRUE(b_->Initialize(dmPactor1));  // never given a port: works on the loop file
        // The call is given in lower case and must still reach BB2, since the addressee is
        // compared without regard to case.
        a_->Connect("bb2");
        // B polls first: it takes the C row and writes the c row, which A's poll then takes. The
        // other way round A would find nothing and stay connecting.
        b_->Poll();
        a_->Poll();
        ASSERT_EQ(a_->LinkState.load(), lsConnected);
        ASSERT_EQ(b_->LinkState.load(), lsConnected);
        // Emptied so that the tests start without the messages of the connecting.
        Drain(*a_);
        Drain(*b_);
    }

    // Members are destroyed in reverse order, so the drivers go before the settings stores and the
    // folder they use, and the clock goes last.
    ScopedTestClock clock_{Start};
    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray loopFile_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<tUDPLoop> a_;
    std::unique_ptr<tUDPLoop> b_;
};

TEST_F(LocalLoopFile, TwoCopiesConnectExchangeAndDisconnect)
{
    EXPECT_EQ(a_->LoopFileName, loopFile_);
    // Even without a real port the driver counts as closed until OpenPort or Initialize has put it
    // on the loop file.
    EXPECT_FALSE(a_->IsPortOpen());
    ASSERT_TRUE(a_->OpenPort(QByteArray(), 0, 0, 0));
    EXPECT_TRUE(a_->IsPortOpen());
    EXPECT_TRUE(QDir(QString::fromUtf8(root_ + "Loop")).exists());
    ASSERT_TRUE(b_->Initialize(dmPactor1));
    EXPECT_TRUE(b_->FileMode);

    a_->Connect("BB2");
    EXPECT_EQ(a_->LinkState.load(), lsConnecting);
    // In file mode Connect writes its row at once, without waiting for a poll.
    EXPECT_EQ(FileLines(loopFile_), QByteArrayList{"C BB2 de AA1"});
    EXPECT_TRUE(ReadAll(loopFile_).startsWith(FormatTimeStamp(true, false, Start) + " C BB2"));
    EXPECT_TRUE(ReadAll(loopFile_).endsWith("\r\n"));
    EXPECT_TRUE(Has(Drain(*a_), "<Calling BB2>\r\n", rkLinkMessage));

    b_->Poll();
    EXPECT_EQ(b_->LinkState.load(), lsConnected);
    EXPECT_FALSE(b_->Outgoing.load());
    EXPECT_EQ(b_->RemoteCall, "AA1");
    EXPECT_EQ(b_->Mode.load(), dmLocal);
    EXPECT_TRUE(Has(Drain(*b_), "<Connected to AA1>\r\n", rkLinkMessage));
    // B's poll took the C row out before it wrote the answer, so only the c row is left.
    EXPECT_EQ(FileLines(loopFile_), QByteArrayList{"c AA1 de BB2"});

    a_->Poll();
    EXPECT_EQ(a_->LinkState.load(), lsConnected);
    EXPECT_TRUE(a_->IsConnectedOutgoing());
    EXPECT_TRUE(Has(Drain(*a_), "<Connected to BB2>\r\n", rkLinkMessage));

    // Holds CR, NUL and bytes above 127; the receiver must get them unchanged in one item.
    const char raw[] = "FC EM 1234\r\x00\xff\x80 binary";
    const QByteArray block(raw, sizeof raw - 1);
    a_->SendData(block);
    EXPECT_EQ(a_->DirectionCode.load(), 1);
    EXPECT_TRUE(Has(Drain(*a_), block, rkOwnSent));
    b_->Poll();
    EXPECT_EQ(b_->DirectionCode.load(), 2);
    EXPECT_TRUE(Has(Drain(*b_), block, rkProtocolData));
    // B's poll replaced the D row by its acknowledgement. A's next poll takes that without
    // answering it, which leaves the file empty.
    EXPECT_EQ(FileLines(loopFile_), QByteArrayList{"d AA1 de BB2"});
    a_->Poll();
    EXPECT_TRUE(FileLines(loopFile_).isEmpty());

    b_->SendData("FS Y");
    // A also writes "d BB2 de AA1" here, and that row is still in the file when the X row is added
    // behind it.
    a_->Poll();
    EXPECT_TRUE(Has(Drain(*a_), "FS Y", rkProtocolData));

    a_->Disconnect();
    EXPECT_EQ(a_->LinkState.load(), lsDisconnecting);
    // A link being ended still counts as connected; A goes idle only when it has read B's x row.
    EXPECT_TRUE(a_->IsConnected());
    b_->Poll();  // one line a poll: first A's d line, then the X line
    EXPECT_EQ(b_->LinkState.load(), lsConnected);
    b_->Poll();
    EXPECT_EQ(b_->LinkState.load(), lsIdle);
    EXPECT_EQ(b_->StatusCode.load(), 4);
    EXPECT_TRUE(Has(Drain(*b_), "<Disconnected from AA1>\r\n", rkLinkMessage));
    a_->Poll();
    EXPECT_EQ(a_->LinkState.load(), lsIdle);
    EXPECT_TRUE(Has(Drain(*a_), "<Disconnected from BB2>\r\n", rkLinkMessage));
    EXPECT_TRUE(FileLines(loopFile_).isEmpty());
}

TEST_F(LocalLoopFile, OtherLinksAreMonitoredAndNotAnswered)
{
    ConnectAToB();
    // A third station's lines for B: a connect request and data while B is busy.
    ASSERT_NO_FATAL_FAILURE(AppendRaw(loopFile_, FormatTimeStamp(true, false, Start) + " C BB2 de CC3\r\n"));
    // The row is addressed to B, so B takes it from the file, but its sender is not the link
    // partner: it is shown with the monitor kind and the link to AA1 stays as it was.
    b_->Poll();
    EXPECT_EQ(b_->LinkState.load(), lsConnected);
    EXPECT_EQ(b_->RemoteCall, "AA1");
    EXPECT_TRUE(Has(Drain(*b_), "<Connect request BB2 de CC3>\r\n", rkMonitor));

    ASSERT_NO_FATAL_FAILURE(AppendRaw(loopFile_, FormatTimeStamp(true, false, Start) + " " +
                                                     MakeLoopDataLine("BB2", "CC3", "not yours") + "\r\n"));
    b_->Poll();
    EXPECT_TRUE(Has(Drain(*b_), "not yours", rkMonitor));
    // Two things show here: the data row was taken out, and no "d CC3 de BB2" was written, which
    // would tell the third station that its data had been received.
    EXPECT_TRUE(FileLines(loopFile_).isEmpty());  // no d answer

    // An X line from a stranger does not end the link.
    ASSERT_NO_FATAL_FAILURE(AppendRaw(loopFile_, FormatTimeStamp(true, false, Start) + " X BB2 de CC3\r\n"));
    b_->Poll();
    EXPECT_EQ(b_->LinkState.load(), lsConnected);
    EXPECT_TRUE(Has(Drain(*b_), "<Disconnect request: BB2 de CC3>\r\n", rkMonitor));
}

TEST_F(LocalLoopFile, OldLinesAndOwnLines)
{
    ASSERT_TRUE(b_->OpenPort(":", 0, 0, 0));
    QDir().mkpath(QString::fromUtf8(root_ + "Loop"));
    const QByteArray stamp = FormatTimeStamp(true, false, Start);
    // One row for each case in a single poll: no readable stamp, another addressee, and B's own
    // call as both addressee and sender. B passes over the first two to reach the third.
    ASSERT_NO_FATAL_FAILURE(AppendRaw(loopFile_, "garbage without a stamp\r\n" + stamp + " C CC3 de AA1\r\n" +
                                                     stamp + " C BB2 de BB2\r\n"));
    b_->Poll();
    // The own line addressed to B was taken and ignored; the unstamped row is gone; C's line stays.
    EXPECT_EQ(b_->LinkState.load(), lsIdle);
    EXPECT_TRUE(Drain(*b_).empty());
    EXPECT_EQ(FileLines(loopFile_), QByteArrayList{"C CC3 de AA1"});

    // At 29 seconds the row for CC3 is within the age limit, and two seconds later, at 31, it is
    // past it. B's poll then deletes it although it was never meant for B.
    AdvanceTestClock(29);
    b_->Poll();
    EXPECT_EQ(FileLines(loopFile_).size(), 1);
    AdvanceTestClock(2);
    b_->Poll();
    EXPECT_TRUE(FileLines(loopFile_).isEmpty());
}

TEST_F(LocalLoopFile, CallTimesOutAndDisconnectWhileCalling)
{
    ASSERT_TRUE(a_->OpenPort(QByteArray(), 0, 0, 0));
    a_->Connect("BB2");
    // The call is still waiting after 19 seconds and given up at 21, so the limit lies between
    // them. It is checked in the poll; moving the clock alone changes nothing.
    AdvanceTestClock(19);
    a_->Poll();
    EXPECT_EQ(a_->LinkState.load(), lsConnecting);
    AdvanceTestClock(2);
    a_->Poll();
    EXPECT_EQ(a_->LinkState.load(), lsIdle);
    EXPECT_FALSE(a_->Outgoing.load());
    EXPECT_TRUE(Has(Drain(*a_), "<Call timeout, no response from BB2>\r\n", rkLinkMessage));

    // With no connection made yet there is no x row to wait for, so Disconnect goes idle at once.
    // The X row is still written, to withdraw the call.
    a_->Connect("BB2");
    a_->Disconnect();
    EXPECT_EQ(a_->LinkState.load(), lsIdle);
    // Only the last row is compared, because the C rows of both calls still lie in the file;
    // nobody has polled for BB2.
    EXPECT_EQ(FileLines(loopFile_).last(), "X BB2 de AA1");
    a_->Disconnect();  // idle: nothing more is sent
    EXPECT_EQ(FileLines(loopFile_).last(), "X BB2 de AA1");
}

TEST_F(LocalLoopFile, LineKeptWhileTheLockIsHeldElsewhere)
{
    ConnectAToB();
    // PollInterval is in days. The lock wait is sixty intervals, here 60 times 0.005 s, which
    // keeps the blocked sends short.
    a_->PollInterval = 0.005 / 86400;  // lock wait 0.3 s
    const QByteArray lockName = QFile::encodeName(QString::fromUtf8(loopFile_ + ".lock"));
    // A flock belongs to the open file description, so this second open in the same process keeps
    // the driver out just as another program would.
    const int holder = ::open(lockName.constData(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    a_->SendData("first");
    a_->SendData("second");
    // Neither send is lost or reported as failed: both lines wait in the driver, in the order in
    // which they were sent.
    EXPECT_EQ(a_->PendingFileLineCount(), 2);
    EXPECT_TRUE(FileLines(loopFile_).isEmpty());
    ::flock(holder, LOCK_UN);
    ::close(holder);

    a_->Poll();
    EXPECT_EQ(a_->PendingFileLineCount(), 0);
    // Two polls, one for each data row. A's single poll before them wrote both waiting rows.
    b_->Poll();
    b_->Poll();
    const std::vector<Item> got = Drain(*b_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Item("first", rkProtocolData));
    EXPECT_EQ(got[1], Item("second", rkProtocolData));
}

TEST_F(LocalLoopFile, LineNotWrittenWholeIsTakenBackAndKept)
{
    ConnectAToB();
    // The size after connecting is the mark the file must return to once the partly written row is
    // taken back.
    const qint64 size = QFileInfo(QString::fromUtf8(loopFile_)).size();
    // The loop file may grow by eight bytes only, as on a full disk.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit limit = oldLimit;
    // Only the soft limit is lowered, as a process may raise that again up to the unchanged hard
    // limit. Going past it sends SIGXFSZ, which would end the process by default; ignored, it
    // turns into a failed write.
    limit.rlim_cur = rlim_t(size + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    a_->SendData("whole block");
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    // The limit and the signal setting hold for the whole process, so both are put back before the
    // checks; a failed ASSERT would otherwise return with them in force.
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(a_->PendingFileLineCount(), 1);
    // The bytes that did fit are gone again. Left there, they would stand in front of the row that
    // the next poll writes.
    EXPECT_EQ(QFileInfo(QString::fromUtf8(loopFile_)).size(), size);
    a_->Poll();
    EXPECT_EQ(a_->PendingFileLineCount(), 0);
    b_->Poll();
    const std::vector<Item> got = Drain(*b_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Item("whole block", rkProtocolData));
}

TEST_F(LocalLoopFile, LoopFileThatIsALinkOrPipeIsNeitherReadNorWritten)
{
    ASSERT_TRUE(b_->OpenPort(":", 0, 0, 0));
    QDir().mkpath(QString::fromUtf8(root_ + "Loop"));
    const QByteArray other = root_ + "Other.txt";
    ASSERT_NO_FATAL_FAILURE(AppendRaw(other, "not a loop line\r\n"));
    // The loop file is replaced by a link in the first round and by a pipe in the second. Each
    // round has its own log capture and its own caller, so both counts below start from 0.
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "link");
        QFile::remove(QString::fromUtf8(loopFile_));
        const char* name = loopFile_.constData();
        ASSERT_EQ(pipe ? ::mkfifo(name, 0666) : ::symlink(other.constData(), name), 0);
        TLogCapture log;
        std::unique_ptr<tUDPLoop> caller = MakeDriver("AA1");
        ASSERT_TRUE(caller->OpenPort(QByteArray(), 0, 0, 0));
        caller->Connect("BB2");
        b_->Poll();  // a pipe held this read (and the lock) for good
        // Unchanged means that neither side followed the link: A's call was not appended, and B
        // did not drop this row, as it does with rows that have no stamp.
        EXPECT_EQ(ReadAll(other), "not a loop line\r\n");
        EXPECT_EQ(caller->PendingFileLineCount(), 1);
        // One message comes from A's attempt to write and one from B's attempt to read.
        EXPECT_EQ(log.Count("is not a plain file"), 2);
    }
}

TEST_F(LocalLoopFile, FactoryAndFixedAnswers)
{
    // The creators are installed for the whole process, so the end of the test puts empty ones in
    // their place.
    InstallLoopDriverCreators();
    QByteArray error;
    for (const char* type : {"Local Loop", "LocalLoop", "local-loop", "D-Star"}) {
        SCOPED_TRACE(type);
        std::unique_ptr<TDecoder> driver = CreateDriver(type, error);
        ASSERT_TRUE(driver);
        EXPECT_TRUE(error.isEmpty());
        EXPECT_TRUE(driver->SupportsBinaryTransfer());
        // 496 is 16 + 32 + 64 + 128 + 256, one bit for each of the five modes.
        EXPECT_EQ(driver->GetSupportedModes(), 496u);
        EXPECT_EQ(driver->MaxFSKAmplitude(), 1000);
        EXPECT_EQ(driver->MaxPSKAmplitude(), 1000);
        EXPECT_EQ(driver->AmplitudeScale, 1.0);
        EXPECT_TRUE(driver->RequestScanLock());
        quint8 answer = 0;
        EXPECT_TRUE(driver->PollScanLock(answer));
        EXPECT_EQ(answer, 1);
        EXPECT_TRUE(driver->Initialize(dmPactor3));
        // Initialize alone sets the mode asked for, with no port given; dmLocal comes only with a
        // link.
        EXPECT_EQ(driver->Mode.load(), dmPactor3);
    }
    InstallDriverCreator(TDriverFamily::LocalLoop, {});
    InstallDriverCreator(TDriverFamily::DStar, {});
}

TEST_F(LocalLoopFile, AcquiredWithoutAPortWorksOnTheLoopFile)
{
    // The creators must be in place before the list is asked for a driver, as it makes one through
    // them.
    InstallLoopDriverCreators();
    TDecoderList list;
    QObject window;
    QByteArray error;
    TDecoder* driver = list.AcquireDecoder(&window, QByteArray(), false, false, error, UsagePactor,
                                           QByteArrayLiteral("Hardware"), QByteArrayLiteral("Local Loop"));
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(driver->IgnoreCTS);
    // The list hands the driver out unopened when the description is empty; Initialize is the step
    // that puts it on the loop file.
    EXPECT_FALSE(driver->IsPortOpen());
    ASSERT_TRUE(driver->Initialize(dmPactor1));
    EXPECT_TRUE(driver->IsPortOpen());
    driver->SetMyCall("CC3");
    driver->Connect("AA1");
    EXPECT_EQ(FileLines(loopFile_), QByteArrayList{"C AA1 de CC3"});
    // The list frees the driver with its only user, so `driver` must not be used after this.
    list.ReleaseDecoder(&window, QByteArray(), 0);
    EXPECT_EQ(list.Count(), 0);
    InstallDriverCreator(TDriverFamily::LocalLoop, {});
    InstallDriverCreator(TDriverFamily::DStar, {});
}

// --- Over a port ------------------------------------------------------------------------------------

class LoopOverPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The peer has to listen before a driver opens the port, and Accept can follow only after
        // that.
        ASSERT_TRUE(peer_.Listen());
        stores_ = std::make_unique<ScopedSettingsStores>(dir_.path().toUtf8() + '/');
    }
    template <typename Driver>
    std::unique_ptr<Driver> Open(const char* type)
    {
        auto driver = std::make_unique<Driver>(QByteArray(type));
        driver->SetMyCall("AA1");
        // EXPECT is used because gtest's ASSERT macros return without a value and so work only in
        // functions returning void.
        EXPECT_TRUE(driver->OpenPort(peer_.Description(), 0, 0, 0));
        EXPECT_TRUE(peer_.Accept());
        return driver;
    }
    // Connects the driver to BB2 through the peer.
    void Link(TLoopLineDecoder& driver)
    {
        driver.Connect("BB2");
        // Over a port Connect only queues its line, and the poll sends it; in file mode it is
        // written at once. "C BB2 de AA1" and its CR make the 13 bytes.
        driver.Poll();
        ASSERT_EQ(peer_.Receive(13), "C BB2 de AA1\r");
        peer_.Send("c AA1 de BB2\r");
        ReadUntilState(driver, lsConnected);
    }
    // Bytes from the peer arrive in their own time, so this polls for up to two seconds of real
    // time while the test clock stands still. If the state is already reached, it returns without
    // a poll.
    static void ReadUntilState(TDecoder& driver, quint8 state)
    {
        QElapsedTimer timer;
        timer.start();
        while (driver.LinkState.load() != state && timer.elapsed() < 2000) {
            driver.Poll();
            QThread::msleep(2);
        }
        ASSERT_EQ(driver.LinkState.load(), state);
    }

    ScopedTestClock clock_{Start};
    QTemporaryDir dir_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    TTcpPeer peer_;
};

TEST_F(LoopOverPort, DataWaitsForItsAcknowledgementButAnswersDoNot)
{
    auto driver = Open<tUDPLoop>("Local Loop");
    EXPECT_FALSE(driver->FileMode);
    // With DataAck set, the next data line stays queued until the d line for the one before it has
    // come.
    driver->DataAck = true;
    ASSERT_NO_FATAL_FAILURE(Link(*driver));

    driver->SendData("one");
    driver->SendData("two");
    driver->Poll();
    // One such line has 19 bytes, so asking for up to 100 would also bring in "two" if it had been
    // sent.
    EXPECT_EQ(peer_.Receive(100, 200), MakeLoopDataLine("BB2", "AA1", "one") + '\r');

    // The peer's own data is answered at once while our block still waits for its d line.
    peer_.Send(MakeLoopDataLine("AA1", "BB2", "three") + '\r');
    ReadUntilState(*driver, lsConnected);
    QElapsedTimer timer;
    timer.start();
    QByteArray got;
    // Read byte by byte up to the first CR, with a poll before each read, so `got` holds exactly
    // the next line and later bytes stay unread.
    while (!got.contains('\r') && timer.elapsed() < 2000) {
        driver->Poll();
        got += peer_.Receive(1, 5);
    }
    // The exact match also shows that "two" did not slip in before the answer.
    EXPECT_EQ(got, "d BB2 de AA1\r");
    EXPECT_TRUE(Has(Drain(*driver), "three", rkProtocolData));

    // This acknowledges "one" and so releases "two".
    peer_.Send("d AA1 de BB2\r");
    got.clear();
    timer.restart();
    while (!got.contains('\r') && timer.elapsed() < 2000) {
        driver->Poll();
        got += peer_.Receive(1, 5);
    }
    EXPECT_EQ(got, MakeLoopDataLine("BB2", "AA1", "two") + '\r');
}

TEST_F(LoopOverPort, DStarOpensWithXonXoffAndRetriesCommands)
{
    TDStarDecoder serial("D-Star");
    // The caller asks for flow option 2, but the port must end up with 1.
    serial.OpenPort("COM97:9600", 0, 2, 0);  // no such port; the options are set all the same
    EXPECT_EQ(serial.Port.FlowOptions, 1);

    auto driver = Open<TDStarDecoder>("D-Star");
    EXPECT_TRUE(driver->IsPortReady());
    ASSERT_NO_FATAL_FAILURE(Link(*driver));
    EXPECT_TRUE(driver->CallPending);

    TLogCapture log;
    driver->CommandQueue.Add("MODE\r\n");
    driver->Poll();
    // The queued command ends in CR LF, and only the CR goes out.
    EXPECT_EQ(peer_.Receive(5), "MODE\r");
    // Each step of 2.1 seconds just passes the two poll intervals a command waits for its answer.
    // With the first sending, the peer sees the command ten times.
    for (int retry = 1; retry <= 9; ++retry) {
        AdvanceTestClock(2.1);
        driver->Poll();
        EXPECT_EQ(peer_.Receive(5), "MODE\r");
    }
    EXPECT_EQ(log.Count("Retry #9: MODE"), 1);
    // The tenth time-out sends nothing more: the command is dropped and the link ends.
    AdvanceTestClock(2.1);
    driver->Poll();
    EXPECT_EQ(driver->LinkState.load(), lsIdle);
    EXPECT_TRUE(driver->CommandInFlight.isEmpty());
    EXPECT_TRUE(Has(Drain(*driver), "<Command timeout, no response from BB2>\r\n", rkLinkMessage));
    EXPECT_EQ(log.Count("Timeout in ProcessCommandQueue... dumped: MODE"), 1);
}

TEST_F(LoopOverPort, DStarDropsQueuedDataWhenThePeerEndsTheLink)
{
    auto driver = Open<TDStarDecoder>("D-Star");
    ASSERT_NO_FATAL_FAILURE(Link(*driver));
    driver->SendData("one");
    driver->SendData("two");
    driver->Poll();
    // Only "one" has gone out; "two" is still queued when the peer ends the link.
    EXPECT_EQ(peer_.Receive(100, 200), MakeLoopDataLine("BB2", "AA1", "one") + '\r');
    peer_.Send("X AA1 de BB2\r");
    ReadUntilState(*driver, lsIdle);
    EXPECT_EQ(driver->OutputDataQueue.Count(), 0);
    // The x line comes directly after "one", so the dropped "two" was not sent before it.
    EXPECT_EQ(peer_.Receive(13), "x BB2 de AA1\r");
}

// A data line carries one send whole: a long one arriving over many polls is taken whole. Text
// without CR past the cap is dropped, and the lines after it are still read.
TEST(LoopPortLines, LongLinesArriveWholeAndUnendedTextIsCapped)
{
    ScopedTestClock clock{Start};
    TLogCapture log;
    TDStarDecoder driver("D-Star");
    driver.SetMyCall("AA1");
    // No port is opened: the link is made by handing in the line directly, and received bytes are
    // put into ReceiveBuffer by hand.
    driver.HandleLine("C AA1 de BB2");
    ASSERT_EQ(driver.LinkState.load(), lsConnected);
    Drain(driver);
    QByteArray text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + QByteArray::number(i) + " of a long message sent at once\r";
    // 300000 bytes become about 400000 in base64, so the line arrives in roughly a hundred pieces
    // of 4096. The CRs in the text are encoded and do not end it early.
    const QByteArray line = "D AA1 de BB2: " + Base64Encode(text) + "\r";
    for (qsizetype at = 0; at < line.size(); at += 4096) {
        driver.ReceiveBuffer += line.mid(at, 4096);
        driver.Poll();
    }
    EXPECT_TRUE(Has(Drain(driver), text, rkProtocolData));
    EXPECT_EQ(log.Count("without CR dropped"), 0);

    // A complete line stands in front of the endless text; it must be read and not go when that
    // text is dropped.
    driver.ReceiveBuffer += "C CC3 de BB2\r";
    const QByteArray piece(4 << 20, 'x');
    // 17 pieces of 4 MiB make 68 MiB. After 16 the text is exactly at the 64 MiB cap, and the last
    // one takes it past, so it is dropped once.
    for (qsizetype sent = 0; sent <= TLoopLineDecoder::MaxLineLength; sent += piece.size()) {
        driver.ReceiveBuffer += piece;
        driver.Poll();
        ASSERT_LE(driver.ReceiveBuffer.size(), TLoopLineDecoder::MaxLineLength + piece.size());
    }
    EXPECT_EQ(log.Count("received bytes without CR dropped"), 1);
    EXPECT_TRUE(Has(Drain(driver), "<Connect request CC3 de BB2>\r\n", rkMonitor));
    // The leading CR ends whatever is left of the endless text. One poll goes on that, the second
    // on the data line.
    driver.ReceiveBuffer += "\rD AA1 de BB2: " + Base64Encode("after") + "\r";
    driver.Poll();
    driver.Poll();
    EXPECT_TRUE(Has(Drain(driver), "after", rkProtocolData));
}

TEST(LoopLogs, PeerTextIsLoggedPrintableAndShort)
{
    ScopedTestClock clock{Start};
    QTemporaryDir dir;
    const QByteArray loopFile = dir.path().toUtf8() + "/LocalLoop.txt";
    // Rows are split at LF only, so the CR stays inside this one; written raw to the log, it could
    // make the rest look like an entry of its own.
    ASSERT_NO_FATAL_FAILURE(AppendRaw(loopFile, "no stamp\rforged row" + QByteArray(100000, 'y') + "\r\n"));
    TLogCapture log;
    TDStarDecoder driver("D-Star");
    driver.SetMyCall("AA1");
    driver.HandleLine("C AA1 de BB2");
    ASSERT_EQ(driver.LinkState.load(), lsConnected);
    // The asterisk is outside the base64 alphabet, so no data is decoded and the line itself is
    // logged, with its LF shown as [0A].
    driver.HandleLine("D AA1 de BB2: *\nforged data");
    QByteArray line;
    // Dropping the row without a stamp is no failure, so the result is true with an empty line.
    EXPECT_TRUE(TLoopFile(loopFile).TakeLine("AA1", Start, 30.0 / 86400, 1000, line));
    EXPECT_TRUE(line.isEmpty());

    EXPECT_EQ(log.Count("data line without data: D AA1 de BB2: *[0A]forged data"), 1);
    EXPECT_EQ(log.Count("without a time stamp dropped: no stamp[0D]forged row"), 1);
    for (const QByteArray& logged : log.Lines()) {
        EXPECT_FALSE(logged.startsWith("forged")) << logged.constData();
        // The row has more than 100000 characters, but only a short start of it may reach the log.
        EXPECT_LT(logged.size(), 1000);
    }
}
