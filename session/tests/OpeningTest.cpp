// Session opening: the peer's SID and prompt, the protocol level, the network station's login
// challenge, the identification line, the link cipher, and our caller against our station.

#include "SessionOpening.h"

#include "Capabilities.h"
#include "Codepage.h"
#include "ContactRecord.h"
#include "FbbExchange.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "Mailbox.h"
#include "Md5.h"
#include "MessageConversion.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StationSide.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives session engines over in-memory links and checks what the opening sends and records for
// callers, answering stations and odd peers. Before each test the fixture points the global root
// path at a temporary folder, writes a system file there and builds a calling engine from it. Text
// passed to Receive runs through the engine's receive queue, and whatever the engine sends
// collects in a buffer that Sent returns. Tests then compare those bytes and the contact record,
// or feed one engine's output to the other. Engines keep a raw pointer to the fixture's system
// entry, so that entry has to outlive them.
class OpeningFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // File names are appended directly to this root, so it needs the trailing slash.
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        // The root path and the server flag are process-wide. Both are saved here and put back in
        // TearDown, so that later tests in the same program do not inherit them.
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedServer_ = ServerMode.load();
        ServerMode = false;
        // The file has to exist before ReadFromIni below. Its password, "secret", is the one from
        // which the caller's expected login answers are computed.
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Ham.ini",
                                      "[Settings]\r\nCallsign=K1ABC\r\nSystemPasswordSupported=1\r\n"
                                      "SystemPassword=secret\r\n",
                                      false));
        system_ = std::make_unique<TSystemsEntry>();
        system_->ReadFromIni("System.Ham.ini", "Ham");
        caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
    }
    void TearDown() override
    {
        // The engines go first because their contact records point at system_, and the globals are
        // restored last, after everything built under the temporary root is gone.
        caller_.reset();
        station_.reset();
        system_.reset();
        stores_.reset();
        ServerMode = savedServer_;
        UserRootPath = savedRoot_;
    }

    // Builds an engine with only the opening layers, so no message exchange follows the opening
    // unless a test adds that layer itself.
    std::unique_ptr<TSessionEngine> MakeEngine(const QByteArray& name, bool caller, const QByteArray& myCall,
                                               const QByteArray& remoteCall)
    {
        auto engine = std::make_unique<TSessionEngine>(name);
        AddOpeningLayers(*engine);
        // The send callback captures the raw address because the unique_ptr is moved out on
        // return. The engine itself stays where it is, so the address remains valid as the key
        // into sent_.
        TSessionEngine* e = engine.get();
        engine->OnSendData = [this, e](const QByteArray& data, bool, int) { sent_[e] += data; };
        engine->SetBBSMode(true);
        // The reset comes before the contact fields are filled in, so nothing it does to the
        // contact record can undo them.
        engine->ResetSession();
        TContactLog& c = engine->Contact();
        c.IsCaller = caller;
        c.MyCall = myCall;
        c.RemoteCall = remoteCall;
        c.System = system_.get();
        c.SystemName = "Ham";
        c.OfferedLevel = 4;
        c.SIDName = "Brevant";
        c.SIDVersion = "3.0";
        c.LinkKind = "Telnet";
        c.LinkMode = "telnet";
        return engine;
    }
    // Tests look at the results straight after this call without running an event loop, so the
    // queued text must have been handled by the time it returns.
    void Receive(TSessionEngine& engine, const QByteArray& text) { engine.QueueReceivedData(text, kReceiveData); }
    // Returns a reference so that a test can also empty the buffer. An engine that has sent
    // nothing gets an empty entry.
    QByteArray& Sent(TSessionEngine& engine) { return sent_[&engine]; }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_;
    bool savedServer_ = false;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<TSystemsEntry> system_;
    std::unique_ptr<TSessionEngine> caller_, station_;
    // Output by engine address, added up over the engine's life. When a test replaces its engine,
    // the new one is built before the assignment destroys the old one, so the two have different
    // addresses and the new buffer does not start with the old output.
    std::map<TSessionEngine*, QByteArray> sent_;
    QByteArray transcript_;
};

} // namespace

TEST_F(OpeningFixture, SidFeaturesChooseTheLevel)
{
    // The level used is the lower of the offered and the peer's: in the first row we offer 3, the
    // peer's "B2F" gives 4, and the session runs at 3 as "FBB-1". Without "F" the level is 0, a
    // plain BBS session.
    const struct {
        const char* sid;
        int offered;
        int peerLevel, level;
        const char* protocol;
        bool start;
    } cases[] = {
        {"[Brevant-1.2.3-B2FHIM$]", 3, 4, 3, "FBB-1", true},
        {"[Brevant-1.2.3-B2FHIM$]", 4, 4, 4, "FBB-2", true},
        {"[FBB-7.0-FHIM$]", 4, 1, 1, "FBB-A", true},
        {"[FBB-7.0-BFHIM$]", 4, 2, 2, "FBB-0", true},
        {"[FBB-7.0-B1FHIM$]", 4, 3, 3, "FBB-1", true},
        {"[JNOS-2.0-IHM$]", 4, 0, 0, "BBS", true},
        {"[Term-1.0-BFIM$]", 4, 0, 0, "", false},  // no "H": never starts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid);
        // A new engine for each row, because the level and the running state left by one SID would
        // otherwise carry over into the next.
        caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
        caller_->Contact().OfferedLevel = c.offered;
        caller_->SetConnected(true);
        Receive(*caller_, QByteArray(c.sid) + "\rW1AW de K1ABC>\r");
        const TContactLog& contact = caller_->Contact();
        // The expected features are the text after the last dash without the closing "$]":
        // "[FBB-7.0-B1FHIM$]" splits to "B1FHIM$]" and leaves "B1FHIM".
        EXPECT_EQ(contact.RemoteFeatures, QByteArray(c.sid).split('-').last().chopped(2));
        EXPECT_EQ(caller_->SessionRunning, c.start);
        if (!c.start)
            continue;
        EXPECT_EQ(contact.PeerLevel, c.peerLevel);
        EXPECT_EQ(contact.Level, c.level);
        EXPECT_EQ(contact.ProtocolName, c.protocol);
        EXPECT_EQ(caller_->SessionKind, c.level == 0 ? kSessionBbs : kSessionFbb);
    }
    // The engine of the last row is still in place, so these two checks depend on the "Term" row
    // staying last. They show that program and version are taken from a SID even when no session
    // starts.
    EXPECT_EQ(caller_->Contact().RemoteProgram, "Term");
    EXPECT_EQ(caller_->Contact().RemoteVersion, "1.0");
}

TEST_F(OpeningFixture, NetworkStationChallengeIsAnsweredOnTheSidLine)
{
    caller_->SetConnected(true);
    Receive(*caller_, "[WL2K-5.0-B2FWIHJM$]\r;PQ: 23753528\rCMS via W1AW >\r");
    // The answer follows our SID in its own line and is computed from the system password. Nothing
    // else is expected, as no exchange layer is attached.
    EXPECT_EQ(Sent(*caller_), "[Brevant-3.0-B2FHIM$]\r;PR: 90458995\r");
    const TContactLog& contact = caller_->Contact();
    // The challenge is cleared once it has been used; the flag below keeps the fact that it was
    // answered.
    EXPECT_TRUE(contact.PeerChallenge.isEmpty());
    EXPECT_TRUE(contact.ChallengeAnswered);
    EXPECT_EQ(contact.ProtocolName, "FBB-2");
    EXPECT_EQ(contact.ConnectMode, "tel");
    // What was learned about the peer is stored under the system's section with the remote call in
    // the key. The value includes the program, the version and the short connect mode "tel", which
    // came from the link mode "telnet".
    EXPECT_EQ(StationsIni->ReadString("Ham", "W1AW Protocol", {}), "WL2K;5.0;4;4;tel;");

    // The same challenge from a peer that is not the network station is not taken.
    caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
    caller_->SetConnected(true);
    Receive(*caller_, "[Other-5.0-B2FHIM$]\r;PQ: 23753528\rW1AW>\r");
    EXPECT_EQ(Sent(*caller_), "[Brevant-3.0-B2FHIM$]\r");
    EXPECT_TRUE(caller_->Contact().PeerChallenge.isEmpty());
    EXPECT_FALSE(caller_->Contact().ChallengeAnswered);
}

// A radio line ends at CR only: an LF inside the peer's SID stays in the line. The SID goes into
// the header of every message of the link, where it must not start a header line of its own.
TEST_F(OpeningFixture, LineBreaksInsideTheSidStartNoHeaderLine)
{
    caller_->SetConnected(true);
    static const char sid[] = "[Evil\nX-BV-RCPT: them@example.org\n\0-1.0-B2FHM$]\rW1AW de K1ABC>\r";
    // The length is passed explicitly because the text contains a NUL, at which a plain C string
    // would end. One is subtracted for the terminator that sizeof counts.
    Receive(*caller_, QByteArray(sid, sizeof(sid) - 1));
    const TContactLog& contact = caller_->Contact();
    // The two LFs and the NUL are dropped and the rest is joined up. The name part now contains
    // dashes of its own, yet the features are still found after the last one.
    EXPECT_EQ(contact.RemoteSID, "EvilX-BV-RCPT: them@example.org-1.0-B2FHM$");
    EXPECT_EQ(contact.ProtocolName, "FBB-2");  // the session goes on

    TReceivedLineInfo info;
    info.RemoteCall = contact.RemoteCall;
    info.RemoteSID = contact.RemoteSID;
    info.MyCall = contact.MyCall;
    info.Mid = "MID1";
    TMail sent;
    sent.Header = {MakeReceivedHeaderLine(info), "To: K1ABC", "Subject: hello"};
    sent.Body = {"body"};
    // The message is turned into text and parsed again, because only then would a line break left
    // in the SID show up as a separate header.
    const std::unique_ptr<TMail> stored = TMail::CreateFromText(sent.GetFullText().join("\r\n"));
    EXPECT_TRUE(stored->GetHeader("X-BV-RCPT").isEmpty());
    // The received line, "To" and "Subject"; a fourth entry would mean that the SID had split its
    // line.
    EXPECT_EQ(stored->Header.size(), 3);
}

TEST(LoginResponse, NetworkAnswersHaveEightDigitsAndCopyToCopyAnswersStayAsTheyWere)
{
    // With fixed string 2 the answer keeps its leading zero, as in "08745811", while with 1 it may
    // be shorter, as in "9901520". The case of the password counts, and an empty password gives an
    // empty answer.
    const struct {
        QByteArray challenge, password;
        int fixedString;
        QByteArray response;
    } cases[] = {
        {"23753528", "FOOBAR", 2, "72768415"},
        {"23753528", "FooBar", 2, "95074758"},
        {"10000166", "FOOBAR", 2, "08745811"},
        {"23753528", "FOOBAR", 1, "73655478"},
        {"10000216", "secret", 1, "9901520"},
        {"23753528", "", 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeLinkLoginResponse(c.challenge, c.password, c.fixedString), c.response)
            << c.challenge.constData() << ' ' << c.password.constData() << ' ' << c.fixedString;
}

TEST_F(OpeningFixture, PlainBbsCallerSendsItsSidAndHandsTheTurnOver)
{
    caller_->SetConnected(true);
    Receive(*caller_, "[JNOS-2.0-IHM$]\rW1AW BBS>\r");
    // The peer's SID has neither "B" nor "F", so ours leaves out "B2F" and offers only "IHM".
    EXPECT_EQ(Sent(*caller_), "[Brevant-3.0-IHM$]\r");
    EXPECT_TRUE(caller_->ChangeoverRequested);
    // Once started, further steps send nothing more.
    caller_->ProcessLinkQueues();
    Receive(*caller_, "W1AW BBS>\r");
    EXPECT_EQ(Sent(*caller_), "[Brevant-3.0-IHM$]\r");
}

TEST_F(OpeningFixture, PromptLinesAndTheirTrafficCounts)
{
    // Blanks around the line and the case of "QTC" do not matter, but a line ending in "->" is no
    // prompt. If only bytes are announced, they fill both counts: "1200 bytes" gives 1200 and
    // 1200, whereas "10 char 8 bytes" gives 10 and 8.
    const struct {
        const char* line;
        bool prompt;
        int messages, chars, bytes;
    } cases[] = {
        {"K1ABC de W1AW QTC 2 msg 3400 char>", true, 2, 3400, 0},
        {"  W1AW BBS >  ", true, 0, 0, 0},
        {"QTC 3 msgs 1200 bytes>", true, 3, 1200, 1200},
        {"qtc 1 msg 10 char 8 bytes>", true, 1, 10, 8},
        {"Type H for help ->", false, 0, 0, 0},
        {"Welcome", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
        EXPECT_EQ(CheckPrompt(*caller_, c.line), c.prompt);
        EXPECT_EQ(caller_->Progress().AnnouncedMessages, c.messages);
        EXPECT_EQ(caller_->Progress().AnnouncedChars, c.chars);
        EXPECT_EQ(caller_->Progress().AnnouncedBytes, c.bytes);
    }
    // Only the first prompt is searched for the counts.
    caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
    // This prompt has no counts but still uses up the one search, so the "QTC 5 msg" in the next
    // prompt leaves the number at 0.
    EXPECT_TRUE(CheckPrompt(*caller_, "W1AW>"));
    EXPECT_TRUE(CheckPrompt(*caller_, "QTC 5 msg 10 char>"));
    EXPECT_EQ(caller_->Progress().AnnouncedMessages, 0);
}

TEST_F(OpeningFixture, SunspotNumberFromBannerLines)
{
    // An SSN is taken as it stands and an SFI is converted, 150 giving 105. An SSN of 0 counts as
    // none, so the search goes on to the SFI. The text after "on" need not be a date.
    const struct {
        const char* line;
        int ssn;
    } cases[] = {
        {"Welcome {SFI = 150 on 2026/12/01}", 105},
        {"[SSN = 87 on 2026/12/01]", 87},
        {"{SSN = 64 on today}", 64},
        {"{SSN = 0 on x} {SFI = 150 on x}", 105},
        {"{SFI = abc on x}", 0},
        {"no numbers here", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SunspotNumberFromLine(c.line), c.ssn);
    }
    int taken = 0;
    TOpeningSeams seams;
    seams.SetSunspotNumber = [&](int n) { taken = n; };
    // Declared after the variable that the callback writes to, so it is destroyed before that
    // variable.
    ScopedOpeningSeams scope(seams);
    caller_->SetConnected(true);
    // The banner line alone is enough: the number is passed on without a SID or a prompt.
    Receive(*caller_, "Solar {SFI = 150 on 2026/12/01}\r");
    EXPECT_EQ(taken, 105);
}

// A station's banner with a number too large for a solar index sets no sunspot number: it neither
// wraps to a small one nor overflows the conversion.
TEST_F(OpeningFixture, SunspotNumberOutOfRangeIsNotTaken)
{
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; the longer numbers do not fit
    // into 64 bits either. A rejected SSN does not end the search, so the SFI after it still gives
    // 105.
    const struct {
        const char* line;
        int ssn;
    } cases[] = {
        {"[SSN = 4294967297 on 2026/12/01]", 0},
        {"[SSN = 100000000000000000000000000 on 2026/12/01]", 0},
        {"{SFI = 999999999999999999999999999999 on 2026/12/01}", 0},
        {"[SSN = 5000000000 on x] {SFI = 150 on x}", 105},
        {"[SSN = 1000 on x]", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SunspotNumberFromLine(c.line), c.ssn);
    }
}

TEST_F(OpeningFixture, SitorLinkModeIgnoresTheOpening)
{
    // The link mode has to be set before connecting and before the SID arrives, since the same
    // text would start a session on the fixture's telnet link.
    caller_->Contact().LinkMode = "Sitor";
    caller_->SetConnected(true);
    Receive(*caller_, "[Brevant-1.0-B2FHIM$]\rW1AW>\r");
    EXPECT_TRUE(Sent(*caller_).isEmpty());
    EXPECT_TRUE(caller_->Contact().RemoteSID.isEmpty());
    EXPECT_FALSE(caller_->SessionRunning);
}

TEST_F(OpeningFixture, KeyboardModeCallerOnlyAnswersTheCapabilityChallengeOnce)
{
    caller_->SetBBSMode(false);
    caller_->SetConnected(true);
    Receive(*caller_, "[Brevant-3.0-B2FHIM$]\r(bv|pq:12345678,pf:p4,em:h5)\rW1AW de K1ABC>\r");
    const QByteArray response = MakeLoginResponse("12345678", "secret", LoginFixedString(1));
    // Only the answer goes out, without our SID, and no session starts. The further queue step and
    // the second prompt below must not send it again.
    EXPECT_EQ(Sent(*caller_), ";(bv|pr:" + response + ")\r");
    caller_->ProcessLinkQueues();
    Receive(*caller_, "W1AW de K1ABC>\r");
    EXPECT_EQ(Sent(*caller_), ";(bv|pr:" + response + ")\r");
    EXPECT_FALSE(caller_->SessionRunning);
}

TEST_F(OpeningFixture, IdentLineAnnouncesPositionAndTrafficOnce)
{
    caller_->Contact().RemoteFeatures = "B2FHIM";
    ParseSid(*caller_, "[Brevant-3.0-B2FHIM$]");
    caller_->Contact().Level = kLevelB2;
    caller_->SendList = std::make_unique<TSendMessageList>();
    // The announced traffic is the number of entries, their total size and their total compressed
    // size: 100 + 200 = 300 and 50 + 100 = 150, hence "QTC: 2 300 150".
    for (int size : {100, 200}) {
        TSendMessageEntry* entry = caller_->SendList->Items(caller_->SendList->AddNew());
        entry->Size = size;
        entry->CompressedSize = size / 2;
    }
    TOpeningSeams seams;
    seams.SendPosition = [] { return true; };
    // The expected locator follows from these values. Longitude -71.5 + 180 = 108.5 gives F (5 x
    // 20), 4 (4 x 2) and g (0.5 / (2/24) = 6). Latitude 42.5 + 90 = 132.5 gives N (13 x 10), 2 and
    // m (0.5 x 24 = 12), together FN42gm.
    seams.CurrentPosition = [](double& lat, double& lon) {
        lat = 42.5;
        lon = -71.5;
        return true;
    };
    ScopedOpeningSeams scope(seams);
    system_->SendQTH = true;
    system_->IDString = "K1ABC/MM";
    EXPECT_EQ(BuildIdentLine(*caller_, "\r"), "; W1AW de K1ABC/MM (FN42gm) QTC: 2 300 150\r");
    // The second line repeats only the calls, as position and traffic have already been announced.
    // The given ending comes straight after the call.
    EXPECT_EQ(BuildIdentLine(*caller_, " SK\r"), "; W1AW de K1ABC/MM SK\r");

    // A peer without "I" gets none from the caller; the answering side always sends it.
    caller_->ResetSession();
    // The role is set again after the reset, because the "I" rule below depends on it.
    caller_->Contact().IsCaller = true;
    ParseSid(*caller_, "[Brevant-3.0-B2FHM$]");
    EXPECT_TRUE(BuildIdentLine(*caller_, "\r").isEmpty());
    caller_->Contact().IsCaller = false;
    EXPECT_FALSE(BuildIdentLine(*caller_, "\r").isEmpty());
}

TEST_F(OpeningFixture, PasswordResponseLinesAndTheirCheck)
{
    TContactLog& contact = caller_->Contact();
    // Set directly, with no link involved, so that the answer line can be checked on its own.
    contact.PeerChallenge = "11112222";
    contact.RemoteProgram = "Brevant";
    EXPECT_EQ(PasswordResponseLine(*caller_),
              ";PR:" + MakeLoginResponse("11112222", "secret", LoginFixedString(1)) + "\r\n");
    EXPECT_TRUE(PasswordResponseLine(*caller_).isEmpty());  // answered once

    // Our own challenge: the peer's user-list password decides; an empty answer never passes.
    ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password,Forwarding\r\nW1AW,,Pass7,\r\n",
                                  false));
    contact.OwnChallenge = "55556666";
    EXPECT_FALSE(CheckPasswordResponse(*caller_, ";PR:"));
    EXPECT_FALSE(CheckPasswordResponse(*caller_, ";PR: 12345678"));
    // A wrong answer leaves the challenge in place, so the right one can still be checked against
    // it; only success clears it.
    EXPECT_EQ(contact.OwnChallenge, "55556666");
    EXPECT_TRUE(CheckPasswordResponse(*caller_, ";PR: " + MakeLoginResponse("55556666", "Pass7", LoginFixedString(1))));
    EXPECT_TRUE(contact.OwnChallenge.isEmpty());
}

// Our caller against our station over an in-memory link: banner with challenge and security
// level 2, the caller's enciphered SID, the station's detection of the secure link.
TEST_F(OpeningFixture, OurCallerAndOurStationEstablishASecureLink)
{
    // The caller answers with its system password, which the station lists for it.
    ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password,Forwarding\r\nK1ABC,,secret,\r\n",
                                  false));
    caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
    station_ = MakeEngine("Telnet", false, "W1AW", "K1ABC");
    caller_->Contact().SecurityLevel = 2;
    station_->Contact().SecurityLevel = 2;
    station_->UserRootFolder = root_;

    caller_->SetConnected(true);
    station_->SetConnected(true);
    // A copy, since the station's buffer keeps growing with whatever it sends later.
    const QByteArray banner = Sent(*station_);
    ASSERT_TRUE(banner.startsWith("[Brevant-3.0-B2FHIM$]\r(bv|pq:")) << banner.constData();
    EXPECT_TRUE(banner.contains(",pf:p4y2,em:h5)\r"));
    EXPECT_TRUE(banner.endsWith("K1ABC de W1AW>\r"));
    // Until the caller's SID arrives the station counts as a keyboard session; it changes to
    // "FBB-2" further down.
    EXPECT_EQ(station_->Contact().ProtocolName, "KBD");
    const QByteArray challenge = station_->Contact().OwnChallenge;
    ASSERT_EQ(challenge.size(), 8);

    Receive(*caller_, banner);
    EXPECT_TRUE(caller_->LinkCipherOn);
    // The banner is all the caller has received so far, so the peer's level must have come from
    // it.
    EXPECT_EQ(caller_->Contact().PeerSecurityLevel, 2);
    const QByteArray ciphered = Sent(*caller_);
    EXPECT_FALSE(ciphered.contains("Brevant"));
    // Deciphered with the caller's own key text. The check further down that the station holds the
    // same key text shows that both sides arrived at it separately.
    const QByteArray plain = DecryptText(ciphered, 2, caller_->Contact().SecureKeyText);
    EXPECT_EQ(plain, "[Brevant-3.0-B2FHIM$]\r;(bv|pr:" + MakeLoginResponse(challenge, "secret", LoginFixedString(1))
                         + ",pf:p4y2,em:h5)\r");

    // The station gets only enciphered bytes, so it has to recognise the secure link from them
    // before it can read the SID.
    Receive(*station_, ciphered);
    EXPECT_TRUE(station_->LinkCipherOn);
    EXPECT_EQ(station_->Contact().RemoteSID, "Brevant-3.0-B2FHIM$");
    EXPECT_EQ(station_->Contact().SecureKeyText, caller_->Contact().SecureKeyText);
    EXPECT_TRUE(station_->SessionRunning);
    EXPECT_EQ(station_->Contact().ProtocolName, "FBB-2");
    EXPECT_FALSE(MailboxOf(*station_)->On);
    // The echo text is read only after the display queue has been drained into it.
    station_->DrainDisplayQueue();
    EXPECT_TRUE(station_->Echo().Text.contains("(Secure link established)"));
    EXPECT_TRUE(station_->Echo().Text.contains("[Brevant-3.0-B2FHIM$]"));

    // A plain SID on the answering side leaves the cipher off.
    station_ = MakeEngine("Telnet", false, "W1AW", "K1ABC");
    station_->Contact().SecurityLevel = 2;
    station_->SetConnected(true);
    Receive(*station_, "[Brevant-3.0-B2FHIM$]\r");
    EXPECT_FALSE(station_->LinkCipherOn);
    EXPECT_TRUE(station_->SessionRunning);
}

// The whole opening between two copies with the FBB layers: the station's challenge is answered
// in the caller's capability line and verified by the station; neither side has traffic, so the
// caller's "FF" is answered with "FQ".
TEST_F(OpeningFixture, OurCallerLogsInToOurStationAndTheSessionEnds)
{
    ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password,Forwarding\r\nK1ABC,,secret,\r\n",
                                  false));
    caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
    station_ = MakeEngine("Telnet", false, "W1AW", "K1ABC");
    caller_->AddLayer(std::make_unique<TFbbExchange>());
    station_->AddLayer(std::make_unique<TFbbExchange>());
    station_->UserRootFolder = root_;

    caller_->SetConnected(true);
    station_->SetConnected(true);
    for (int round = 0; round < 10; ++round) {
        // Both buffers are emptied before either side receives anything, so replies made in this
        // round are delivered in the next. The loop ends when both sides are silent, and the limit
        // of 10 stops it if they keep answering each other.
        QByteArray toCaller, toStation;
        std::swap(toCaller, Sent(*station_));
        std::swap(toStation, Sent(*caller_));
        if (toCaller.isEmpty() && toStation.isEmpty())
            break;
        transcript_ += toStation + toCaller;
        if (!toCaller.isEmpty())
            Receive(*caller_, toCaller);
        if (!toStation.isEmpty())
            Receive(*station_, toStation);
    }
    // An empty challenge is what a passed password check leaves behind.
    EXPECT_TRUE(station_->Contact().OwnChallenge.isEmpty()) << transcript_.constData();
    EXPECT_FALSE(station_->Contact().PasswordMismatch);
    EXPECT_TRUE(transcript_.contains("; W1AW de K1ABC\rFF\r")) << transcript_.constData();
    EXPECT_TRUE(transcript_.contains("FQ\r")) << transcript_.constData();
    EXPECT_EQ(caller_->Contact().DisconnectStatus, "FBB disconnect received");
}

TEST_F(OpeningFixture, PeerLocationCommentDuringTheSession)
{
    // The line must be a ";" comment and name the remote call, in either case of letters. "(here)"
    // is no locator, so the second row marks the comment as seen but leaves the location empty.
    const struct {
        const char* line;
        const char* location;
        bool seen;
    } cases[] = {
        {"; K1ABC de W1AW (FN42gm) QTC: 1 100", "FN42gm", true},
        {"; K1ABC de w1aw (here)", "", true},
        {"; K1ABC de OTHER (FN42gm)", "", false},
        {"K1ABC de W1AW (FN42gm)", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        caller_ = MakeEngine("Terminal", true, "K1ABC", "W1AW");
        // The session is marked as running by hand, which skips the opening and lets the line
        // arrive as it would in the middle of an exchange.
        caller_->SessionRunning = true;
        caller_->SessionKind = kSessionFbb;
        caller_->SetConnected(true);
        Receive(*caller_, QByteArray(c.line) + '\r');
        EXPECT_EQ(caller_->Contact().RemoteLocation, c.location);
        EXPECT_EQ(OpeningState(*caller_)->LocationSeen, c.seen);
    }
}
