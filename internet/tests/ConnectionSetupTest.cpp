/*
 * Checks the rules behind the network connection dialog without drawing it, then the store that
 * reads and writes NetworkManager profiles. The rule tests seed a TMemoryEntries, select an entry,
 * edit the public fields and call Close, judging the result by the entries and the write counters.
 * The profile test puts a shell script in place of nmcli and judges the store by the values it
 * parses and by the command lines the script recorded. Settings and scripts live in temporary
 * folders, so the user's own are not touched.
 */
#include <gtest/gtest.h>

#include "ConnectionSetup.h"
#include "DialEntryTestStore.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "IridiumGo.h"
#include "RasDial.h"
#include "SettingsStores.h"

#include <QFile>
#include <QTemporaryDir>

#include <map>

namespace {

// The type is matched in any case, as "MODEM" shows. A refused entry still becomes the selected
// one: the boxes keep the first entry's values while the delete question already names the second.
TEST(ConnectionSetup, EntryChangeLoadsModemEntriesOnly)
{
    TMemoryEntries store;
    store.Entries["Sailmail"] = {"Modem A", "MODEM", "5551234", "sail", "pw"};
    store.Entries["Office VPN"] = {"WAN Miniport", "vpn", "vpn.example.org", "me", "x"};
    TModemSetupRules rules(store);
    ASSERT_TRUE(rules.SelectEntry("Sailmail"));
    EXPECT_EQ(rules.Modem, "Modem A");
    EXPECT_EQ(rules.PhoneNumber, "5551234");
    EXPECT_EQ(rules.LoginName, "sail");
    EXPECT_FALSE(rules.SelectEntry("Office VPN"));
    EXPECT_EQ(rules.PhoneNumber, "5551234") << "a VPN entry leaves the boxes as they were";
    EXPECT_EQ(rules.DeleteQuestion(), "Delete Network Connection \"Office VPN\"?");
}

// Close compares the fields with what was selected and writes phone and device separately from the
// login, which is why the store counts the two kinds of write apart.
TEST(ConnectionSetup, CloseWritesOnlyWhatChanged)
{
    TMemoryEntries store;
    store.Entries["Sailmail"] = {"Modem A", "modem", "5551234", "sail", "Secret"};
    TModemSetupRules rules(store);
    ASSERT_TRUE(rules.SelectEntry("Sailmail"));
    EXPECT_TRUE(rules.Close());
    EXPECT_EQ(store.PropertyWrites + store.CredentialWrites, 0) << "no change: nothing written";

    // Passwords are compared with their case, so this counts as a change and costs one credential
    // write but no property write.
    rules.Password = "secret";  // only the case differs: still a new password
    ASSERT_TRUE(rules.Close());
    EXPECT_EQ(store.PropertyWrites, 0);
    EXPECT_EQ(store.CredentialWrites, 1);
    EXPECT_EQ(store.Entries["Sailmail"].Password, "secret");
    EXPECT_EQ(store.Entries["Sailmail"].User, "sail");

    ASSERT_TRUE(rules.SelectEntry("Sailmail"));
    // An empty field is a value to store here, not a sign to leave the old one. The password, not
    // edited since the selection, must survive the same Close.
    rules.LoginName.clear();
    rules.PhoneNumber = "5559999";
    ASSERT_TRUE(rules.Close());
    EXPECT_EQ(store.Entries["Sailmail"].User, "") << "an empty login clears the stored user name";
    EXPECT_EQ(store.Entries["Sailmail"].Phone, "5559999");
    EXPECT_EQ(store.Entries["Sailmail"].Password, "secret");
}

// A name that exists is only selected and loaded, so creating it again cannot wipe its phone
// number. An unknown name costs one property write, becomes the selected entry and is then the one
// DeleteConnection removes.
TEST(ConnectionSetup, NewConnectionKeepsAnExistingEntry)
{
    TMemoryEntries store;
    store.Entries["Sailmail"] = {"Modem A", "modem", "5551234", "sail", "pw"};
    TModemSetupRules rules(store);
    ASSERT_TRUE(rules.NewConnection("Sailmail"));
    EXPECT_EQ(store.PropertyWrites, 0);
    EXPECT_EQ(store.Entries["Sailmail"].Phone, "5551234");
    EXPECT_EQ(rules.PhoneNumber, "5551234");

    ASSERT_TRUE(rules.NewConnection("Home"));
    EXPECT_EQ(store.Entries.count("Home"), 1u);
    EXPECT_EQ(store.PropertyWrites, 1);
    EXPECT_EQ(rules.Entry, "Home");
    EXPECT_TRUE(rules.DeleteConnection());
    EXPECT_EQ(store.Entries.count("Home"), 0u);
}

// The label is the first parenthesised part of the description: "USB Serial (FTDI) (COM3)" gives
// "(FTDI)". Ports match in any case. A description without parentheses gives the same text as an
// unlisted port, and an empty port gives an empty label.
TEST(ConnectionSetup, PortLabelAndDeviceDefaults)
{
    const QByteArrayList ports = {"COM1=Communications Port (COM1)", "COM3=USB Serial (FTDI) (COM3)", "COM4=Plain"};
    const struct
    {
        const char* port;
        const char* label;
    } cases[] = {{"COM1", "(COM1)"}, {"com3", "(FTDI)"}, {"COM4", "(selected port not found)"},
                 {"COM9", "(selected port not found)"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(PortDescriptionLabel(ports, c.port), QByteArray(c.label));
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The stores have to exist before the first DefaultDeviceSettings call, since the defaults are
    // overlaid with what the user's settings hold.
    ScopedSettingsStores stores(QFile::encodeName(dir.path()) + '/');
    TIridiumGoSettings go = DefaultDeviceSettings("Iridium GO!");
    EXPECT_EQ(go.UserName, "morzy");
    EXPECT_EQ(go.Password, "morzy");
    EXPECT_EQ(go.MinSignal, 5);
    EXPECT_TRUE(go.ShowMinSignal);
    // Only the password is stored, so the user name still comes from the built-in default. The
    // device name is then given in capitals to show that it matches in any case.
    UserIni->WriteString("Dialer", "Optimizer Password", "changed");
    const TIridiumGoSettings router = DefaultDeviceSettings("OPTIMIZER");
    EXPECT_EQ(router.UserName, "ebjswirdwy");
    EXPECT_EQ(router.Password, "changed");
    EXPECT_FALSE(router.ShowMinSignal);
}

// NetworkManager's profiles through a stand-in for its program that answers from fixed profiles and
// records every call.
TEST(ConnectionSetupNmcli, ReadsAndWritesProfilesThroughTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The script appends its arguments to its own path plus ".calls", one call a line, and the
    // test reads that file back. Arguments are joined by blanks, so quoting is not visible there.
    const QByteArray script = QFile::encodeName(dir.path()) + "/nmcli";
    ASSERT_TRUE(WriteStringToFile(script, "#!/bin/sh\n"
                                          "echo \"$@\" >> \"$0.calls\"\n"
                                          "case \"$*\" in\n"
                                          "'-t -f connection.type,connection.interface-name connection show id Dial1')\n"
                                          "  echo 'connection.type:gsm'; echo 'connection.interface-name:ttyUSB0'; exit 0;;\n"
                                          "'-t -f gsm.number connection show id Dial1') echo 'gsm.number:*99#'; exit 0;;\n"
                                          "'-s -t -f gsm.username,gsm.password connection show id Dial1')\n"
                                          "  echo 'gsm.username:ann'; echo 'gsm.password:p w;1'; exit 0;;\n"
                                          "'-t -f connection.type,connection.interface-name connection show id Wired')\n"
                                          "  echo 'connection.type:802-3-ethernet'; echo 'connection.interface-name:'; exit 0;;\n"
                                          "'-t -f DEVICE,TYPE device') echo 'eth0:ethernet'; echo 'ttyUSB0:gsm'; exit 0;;\n"
                                          "'connection add'*|'connection modify'*|'connection delete id Dial1') exit 0;;\n"
                                          "esac\nexit 10\n",
                                  false));
    // A freshly written file is not executable; without this the store could not start the script.
    ASSERT_TRUE(QFile::setPermissions(QFile::decodeName(script), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TNmcliEntryStore store(script);

    TDialEntryInfo info;
    ASSERT_TRUE(GetEntryInfo(store, "Dial1", info));
    // The profile's type "gsm" is reported as "modem", the type the dialog's rules accept; other
    // types, such as Wired's, pass through as they are.
    EXPECT_EQ(info.DeviceName, "ttyUSB0");
    EXPECT_EQ(info.DeviceType, "modem");
    EXPECT_EQ(info.PhoneNumber, "*99#");
    EXPECT_EQ(info.UserName, "ann");
    // The blank and the semicolon must survive the parsing of the "name:value" line.
    EXPECT_EQ(info.Password, "p w;1");
    ASSERT_TRUE(GetEntryInfo(store, "Wired", info));
    EXPECT_EQ(info.DeviceType, "802-3-ethernet");
    QByteArray device, type, phone;
    // No case in the script matches this name, so it exits with 10, nmcli's code for a connection
    // that does not exist, and the store turns that into the RAS error.
    EXPECT_EQ(store.ReadProperties("Missing", device, type, phone), RasErrorCannotFindEntry);
    QByteArrayList modems;
    ASSERT_TRUE(store.ListModems(modems));
    // The script lists two devices; eth0 is left out because its type is not gsm.
    EXPECT_EQ(modems, QByteArrayList{"ttyUSB0"});

    // Drops the calls made by the reads so far, so that the record starts with the writes below.
    QFile::remove(QFile::decodeName(script + ".calls"));
    // The password equals the stored one, so only the user name is written after the properties.
    // Dial9 is unknown to the script, so its profile is added instead of modified, and its empty
    // login causes no further call.
    EXPECT_TRUE(SetEntryInfo(store, "Dial1", "ttyUSB0", "555", "bob", "p w;1"));
    EXPECT_TRUE(SetEntryInfo(store, "Dial9", "ttyACM0", "777", "", ""));
    EXPECT_TRUE(store.DeleteEntry("Dial1"));
    const QByteArrayList writes = [&] {
        QByteArrayList list;
        // The store also reads profiles while it writes. Those calls begin with "-t" or "-s", so
        // the prefix keeps just the changes, in the order they were made.
        for (const QByteArray& call : ReadFileToString(script + ".calls").split('\n'))
            if (call.startsWith("connection "))
                list << call;
        return list;
    }();
    EXPECT_EQ(writes, (QByteArrayList{"connection modify id Dial1 connection.interface-name ttyUSB0 gsm.number 555",
                                      "connection modify id Dial1 gsm.username bob",
                                      "connection add type gsm con-name Dial9 ifname ttyACM0 connection.autoconnect no "
                                      "gsm.number 777",
                                      "connection delete id Dial1"}));
}

}  // namespace
