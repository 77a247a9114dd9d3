// Rules of the options window: the checks, the routing table, the message counter, folders,
// attachment rules, auto-answer and module keys.

#include "OptionRules.h"

#include "IniFile2.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test its own ini file in a fresh temporary directory, so no key leaks from one test
// to the next. Members are destroyed in reverse order, so ini_ goes before dir_ deletes the folder
// beneath it.
class OptionUserFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so no test dereferences an
        // empty ini_.
        ASSERT_TRUE(dir_.isValid());
        ini_ = std::make_unique<TIniFile2>(QFile::encodeName(dir_.path()) + "/Brevant.ini");
    }
    QTemporaryDir dir_;
    std::unique_ptr<TIniFile2> ini_;
};

}  // namespace

TEST_F(OptionUserFile, PortChecks)
{
    // The second and third rows differ only in directCom and in letter case: the clash with the
    // radio port counts only while directCom is true, and then "COM3" equals "com3".
    struct Case
    {
        const char* modemPort;
        bool directCom;
        const char* radioPort;
        TOptionCheck::Kind result;
        const char* start;
    } cases[] = {
        {"", true, "COM1", TOptionCheck::Pass, ""},
        {"COM3", true, "com3", TOptionCheck::AskIgnore, "The same COM port"},
        {"COM3", false, "COM3", TOptionCheck::Pass, ""},
        {"COM5", false, "", TOptionCheck::AskIgnore, "COM5 is already assigned to the NMEA/GPS input"},
        {"192.168.1.5", false, "", TOptionCheck::AskIgnore, "IP address must be followed"},
        {"192.168.1.5:8000", false, "", TOptionCheck::Pass, ""},
        {"nonsense:x", false, "", TOptionCheck::AskIgnore, "\"nonsense:x\" is not a valid port"},
    };
    // Both keys must be in the file before the loop, because CheckModemPort reads them through the
    // ini it is handed. The stored value carries a speed and more text after the port, yet the
    // COM5 row must still match it.
    ini_->WriteBool("Position Data Input", "NMEA Enabled", true);
    ini_->WriteString("Position Data Input", "NMEA Port Settings", "COM5:4800|COM6;x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modemPort);
        const TOptionCheck check = CheckModemPort(c.modemPort, "PTC-II", c.directCom, c.radioPort, *ini_);
        EXPECT_EQ(check.Result, c.result);
        // The table holds only the beginning of each message. An empty start matches any text, so
        // for Pass rows the Result comparison above does the work.
        EXPECT_TRUE(check.Text.startsWith(c.start)) << check.Text.constData();
    }
    EXPECT_EQ(CheckRadioPort("COM3", 1, "COM3", "PTC-II", *ini_).Text,
              "COM3 is already assigned to the PTC-II\r\nPlease choose another port for the radio.");
    // Same ports as the refused call above: a modem type of "Local Loop", or 0 as the second
    // argument, is enough to lift the conflict.
    EXPECT_EQ(CheckRadioPort("COM3", 1, "COM3", "Local Loop", *ini_).Result, TOptionCheck::Pass);
    EXPECT_EQ(CheckRadioPort("COM3", 0, "COM3", "PTC-II", *ini_).Result, TOptionCheck::Pass);
}

TEST(OptionChecks, IdentityAndLocation)
{
    EXPECT_EQ(CheckCallsign("W1AW", "").Result, TOptionCheck::Pass);
    EXPECT_EQ(CheckCallsign("W", "").Result, TOptionCheck::AskIgnore);
    EXPECT_EQ(CheckCallsign("bad call", "bad call").Result, TOptionCheck::Pass);  // unchanged: not checked
    // A suffix after the callsign is accepted. The next line shows that merely containing the
    // callsign is not enough: "ABCDEW1AW" ends in W1AW and is still questioned.
    EXPECT_EQ(CheckIDString("W1AW/MM", "", "W1AW").Result, TOptionCheck::Pass);
    EXPECT_EQ(CheckIDString("ABCDEW1AW", "", "W1AW").Result, TOptionCheck::AskIgnore);
    EXPECT_EQ(CheckHomeBbs("").Result, TOptionCheck::Pass);
    EXPECT_EQ(CheckHomeBbs("W1AW.#NE.MA.USA.NOAM").Result, TOptionCheck::Pass);
    EXPECT_TRUE(CheckHomeBbs("W1AW.USA").Text.startsWith("W1AW.USA is not a valid MBO address,"));
    EXPECT_EQ(CheckLocation("", "").Result, TOptionCheck::Pass);
    // The untouched input mask counts as no position and passes. The literal is split between the
    // question marks because two of them followed by an apostrophe form a trigraph.
    EXPECT_EQ(CheckLocation("??\xB0??.?" "?'N", "???\xB0??.?" "?'E").Result, TOptionCheck::Pass);
    // The literal is split after \xB0 because a hex escape swallows every hex digit that follows;
    // "\xB030" would not be a degree sign and "30".
    EXPECT_EQ(CheckLocation("45\xB0" "30.00'N", "122\xB0" "40.00'W").Result, TOptionCheck::Pass);
    EXPECT_EQ(CheckLocation("north", "122\xB0" "40.00'W").Text, "\"north\" is not a correct format for latitude");
}

TEST(OptionChecks, MessageNumberIsAWholeNumber)
{
    int value = -1;
    EXPECT_TRUE(ParseMessageNumber(" 1234 ", value));
    EXPECT_EQ(value, 1234);
    for (const char* bad : {"", "12.5", "abc", "-3", "1234567", "0x10"}) {
        SCOPED_TRACE(bad);
        // Reset on each pass, so the check below proves that a refused text leaves the caller's
        // number untouched instead of zeroing it or storing a partial result such as 12 from
        // "12.5".
        value = 77;
        EXPECT_FALSE(ParseMessageNumber(bad, value));
        EXPECT_EQ(value, 77);
    }
}

TEST(RoutingTable, LinesAndRows)
{
    // The comma ends the source, the equals sign ends the address, and the parentheses enclose the
    // comment. Without a comma, as in the second line parsed below, the source reads as "<any>".
    const TRoutingRow row = RoutingRowFromLine("TELNET,SMTP:*@x.org=PACTOR(via the HF path)");
    EXPECT_EQ(row, (TRoutingRow{"TELNET", "SMTP:*@x.org", "PACTOR", "via the HF path"}));
    EXPECT_EQ(RoutingRowFromLine("W1AW=TELNET").ReceivedVia, "<any>");

    QByteArrayList lines;
    QByteArray error;
    int errorRow = 0;
    // An empty row in the middle ends nothing; "<any>" writes only the address.
    ASSERT_TRUE(RoutingLinesFromRows({row, TRoutingRow{}, {"<any>", "W1AW", "TELNET", ""}}, lines, error, errorRow));
    EXPECT_EQ(lines, (QByteArrayList{"TELNET,SMTP:*@x.org=PACTOR(via the HF path)", "W1AW=TELNET"}));

    // Comma and parentheses are separators in the stored line, so a field containing one could not
    // be read back as the same row. A missing route is refused too. In the last row "any" stands
    // for the empty source and case is ignored, which makes it a duplicate.
    struct Case
    {
        TRoutingRow row;
        int errorRow;
    } refused[] = {
        {{"", "W1AW", "", ""}, 2},
        {{"A,B", "W1AW", "X", ""}, 2},
        {{"<any>", "K1ABC,W1AW", "X", ""}, 2},  // would read back as source K1ABC
        {{"", "W1AW", "X(1)", ""}, 2},
        {{"", "W1AW", "X", "a (b)"}, 2},
        {{"any", "w1aw", "OTHER", ""}, 2},  // same key as row 1
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.row.PostVia.constData());
        // A valid row always comes first, so the reported row must be 2: rows count from 1 and
        // accepted ones are included.
        EXPECT_FALSE(RoutingLinesFromRows({{"", "W1AW", "TELNET", ""}, c.row}, lines, error, errorRow));
        EXPECT_EQ(errorRow, c.errorRow);
        EXPECT_TRUE(error.startsWith("Line 2: ")) << error.constData();
    }
}

TEST_F(OptionUserFile, FoldersAndAttachmentRules)
{
    // The display name drops the root and the closing slash but keeps the leading one; the next
    // call has to restore both exactly.
    EXPECT_EQ(FolderDisplayName("/data/u/", "/data/u/Inbox/Saved/"), "/Inbox/Saved");
    EXPECT_EQ(FolderFromDisplayName("/data/u/", "/Inbox/Saved"), "/data/u/Inbox/Saved/");
    EXPECT_EQ(FolderFromDisplayName("/data/u/", ""), "");  // never the root itself
    for (const char* bad : {"", "a/b", "..", "a\\b"})
        EXPECT_FALSE(IsValidFolderName(bad)) << bad;
    EXPECT_TRUE(IsValidFolderName("Weather (2)"));
    EXPECT_EQ(NormaliseAttachmentPattern("grb"), "*.grb");
    EXPECT_EQ(NormaliseAttachmentPattern(".txt"), "*.txt");

    // Planted so that the check further down can show that WriteCopyRules deletes this key when it
    // stores the numbered rules.
    ini_->WriteString("Folders", "Save Attachments To", "/old/");
    ASSERT_TRUE(WriteCopyRules(*ini_, {{"*.grb", "/data/u/Grib/", 1}, {"*.*", "/data/u/Files/", 3}}));
    // Keys are numbered from 1 in list order, and each value is pattern, folder and mode joined by
    // a bar.
    EXPECT_EQ(ini_->ReadString("Copy Attachments", "1", ""), "*.grb|/data/u/Grib/|1");
    EXPECT_EQ(ini_->ReadString("Copy Attachments", "2", ""), "*.*|/data/u/Files/|3");
    EXPECT_FALSE(ini_->ValueExists("Folders", "Save Attachments To"));
    const QList<TCopyRule> back = ReadCopyRules(*ini_);
    // Fatal on purpose: the next line indexes the second element.
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[1].Mode, 3);
}

TEST_F(OptionUserFile, AutoAnswerRoundTrip)
{
    TAutoAnswerSettings a;
    // The ini is still empty, so the welcome text checked below is the default built for this
    // system and callsign.
    a.Load(*ini_, "Ham", "W1AW", "[Brevant 3.5]");
    EXPECT_EQ(a.WelcomeText, "Welcome to W1AW's Brevant box,\r\nPlease type H for Help");
    EXPECT_EQ(a.RoutingStampID, "[Brevant 3.5]");
    a.HomeBBS = "w1aw.#ne.ma.usa.noam";
    // The quotes around the second call must be gone in the stored list, which is joined by
    // commas.
    a.Allowed = {"K1ABC", "\"N0CALL\""};
    ASSERT_TRUE(a.Save(*ini_));
    // An ini value occupies one line, so the CR LF of the text is stored as the single byte 0xB6.
    // The second Load below must turn it back into CR LF.
    EXPECT_EQ(ini_->ReadString("AutoAnswer", "WelcomeString", ""), "Welcome to W1AW's Brevant box,\xB6Please type H for Help");
    EXPECT_EQ(ini_->ReadString("AutoAnswer", "MyHomeBBS", ""), "W1AW.#NE.MA.USA.NOAM");
    EXPECT_EQ(ini_->ReadString("AutoAnswer", "Connections Allowed", ""), "K1ABC,N0CALL");
    TAutoAnswerSettings b;
    b.Load(*ini_, "Ham", "W1AW", "");
    EXPECT_EQ(b.WelcomeText, a.WelcomeText);
    EXPECT_EQ(DefaultWelcomeText("Marine", "K1ABC"), "Connected to K1ABC");
}

TEST_F(OptionUserFile, ModuleRowsKeepHiddenRows)
{
    ini_->WriteBool("Modules", "Fax1 Visible", true);
    ini_->WriteBool("Modules", "Terminal1 Visible", false);
    QList<TModuleRowState> rows = ReadModuleRows(*ini_);
    rows[0].Available = true;  // terminal
    rows[0].Autostart = true;
    // The last argument is a bit mask of the rows on show; 0x001 is bit 0 and goes with rows[0]
    // changed above. Rows outside it are not written, so Fax1 keeps its value and MailClient1 gets
    // no key.
    ASSERT_TRUE(WriteModuleRows(*ini_, rows, 0x001 | 0x400));
    EXPECT_TRUE(ini_->ReadBool("Modules", "Terminal1 Visible", false));
    EXPECT_TRUE(ini_->ReadBool("Modules", "Terminal1 Autostart", false));
    EXPECT_TRUE(ini_->ReadBool("Modules", "Fax1 Visible", false));  // not shown: kept
    EXPECT_TRUE(ini_->ValueExists("Shadow Mail", "Shadow Mail Enabled"));
    EXPECT_FALSE(ini_->ValueExists("Modules", "MailClient1 Visible"));
}

// Without keys the page ticks what the main window shows by default, so a plain OK keeps it.
TEST_F(OptionUserFile, ModuleRowsWithoutKeysTickTheModulesShownByDefault)
{
    const QList<TModuleRowState> rows = ReadModuleRows(*ini_);
    QByteArrayList ticked;
    // The states carry no name. They are matched to ModuleRows() by index, so both lists must keep
    // the same order.
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].Available)
            ticked += ModuleRows()[i].Prefix;
    EXPECT_EQ(ticked, QByteArrayList({"Terminal1", "HFServer1", "MailClient1", "TelnetClient1", "PosReport1", "Fax1"}));
}

TEST(ShadowMail, QuestionText)
{
    // No active accounts gives an empty text, which means there is nothing to ask.
    EXPECT_EQ(ShadowMailQuestion("", true), "");
    const QByteArray two = ShadowMailQuestion("home,work", true);
    // The stored list has bare commas; the message counts the names and joins them again with a
    // comma and a space.
    EXPECT_TRUE(two.startsWith("There are currently 2 active Shadowmail accounts (home, work)."));
    EXPECT_TRUE(ShadowMailQuestion("home", false).contains("clicking \"Yes\" will de-active it."));
}
