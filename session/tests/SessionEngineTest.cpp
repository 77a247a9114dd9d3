// The session engine frame: queues, session step, write-back, display drain and key handling.

#include "SessionEngine.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "MailClaims.h"
#include "MsgList.h"
#include "StoreSeams.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <climits>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Sent {
    QByteArray data;
    bool binary;
    int channel;
};

// Records what the engine hands to its layers.
class RecordingLayer : public TSessionLayer
{
public:
    QByteArrayList opening, session, mailbox;
    int openingChecks = 0;
    int stationStarts = 0;
    QList<int> ended;
    int resets = 0;
    bool mailboxOn = false;

    void Reset(TSessionEngine&) override { ++resets; }
    bool OpeningLine(TSessionEngine&, const QByteArray* line) override
    {
        if (line)
            opening += *line;
        else
            ++openingChecks;
        return false;
    }
    void StationSideStart(TSessionEngine&) override { ++stationStarts; }
    bool SessionLine(TSessionEngine&, const QByteArray& line) override
    {
        session += line;
        return true;
    }
    bool MailboxActive(const TSessionEngine&) const override { return mailboxOn; }
    bool MailboxLine(TSessionEngine&, const QByteArray& line) override
    {
        mailbox += line;
        return true;
    }
    void EndMailbox(TSessionEngine&) override { mailboxOn = false; }
    void EndSession(TSessionEngine&, int kind) override { ended += kind; }
};

class SessionEngineFixture : public ::testing::Test
{
protected:
    SessionEngineFixture()
    {
        engine_ = std::make_unique<TSessionEngine>("PKT.1");
        engine_->ChannelNumber = 3;
        engine_->OnSendData = [this](const QByteArray& data, bool binary, int channel) {
            sent_.push_back({data, binary, channel});
        };
        engine_->OnTextLine = [this](const QByteArray& line) { textLines_ += line; };
        auto layer = std::make_unique<RecordingLayer>();
        layer_ = layer.get();
        engine_->AddLayer(std::move(layer));
    }
    QByteArray Echo()
    {
        engine_->DrainDisplayQueue();
        return engine_->Echo().Text;
    }
    quint32 LastColour()
    {
        engine_->DrainDisplayQueue();
        return engine_->Echo().Runs.empty() ? 0 : engine_->Echo().Runs.back().Colour;
    }

    // The records outlive the engine: its destructor still hands queued lines to the hooks.
    std::vector<Sent> sent_;
    QByteArrayList textLines_;
    std::unique_ptr<TSessionEngine> engine_;
    RecordingLayer* layer_ = nullptr;
};

} // namespace

TEST_F(SessionEngineFixture, CreationNamesAndDefaults)
{
    EXPECT_EQ(engine_->WindowName, "PKT.1");
    EXPECT_EQ(engine_->WindowKind, "PKT");
    EXPECT_EQ(engine_->MessageLineWidth, 72);
    EXPECT_EQ(engine_->Progress().RxLabel, "0/0 bytes");
    EXPECT_EQ(engine_->Progress().TxMaximum, 1);
    EXPECT_EQ(engine_->Contact().Level, -1);
    ASSERT_NE(engine_->ReceiveList, nullptr);
}

TEST_F(SessionEngineFixture, KeyboardChunkMarksRaiseRequestsAndOneChunkGoesPerStep)
{
    engine_->SetConnected(true);
    engine_->KeyboardQueue.Add("abc\x04");
    engine_->KeyboardQueue.Add("\x18");
    engine_->KeyboardQueue.Add("x\r\ny\x18\x19");
    engine_->ProcessLinkQueues();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].data, "abc");
    EXPECT_FALSE(sent_[0].binary);
    EXPECT_EQ(sent_[0].channel, 3);
    EXPECT_TRUE(engine_->DisconnectRequested);
    EXPECT_FALSE(engine_->BreakInRequested);

    engine_->ProcessLinkQueues();
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1].data, "");
    EXPECT_TRUE(engine_->BreakInRequested);

    // Several trailing marks are all acted on, none is sent; CR LF goes as CR.
    engine_->BreakInRequested = false;
    engine_->ProcessLinkQueues();
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[2].data, "x\ry");
    EXPECT_TRUE(engine_->BreakInRequested);
    EXPECT_TRUE(engine_->ChangeoverRequested);
    EXPECT_GT(engine_->Contact().LastActivity, 0);
}

TEST_F(SessionEngineFixture, DataWhileNotConnectedIsMonitorTextUnlessLocalEcho)
{
    engine_->QueueReceivedData("one\r\ntwo\n", kReceiveData);
    EXPECT_EQ(Echo(), "one\r\ntwo");
    EXPECT_EQ(LastColour(), kColourMonitor);
    engine_->QueueReceivedData("info", kReceiveInfo);  // dropped
    EXPECT_EQ(Echo(), "one\r\ntwo");

    engine_->LocalEcho = true;
    engine_->QueueReceivedData("!", kReceiveMonitor);
    EXPECT_EQ(LastColour(), kColourWindowText);

    engine_->HideMonitor = true;
    engine_->LocalEcho = false;
    engine_->QueueReceivedData("hidden", kReceiveData);
    EXPECT_EQ(Echo(), "one\r\ntwo!");
    EXPECT_TRUE(layer_->opening.isEmpty());
}

// The dots of a verbose upload are display lines of their own with no line break between them: one
// drain of many hands the view their text in one piece, not one growing line laid out per dot.
TEST_F(SessionEngineFixture, OneDrainReachesTheViewInFewPieces)
{
    QByteArray mirror;
    int appends = 0;
    TEchoPane& pane = engine_->Echo();
    pane.OnAppend = [&](const QByteArray& piece, quint32) {
        mirror += piece;
        ++appends;
    };
    pane.OnDeleteLast = [&](int count) { mirror.chop(count); };
    pane.OnCutFront = [&](int count) { mirror.remove(0, count); };
    engine_->ShowInfoText("Sending \"big\"\r\n");
    for (int i = 0; i < 4000; ++i)
        engine_->ShowSentText(".");
    engine_->ShowReceivedText("ab\x08\r\n");
    engine_->DrainDisplayQueue();
    EXPECT_EQ(mirror, pane.Text);
    EXPECT_EQ(pane.Text.count('.'), 4000);
    EXPECT_LE(appends, 3);  // one piece per colour
    pane.OnAppend = nullptr;
    pane.OnDeleteLast = nullptr;
    pane.OnCutFront = nullptr;
}

// A monitor stream of LF-ended lines shows as one line (LFs are dropped): the echo pane is cut back
// all the same and keeps the newest text.
TEST_F(SessionEngineFixture, MonitorTextWithoutLineBreaksIsCutBack)
{
    for (int i = 0; i < 5000; ++i) {
        engine_->QueueReceivedData("frame " + QByteArray::number(i) + '\n', kReceiveMonitor);
        if (i % 100 == 0)
            engine_->DrainDisplayQueue();
    }
    const QByteArray shown = Echo();
    EXPECT_LE(shown.size(), kPaneMaxLength);
    EXPECT_TRUE(shown.endsWith("frame 4999")) << shown.right(40).constData();
    const TEchoPane& pane = engine_->Echo();
    ASSERT_EQ(pane.Runs.size(), 1u);
    EXPECT_EQ(pane.Runs[0].Start, 0);
    EXPECT_EQ(pane.Runs[0].Length, int(shown.size()));
}

TEST_F(SessionEngineFixture, ConnectedCallerHandsLinesToTheOpeningThenTheSession)
{
    engine_->Contact().IsCaller = true;
    engine_->SetConnected(true);
    EXPECT_GT(engine_->Contact().ConnectTime, 0);
    EXPECT_EQ(engine_->Contact().Direction, ">");
    EXPECT_EQ(layer_->openingChecks, 1);

    engine_->QueueReceivedData("[SID-1.0-B2FHIM$]\r\nhel", kReceiveData);
    engine_->QueueReceivedData("lo\r", kReceiveData);
    engine_->QueueReceivedData("\n>\r", kReceiveData);
    EXPECT_EQ(layer_->opening, QByteArrayList({"[SID-1.0-B2FHIM$]", "hello", ">"}));
    EXPECT_EQ(engine_->Contact().RxBytes, 28);
    EXPECT_EQ(Echo(), "[SID-1.0-B2FHIM$]\r\nhello\r\n>\r\n");
    EXPECT_TRUE(engine_->Contact().StartFreqOffsetTaken);

    engine_->SessionRunning = true;
    engine_->SessionKind = kSessionFbb;
    engine_->QueueReceivedData("FS +\r", kReceiveData);
    EXPECT_EQ(layer_->session, QByteArrayList({"FS +"}));

    // Link loss ends the session by its kind and brings the keyboard back.
    engine_->SetConnected(false);
    EXPECT_EQ(layer_->ended, QList<int>({kSessionFbb}));
    EXPECT_FALSE(engine_->SessionRunning);
    EXPECT_TRUE(engine_->KeyboardVisible());
}

// A peer may send many lines at once (a telnet peer as fast as the network carries them): one
// piece is cut into its lines in one pass, the line ends in each of their forms.
TEST_F(SessionEngineFixture, ManyLinesInOnePieceAreHandedOverInOrder)
{
    engine_->Contact().IsCaller = true;
    engine_->SetConnected(true);
    QByteArray piece;
    QByteArrayList expected;
    const char* const ends[] = {"\r", "\r\n", "\r\n\n"};
    for (int i = 0; i < 20000; ++i) {
        const QByteArray line = "L" + QByteArray::number(i);
        piece += line + ends[i % 3];
        expected += line;
    }
    engine_->QueueReceivedData(piece + "tail", kReceiveData);
    EXPECT_EQ(layer_->opening, expected);
    engine_->QueueReceivedData("\r", kReceiveData);
    EXPECT_EQ(layer_->opening.last(), "tail");

    // A peer that never ends its line: the bytes go on as a line once they pass a megabyte.
    layer_->opening.clear();
    const QByteArray piece2(256 * 1024, 'x');
    for (int i = 0; i < 5; ++i)
        engine_->QueueReceivedData(piece2, kReceiveData);
    ASSERT_EQ(layer_->opening.size(), 1);
    EXPECT_EQ(layer_->opening.first(), piece2.repeated(5));
    engine_->QueueReceivedData("end\r", kReceiveData);
    EXPECT_EQ(layer_->opening.last(), "end");
}

// A telnet link's peers end lines with CR, LF, CR LF, LF CR or CR NUL: each is one line end, also
// when the piece is cut between its two bytes; an LF right after CR LF makes no empty line (CR LF
// LF), a CR does. Other links keep CR as the only line end.
TEST_F(SessionEngineFixture, TelnetLineEndsInEveryCut)
{
    const char raw[] = "a\r\nb\nc\r\0d\n\re\r\n\nf\r\rg\r";
    const QByteArray stream(raw, sizeof raw - 1);
    const QByteArrayList expected = {"a", "b", "c", "d", "e", "f", "", "g"};
    engine_->Contact().IsCaller = true;
    engine_->TelnetLineEnds = true;
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        engine_->ResetSession();
        engine_->SetConnected(true);
        layer_->opening.clear();
        engine_->QueueReceivedData(stream.left(cut), kReceiveData);
        engine_->QueueReceivedData(stream.mid(cut), kReceiveData);
        EXPECT_EQ(layer_->opening, expected);
        engine_->SetConnected(false);
    }
    // CR CR LF (a line end doubled by the peer's text stream) is one end, also when it comes apart
    // after its first CR; a CR LF peer's empty line stays.
    const struct {
        QByteArray first, second;
    } doubled[] = {{"a\r\r\nb\r\r\n", ""}, {"a\r", "\r\nb\r\r\n"}, {"a", "\r\r\nb\r\r\n"}};
    for (const auto& c : doubled) {
        SCOPED_TRACE(c.first.constData());
        engine_->ResetSession();
        engine_->SetConnected(true);
        layer_->opening.clear();
        engine_->QueueReceivedData(c.first, kReceiveData);
        engine_->QueueReceivedData(c.second, kReceiveData);
        EXPECT_EQ(layer_->opening, QByteArrayList({"a", "b"}));
        engine_->SetConnected(false);
    }
    engine_->ResetSession();
    engine_->SetConnected(true);
    layer_->opening.clear();
    engine_->QueueReceivedData("a\r\n\r\nb\r\n", kReceiveData);
    EXPECT_EQ(layer_->opening, QByteArrayList({"a", "", "b"}));
    engine_->SetConnected(false);

    // An LF peer's empty lines stay (paragraphs of a message typed at the mailbox), also when the
    // piece is cut between the two LFs.
    const QByteArray lfPeer = "a\n\nb\n\n\nc\n";
    for (qsizetype cut = 0; cut <= lfPeer.size(); ++cut) {
        SCOPED_TRACE(cut);
        engine_->ResetSession();
        engine_->SetConnected(true);
        layer_->opening.clear();
        engine_->QueueReceivedData(lfPeer.left(cut), kReceiveData);
        engine_->QueueReceivedData(lfPeer.mid(cut), kReceiveData);
        EXPECT_EQ(layer_->opening, QByteArrayList({"a", "", "b", "", "", "c"}));
        engine_->SetConnected(false);
    }

    engine_->TelnetLineEnds = false;
    engine_->ResetSession();
    engine_->SetConnected(true);
    layer_->opening.clear();
    engine_->QueueReceivedData("a\nb\r\nc\r", kReceiveData);
    EXPECT_EQ(layer_->opening, QByteArrayList({"a\nb", "c"}));
}

TEST_F(SessionEngineFixture, AnsweringSideRunsTheStationStartAndTheMailbox)
{
    layer_->mailboxOn = true;
    engine_->SetConnected(true);
    EXPECT_EQ(engine_->Contact().Direction, "<");
    EXPECT_EQ(layer_->stationStarts, 1);
    engine_->QueueReceivedData("L\r", kReceiveData);
    EXPECT_EQ(layer_->mailbox, QByteArrayList({"L"}));
    engine_->SetConnected(false);
    EXPECT_FALSE(layer_->mailboxOn);  // left at link loss
}

TEST_F(SessionEngineFixture, SendTextEchoesOwnDataAndShowsItBlue)
{
    engine_->EchoOwnSent = true;
    engine_->SetConnected(true);
    engine_->SendText("hi\r\nthere\r\n", false);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].data, "hi\rthere\r");
    engine_->ProcessLinkQueues();
    EXPECT_EQ(Echo(), "hi\r\nthere\r\n");
    EXPECT_EQ(LastColour(), kColourSent);
    EXPECT_EQ(engine_->Contact().TxBytes, 9);

    engine_->SendText("a\r\nb", true);  // binary goes as it is
    EXPECT_EQ(sent_[1].data, "a\r\nb");
    EXPECT_TRUE(sent_[1].binary);

    engine_->OnSendData = nullptr;  // nothing goes and nothing is echoed
    engine_->SendText("x\r", false);
    EXPECT_EQ(engine_->ReceiveQueue.Count(), 1);
}

TEST_F(SessionEngineFixture, SecureLinkEnciphersTextAndDeciphersEchoAndReceivedLines)
{
    engine_->EchoOwnSent = true;
    engine_->SetConnected(true);
    engine_->Contact().SecureKeyText = "secret";
    engine_->LinkCipherOn = true;
    engine_->SendText("hello\r\n", false);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_NE(sent_[0].data, "hello\r");
    EXPECT_EQ(DecryptText(sent_[0].data, 2, "secret"), "hello\r");
    engine_->ProcessLinkQueues();
    EXPECT_EQ(Echo(), "hello\r\n");

    engine_->QueueReceivedData(EncryptText("world", 2, "secret") + '\r', kReceiveData);
    EXPECT_EQ(layer_->opening, QByteArrayList({"world"}));
}

TEST_F(SessionEngineFixture, SetBbsModeActsOnlyOnAChange)
{
    EXPECT_TRUE(engine_->KeyboardVisible());
    engine_->ReceiveQueue.AddObject("x", reinterpret_cast<TStringList::Object>(quintptr(kReceiveMonitor)));
    engine_->SetBBSMode(false);  // already off: no step
    EXPECT_EQ(engine_->ReceiveQueue.Count(), 1);
    engine_->SetBBSMode(true);
    EXPECT_EQ(engine_->ReceiveQueue.Count(), 0);
    EXPECT_FALSE(engine_->KeyboardVisible());
    EXPECT_TRUE(engine_->StatusPanelVisible());
    engine_->CompactDisplay = true;
    engine_->SetBBSMode(false);
    EXPECT_FALSE(engine_->KeyboardVisible());
    EXPECT_FALSE(engine_->StatusPanelVisible());
}

TEST_F(SessionEngineFixture, DisplayDrainTagsAndLineStarts)
{
    engine_->ShowTextLine("status");
    engine_->ShowLinkMessage("\xB6" "Connected");
    engine_->ShowLinkMessage("\xB6" "again\xB6");
    engine_->ShowInfoText("\xB6" "info");
    EXPECT_EQ(Echo(), "Connected\r\nagain\r\ninfo");
    EXPECT_EQ(textLines_, QByteArrayList({"status"}));
    EXPECT_EQ(LastColour(), kColourInfo);
}

// A window clearing its hooks while a connection thread queues display text: the call in
// progress ends first, and no later text reaches the window.
TEST_F(SessionEngineFixture, ClearedWindowHooksAreNeitherRunningNorCalledAgain)
{
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    engine_->OnDisplayQueued = [&] {
        inside = true;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        inside = false;
    };
    std::thread connection([&] { engine_->ShowTextLine("from the connection"); });
    while (!inside)
        std::this_thread::yield();
    engine_->ClearWindowHooks();
    EXPECT_FALSE(inside.load()) << "the hooks were cleared while one ran";
    connection.join();
    engine_->ShowTextLine("later");
    EXPECT_EQ(calls, 1);
}

TEST_F(SessionEngineFixture, LinkHeaderOnTheFirstData)
{
    engine_->Contact().IsCaller = true;
    engine_->Contact().ModemModeText = "Pactor3";
    engine_->Contact().SpeedText = "1200";
    engine_->Contact().FreqOffset = 12;
    engine_->SetConnected(true);
    engine_->QueueReceivedData("a\r", kReceiveData);
    engine_->QueueReceivedData("b\r", kReceiveData);
    EXPECT_EQ(Echo(), "<Pactor3: Speed= 1200, Freq= +12>\r\na\r\nb\r\n");
    EXPECT_EQ(engine_->Contact().LinkMode, "Pactor3");
    EXPECT_EQ(engine_->Contact().StartFreqOffset, 12);
}

TEST_F(SessionEngineFixture, KeysMapToMarksSitorQueriesAndCtrlFiles)
{
    QTemporaryDir dir;
    engine_->UserRootFolder = UnicodeToAnsi(dir.path()) + '/';
    ASSERT_TRUE(WriteStringToFile(engine_->UserRootFolder + "Ctrl-A.txt", "macro text", false));
    engine_->SetConnected(true);
    engine_->Contact().LinkMode = "SITOR";

    engine_->KeyboardBoxKeyPress(0x01);  // Ctrl-A: its file's text
    engine_->KeyboardBoxKeyPress(0x03);  // Ctrl-C: no file, the character itself
    engine_->KeyboardBoxKeyPress('+');
    engine_->KeyboardBoxKeyPress('\r');
    EXPECT_EQ(engine_->Keyboard().Text, "macro text\x03+?\r\n");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].data, "macro text\x03+?\r");

    engine_->KeyboardBoxKeyPress('+');
    engine_->KeyboardBoxKeyPress('?');
    EXPECT_TRUE(engine_->Keyboard().Text.endsWith("+?\r\n"));
    engine_->KeyboardBoxKeyPress(0x02);  // Ctrl-B: break-in
    EXPECT_TRUE(engine_->BreakInRequested);
    EXPECT_FALSE(engine_->KeyboardBoxKeyPress(0x08));  // backspace is the box's

    engine_->Contact().LinkMode = "Pactor3";
    engine_->KeyboardBoxKeyPress('+');
    engine_->KeyboardBoxKeyPress('\r');
    EXPECT_TRUE(engine_->Keyboard().Text.endsWith("\x18+\r\n"));
}

TEST_F(SessionEngineFixture, KeyboardTextIsQueuedOnlyWhileConnectedOrLocalEcho)
{
    engine_->KeyboardBoxKeyPress('a');
    engine_->KeyboardBoxKeyPress('\r');
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(engine_->Keyboard().SentMark, 0);
    engine_->WordsMode = true;
    engine_->WrapText = "bad";
    engine_->LocalEcho = true;
    engine_->KeyboardBoxKeyPress('b');
    engine_->KeyboardBoxKeyPress(' ');
    ASSERT_EQ(sent_.size(), 2u);  // the line as 'b' came, then the word
    EXPECT_EQ(sent_[0].data, "a\r");
    EXPECT_EQ(sent_[1].data, "b ");
}

TEST_F(SessionEngineFixture, NoticeLinesAreCollectedBetweenRules)
{
    std::vector<QByteArrayList> shown;
    engine_->OnShowNotice = [&](const TNoticeText& notice) { shown.push_back(notice.Lines); };
    engine_->ShowReceivedText("=====\r\n|  Station closed \r\n| Sunday\r\n=====\r\n");
    engine_->DrainDisplayQueue();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QByteArrayList({"Station closed", "Sunday"}));
    EXPECT_EQ(engine_->PendingNotice(), nullptr);

    engine_->ShowReceivedText("====\r\nnot a notice line\r\n");
    engine_->DrainDisplayQueue();
    EXPECT_EQ(engine_->PendingNotice(), nullptr);
    EXPECT_EQ(shown.size(), 1u);

    engine_->ServerMode = true;
    engine_->ShowReceivedText("====\r\n");
    engine_->DrainDisplayQueue();
    EXPECT_EQ(engine_->PendingNotice(), nullptr);
}

// A peer that opens a notice and never closes it, sending "|" lines on and on, does not fill memory:
// past a few pages the notice is dropped; the next one is shown as usual.
TEST_F(SessionEngineFixture, NoticeThatNeverEndsIsDropped)
{
    std::vector<QByteArrayList> shown;
    engine_->OnShowNotice = [&](const TNoticeText& notice) { shown.push_back(notice.Lines); };
    engine_->ShowReceivedText("=====\r\n");
    for (int i = 0; i < 20000; ++i) {
        engine_->ShowReceivedText("| notice line " + QByteArray::number(i) + "\r\n");
        if (i % 1000 == 0)
            engine_->DrainDisplayQueue();
    }
    engine_->DrainDisplayQueue();
    EXPECT_EQ(engine_->PendingNotice(), nullptr);
    engine_->ShowReceivedText("=====\r\n|Station closed\r\n=====\r\n");
    engine_->DrainDisplayQueue();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QByteArrayList({"Station closed"}));
}

TEST_F(SessionEngineFixture, CaptureWritesEachTextOnce)
{
    QTemporaryDir dir;
    engine_->CaptureFolder = UnicodeToAnsi(dir.path()) + '/';
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    EXPECT_EQ(engine_->CaptureFileName(), engine_->CaptureFolder + "PKT.1.240305.txt");
    engine_->ShowInfoText("one\r\n");
    engine_->DrainDisplayQueue();
    engine_->SaveCapture();
    engine_->ShowInfoText("two");
    engine_->DrainDisplayQueue();
    engine_->SaveCapture();
    EXPECT_EQ(ReadFileToString(engine_->CaptureFileName()), "one\r\ntwo");
}

// While the capture file cannot be written the text waits for the next try, but only its newest
// part: a link window shows text for weeks, and all of it was kept in memory.
TEST_F(SessionEngineFixture, CaptureThatCannotBeWrittenKeepsOnlyItsNewestText)
{
    QTemporaryDir dir;
    engine_->CaptureFolder = UnicodeToAnsi(dir.path()) + "/Missing/";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0, 0));
    const QByteArray filler(200, 'x');
    for (int i = 0; i < 15000; ++i) {
        engine_->ShowInfoText("line " + QByteArray::number(i) + ' ' + filler + "\r\n");
        if (i % 100 == 99)
            engine_->DrainDisplayQueue();
    }
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/Missing")));
    engine_->ShowInfoText("last\r\n");
    engine_->DrainDisplayQueue();
    const QByteArray written = ReadFileToString(engine_->CaptureFileName());
    EXPECT_TRUE(written.contains("line 14999 " + filler + "\r\n"));
    EXPECT_TRUE(written.endsWith("last\r\n"));
    EXPECT_FALSE(written.contains("line 0 "));
    EXPECT_LE(written.size(), 1024 * 1024 + 1000);
}

TEST_F(SessionEngineFixture, ScrollbackIsSavedAtDestructionAndLoaded)
{
    QTemporaryDir dir;
    engine_->UserRootFolder = UnicodeToAnsi(dir.path()) + '/';
    engine_->ShowReceivedText("kept\r\n");
    const QByteArray file = engine_->ScrollbackFileName();
    engine_.reset();
    EXPECT_EQ(ReadFileToString(file), "kept\r\n");

    TSessionEngine again("PKT.1");
    again.UserRootFolder = UnicodeToAnsi(dir.path()) + '/';
    again.LoadScrollback();
    EXPECT_EQ(again.Echo().Text, "kept\r\n");
}

TEST_F(SessionEngineFixture, ResetStartsAFreshContactAndClearsState)
{
    engine_->SetConnected(true);
    engine_->SessionRunning = true;
    engine_->SessionKind = kSessionBbs;
    engine_->BinaryReceive = true;
    engine_->Contact().RemoteCall = "W1AW";
    engine_->Progress().TxBytesTotal = 5;
    engine_->ReceiveQueue.Add("x");
    engine_->ResetSession();
    EXPECT_FALSE(engine_->SessionRunning);
    EXPECT_EQ(engine_->SessionKind, kSessionNone);
    EXPECT_FALSE(engine_->BinaryReceive);
    EXPECT_TRUE(engine_->Contact().RemoteCall.isEmpty());
    EXPECT_EQ(engine_->Progress().TxBytesTotal, 0);
    EXPECT_EQ(engine_->ReceiveQueue.Count(), 0);
    EXPECT_EQ(layer_->resets, 1);
}

TEST_F(SessionEngineFixture, EndedByDisconnectReadsTheEndReason)
{
    engine_->Contact().DisconnectStatus = "Disconnect by peer";
    EXPECT_TRUE(engine_->EndedByDisconnect());
    engine_->Contact().DisconnectStatus = "FBB disconnect received";
    EXPECT_TRUE(engine_->EndedByDisconnect());
    engine_->Contact().DisconnectStatus = "manual";
    EXPECT_FALSE(engine_->EndedByDisconnect());
}

TEST_F(SessionEngineFixture, ProgressArmsTheTimeLeftUpdate)
{
    engine_->Progress().AnnouncedBytes = 1000;
    engine_->Contact().RxTime = 1.0 / 1440;
    engine_->Contact().RxBytes = 600;
    engine_->UpdateRxProgress(600, 0);
    EXPECT_EQ(engine_->Progress().RxLabel, "600/1000 bytes");
    engine_->UpdateRxTimeLeft();
    EXPECT_EQ(engine_->Progress().RxStatus, "Rx time left: <1 min (600 bytes/min)");
}

// A link that moves more than 2 GB (a telnet peer streaming for days) leaves the contact record's
// byte counts at their largest, never negative.
TEST_F(SessionEngineFixture, LinkByteCountsStopAtTheirLargest)
{
    engine_->EchoOwnSent = true;
    engine_->SetConnected(true);
    engine_->Contact().RxBytes = INT_MAX - 10;
    engine_->Contact().TxBytes = INT_MAX - 10;
    engine_->QueueReceivedData(QByteArray(100, 'r') + '\r', kReceiveData);
    engine_->SendText(QByteArray(100, 't') + '\r', false);
    engine_->ProcessLinkQueues();
    EXPECT_EQ(engine_->Contact().RxBytes, INT_MAX);
    EXPECT_EQ(engine_->Contact().TxBytes, INT_MAX);
}

// Messages still "Sending" when the engine goes are posted again.
TEST(SessionEngineRepostTest, DestroyingPostsSendingMessagesAgain)
{
    QTemporaryDir dir;
    const QByteArray root = UnicodeToAnsi(dir.path()) + '/';
    const QByteArray sending = root + "a.msg";
    const QByteArray sent = root + "b.msg";
    SharedMsgList.SetField(MsgListStatus, sending, "Sending");
    SharedMsgList.SetField(MsgListStatus, sent, "Sent");
    ASSERT_TRUE(ClaimMailFile(sending));
    QByteArrayList routed;
    TStoreSeams seams;
    seams.RouteMessageFile = [&](const QByteArray& file, const QByteArray& source, const QByteArray& event) {
        routed += file + "|" + source + "|" + event;
        return true;
    };
    {
        ScopedStoreSeams scoped(seams);
        auto engine = std::make_unique<TSessionEngine>("Terminal");
        engine->Contact().SystemName = "Tidewick";
        engine->Contact().LinkKind = "HF";
        engine->SendList = std::make_unique<TSendMessageList>();
        engine->SendList->Items(engine->SendList->AddNew())->FileName = sending;
        engine->SendList->Items(engine->SendList->AddNew())->FileName = sent;
        engine.reset();
    }
    EXPECT_EQ(routed, QByteArrayList({sending + "|Tidewick.HF|Flag:Posted"}));
    EXPECT_TRUE(ClaimMailFile(sending));  // released
    ReleaseThreadMailFiles();
    SharedMsgList.Clear();
}
