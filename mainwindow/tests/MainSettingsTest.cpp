/*
 * Checks how stored settings become module flags, menu visibility, print setup, times and folder
 * sets. The three test groups are aliases of one fixture, so they share its ini objects, its data
 * root and the program's globals. A typical test writes ini keys or files, calls the reading
 * function, then looks at the global or the return value it fills. The order matters, because a
 * key written after the read has no effect until the next read.
 */
#include "MainWindowTestSupport.h"

#include "DateTimeUtils.h"
#include "MainTimer.h"

namespace {

using MainSettingsModules = MainWindowTest;
using MainSettingsValues = MainWindowTest;
using MainSettingsFolders = MainWindowTest;

// Reads the global table, so the answer is that of the latest SetUpModuleFlags call and not of the
// ini keys as they stand now.
bool Available(TModule m)
{
    return Flags(ModuleFlags, m).Available;
}

}  // namespace

TEST_F(MainSettingsModules, DefaultMaskDependsOnServerMode)
{
    // A stored mask of 0 means none was chosen, so the server flag picks the default: 2239 for a
    // client, 19 for a server.
    EXPECT_EQ(DefaultModuleMask(0, false), 2239u);
    EXPECT_EQ(DefaultModuleMask(0, true), 19u);
    // A stored mask other than 0 comes back unchanged, even in server mode where the default would
    // be 19.
    EXPECT_EQ(DefaultModuleMask(kModuleFax, true), quint32(kModuleFax));
}

TEST_F(MainSettingsModules, AvailableNeedsVisibleSettingAndMaskBit)
{
    // No Visible key has been written by this test, so the result shows the built-in visibility
    // combined with the client mask.
    SetUpModuleFlags(*UserIni, ClientDefaultModuleMask, ModuleFlags);
    // Visible by default and allowed by 2239.
    for (TModule m : {TModule::Terminal, TModule::Fax, TModule::MailClient, TModule::TelnetClient, TModule::PositionReport}) {
        SCOPED_TRACE(int(m));
        EXPECT_TRUE(Available(m));
    }
    // Hidden by default, or not in the mask (HF server, sync client, shadow mail).
    for (TModule m : {TModule::HFServer, TModule::MailServer, TModule::PacketClient, TModule::PacketServer,
                      TModule::TelnetServer, TModule::SyncClient, TModule::ShadowMail}) {
        SCOPED_TRACE(int(m));
        EXPECT_FALSE(Available(m));
    }
    EXPECT_TRUE(Flags(ModuleFlags, TModule::Terminal).OwnTaskbar);
    EXPECT_FALSE(Flags(ModuleFlags, TModule::MailClient).OwnTaskbar);

    // Turns several defaults round. The flags keep their old values until SetUpModuleFlags runs
    // again below.
    UserIni->WriteBool("Modules", "MailServer1 Visible", true);
    UserIni->WriteBool("Modules", "Terminal1 Visible", false);
    UserIni->WriteBool("Modules", "MailClient1 Taskbar", true);
    UserIni->WriteBool("Mail Client", "Auto Check", true);
    UserIni->WriteBool("Telnet Client", "Auto Check", true);  // the older key is the default
    UserIni->WriteBool("Shadow Mail", "Shadow Mail Enabled", true);
    // The client default has no shadow mail bit, so it is added here. The Shadow Mail Enabled key
    // alone would not make the module available.
    SetUpModuleFlags(*UserIni, ClientDefaultModuleMask | kModuleShadowMail, ModuleFlags);
    EXPECT_TRUE(Available(TModule::MailServer));
    EXPECT_FALSE(Available(TModule::Terminal));
    EXPECT_TRUE(Flags(ModuleFlags, TModule::MailClient).OwnTaskbar);
    EXPECT_TRUE(Flags(ModuleFlags, TModule::MailClient).AutoMode);
    EXPECT_TRUE(Flags(ModuleFlags, TModule::TelnetClient).AutoMode);
    EXPECT_FALSE(Flags(ModuleFlags, TModule::Terminal).AutoMode);
    EXPECT_TRUE(Available(TModule::ShadowMail));
    // The ini is unchanged and only the mask bit is gone. The second run must also take back the
    // Available flag that the first one set.
    SetUpModuleFlags(*UserIni, ClientDefaultModuleMask, ModuleFlags);
    EXPECT_FALSE(Available(TModule::ShadowMail));  // not without its mask bit
}

TEST_F(MainSettingsModules, AutostartPendingRules)
{
    // Autostart is asked for three modules, but the mail server is hidden by default. Its request
    // must therefore have no effect.
    UserIni->WriteBool("Modules", "Terminal1 Autostart", true);
    UserIni->WriteBool("Modules", "Fax1 Autostart", true);
    UserIni->WriteBool("Modules", "MailServer1 Autostart", true);  // not available
    UserIni->WriteBool("Position Report", "Data Input Enabled", true);
    SetUpModuleFlags(*UserIni, ClientDefaultModuleMask, ModuleFlags);

    // The second argument tells whether there is a valid callsign. Without one the terminal is
    // held back, while the fax may still start.
    MarkAutostartPending(*UserIni, false, ModuleFlags);
    EXPECT_FALSE(Flags(ModuleFlags, TModule::Terminal).AutostartPending);  // no valid callsign
    EXPECT_TRUE(Flags(ModuleFlags, TModule::Fax).AutostartPending);
    EXPECT_FALSE(Flags(ModuleFlags, TModule::MailServer).AutostartPending);
    EXPECT_TRUE(Flags(ModuleFlags, TModule::PositionReport).AutostartPending);  // data input on
    // Runs on the same flags without a new SetUpModuleFlags, so a module held back earlier can
    // still become pending once the callsign is valid.
    MarkAutostartPending(*UserIni, true, ModuleFlags);
    EXPECT_TRUE(Flags(ModuleFlags, TModule::Terminal).AutostartPending);
}

TEST_F(MainSettingsModules, ModulesMenuHiddenWhenOnlyTheFaxWithoutPtcModem)
{
    // Hides four of the five modules that are visible by default, which leaves only the fax.
    for (const char* key : {"Terminal1 Visible", "MailClient1 Visible", "TelnetClient1 Visible", "PosReport1 Visible"})
        UserIni->WriteBool("Modules", key, false);
    SetUpModuleFlags(*UserIni, ClientDefaultModuleMask, ModuleFlags);
    // Without this precondition the menu could be hidden just because no module is left, and the
    // next check would prove nothing.
    ASSERT_TRUE(Available(TModule::Fax));
    EXPECT_FALSE(ModulesMenuVisible(ModuleFlags, false));
    EXPECT_TRUE(ModulesMenuVisible(ModuleFlags, true));
}

// The Tools menu's modem commands follow the modem type, read with the terminal's type as default.
TEST_F(MainSettingsValues, ModemToolsFollowTheModemType)
{
    // The two menu entries are decided separately: a PTC-IIusb gets the firmware update but no
    // modem log, while a DR-7800 gets both.
    const struct {
        const char* Type;
        bool Firmware;
        bool Log;
    } cases[] = {
        {"PTC-IIusb", true, false}, {"DR-7800", true, true}, {"local loop", true, true},
        {"KAM", false, false},      {"None", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        EXPECT_EQ(FirmwareUpdateMenuVisible(c.Type), c.Firmware);
        EXPECT_EQ(ModemLogMenuVisible(c.Type), c.Log);
    }
    // Only the terminal's type is stored at first, so it serves as the answer. Once the Hardware
    // section has its own type, that one wins.
    CommonIni->WriteString("HF Terminal-1", "DecoderType", "DR-7400");
    EXPECT_EQ(ToolsMenuModemType(*CommonIni), QByteArrayLiteral("DR-7400"));
    CommonIni->WriteString("Hardware", "DecoderType", "PK-232");
    EXPECT_EQ(ToolsMenuModemType(*CommonIni), QByteArrayLiteral("PK-232"));
}

TEST_F(MainSettingsValues, PrintSetupParsing)
{
    // Margins are stored in thousandths and keep their order, so 500,250,500,250 gives 0.5, 0.25,
    // 0.5, 0.25.
    double m[4];
    ASSERT_TRUE(ParsePrintMargins("500,250,500,250", m));
    EXPECT_DOUBLE_EQ(m[0], 0.5);
    EXPECT_DOUBLE_EQ(m[1], 0.25);
    EXPECT_DOUBLE_EQ(m[2], 0.5);
    EXPECT_DOUBLE_EQ(m[3], 0.25);
    // Exactly four numbers are accepted. A refused text must leave four zeros: "1,2,3,4,5" may not
    // leave 1 to 4 behind, nor may "500,250,500" keep the margins of the good text above.
    for (const char* bad : {"500,250,500", "a,b,c,d", "", "1,2,3,4,5"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParsePrintMargins(bad, m));
        EXPECT_EQ(m[0] + m[1] + m[2] + m[3], 0.0);
    }
    TPrintSetup setup;
    EXPECT_TRUE(ParsePrintFont("Arial,12,Bold", setup));
    EXPECT_EQ(setup.FontName, "Arial");
    EXPECT_EQ(setup.FontSize, 12);
    // A size that is not a number makes the call fail, but the font name can still be used
    // afterwards.
    EXPECT_FALSE(ParsePrintFont("Arial,big", setup));
    EXPECT_EQ(setup.FontName, "Arial");
}

TEST_F(MainSettingsValues, PseudoCallsignsStampAndAdminUnlock)
{
    // Required names that are missing go in front of the operator's own. If they are present in
    // whatever order, the text is left as it is.
    EXPECT_EQ(CompletePseudoCallsigns("QTH,SYSTEM"), "Email,Veruv,Brevanters,QTH,SYSTEM");
    EXPECT_EQ(CompletePseudoCallsigns("Veruv,Email,Brevanters"), "Veruv,Email,Brevanters");

    const QByteArray current = "[Brevant 3.5.054]";
    // A stamp is replaced when its name is the program's, compared without regard to case,
    // whatever the old version. A stamp the operator made up, such as [MyBoat], is kept.
    EXPECT_EQ(RenewRoutingStamp("[Brevant 3.4.002]", "Brevant", current), current);
    EXPECT_EQ(RenewRoutingStamp("[brevant 3.4]", "Brevant", current), current);
    EXPECT_EQ(RenewRoutingStamp("[MyBoat]", "Brevant", current), "[MyBoat]");

    UserIni->WriteString("AutoAnswer", "MyRoutingStampID", "[Brevant 3.4.002]");
    UserIni->WriteString("Passwords", "Admin Name", "Skipper");
    // The admin password is derived from the admin name, so the pair unlocks only when the stored
    // password matches the stored name.
    UserIni->WriteString("Passwords", "Admin Password", AdminPasswordFor("Skipper"));
    ReadCreateSettings(*UserIni, *CommonIni, MainSettings);
    EXPECT_EQ(MainSettings.MyRoutingStampID, current);
    // The renewed stamp is also written back to the ini, so the setting and the value in memory
    // agree.
    EXPECT_EQ(UserIni->ReadString("AutoAnswer", "MyRoutingStampID", {}), current);
    EXPECT_TRUE(MainSettings.AdminUnlocked);
    EXPECT_EQ(AdminPasswordFor("Skipper").size(), 8);
    // The derivation depends on the case of the name, so changing Skipper to skipper makes the old
    // password useless.
    EXPECT_NE(AdminPasswordFor("Skipper"), AdminPasswordFor("skipper"));
    // No pseudo callsigns were stored here, so this is the default list. Only its beginning is
    // fixed, and more names may follow.
    EXPECT_TRUE(MainSettings.PseudoCallsigns.startsWith("Email,Veruv,Brevanters,QTH,SYSTEM"));
    EXPECT_EQ(MainSettings.ReservedAddresses, "INQUIRY,query@,Shadow@loggrove.org");
    // The internet access module is shown once, on the first start.
    EXPECT_TRUE(UserIni->ReadBool("Modules", "TelnetClient1 Visible", false));
    // Only the presence of a value is checked, not its text.
    EXPECT_FALSE(UserIni->ReadString("Settings", "Telnet Client Enabled", {}).isEmpty());

    UserIni->WriteString("Passwords", "Admin Password", "");
    UserIni->WriteString("Passwords", "Admin Name", "");
    // AdminUnlocked is still true from the read above, so this read has to reset it and not merely
    // leave it alone.
    ReadCreateSettings(*UserIni, *CommonIni, MainSettings);
    EXPECT_FALSE(MainSettings.AdminUnlocked);  // no name and no password unlock nothing
}

TEST_F(MainSettingsValues, HousekeepingTimes)
{
    // Intervals are hours and minutes expressed as a fraction of a day: 02:30 is 150 minutes out
    // of 1440. Unreadable text falls back to one hour, 1/24.
    EXPECT_DOUBLE_EQ(ParseHousekeepingInterval("02:30"), 150.0 / 1440);
    EXPECT_DOUBLE_EQ(ParseHousekeepingInterval("00:05"), 5.0 / 1440);
    EXPECT_DOUBLE_EQ(ParseHousekeepingInterval("soon"), 1.0 / 24);
    const TDateTime tenOClock = EncodeDateTime(2026, 5, 1, 10, 0);
    // At ten o'clock 03:00 has already passed, so the next cleaning is tomorrow. 11:00 is still
    // ahead and stays on the same day.
    EXPECT_DOUBLE_EQ(NextCleaningTime("03:00", tenOClock), EncodeDateTime(2026, 5, 2, 3, 0));
    EXPECT_DOUBLE_EQ(NextCleaningTime("11:00", tenOClock), EncodeDateTime(2026, 5, 1, 11, 0));
    // The result 0 stands for no cleaning time. It covers an hour out of range as well as an empty
    // setting.
    EXPECT_EQ(NextCleaningTime("25:00", tenOClock), 0);
    EXPECT_EQ(NextCleaningTime("", tenOClock), 0);
}

TEST_F(MainSettingsValues, ShowStepReadsScheduleAndFrequencyUpdate)
{
    UserIni->WriteString("HouseKeeping", "CleaningTime", "03:00");
    UserIni->WriteString("HouseKeeping", "Interval", "garbage");
    // The content does not matter for this check, since a schedule counts as available when the
    // file is there.
    ASSERT_TRUE(Write(root_ + "Skedfile.txt", "x"));
    UserIni->WriteBool("AutoAnswer", "Auto Call Enabled", true);
    ASSERT_TRUE(Write(root_ + "FreqLst0.rtf", "new"));
    ASSERT_TRUE(Write(root_ + "FreqLst0.txt", "old"));
    // A fixed time is passed in, so the expected cleaning date does not depend on the day the test
    // runs.
    const TDateTime now = EncodeDateTime(2026, 5, 1, 10, 0);
    ReadShowSettings(*UserIni, *CommonIni, now, MainSettings);
    EXPECT_DOUBLE_EQ(MainSettings.NextCleaning, EncodeDateTime(2026, 5, 2, 3, 0));
    EXPECT_DOUBLE_EQ(MainSettings.HousekeepingInterval, 1.0 / 24);
    EXPECT_TRUE(MainSettings.AutocallScheduleAvailable);
    EXPECT_TRUE(MainSettings.AutoStandbyEnabled);
    EXPECT_FALSE(MainSettings.AutoCallEnabled);  // only with the override
    EXPECT_EQ(MainSettings.FreqListUpdateFile, root_ + "FreqLst0.rtf");
    // With both forms of the frequency list present, the rtf file is chosen as the update and the
    // txt file is deleted.
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "FreqLst0.txt")));
    EXPECT_EQ(MainSettings.MessageSizeLimit, 10000);
}

TEST_F(MainSettingsFolders, FolderSetsKeepOnlyExistingFolders)
{
    ASSERT_TRUE(CreateFolderPath(root_ + "A/"));
    ASSERT_TRUE(CreateFolderPath(root_ + "B/"));
    // Semicolon and comma both separate names. Names are taken relative to the data root, the
    // missing folder is dropped, and the second A is not added again.
    EXPECT_EQ(ExistingFolders("A;Missing,B;A"), QByteArrayList({root_ + "A/", root_ + "B/"}));

    InBoxFolder = root_ + "A/";
    // Gone is not created, so the outbox must drop out of the default list of open folders below.
    OutBoxFolder = root_ + "Gone/";
    BullFolder = root_ + "B/";
    AutoSendFolder = root_ + "AutoSend/";
    UserIni->WriteString("Folders", "HiddenFolders-3", "B;Missing");
    UserIni->WriteString("Folders", "NewMessageFolders", "old");
    ReadFolderSets(*UserIni, false);
    // Missing is dropped from the stored list, but the AutoSend folder is added although this test
    // never creates it.
    EXPECT_EQ(HiddenFolders.Items(), QByteArrayList({root_ + "B/", root_ + "AutoSend/"}));
    EXPECT_EQ(OpenFolders.Items(), QByteArrayList({root_ + "A/", root_ + "B/"}));  // default list
    EXPECT_EQ(NewMessageFolders.Count(), 0);
    // The read removes this key. Shutdown saves the set under "New Message Folders", written with
    // spaces.
    EXPECT_FALSE(UserIni->ValueExists("Folders", "NewMessageFolders"));
    // The sets are global and outlive the fixture's ini, so they are emptied for the tests that
    // follow.
    HiddenFolders.Clear();
    OpenFolders.Clear();
}

TEST_F(MainSettingsFolders, FolderNamesWithSeparatorsSurviveTheSettings)
{
    // These names contain the characters that separate list items, so a plain joined list would
    // break them apart when read.
    const QByteArrayList folders = {root_ + "Inbox/Odd a=b;c/", root_ + "Plain/", root_ + "x, y/"};
    for (const QByteArray& folder : folders)
        ASSERT_TRUE(CreateFolderPath(folder));
    // FolderSetText and ExistingFolders must stay a matching pair: what one wraps the other
    // unwraps, with the order kept.
    const QByteArray text = FolderSetText(folders);
    EXPECT_EQ(ExistingFolders(text), folders) << text.constData();
    // Older lists without wrapped items read as before.
    EXPECT_EQ(ExistingFolders("Plain/; Inbox/Odd a=b"), QByteArrayList{root_ + "Plain/"});
}
