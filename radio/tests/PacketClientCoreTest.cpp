#include "PacketClientCore.h"
#include "PacketServerCore.h"
#include "PacketClientForm.h"

#include "../../drivers/agw/tests/ScriptedAgwEngine.h"
#include "PacketTickUntil.h"

#include "AGWDriver.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramClock.h"
#include "Proposals.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TerminalCore.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The packet client's rules over the real AGW driver, against a scripted engine on 127.0.0.1.
class PacketClientAgw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        savedCapture_ = CaptureFolder;
        UserRootPath = root_;
        CaptureFolder = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        auto entry = std::make_unique<TSystemsEntry>();
        entry->Name = "Ham";
        entry->Callsign = "AA1";
        system_ = entry.get();
        systems_->List().Add(std::move(entry));
        DefaultSystem = system_;
        ASSERT_TRUE(engine_.Start());
        InstallAGWDriverCreator();
        CommonIni->WriteString("Packet Client", "DecoderType", "AGW-PE");
        CommonIni->WriteString("Packet Client", "Port Settings", engine_.Description());
        core_ = std::make_unique<TPacketClientCore>();
        core_->Owner = &owner_;
        core_->View.ShowError = [this](const QByteArray& text) { errors_ << text; };
        core_->View.CloseWindow = [this] { ++closes_; };
    }

    void TearDown() override
    {
        core_.reset();
        systems_.reset();
        stores_.reset();
        UserRootPath = savedRoot_;
        CaptureFolder = savedCapture_;
    }

    // Ticks (and waits a little between them) until the condition holds; two seconds at most.
    bool TickUntil(const std::function<bool()>& condition)
    {
        return PacketTickUntil([this] { core_->PacketTick(); }, condition);
    }

    // From a created client: enters packet mode and calls BB2; true once the engine has the call.
    bool PlaceCall()
    {
        core_->PacketTick();
        if (!core_->Decoder->IsPortOpen())
            return false;
        core_->Controls.ConnectTo = "BB2";
        core_->ConnectButtonClick();
        return TickUntil([&] { return !FramesOf('C').empty(); });
    }

    // Calls BB2 and waits for the link.
    bool CallStation()
    {
        if (!PlaceCall())
            return false;
        engine_.Send(BuildAgwFrame('C', 0, "BB2", "AA1", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
        return TickUntil([&] { return core_->Engine()->Connected(); });
    }

    // A packet server on the same engine, created (the client goes first).
    std::unique_ptr<TPacketServerCore> CreateServer()
    {
        CommonIni->WriteString("Packet Server", "DecoderType", "AGW-PE");
        CommonIni->WriteString("Packet Server", "Port Settings", engine_.Description());
        core_.reset();
        auto server = std::make_unique<TPacketServerCore>();
        server->Owner = &owner_;
        server->FormCreate();
        return server;
    }

    // Runs the client's close steps until the close ends (two seconds at most).
    bool CloseStepsEnd()
    {
        QElapsedTimer waited;
        waited.start();
        while (!core_->CloseStep()) {
            if (waited.elapsed() >= 2000)
                return false;
            QThread::msleep(5);
        }
        return true;
    }

    // What the client sent on its links, in order.
    QByteArray SentData()
    {
        QByteArray text;
        for (const TAgwFrame& frame : FramesOf('D'))
            text += frame.Data;
        return text;
    }

    std::vector<TAgwFrame> FramesOf(char kind)
    {
        std::vector<TAgwFrame> found;
        for (const TAgwFrame& frame : engine_.Received())
            if (frame.DataKind == kind)
                found.push_back(frame);
        return found;
    }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_, savedCapture_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    TSystemsEntry* system_ = nullptr;
    TScriptedEngine engine_;
    QObject owner_;
    std::unique_ptr<TPacketClientCore> core_;
    QByteArrayList errors_;
    int closes_ = 0;
};

}  // namespace

TEST_F(PacketClientAgw, ConnectsExchangesLinesAndDisconnects)
{
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    EXPECT_EQ(core_->Controls.ConnectAs, "AA1");
    core_->PacketTick();
    ASSERT_TRUE(core_->Decoder->IsPortOpen());
    EXPECT_TRUE(core_->Controls.ConnectEnabled);
    EXPECT_TRUE(core_->Engine()->Echo().Text.contains(" Packet initialized OK"));

    // "2:" is the packet port; the box keeps the whole text.
    core_->Controls.BBSDown = false;  // keyboard mode: the lines are the user's
    core_->Controls.ConnectTo = "2:bb2";
    core_->ConnectButtonClick();
    EXPECT_EQ(core_->Controls.ConnectToItems, QByteArrayList{"2:BB2"});
    ASSERT_TRUE(TickUntil([&] { return !FramesOf('C').empty(); }));
    const TAgwFrame call = FramesOf('C').front();
    EXPECT_EQ(call.Port, 2);
    EXPECT_EQ(call.CallFrom, "AA1");
    EXPECT_EQ(call.CallTo, "BB2");
    EXPECT_TRUE(TickUntil([&] { return core_->Controls.ConnectDown; }));
    // Connect is ignored while calling.
    core_->ConnectButtonClick();
    QThread::msleep(20);
    EXPECT_EQ(FramesOf('C').size(), 1u);

    engine_.Send(BuildAgwFrame('C', 2, "BB2", "AA1", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Connected(); }));
    core_->PacketTick();
    EXPECT_TRUE(core_->Engine()->Echo().Text.contains(" Calling BB2")) << core_->Engine()->Echo().Text.constData();
    EXPECT_TRUE(core_->Engine()->Echo().Text.contains(", Connected at ")) << core_->Engine()->Echo().Text.constData();

    engine_.Send(BuildAgwFrame('D', 2, "BB2", "AA1", "Welcome to BB2\r"));
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Echo().Text.contains("Welcome to BB2"); }));
    core_->Engine()->Keyboard().Text = "hello bb2";
    core_->Engine()->KeyboardBoxKeyPress('\r');
    ASSERT_TRUE(TickUntil([&] {
        for (const TAgwFrame& frame : FramesOf('D'))
            if (frame.Data.contains("hello bb2"))
                return true;
        return false;
    }));
    const TAgwFrame line = FramesOf('D').back();
    EXPECT_EQ(line.CallFrom, "AA1");
    EXPECT_EQ(line.CallTo, "BB2");
    EXPECT_EQ(line.Port, 2);

    // The user's disconnect: the engine's report makes the channel idle; the station is booked.
    core_->DisconnectButtonClick();
    ASSERT_TRUE(TickUntil([&] { return !FramesOf('d').empty(); }));
    engine_.Send(BuildAgwFrame('d', 2, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    ASSERT_TRUE(TickUntil([&] { return core_->ChannelState() == PacketLink::Idle; }));
    core_->PacketTick();
    EXPECT_FALSE(core_->Engine()->Connected());
    EXPECT_FALSE(core_->Controls.ConnectDown);
    EXPECT_TRUE(core_->Engine()->Echo().Text.contains(" Disconnected from BB2"));
    const QByteArray booked = StationsIni->ReadString("Ham", "Last BB2 Connect", {});
    EXPECT_FALSE(booked.isEmpty());
    EXPECT_FALSE(booked.contains("Link lost"));

    // Closing saves the target list and gives the registrations back.
    core_->FormClose();
    EXPECT_EQ(UserIni->ReadString("Packet Client", "Connect To 1", {}), "2:BB2");
    EXPECT_EQ(core_->Decoder, nullptr);
    EXPECT_TRUE(TickUntil([&] { return !FramesOf('x').empty(); }));
    EXPECT_TRUE(errors_.isEmpty());
}

// In BBS mode the client answers a station's SID and prompt with its own SID and, having no
// traffic, "FF": the mail exchange runs over the packet link.
// The opening answered over the link carries the program's name and version in its SID.
TEST_F(PacketClientAgw, AnswersTheStationsMailboxOpening)
{
    TTerminalSeams seams;
    seams.ProductVersion = "3.5.077";
    ScopedTerminalSeams scopedSeams(seams);
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    ASSERT_TRUE(CallStation());

    engine_.Send(BuildAgwFrame('D', 0, "BB2", "AA1", "[BV-3.5.001-B2FHIM$]\rWelcome to BB2\rAA1 de BB2>\r"));
    ASSERT_TRUE(TickUntil([&] { return SentData().contains("FF"); })) << SentData().constData();
    EXPECT_TRUE(SentData().startsWith("[Brevant-3.5.077-B2FHIM$]")) << SentData().constData();
    engine_.Send(BuildAgwFrame('d', 0, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    EXPECT_TRUE(TickUntil([&] { return core_->ChannelState() == PacketLink::Idle; }));
    EXPECT_TRUE(errors_.isEmpty());
}

// A station that calls in gets a fresh contact record; its call, as its link reported it, keys the
// station records without opening a section of their own.
TEST_F(PacketClientAgw, IncomingCallIsBookedUnderItsCallAlone)
{
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    core_->PacketTick();
    ASSERT_TRUE(TickUntil([&] { return engine_.Registered().contains("AA1"); }));
    ASSERT_TRUE(engine_.IncomingCall("[CC3]", "AA1"));
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Connected(); }));
    core_->PacketTick();
    EXPECT_EQ(core_->Engine()->Contact().RemoteCall, "CC3");
    EXPECT_FALSE(core_->Engine()->Contact().IsCaller);
    EXPECT_TRUE(core_->Engine()->Echo().Text.contains(" Incoming connect from CC3\r\n")) << core_->Engine()->Echo().Text.constData();

    core_->Engine()->Contact().RemoteProgram = "Outland";
    engine_.Send(BuildAgwFrame('d', 0, "[CC3]", "AA1", "*** DISCONNECTED From Station [CC3]\r"));
    ASSERT_TRUE(TickUntil([&] { return !core_->Engine()->Connected(); }));
    EXPECT_TRUE(StationsIni->ReadString("Ham", "Last CC3 Connect", {}).endsWith(" (Link lost)"));
    EXPECT_TRUE(StationsIni->ReadString("Ham", "CC3 Protocol", {}).startsWith("Outland;"));
    EXPECT_FALSE(StationsIni->SectionExists("CC3"));

    // The next station to call in is answered on the same channel.
    ASSERT_TRUE(engine_.IncomingCall("DD4", "AA1"));
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Connected(); }));
    core_->PacketTick();
    EXPECT_EQ(core_->Engine()->Contact().RemoteCall, "DD4");
    EXPECT_TRUE(core_->Engine()->Echo().Text.contains(" Incoming connect from DD4\r\n"));
}

// The user's size limits for incoming messages hold on a packet link: a station's proposal over the
// reject limit is refused, one over the defer limit is left for later, a small one is taken.
TEST_F(PacketClientAgw, SizeLimitsOfTheOptionsHoldOnPacketLinks)
{
    const QByteArray savedInBox = InBoxFolder;
    InBoxFolder = root_;
    UserIni->WriteString("Setup", "Reject Size Limit", "30000");
    UserIni->WriteString("Setup", "Defer Size Limit", "10000");
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    ASSERT_TRUE(CallStation());
    engine_.Send(BuildAgwFrame('D', 0, "BB2", "AA1", "[BV-3.5.001-B2FHIM$]\rAA1 de BB2>\r"));
    ASSERT_TRUE(TickUntil([&] { return SentData().contains("FF"); })) << SentData().constData();

    const QByteArrayList proposals = {"FC EM 1_BB2 90000 40000 0", "FC EM 2_BB2 40000 20000 0", "FC EM 3_BB2 900 500 0"};
    engine_.Send(BuildAgwFrame('D', 0, "BB2", "AA1", proposals.join('\r') + '\r' + MakeBatchEndLine(proposals) + '\r'));
    ASSERT_TRUE(TickUntil([&] { return SentData().contains("FS "); })) << SentData().constData();
    EXPECT_TRUE(SentData().contains("FS RLY")) << SentData().constData();
    EXPECT_EQ(core_->Engine()->Contact().RejectSizeLimit, 30000);
    EXPECT_EQ(core_->Engine()->Contact().DeferSizeLimit, 10000);
    engine_.Send(BuildAgwFrame('d', 0, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    EXPECT_TRUE(TickUntil([&] { return core_->ChannelState() == PacketLink::Idle; }));
    InBoxFolder = savedInBox;
}

// A target of a port alone names no station: nothing is called and the list keeps no such item.
TEST_F(PacketClientAgw, ConnectWithoutACallPlacesNone)
{
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    core_->PacketTick();
    for (const QByteArray& target : {"2:", " 2 : , "}) {
        core_->Controls.ConnectTo = target;
        core_->ConnectButtonClick();
        for (int i = 0; i < 3; ++i)
            core_->PacketTick();
        EXPECT_TRUE(core_->Controls.ConnectToItems.isEmpty()) << target.constData();
        EXPECT_EQ(core_->ChannelState(), 0) << target.constData();
    }
    EXPECT_TRUE(FramesOf('C').empty());
}

// Disconnect pressed before any call has no link to end: the next Connect is placed at once, and
// the close neither asks about nor waits for a link that is not there.
TEST_F(PacketClientAgw, DisconnectWithoutALinkLeavesTheChannelFree)
{
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    core_->PacketTick();
    core_->DisconnectButtonClick();
    core_->PacketTick();
    EXPECT_NE(core_->ChannelState(), PacketLink::Disconnecting);
    core_->Controls.ConnectTo = "BB2";
    core_->ConnectButtonClick();
    EXPECT_TRUE(TickUntil([&] { return !FramesOf('C').empty(); }));
    engine_.Send(BuildAgwFrame('d', 0, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    EXPECT_TRUE(TickUntil([&] { return core_->ChannelState() == PacketLink::Idle; }));

    const std::unique_ptr<TPacketServerCore> server = CreateServer();
    ASSERT_NE(server->Decoder, nullptr) << server->ErrorText.constData();
    server->PacketTick();
    server->ActivePage = 3;
    server->DisconnectButtonClick();
    server->PacketTick();
    EXPECT_TRUE(server->LiveChannels().isEmpty());
    EXPECT_TRUE(server->BeginClose());
}

TEST_F(PacketClientAgw, NoModemReportsAndClosesWithoutQuestions)
{
    CommonIni->WriteString("Packet Client", "DecoderType", "No Such Modem");
    core_->FormCreate();
    ASSERT_EQ(core_->Decoder, nullptr);
    core_->PacketTick();
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_.first().endsWith(PacketWindowWillBeClosed));
    EXPECT_EQ(closes_, 1);
    EXPECT_TRUE(core_->ForcedClose);
    EXPECT_TRUE(core_->FormCloseQuery(false));
}

TEST_F(PacketClientAgw, AutoCheckFollowsItsGridAndClosingAsks)
{
    SetTestClock(EncodeDateTime(2024, 3, 5, 10, 20));
    core_->FormCreate();
    core_->Controls.AutoCheck = true;
    core_->Controls.Period = "30";
    core_->Controls.After = "45";
    core_->AutoBoxClick();
    EXPECT_EQ(core_->Controls.CheckLabel, "Next: 10:45:00");
    EXPECT_EQ(core_->Controls.CloseCaption, "Hide");
    core_->Controls.Period = "000";
    core_->Controls.After = "05";
    core_->AutoBoxClick();
    EXPECT_EQ(core_->Controls.CheckLabel, "Next: 11:05:00");
    QByteArrayList asked;
    core_->View.AskYesNo = [&](const QByteArray& text) {
        asked << text;
        return false;
    };
    EXPECT_FALSE(core_->FormCloseQuery(false));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().startsWith("Auto-check is enabled"));
    EXPECT_TRUE(core_->FormCloseQuery(true));  // the main window closing asks nothing
    ClearTestClock();
}

// A modem that could not be put into packet mode leaves Connect disabled; the automatic check
// places no call on it either, and keeps its schedule.
TEST_F(PacketClientAgw, AutoCheckPlacesNoCallWithoutPacketMode)
{
    engine_.VersionReply.clear();
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    core_->PacketTick();
    ASSERT_TRUE(core_->Engine()->Echo().Text.contains(" Packet initialization failed"));
    EXPECT_FALSE(core_->Controls.ConnectEnabled);
    core_->Controls.ConnectTo = "BB2";
    core_->Controls.AutoCheck = true;
    core_->AutoBoxClick();
    core_->AutoCheckDue();
    for (int i = 0; i < 5; ++i)
        core_->PacketTick();
    EXPECT_TRUE(FramesOf('C').empty());
    EXPECT_EQ(core_->ChannelState(), 0);
    EXPECT_TRUE(core_->Controls.CheckLabel.startsWith("Next: "));
}

// --- The packet server over the same engine ---------------------------------------------------------

TEST_F(PacketClientAgw, ServerServesTwoCallersAndDisconnectsThemInOrderOnClose)
{
    TTerminalSeams seams;
    seams.ProductVersion = "3.5.077";
    ScopedTerminalSeams scopedSeams(seams);
    CommonIni->WriteString("Packet Server", "DecoderType", "AGW-PE");
    CommonIni->WriteString("Packet Server", "Port Settings", engine_.Description());
    core_.reset();
    TPacketServerCore server;
    server.Owner = &owner_;
    server.CloseWaitMs = 300;
    QList<int> shown;
    server.View.ShowPage = [&](int page) { shown << page; };
    server.FormCreate();
    ASSERT_NE(server.Decoder, nullptr) << server.ErrorText.constData();
    server.PacketTick();
    ASSERT_TRUE(server.PacketInitialised);
    EXPECT_TRUE(server.Pages[0].Engine->Echo().Text.contains(" Packet initialized OK"));

    auto tickUntil = [&](const std::function<bool()>& condition) {
        return PacketTickUntil([&] { server.PacketTick(); }, condition);
    };
    ASSERT_TRUE(tickUntil([&] { return engine_.Registered().contains("AA1"); }));
    ASSERT_TRUE(engine_.IncomingCall("CC3", "AA1"));
    ASSERT_TRUE(tickUntil([&] { return server.Pages[1].Engine->Connected(); }));
    engine_.Send(BuildAgwFrame('C', 2, "DD4", "AA1", "*** CONNECTED To Station DD4\r"));
    ASSERT_TRUE(tickUntil([&] { return server.Pages[2].Engine->Connected(); }));
    server.PacketTick();
    EXPECT_EQ(shown, (QList<int>{1, 2}));
    EXPECT_EQ(server.Pages[1].Caption, "CC3");
    EXPECT_EQ(server.Pages[2].Caption, "DD4");
    EXPECT_TRUE(server.Pages[2].Engine->Echo().Text.contains(" Incoming connect on Port 2 from DD4"));
    EXPECT_TRUE(server.Pages[1].Engine->Echo().Text.contains(" Incoming connect from CC3"));

    // Each answers with the station's banner, whose SID names the program and its version.
    const auto sentTo = [&](const QByteArray& call) {
        QByteArray text;
        for (const TAgwFrame& frame : FramesOf('D'))
            if (frame.CallTo == call)
                text += frame.Data;
        return text;
    };
    ASSERT_TRUE(tickUntil([&] { return sentTo("CC3").contains("$]"); }));
    EXPECT_TRUE(sentTo("CC3").contains("[Brevant-3.5.077-B2FHIM$]")) << sentTo("CC3").constData();

    // Each channel's engine talks on its own channel.
    engine_.Send(BuildAgwFrame('D', 0, "CC3", "AA1", "line for one\r"));
    ASSERT_TRUE(tickUntil([&] { return server.Pages[1].Engine->Echo().Text.contains("line for one"); }));
    EXPECT_FALSE(server.Pages[2].Engine->Echo().Text.contains("line for one"));

    // One caller leaves: its tab is a channel tab again.
    engine_.Send(BuildAgwFrame('d', 2, "DD4", "AA1", "*** DISCONNECTED From Station DD4\r"));
    ASSERT_TRUE(tickUntil([&] { return server.Pages[2].Caption == "Chan 2"; }));

    // Closing with a live connection asks; Yes ends it with a disconnect frame, not silence.
    QByteArrayList asked;
    server.View.AskYesNo = [&](const QByteArray& text) {
        asked << text;
        return true;
    };
    EXPECT_TRUE(server.FormCloseQuery(false));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().startsWith("1 packet connection is in progress"));
    server.FormClose();
    EXPECT_EQ(server.Decoder, nullptr);
    ASSERT_TRUE(tickUntil([&] { return !FramesOf('x').empty(); }));
    const std::vector<TAgwFrame> ends = FramesOf('d');
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front().CallTo, "CC3");
}

// Connect on a page whose channel has a link is ignored and leaves that link's station as it was:
// the disconnect is reported for the station that was connected.
TEST_F(PacketClientAgw, ServerConnectOnALiveChannelKeepsItsStation)
{
    CommonIni->WriteString("Packet Server", "DecoderType", "AGW-PE");
    CommonIni->WriteString("Packet Server", "Port Settings", engine_.Description());
    core_.reset();
    TPacketServerCore server;
    server.Owner = &owner_;
    server.FormCreate();
    ASSERT_NE(server.Decoder, nullptr) << server.ErrorText.constData();
    auto tickUntil = [&](const std::function<bool()>& condition) {
        return PacketTickUntil([&] { server.PacketTick(); }, condition);
    };
    ASSERT_TRUE(tickUntil([&] { return engine_.Registered().contains("AA1"); }));
    ASSERT_TRUE(engine_.IncomingCall("CC3", "AA1"));
    ASSERT_TRUE(tickUntil([&] { return server.Pages[1].Engine->Connected(); }));

    server.ActivePage = 1;
    server.Pages[1].ConnectTo = "2:BB2 v DD4";
    server.ConnectButtonClick();
    EXPECT_EQ(server.Pages[1].Call, "CC3");
    EXPECT_EQ(server.Pages[1].Port, 0);
    EXPECT_TRUE(server.Pages[1].ConnectToItems.isEmpty());
    engine_.Send(BuildAgwFrame('d', 0, "CC3", "AA1", "*** DISCONNECTED From Station CC3\r"));
    ASSERT_TRUE(tickUntil([&] { return server.Pages[1].Caption == "Chan 1"; }));
    const QByteArray echo = server.Pages[1].Engine->Echo().Text;
    EXPECT_TRUE(echo.contains(" Disconnected from CC3")) << echo.constData();
    EXPECT_FALSE(echo.contains("BB2")) << echo.constData();
    EXPECT_TRUE(FramesOf('C').empty());
    EXPECT_TRUE(FramesOf('v').empty());
}

// Closing with a live link does not wait in place: the close steps run on the window's timer and
// end when the station's disconnect arrives. A second close request starts nothing new.
TEST_F(PacketClientAgw, CloseWithALiveLinkReturnsAtOnceAndEndsOnTheDisconnect)
{
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    core_->PacketTick();
    core_->Controls.ConnectTo = "2:BB2";
    core_->ConnectButtonClick();
    ASSERT_TRUE(TickUntil([&] { return !FramesOf('C').empty(); }));
    engine_.Send(BuildAgwFrame('C', 2, "BB2", "AA1", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
    ASSERT_TRUE(TickUntil([&] { return core_->ChannelState() == PacketLink::Connected; }));

    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(core_->BeginClose());
    EXPECT_FALSE(core_->BeginClose());  // a second request while the close runs
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_NE(core_->Decoder, nullptr);
    EXPECT_FALSE(core_->Engine()->Connected());
    EXPECT_EQ(UserIni->ReadString("Packet Client", "Connect To 1", {}), "2:BB2");  // settings saved at once
    ASSERT_TRUE(TickUntil([&] { return !FramesOf('d').empty(); }));
    EXPECT_FALSE(core_->CloseStep());

    engine_.Send(BuildAgwFrame('d', 2, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    ASSERT_TRUE(CloseStepsEnd());
    EXPECT_EQ(core_->Decoder, nullptr);
    EXPECT_TRUE(core_->BeginClose());
    EXPECT_TRUE(core_->CloseStep());
    EXPECT_TRUE(TickUntil([&] { return !FramesOf('x').empty(); }));
    EXPECT_EQ(FramesOf('d').size(), 1u);
}

// Closing while the call is still being placed calls it off: the modem does not bring the link up
// after the window is gone.
TEST_F(PacketClientAgw, CloseWhileCallingCallsOff)
{
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    ASSERT_TRUE(PlaceCall());
    ASSERT_EQ(core_->ChannelState(), PacketLink::Connecting);

    EXPECT_FALSE(core_->BeginClose());
    ASSERT_TRUE(TickUntil([&] { return !FramesOf('d').empty(); }));
    EXPECT_EQ(FramesOf('d').front().CallTo, "BB2");
    engine_.Send(BuildAgwFrame('d', 0, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    EXPECT_TRUE(CloseStepsEnd());
    EXPECT_EQ(core_->Decoder, nullptr);
}

// A caller that never confirms the disconnect: the close ends when the bound passes and ends the
// link at once.
TEST_F(PacketClientAgw, ServerCloseEndsWhenTheDisconnectWaitPasses)
{
    CommonIni->WriteString("Packet Server", "DecoderType", "AGW-PE");
    CommonIni->WriteString("Packet Server", "Port Settings", engine_.Description());
    core_.reset();
    TPacketServerCore server;
    server.Owner = &owner_;
    server.CloseWaitMs = 300;
    server.FormCreate();
    ASSERT_NE(server.Decoder, nullptr) << server.ErrorText.constData();
    auto tickUntil = [&](const std::function<bool()>& condition) {
        return PacketTickUntil([&] { server.PacketTick(); }, condition);
    };
    ASSERT_TRUE(tickUntil([&] { return engine_.Registered().contains("AA1"); }));
    ASSERT_TRUE(engine_.IncomingCall("CC3", "AA1"));
    ASSERT_TRUE(tickUntil([&] { return server.Pages[1].Engine->Connected(); }));

    EXPECT_FALSE(server.BeginClose());
    EXPECT_FALSE(server.BeginClose());
    EXPECT_NE(server.Decoder, nullptr);
    QElapsedTimer waited;
    waited.start();
    bool done = false;
    while (!(done = server.CloseStep()) && waited.elapsed() < 3000)
        QThread::msleep(5);
    ASSERT_TRUE(done);
    EXPECT_GE(waited.elapsed(), 200);  // the bound, not an early give-up
    EXPECT_EQ(server.Decoder, nullptr);
    EXPECT_FALSE(server.Pages[1].Engine->Connected());
    EXPECT_TRUE(server.CloseStep());
    ASSERT_TRUE(tickUntil([&] { return !FramesOf('x').empty(); }));
    ASSERT_FALSE(FramesOf('d').empty());
    EXPECT_EQ(FramesOf('d').front().CallTo, "CC3");
}

// The window: close() with a live link returns at once, a second close() starts nothing, and the
// window goes when the station's disconnect arrives.
TEST_F(PacketClientAgw, WindowCloseWithALiveLinkRunsOnItsTimer)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    core_.reset();
    QPointer<TPacketClientForm> form = new TPacketClientForm(nullptr);
    QByteArrayList asked;
    form->Ask = [&](const QByteArray& text) {
        asked << text;
        return true;
    };
    TPacketClientCore& core = form->Core();
    ASSERT_NE(core.Decoder, nullptr) << core.ErrorText.constData();
    auto tickUntil = [&](const std::function<bool()>& condition) {
        return PacketTickUntil([&] { core.PacketTick(); }, condition);
    };
    core.PacketTick();
    core.Controls.ConnectTo = "2:BB2";
    core.ConnectButtonClick();
    ASSERT_TRUE(tickUntil([&] { return !FramesOf('C').empty(); }));
    engine_.Send(BuildAgwFrame('C', 2, "BB2", "AA1", QByteArray("*** CONNECTED With Station BB2\r\0", 32)));
    ASSERT_TRUE(tickUntil([&] { return core.ChannelState() == PacketLink::Connected; }));

    EXPECT_FALSE(form->close());
    ASSERT_EQ(asked.size(), 1);
    auto* timer = form->findChild<QTimer*>(QStringLiteral("CloseStepTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(form->close());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(form->findChildren<QTimer*>(QStringLiteral("CloseStepTimer")).size(), 1);
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_FALSE(form.isNull());

    engine_.Send(BuildAgwFrame('d', 2, "BB2", "AA1", "*** DISCONNECTED From Station BB2\r"));
    QElapsedTimer waited;
    waited.start();
    while (!form.isNull() && waited.elapsed() < 2000) {
        if (auto* t = form->findChild<QTimer*>(QStringLiteral("CloseStepTimer")))
            QMetaObject::invokeMethod(t, "timeout");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(FramesOf('d').size(), 1u);
}

// --- The packet engine restarted -----------------------------------------------------------------

// The engine's restart closes its connection: the window says so, opens the port again only after
// the pause and puts the new engine into packet mode, so that its calls are registered again and a
// station calling in gets through.
TEST_F(PacketClientAgw, ClientComesBackAfterTheEngineRestarts)
{
    TLogCapture log;
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0));
    core_->FormCreate();
    ASSERT_NE(core_->Decoder, nullptr) << core_->ErrorText.constData();
    ASSERT_TRUE(TickUntil([&] { return engine_.Registered().contains("AA1"); }));

    engine_.Leave();
    ASSERT_TRUE(TickUntil([&] { return core_->Engine()->Echo().Text.contains(" Packet port lost"); }));
    engine_.Return();
    for (int i = 0; i < 10; ++i)
        core_->PacketTick();
    EXPECT_FALSE(core_->Decoder->IsPortOpen());
    AdvanceTestClock(PacketPortRetrySeconds);
    ASSERT_TRUE(TickUntil([&] { return engine_.Registered().contains("AA1"); }));
    EXPECT_TRUE(engine_.Monitoring());
    const QByteArray echo = core_->Engine()->Echo().Text;
    EXPECT_TRUE(echo.contains(" Packet port re-opened")) << echo.constData();
    EXPECT_EQ(echo.count(" Packet initialized OK"), 2) << echo.constData();
    EXPECT_EQ(log.Count("lost; re-opened every"), 1);
    EXPECT_EQ(log.Count("re-opened"), 2);

    ASSERT_TRUE(engine_.IncomingCall("CC3", "AA1"));
    EXPECT_TRUE(TickUntil([&] { return core_->Engine()->Connected(); }));
    engine_.Send(BuildAgwFrame('d', 0, "CC3", "AA1", "*** DISCONNECTED From Station CC3\r"));
    EXPECT_TRUE(TickUntil([&] { return !core_->Engine()->Connected(); }));
}

TEST_F(PacketClientAgw, ServerComesBackAfterTheEngineRestarts)
{
    CommonIni->WriteString("Packet Server", "DecoderType", "AGW-PE");
    CommonIni->WriteString("Packet Server", "Port Settings", engine_.Description());
    core_.reset();
    ScopedTestClock clock(EncodeDateTime(2024, 3, 5, 10, 0));
    TPacketServerCore server;
    server.Owner = &owner_;
    server.FormCreate();
    ASSERT_NE(server.Decoder, nullptr) << server.ErrorText.constData();
    auto tickUntil = [&](const std::function<bool()>& condition) {
        return PacketTickUntil([&] { server.PacketTick(); }, condition);
    };
    ASSERT_TRUE(tickUntil([&] { return engine_.Registered().contains("AA1"); }));

    engine_.Leave();
    ASSERT_TRUE(tickUntil([&] { return server.Pages[0].Engine->Echo().Text.contains(" Packet port lost"); }));
    engine_.Return();
    for (int i = 0; i < 10; ++i)
        server.PacketTick();
    EXPECT_FALSE(server.Decoder->IsPortOpen());
    EXPECT_FALSE(server.ForcedClose);
    AdvanceTestClock(PacketPortRetrySeconds);
    ASSERT_TRUE(tickUntil([&] { return engine_.Registered().contains("AA1"); }));
    const QByteArray echo = server.Pages[0].Engine->Echo().Text;
    EXPECT_TRUE(echo.contains(" Packet port re-opened")) << echo.constData();
    EXPECT_EQ(echo.count(" Packet initialized OK"), 2) << echo.constData();

    ASSERT_TRUE(engine_.IncomingCall("CC3", "AA1"));
    EXPECT_TRUE(tickUntil([&] { return server.Pages[1].Engine->Connected(); }));
    engine_.Send(BuildAgwFrame('d', 0, "CC3", "AA1", "*** DISCONNECTED From Station CC3\r"));
    EXPECT_TRUE(tickUntil([&] { return !server.Pages[1].Engine->Connected(); }));
}

