/*
 * Tests how the station tells its own addresses and callsigns, builds its list of From addresses,
 * judges destinations, and puts windows back on the screen. The fixture points the global user
 * root at a temporary directory, places the settings and three system ini files there, and
 * restores the globals afterwards. The tested functions take no settings argument and work from
 * those globals, so the data has to be in place before a call. Window arithmetic is tested on
 * plain numbers first, then a derived fixture repeats it with real windows whose bounds come from
 * the same user settings. Lists are compared as whole strings, so order and separators count.
 */
#include "OwnAddresses.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Form2.h"
#include "IniFile2.h"
#include "MailAccountsSeam.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "Folders.h"
#include "WindowBounds.h"
#include "WindowPlacement.h"
#include "WidgetTestSupport.h"

namespace {

// The parts are joined without adding a separator, so BREVANT_TEST_DATA has to end in one.
QByteArray OwnAddressesFixture(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "ownaddresses/" + name;
}

// A per-user root with the settings stores, the station's user settings from the fixture
// "Brevant.ini", and a systems list: Ham (Q1ABC, Friendly Name "Boat", a gateway address and the
// frequency list "HAMLIST"), Tidewick (Q1XYZ) and the disabled Spare (Q9ZZZ).
class OwnAddressesTest : public ::testing::Test
{
protected:
    // The order matters: the root is switched and the settings file copied before the stores are
    // built on that root, and systems_ must exist before AddSystem puts entries into its list.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The trailing slash is needed because file names are appended to the root by plain
        // concatenation, as in root_ + "Debug.log".
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        ASSERT_TRUE(QFile::copy(AnsiToUnicode(OwnAddressesFixture("Brevant.ini")), AnsiToUnicode(root_ + "Brevant.ini")));
        // QFile::copy carries the permissions over, so a copy of a read-only fixture would refuse
        // the writes that later tests make through UserIni.
        QFile::setPermissions(AnsiToUnicode(root_ + "Brevant.ini"), QFile::ReadOwner | QFile::WriteOwner);
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedLevel_ = DebugLevel.load();
        savedLog_ = DebugLogFileName();
        // The raised level and the new file name go together: what the tests log lands in the
        // temporary directory and not in the log set before.
        DebugLevel = 20;
        SetDebugLogFileName(root_ + "Debug.log");
        systems_ = std::make_unique<ScopedSystemsList>();
        // Ham has no Domains key, while Tidewick sets an empty one. The address tests rely on this
        // difference: Q1ABC is expected at winlink.org, and Q1XYZ gives no address.
        AddSystem("Ham", "[Settings]\r\nCallsign=Q1ABC\r\nFriendly Name=Boat\r\n"
                         "[Gateway]\r\nLocal Address=gate@local.example\r\n"
                         "[Frequency List]\r\nHAMLIST=14100\r\n");
        AddSystem("Tidewick", "[Settings]\r\nCallsign=Q1XYZ\r\nDomains=\r\n");
        AddSystem("Spare", "[Settings]\r\nCallsign=Q9ZZZ\r\nDomains=spare.example\r\n")->Disabled = true;
    }

    // Undoes SetUp in reverse. The log queue is emptied while the log name still points into the
    // temporary directory, so lines left from the test do not reach the restored log.
    void TearDown() override
    {
        systems_.reset();
        ClearDebugLogQueue();
        SetDebugLogFileName(savedLog_);
        DebugLevel = savedLevel_;
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    // Writes the ini text under the root, lets a new entry read it, and hands the entry to the
    // list. The returned pointer does not own the entry and is good as long as the list holds it,
    // so it must not be used after systems_ is reset.
    TSystemsEntry* AddSystem(const QByteArray& name, const QByteArray& iniText)
    {
        const QByteArray fileName = "System." + name + ".ini";
        QFile file(AnsiToUnicode(root_ + fileName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iniText);
        // Closing flushes the buffered text; without it the entry could read an empty or partial
        // file.
        file.close();
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni(fileName, name);
        // Taken before the move, because entry is null afterwards.
        TSystemsEntry* raw = entry.get();
        systems_->List().Add(std::move(entry));
        return raw;
    }

    // Declared first and so destroyed last: the directory is deleted after the stores and the
    // systems list, which work with files in it, are gone.
    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    int savedLevel_ = 0;
    QByteArray savedLog_;
    // Held by pointer so that a test can drop the systems in mid-run and start with an empty list.
    std::unique_ptr<ScopedSystemsList> systems_;
};

// Covers the sources that make an address the station's own: callsigns, the pseudo-address,
// aliases, the gateway address and shadow accounts.
TEST_F(OwnAddressesTest, OwnAddressTestsByCallsignFromAddressAndPseudoAddress)
{
    struct Case {
        const char* list;
        bool own;
    };
    const Case cases[] = {
        {"Q1ABC", true},
        {"Q1ABC-3", true},
        {"q1abc@anywhere.example", true},
        {"\"Operator\" <Q1ABC-3@winlink.org>", true},
        {"Q1XYZ", true},
        {"Q1ABCD", false},
        {"Q1ABC-X", false},
        {"Q9ZZZ", false},                     // disabled system
        {"stranger@x.example, BREVANTERS", true},
        {"me@home.example", true},            // My Alias
        {"second@home.example", true},        // Alias Addresses
        {"anyone@boat.example", true},        // Alias Addresses holds the pattern *@boat.example
        {"gate@local.example", true},         // [Gateway] Local Address
        {"joe@shadow.example", true},         // shadow account from its login and server
        {"stranger@x.example", false},
        // Received text is never taken as a pattern.
        {"*", false},
        {"Q1AB?", false},
        {"*@*", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Adds the row's text to a failure message, since the checks in the loop share one source
        // line.
        SCOPED_TRACE(c.list);
        EXPECT_EQ(IsOwnAddress(QByteArray(c.list)), c.own);
    }

    // The callsign test is stricter than the address test: "Q1ABC-3" passed above as an address
    // but is refused here. A display name around the callsign is still accepted.
    EXPECT_TRUE(IsOwnCallsign(QByteArrayLiteral("brevanters")));
    EXPECT_TRUE(IsOwnCallsign(QByteArrayLiteral("\"Me\" <q1abc>")));
    EXPECT_FALSE(IsOwnCallsign(QByteArrayLiteral("Q1ABC-3")));
    EXPECT_FALSE(IsOwnCallsign(QByteArrayLiteral("Q9ZZZ")));
    // The systems come in list order, followed by the pseudo-address; the disabled Spare is left
    // out.
    EXPECT_EQ(ListOwnCallsigns(), QByteArrayLiteral("Q1ABC,Q1XYZ,Brevanters"));

    // The store's seam asks the same test.
    ScopedStoreSeams none{TStoreSeams{}};
    // Starts from empty seams, so the later checks prove that InstallOwnAddressSeams filled in the
    // function.
    EXPECT_FALSE(StoreSeams().IsOwnAddress);
    InstallOwnAddressSeams();
    // Has to stop the test on failure, because the next lines call through the seam.
    ASSERT_TRUE(StoreSeams().IsOwnAddress);
    EXPECT_TRUE(StoreSeams().IsOwnAddress(QByteArrayLiteral("\"Op\" <Q1ABC@winlink.org>")));
    EXPECT_FALSE(StoreSeams().IsOwnAddress(QByteArrayLiteral("stranger@x.example")));
}

// Checks the order in which the sources are joined, and that the flag decides between full display
// forms and bare addresses.
TEST_F(OwnAddressesTest, FromAddressesInOrderWithAndWithoutNames)
{
    TMailAccountsSeam accounts;
    // Stands in for the mail client's accounts: one address with a display name and one without,
    // so both forms pass through the list.
    accounts.GetMailClientFromAddresses = [] {
        return QByteArrayLiteral("\"Mail Op\" <op@mail.example>,bare@mail.example");
    };
    ScopedMailAccountsSeam seam(accounts);

    EXPECT_EQ(ListOwnEmailAddresses(false), QByteArrayLiteral("gate@local.example,Q1ABC@winlink.org"));
    // The name put before Ham's addresses is its Friendly Name. Without the flag the same two
    // addresses come back bare.
    EXPECT_EQ(ListOwnEmailAddresses(true),
              QByteArrayLiteral("\"Boat\" <gate@local.example>,\"Boat\" <Q1ABC@winlink.org>"));

    // Accounts, default From (empty here: left out), alias, aliases, own addresses, shadow accounts.
    EXPECT_EQ(ListFromAddresses(true),
              QByteArrayLiteral("\"Mail Op\" <op@mail.example>,bare@mail.example,me@home.example,"
                                "second@home.example,*@boat.example,"
                                "\"Boat\" <gate@local.example>,\"Boat\" <Q1ABC@winlink.org>,"
                                "joe@shadow.example,\"Second Account\" <real@acc2.example>"));
    EXPECT_EQ(ListFromAddresses(false),
              QByteArrayLiteral("op@mail.example,bare@mail.example,me@home.example,second@home.example,"
                                "*@boat.example,gate@local.example,Q1ABC@winlink.org,joe@shadow.example,"
                                "real@acc2.example"));
    // The address comes from the seam alone, so this shows that mail client accounts count as own
    // too.
    EXPECT_TRUE(IsOwnAddress(QByteArrayLiteral("op@mail.example")));
}

// The answer is the matching entry of the From list, not the address that was asked about.
TEST_F(OwnAddressesTest, ReplyFromAddressNeedsMoreThanOneCandidate)
{
    EXPECT_EQ(FindReplyFromAddress(QByteArrayLiteral("Someone <q1abc@winlink.org>")),
              QByteArrayLiteral("\"Boat\" <Q1ABC@winlink.org>"));
    EXPECT_EQ(FindReplyFromAddress(QByteArrayLiteral("x@boat.example")), QByteArrayLiteral("*@boat.example"));
    // "Reply-From" adds its own patterns after the From addresses.
    EXPECT_EQ(FindReplyFromAddress(QByteArrayLiteral("list@club.example")),
              QByteArrayLiteral("\"Club\" <*@club.example>"));
    // No match gives an empty result, not a default address.
    EXPECT_EQ(FindReplyFromAddress(QByteArrayLiteral("stranger@x.example")), QByteArray());

    // A single From address gives no choice.
    systems_.reset();
    // The old list was reset first on purpose. Assigning directly would build the new scope while
    // the old one was still alive and end the old one last.
    systems_ = std::make_unique<ScopedSystemsList>();
    // Takes away the other sources of From addresses, so that the default From written below is
    // the one that remains.
    ASSERT_TRUE(UserIni->EraseSection("Setup"));
    ASSERT_TRUE(UserIni->EraseSection("Shadow Mail"));
    ASSERT_TRUE(UserIni->DeleteKey("Settings", "Reply-From"));
    ASSERT_TRUE(UserIni->WriteString("Settings", "Default From-address", "only@home.example"));
    // Confirms the precondition of the next check: exactly one candidate is left.
    EXPECT_EQ(ListFromAddresses(true), QByteArrayLiteral("only@home.example"));
    // Even an exact match gives nothing here, because with one candidate there is nothing to
    // choose.
    EXPECT_EQ(FindReplyFromAddress(QByteArrayLiteral("only@home.example")), QByteArray());
}

// Covers two kinds of numbered accounts from the settings: the shadow accounts and the accounts of
// the mail client.
TEST_F(OwnAddressesTest, ShadowAccountsAndMailClientAccounts)
{
    EXPECT_TRUE(IsShadowAccountAddress(QByteArrayLiteral("FROM1@Shadow.example")));  // first account
    EXPECT_TRUE(IsShadowAccountAddress(QByteArrayLiteral("login2")));  // second: no From Email
    EXPECT_FALSE(IsShadowAccountAddress(QByteArrayLiteral("joe")));   // first has a From Email
    EXPECT_FALSE(IsShadowAccountAddress(QByteArrayLiteral("")));
    // Returns the account's name, and an empty string when no account has that From address.
    EXPECT_EQ(FindShadowAccountByFrom(QByteArrayLiteral("from1@shadow.example")), QByteArrayLiteral("Acc1"));
    EXPECT_EQ(FindShadowAccountByFrom(QByteArrayLiteral("shared@shadow.example")), QByteArrayLiteral("Acc4"));
    EXPECT_EQ(FindShadowAccountByFrom(QByteArrayLiteral("nobody@x.example")), QByteArray());
    EXPECT_EQ(GetShadowAccountFooter(QByteArrayLiteral("Acc1")), QByteArrayLiteral("Short"));
    EXPECT_EQ(GetShadowAccountFooter(QByteArrayLiteral("Acc2")), QByteArrayLiteral("None"));

    // Account 3 is missing, so Account 4 is not an account.
    EXPECT_EQ(ListMailClientAccounts(), QByteArrayLiteral("Home, Office"));
    EXPECT_TRUE(IsMailClientAccount(QByteArrayLiteral("office")));
    EXPECT_FALSE(IsMailClientAccount(QByteArrayLiteral("Late")));
}

// A destination is usable if it is a known name, or if its frequency list had a recent enough
// connection.
TEST_F(OwnAddressesTest, UsableDestinations)
{
    // Fixes the time to 30 June 2024, 12:00, so the age of the stored connect dates does not
    // depend on the day of the run.
    ScopedTestClock clock(EncodeDateTime(2024, 6, 30, 12, 0));
    // The key stands in the section "Ham" because HAMLIST is one of that system's frequency lists.
    // The date is 10 days and 4 hours before the test clock.
    ASSERT_TRUE(StationsIni->WriteString("Ham", "Last HAMLIST Connect", "2024/06/20 08:00"));
    struct Case {
        const char* name;
        bool usable;
    };
    // Accepted are "<any>", a system name or callsign, a mail client account such as Office, and a
    // recently connected list. In "OTHER,HAMLIST" the second name makes the whole usable, although
    // OTHER alone is not.
    const Case cases[] = {
        {"<any>", true},       {"Ham", true},          {"tidewick", true}, {"Office", true},
        {"Q1XYZ", true},       {"HAMLIST", true},      {"OTHER,HAMLIST", true},
        {"OTHER", false},      {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsUsableDestination(QByteArray(c.name)), c.usable);
    }
    // Exactly 20 days before the clock, which is too old. Together with the first date this puts
    // the limit somewhere between 10 days 4 hours and 20 days.
    ASSERT_TRUE(StationsIni->WriteString("Ham", "Last HAMLIST Connect", "2024/06/10 12:00"));
    EXPECT_FALSE(IsUsableDestination(QByteArrayLiteral("HAMLIST")));
    // A date that cannot be read counts as no recent connection.
    ASSERT_TRUE(StationsIni->WriteString("Ham", "Last HAMLIST Connect", "not a date"));
    EXPECT_FALSE(IsUsableDestination(QByteArrayLiteral("HAMLIST")));
}

TEST_F(OwnAddressesTest, Wl2kProtocolOfSystemsAndStations)
{
    // The protocol value is itself a list. It is enough that wl2k is one of its parts, in any
    // case.
    ASSERT_TRUE(StationsIni->WriteString("Ham", "Q1RMS Protocol", "wl2k;B2F"));
    ASSERT_TRUE(StationsIni->WriteString("Ham", "Q1OLD Protocol", "BBS"));
    struct Case {
        const char* names;
        bool all;
        bool expected;
    };
    // With the flag set, one other protocol spoils the result, as in "WL2K,Q1OLD"; without it, one
    // match is enough. An empty list is false both ways, so "all" is not taken as true for no
    // names. Commas and semicolons both separate names.
    const Case cases[] = {
        {"WL2K", true, true},          {"Q1RMS", true, true},   {"WL2K; Q1RMS", true, true},
        {"WL2K,Q1OLD", true, false},   {"", true, false},       {"Q1OLD", true, false},
        {"Q1OLD,Q1RMS", false, true},  {"Q1OLD", false, false}, {"", false, false},
        {"wl2k", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.names) + (c.all ? " all" : " any")).constData());
        EXPECT_EQ(SystemsUseWl2kProtocol(QByteArray(c.names), c.all), c.expected);
    }
}

// Looks up a user in the system's user list file by callsign and column name.
TEST_F(OwnAddressesTest, SystemUserFields)
{
    QFile list(AnsiToUnicode(root_ + "Userlist.Tidewick.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The row fills the first four of seven columns, so Expires exists but is empty for this user.
    list.write("Callsign,Password,Name,Email,RadioPW,Registered,Expires\r\nQ2DEF,pw,Dora,dora@x.example,,,\r\n");
    list.close();
    EXPECT_EQ(GetSystemUserFieldValue(QByteArrayLiteral("q2def"), QByteArrayLiteral("Name")), QByteArrayLiteral("Dora"));
    EXPECT_TRUE(HasSystemUserField(QByteArrayLiteral("Q2DEF"), QByteArrayLiteral("Email")));
    // Three ways to have no field: an empty value, an unknown column and an unknown callsign.
    EXPECT_FALSE(HasSystemUserField(QByteArrayLiteral("Q2DEF"), QByteArrayLiteral("Expires")));
    EXPECT_FALSE(HasSystemUserField(QByteArrayLiteral("Q2DEF"), QByteArrayLiteral("NoSuchColumn")));
    EXPECT_FALSE(HasSystemUserField(QByteArrayLiteral("Q7NOT"), QByteArrayLiteral("Name")));
}

// --- Window placement -------------------------------------------------------------------------

TEST(OwnAddressesWindowBounds, PlacesWindowsOnTheWorkArea)
{
    // Bounds are left, top, width and height. Unstored windows are placed by wp value, for example
    // centred at (1000 - 300) / 2 = 350 and (700 - 200) / 2 = 250.
    const TWindowBounds work{0, 0, 1000, 700};
    const TWindowBounds own{10, 10, 300, 200};
    struct Case {
        const char* what;
        const char* stored;  // null: none stored
        // Decides whether the stored size is used. A window of fixed size takes the stored
        // position and keeps its own width and height.
        bool sizeable;
        int placement;
        int minWidth;
        int minHeight;
        TWindowBounds expected;
    };
    // The size is settled before the position. "800,600,100,50" with a minimum of 400 by 300 first
    // grows to that minimum, then moves to left 1000 - 400 = 600 and top 700 - 300 = 400. A stored
    // text that cannot be read gives the top left corner, not the requested placement. In the row
    // with size 2147483647, left plus width would exceed a 32-bit int, so such sums need care.
    const Case cases[] = {
        {"stored, sizeable", "50,60,400,300", true, wpCentre, 0, 0, {50, 60, 400, 300}},
        {"stored, fixed size keeps its own", "50,60,400,300", false, wpCentre, 0, 0, {50, 60, 300, 200}},
        {"beyond the right edge", "900,60,400,300", true, wpCentre, 0, 0, {600, 60, 400, 300}},
        {"wider than the work area", "-50,0,1200,300", true, wpCentre, 0, 0, {0, 0, 1000, 300}},
        {"below the bottom", "10,650,300,200", true, wpCentre, 0, 0, {10, 500, 300, 200}},
        {"unreadable", "12,x,1,1", true, wpCentre, 0, 0, {0, 0, 300, 200}},
        {"three numbers", "1,2,3", true, wpCentre, 0, 0, {0, 0, 300, 200}},
        {"centre", nullptr, true, wpCentre, 0, 0, {350, 250, 300, 200}},
        {"top", nullptr, true, wpTop, 0, 0, {350, 0, 300, 200}},
        {"bottom", nullptr, true, wpBottom, 0, 0, {350, 500, 300, 200}},
        {"left", nullptr, true, wpLeft, 0, 0, {0, 250, 300, 200}},
        {"right", nullptr, true, wpRight, 0, 0, {700, 250, 300, 200}},
        {"minimum raised, then moved in", "800,600,100,50", true, wpCentre, 400, 300, {600, 400, 400, 300}},
        {"minimum raised, then centred", nullptr, true, wpCentre, 600, 400, {200, 150, 600, 400}},
        {"minimum raised, at the right", nullptr, true, wpRight, 600, 0, {400, 250, 600, 200}},
        // Damaged values: the window still comes back on the work area.
        {"left near the integer limit", "2147483000,60,400,300", true, wpCentre, 0, 0, {600, 60, 400, 300}},
        {"top near the integer limit", "50,2147483000,400,300", false, wpCentre, 0, 0, {50, 500, 300, 200}},
        {"size at the integer limit", "100,100,2147483647,2147483647", true, wpCentre, 0, 0, {0, 0, 1000, 700}},
        {"negative size keeps its own", "900,600,-400,-300", true, wpCentre, 0, 0, {700, 500, 300, 200}},
        {"zero size keeps its own", "900,600,0,0", true, wpCentre, 0, 0, {700, 500, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer means that nothing was stored, which differs from unreadable text. The
        // array is a named local because its address is passed on.
        const QByteArray stored = c.stored ? QByteArray(c.stored) : QByteArray();
        EXPECT_EQ(PlaceWindowBounds(own, c.sizeable, c.stored ? &stored : nullptr, c.placement, c.minWidth,
                                    c.minHeight, work),
                  c.expected);
    }
    // A work area that does not start at 0 (a task bar on the left or top).
    const TWindowBounds shifted{100, 50, 900, 650};
    const QByteArray stored = QByteArrayLiteral("20,20,300,200");
    // The position 20,20 lies left of and above this area, so it is moved to the area's own corner
    // 100,50 and not to 0,0.
    EXPECT_EQ(PlaceWindowBounds(own, true, &stored, wpCentre, 0, 0, shifted), (TWindowBounds{100, 50, 300, 200}));
}

// Adds real windows to the settings fixture.
class OwnAddressesWindowPlacement : public OwnAddressesTest
{
protected:
    void SetUp() override
    {
        // Widgets need a QApplication. The cast gives null both for no application and for one
        // without widget support, and the skip then keeps the test body from running.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no widgets";
        OwnAddressesTest::SetUp();
    }
};

TEST_F(OwnAddressesWindowPlacement, FirstOpeningIsCentredAtTheLayoutsSize)
{
    // Never placed: a window not sized yet is centred at the size its layout asks for.
    TForm2 form(nullptr, false, true);
    // The form is the parent and deletes the content, so nothing is freed here.
    auto* content = new QWidget(&form);
    content->setMinimumSize(400, 300);
    form.setCentralWidget(content);
    // No bounds are stored under this name, so the placement argument decides.
    RestoreWindowPlacement(&form, "Unplaced Window", wpCentre, 0, 0);
    const QRect area = form.screen()->availableGeometry();
    EXPECT_EQ(form.size(), form.sizeHint());
    // The area's own x and y are added because the available area need not start at 0, for
    // instance beside a task bar.
    EXPECT_EQ(form.pos(), QPoint(area.x() + (area.width() - form.width()) / 2,
                                 area.y() + (area.height() - form.height()) / 2));
}

TEST_F(OwnAddressesWindowPlacement, DamagedStoredBoundsComeBackOnTheScreen)
{
    // A window that cannot be made as small as the stored size grows to its minimum; it must then
    // still lie inside the work area, as must one stored near the integer limits.
    const char* const damaged[] = {"3000,100,1,1",     "2147483000,2147483000,800,600", "100,100,-500,-300",
                                   "-2147483000,-5,0,0", "5000,5000,10,10",             "2147483647,0,2147483647,1"};
    for (const char* stored : damaged) {
        SCOPED_TRACE(stored);
        // The settings key is the window's name followed by " Size"; the restore below is given
        // the name alone.
        ASSERT_TRUE(UserIni->WriteString("Display", "Damaged Window Size", stored));
        // A new form for each text, so that no position or size is carried over from the one
        // before.
        TForm2 form(nullptr, false, true);
        // Set before the restore, which has to reckon with the size the window will really take:
        // "3000,100,1,1" becomes at least 300 by 200 and must still fit.
        form.setMinimumSize(300, 200);
        RestoreWindowPlacement(&form, "Damaged Window", wpCentre, 0, 0);
        const QRect area = form.screen()->availableGeometry();
        EXPECT_TRUE(area.contains(form.geometry())) << form.geometry().x() << ',' << form.geometry().y() << ' '
                                                    << form.width() << 'x' << form.height();
        EXPECT_GE(form.width(), 300);
        EXPECT_GE(form.height(), 200);
    }
}

// Runs through the stored states: 0 is normal, 1 is minimised or hidden, 2 is maximised.
TEST_F(OwnAddressesWindowPlacement, StoredStatesAndSaving)
{
    const QByteArray section = QByteArrayLiteral("Display");
    ASSERT_TRUE(UserIni->WriteString(section, "Test Window Size", "20,30,320,240"));
    ASSERT_TRUE(UserIni->WriteString(section, "Test Window State", "1"));

    // Own taskbar button: minimised. Without: starts hidden. The main window is left to its timer.
    {
        TForm2 own(nullptr, false, true);
        EXPECT_FALSE(RestoreWindowPlacement(&own, "Test Window", wpCentre, 0, 0));
        EXPECT_TRUE(own.windowState().testFlag(Qt::WindowMinimized));
        // The normal bounds are applied as well, though the window is minimised.
        EXPECT_EQ(own.pos(), QPoint(20, 30));
        EXPECT_EQ(own.size(), QSize(320, 240));

        TForm2 owned(&own);
        EXPECT_FALSE(RestoreWindowPlacement(&owned, "Test Window", wpCentre, 0, 0));
        // The stored state outweighs this call: show() leaves the window hidden.
        owned.show();
        EXPECT_FALSE(owned.isVisible());
        EXPECT_FALSE(owned.windowState().testFlag(Qt::WindowMinimized));

        TForm2 main(nullptr, false, true);
        // The main window is recognised by its object name, so the name has to be set before the
        // restore. The result is then true, where the two windows above gave false.
        main.setObjectName(QStringLiteral("MainForm"));
        EXPECT_TRUE(RestoreWindowPlacement(&main, "Test Window", wpCentre, 0, 0));
        EXPECT_FALSE(main.windowState().testFlag(Qt::WindowMinimized));
    }

    // A maximised window stores 2 and its normal bounds, and is left normal.
    TForm2 form(nullptr, false, true);
    ASSERT_TRUE(UserIni->WriteString(section, "Test Window State", "2"));
    RestoreWindowPlacement(&form, "Test Window", wpCentre, 0, 0);
    form.show();
    EXPECT_TRUE(form.windowState().testFlag(Qt::WindowMaximized));
    // Saving also changes the window: it leaves the maximised state.
    SaveWindowPlacement(&form, "Test Window");
    EXPECT_FALSE(form.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_EQ(UserIni->ReadString(section, "Test Window State", {}), QByteArrayLiteral("2"));
    // The size kept is the normal one from before maximising, so a later restore has sensible
    // bounds to go back to.
    EXPECT_EQ(UserIni->ReadString(section, "Test Window Size", {}), QByteArrayLiteral("20,30,320,240"));

    // Maximised by the user once shown: its frame's place is stored, not its client area's.
    ASSERT_TRUE(UserIni->WriteString(section, "Test Window State", "0"));
    TForm2 later(nullptr, false, true);
    RestoreWindowPlacement(&later, "Test Window", wpCentre, 0, 0);
    later.show();
    // The flag is added to the present state so that other state bits are kept.
    later.setWindowState(later.windowState() | Qt::WindowMaximized);
    SaveWindowPlacement(&later, "Test Window");
    EXPECT_EQ(UserIni->ReadString(section, "Test Window State", {}), QByteArrayLiteral("2"));
    EXPECT_EQ(UserIni->ReadString(section, "Test Window Size", {}), QByteArrayLiteral("20,30,320,240"));

    // A window that is not visible is stored as 1.
    form.hide();
    SaveWindowPlacement(&form, "Test Window");
    EXPECT_EQ(UserIni->ReadString(section, "Test Window State", {}), QByteArrayLiteral("1"));
    // A null window is accepted; the call just has to return.
    SaveWindowPlacement(nullptr, "Test Window");
}

}  // namespace
