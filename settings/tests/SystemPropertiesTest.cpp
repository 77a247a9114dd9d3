/*
 * Checks how a system's properties are loaded from its ini file, edited and written back,
 * including a rename of that file. The saving tests share one path: files are written to a
 * temporary directory, a TSystemsEntry reads them by bare name, LoadSystemProperties turns the
 * entry into a TSystemProperties, and SaveSystemProperties returns a list of errors that is empty
 * on success. UserRootPath is the state they share: it must point at the directory before an entry
 * is read or saved, and it is put back at the end.
 */
#include "SystemProperties.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

TEST(SystemPropertiesTest, IdStringAndModes)
{
    EXPECT_EQ(JoinIdString("VE3", "W1ABC", "MM"), QByteArrayLiteral("VE3/W1ABC/MM"));
    // With neither prefix nor suffix the result is empty, not the bare callsign.
    EXPECT_EQ(JoinIdString("", "W1ABC", ""), QByteArray());
    QByteArray prefix, suffix;
    // The callsign is matched without regard to letter case, so w1abc still separates VE3 from MM.
    SplitIdString("VE3/W1ABC/MM", "w1abc", prefix, suffix);
    EXPECT_EQ(prefix, QByteArrayLiteral("VE3"));
    EXPECT_EQ(suffix, QByteArrayLiteral("MM"));

    TSystemProperties p;
    std::fill(std::begin(p.Pactor), std::end(p.Pactor), true);
    p.Packet = true;
    EXPECT_EQ(SystemModesText(p), QByteArrayLiteral("Pactor,Packet"));
    // Index n stands for Pactor n+1: clearing 0 and 3 leaves Pactor2 and Pactor3. With the whole
    // array set, as above, the text shortens to plain Pactor.
    p.Pactor[0] = p.Pactor[3] = false;
    p.Packet = false;
    EXPECT_EQ(SystemModesText(p), QByteArrayLiteral("Pactor2,Pactor3"));
}

TEST(SystemPropertiesTest, SaveRenamesAndKeepsGatewayBoxesOff)
{
    QTemporaryDir dir;
    const QByteArray root = UnicodeToAnsi(dir.path()) + '/';
    const QByteArray savedRoot = UserRootPath;
    UserRootPath = root;
    ASSERT_TRUE(WriteStringToFile(root + "System.Ham.ini",
                                  "[Settings]\r\nCallsign=W1ABC\r\nUserList Visible=1\r\n"
                                  "[Gateway]\r\nAttachment Limit=5000\r\n[Frequency List]\r\nK2XY=14100\r\n",
                                  false));
    TSystemsEntry entry;
    entry.ReadFromIni("System.Ham.ini", "Ham");
    TSystemProperties p = LoadSystemProperties(entry, "Acct1");
    EXPECT_TRUE(p.AcceptAttachments);  // default: a limit is set
    EXPECT_TRUE(p.RouteIncomingPop3);  // default: the POP3 account is the default one
    p.Name = "Ham2";
    p.AcceptAttachments = false;
    p.RouteIncomingPop3 = false;
    p.SmtpAccount = "Acct1";
    p.Users = {"K2XY,,,", ""};
    EXPECT_TRUE(SaveSystemProperties(entry, p, "Acct1").isEmpty());
    EXPECT_FALSE(StoredFileExists(root + "System.Ham.ini", false));
    TIniFile2 ini(root + "System.Ham2.ini");
    EXPECT_EQ(ini.ReadString("Frequency List", "K2XY", {}), QByteArrayLiteral("14100"));
    // Acct1 is also the default account passed to the save, so no key is written for it; the
    // fallback "none" shows that the key is absent.
    EXPECT_EQ(ini.ReadString("Gateway", "SMTP Account", "none"), QByteArrayLiteral("none"));

    // A second entry reads the renamed file, so the values checked come from disk. The limit is
    // still 5000, which by default would turn AcceptAttachments on again; the false has to be
    // stored explicitly to survive.
    TSystemsEntry again;
    again.ReadFromIni("System.Ham2.ini", "Ham2");
    const TSystemProperties reloaded = LoadSystemProperties(again, "Acct1");
    EXPECT_FALSE(reloaded.AcceptAttachments);
    EXPECT_FALSE(reloaded.RouteIncomingPop3);
    EXPECT_EQ(reloaded.AttachmentLimit, 5000);

    // A name with path characters is refused with an error, and the file keeps its present name.
    p.Name = "../evil";
    EXPECT_FALSE(SaveSystemProperties(again, p, "Acct1").isEmpty());
    EXPECT_TRUE(StoredFileExists(root + "System.Ham2.ini", false));
    UserRootPath = savedRoot;
}

// The window shows the rows with a callsign first; saving keeps the column line and the other rows.
TEST(SystemPropertiesTest, SaveKeepsUserListColumnLineAndRowsNotShown)
{
    QTemporaryDir dir;
    const QByteArray root = UnicodeToAnsi(dir.path()) + '/';
    const QByteArray savedRoot = UserRootPath;
    UserRootPath = root;
    ASSERT_TRUE(WriteStringToFile(root + "System.Ham.ini", "[Settings]\r\nCallsign=W1ABC\r\n", false));
    ASSERT_TRUE(WriteStringToFile(root + "Userlist.Ham.txt",
                                  "Callsign,Alias,Password,Forwarding\r\nK2XY,Al,pw,\r\n; note\r\nK3AB,Bo,,\r\n",
                                  false));
    TSystemsEntry entry;
    entry.ReadFromIni("System.Ham.ini", "Ham");
    TSystemProperties p = LoadSystemProperties(entry, "Acct1");
    ASSERT_EQ(p.Users, (QByteArrayList{"K2XY,Al,pw,", "K3AB,Bo,,"}));
    p.Users = {"K2XY,Al,new,", ""};  // K3AB removed in the window
    EXPECT_TRUE(SaveSystemProperties(entry, p, "Acct1").isEmpty());
    // The trailing empty field is dropped, so "K2XY,Al,new," is stored as "K2XY,Al,new". The blank
    // row adds no line, and the note stays although the window did not show it.
    EXPECT_EQ(ReadFileToString(root + "Userlist.Ham.txt"), QByteArrayLiteral("Callsign,Alias,Password,Forwarding\r\nK2XY,Al,new\r\n; note\r\n"));
    UserRootPath = savedRoot;
}

// A rename onto the name of another system of the list (in any letter case, a disabled one too)
// is refused and changes nothing; only the letter case of the system's own name may change.
TEST(SystemPropertiesTest, SaveRefusesTheNameOfAnotherSystem)
{
    QTemporaryDir dir;
    const QByteArray root = UnicodeToAnsi(dir.path()) + '/';
    const QByteArray savedRoot = UserRootPath;
    UserRootPath = root;
    {
        // The inner block ends the scoped list before UserRootPath is put back.
        ScopedSystemsList systems;
        // Tidewick's file starts with "Client.", so no System.Tidewick.ini exists. The clash
        // therefore has to be found by name in the list; looking for a file of the new name would
        // miss it.
        const std::pair<const char*, const char*> files[] = {{"System.Ham.ini", "Ham"},
                                                             {"Client.Tidewick.ini", "Tidewick"},
                                                             {"System.Marine.ini", "Marine"}};
        for (const auto& [file, name] : files) {
            ASSERT_TRUE(WriteStringToFile(root + file,
                                          QByteArrayLiteral("[Settings]\r\nCallsign=W1ABC\r\n") +
                                              (QByteArray(name) == "Marine" ? "Disabled=1\r\n" : ""),
                                          false));
            auto entry = std::make_unique<TSystemsEntry>();
            entry->ReadFromIni(file, name);
            systems.List().Add(std::move(entry));
        }
        // A reference to the live entry in the list, so a refused save that changed its name would
        // show up below.
        TSystemsEntry& ham = *systems.List().Entry(0);
        TSystemProperties p = LoadSystemProperties(ham, {});
        for (const char* taken : {"tidewick", "Tidewick", "MARINE"}) {
            SCOPED_TRACE(taken);
            p.Name = taken;
            const QByteArrayList errors = SaveSystemProperties(ham, p, {});
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains("already exists")) << errors[0].constData();
            EXPECT_EQ(ham.Name, QByteArrayLiteral("Ham"));
            EXPECT_TRUE(StoredFileExists(root + "System.Ham.ini", false));
            EXPECT_FALSE(StoredFileExists(root + "System." + QByteArray(taken) + ".ini", false));
        }
        EXPECT_EQ(systems.List().FindByNameDef("Tidewick", nullptr), systems.List().Entry(1));
        // Differs from Ham in letter case alone. The entry must not count as a clash with itself.
        p.Name = "HAM";
        EXPECT_TRUE(SaveSystemProperties(ham, p, {}).isEmpty());
        EXPECT_EQ(ham.Name, QByteArrayLiteral("HAM"));
    }
    UserRootPath = savedRoot;
}
