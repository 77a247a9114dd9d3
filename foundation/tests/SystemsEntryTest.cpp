/*
 * Checks how a network's settings travel between its ini file and a TSystemsEntry. Reading
 * combines defaults that depend on the network name with the file's keys and applies the rules of
 * some networks; saving writes the callsign and the owned keys that differ from the defaults.
 * Reading also moves old station lists to StationsIni and picks the security file. The fixture
 * points the user root, the settings stores and the debug log at a temporary folder and restores
 * them afterwards. A test puts its files below root_ before calling Read and looks at them again
 * after SaveToIni.
 */
#include "SystemsEntry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SystemsList.h"

namespace {

QByteArray SystemsData(const char* name)
{
    return QByteArray(BREVANT_TEST_DATA) + "systems/" + name;
}

QByteArray ReadAll(const QByteArray& fileName)
{
    QFile file(QString::fromLocal8Bit(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A failed ASSERT ends just this helper, not the test. The file is closed on return, so an entry
// can read the content at once.
void WriteAll(const QByteArray& fileName, const QByteArray& content)
{
    QFile file(QString::fromLocal8Bit(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Qt reports the rights of the current user beside those of the owner, so both pairs are listed.
// The test for equality makes a right of the group or of others fail.
bool OwnerOnly(const QByteArray& fileName)
{
    return QFile::permissions(QString::fromLocal8Bit(fileName)) ==
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// A per-user root in a temporary folder, with the settings stores and the debug log there.
class SystemsEntryTest : public ::testing::Test
{
protected:
    // The root is set before the stores are made and the log is named, and the old values are kept
    // for TearDown. The trailing slash lets file names be appended to root_ directly.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedLevel_ = DebugLevel.load();
        savedLog_ = DebugLogFileName();
        DebugLevel = 20;
        SetDebugLogFileName(root_ + "Debug.log");
    }

    void TearDown() override
    {
        // Flushed while the log name still points into the temporary folder, so that lines of this
        // test do not end up in the restored log. The stores go before the root they were made for
        // is changed back.
        FlushDebugLog(true);
        SetDebugLogFileName(savedLog_);
        DebugLevel = savedLevel_;
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    QByteArray Log()
    {
        FlushDebugLog(true);
        return ReadAll(root_ + "Debug.log");
    }

    // The file name has no folder; the entry looks for it below UserRootPath. A file that does not
    // exist is no error and leaves the defaults.
    std::unique_ptr<TSystemsEntry> Read(const QByteArray& fileName, const QByteArray& name)
    {
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni(fileName, name);
        return entry;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray savedRoot_;
    QByteArray savedLog_;
    int savedLevel_ = 0;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

} // namespace

TEST_F(SystemsEntryTest, DefaultsByNetworkName)
{
    struct Case {
        const char* name;
        const char* modes;
        const char* defaultModes;
        const char* emailGate;
        // A sum of bits, as the AddressTypes test shows: 54 is Email, Radio, Bulletin and NTS
        // together, 2 is Email alone.
        int addressTypes;
        int dupDays;
        const char* telnetPassword;
        bool postToSystem;
        bool allowProtocolChoice;
        bool passwordSupported;
        bool passwordCheckAllowed;
        int secureLevel;
        bool wl2k;
        const char* domains;
        quint32 modules;
    };
    // The rows Ham, WL2K and winlink differ in PostToSystem alone, apart from the name. Each row
    // has a file name of its own, so no file exists yet when its entry is read.
    const Case cases[] = {
        {"Ham", "PACTOR,ROBUST,GTOR,CLOVER", "PACTOR1,PACTOR2,ROBUST,GTOR,CLOVER", "Veruv", 54, 14, "QRVPORTAL",
         false, true, true, false, 0, true, Wl2kMailDomain, 2239},
        {"WL2K", "PACTOR,ROBUST,GTOR,CLOVER", "PACTOR1,PACTOR2,ROBUST,GTOR,CLOVER", "Veruv", 54, 14, "QRVPORTAL",
         true, true, true, false, 0, true, Wl2kMailDomain, 2239},
        {"winlink", "PACTOR,ROBUST,GTOR,CLOVER", "PACTOR1,PACTOR2,ROBUST,GTOR,CLOVER", "Veruv", 54, 14,
         "QRVPORTAL", true, true, true, false, 0, true, Wl2kMailDomain, 2239},
        {"Tidewick", "Pactor,Robust", "Pactor,Robust", "Email", 2, 3, "", true, false, true, false, 2, false,
         TidewickMailDomain, 3239},
        {"MARS", "Pactor", "Pactor", "Veruv", 6, 3, "", true, true, false, true, 0, true, "", 45},
        {"USCG", "SITOR", "SITOR", "Veruv", 6, 3, "", false, true, false, false, 0, false, "", 5},
        {"Globe", "Pactor", "Pactor", "INT", 6, 3, "", false, true, false, true, 0, false, "", 5},
        {"Mobile", "Pactor", "Pactor", "", 6, 3, "", false, true, false, true, 0, false, "", 5},
        {"Thornval", "Pactor", "Pactor", "Veruv", 6, 3, "", false, true, false, true, 0, false, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Read("System." + QByteArray(c.name) + ".ini", c.name);
        const bool ham = IsHamFamilyName(c.name);
        EXPECT_EQ(e->Name, c.name);
        EXPECT_FALSE(e->Server);
        EXPECT_EQ(e->Modes, c.modes);
        EXPECT_EQ(e->DefaultModes, c.defaultModes);
        EXPECT_EQ(e->EmailGate, c.emailGate);
        EXPECT_EQ(e->AddressTypes, c.addressTypes);
        EXPECT_EQ(e->DupCheckDays, c.dupDays);
        EXPECT_EQ(e->TelnetPassword, c.telnetPassword);
        EXPECT_EQ(e->UseTelnetPassword, ham);
        EXPECT_EQ(e->PostToSystem, c.postToSystem);
        EXPECT_EQ(e->AllowProtocolChoice, c.allowProtocolChoice);
        EXPECT_EQ(e->SystemPasswordSupported, c.passwordSupported);
        EXPECT_EQ(e->PasswordCheckAllowed, c.passwordCheckAllowed);
        EXPECT_EQ(e->SecureConnectionSupported, c.secureLevel != 0);
        EXPECT_EQ(e->SecureConnectionEnabled, c.secureLevel != 0);
        EXPECT_EQ(e->SecureConnectionLevel, c.secureLevel);
        EXPECT_EQ(e->WL2KSystem, c.wl2k);
        EXPECT_EQ(e->Domains, c.domains);
        EXPECT_EQ(e->Modules, c.modules);
        EXPECT_EQ(e->SendTrailingID, ham);
        EXPECT_EQ(e->AutoRegister, ham);
        EXPECT_EQ(e->RStamps, ham);
        EXPECT_EQ(e->CWIDPermitted, ham);
        EXPECT_FALSE(e->CWIDEnabled);
        EXPECT_EQ(e->ProtocolLevel, 4);
        EXPECT_FALSE(e->ProtocolReceiveFirst);
        EXPECT_TRUE(e->BBSEnable);
        EXPECT_TRUE(e->SendCallerID);
        EXPECT_TRUE(e->SendQTH);
        EXPECT_FALSE(e->AutoScanStart);
        EXPECT_FALSE(e->MustCheckPassword);

        // Nothing differs from the defaults: the file gets the callsign alone.
        e->Callsign = "Q1ABC";
        // A default left out of the file is worked out again at the next read, so a default
        // changed later still reaches users who did not touch the setting.
        e->SaveToIni();
        EXPECT_EQ(ReadAll(root_ + "System." + c.name + ".ini"), ReadAll(SystemsData("callsign-only.ini")));
        EXPECT_TRUE(OwnerOnly(root_ + "System." + c.name + ".ini"));
    }
}

TEST_F(SystemsEntryTest, PerUserProtocolDefaults)
{
    // The user's own settings act as defaults here: they reach the entry, and the save leaves them
    // out because nothing differs. Callsign is written even when it is empty.
    UserIni->WriteInteger("Setup", "FBB Protocol Level (2.x)", 2);
    UserIni->WriteBool("Setup", "FBB Receive First", true);
    auto e = Read("System.Other.ini", "Other");
    EXPECT_EQ(e->ProtocolLevel, 2);
    EXPECT_TRUE(e->ProtocolReceiveFirst);
    e->SaveToIni();
    EXPECT_EQ(ReadAll(root_ + "System.Other.ini"), "[Settings]\r\nCallsign=\r\n");
}

TEST_F(SystemsEntryTest, NetworkRulesOnReading)
{
    // For Ham, Modes gains GTor and Clover, the gate goes back to Veruv and the password check is
    // turned off. PasswordAllowed=0 takes away password support, and the stored LogonPassword is
    // dropped with it.
    WriteAll(root_ + "System.Ham.ini",
             "[Settings]\r\nModes=Pactor\r\nEmail Gate=INT\r\nMust Check Password=1\r\n"
             "PasswordAllowed=0\r\nLogonPassword=old\r\n");
    auto ham = Read("System.Ham.ini", "Ham");
    EXPECT_EQ(ham->Modes, "Pactor,GTor,Clover");
    EXPECT_EQ(ham->EmailGate, "Veruv");
    EXPECT_FALSE(ham->MustCheckPassword);
    EXPECT_FALSE(ham->SystemPasswordSupported);
    EXPECT_EQ(ham->SystemPassword, "");

    // A list that already names the three modes stays as written, in its own case and order.
    // Without PasswordAllowed=0, LogonPassword is read as SystemPassword.
    WriteAll(root_ + "System.WL2K.ini", "[Settings]\r\nModes=pactor,clover,gtor\r\nLogonPassword=old\r\n");
    auto wl2k = Read("System.WL2K.ini", "WL2K");
    EXPECT_EQ(wl2k->Modes, "pactor,clover,gtor");
    EXPECT_EQ(wl2k->SystemPassword, "old");

    // Robust is added to Modes, but the gate may differ from the default Email. Level 1 is not the
    // default of 2 either, so the save has to write both for the second read to find them.
    WriteAll(root_ + "System.Tidewick.ini",
             "[Settings]\r\nModes=Pactor\r\nEmail Gate=INT\r\nSecure Connection Level=1\r\n");
    auto tidewick = Read("System.Tidewick.ini", "Tidewick");
    EXPECT_EQ(tidewick->Modes, "Pactor,Robust");
    EXPECT_EQ(tidewick->EmailGate, "INT");
    EXPECT_EQ(tidewick->SecureConnectionLevel, 1);
    tidewick->SaveToIni();
    auto again = Read("System.Tidewick.ini", "Tidewick");
    EXPECT_EQ(again->EmailGate, "INT");
    EXPECT_EQ(again->SecureConnectionLevel, 1);

    // USCG supports neither passwords nor secure connections, so these three keys have no effect.
    WriteAll(root_ + "System.USCG.ini",
             "[Settings]\r\nSystemPasswordSupported=1\r\nMust Check Password=1\r\nSecure Connection Level=2\r\n");
    auto uscg = Read("System.USCG.ini", "USCG");
    EXPECT_FALSE(uscg->SystemPasswordSupported);
    EXPECT_FALSE(uscg->MustCheckPassword);
    EXPECT_FALSE(uscg->SecureConnectionSupported);
    EXPECT_EQ(uscg->SecureConnectionLevel, 0);

    // Must Check Password=1 holds here, unlike for Ham and USCG, and CWID enabled=1 comes with
    // CWIDPermitted set.
    WriteAll(root_ + "System.Other.ini", "[Settings]\r\nCWID enabled=1\r\nMust Check Password=1\r\n");
    auto other = Read("System.Other.ini", "Other");
    EXPECT_TRUE(other->CWIDPermitted);
    EXPECT_TRUE(other->MustCheckPassword);
}

// Keys the entry does not own survive a save; owned keys are written in their order when they
// differ from the defaults; the result reads back the same.
TEST_F(SystemsEntryTest, SaveKeepsUnrelatedKeys)
{
    WriteAll(root_ + "System.Ham.ini", ReadAll(SystemsData("ham-before.ini")));
    auto e = Read("System.Ham.ini", "Ham");
    EXPECT_EQ(e->Modes, "Pactor,GTor,Clover");
    EXPECT_FALSE(e->BBSEnable);
    EXPECT_EQ(e->AddressTypes, 34);
    EXPECT_FALSE(e->SendQTH);
    e->FriendlyName = "Ship Q1ABC";
    e->ScanList = "HF";
    e->SystemPassword = "s3cret";
    e->Modified = true;
    e->SaveToIni();
    EXPECT_FALSE(e->Modified);
    EXPECT_EQ(ReadAll(root_ + "System.Ham.ini"), ReadAll(SystemsData("ham-after.ini")));

    auto back = Read("System.Ham.ini", "Ham");
    EXPECT_FALSE(back->BBSEnable);
    EXPECT_EQ(back->AddressTypes, 34);
    EXPECT_EQ(back->Modes, "Pactor,GTor,Clover");
    EXPECT_EQ(back->FriendlyName, "Ship Q1ABC");
    EXPECT_EQ(back->SystemPassword, "s3cret");
    EXPECT_EQ(back->ScanList, "HF");
    EXPECT_FALSE(back->SendQTH);
    EXPECT_EQ(back->SystemIni->ReadString("Settings", "Custom Key", {}), "keep me");
    EXPECT_EQ(GetOwnCallsignPassword(*back), "pw");
    EXPECT_FALSE(Log().contains("s3cret"));
}

TEST_F(SystemsEntryTest, ServerFiles)
{
    // The prefix "Server." makes the entry a server without a Server key, so the save below does
    // not write one. System.Relay.ini needs Server=1 to say so, and there the key is kept.
    auto base = Read("Server.Base.ini", "Base");
    EXPECT_TRUE(base->Server);
    EXPECT_TRUE(base->AutoScanStart);
    EXPECT_TRUE(base->UserListVisible);
    // A server system has the server windows (gateway, HF server, sync among them) unless its file
    // names its own set.
    EXPECT_EQ(base->Modules, ServerSystemModules);
    EXPECT_TRUE(base->Modules & kModuleTelnetServer);
    EXPECT_TRUE(base->Modules & kModuleHFServer);
    EXPECT_TRUE(base->Modules & kModuleSyncClient);
    base->Callsign = "Q3BBS";
    base->SaveToIni();
    EXPECT_EQ(ReadAll(root_ + "Server.Base.ini"), "[Settings]\r\nCallsign=Q3BBS\r\n");
    WriteAll(root_ + "Server.Own.ini", "[Settings]\r\nModules=64\r\n");
    auto own = Read("Server.Own.ini", "Own");
    EXPECT_EQ(own->Modules, 64u);
    own->SaveToIni();
    EXPECT_EQ(ReadAll(root_ + "Server.Own.ini"), "[Settings]\r\nCallsign=\r\nModules=64\r\n");

    WriteAll(root_ + "System.Relay.ini", "[Settings]\r\nServer=1\r\n");
    auto relay = Read("System.Relay.ini", "Relay");
    EXPECT_TRUE(relay->Server);
    relay->SaveToIni();
    EXPECT_EQ(ReadAll(root_ + "System.Relay.ini"), "[Settings]\r\nServer=1\r\nCallsign=\r\n");

    // A fresh entry without a file gets "System.<name>.ini".
    TSystemsEntry fresh;
    // These values match the Thornval row of DefaultsByNetworkName. A member left at its initial
    // value, such as Modules at 0, would differ from the defaults and add a key to the file.
    fresh.Name = "New";
    fresh.Modules = 5;
    fresh.DupCheckDays = 3;
    fresh.EmailGate = "Veruv";
    fresh.Modes = fresh.DefaultModes = "Pactor";
    fresh.AddressTypes = 6;
    fresh.AllowProtocolChoice = true;
    fresh.ProtocolLevel = 4;
    fresh.BBSEnable = true;
    fresh.SaveToIni();
    EXPECT_EQ(ReadAll(root_ + "System.New.ini"), "[Settings]\r\nCallsign=\r\n");
}

TEST_F(SystemsEntryTest, OldStationsMoveToStationsFile)
{
    // Q4BBS, which has nothing before its comma, and the "Last  Ham" line are dropped; the other
    // two stations go to the section Ham of StationsIni. The frequency list stays where it is.
    WriteAll(root_ + "Client.Ham.ini",
             "[Settings]\r\nCallsign=Q1ABC\r\n[Stations]\r\nQ3BBS=14.1,HF\r\nLast  Ham=Q3BBS\r\n"
             "Q4BBS=,none\r\nQ5BBS=7.1\r\n[Frequency List]\r\nHF=Q3BBS\r\n");
    auto e = Read("Client.Ham.ini", "Ham");
    EXPECT_FALSE(e->SystemIni->SectionExists("Stations"));
    EXPECT_TRUE(e->SystemIni->SectionExists("Frequency List"));
    QByteArrayList lines;
    StationsIni->ReadSectionValues("Ham", lines);
    EXPECT_EQ(lines, QByteArrayList({"Q3BBS=14.1,HF", "Q5BBS=7.1"}));
    EXPECT_EQ(StationsIni->FileName(), root_ + "Stations.ini");

    // A long list passes the 16 KB of names and 2,047 characters of value a read gives: all of it
    // moves before the section is erased.
    QByteArray big = "[Settings]\r\nCallsign=Q1ABC\r\n[Stations]\r\n";
    // The names of these stations alone come to 22,890 characters, more than 16 KB, and the value
    // of Q9LONG below is longer than 2,047.
    for (int i = 0; i < 3000; ++i)
        big += "Q" + QByteArray::number(i) + "BBS=14.1,HF\r\n";
    big += "Q9LONG=" + QByteArray(3000, 'x') + "\r\nQ1BBS=second spelling ignored\r\n";
    WriteAll(root_ + "Client.Big.ini", big);
    auto b = Read("Client.Big.ini", "Big");
    EXPECT_FALSE(b->SystemIni->SectionExists("Stations"));
    StationsIni->ReadWholeSection("Big", lines);
    // 3000 numbered stations and Q9LONG make 3001. The second Q1BBS adds no line, and the first
    // value wins.
    ASSERT_EQ(lines.size(), 3001);
    EXPECT_EQ(lines.at(2999), QByteArray("Q2999BBS=14.1,HF"));
    EXPECT_EQ(lines.last(), "Q9LONG=" + QByteArray(3000, 'x'));
    EXPECT_EQ(StationsIni->ReadString("Big", "Q1BBS", {}), QByteArray("14.1,HF"));
}

TEST_F(SystemsEntryTest, SecurityFiles)
{
    // Neither file: null.ini, deleted again when an entry is freed.
    {
        auto e = Read("System.Ham.ini", "Ham");
        ASSERT_TRUE(e->SecurityIni);
        EXPECT_EQ(e->SecurityIni->FileName(), root_ + "null.ini");
        // Writing creates null.ini on disk. The end of this block frees the entry, which has to
        // delete the file again.
        e->SecurityIni->WriteString("SecureLink", "SecurityLevel", "1");
        EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(root_ + "null.ini")));
    }
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(root_ + "null.ini")));

    // A plain file is used and made owner-only.
    WriteAll(root_ + "Security.Ham.ini", "[SecureLink]\r\nSecurityLevel=2\r\n");
    QFile::setPermissions(QString::fromLocal8Bit(root_ + "Security.Ham.ini"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    auto ham = Read("System.Ham.ini", "Ham");
    EXPECT_EQ(ham->SecurityIni->ReadInteger("SecureLink", "SecurityLevel", 0), 2);
    EXPECT_TRUE(OwnerOnly(root_ + "Security.Ham.ini"));

    // Copies share the one object.
    TSystemsEntry copy;
    copy.Assign(*ham);
    EXPECT_EQ(copy.SecurityIni.get(), ham->SecurityIni.get());
}

TEST_F(SystemsEntryTest, EncryptedSecurityTwin)
{
    const QByteArray plain = "[SecureLink]\r\nSecurityLevel=3\r\n[LimitedAccess]\r\nEnabled=1\r\n";
    const QByteArray twin = root_ + "Security.Tidewick.(ini)";
    // The twin has the same name with its ending in brackets and holds the text encrypted. Reading
    // the entry decrypts it into Security.Tidewick.ini, deletes the twin and restricts the plain
    // file to its owner.
    WriteAll(twin, EncryptText(plain, 0));
    auto e = Read("System.Tidewick.ini", "Tidewick");
    EXPECT_EQ(e->SecurityIni->FileName(), root_ + "Security.Tidewick.ini");
    EXPECT_EQ(e->SecurityIni->ReadInteger("SecureLink", "SecurityLevel", 0), 3);
    EXPECT_EQ(ReadAll(root_ + "Security.Tidewick.ini"), plain);
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(twin)));
    EXPECT_TRUE(OwnerOnly(root_ + "Security.Tidewick.ini"));
}

// A twin that does not decrypt is kept, logged, and the entry goes on as without a security file.
TEST_F(SystemsEntryTest, UndecryptableSecurityTwinIsKept)
{
    const QByteArray secret = "[SecureLink]\r\nSecurityLevel=3\r\n[Passwords]\r\nQ1ABC Password=hidden\r\n";
    const QByteArray twin = root_ + "Security.MARS.(ini)";
    // Reading the entry does not use this pass phrase, so the decryption has to fail.
    const QByteArray stored = EncryptText(secret, 0, "another pass phrase");
    WriteAll(twin, stored);
    auto e = Read("System.MARS.ini", "MARS");
    EXPECT_EQ(e->SecurityIni->FileName(), root_ + "null.ini");
    // The twin may be the user's sole copy, so it must stay byte for byte the same, and no plain
    // file may appear beside it.
    EXPECT_EQ(ReadAll(twin), stored);
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(root_ + "Security.MARS.ini")));
    const QByteArray log = Log();
    EXPECT_TRUE(log.contains("Security file cannot be decrypted")) << log.constData();
    EXPECT_FALSE(log.contains("hidden"));
}

TEST_F(SystemsEntryTest, OwnCallsignPassword)
{
    struct Case { const char* callsign; const char* passwords; const char* expected; };
    // A # stands for a digit: Q#ABC fits Q1ABC but not QABC, which has no digit there. A # can
    // also cover a run of digits, so Q#AB# fits Q1AB1234, as Q#AB#### does digit by digit. Where
    // two entries fit, the closer one is expected, and these rows list it first.
    const Case cases[] = {
        {"Q1ABC", "Q1ABC Password=own\r\nQ#ABC Password=digit", "own"},
        {"Q1ABC", "Q#ABC Password=digit", "digit"},
        {"Q1AB1234", "Q#AB# Password=run", "run"},
        {"Q1AB1234", "Q#AB#### Password=four\r\nQ#AB# Password=run", "four"},
        {"Q1ABC", "Q2ABC Password=other", ""},
        {"QABC", "Q#ABC Password=digit", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callsign);
        WriteAll(root_ + "System.Other.ini",
                 "[Settings]\r\nCallsign=" + QByteArray(c.callsign) + "\r\n[Passwords]\r\n" + c.passwords + "\r\n");
        auto e = Read("System.Other.ini", "Other");
        EXPECT_EQ(GetOwnCallsignPassword(*e), c.expected);
    }
    // An entry that was not read has no SystemIni to look in and gives an empty password.
    TSystemsEntry empty;
    EXPECT_EQ(GetOwnCallsignPassword(empty), "");
}

TEST_F(SystemsEntryTest, AddressTypes)
{
    // NTS;Email is 32 + 2 = 34 and comes back as Email,NTS, since the text has a fixed order.
    // Comma and semicolon both separate, blanks and case do not matter, and unknown words are
    // skipped. The bit 8 belongs to no name and gives no text.
    EXPECT_EQ(ParseAddressTypes("NTS;Email"), 34);
    EXPECT_EQ(AddressTypesText(34), "Email,NTS");
    EXPECT_EQ(ParseAddressTypes("email, Radio ,junk;BULLETIN"), 22);
    EXPECT_EQ(ParseAddressTypes(""), 0);
    EXPECT_EQ(AddressTypesText(54), "Email,Radio,Bulletin,NTS");
    EXPECT_EQ(AddressTypesText(0), "");
    EXPECT_EQ(AddressTypesText(8), "");
}

TEST_F(SystemsEntryTest, AssignCopiesTheEditedFields)
{
    WriteAll(root_ + "System.Ham.ini", "[Settings]\r\nCallsign=Q1ABC\r\nFSK Amplitude=100\r\n"
                                       "[Frequency Setup]\r\nScan List=HF\r\n");
    auto source = Read("System.Ham.ini", "Ham");
    source->Modified = true;
    TSystemsEntry copy;
    copy.Assign(*source);
    EXPECT_EQ(copy.Name, "Ham");
    EXPECT_EQ(copy.Callsign, "Q1ABC");
    EXPECT_EQ(copy.FSKAmplitude, "100");
    EXPECT_EQ(copy.Modes, source->Modes);
    EXPECT_EQ(copy.TelnetPassword, "QRVPORTAL");
    EXPECT_EQ(copy.AddressTypes, 54);
    EXPECT_EQ(copy.DupCheckDays, 14);
    EXPECT_TRUE(copy.Modified);
    // SystemIni, ScanList, SendTrailingID and Modules are not part of the copy and keep the
    // initial values of a new entry.
    EXPECT_FALSE(copy.SystemIni);
    EXPECT_EQ(copy.ScanList, "");
    EXPECT_FALSE(copy.SendTrailingID);
    EXPECT_EQ(copy.Modules, 0u);

    // Written back through the source, as the options window does.
    copy.Callsign = "Q9ZZZ";
    // The source still has its own SystemIni, so the edited fields are saved from there; the copy
    // has none.
    source->Assign(copy);
    source->SaveToIni();
    EXPECT_EQ(Read("System.Ham.ini", "Ham")->Callsign, "Q9ZZZ");
}

TEST_F(SystemsEntryTest, PasswordsAreStoredEncryptedAndPlainOnesOfOlderFilesRead)
{
    // Values under the plain key names are read as they stand. The save replaces them with
    // encrypted ones under names ending in *, and the next read decrypts those.
    WriteAll(root_ + "System.Ham.ini",
             "[Settings]\r\nCallsign=Q1ABC\r\nSystemPassword=plainpw\r\nTelnetPassword=telpw\r\n");
    auto e = Read("System.Ham.ini", "Ham");
    EXPECT_EQ(e->SystemPassword, "plainpw");
    EXPECT_EQ(e->TelnetPassword, "telpw");
    e->SaveToIni();
    const QByteArray saved = ReadFileToString(root_ + "System.Ham.ini");
    EXPECT_FALSE(saved.contains("plainpw")) << saved.constData();
    EXPECT_FALSE(saved.contains("telpw")) << saved.constData();
    EXPECT_TRUE(saved.contains("SystemPassword*=")) << saved.constData();
    EXPECT_TRUE(saved.contains("TelnetPassword*=")) << saved.constData();
    auto again = Read("System.Ham.ini", "Ham");
    EXPECT_EQ(again->SystemPassword, "plainpw");
    EXPECT_EQ(again->TelnetPassword, "telpw");
}

TEST_F(SystemsEntryTest, ExistingFilesBecomeOwnerOnly)
{
    WriteAll(root_ + "System.Ham.ini", "[Settings]\r\nCallsign=Q1ABC\r\nSystemPassword=pw\r\n");
    QFile::setPermissions(QString::fromLocal8Bit(root_ + "System.Ham.ini"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                              QFileDevice::ReadOther);
    auto e = Read("System.Ham.ini", "Ham");
    // Reading alone must restrict the rights, before a save happens. The save then has to keep
    // them restricted.
    EXPECT_TRUE(OwnerOnly(root_ + "System.Ham.ini"));
    e->SystemPassword = "new";
    e->SaveToIni();
    EXPECT_TRUE(OwnerOnly(root_ + "System.Ham.ini"));
}
