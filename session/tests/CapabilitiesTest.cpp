// The capability line between two copies of the program: building it, reading it, and the login
// check of its "pr" item with the soft password check.

#include "Capabilities.h"

#include "Codepage.h"
#include "ContactRecord.h"
#include "FileIO.h"
#include "Folders.h"
#include "Md5.h"
#include "RunState.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test a station W1AW in a temporary root folder of its own, facing the caller K1ABC-3.
// The settings come from ini files written there, so a test picks the password rules by the text
// it passes to MakeSystem and then drives the engine's contact directly.
class CapabilityFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The slash has to be part of the root, because file names are appended to it directly, as
        // in root_ + "System.Ham.ini".
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        // The root path and the server flag are globals shared with other tests; both are saved
        // here and put back in TearDown.
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedServer_ = ServerMode.load();
        ServerMode = false;
        MakeSystem({});
    }
    // The engine's contact holds a plain pointer to system_, so the engine goes first. The stores
    // were opened on the temporary root and are closed before the old root path returns.
    void TearDown() override
    {
        engine_.reset();
        system_.reset();
        stores_.reset();
        ServerMode = savedServer_;
        UserRootPath = savedRoot_;
    }
    // Writes the settings and builds a fresh system and engine, so nothing set on the previous
    // contact survives: a test must set its challenge or remote call after this call. An empty
    // argument writes no security file, but it does not remove one written by an earlier call in
    // the same test.
    void MakeSystem(const QByteArray& security)
    {
        engine_.reset();
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Ham.ini",
                                      "[Settings]\r\nCallsign=W1AW\r\nSystemPasswordSupported=1\r\nSystemPassword=mine\r\n",
                                      false));
        if (!security.isEmpty()) {
            ASSERT_TRUE(WriteStringToFile(root_ + "Security.Ham.ini", security, false));
        }
        // K1ABC has a password and K2XYZ has none; the tests switch between the two calls to get a
        // caller that can or cannot be challenged. The contact's call K1ABC-3 is expected to find
        // the entry K1ABC.
        ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt",
                                      "Callsign,Alias,Password,Forwarding\r\nK1ABC,,Secret,\r\nK2XYZ,,,\r\n", false));
        system_ = std::make_unique<TSystemsEntry>();
        system_->ReadFromIni("System.Ham.ini", "Ham");
        // The part "HFS" of this name matches the [HFS.SoftPasswordCheck] section that the soft
        // password test writes.
        engine_ = std::make_unique<TSessionEngine>("HFS.2");
        AddOpeningLayers(*engine_);
        TContactLog& c = engine_->Contact();
        c.System = system_.get();
        c.MyCall = "W1AW";
        c.RemoteCall = "K1ABC-3";
        c.OfferedLevel = 4;
    }
    TContactLog& Contact() { return engine_->Contact(); }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_;
    bool savedServer_ = false;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<TSystemsEntry> system_;
    std::unique_ptr<TSessionEngine> engine_;
};

} // namespace

TEST_F(CapabilityFixture, BuiltLineCarriesChallengeResponseLevelsAndFormats)
{
    Contact().SecurityLevel = 2;
    Contact().AllowMime = true;
    Contact().PeerChallenge = "87654321";
    TOpeningSeams seams;
    // Fixes the bzip2 answer, on which the "z" at the end of the "em" item depends.
    seams.Bzip2Ability = [] { return true; };
    ScopedOpeningSeams scope(seams);

    const QByteArray line = BuildCapabilityLine(*engine_, false);
    const QByteArray challenge = Contact().OwnChallenge;
    ASSERT_EQ(challenge.size(), 8);
    EXPECT_EQ(Contact().KeyChallenge, challenge);
    // The response answers the peer's challenge with our own SystemPassword "mine", not with the
    // caller's password. Level 2 adds "y2" after "p4", and allowed MIME adds the "m" in "h5mz".
    EXPECT_EQ(line, "(bv|pq:" + challenge + ",pr:" + MakeLoginResponse("87654321", "mine", LoginFixedString(1))
                        + ",pf:p4y2,em:h5mz)\r\n");
    // Answering uses up the peer's challenge, which is why the second line built below has no "pr"
    // item.
    EXPECT_TRUE(Contact().PeerChallenge.isEmpty());
    EXPECT_TRUE(Contact().ChallengeAnswered);

    // No password for the caller: no challenge; server mode: "h7"; the caller's form has ";".
    ServerMode = true;
    Contact().RemoteCall = "K2XYZ";
    // Cleared so that the last check proves that no new challenge was made, not merely that the
    // old one was kept.
    Contact().OwnChallenge.clear();
    Contact().SecurityLevel = 0;
    Contact().AllowMime = false;
    EXPECT_EQ(BuildCapabilityLine(*engine_, true), ";(bv|pf:p4,em:h7z)\r\n");
    EXPECT_TRUE(Contact().OwnChallenge.isEmpty());
}

TEST_F(CapabilityFixture, PasswordLoginAsksNoChallengeAndALineMarksACopy)
{
    // The telnet login already checked the caller's password: no "pq" it could not answer.
    Contact().LoggedInByPassword = true;
    // K1ABC has a listed password, so the login flag alone makes the difference between this line
    // and the one built after it is reset.
    EXPECT_FALSE(BuildCapabilityLine(*engine_, false).contains("pq:"));
    EXPECT_TRUE(Contact().OwnChallenge.isEmpty());
    Contact().LoggedInByPassword = false;
    EXPECT_TRUE(BuildCapabilityLine(*engine_, false).contains("pq:"));

    // Building our own line does not mark the peer; only a line read from it does.
    EXPECT_FALSE(PeerIsThisProgram(Contact()));
    ParseCapabilityLine(*engine_, ";(bv|pf:p4)");
    EXPECT_TRUE(Contact().PeerIsCopy);
    EXPECT_TRUE(PeerIsThisProgram(Contact()));
}

TEST_F(CapabilityFixture, ReceivedItemsSetTheContact)
{
    // The first five fields are the set-up and the received line, the rest the expected contact. A
    // peerLevel of -1 means that the line had no "pf" item. The level in use is the lower of both
    // sides: "y2" against our level 1 gives 1, and no cipher is wanted.
    const struct {
        const char* name;
        qint8 ownSecurity;
        bool allowMime, forceMime, bzip2;
        const char* line;
        int peerLevel;
        qint8 inUse;
        bool cipherWanted, fullHeaders, sendMime, bzip2Allowed;
        const char* challenge;
        const char* location;
    } cases[] = {
        {"level 2 both", 2, false, false, false, "(bv|pf:p4y2)", 4, 2, true, false, false, false, "", ""},
        {"our level 1", 1, false, false, false, "(bv|pf:p4y2)", 4, 1, false, false, false, false, "", ""},
        {"numeric pq", 0, false, false, false, "x (bv|pq:12345678,pf:p3) y", 3, 0, false, false, false, false,
         "12345678", ""},
        {"non-numeric pq", 0, false, false, false, "(bv|pq:12ab5678)", -1, 0, false, false, false, false, "", ""},
        {"mime by m", 0, true, false, true, "(bv|em:h5mz)", -1, 0, false, true, true, true, "", ""},
        {"mime forced", 0, true, true, false, "(bv|em:h7z)", -1, 0, false, true, true, false, "", ""},
        {"mime not allowed", 0, false, true, true, "(bv|em:h5m)", -1, 0, false, true, false, false, "", ""},
        {"locator", 0, false, false, false, "(bv|g:FN42gm,zz:1)", -1, 0, false, false, false, false, "", "FN42gm"},
        {"bad locator", 0, false, false, false, "(bv|g:../x)", -1, 0, false, false, false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row keeps a level or challenge read in one row out of the next.
        MakeSystem({});
        TOpeningSeams seams;
        seams.Bzip2Ability = [&] { return c.bzip2; };
        ScopedOpeningSeams scope(seams);
        Contact().SecurityLevel = c.ownSecurity;
        Contact().AllowMime = c.allowMime;
        Contact().ForceMime = c.forceMime;
        EXPECT_TRUE(ParseCapabilityLine(*engine_, c.line));
        EXPECT_TRUE(OpeningState(*engine_)->CapabilityReceived);
        EXPECT_EQ(Contact().PeerLevel, c.peerLevel);
        EXPECT_EQ(Contact().SecurityLevelInUse, c.inUse);
        EXPECT_EQ(OpeningState(*engine_)->CipherWanted, c.cipherWanted);
        EXPECT_EQ(Contact().FullHeaders, c.fullHeaders);
        EXPECT_EQ(Contact().SendMime, c.sendMime);
        // Bzip2 needs both sides: "h5mz" with our ability gives true, "h7z" without it and "h5m"
        // without the "z" give false.
        EXPECT_EQ(Contact().Bzip2Allowed, c.bzip2Allowed);
        EXPECT_EQ(Contact().PeerChallenge, c.challenge);
        EXPECT_EQ(Contact().KeyChallenge, c.challenge);
        EXPECT_EQ(Contact().RemoteLocation, c.location);
    }
    EXPECT_FALSE(ParseCapabilityLine(*engine_, "no capability here"));
}

TEST_F(CapabilityFixture, ResponseIsCheckedAgainstTheUserListPassword)
{
    const QByteArray challenge = "31415926";
    const struct {
        const char* name;
        QByteArray response;
        bool verified;
    } cases[] = {
        {"exact", MakeLoginResponse(challenge, "Secret", LoginFixedString(1)), true},
        {"lower-cased password", MakeLoginResponse(challenge, "secret", LoginFixedString(1)), true},
        {"other fixed string", MakeLoginResponse(challenge, "Secret", LoginFixedString(2)), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSystem({});
        Contact().OwnChallenge = challenge;
        ParseCapabilityLine(*engine_, "(bv|pr:" + c.response + ")");
        // A verified response is seen by the cleared challenge; a wrong one leaves it pending. No
        // soft check is configured here, so a wrong response does not set the mismatch flag
        // either.
        EXPECT_EQ(Contact().OwnChallenge.isEmpty(), c.verified);
        EXPECT_FALSE(Contact().PasswordMismatch);
    }
    // Without a listed password an empty response never verifies.
    MakeSystem({});
    Contact().RemoteCall = "K2XYZ";
    Contact().OwnChallenge = challenge;
    ParseCapabilityLine(*engine_, "(bv|pr:)");
    EXPECT_EQ(Contact().OwnChallenge, challenge);
}

TEST_F(CapabilityFixture, SoftPasswordCheckLetsAMismatchGoOnLimited)
{
    // The section for the window kind overrides the general one: LimitedAccess is 0 in the first
    // and 1 in the second, and access ends up limited.
    MakeSystem("[SoftPasswordCheck]\r\nEnabled=1\r\nDisplayMessage=Check your password\r\nLimitedAccess=0\r\n"
               "[HFS.SoftPasswordCheck]\r\nLimitedAccess=1\r\n"
               "[LimitedAccess]\r\nLimitedAddresses=help@example.org\r\n");
    Contact().OwnChallenge = "27182818";
    ParseCapabilityLine(*engine_, "(bv|pr:00000000)");
    EXPECT_TRUE(Contact().PasswordMismatch);
    // The challenge is cleared here as it is after a correct response, so an empty challenge alone
    // does not prove the password; PasswordMismatch tells the two apart.
    EXPECT_TRUE(Contact().OwnChallenge.isEmpty());
    EXPECT_EQ(Contact().UserNotice, "Check your password");
    EXPECT_TRUE(Contact().LimitedAccess);
    EXPECT_EQ(Contact().LimitedAddresses, "help@example.org");

    // Switched off for this window kind: the challenge stays for the forwarding layer to refuse.
    MakeSystem("[SoftPasswordCheck]\r\nEnabled=1\r\n[HFS.SoftPasswordCheck]\r\nEnabled=0\r\n");
    Contact().OwnChallenge = "27182818";
    ParseCapabilityLine(*engine_, "(bv|pr:00000000)");
    EXPECT_FALSE(Contact().PasswordMismatch);
    EXPECT_EQ(Contact().OwnChallenge, "27182818");
}

TEST_F(CapabilityFixture, ReplyCarriesOnlyTheResponseAndGoesOnce)
{
    // With no challenge received there is nothing to answer, and the reply is empty.
    EXPECT_TRUE(BuildCapabilityReply(*engine_, true).isEmpty());
    QByteArray sent;
    engine_->OnSendData = [&](const QByteArray& data, bool, int) { sent += data; };
    ParseCapabilityLine(*engine_, "(bv|pq:10203040,pf:p4)");
    SendCapabilityReply(*engine_);
    // The second call must add nothing, since the first one has already answered the challenge;
    // the comparison below would show a repeated reply.
    SendCapabilityReply(*engine_);
    EXPECT_EQ(sent, ";(bv|pr:" + MakeLoginResponse("10203040", "mine", LoginFixedString(1)) + ")\r");
    EXPECT_TRUE(Contact().ChallengeAnswered);
}
