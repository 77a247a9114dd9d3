#include <gtest/gtest.h>

#include "ConnectionSetup.h"
#include "IniFile2.h"
#include "IridiumGo.h"
#include "RasDial.h"
#include "SettingsStores.h"

#include <QFile>
#include <QTemporaryDir>

#include <map>

namespace {

// Dial-up entries in memory; counts the writes.
class TMemoryEntries : public TDialEntryStore
{
public:
    struct TEntry
    {
        QByteArray Device, Type = "modem", Phone, User, Password;
    };
    std::map<QByteArray, TEntry> Entries;
    int PropertyWrites = 0, CredentialWrites = 0;

    int ReadProperties(const QByteArray& entry, QByteArray& device, QByteArray& type, QByteArray& phone) override
    {
        auto it = Entries.find(entry);
        if (it == Entries.end())
            return RasErrorCannotFindEntry;
        device = it->second.Device;
        type = it->second.Type;
        phone = it->second.Phone;
        return 0;
    }
    bool WriteProperties(const QByteArray& entry, const QByteArray& device, const QByteArray& phone) override
    {
        ++PropertyWrites;
        Entries[entry].Device = device;
        Entries[entry].Phone = phone;
        return true;
    }
    bool ReadCredentials(const QByteArray& entry, QByteArray& user, bool& hasUser, QByteArray& password,
                         bool& hasPassword) override
    {
        auto it = Entries.find(entry);
        if (it == Entries.end())
            return false;
        user = it->second.User;
        password = it->second.Password;
        hasUser = hasPassword = true;
        return true;
    }
    bool WriteCredentials(const QByteArray& entry, const QByteArray& user, bool setUser, const QByteArray& password,
                          bool setPassword) override
    {
        ++CredentialWrites;
        if (setUser)
            Entries[entry].User = user;
        if (setPassword)
            Entries[entry].Password = password;
        return true;
    }
    bool DeleteEntry(const QByteArray& entry) override { return Entries.erase(entry) == 1; }
};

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

TEST(ConnectionSetup, CloseWritesOnlyWhatChanged)
{
    TMemoryEntries store;
    store.Entries["Sailmail"] = {"Modem A", "modem", "5551234", "sail", "Secret"};
    TModemSetupRules rules(store);
    ASSERT_TRUE(rules.SelectEntry("Sailmail"));
    EXPECT_TRUE(rules.Close());
    EXPECT_EQ(store.PropertyWrites + store.CredentialWrites, 0) << "no change: nothing written";

    rules.Password = "secret";  // only the case differs: still a new password
    ASSERT_TRUE(rules.Close());
    EXPECT_EQ(store.PropertyWrites, 0);
    EXPECT_EQ(store.CredentialWrites, 1);
    EXPECT_EQ(store.Entries["Sailmail"].Password, "secret");
    EXPECT_EQ(store.Entries["Sailmail"].User, "sail");

    ASSERT_TRUE(rules.SelectEntry("Sailmail"));
    rules.LoginName.clear();
    rules.PhoneNumber = "5559999";
    ASSERT_TRUE(rules.Close());
    EXPECT_EQ(store.Entries["Sailmail"].User, "") << "an empty login clears the stored user name";
    EXPECT_EQ(store.Entries["Sailmail"].Phone, "5559999");
    EXPECT_EQ(store.Entries["Sailmail"].Password, "secret");
}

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
    ScopedSettingsStores stores(QFile::encodeName(dir.path()) + '/');
    TIridiumGoSettings go = DefaultDeviceSettings("Iridium GO!");
    EXPECT_EQ(go.UserName, "morzy");
    EXPECT_EQ(go.Password, "morzy");
    EXPECT_EQ(go.MinSignal, 5);
    EXPECT_TRUE(go.ShowMinSignal);
    UserIni->WriteString("Dialer", "Optimizer Password", "changed");
    const TIridiumGoSettings router = DefaultDeviceSettings("OPTIMIZER");
    EXPECT_EQ(router.UserName, "ebjswirdwy");
    EXPECT_EQ(router.Password, "changed");
    EXPECT_FALSE(router.ShowMinSignal);
}

}  // namespace
