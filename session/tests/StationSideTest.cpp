// The station side on connect: registration, limited access, allowance and discontinued notices,
// the banner, the welcome text, and the connect-report mails.

#include "StationSide.h"

#include "Codepage.h"
#include "ContactRecord.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Folders.h"
#include "Mail.h"
#include "Mailbox.h"
#include "MailClaims.h"
#include "MsgList.h"
#include "ProgramClock.h"
#include "RunState.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// This is the built-in welcome as it goes out on the link: bare CR line ends and one closing CR.
// BuildWelcomeText returns the same words with CRLF and no final line end, so the two forms cannot
// be compared directly.
const QByteArray kHamWelcome = "Welcome to W1AW's Brevant box,\rType I for Info, H for Help, B for Bye\r";

// Each test runs against a private temporary folder: MakeSystem writes and loads a system,
// MakeEngine builds a session that is ready but not yet connected, and everything the engine sends
// is gathered in sent_. Tests adjust Contact() first and then call SetConnected(true), which
// produces the greeting or refusal they compare.
class StationSideFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        // The root path and the settings stores are redirected before MakeSystem runs, because it
        // passes ReadFromIni a bare file name.
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedServer_ = ServerMode.load();
        ServerMode = false;
        // K1ABC is the one registered caller of system Ham. Q5XYZ, the default caller of
        // MakeSystem, is deliberately absent, so choosing between the two calls chooses whether
        // the registration check passes.
        ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password,Forwarding\r\nK1ABC,,,\r\n",
                                      false));
        MakeSystem("Ham", {}, {});
    }
    void TearDown() override
    {
        // The engine goes first, since its contact holds a raw pointer to an entry owned by the
        // systems list. The process-wide values are put back last, once nothing built on the
        // temporary folder is left.
        engine_.reset();
        systems_.reset();
        stores_.reset();
        ServerMode = savedServer_;
        UserRootPath = savedRoot_;
    }
    // Replaces the whole systems list and the engine, so earlier pointers and contact changes are
    // lost. The settings text is appended inside [Settings] and may open further sections of its
    // own. An empty security text writes no file and leaves an existing one in place. The ASSERT
    // checks here leave only this helper, not the calling test.
    void MakeSystem(const QByteArray& name, const QByteArray& settings, const QByteArray& security)
    {
        engine_.reset();
        // Without this reset, the assignment below would construct the new scoped list while the
        // old one was still alive, and destroy the old one afterwards.
        systems_.reset();
        systems_ = std::make_unique<ScopedSystemsList>();
        ASSERT_TRUE(WriteStringToFile(root_ + "System." + name + ".ini",
                                      "[Settings]\r\nCallsign=W1AW\r\nServer=1\r\nAuto Register=0\r\n" + settings, false));
        if (!security.isEmpty()) {
            ASSERT_TRUE(WriteStringToFile(root_ + "Security." + name + ".ini", security, false));
        }
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        // The raw pointer is taken before the entry is moved into the list, which owns it from
        // then on. It stays valid until the list is replaced.
        system_ = entry.get();
        systems_->List().Add(std::move(entry));
        MakeEngine("Q5XYZ");
    }
    // Gives a fresh session for one caller on the current system. Layer flags, limits and contact
    // fields set on the previous engine do not carry over, so tests set them again after each
    // call.
    void MakeEngine(const QByteArray& remoteCall)
    {
        engine_ = std::make_unique<TSessionEngine>("HFS.2");
        AddOpeningLayers(*engine_);
        engine_->UserRootFolder = root_;
        engine_->OnSendData = [this](const QByteArray& data, bool, int) { sent_ += data; };
        engine_->SetBBSMode(true);
        engine_->ResetSession();
        // Clearing after the reset keeps any set-up output out of the expected text. The contact
        // is filled after the reset too, so the reset cannot wipe it.
        sent_.clear();
        TContactLog& c = engine_->Contact();
        c.System = system_;
        c.SystemName = system_->Name;
        c.MyCall = "W1AW";
        c.RemoteCall = remoteCall;
        c.Channel = 2;
        c.LinkKind = "HF";
        c.Frequency = "14100.0";
        c.OfferedLevel = 4;
        c.SIDName = "Brevant";
        c.SIDVersion = "3.0";
        // With both limits at -1 the greeting carries no allowance text. Tests that want a notice
        // set the limits in days, so minutes are divided by 1440.
        c.TimeLimits.Minimum = -1;
        c.TimeLimits.WarningThreshold = -1;
    }
    TContactLog& Contact() { return engine_->Contact(); }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_;
    bool savedServer_ = false;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    TSystemsEntry* system_ = nullptr;
    std::unique_ptr<TSessionEngine> engine_;
    QByteArray sent_;
};

} // namespace

TEST_F(StationSideFixture, UnregisteredCallerIsRefusedAndDisconnected)
{
    // In the file text "#callsign#" becomes the caller and "//" becomes a CR. No line end is added
    // after the file text, so "bye" runs straight into "; Q5XYZ de W1AW SK", while the built-in
    // text brings its own CR.
    const struct {
        const char* name;
        QByteArray file;
        QByteArray text;
    } cases[] = {
        {"built-in", {}, "*** Sorry, \"Q5XYZ\" is not a registered user\r"},
        {"file", "Go away #callsign#//bye", "Go away Q5XYZ\rbye"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteStoredFile(root_ + "NotRegistered.Ham.txt");
        if (!c.file.isEmpty()) {
            ASSERT_TRUE(WriteStringToFile(root_ + "NotRegistered.Ham.txt", c.file, false));
        }
        MakeEngine("Q5XYZ");
        engine_->SetConnected(true);
        EXPECT_EQ(sent_, c.text + "; Q5XYZ de W1AW SK\r");
        EXPECT_TRUE(Contact().Refused);
        EXPECT_TRUE(engine_->DisconnectRequested);
        EXPECT_EQ(Contact().DisconnectStatus, "Not registered");
        EXPECT_FALSE(MailboxOf(*engine_)->On);
        // Working the queues after the refusal must add nothing: the sign-off is sent once and no
        // banner follows.
        engine_->ProcessLinkQueues();
        EXPECT_EQ(sent_, c.text + "; Q5XYZ de W1AW SK\r");
    }
}

TEST_F(StationSideFixture, LimitedAccessCallerGetsTheFullBanner)
{
    // The display messages are read by number up to the first gap. Number 3 is missing, so 1 and 2
    // are sent and 4 is not.
    MakeSystem("Ham", {},
               "[LimitedAccess]\r\nEnabled=1\r\nLimitedAddresses=help@example.org\r\n"
               "DisplayMessage1=Limited access for #callsign#\r\nDisplayMessage2=Only help@example.org\r\n"
               "DisplayMessage4=not reached\r\n");
    // Data that arrives before the connect must not draw a reply into the banner or change its
    // order.
    engine_->QueueReceivedData("typed ahead\r", kReceiveData);
    engine_->SetConnected(true);
    // The order is fixed: limited-access lines, identification, welcome, traffic count, prompt.
    // Q5XYZ is not in the user list, so it is limited access that lets the call through.
    EXPECT_EQ(sent_, "Limited access for Q5XYZ\rOnly help@example.org\r[Brevant-3.0-B2FHIM$]\r(bv|pf:p4,em:h5)\r"
                         + kHamWelcome + "No Traffic\rQ5XYZ de W1AW>\r");
    EXPECT_TRUE(Contact().LimitedAccess);
    EXPECT_EQ(Contact().LimitedAddresses, "help@example.org");
    EXPECT_EQ(Contact().ProtocolName, "KBD");
    EXPECT_TRUE(engine_->ChangeoverRequested);
    EXPECT_TRUE(engine_->BreakInRequested);
    EXPECT_TRUE(MailboxOf(*engine_)->On);
    EXPECT_TRUE(OpeningState(*engine_)->IdentSent);
    engine_->SetConnected(true);  // once per connection
    EXPECT_EQ(sent_.count("[Brevant-3.0"), 1);
}

// A limited-access caller names itself: a list or channel separator in its call must not count
// the messages posted for the station it names into the banner.
TEST_F(StationSideFixture, CallerCallNamingAnotherStationAnnouncesNoneOfItsTraffic)
{
    // The folders and the message list are shared by the whole process, so they are saved here and
    // restored or cleared at the end.
    const QByteArrayList saved = {OutBoxFolder, TransitFolder, ExternalFolder};
    OutBoxFolder = root_ + "Outbox/";
    TransitFolder = root_ + "Transit/";
    ExternalFolder.clear();
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(OutBoxFolder)));
    SharedMsgList.Clear();
    const QByteArray path = OutBoxFolder + "m1.msg";
    ASSERT_TRUE(WriteStringToFile(path, "Subject: for K1ABC\r\nTo: K1ABC\r\n\r\nbody\r\n", false));
    SharedMsgList.SetField(MsgListStatus, path, "Posted");
    SharedMsgList.SetField(MsgListVia, path, "K1ABC");
    // The prompt's "40 char" comes from this size field. The file written above holds 39 bytes, so
    // the count is visibly taken from the list entry.
    SharedMsgList.SetField(MsgListSize, path, "40");
    // Limited access is needed so that the unregistered, oddly formed calls reach the prompt
    // instead of being refused.
    MakeSystem("Ham", {}, "[LimitedAccess]\r\nEnabled=1\r\n");
    // The first case is the control and proves that the posted message is countable. The others
    // embed K1ABC with a comma, a semicolon or a dot suffix, and must see "No Traffic" with their
    // call echoed unchanged.
    const struct {
        const char* call;
        const char* prompt;
    } cases[] = {
        {"K1ABC", "K1ABC de W1AW QTC 1 msg 40 char>\r"},
        {"Q5XYZ,K1ABC", "No Traffic\rQ5XYZ,K1ABC de W1AW>\r"},
        {"Q5XYZ;K1ABC", "No Traffic\rQ5XYZ;K1ABC de W1AW>\r"},
        {"K1ABC.X", "No Traffic\rK1ABC.X de W1AW>\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        MakeEngine(c.call);
        engine_->SetConnected(true);
        EXPECT_TRUE(sent_.endsWith(c.prompt)) << sent_.constData();
        EXPECT_TRUE(ClaimMailFile(path));  // the count leaves no claim behind
        // Released again so that the next case starts with the file unclaimed.
        ReleaseMailFile(path);
    }
    SharedMsgList.Clear();
    OutBoxFolder = saved.at(0);
    TransitFolder = saved.at(1);
    ExternalFolder = saved.at(2);
}

TEST_F(StationSideFixture, ClientSystemAcceptsEveryCaller)
{
    MakeSystem("Tidewick", {}, {});
    // Overrides the Server=1 that MakeSystem wrote. ServerMode is on, so acceptance of the
    // unregistered Q5XYZ rests on the system's own flag. TearDown restores ServerMode.
    system_->Server = false;
    MakeEngine("Q5XYZ");
    ServerMode = true;
    engine_->SetConnected(true);
    EXPECT_EQ(sent_, "[Brevant-3.0-B2FHIM$]\r(bv|pf:p4,em:h7)\rWelcome to W1AW\rNo Traffic\rQ5XYZ de W1AW>\r");
}

TEST_F(StationSideFixture, OverdrawnAllowanceEndsTheContact)
{
    // A registered caller is used so that the allowance, not the registration check, ends the
    // contact. The balance of -12.5 minutes lies below the minimum of 0.
    MakeEngine("K1ABC");
    Contact().TimeLimits.Minimum = 0;
    Contact().TimeLimits.Remaining = -12.5 / 1440.0;
    engine_->SetConnected(true);
    EXPECT_TRUE(sent_.startsWith("; Sorry, your time allowance is overdrawn (balance= -12.5 mins)\r")) << sent_.constData();
    EXPECT_FALSE(sent_.contains("[Brevant"));
    EXPECT_TRUE(sent_.endsWith("; K1ABC de W1AW SK\r"));
    EXPECT_EQ(Contact().DisconnectStatus, "Negative time balance");
    EXPECT_TRUE(engine_->DisconnectRequested);

    // With a notice file the minutes fill its place holders.
    ASSERT_TRUE(WriteStringToFile(root_ + "Overdrawn.txt", "Balance ##.# (### whole)", false));
    MakeEngine("K1ABC");
    Contact().TimeLimits.Minimum = 0;
    Contact().TimeLimits.Remaining = -12.5 / 1440.0;
    Contact().TimeLimits.NoticeFile = "Overdrawn.txt";
    engine_->SetConnected(true);
    // The file text replaces the built-in sentence. "##.#" keeps one decimal, giving -12.5, and
    // "###" drops the fraction toward zero, giving -12 and not -13.
    EXPECT_TRUE(sent_.startsWith("Balance -12.5 (-12 whole)\r")) << sent_.constData();
}

TEST_F(StationSideFixture, AllowanceNoticePlaceHolders)
{
    // "##0" yields a multiple of ten, so 37 reads as 40 and 40 stays. "###" cuts rather than
    // rounds: 37.9 gives 37.
    const struct {
        const char* text;
        double minutes;
        const char* expanded;
    } cases[] = {
        {"about ##0 minutes", 37, "about 40 minutes"},
        {"about ##0 minutes", 40, "about 40 minutes"},
        {"##.# left", 37.4, "37.4 left"},
        {"### left", 37.9, "37 left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExpandAllowanceNotice(c.text, c.minutes), c.expanded);
    }
}

TEST_F(StationSideFixture, AllowanceWarningAndAnnouncement)
{
    MakeEngine("K1ABC");
    // 7.5 minutes left is under the threshold of 10, so the warning appears between the welcome
    // and the traffic line, and the session goes on.
    Contact().TimeLimits.WarningThreshold = 10 / 1440.0;
    Contact().TimeLimits.Remaining = 7.5 / 1440.0;
    engine_->SetConnected(true);
    EXPECT_TRUE(sent_.contains(kHamWelcome + "NOTICE: Your time allowance is getting low: 7.5 minutes remaining)\r"
                               "No Traffic\r"));
    MakeEngine("K1ABC");
    Contact().TimeLimits.Remaining = 30 / 1440.0;
    // The new engine has its threshold back at -1, so this is the plain announcement and not the
    // warning.
    Contact().TimeLimits.Announce = true;
    engine_->SetConnected(true);
    EXPECT_TRUE(sent_.contains(kHamWelcome + "30.0 minutes remaining\rNo Traffic\r"));
}

TEST_F(StationSideFixture, DiscontinuedFrequencyNotice)
{
    MakeEngine("K1ABC");
    // The contact's frequency, 14100.0, is second in the list, so a match at any position has to
    // count. By default the notice only precedes the normal banner.
    Contact().DiscontinuedFrequencies = {"7050.0", "14100.0"};
    engine_->SetConnected(true);
    EXPECT_TRUE(sent_.startsWith("NOTICE! YOU HAVE CONNECTED ON A DISCONTUNUED FREQUENCY\r"
                                 "PLEASE UPDATE YOUR FREQUENCY SETTINGS\r[Brevant-3.0"));
    EXPECT_FALSE(engine_->DisconnectRequested);

    MakeEngine("K1ABC");
    Contact().DiscontinuedFrequencies = {"14100.0"};
    // The flag lives in this engine's layer and must be set before connecting. It turns the notice
    // into a disconnect with no identification sent.
    engine_->FindLayer<TStationSideLayer>()->DiscontinuedFrequencyDisconnect = true;
    engine_->SetConnected(true);
    EXPECT_FALSE(sent_.contains("[Brevant-3.0"));
    EXPECT_EQ(Contact().DisconnectStatus, "Discontinued frequency");
}

// Each source added outranks those before it, and the earlier ones stay in place: built-in text,
// ini string, general file, system file, channel file, new-user file.
TEST_F(StationSideFixture, WelcomeTextChainAndSolarFlux)
{
    MakeEngine("K1ABC");
    EXPECT_EQ(BuildWelcomeText(Contact(), 2, root_), "Welcome to W1AW's Brevant box,\r\nType I for Info, H for Help, B for Bye");
    UserIni->WriteString("AutoAnswer", "WelcomeString", "Hello #callsign#");
    EXPECT_EQ(BuildWelcomeText(Contact(), 2, root_), "Hello K1ABC");
    ASSERT_TRUE(WriteStringToFile(root_ + "welcome.txt", "general", false));
    EXPECT_EQ(BuildWelcomeText(Contact(), 2, root_), "general");
    ASSERT_TRUE(WriteStringToFile(root_ + "Welcome.Ham.txt", "system", false));
    EXPECT_EQ(BuildWelcomeText(Contact(), 2, root_), "system");
    ASSERT_TRUE(WriteStringToFile(root_ + "Welcome.2.Ham.txt", "channel, flux #SFI#", false));
    // Channel 3 has no file of its own, so it falls back to the system text even though one exists
    // for channel 2.
    EXPECT_EQ(BuildWelcomeText(Contact(), 3, root_), "system");

    ASSERT_TRUE(WriteStringToFile(root_ + "wwv-sfi.txt", "sfi=150\r\ndate=2026/12/01\r\n", false));
    // The age test uses the file's own time stamp, while the date shown comes from its "date="
    // line. One day old is accepted; at eight days the place holder is left as it stands.
    ASSERT_TRUE(SetStoredFileDate(root_ + "wwv-sfi.txt", ProgramNow() - 1));
    EXPECT_EQ(BuildWelcomeText(Contact(), 2, root_), "channel, flux {SFI = 150 on 2026/12/01}");
    ASSERT_TRUE(SetStoredFileDate(root_ + "wwv-sfi.txt", ProgramNow() - 8));
    EXPECT_EQ(BuildWelcomeText(Contact(), 2, root_), "channel, flux #SFI#");

    // A new user gets the new-user text first.
    Contact().NewUser = true;
    ASSERT_TRUE(WriteStringToFile(root_ + "Newuser.Ham.txt", "first time, #callsign#", false));
    EXPECT_EQ(BuildWelcomeText(Contact(), 2, root_), "first time, K1ABC");
}

TEST_F(StationSideFixture, ConnectReportsGoToTheRouter)
{
    // The general password section names "nobody", and the HFS section overrides it with a real
    // address. This lets one set-up show both the override and the fallback.
    MakeSystem("Ham", "[Connect Report]\r\nSend From=station@example.org\r\n",
               "[LimitedAccess]\r\nEnabled=1\r\nReportTo=ops@example.org\r\n"
               "[SoftPasswordCheck]\r\nEnabled=1\r\nReportTo=nobody\r\n[HFS.SoftPasswordCheck]\r\nReportTo=pw@example.org\r\n");
    struct Routed {
        QByteArray to, from, subject, rcpt, type, source, event;
        QByteArrayList body;
    };
    std::vector<Routed> routed;
    TStoreSeams seams;
    // The seam stands in for the router and copies what it needs out of the mail. The records are
    // declared before the scope, so they outlive the installed callback.
    seams.RouteMessage = [&](TMail& mail, const QByteArray& source, const QByteArray& event) {
        routed.push_back({mail.GetHeader("To"), mail.GetHeader("From"), mail.GetHeader("Subject"),
                          mail.GetHeader("X-BV-RCPT"), mail.GetHeader("X-Type"), source, event, mail.Body});
        return true;
    };
    ScopedStoreSeams scope(seams);
    TContactLog& c = Contact();
    c.RemoteProgram = "Brevant";
    c.RemoteVersion = "3.0";
    c.RemoteLocation = "FN42";
    c.LimitedAccess = true;
    c.LimitedAddresses = "help@example.org";
    EXPECT_FALSE(SendPasswordMismatchReport(c, "HFS"));  // no mismatch
    ASSERT_TRUE(SendLimitedAccessReport(c));
    c.PasswordMismatch = true;
    c.LimitedAccess = false;
    ASSERT_TRUE(SendPasswordMismatchReport(c, "HFS"));
    // PKT has no section of its own, so the general "nobody" applies and nothing is routed.
    EXPECT_FALSE(SendPasswordMismatchReport(c, "PKT"));  // "nobody" is not an e-mail address
    // Exactly two mails prove that both rejected calls routed nothing, and guard the indexing
    // below.
    ASSERT_EQ(routed.size(), 2u);

    EXPECT_EQ(routed[0].to, "ops@example.org");
    EXPECT_EQ(routed[0].rcpt, "ops@example.org");
    // The channel number is put before the "@" of the configured sender: station@ becomes
    // station-2@ on channel 2.
    EXPECT_EQ(routed[0].from, "station-2@example.org");
    EXPECT_EQ(routed[0].subject, "Non-registered Connection from: Q5XYZ");
    EXPECT_EQ(routed[0].type, "Email; Outmail");
    // The source is built from system name, link kind and own call.
    EXPECT_EQ(routed[0].source, "Ham.HF.W1AW");
    EXPECT_EQ(routed[0].event, "Received");
    ASSERT_GE(routed[0].body.size(), 6);
    EXPECT_EQ(routed[0].body[0], "Non-registered connection from the following user:");
    EXPECT_EQ(routed[0].body[1], "  Their callsign: Q5XYZ");
    EXPECT_EQ(routed[0].body[2], "  Software version: Brevant 3.0");
    EXPECT_TRUE(routed[0].body[3].startsWith("  Reported location: "));
    EXPECT_EQ(routed[0].body[4], "  Connected via: W1AW-2 on 14100.0");
    EXPECT_EQ(routed[0].body[5], "Connection accepted but limited to help@example.org");

    EXPECT_EQ(routed[1].to, "pw@example.org");
    EXPECT_EQ(routed[1].subject, "Password Mismatch: Q5XYZ");
    EXPECT_EQ(routed[1].body[0], "Password Mismatch for the following user:");
    // The closing line follows LimitedAccess, which was cleared before this report was sent.
    EXPECT_EQ(routed[1].body[5], "Connection Accepted without limitations");
}
